// DTV DMA engine: copies and swaps with steps, directions, modulo and line length, the memory types,
// lengths, start conditions, the interrupt and its acknowledge, the snapshot module, and a 6502
// program that copies with an interrupt and swaps.
#include "core/snapshot.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

// Drives the emulated DMA engine through its registers and checks memory, status, cycle counts and
// the CPU's interrupt line afterwards. A test fills RAM or flash, writes addresses, steps and
// length with the register helpers, and writes the control register $1F last, because a start bit
// without a condition begins the transfer at once. The tests then call perform_dma_cycle
// themselves, mostly through run_to_end, while the last one leaves the engine to a 6502 program.
// Engine, RAM, flash and interrupt state are globals, so SetUp puts them back before each test.
class DtvDma : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        c64dtv_flash_reset();
        std::memset(c64dtvflash.array, 0xFF, C64DTV_FLASH_SIZE);
    }

    static void reg(int r, std::uint8_t v) { c64dtvdma_store(static_cast<std::uint16_t>(r), v); }
    // Writes the low byte first and the high byte to the next register: 0x0102 to $0A puts 0x02 in
    // $0A and 0x01 in $0B. Both go through the normal store path, so with a transfer scheduled and
    // its start bit still set, the first of them would already start it.
    static void reg16(int r, unsigned v)
    {
        reg(r, static_cast<std::uint8_t>(v));
        reg(r + 1, static_cast<std::uint8_t>(v >> 8));
    }
    // Source and destination with their memory types in the top bits of the high byte.
    static void addresses(std::uint32_t src, std::uint8_t src_type, std::uint32_t dst, std::uint8_t dst_type)
    {
        reg(0, static_cast<std::uint8_t>(src));
        reg(1, static_cast<std::uint8_t>(src >> 8));
        reg(2, static_cast<std::uint8_t>(((src >> 16) & 0x3F) | src_type));
        reg(3, static_cast<std::uint8_t>(dst));
        reg(4, static_cast<std::uint8_t>(dst >> 8));
        reg(5, static_cast<std::uint8_t>(((dst >> 16) & 0x3F) | dst_type));
    }
    // Steps the engine until it stops; the number of cycles it took.
    static int run_to_end(int limit = 1 << 20)
    {
        int cycles = 0;
        while (c64dtvdma.active && cycles < limit) {
            perform_dma_cycle();
            cycles++;
        }
        return cycles;
    }
    static std::vector<std::uint8_t> ram_at(std::uint32_t at, std::size_t n)
    {
        return std::vector<std::uint8_t>(c64dtvmem_ram + at, c64dtvmem_ram + at + n);
    }
};

