// DTV blitter: every minterm and shift, the transparency modes with both revisions, fractional
// steps, modulo and line ends, the word caches and the access budget, the interrupt, the DMA start
// at completion, the snapshot module, and a 6502 program that combines and shifts.
#include "core/resources.h"
#include "core/snapshot.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ktr {
namespace {

constexpr std::uint32_t A = 0x10000, B = 0x11000, D = 0x12000;

class DtvBlitter : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::dtv_cpu_state_reset();
        test::dtv_machine_memory();
        static bool declared = false;
        if (!declared) {
            ASSERT_EQ(resource_setup("C64DTV"), 0);
            ASSERT_EQ(c64dtvblitter_resources_init(), 0);
            declared = true;
        }
        ASSERT_EQ(resource_assign_int("DtvRevision", 3), 0);
        // Plain streams: one byte per step, lines as long as they get.
        set24(0x00, A);
        set24(0x08, B);
        set24(0x10, D);
        for (int r : {0x05, 0x0D, 0x15}) {
            reg(r, 0xFF);
            reg(r + 1, 0xFF);
        }
    }

    static void reg(int r, std::uint8_t v) { c64dtvblitter_store(static_cast<std::uint16_t>(r), v); }
    static void set24(int r, std::uint32_t a)
    {
        reg(r, static_cast<std::uint8_t>(a));
        reg(r + 1, static_cast<std::uint8_t>(a >> 8));
        reg(r + 2, static_cast<std::uint8_t>(a >> 16));
    }
    static void start(unsigned length, std::uint8_t control = BLIT_A_FORWARD | BLIT_B_FORWARD | BLIT_DEST_FORWARD)
    {
        reg(0x18, static_cast<std::uint8_t>(length));
        reg(0x19, static_cast<std::uint8_t>(length >> 8));
        reg(0x1A, static_cast<std::uint8_t>(BLIT_START | control));
    }
    static int run_to_end(int limit = 1 << 20)
    {
        int cycles = 0;
        while (c64dtvblitter.active && cycles < limit) {
            EXPECT_EQ(perform_blitter_cycle(), 1);
            cycles++;
        }
        return cycles;
    }
    static void fill(std::uint32_t at, std::initializer_list<std::uint8_t> bytes)
    {
        for (std::uint8_t b : bytes) {
            c64dtvmem_ram[at++] = b;
        }
    }
    static std::vector<std::uint8_t> ram_at(std::uint32_t at, std::size_t n)
    {
        return std::vector<std::uint8_t>(c64dtvmem_ram + at, c64dtvmem_ram + at + n);
    }
};

TEST_F(DtvBlitter, EveryMinterm)
{
    const std::uint8_t a = 0xF0, b = 0x3C;
    const std::uint8_t expected[8] = {
        0x30,                                 // A AND B
        0xCF,                                 // NOT (A AND B)
        0x03,                                 // NOT (A OR B)
        0xFC,                                 // A OR B
        0xCC,                                 // A XOR B
        0x33,                                 // NOT (A XOR B)
        static_cast<std::uint8_t>(a + b),     // $2C
        static_cast<std::uint8_t>(a - b),     // $B4
    };
    for (int m = 0; m < 8; m++) {
        SetUp();
        fill(A, {a});
        fill(B, {b});
        reg(0x1E, static_cast<std::uint8_t>(m << 3));
        start(1);
        run_to_end();
        EXPECT_EQ(c64dtvmem_ram[D], expected[m]) << "minterm " << m;
    }
    // The sums wrap: $F0 + $20 = $10.
    SetUp();
    fill(A, {0xF0});
    fill(B, {0x20});
    reg(0x1E, 6 << 3);
    start(1);
    run_to_end();
    EXPECT_EQ(c64dtvmem_ram[D], 0x10);
}

TEST_F(DtvBlitter, ShiftTakesBitsFromThePreviousAByte)
{
    // A OR B with B off is the shifted A.
    for (int s = 0; s < 8; s++) {
        SetUp();
        fill(A, {0x81, 0x42, 0xC3});
        reg(0x1B, BLIT_B_OFF);
        reg(0x1E, static_cast<std::uint8_t>((3 << 3) | s));
        start(3);
        run_to_end();
        const std::uint8_t in[3] = {0x81, 0x42, 0xC3};
        std::uint8_t prev = 0;
        for (int i = 0; i < 3; i++) {
            std::uint8_t want = static_cast<std::uint8_t>(((prev << (8 - s)) | (in[i] >> s)) & 0xFF);
            EXPECT_EQ(c64dtvmem_ram[D + i], want) << "shift " << s << " byte " << i;
            prev = in[i];
        }
    }
    // The previous byte is cleared at the end of every A line: with A lines of 2 bytes the
    // third byte gets zeros shifted in.
    SetUp();
    fill(A, {0x0F, 0x0F, 0x0F, 0x0F});
    reg(0x1B, BLIT_B_OFF);
    reg(0x1E, (3 << 3) | 4);
    reg(0x05, 1); // A line length 1: lines of 2 bytes
    reg(0x06, 0);
    reg(0x03, 0); // A modulo 0
    start(4);
    run_to_end();
    EXPECT_EQ(ram_at(D, 4), (std::vector<std::uint8_t>{0x00, 0xF0, 0x00, 0xF0}));
}

