// The image files of the memory expansions (created, written back, a file that did not load left
// alone), their check programs through the headless runner, and each switched on through
// `ktr -console`.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64_256k.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "cart/georam.h"
#include "cart/ramcart.h"
#include "tests/cart/crt_writer.h"
#include "tests/cart/expansion_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using test::c64_machine_run;

// Walks the memory expansions through their settings and compares the image file on disk with the
// unit's RAM, then repeats the check with whole programs. The ExpansionImage tests work on the
// machine inside the test process and rely on their fixture to switch the units off around each of
// them. The fixture does not reset sizes or base addresses, so a test that changes one sets it
// back itself. The ExpansionProgram tests start a separate process per table row and judge it by
// its exit code, its screen text or its log.
struct expansion {
    const char *enable;
    const char *filename;
    std::size_t size;
    std::uint8_t *(*ram)();
};

// The first test sets no size, so these must be the sizes in force when it runs: for GEORAM a new
// file has to hold exactly 512 * 1024 = 524288 bytes.
const expansion expansions[] = {
    {"GEORAM", "GEORAMfilename", 512 * 1024, georam_ram},
    {"RAMCART", "RAMCARTfilename", 128 * 1024, ramcart_ram},
    {"C64_256K", "C64_256Kfilename", 256 * 1024, c64_256k_ram},
    {"PLUS60K", "PLUS60Kfilename", 60 * 1024, plus60k_ram},
    {"PLUS256K", "PLUS256Kfilename", 256 * 1024, plus256k_ram},
};

class ExpansionImage : public test::ExpansionTest {};

TEST_F(ExpansionImage, IsCreatedWrittenBackAndAFileThatDidNotLoadIsLeftAlone)
{
    for (const expansion &e : expansions) {
        SCOPED_TRACE(e.enable);
        test::TempDir tmp;
        const std::string image = tmp.file("unit.img");
        ASSERT_EQ(resource_assign_string(e.filename, image.c_str()), 0);
        // The file does not exist yet in the fresh folder, so switching the unit on has to create
        // it at full size.
        ASSERT_EQ(resource_assign_int(e.enable, 1), 0);
        EXPECT_EQ(test::file_bytes(image).size(), e.size);
        // The marks sit at both ends of the RAM, so a write-back that stops early or starts late
        // shows up at one of them.
        e.ram()[e.size - 1] = 0xC3;
        e.ram()[0] = 0x3C;
        // Switching off is what brings the RAM into the file, so the file is read only after this.
        ASSERT_EQ(resource_assign_int(e.enable, 0), 0);
        auto saved = test::file_bytes(image);
        ASSERT_EQ(saved.size(), e.size);
        EXPECT_EQ(saved[e.size - 1], 0xC3);
        EXPECT_EQ(saved[0], 0x3C);
        ASSERT_EQ(resource_assign_int(e.enable, 1), 0);
        EXPECT_EQ(e.ram()[e.size - 1], 0xC3);
        ASSERT_EQ(resource_assign_int(e.enable, 0), 0);

        // A file of another size: the RAM starts zeroed and the file is never overwritten.
        const std::string odd = tmp.file("odd.img");
        // 1000 bytes matches no unit, and the bytes are not zero, so even a partial load would
        // fail the all-zero check below.
        const std::vector<std::uint8_t> odd_bytes(1000, 0xEE);
        test::write_bytes(odd, odd_bytes);
        ASSERT_EQ(resource_assign_string(e.filename, odd.c_str()), 0);
        ASSERT_EQ(resource_assign_int(e.enable, 1), 0);
        EXPECT_TRUE(std::all_of(e.ram(), e.ram() + e.size, [](std::uint8_t b) { return b == 0; }));
        // The RAM now differs from its zeroed start, so an untouched file cannot be explained by
        // memory that had no change to save.
        e.ram()[5] = 1;
        ASSERT_EQ(resource_assign_int(e.enable, 0), 0);
        EXPECT_EQ(test::file_bytes(odd), odd_bytes);

        // A path in a folder that does not exist is refused at once with -1. The name is then
        // emptied so that the unit keeps no file from this round.
        EXPECT_EQ(resource_assign_string(e.filename, "/nonexistent/unit.img"), -1);
        ASSERT_EQ(resource_assign_string(e.filename, ""), 0);
        c64_machine_run::frames(1);
    }
}