TEST_F(DtvDma, CopiesWithStepsDirectionsModuloAndLineLength)
{
    for (int i = 0; i < 256; i++) {
        c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i);
    }
    // In the control column 0x04 makes the source count up and 0x08 the destination; a clear bit
    // makes that side count down. In the modulo column 0x01 enables the source modulo and 0x02 the
    // destination modulo.
    const struct {
        const char *what;
        std::uint32_t src, dst;
        unsigned src_step, dst_step, length;
        std::uint8_t control;       // direction bits
        std::uint8_t modulo_enable; // $1E
        unsigned src_modulo, src_line, dst_modulo, dst_line;
        std::vector<std::uint8_t> expected; // at dst (forward) or dst - n + 1 (backward)
        // Lowest address of the compared range: a backward copy of 4 bytes from 0x30003 ends at
        // 0x30000.
        std::uint32_t check_at;
    } cases[] = {
        {"plain", 0x20000, 0x30000, 1, 1, 4, 0x0C, 0, 0, 0, 0, 0, {0, 1, 2, 3}, 0x30000},
        {"source step 2", 0x20000, 0x30000, 2, 1, 4, 0x0C, 0, 0, 0, 0, 0, {0, 2, 4, 6}, 0x30000},
        {"destination step 3", 0x20000, 0x30000, 1, 3, 3, 0x0C, 0, 0, 0, 0, 0, {0, 0, 0, 1, 0, 0, 2}, 0x30000},
        {"source backward", 0x20003, 0x30000, 1, 1, 4, 0x08, 0, 0, 0, 0, 0, {3, 2, 1, 0}, 0x30000},
        {"destination backward", 0x20000, 0x30003, 1, 1, 4, 0x04, 0, 0, 0, 0, 0, {3, 2, 1, 0}, 0x30000},
        // Lines of 2 + 1 bytes, then the modulo: 0 1 2, 10 11 12, 20 ...
        {"source modulo", 0x20000, 0x30000, 1, 1, 7, 0x0C, 0x01, 8, 2, 0, 0, {0, 1, 2, 10, 11, 12, 20}, 0x30000},
        // A line has line length + 1 bytes: with 0 every byte takes the modulo, with 1 every second.
        {"line length 0", 0x20000, 0x30000, 1, 1, 4, 0x0C, 0x01, 16, 0, 0, 0, {0, 16, 32, 48}, 0x30000},
        {"line length 1", 0x20000, 0x30000, 1, 1, 4, 0x0C, 0x01, 16, 1, 0, 0, {0, 1, 17, 18}, 0x30000},
        {"destination modulo", 0x20000, 0x30000, 1, 1, 4, 0x0C, 0x02, 0, 0, 4, 1, {0, 1, 0, 0, 0, 2, 3}, 0x30000},
        {"modulo off ignores the modulo", 0x20000, 0x30000, 1, 1, 4, 0x0C, 0x00, 8, 0, 0, 0, {0, 1, 2, 3}, 0x30000},
    };
    for (const auto &c : cases) {
        // Every row writes to the same destination, so memory is set up afresh. The zeros expected
        // in the gaps, as with destination step 3, would otherwise be bytes left by an earlier
        // row. The source pattern has to be written again after it.
        SetUp();
        for (int i = 0; i < 256; i++) {
            c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i);
        }
        addresses(c.src, 0x40, c.dst, 0x40);
        reg16(0x06, c.src_step);
        reg16(0x08, c.dst_step);
        reg16(0x0A, c.length);
        // At the end of a line the modulo takes the place of the step. With source modulo 8 and
        // line length 2 the third byte comes from offset 2 and the fourth from 2 + 8 = 10, not 11.
        reg16(0x0C, c.src_modulo);
        reg16(0x0E, c.dst_modulo);
        reg16(0x10, c.src_line);
        reg16(0x12, c.dst_line);
        reg(0x1E, c.modulo_enable);
        reg(0x1F, static_cast<std::uint8_t>(DMA_START | c.control));
        EXPECT_EQ(c64dtvdma.status, DMA_STATUS_BUSY) << c.what;
        EXPECT_EQ(run_to_end(), static_cast<int>(2 * c.length)) << c.what << ": two cycles per byte";
        EXPECT_EQ(ram_at(c.check_at, c.expected.size()), c.expected) << c.what;
        // Without the interrupt enable bit a finished transfer leaves no pending bit, so the
        // status falls back to 0.
        EXPECT_EQ(c64dtvdma.status, 0) << c.what;
    }
}

TEST_F(DtvDma, SwapExchangesTheBytes)
{
    for (int i = 0; i < 8; i++) {
        c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(0x10 + i);
        c64dtvmem_ram[0x30000 + i] = static_cast<std::uint8_t>(0x80 + i);
    }
    addresses(0x20000, 0x40, 0x30000, 0x40);
    reg16(0x06, 1);
    reg16(0x08, 1);
    reg16(0x0A, 8);
    reg(0x1F, DMA_START | DMA_SWAP | DMA_SOURCE_FORWARD | DMA_DEST_FORWARD);
    // A swap reads and writes both sides, twice the work of a copy: 8 bytes take 32 cycles instead
    // of 16.
    EXPECT_EQ(run_to_end(), 32) << "four cycles per byte";
    EXPECT_EQ(ram_at(0x20000, 3), (std::vector<std::uint8_t>{0x80, 0x81, 0x82}));
    EXPECT_EQ(ram_at(0x30000, 3), (std::vector<std::uint8_t>{0x10, 0x11, 0x12}));

    // With source and destination equal the byte stays.
    c64dtvmem_ram[0x40000] = 0x5A;
    addresses(0x40000, 0x40, 0x40000, 0x40);
    reg16(0x0A, 1);
    // The direction bits can stay clear because a single byte never uses a step.
    reg(0x1F, DMA_START | DMA_SWAP);
    run_to_end();
    EXPECT_EQ(c64dtvmem_ram[0x40000], 0x5A);
}

