// C64DTV machine snapshot: loading a snapshot taken after N frames and running M more gives the
// frame, RAM and clock of N+M frames run on; the Hummer converter's bytes travel in the machine's
// own module; snapshots of another machine or version are refused.
#include "dtv/c64dtvsnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "c64/keybuf.h"
#include "core/snapshot.h"
#include "dtv/c64dtvmem.h"
#include "dtv/hummeradc.h"
#include "tests/dtv/dtv_machine.h"
#include "vicii/vicii.h"
#include "video/video_canvas.h"

namespace ktr {
namespace {

using test::run_frames;

struct machine_picture {
    std::vector<std::uint8_t> frame;
    std::vector<std::uint8_t> ram;
    CLOCK clock = 0;
};

// Copies the pixels and the RAM into vectors of its own, so a picture taken earlier stays
// unchanged while the machine runs on and can be compared with a later one.
machine_picture picture()
{
    const canvas_pixel_buffer &pb = *vicii.raster.canvas->pixels;
    return {std::vector<std::uint8_t>(pb.buffer, pb.buffer + static_cast<size_t>(pb.buffer_width) * pb.buffer_height),
            std::vector<std::uint8_t>(c64dtvmem_ram, c64dtvmem_ram + C64DTV_RAM_SIZE), maincpu_clock};
}

class DtvSnapshot : public test::DtvMachine {
protected:
    void SetUp() override
    {
        test::DtvMachine::SetUp();
        // A skip raised in the base SetUp returns only from that function; without this check the
        // code below would type into a machine that never came up.
        if (IsSkipped()) {
            return;
        }
        // Static because the tests share one running machine: the program is typed before the
        // first test and is still running for the later ones.
        static bool started = false;
        if (!started) {
            // A scrolling maze with sprites and a changing border: every frame changes picture and RAM.
            keybuf_push_text("POKE53269,255:FORI=0TO7:POKE53248+2*I,40+I*32:POKE53249+2*I,60+I*20:NEXT\r"
                             "10 PRINTCHR$(205.5+RND(1));:POKE53280,PEEK(162):GOTO10\rRUN\r");
            run_frames(60);
            started = true;
        }
    }
    test::TempDir tmp;
};

TEST_F(DtvSnapshot, LoadingContinuesExactlyAsRunningOn)
{
    const std::string path = tmp.file("machine.zsf");
    const machine_picture at_save = picture();
    ASSERT_EQ(c64dtv_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    run_frames(40);
    const machine_picture on = picture();
    // Guards against an empty proof: with a still picture or unchanged RAM, the comparisons after
    // the load would pass even if loading restored nothing.
    ASSERT_FALSE(on.frame == at_save.frame) << "the program must keep the picture moving";
    ASSERT_FALSE(on.ram == at_save.ram);

    ASSERT_EQ(c64dtv_snapshot_load_file(path.c_str(), 0), 0);
    EXPECT_EQ(maincpu_clock, at_save.clock);
    // The same 40 frames as after the save, now starting from the restored state, so both runs
    // must end on the same clock, RAM and pixels.
    run_frames(40);
    const machine_picture again = picture();
    EXPECT_EQ(again.clock, on.clock);
    EXPECT_TRUE(again.ram == on.ram);
    EXPECT_TRUE(again.frame == on.frame);
}

TEST_F(DtvSnapshot, TheHummerBytesTravelInTheMachinesModule)
{
    const std::string path = tmp.file("hummer.zsf");
    hummeradc_state saved = hummeradc;
    // Each register gets a different value, so two bytes swapped in the file or on loading would
    // show up.
    hummeradc.shift = 0x5A;
    hummeradc.reg_a = 1;
    hummeradc.reg_b = 2;
    hummeradc.reg_c = 3;
    hummeradc.reg_d = 4;
    hummeradc.last_lines = 0x06;
    hummeradc.state = 7;
    ASSERT_EQ(c64dtv_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    const std::vector<unsigned char> file = test::read_file_bytes(path);
    const char name[] = "C64DTVMISC";
    // sizeof counts the terminating zero, so the search matches the ten letters and the zero after
    // them.
    auto at = std::search(file.begin(), file.end(), name, name + sizeof name);
    ASSERT_NE(at, file.end());
    // The six converter bytes begin 22 bytes after the start of the name; B is stored ahead of A,
    // hence 2 before 1.
    const std::vector<unsigned char> body(at + 22, at + 28);
    EXPECT_EQ(body, (std::vector<unsigned char>{0x5A, 2, 1, 3, 4, 0x06})) << "shift, B, A, C, D, lines";
    hummeradc = hummeradc_state{};
    // Neither the 7 held at the save nor the cleared value, so finding 3 after the load proves
    // that loading leaves the state alone.
    hummeradc.state = 3;
    ASSERT_EQ(c64dtv_snapshot_load_file(path.c_str(), 0), 0);
    EXPECT_EQ(hummeradc.shift, 0x5A);
    EXPECT_EQ(hummeradc.reg_d, 4);
    EXPECT_EQ(hummeradc.state, 3) << "the protocol state is not stored";
    hummeradc = saved;
    run_frames(2);
}

TEST_F(DtvSnapshot, AnotherMachineOrVersionIsRefused)
{
    struct row {
        const char *machine;
        std::uint8_t major, minor;
    };
    // The first row differs in machine name, the other two carry the right name with a version
    // that must be refused.
    const row rows[] = {{"C64", 1, 0}, {"C64DTV", 1, 0}, {"C64DTV", 2, 1}};
    const std::string good = tmp.file("good.zsf");
    ASSERT_EQ(c64dtv_snapshot_save_file(good.c_str(), 0, 0, 0), 0);
    for (const row &r : rows) {
        const std::string path = tmp.file(std::string(r.machine) + std::to_string(r.major) + ".zsf");
        snapshot_file *s = snapshot_file_new(path.c_str(), r.major, r.minor, r.machine);
        ASSERT_NE(s, nullptr);
        snapshot_file_close(s);
        EXPECT_LT(c64dtv_snapshot_load_file(path.c_str(), 0), 0) << r.machine << " " << int(r.major);
    }
    // A refused load resets the machine; the running program comes back from the good snapshot.
    run_frames(2);
    // Later tests rely on this, since SetUp does not type the program a second time.
    ASSERT_EQ(c64dtv_snapshot_load_file(good.c_str(), 0), 0);
    run_frames(2);
}

} // namespace
} // namespace ktr