// The settings of one start-up can name the file before the size: the image made at the first size,
// still empty, is made again at the final one; one that holds data is never replaced.
TEST_F(ExpansionImage, AnEmptyNewImageFollowsALaterSizeAndOneWithDataIsKept)
{
    // One unit shrinks and the other grows, so the remake is tried in both directions: 512 to 256
    // KB and 512 to 1024 KB.
    const struct {
        const char *enable, *filename, *size;
        int first_kb, final_kb;
    } units[] = {
        {"REU", "REUfilename", "REUsize", 512, 256},
        {"GEORAM", "GEORAMfilename", "GEORAMsize", 512, 1024},
    };
    for (const auto &u : units) {
        SCOPED_TRACE(u.enable);
        test::TempDir tmp;
        const std::string image = tmp.file("unit.img");
        ASSERT_EQ(resource_assign_int(u.size, u.first_kb), 0);
        ASSERT_EQ(resource_assign_int(u.enable, 1), 0);
        // Here the unit is already on when it gets its file name, so naming the file must create
        // it, at 512 * 1024 bytes.
        ASSERT_EQ(resource_assign_string(u.filename, image.c_str()), 0);
        ASSERT_EQ(test::file_bytes(image).size(), static_cast<std::size_t>(u.first_kb) * 1024);
        ASSERT_EQ(resource_assign_int(u.size, u.final_kb), 0);
        // The file has to follow while the unit is still on. The check after switching off shows
        // that the write-back keeps the new size.
        EXPECT_EQ(test::file_bytes(image).size(), static_cast<std::size_t>(u.final_kb) * 1024);
        ASSERT_EQ(resource_assign_int(u.enable, 0), 0);
        EXPECT_EQ(test::file_bytes(image).size(), static_cast<std::size_t>(u.final_kb) * 1024);

        // With data in it (written back at the first size), the file stays as it is.
        const std::string kept = tmp.file("kept.img");
        ASSERT_EQ(resource_assign_int(u.size, u.first_kb), 0);
        ASSERT_EQ(resource_assign_string(u.filename, kept.c_str()), 0);
        ASSERT_EQ(resource_assign_int(u.enable, 1), 0);
        // Switching on and off leaves a file of the first size on disk with the unit off, so the
        // test can edit it without the unit writing over the change.
        ASSERT_EQ(resource_assign_int(u.enable, 0), 0);
        auto bytes = test::file_bytes(kept);
        // A single byte other than zero must be enough for the image to count as holding data.
        bytes[7] = 0x5A;
        test::write_bytes(kept, bytes);
        ASSERT_EQ(resource_assign_int(u.enable, 1), 0);
        ASSERT_EQ(resource_assign_int(u.size, u.final_kb), 0);
        ASSERT_EQ(resource_assign_int(u.enable, 0), 0);
        // Comparing the whole vectors covers length and content together: neither the size change
        // nor the switching off may have touched the file.
        EXPECT_EQ(test::file_bytes(kept), bytes);
        ASSERT_EQ(resource_assign_string(u.filename, ""), 0);
        // The fixture leaves the size settings alone. A GEORAM left at 1024 KB would break the 512
        // KB that the expansions table expects.
        ASSERT_EQ(resource_assign_int(u.size, 512), 0);
    }
}

