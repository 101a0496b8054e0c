// The byte layout of the C64DTV's own snapshot modules ("MAINCPU", "C64MEM", "C64ROM", "C64DTVDMA",
// "C64DTVBLITTER", "C64DTVMISC"): from a state where every field holds a value of its own, each module's body is
// exactly the bytes these modules have always written, and reading it back into a cleared machine brings every
// field back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/snapshot.h"
#include "dtv/c64dtvsnapshot.h"
#include "dtv/hummeradc.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/snapshot_modules.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using bytes = std::vector<unsigned char>;
using test::push_le;

// The tests share one course: fill the global machine state, build the expected body by hand,
// compare it with what written() finds in the file, clear the state, load the same file with
// read_back() and compare the fields. Clearing in between matters, since otherwise the old values
// would satisfy the checks even if the reader did nothing.
class DtvSnapshotLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        c64dtv_flash_reset();
    }
    void TearDown() override
    {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        // MemoryAndFlashModules fills these global arrays, so they are zeroed here to keep its
        // pattern out of later tests.
        std::memset(c64dtvflash.array, 0, C64DTV_FLASH_SIZE);
        std::memset(c64dtvflash.locks, 0, sizeof c64dtvflash.locks);
        c64dtv_flash_reset();
        hummeradc = hummeradc_state{};
    }

    // The module NAME as WRITE puts it into a file of its own.
    bytes written(const char *name, const std::function<int(snapshot_file *)> &write)
    {
        const std::string path = dir.file(std::string(name) + ".zsf");
        snapshot_file *f = snapshot_file_new(path.c_str(), 1, 1, "C64DTV");
        EXPECT_NE(f, nullptr);
        // ASSERT macros need a function returning void, so the null case is reported by EXPECT and
        // left by hand; the same holds in read_back().
        if (f == nullptr) {
            return {};
        }
        EXPECT_EQ(write(f), 0) << name;
        EXPECT_EQ(snapshot_file_close(f), 0);
        last_path = path;
        const test::snapshot_bodies bodies = test::snapshot_module_bodies(path);
        const auto at = bodies.find(name);
        EXPECT_NE(at, bodies.end()) << name;
        return at != bodies.end() ? at->second : bytes{};
    }

    // Reads the file written last with READ; its answer.
    int read_back(const std::function<int(snapshot_file *)> &read)
    {
        std::uint8_t major = 0, minor = 0;
        snapshot_file *f = snapshot_file_open(last_path.c_str(), &major, &minor, "C64DTV");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) {
            return -1;
        }
        const int r = read(f);
        snapshot_file_close(f);
        return r;
    }

    test::TempDir dir;
    // Links written() to read_back(): the file made last, which lies in dir and lasts as long as
    // the fixture.
    std::string last_path;
};