TEST_F(DtvDma, LengthZeroTransfers65536Bytes)
{
    // One byte more than the transfer should take is filled. If the engine moved 65537 bytes, the
    // 0x77 at 0x30000 would land at 0x110000, which is checked to be still 0.
    std::memset(c64dtvmem_ram + 0x20000, 0x77, 0x10001);
    addresses(0x20000, 0x40, 0x100000, 0x40);
    reg16(0x06, 1);
    reg16(0x08, 1);
    reg16(0x0A, 0);
    reg(0x1F, DMA_START | DMA_SOURCE_FORWARD | DMA_DEST_FORWARD);
    EXPECT_EQ(run_to_end(), 2 * 65536);
    EXPECT_EQ(c64dtvmem_ram[0x10FFFF], 0x77);
    EXPECT_EQ(c64dtvmem_ram[0x110000], 0x00);
}

TEST_F(DtvDma, MemoryTypes)
{
    c64dtvflash.array[0x1000] = 0xF1;
    c64dtvmem_ram[0xD020] = 0x52;
    c64dtvmem_ram[0x20000] = 0x00;
    // $00 reads the flash; $C0 reads 0 and writes nothing; $80 reaches the I/O of the configuration.
    static std::uint8_t io_seen = 0;
    c64dtvmem_chips.video_read = [](std::uint16_t) -> std::uint8_t { return 0x0E; };
    c64dtvmem_chips.video_store = [](std::uint16_t, std::uint8_t v) { io_seen = v; };
    c64dtvmem_initialize();
    c64dtvmem_zero_page_store(0, 0x07);
    // With the direction register at 7, the value 5 sets port bits 0 and 2 and clears bit 1. That
    // is the C64 configuration with I/O visible at $D000, which the type $80 cases depend on.
    c64dtvmem_zero_page_store(1, 0x05);
    const struct {
        const char *what;
        std::uint32_t src;
        std::uint8_t src_type;
        std::uint32_t dst;
        std::uint8_t dst_type;
        std::uint32_t check;
        std::uint8_t expected;
    } cases[] = {
        {"flash to RAM", 0x1000, 0x00, 0x20000, 0x40, 0x20000, 0xF1},
        {"type $C0 reads 0", 0x1000, 0xC0, 0x20001, 0x40, 0x20001, 0x00},
        {"I/O at $D020 with type $80", 0xD020, 0x80, 0x20002, 0x40, 0x20002, 0x0E},
        {"RAM at $D020 with type $40", 0xD020, 0x40, 0x20003, 0x40, 0x20003, 0x52},
    };
    for (const auto &c : cases) {
        // A marker that no row expects, so that the 0x00 of type $C0 proves a byte was really
        // written.
        c64dtvmem_ram[c.check] = 0x99;
        addresses(c.src, c.src_type, c.dst, c.dst_type);
        reg16(0x0A, 1);
        reg(0x1F, DMA_START);
        run_to_end();
        EXPECT_EQ(c64dtvmem_ram[c.check], c.expected) << c.what;
    }
    c64dtvmem_ram[0x20010] = 0x33;
    // The length registers still hold 1 from the loop, so new addresses and a start are enough.
    addresses(0x20010, 0x40, 0xD021, 0x80);
    reg(0x1F, DMA_START);
    run_to_end();
    EXPECT_EQ(io_seen, 0x33);
    // The store went to the chip and not to the RAM under the same address.
    EXPECT_EQ(c64dtvmem_ram[0xD021], 0x00);

    // A copy into the flash is a command stream: only a program sequence changes it.
    c64dtvmem_ram[0x20020] = 0x00;
    addresses(0x20020, 0x40, 0x5000, 0x00);
    reg(0x1F, DMA_START);
    run_to_end();
    EXPECT_EQ(c64dtvflash.array[0x5000], 0xFF);
    const std::uint8_t program[] = {0xAA, 0x55, 0xA0, 0x00};
    const std::uint32_t targets[] = {0xAAA, 0x554, 0xAAA, 0x5000};
    // Four separate one-byte transfers form one program command: two unlock writes, the command
    // 0xA0, then the data byte. The flash keeps its place in the sequence from one transfer to the
    // next.
    for (int i = 0; i < 4; i++) {
        c64dtvmem_ram[0x20030] = program[i];
        addresses(0x20030, 0x40, targets[i], 0x00);
        reg(0x1F, DMA_START);
        run_to_end();
    }
    EXPECT_EQ(c64dtvflash.array[0x5000], 0x00);
}