TEST_F(ExpansionImage, TheMonitorListsTheAreasOfTheExpansionsThatAreOn)
{
    // Joins the areas into one string such as "GEORAM DE00-DEFF;", so a single search checks name,
    // range and which area comes next.
    auto names = [] {
        std::string text;
        for (const monitor_io_area &a : c64mem_io_area_list()) {
            char line[64];
            std::snprintf(line, sizeof line, "%s %04X-%04X;", a.name.c_str(), a.first, a.last);
            text += line;
        }
        return text;
    };
    EXPECT_EQ(names().find("GEORAM"), std::string::npos);
    ASSERT_EQ(resource_assign_int("GEORAM", 1), 0);
    ASSERT_EQ(resource_assign_int("C64_256Kbase", 0xDE80), 0);
    ASSERT_EQ(resource_assign_int("C64_256K", 1), 0);
    const std::string listed = names();
    // The searched text spans two entries, so both GEORAM areas must be listed, next to each other
    // and in this order.
    EXPECT_NE(listed.find("GEORAM DE00-DEFF;GEORAM DFFE-DFFF;"), std::string::npos) << listed;
    EXPECT_NE(listed.find("C64_256K DE80-DEFF;"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("RAMCART"), std::string::npos) << listed;
    ASSERT_EQ(resource_assign_int("C64_256K", 0), 0);
    ASSERT_EQ(resource_assign_int("C64_256Kbase", 0xDF80), 0);
}

TEST(ExpansionProgram, EachCheckPassesInTheRunnerAndFailsWithoutItsExpansion)
{
    REQUIRE_ROMS(dir);
    struct row {
        const char *program;
        const char *options;
        const char *verdict;
    };
    // Each program runs once with its unit and once without. The 256K row keeps the unit on but
    // moves it to 57088, which is $DF00, and must fail as well.
    const row rows[] = {
        {"georam", "-georam -georamsize 64", "GEORAM OK"},
        {"georam", "+georam", "GEORAM FAIL 01"},
        {"ramcart", "-ramcart", "RAMCART OK"},
        {"ramcart", "+ramcart", "RAMCART FAIL 01"},
        {"ram256k", "-256k", "256K OK"},
        {"ram256k", "-256k -256kbase 57088", "256K FAIL 01"},
        {"plus60k", "-plus60k", "PLUS60K OK"},
        {"plus60k", "+plus60k", "PLUS60K FAIL 01"},
        {"plus256k", "-plus256k", "PLUS256K OK"},
        {"plus256k", "+plus256k", "PLUS256K FAIL 01"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.options);
        const std::string prg = test::asm_fixture(r.program).string();
        auto out = test::ktr_run("c64 --roms " + dir + " --prg " + prg +
                                 " --type 'RUN\\r' --frames 300 --warp --screen -- " + r.options);
        // The exit code says only that the run went through; rows that expect a FAIL verdict must
        // end with 0 too. The verdict itself is read from the screen.
        EXPECT_EQ(out.exit_code, 0) << out.out;
        EXPECT_NE(out.out.find(r.verdict), std::string::npos) << out.out;
    }
}

TEST(ExpansionProgram, TheProgramSwitchesEachOnAndWritesTheImageItCreated)
{
    REQUIRE_ROMS(dir);
    struct row {
        std::vector<std::string> options;
        std::size_t size;
        const char *installed;
        const char *written;
    };
    // Every options list ends with the image option, because the file path is appended right after
    // it and becomes its argument.
    const row rows[] = {
        {{"-georam", "-georamsize", "128", "-georamimage"}, 128 * 1024, "GEORAM:  128KB unit installed.",
         "Writing GEORAM image"},
        {{"-ramcart", "-ramcartsize", "64", "-ramcartimage"}, 64 * 1024, "RAMCART:  64KB unit installed.",
         "Writing RAMCART image"},
        {{"-256k", "-256kimage"}, 256 * 1024, "256K hack installed.", "Writing 256K image"},
        {{"-plus60k", "-plus60kimage"}, 60 * 1024, "PLUS60K expansion installed.", "Writing PLUS60K image"},
        {{"-plus256k", "-plus256kimage"}, 256 * 1024, "PLUS256K hack installed.", "Writing PLUS256K image"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.installed);
        test::TempDir tmp;
        test::keep_user_files_in(tmp.path());
        const std::string image = tmp.file("unit.img");
        std::vector<std::string> args = {"-console"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), {image, "-directory", dir + "/C64;" + dir + "/DRIVES;$$", "-sounddev", "dummy"});
        auto run = test::program_start(test::bin_program("ktr"), args, tmp.path() / "run.out");
        bool created = false;
        // Waits at most 100 times 100 ms, about ten seconds, and stops as soon as the file has its
        // final size.
        for (int i = 0; i < 100 && !created; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The unit may remake an image it just created while start-up applies the size.
            std::error_code gone;
            created = fs::file_size(image, gone) == r.size && !gone;
        }
        // End it only once it runs: a signal during start-up may come before the image is in use.
        test::program_wait_for(run, "Main CPU: starting");
        test::program_end(run);
        // Checked only now, after the program has been ended, so a missing image does not leave
        // the process running.
        EXPECT_TRUE(created) << run.text;
        EXPECT_NE(run.text.find(r.installed), std::string::npos) << run.text;
        EXPECT_NE(run.text.find(r.written), std::string::npos) << run.text;
    }
}

} // namespace
} // namespace ktr
