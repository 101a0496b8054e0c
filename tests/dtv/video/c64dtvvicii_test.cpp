// DTV video chip: the extension gate and lock, the register mirrors with and without the extension,
// the colour registers' nibble rule, reads and peeks of the extension, the programmable raster
// interrupt cycle, the collision and interrupt-flag reads, the palette registers, the blitter and
// DMA starts at the raster interrupt and at frame start, and the register reset.
#include "core/alarm.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/dtv/video/dtv_video_chip.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"
#include "dtv/c64dtv.h"
#include "dtv/video/c64dtvvicii.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace ktr
