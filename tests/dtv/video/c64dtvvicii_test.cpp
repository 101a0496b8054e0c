// DTV video chip: the extension gate and lock, the register mirrors with and without the extension,
// the colour registers' nibble rule, reads and peeks of the extension, the programmable raster
// interrupt cycle, the collision and interrupt-flag reads, the palette registers, the blitter and
// DMA starts at the raster interrupt and at frame start, the register reset, and the processor's stores
// into the chip's bank against its fetch and draw clocks.
#include "core/alarm.h"
#include "dtv/c64dtvmem.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/support/alarm_run.h"
#include "tests/dtv/video/dtv_video_chip.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"
#include "dtv/c64dtv.h"
#include "dtv/video/c64dtvvicii.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ktr {
namespace {

class DtvVicii : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::dtv_video_chip_up()); }

    static void w(std::uint16_t addr, std::uint8_t v) { dtv_vicii_register_write(addr, v); }
    static std::uint8_t r(std::uint16_t addr) { return dtv_vicii_register_read(addr); }
    static void enable(std::uint8_t v = DTV_ENABLE_EXTENSION) { w(0xD03F, v); }
};

TEST_F(DtvVicii, WithTheExtensionOffTheChipIsAVicII)
{
    w(0xD036, 0x12);
    w(0xD03C, 0xFF);
    EXPECT_EQ(dtv_vicii.regs[0x36], 0x76) << "extension registers unchanged";
    EXPECT_EQ(dtv_vicii.regs[0x3C], 0x00);
    w(0xD040, 0x55); // mirrors $D000
    EXPECT_EQ(vicii.regs[0x00], 0x55);
    for (std::uint16_t a = 0xD031; a <= 0xD03F; a++) {
        EXPECT_EQ(r(a), 0xFF) << std::hex << a;
    }
    EXPECT_EQ(vicii_dtv_extensions_on(), 0);

    // $D03F itself still answers.
    enable();
    EXPECT_EQ(vicii_dtv_extensions_on(), 1);
    w(0xD036, 0x12);
    EXPECT_EQ(dtv_vicii.regs[0x36], 0x12);
    w(0xD040, 0x07); // now a register of its own
    EXPECT_EQ(vicii.regs[0x00], 0x55);
    EXPECT_EQ(dtv_vicii.regs[0x40], 0x07);
    EXPECT_EQ(r(0xD050), 0xFF);
    EXPECT_EQ(r(0xD036), 0xFF) << "write-only";
}

TEST_F(DtvVicii, TheLockKeepsTheExtensionOn)
{
    enable(DTV_ENABLE_EXTENSION | DTV_ENABLE_LOCK);
    w(0xD03F, 0x00);
    EXPECT_EQ(vicii_dtv_extensions_on(), 1);
    vicii_register_reset();
    EXPECT_EQ(vicii_dtv_extensions_on(), 0) << "only the register reset unlocks";
}

TEST_F(DtvVicii, ColourRegistersKeepTheirUpperNibbleWhileTheExtensionIsOff)
{
    enable();
    w(0xD020, 0xF3);
    EXPECT_EQ(r(0xD020), 0xF3) << "no bits forced to 1";
    w(0xD03F, 0x00);
    w(0xD020, 0x1F);
    EXPECT_EQ(dtv_vicii.regs[0x20], 0xFF);
    EXPECT_EQ(r(0xD020), 0xFF);
    w(0xD022, 0x05);
    EXPECT_EQ(r(0xD022), 0x05);
    EXPECT_EQ(r(0xD025) & 0xF0, 0xF0) << "the sprite colours keep the base's rule";
}

TEST_F(DtvVicii, RasterInterruptCycle)
{
    enable();
    w(0xD011, 0x1B);
    w(0xD012, 100);
    ASSERT_EQ(vicii.raster_irq_line, 100u);
    w(0xD044, 0x60);
    EXPECT_FALSE(alarm_is_pending(vicii.raster_irq_alarm)) << "n > 64 switches it off";
    EXPECT_EQ(vicii.raster_irq_clock, VICII_NO_CLOCK);
    w(0xD044, 0x00);
    ASSERT_TRUE(alarm_is_pending(vicii.raster_irq_alarm));
    EXPECT_EQ(vicii_line_of(vicii.raster_irq_clock), 100u);
    EXPECT_EQ(vicii_cycle_of(vicii.raster_irq_clock), 1u);
    w(0xD044, 54);
    EXPECT_FALSE(alarm_is_pending(vicii.raster_irq_alarm));
    w(0xD044, 55);
    EXPECT_FALSE(alarm_is_pending(vicii.raster_irq_alarm));
    w(0xD044, 56);
    ASSERT_TRUE(alarm_is_pending(vicii.raster_irq_alarm));
    EXPECT_EQ(vicii_cycle_of(vicii.raster_irq_clock), 55u);

    // The read shows the cycle in the line.
    maincpu_clock = 63 * 10 + 57; // (clock - 1) mod 63 = 56
    EXPECT_EQ(r(0xD044), 0xBA);
    maincpu_clock = 63 * 11 + 21; // 20
    EXPECT_EQ(r(0xD044), 0x94);
}