TEST_F(DtvSnapshotLayout, ProcessorModule)
{
    // A reference to the global registers, so after the reset and the restore the same name shows
    // the restored values.
    cpu_registers &r = maincpu_registers;
    r.a = 0x11;
    r.x = 0x22;
    r.y = 0x33;
    r.sp = 0xE4;
    r.pc = 0xBEEF;
    // Bit 5 of the processor status reads as 1, so 0xC3 comes back as 0xC3 | 0x20 = 0xE3, both in
    // the module and after loading.
    cpu_registers_set_status(r, 0xC3);
    for (int i = 0; i < 13; i++) {
        // Index i is register R(i + 3), so R3 holds 0x50 and R15 holds 0x5C.
        maincpu_dtv_registers.r3_r15[i] = static_cast<std::uint8_t>(0x50 + i);
    }
    maincpu_dtv_registers.acm = 0x6A;
    maincpu_dtv_registers.xym = 0x6B;
    const std::uint8_t cache[4] = {0x71, 0x72, 0x73, 0x74};
    std::memcpy(dtv_burst.cache, cache, 4);
    dtv_burst.burst_address = 0x4560;
    dtv_cycles_ahead = 3;
    last_opcode_word = 0x00A1B2C3;
    maincpu_clock = 0x12345678;
    interrupt_status &cs = *maincpu_interrupts;
    cs.irq_clk = 0x01020304;
    cs.nmi_clk = 0x05060708;
    cs.num_last_stolen_cycles = 7;
    cs.last_stolen_cycles_clk = 0x090A0B0C;
    cs.nirq = 2;
    cs.nnmi = 1;
    cs.global_pending_int = INT_REQ_IRQ | INT_REQ_NMI;

    bytes expected;
    // Numbers go out low byte first: the clock 0x12345678 becomes 78 56 34 12. The body is 68
    // bytes: 4 for the clock, 7 for the basic registers, 13 for R3 to R15, 8 for acm, xym, cache
    // and burst address, and nine values of 4 bytes.
    push_le(expected, 0x12345678, 4);
    // A, X, Y, SP, then PC as EF BE, then the status as it reads, not as it was set.
    expected.insert(expected.end(), {0x11, 0x22, 0x33, 0xE4, 0xEF, 0xBE, 0xE3});
    for (int i = 0; i < 13; i++) {
        expected.push_back(static_cast<unsigned char>(0x50 + i));
    }
    // The burst address 0x4560 takes two bytes, 60 45, unlike the four-byte values after it.
    expected.insert(expected.end(), {0x6A, 0x6B, 0x71, 0x72, 0x73, 0x74, 0x60, 0x45});
    push_le(expected, 3, 4);
    push_le(expected, 0x00A1B2C3, 4);
    push_le(expected, 0x01020304, 4);
    push_le(expected, 0x05060708, 4);
    push_le(expected, 7, 4);
    push_le(expected, 0x090A0B0C, 4);
    // The interrupt counts and the pending mask close the body, after the clocks and the stolen
    // cycles.
    push_le(expected, 2, 4);
    push_le(expected, 1, 4);
    push_le(expected, INT_REQ_IRQ | INT_REQ_NMI, 4);
    EXPECT_EQ(written("MAINCPU", c64dtvcpu_snapshot_store), expected);

    test::dtv_cpu_state_reset();
    ASSERT_EQ(read_back(c64dtvcpu_snapshot_restore), 0);
    EXPECT_EQ(maincpu_clock, 0x12345678u);
    EXPECT_EQ(r.a, 0x11);
    EXPECT_EQ(r.x, 0x22);
    EXPECT_EQ(r.y, 0x33);
    EXPECT_EQ(r.sp, 0xE4);
    EXPECT_EQ(r.pc, 0xBEEFu);
    EXPECT_EQ(cpu_registers_status(r), 0xE3);
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(maincpu_dtv_registers.r3_r15[i], 0x50 + i) << "R" << i + 3;
    }
    EXPECT_EQ(maincpu_dtv_registers.acm, 0x6A);
    EXPECT_EQ(maincpu_dtv_registers.xym, 0x6B);
    EXPECT_EQ(std::memcmp(dtv_burst.cache, cache, 4), 0);
    EXPECT_EQ(dtv_burst.burst_address, 0x4560);
    EXPECT_EQ(dtv_cycles_ahead, 3u);
    EXPECT_EQ(last_opcode_word, 0x00A1B2C3u);
    EXPECT_EQ(cs.irq_clk, 0x01020304u);
    EXPECT_EQ(cs.nmi_clk, 0x05060708u);
    EXPECT_EQ(cs.num_last_stolen_cycles, 7);
    EXPECT_EQ(cs.last_stolen_cycles_clk, 0x090A0B0Cu);
    EXPECT_EQ(cs.nirq, 2);
    EXPECT_EQ(cs.nnmi, 1);
    EXPECT_EQ(cs.global_pending_int, INT_REQ_IRQ | INT_REQ_NMI);
    // This field has no place in the body; it must be 0 after a restore that found the counts at
    // the end of the module.
    EXPECT_EQ(cs.irq_delay_restore, 0) << "the counts block was read";
}