TEST_F(DtvBlitter, TransparencyModesAndRevisionTwo)
{
    // A: 00 11 00 22 | 00 00 00 33 (two words); destination starts as EE.
    const struct {
        const char *what;
        std::uint8_t mode;
        int revision;
        std::vector<std::uint8_t> expected;
    } cases[] = {
        {"every byte", 0x00, 3, {0x00, 0x11, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33}},
        {"both bits: every byte", 0x06, 3, {0x00, 0x11, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33}},
        {"only non-zero A", 0x04, 3, {0xEE, 0x11, 0xEE, 0x22, 0xEE, 0xEE, 0xEE, 0x33}},
        {"only zero A", 0x02, 3, {0x00, 0xEE, 0x00, 0xEE, 0x00, 0x00, 0x00, 0xEE}},
        // The first byte of each freshly fetched A word is written all the same.
        {"revision 2, only non-zero A", 0x04, 2, {0x00, 0x11, 0xEE, 0x22, 0x00, 0xEE, 0xEE, 0x33}},
    };
    for (const auto &c : cases) {
        SetUp();
        ASSERT_EQ(resource_assign_int("DtvRevision", c.revision), 0);
        fill(A, {0x00, 0x11, 0x00, 0x22, 0x00, 0x00, 0x00, 0x33});
        std::memset(c64dtvmem_ram + D, 0xEE, 8);
        reg(0x1B, static_cast<std::uint8_t>(BLIT_B_OFF | c.mode));
        reg(0x1E, 3 << 3);
        start(8);
        run_to_end();
        EXPECT_EQ(ram_at(D, 8), c.expected) << c.what;
    }
}