TEST_F(DtvVicii, InterruptFlagsAndCollisionReads)
{
    vicii.irq_flags = VICII_IRQ_RASTER;
    EXPECT_EQ(r(0xD019), 0xF1);
    EXPECT_EQ(dtv_vicii_register_peek(0xD019) & 0x80, 0x80);

    vicii.ss_collision_bits = 0x03;
    vicii.irq_flags = VICII_IRQ_SS_COLL;
    EXPECT_EQ(r(0xD01E), 0x03);
    EXPECT_EQ(vicii.ss_collision_bits, 0x00) << "the latch clears";
    EXPECT_EQ(r(0xD019) & VICII_IRQ_SS_COLL, VICII_IRQ_SS_COLL) << "the flag stays";
}

TEST_F(DtvVicii, PeeksUseTheMasks)
{
    enable();
    w(0xD039, 0x0F);
    w(0xD03F, 0x01);
    w(0xD045, 0x1F);
    EXPECT_EQ(dtv_vicii_register_peek(0xD039), 0xFF);
    EXPECT_EQ(dtv_vicii_register_peek(0xD03F), 0xFD);
    EXPECT_EQ(dtv_vicii_register_peek(0xD045), 0xDF);
    EXPECT_EQ(dtv_vicii_register_peek(0xD036), 0x76);
    EXPECT_EQ(dtv_vicii_register_peek(0xD032), 0xFF);
    EXPECT_EQ(dtv_vicii_register_peek(0xD070), 0xFF);
    w(0xD03F, 0x00);
    EXPECT_EQ(dtv_vicii_register_peek(0xD045), 0xDF) << "peeks reach the extension when it is off";
}

TEST_F(DtvVicii, PaletteRegistersAndTheColourTable)
{
    EXPECT_EQ(dtv_vicii_translate(1), 0x0F);
    EXPECT_EQ(dtv_vicii_translate(0x37), 0x37);
    dtv_vicii_palette_store(0x25, 0x9A);
    EXPECT_EQ(dtv_vicii_translate(5), 0x9A);
    EXPECT_EQ(vicii_dtv_palette_read(), 0);
}

TEST_F(DtvVicii, ColourRamPointerFollowsItsRegisters)
{
    EXPECT_EQ(dtv_vicii.color_ram, c64dtvmem_ram + 0x1D800);
    enable();
    w(0xD036, 0x01);
    w(0xD037, 0x07);
    EXPECT_EQ(dtv_vicii.color_ram, c64dtvmem_ram + 0x1C0400);
}

TEST_F(DtvVicii, TransfersStartAtTheRasterInterruptAndAtFrameStart)
{
    c64dtvdma_store(0x0A, 1);
    c64dtvdma_store(0x1F, DMA_ON_RASTER_IRQ);
    c64dtvblitter_store(0x18, 1);
    c64dtvblitter_store(0x1A, BLIT_ON_FRAME_START);
    ASSERT_EQ(c64dtvdma.active, 0);
    ASSERT_EQ(c64dtvblitter.active, 0);

    vicii_raster_irq_alarm(0, nullptr);
    EXPECT_EQ(c64dtvdma.active, 1);
    EXPECT_EQ(c64dtvblitter.active, 0);

    // A frame's line alarms: line 0 is the frame start.
    std::memset(vicii.color_buffer, 0x55, sizeof vicii.color_buffer);
    CLOCK frame = static_cast<CLOCK>(vicii.cycles_per_line) * vicii.lines_per_frame;
    maincpu_clock = frame + 10;
    alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    EXPECT_EQ(c64dtvblitter.active, 1);
    EXPECT_EQ(vicii.color_buffer[0], 0);
}

TEST_F(DtvVicii, RegisterResetClearsEverything)
{
    enable(DTV_ENABLE_EXTENSION | DTV_ENABLE_LOCK);
    w(0xD020, 0xF3);
    w(0xD036, 0x12);
    w(0xD04D, 0x1F);
    vicii_register_reset();
    EXPECT_EQ(vicii_dtv_extensions_on(), 0);
    EXPECT_EQ(dtv_vicii.regs[0x20], 0);
    EXPECT_EQ(dtv_vicii.regs[0x36], 0x76);
    EXPECT_EQ(dtv_vicii.regs[0x4D], 0);
    EXPECT_EQ(dtv_vicii.regs[0x3F], 0);
}

// The chip's alarms up to clock t.
void run_chip_to(CLOCK t) { test::run_alarms_to(t); }

CLOCK chip_clock_of(unsigned frame, unsigned line, unsigned cycle)
{
    return (frame * vicii.lines_per_frame + line) * vicii.cycles_per_line + cycle;
}

std::uint8_t chip_pixel(unsigned line, int x)
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return pb.buffer[static_cast<size_t>(line) * pb.buffer_width + vicii.raster.geometry->extra_left + x];
}