TEST_F(DtvSnapshotLayout, MemoryAndFlashModules)
{
    for (std::uint32_t i = 0; i < C64DTV_RAM_SIZE; i++) {
        // The products repeat every 256 bytes, so the shifted term tells distant blocks apart: RAM
        // byte 0 is 0 and byte 2048 is 1, flash byte 512 is 1. One loop fills both arrays, so the
        // flash must be at least as large as the RAM.
        c64dtvmem_ram[i] = static_cast<std::uint8_t>(i * 13 + (i >> 11));
        c64dtvflash.array[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    }
    for (int i = 0; i < C64DTV_FLASH_SECTORS; i++) {
        // Sectors 0, 3, 6 and so on are locked; the checks after loading take sector 3 as a locked
        // one and sector 4 as an open one.
        c64dtvflash.locks[i] = (i % 3) == 0 ? 0xFF : 0x00;
    }
    c64dtvflash.state = FLASH_IDLE;
    c64dtvmem_kernal_bank = 0x41;
    c64dtvmem_basic_bank = 0x02;
    // The port's latch and what its registers read follow from value and direction.
    c64dtvmem_port.value = 0x35;
    c64dtvmem_port.direction = 0x2F;
    // Has to run before the port is copied below, because it brings latch, value_read and
    // direction_read in line with the value and direction just set.
    c64dtvmem_apply_pla_config();
    // A copy, not a reference: the global port is cleared before the file is read back.
    const c64dtvmem_port_state port = c64dtvmem_port;
    // Hashes stand in for copies of the large arrays and are taken before the writer runs, so they
    // describe the state that was set up here.
    const std::uint64_t ram_hash = test::fnv1a64(c64dtvmem_ram, C64DTV_RAM_SIZE);
    const std::uint64_t flash_hash = test::fnv1a64(c64dtvflash.array, C64DTV_FLASH_SIZE);

    // The one call with argument 1 must yield two modules, C64MEM here and C64ROM, which is looked
    // up in the same file below.
    bytes mem = written("C64MEM", [](snapshot_file *f) { return c64dtvmem_snapshot_write_module(f, 1); });
    // Two port bytes, the RAM, then five bytes: kernal bank, basic bank, latch, value read and
    // direction read. The size is asserted first, because the slices below would run out of range
    // on a shorter body.
    ASSERT_EQ(mem.size(), 2 + C64DTV_RAM_SIZE + 5);
    EXPECT_EQ(bytes(mem.begin(), mem.begin() + 2), (bytes{0x35, 0x2F}));
    EXPECT_EQ(test::fnv1a64(mem.data() + 2, C64DTV_RAM_SIZE), ram_hash);
    EXPECT_EQ(bytes(mem.end() - 5, mem.end()),
              (bytes{0x41, 0x02, port.latch, port.value_read, port.direction_read}));
    const test::snapshot_bodies bodies = test::snapshot_module_bodies(last_path);
    ASSERT_EQ(bodies.count("C64ROM"), 1u);
    const bytes &rom = bodies.at("C64ROM");
    // The flash contents come first, then one byte for the flash state, then one lock byte per
    // sector, so the lock of sector i lies at C64DTV_FLASH_SIZE + 1 + i.
    ASSERT_EQ(rom.size(), C64DTV_FLASH_SIZE + 1 + C64DTV_FLASH_SECTORS);
    EXPECT_EQ(test::fnv1a64(rom.data(), C64DTV_FLASH_SIZE), flash_hash);
    EXPECT_EQ(rom[C64DTV_FLASH_SIZE], FLASH_IDLE);
    for (int i = 0; i < C64DTV_FLASH_SECTORS; i++) {
        EXPECT_EQ(rom[C64DTV_FLASH_SIZE + 1 + i], (i % 3) == 0 ? 0xFF : 0x00) << "lock " << i;
    }

    std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
    std::memset(c64dtvflash.array, 0, C64DTV_FLASH_SIZE);
    std::memset(c64dtvflash.locks, 0, sizeof c64dtvflash.locks);
    c64dtvmem_kernal_bank = 0;
    c64dtvmem_basic_bank = 0;
    c64dtvmem_port = c64dtvmem_port_state{};
    // A single reader call brings back both modules, the flash and its locks as well as the RAM
    // and the port.
    ASSERT_EQ(read_back(c64dtvmem_snapshot_read_module), 0);
    EXPECT_EQ(test::fnv1a64(c64dtvmem_ram, C64DTV_RAM_SIZE), ram_hash);
    EXPECT_EQ(test::fnv1a64(c64dtvflash.array, C64DTV_FLASH_SIZE), flash_hash);
    EXPECT_EQ(c64dtvflash.locks[3], 0xFF);
    EXPECT_EQ(c64dtvflash.locks[4], 0x00);
    EXPECT_EQ(c64dtvmem_kernal_bank, 0x41);
    EXPECT_EQ(c64dtvmem_basic_bank, 0x02);
    EXPECT_EQ(c64dtvmem_port.value, port.value);
    EXPECT_EQ(c64dtvmem_port.direction, port.direction);
    EXPECT_EQ(c64dtvmem_port.latch, port.latch);
    EXPECT_EQ(c64dtvmem_port.value_read, port.value_read);
    EXPECT_EQ(c64dtvmem_port.direction_read, port.direction_read);
}

// A memory module of an older writer, without the port's last three bytes, still loads.
TEST_F(DtvSnapshotLayout, MemoryModuleWithoutThePortTail)
{
    const std::string path = dir.file("old.zsf");
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 1, "C64DTV");
    ASSERT_NE(f, nullptr);
    // The body is put together by hand in the order the reader expects: port value and direction,
    // the RAM, kernal bank, basic bank. It ends there, and the file has no C64ROM module either;
    // loading must still answer 0.
    snapshot_module *m = snapshot_begin_module(f, "C64MEM", 0, 0);
    ASSERT_NE(m, nullptr);
    snapshot_put_u8(m, 0x37);
    snapshot_put_u8(m, 0x2F);
    std::vector<std::uint8_t> ram(C64DTV_RAM_SIZE, 0x5C);
    snapshot_put_bytes(m, ram.data(), ram.size());
    snapshot_put_u8(m, 0x03);
    snapshot_put_u8(m, 0x04);
    snapshot_end_module(m);
    ASSERT_EQ(snapshot_file_close(f), 0);
    // written() is not used here, so the path for read_back() is set directly.
    last_path = path;
    ASSERT_EQ(read_back(c64dtvmem_snapshot_read_module), 0);
    // The last byte of the 2 MB RAM and the two banks behind it show that the reader kept its
    // place through the whole block.
    EXPECT_EQ(c64dtvmem_ram[0x1FFFFF], 0x5C);
    EXPECT_EQ(c64dtvmem_kernal_bank, 0x03);
    EXPECT_EQ(c64dtvmem_basic_bank, 0x04);
    EXPECT_EQ(c64dtvmem_port.value, 0x37);
    EXPECT_EQ(c64dtvmem_port.direction, 0x2F);
}

