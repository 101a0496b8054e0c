// DTV video chip snapshot module: a chip drawing a two-plane picture is saved after N frames, runs M
// frames, is disturbed, loaded at the same beam position and runs M frames again: the frame buffer
// and the counters equal the uninterrupted run. A module naming a counter outside the 2 MB is refused
// and leaves the chip as it was.
#include "core/alarm.h"
#include "core/snapshot.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvmem.h"
#include "dtv/video/c64dtvvicii.h"
#include "tests/dtv/dtv_harness.h"
#include "tests/dtv/video/dtv_video_chip.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace ktr {
namespace {

// Both tests draw the same two-plane picture, write the chip's module to a temporary file, change
// the live chip state and read the module back over it. The beam moves only in run_frames, by
// whole frames, so a load finds it at the position of the save. The plane data in RAM is not
// written again after the drawing. One test then compares pictures and counters, the other checks
// that a refused module changed nothing.
class DtvViciiSnapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::dtv_video_chip_up());
        test::dtv_video_chip_start_beam();
    }

    static void w(std::uint16_t addr, std::uint8_t v) { dtv_vicii_register_write(addr, v); }

    static void run_frames(int n) { test::dtv_video_run_frames(n); }

    static std::vector<std::uint8_t> frame_buffer()
    {
        const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
        // Returns a copy, because the frames run later draw into the same buffer.
        return {pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height};
    }

    // Mode 14 from planes at $20000 and $30000, colour RAM bytes $3B, a palette register written.
    static void draw_two_planes()
    {
        // The planes hold different bytes at the same offset, $00 against $5A at the start, so
        // exchanging them would change the picture.
        for (std::uint32_t i = 0; i < 0x4000; ++i) {
            c64dtvmem_ram[0x20000 + i] = static_cast<std::uint8_t>(i);
            c64dtvmem_ram[0x30000 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
        }
        std::memset(c64dtvmem_ram + 0x1D800, 0x3B, 0x400);
        // The extension must be on before the plane registers are written: with it off, $D040 and
        // up mirror the VIC-II's own registers.
        w(0xD03F, 1);
        w(0xD020, 2);
        w(0xD021, 6);
        w(0xD022, 7);
        // Colour 7, just given to $D022, now shows as $C3, a value the test can look for in the
        // picture.
        dtv_vicii_palette_store(7, 0xC3);
        w(0xD045, 2);
        w(0xD046, 1);
        w(0xD04B, 3);
        w(0xD04C, 1);
        w(0xD016, 0x08);
        w(0xD011, 0x7B);
        // $D011 $7B and $D016 $08 select mode 6; bit 0 of $D03C adds 8 and makes it 14.
        w(0xD03C, 0x01);
    }
};

TEST_F(DtvViciiSnapshot, LoadedAfterNFramesAndRunMGivesTheUninterruptedFrame)
{
    draw_two_planes();
    run_frames(3);
    test::TempDir tmp;
    const std::string path = tmp.file("vicii.zsf");
    snapshot_file *out = snapshot_file_new(path.c_str(), 1, 0, C64DTV_MACHINE_NAME);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(c64dtvvicii_snapshot_write_module(out), 0);
    // The file is closed before it is opened again for reading.
    snapshot_file_close(out);

    run_frames(2);
    const std::vector<std::uint8_t> uninterrupted = frame_buffer();
    // The counters are copied here, after the two frames, as the values the second run has to
    // reach.
    const dtv_vicii_counter a = dtv_vicii.counter_a;
    const dtv_vicii_counter b = dtv_vicii.counter_b;
    ASSERT_EQ(vicii.raster.video_mode, 14);
    // Without a pixel of $C3, equal frames would say nothing about the palette register being
    // restored.
    ASSERT_NE(std::count(uninterrupted.begin(), uninterrupted.end(), 0xC3), 0) << "the planes' colour 3 is drawn";

    // Disturbed: another mode, colours, counters and palette.
    w(0xD03C, 0x00);
    w(0xD020, 5);
    dtv_vicii_palette_store(7, 0x11);
    // Moves the first plane's counter away, so the frames after the load match only if its saved
    // address came back.
    dtv_vicii.counter_a.address = 0x1000;
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *in = snapshot_file_open(path.c_str(), &major, &minor, C64DTV_MACHINE_NAME);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(c64dtvvicii_snapshot_read_module(in), 0);
    snapshot_file_close(in);
    // Checked before any frame runs, so these values come from the module itself.
    EXPECT_EQ(dtv_vicii.color_table[7], 0xC3);
    EXPECT_EQ(dtv_vicii.regs[0x3C], 0x01);

    // The same number of frames as in the uninterrupted run, from the same saved state.
    run_frames(2);
    EXPECT_EQ(vicii.raster.video_mode, 14);
    EXPECT_EQ(dtv_vicii.counter_a.address, a.address);
    EXPECT_EQ(dtv_vicii.counter_b.address, b.address);
    EXPECT_TRUE(frame_buffer() == uninterrupted) << "the frame differs from the uninterrupted run";
}

TEST_F(DtvViciiSnapshot, ACounterOutsideTheRamIsRefusedAndTheChipStaysAsItWas)
{
    draw_two_planes();
    run_frames(1);
    test::TempDir tmp;
    const std::string path = tmp.file("bad.zsf");
    const dtv_vicii_counter kept = dtv_vicii.counter_a;
    // The first address past the end of the RAM tests the limit exactly; the second is far beyond
    // it.
    for (std::uint32_t bad : {C64DTV_RAM_SIZE, 0x7FFFFFFFu}) {
        SCOPED_TRACE(bad);
        // The counter is set directly and the module is still written without an error, so the
        // check under test is the reader's.
        dtv_vicii.counter_a.address = bad;
        snapshot_file *out = snapshot_file_new(path.c_str(), 1, 0, C64DTV_MACHINE_NAME);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(c64dtvvicii_snapshot_write_module(out), 0);
        snapshot_file_close(out);
        // The live counter is made valid again before the load; otherwise the later comparison
        // could not tell a refused address from one left over.
        dtv_vicii.counter_a = kept;
        const int control = dtv_vicii.regs[0x3C];
        // The file holds $01 for this register and the chip now $00, so a module applied in part
        // before the refusal would show here.
        w(0xD03C, 0x00);

        std::uint8_t major = 0;
        std::uint8_t minor = 0;
        snapshot_file *in = snapshot_file_open(path.c_str(), &major, &minor, C64DTV_MACHINE_NAME);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(c64dtvvicii_snapshot_read_module(in), -1);
        snapshot_file_close(in);
        EXPECT_EQ(dtv_vicii.counter_a.address, kept.address);
        EXPECT_EQ(dtv_vicii.regs[0x3C], 0x00) << "nothing of the module was applied";
        // Puts the mode back, so the second round saves $01 again.
        w(0xD03C, static_cast<std::uint8_t>(control));
    }
}

} // namespace
} // namespace ktr