TEST_F(DtvBlitter, FractionalStepsDirectionsAndModulo)
{
    fill(A, {1, 2, 3, 4, 5, 6, 7, 8});
    const struct {
        const char *what;
        std::uint8_t a_step;
        std::uint8_t control;
        std::uint32_t a_start, d_start;
        std::vector<std::uint8_t> expected; // at D - (backward ? n - 1 : 0)
        std::uint32_t check;
    } cases[] = {
        {"step $10", 0x10, 0x0E, A, D, {1, 2, 3, 4}, D},
        {"step $08 doubles", 0x08, 0x0E, A, D, {1, 1, 2, 2}, D},
        {"step $20 skips", 0x20, 0x0E, A, D, {1, 3, 5, 7}, D},
        {"A backward", 0x10, 0x0C, A + 3, D, {4, 3, 2, 1}, D},
        {"destination backward", 0x10, 0x06, A, D + 3, {4, 3, 2, 1}, D},
    };
    for (const auto &c : cases) {
        SetUp();
        fill(A, {1, 2, 3, 4, 5, 6, 7, 8});
        set24(0x00, c.a_start);
        set24(0x10, c.d_start);
        reg(0x07, c.a_step);
        reg(0x1B, BLIT_B_OFF);
        reg(0x1E, 3 << 3);
        start(4, c.control);
        run_to_end();
        EXPECT_EQ(ram_at(c.check, 4), c.expected) << c.what;
    }
    // Modulo and line length: destination lines of 3 bytes, 16 bytes apart.
    SetUp();
    fill(A, {1, 2, 3, 4, 5, 6});
    reg(0x1B, BLIT_B_OFF);
    reg(0x1E, 3 << 3);
    reg(0x15, 2);
    reg(0x16, 0);
    reg(0x13, 14);
    reg(0x14, 0);
    start(6);
    run_to_end();
    EXPECT_EQ(ram_at(D, 3), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(ram_at(D + 16, 3), (std::vector<std::uint8_t>{4, 5, 6}));
}

TEST_F(DtvBlitter, WordCachesAndTheAccessBudget)
{
    // One access per cycle: a word fetch for A, one for B, then the write; the next three bytes of
    // the same words cost only their writes.
    fill(A, {1, 2, 3, 4});
    fill(B, {0, 0, 0, 0});
    reg(0x1E, 3 << 3);
    start(4);
    EXPECT_EQ(run_to_end(), 3 + 3);

    // Skipped bytes cost 1/32 cycle each: of 64 zero A bytes left unwritten, each word fetch ends a
    // cycle and the four skips of a word fit into the next one (17 cycles).
    SetUp();
    std::memset(c64dtvmem_ram + A, 0, 64);
    reg(0x1B, BLIT_B_OFF | BLIT_WRITE_IF_A_NONZERO);
    reg(0x1E, 3 << 3);
    start(64);
    int cycles = run_to_end();
    EXPECT_EQ(cycles, 17);

    // The caches are not refreshed by the blitter's own writes.
    SetUp();
    fill(A, {0x10, 0x20, 0x30, 0x40});
    set24(0x10, A + 1); // destination overlaps the A word
    reg(0x1B, BLIT_B_OFF);
    reg(0x1E, 3 << 3);
    reg(0x17, 0x10);
    start(3);
    run_to_end();
    EXPECT_EQ(ram_at(A, 4), (std::vector<std::uint8_t>{0x10, 0x10, 0x20, 0x30}));
}

TEST_F(DtvBlitter, LengthZeroInterruptAcknowledgeAndTheDmaAfterIt)
{
    reg(0x1A, BLIT_IRQ_ENABLE);
    start(0, BLIT_IRQ_ENABLE);
    EXPECT_EQ(run_to_end(), 1) << "ends in its first cycle";
    EXPECT_EQ(c64dtvblitter.status, BLIT_STATUS_IRQ);
    EXPECT_EQ(maincpu_interrupts->nirq, 1);
    reg(0x1F, BLIT_ACK_IRQ);
    EXPECT_EQ(c64dtvblitter.status, 0);
    EXPECT_EQ(maincpu_interrupts->nirq, 0);
    EXPECT_EQ(c64dtvblitter.registers[0x1A] & BLIT_IRQ_ENABLE, BLIT_IRQ_ENABLE) << "$D33A stays";

    // With start conditions the acknowledge reschedules at once.
    reg(0x1A, BLIT_IRQ_ENABLE | BLIT_ON_FRAME_START);
    EXPECT_EQ(c64dtvblitter.status, BLIT_STATUS_BUSY);
    c64dtvblitter_trigger();
    run_to_end();
    reg(0x1F, BLIT_ACK_IRQ);
    EXPECT_EQ(c64dtvblitter.status, BLIT_STATUS_BUSY);

    // A DMA waiting for the blitter starts in the blitter's last cycle.
    SetUp();
    c64dtvdma_store(0x0A, 1);
    c64dtvdma_store(0x1F, DMA_ON_BLITTER);
    ASSERT_EQ(c64dtvdma.active, 0);
    fill(A, {5});
    reg(0x1E, 3 << 3);
    start(1);
    run_to_end();
    EXPECT_EQ(c64dtvdma.active, 1);
}

TEST_F(DtvBlitter, SnapshotRoundTrip)
{
    test::TempDir dir;
    const std::string path = dir.file("blit.zsf");
    fill(A, {1, 2, 3, 4, 5, 6, 7, 8});
    reg(0x07, 0x08);
    reg(0x1E, (5 << 3) | 3);
    start(8);
    perform_blitter_cycle();
    perform_blitter_cycle();
    dtv_blitter_state before = c64dtvblitter;
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 1, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvblitter_snapshot_write_module(f), 0);
    snapshot_file_close(f);
    c64dtvblitter_reset();
    std::uint8_t major, minor;
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64DTV");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(c64dtvblitter_snapshot_read_module(f), 0);
    snapshot_file_close(f);
    EXPECT_EQ(std::memcmp(before.registers, c64dtvblitter.registers, 32), 0);
    EXPECT_EQ(c64dtvblitter.a_address, before.a_address);
    EXPECT_EQ(c64dtvblitter.a_word_address, before.a_word_address);
    EXPECT_EQ(std::memcmp(before.a_word, c64dtvblitter.a_word, 4), 0);
    EXPECT_EQ(c64dtvblitter.count, before.count);
    EXPECT_EQ(c64dtvblitter.state, before.state);
    EXPECT_EQ(c64dtvblitter.previous_a, before.previous_a);
}

TEST_F(DtvBlitter, ProgramCombinesAndShifts)
{
    std::uint8_t a[64], b[64];
    for (int i = 0; i < 64; i++) {
        a[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0 : 0x10 * (i % 16) + 1);
        b[i] = static_cast<std::uint8_t>(0x55 + i);
    }
    std::memcpy(c64dtvmem_ram + A, a, 64);
    std::memcpy(c64dtvmem_ram + B, b, 64);
    std::memset(c64dtvmem_ram + 0x13000, 0xEE, 64);
    test::program_run r = test::dtv_run_program("blit_combine");
    ASSERT_TRUE(r.loaded);
    ASSERT_TRUE(r.stopped) << "stopped at $" << std::hex << r.end_pc;
    std::uint8_t prev = 0;
    for (int i = 0; i < 64; i++) {
        EXPECT_EQ(c64dtvmem_ram[D + i], a[i] ^ b[i]) << i;
        std::uint8_t want = 0xEE;
        if (a[i] != 0) {
            want = static_cast<std::uint8_t>((prev << 4) | (a[i] >> 4));
            prev = a[i];
        }
        EXPECT_EQ(c64dtvmem_ram[0x13000 + i], want) << i;
    }
}

} // namespace
} // namespace ktr