// The memory model with the machine's hooks to the chip, put back as the other tests had it.
struct machine_memory {
    c64dtvmem_chip_hooks saved = c64dtvmem_chips;
    machine_memory()
    {
        c64dtv_install_memory_hooks();
        std::memset(c64dtvmem_ram, 0, C64DTV_RAM_SIZE);
        c64dtvmem_initialize();
        c64dtvmem_select_vic_bank(0);
    }
    ~machine_memory()
    {
        c64dtvmem_chips = saved;
        c64dtvmem_initialize();
    }
};

// A processor store into the chip's bank (the screen at $0400, the screen in the zero page, the
// characters at $2000), by its write cycle against the next matrix fetch (bad line 59, cycle 11) and
// against the drawing of line 60 (at cycle 0 of line 61): before and in the fetch's cycle the fetch sees
// the new byte; before the drawing the line shows it, in the drawing's cycle and after it not. With and
// without a read-modify-write's dummy write (one cycle before the clock), which skip-cycle mode does not
// make.
TEST_F(DtvVicii, ProcessorStoresAgainstTheFetchAndDrawClocks)
{
    struct row {
        bool against_fetch;
        int write_cycle; // relative to the fetch's or the drawing's clock
        bool seen;
    };
    const row rows[] = {
        {true, -3, true}, {true, -1, true}, {true, 0, true},
        {false, -9, true}, {false, -1, true}, {false, 0, false}, {false, 1, false},
    };
    for (const bool zero_page_screen : {false, true}) {
        for (const std::uint8_t speed : {std::uint8_t{0}, std::uint8_t{DTV_SPEED_SKIP_CYCLE}}) {
            for (const int rmw : {0, 1}) {
                for (const row &r : rows) {
                    if (zero_page_screen && !r.against_fetch) {
                        continue;
                    }
                    SCOPED_TRACE(testing::Message() << (r.against_fetch ? "fetch " : "draw ") << r.write_cycle
                                                    << " rmw " << rmw << " speed " << int{speed}
                                                    << (zero_page_screen ? " screen at $0000" : ""));
                    ASSERT_TRUE(test::dtv_video_chip_up());
                    machine_memory memory;
                    test::dtv_video_chip_start_beam();
                    dtv_register_file[DTV_REG_SPEED] = speed;
                    c64dtvmem_direct_invalidate();
                    // Characters from RAM at $2000: line 60 shows row 1 of the second text row (cell 40,
                    // code 1, colour 1), empty until the store.
                    w(0xD011, 0x1B);
                    w(0xD016, 0x08);
                    w(0xD018, zero_page_screen ? 0x08 : 0x18);
                    w(0xD020, 14);
                    w(0xD021, 6);
                    c64dtvmem_colour_ram[40] = 1;
                    c64dtvmem_ram[0x0400 + 40] = 1;
                    run_chip_to(chip_clock_of(1, 55, 0));
                    const CLOCK target = r.against_fetch ? chip_clock_of(1, 59, 11) : chip_clock_of(1, 61, 0);
                    const CLOCK write = target + static_cast<CLOCK>(r.write_cycle);
                    run_chip_to(write - 1);
                    // The clock counts the write cycle, and a dummy write one more.
                    const bool dummy = rmw != 0 && speed == 0;
                    maincpu_clock = write + 1 + (dummy ? 1 : 0);
                    maincpu_rmw_active = rmw;
                    const std::uint16_t addr = !r.against_fetch    ? std::uint16_t{0x2009}
                                               : zero_page_screen ? std::uint16_t{40}
                                                                  : std::uint16_t{0x0400 + 40};
                    const std::uint8_t value = r.against_fetch ? 0x42 : 0xFF;
                    c64dtvmem_write_direct(addr, value);
                    maincpu_rmw_active = 0;
                    dtv_register_file[DTV_REG_SPEED] = 0;
                    EXPECT_EQ(c64dtvmem_ram[addr], value);
                    if (r.against_fetch) {
                        run_chip_to(chip_clock_of(1, 59, 60));
                        EXPECT_EQ(vicii.matrix_buffer[0] == value, r.seen);
                    } else {
                        run_chip_to(chip_clock_of(2, 0, 1));
                        EXPECT_EQ(chip_pixel(60, 32) != chip_pixel(59, 32), r.seen);
                    }
                }
            }
        }
    }
}

// Early in a line a store could take the RAM at once, but the first two bytes of the zero page are the
// processor port's: its stores still change the memory configuration.
TEST_F(DtvVicii, TheProcessorPortTakesItsStoresEarlyInALine)
{
    machine_memory memory;
    test::dtv_video_chip_start_beam();
    c64dtvmem_direct_invalidate();
    maincpu_clock = 2;
    ASSERT_EQ(c64dtvmem_current_config(), 7);
    c64dtvmem_write_direct(0x0000, 0x07);
    c64dtvmem_write_direct(0x0001, 0x30);
    EXPECT_EQ(c64dtvmem_current_config(), 0);
    EXPECT_EQ(c64dtvmem_port.direction, 0x07);
    EXPECT_EQ(c64dtvmem_port.value, 0x30);
    c64dtvmem_write_direct(0x0001, 0x37);
    EXPECT_EQ(c64dtvmem_current_config(), 7);
}

} // namespace
} // namespace ktr