TEST_F(DtvDma, InterruptAcknowledgeAndStartConditions)
{
    addresses(0x20000, 0x40, 0x30000, 0x40);
    reg16(0x0A, 2);
    reg(0x1F, DMA_START | DMA_IRQ_ENABLE);
    run_to_end();
    EXPECT_EQ(c64dtvdma.status, DMA_STATUS_IRQ);
    // Reading $D31F gives the engine's status, not the control byte that was written there.
    EXPECT_EQ(c64dtvmem_read_d300_page(0xD31F), DMA_STATUS_IRQ);
    EXPECT_EQ(maincpu_interrupts->nirq, 1) << "the line is up";

    // The acknowledge clears $D31F, the pending bit and the line.
    reg(0x1D, DMA_ACK_IRQ);
    EXPECT_EQ(c64dtvdma.status, 0);
    EXPECT_EQ(c64dtvdma.registers[0x1F], 0);
    EXPECT_EQ(c64dtvdma.registers[0x1D] & DMA_ACK_IRQ, 0);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);

    // Start conditions only schedule; the start bit stays and starts at the next register write
    // that finds the engine scheduled.
    reg(0x1F, DMA_START | DMA_ON_FRAME_START);
    EXPECT_EQ(c64dtvdma.status, DMA_STATUS_BUSY);
    EXPECT_EQ(c64dtvdma.active, 0);
    EXPECT_EQ(c64dtvdma.registers[0x1F] & DMA_START, DMA_START);
    // Any register would do; this one already holds 0x00 from the source 0x20000, so the write
    // starts the transfer without altering its address.
    reg(0x00, 0x00);
    EXPECT_EQ(c64dtvdma.active, 1);
    EXPECT_EQ(c64dtvdma.registers[0x1F] & DMA_START, 0);
    run_to_end();

    // An acknowledge after a completed transfer with conditions schedules it again.
    reg(0x1F, DMA_IRQ_ENABLE | DMA_ON_RASTER_IRQ);
    c64dtvdma_trigger();
    run_to_end();
    EXPECT_EQ(c64dtvdma.status, DMA_STATUS_IRQ);
    reg(0x1D, DMA_ACK_IRQ);
    EXPECT_EQ(c64dtvdma.registers[0x1F], 0);
    // The control register is cleared as after a plain acknowledge, yet the status goes to BUSY
    // instead of 0, because the finished transfer had a start condition.
    EXPECT_EQ(c64dtvdma.status, DMA_STATUS_BUSY) << "scheduled again";
    EXPECT_EQ(maincpu_interrupts->nirq, 0);

    // Reads of every other register give 0.
    EXPECT_EQ(c64dtvmem_read_d300_page(0xD300), 0);
    EXPECT_EQ(c64dtvmem_read_d300_page(0xD31E), 0);
}

