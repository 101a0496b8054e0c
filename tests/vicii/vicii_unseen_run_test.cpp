// ktr_run c64 and dtv in warp, where the frames nobody sees go unpainted: the frame dumped at the end of a
// run of a program that changes text, colours, border and sprites in every frame, and the collision bytes
// it shows, are the same as when every frame is painted.
#include "tests/support/pgm_frame.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct dump {
    int exit_code = -1;
    std::string screen;
    ktr::test::pgm_frame frame;
};

dump run_scene(const std::string &machine, const std::string &roms, const std::string &prg, unsigned frames,
               const std::string &extra)
{
    ktr::test::TempDir tmp;
    const std::string path = tmp.file("frame.pgm");
    const ktr::test::command_result r =
        ktr::test::ktr_run(machine + " --roms " + roms + " --warp --prg " + prg + " --type 'RUN\\r' --frames " +
                           std::to_string(frames) + " --screen --frame " + path + " " + extra);
    dump d;
    d.exit_code = r.exit_code;
    d.screen = r.out;
    if (r.exit_code == 0 && !ktr::test::read_pgm_frame(path, &d.frame)) {
        d.exit_code = -2;
    }
    return d;
}

TEST(ViciiUnseenRun, TheDumpedFrameIsTheOneEveryFramePaintingGives)
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string prg = ktr::test::asm_fixture("unseen_scene").string();
    for (const char *machine : {"c64", "dtv"}) {
        // Two neighbouring counts: a run in warp paints one frame in eleven, so at least one of the two last
        // frames is one that only the dump wants.
        for (unsigned frames : {257u, 258u}) {
            const dump skipped = run_scene(machine, roms, prg, frames, "");
            const dump painted = run_scene(machine, roms, prg, frames, "--every-frame");
            ASSERT_EQ(skipped.exit_code, 0) << machine << "\n" << skipped.screen;
            ASSERT_EQ(painted.exit_code, 0) << machine << "\n" << painted.screen;
            EXPECT_EQ(skipped.screen, painted.screen) << machine;
            ASSERT_EQ(skipped.frame.pixels.size(), painted.frame.pixels.size()) << machine;
            EXPECT_TRUE(skipped.frame.pixels == painted.frame.pixels) << machine << " after " << frames << " frames";
        }
        // The scene changes every frame: a frame left from before the last would not pass the checks above.
        const dump earlier = run_scene(machine, roms, prg, 257, "--every-frame");
        const dump later = run_scene(machine, roms, prg, 258, "--every-frame");
        ASSERT_EQ(earlier.exit_code, 0) << machine;
        ASSERT_EQ(later.exit_code, 0) << machine;
        EXPECT_FALSE(earlier.frame.pixels == later.frame.pixels) << machine;
    }
}

}  // namespace