// The DMA body is 76 bytes: 32 registers, six four-byte values, the two data bytes, four more
// four-byte values and the two type bytes.
TEST_F(DtvSnapshotLayout, DmaModule)
{
    dtv_dma_state &d = c64dtvdma;
    for (int i = 0; i < 32; i++) {
        d.registers[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    d.source_address = 0x00123456;
    // A negative address shows that the sign survives: -2 is stored as 0xFFFFFFFE and must load as
    // -2 again.
    d.dest_address = -2;
    d.status = 0x21;
    d.irq_enable = 1;
    d.start_conditions = 0x50;
    d.active = 1;
    d.source_data = 0x9A;
    d.dest_data = 0x9B;
    d.count = 0x0000FFEE;
    d.state = DMA_STATE_WRITE_DEST;
    d.source_line_counter = 0x33;
    d.dest_line_counter = 0x44;
    d.source_type = 0x40;
    d.dest_type = 0x80;
    // Taken by value, since d refers to the global state that the reset below overwrites.
    const dtv_dma_state before = d;

    bytes expected;
    for (int i = 0; i < 32; i++) {
        expected.push_back(static_cast<unsigned char>(0xA0 + i));
    }
    // In order: source address, destination address, status, interrupt enable, start conditions,
    // active. Even flags such as active take four bytes.
    for (std::uint32_t v : {0x00123456u, 0xFFFFFFFEu, 0x21u, 1u, 0x50u, 1u}) {
        push_le(expected, v, 4);
    }
    expected.insert(expected.end(), {0x9A, 0x9B});
    for (std::uint32_t v : {0x0000FFEEu, static_cast<std::uint32_t>(DMA_STATE_WRITE_DEST), 0x33u, 0x44u}) {
        push_le(expected, v, 4);
    }
    expected.insert(expected.end(), {0x40, 0x80});
    EXPECT_EQ(written("C64DTVDMA", c64dtvdma_snapshot_write_module), expected);

    c64dtvdma_reset();
    ASSERT_EQ(read_back(c64dtvdma_snapshot_read_module), 0);
    EXPECT_EQ(std::memcmp(d.registers, before.registers, 32), 0);
    EXPECT_EQ(d.source_address, before.source_address);
    EXPECT_EQ(d.dest_address, -2);
    EXPECT_EQ(d.status, before.status);
    EXPECT_EQ(d.irq_enable, before.irq_enable);
    EXPECT_EQ(d.start_conditions, before.start_conditions);
    EXPECT_EQ(d.active, before.active);
    EXPECT_EQ(d.source_data, before.source_data);
    EXPECT_EQ(d.dest_data, before.dest_data);
    EXPECT_EQ(d.count, before.count);
    EXPECT_EQ(d.state, before.state);
    EXPECT_EQ(d.source_line_counter, before.source_line_counter);
    EXPECT_EQ(d.dest_line_counter, before.dest_line_counter);
    EXPECT_EQ(d.source_type, before.source_type);
    EXPECT_EQ(d.dest_type, before.dest_type);
    // TearDown() has no DMA reset of its own, so the test ends the transfer it left marked as
    // active.
    c64dtvdma_reset();
}

// The blitter body is 103 bytes. Source A and source B are not laid out alike: A has a four-byte
// fetched flag after its word address, while B goes from its word address straight to the two data
// bytes.
TEST_F(DtvSnapshotLayout, BlitterModule)
{
    dtv_blitter_state &b = c64dtvblitter;
    for (int i = 0; i < 32; i++) {
        b.registers[i] = static_cast<std::uint8_t>(0x60 + i);
    }
    b.a_address = 0x01234567;
    b.b_address = 0x02345678;
    b.dest_address = 0x03456789;
    b.status = 1;
    b.irq_enable = 1;
    b.start_conditions = 0x30;
    b.active = 1;
    const std::uint8_t a_word[4] = {0xC1, 0xC2, 0xC3, 0xC4};
    const std::uint8_t b_word[4] = {0xD1, 0xD2, 0xD3, 0xD4};
    std::memcpy(b.a_word, a_word, 4);
    b.a_word_address = 0x1230;
    b.a_fetched = 1;
    std::memcpy(b.b_word, b_word, 4);
    // -1 is stored as four bytes of 0xFF and has to come back as -1, not as a large positive
    // address.
    b.b_word_address = -1;
    b.a_data = 0xE1;
    b.b_data = 0xE2;
    b.count = 0x1FF;
    b.state = BLIT_STATE_WRITE;
    b.a_line_counter = 5;
    b.b_line_counter = 6;
    b.dest_line_counter = 7;
    b.previous_a = 0xE3;
    const dtv_blitter_state before = b;

    bytes expected;
    for (int i = 0; i < 32; i++) {
        expected.push_back(static_cast<unsigned char>(0x60 + i));
    }
    for (std::uint32_t v : {0x01234567u, 0x02345678u, 0x03456789u, 1u, 1u, 0x30u, 1u}) {
        push_le(expected, v, 4);
    }
    // The fetched words go out as four raw bytes in array order; they are not turned round like
    // the little-endian numbers beside them.
    expected.insert(expected.end(), a_word, a_word + 4);
    push_le(expected, 0x1230, 4);
    push_le(expected, 1, 4);
    expected.insert(expected.end(), b_word, b_word + 4);
    push_le(expected, 0xFFFFFFFF, 4);
    expected.insert(expected.end(), {0xE1, 0xE2});
    // In order: count, state, then the line counters of A, B and the destination; previous_a
    // follows as a single last byte.
    for (std::uint32_t v : {0x1FFu, static_cast<std::uint32_t>(BLIT_STATE_WRITE), 5u, 6u, 7u}) {
        push_le(expected, v, 4);
    }
    expected.push_back(0xE3);
    EXPECT_EQ(written("C64DTVBLITTER", c64dtvblitter_snapshot_write_module), expected);

    c64dtvblitter_reset();
    ASSERT_EQ(read_back(c64dtvblitter_snapshot_read_module), 0);
    EXPECT_EQ(std::memcmp(b.registers, before.registers, 32), 0);
    EXPECT_EQ(b.a_address, before.a_address);
    EXPECT_EQ(b.b_address, before.b_address);
    EXPECT_EQ(b.dest_address, before.dest_address);
    EXPECT_EQ(b.status, before.status);
    EXPECT_EQ(b.irq_enable, before.irq_enable);
    EXPECT_EQ(b.start_conditions, before.start_conditions);
    EXPECT_EQ(b.active, before.active);
    EXPECT_EQ(std::memcmp(b.a_word, a_word, 4), 0);
    EXPECT_EQ(b.a_word_address, before.a_word_address);
    EXPECT_EQ(b.a_fetched, before.a_fetched);
    EXPECT_EQ(std::memcmp(b.b_word, b_word, 4), 0);
    EXPECT_EQ(b.b_word_address, -1);
    EXPECT_EQ(b.a_data, before.a_data);
    EXPECT_EQ(b.b_data, before.b_data);
    EXPECT_EQ(b.count, before.count);
    EXPECT_EQ(b.state, before.state);
    EXPECT_EQ(b.a_line_counter, before.a_line_counter);
    EXPECT_EQ(b.b_line_counter, before.b_line_counter);
    EXPECT_EQ(b.dest_line_counter, before.dest_line_counter);
    EXPECT_EQ(b.previous_a, before.previous_a);
    // As with the DMA, the fixture does not reset the blitter itself, and the test left it active.
    c64dtvblitter_reset();
}

TEST_F(DtvSnapshotLayout, MachineModule)
{
    hummeradc.shift = 0x5A;
    hummeradc.reg_a = 1;
    hummeradc.reg_b = 2;
    hummeradc.reg_c = 3;
    hummeradc.reg_d = 4;
    hummeradc.last_lines = 0x06;
    // The module puts reg_b before reg_a: shift, b, a, c, d, last lines. With reg_a = 1 and reg_b
    // = 2 the bytes run 2, 1, 3, 4, so putting them in alphabetical order would fail here and
    // break existing snapshots.
    EXPECT_EQ(written("C64DTVMISC", c64dtvmisc_snapshot_write_module), (bytes{0x5A, 2, 1, 3, 4, 0x06}));
    hummeradc = hummeradc_state{};
    ASSERT_EQ(read_back(c64dtvmisc_snapshot_read_module), 0);
    EXPECT_EQ(hummeradc.shift, 0x5A);
    EXPECT_EQ(hummeradc.reg_a, 1);
    EXPECT_EQ(hummeradc.reg_b, 2);
    EXPECT_EQ(hummeradc.reg_c, 3);
    EXPECT_EQ(hummeradc.reg_d, 4);
    EXPECT_EQ(hummeradc.last_lines, 0x06);
}

} // namespace
} // namespace ktr