TEST_F(DtvDma, ARestartWithTheInterruptPendingWithdrawsLineAndBitTogether)
{
    // The first pass restarts without the interrupt and must end with nothing pending. The second
    // raises it anew, and a single acknowledge must then be enough for both transfers.
    for (int irq_again : {0, static_cast<int>(DMA_IRQ_ENABLE)}) {
        addresses(0x20000, 0x40, 0x30000, 0x40);
        reg16(0x0A, 2);
        reg(0x1F, DMA_START | DMA_IRQ_ENABLE);
        run_to_end();
        ASSERT_EQ(c64dtvdma.status, DMA_STATUS_IRQ);
        ASSERT_EQ(maincpu_interrupts->nirq, 1);
        // Started again without an acknowledge.
        reg(0x1F, static_cast<std::uint8_t>(DMA_START | irq_again));
        EXPECT_EQ(c64dtvdma.status, DMA_STATUS_BUSY);
        EXPECT_EQ(maincpu_interrupts->nirq, 0) << "the line follows the pending bit";
        run_to_end();
        if (irq_again) {
            EXPECT_EQ(c64dtvdma.status, DMA_STATUS_IRQ);
            EXPECT_EQ(maincpu_interrupts->nirq, 1);
            reg(0x1D, DMA_ACK_IRQ);
        }
        EXPECT_EQ(c64dtvdma.status, 0);
        EXPECT_EQ(maincpu_interrupts->nirq, 0) << "nothing is left to acknowledge";
    }
}

TEST_F(DtvDma, SnapshotRoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("dma.zsf");
    addresses(0x12345, 0x40, 0x23456, 0x00);
    reg16(0x0A, 100);
    reg(0x1F, DMA_START | DMA_SWAP | DMA_IRQ_ENABLE);
    perform_dma_cycle();
    // A swap takes four cycles per byte, so two cycles stop it inside the first byte, and the
    // snapshot has to carry a half-finished step.
    perform_dma_cycle();
    dtv_dma_state before = c64dtvdma;
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 1, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvdma_snapshot_write_module(f), 0);
    snapshot_file_close(f);
    // Clears the live engine, so that the values compared below can only come from the file.
    c64dtvdma_reset();
    std::uint8_t major, minor;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvdma_snapshot_read_module(f), 0);
    snapshot_file_close(f);
    EXPECT_EQ(std::memcmp(before.registers, c64dtvdma.registers, 32), 0);
    EXPECT_EQ(c64dtvdma.source_address, before.source_address);
    EXPECT_EQ(c64dtvdma.count, before.count);
    EXPECT_EQ(c64dtvdma.state, before.state);
    EXPECT_EQ(c64dtvdma.dest_type, before.dest_type);
    EXPECT_EQ(c64dtvdma.irq_enable, 1);
}

TEST_F(DtvDma, ProgramCopiesWithAnInterruptAndSwaps)
{
    for (int i = 0; i < 256; i++) {
        // The XOR gives 256 different values, so a copy that is shifted or repeats a byte cannot
        // pass the comparison.
        c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    // The swap areas start right behind the 256 copied bytes; a copy that ran on would spoil them.
    for (int i = 0; i < 16; i++) {
        c64dtvmem_ram[0x20100 + i] = static_cast<std::uint8_t>(0xA0 + i);
        c64dtvmem_ram[0x30100 + i] = static_cast<std::uint8_t>(0xB0 + i);
    }
    test::program_run r = test::dtv_run_program("dma_copy_irq");
    ASSERT_TRUE(r.loaded);
    ASSERT_TRUE(r.stopped) << "stopped at $" << std::hex << r.end_pc;
    EXPECT_EQ(std::memcmp(c64dtvmem_ram + 0x20000, c64dtvmem_ram + 0x30000, 256), 0);
    EXPECT_EQ(c64dtvmem_ram[0xFB], 1) << "one interrupt, acknowledged";
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(c64dtvmem_ram[0x20100 + i], 0xB0 + i);
        EXPECT_EQ(c64dtvmem_ram[0x30100 + i], 0xA0 + i);
    }
    // The program's own acknowledge must have dropped the line as well as counted the interrupt.
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
}

} // namespace
} // namespace ktr
