// A history recorded on the real C64 with ktr_run (key presses and a disk attach) and played back in a
// fresh run ends with the same memory; the disk comes from the recording, not from the user's file;
// a milestone returned to restores the machine exactly.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "media/diskimage.h"
#include "tests/media/vdrive_fixture.h"

namespace {

using run_result = ktr::test::command_result;

run_result ktr_run(const std::string &args)
{
    return ktr::test::run_command("timeout 120 " + ktr::test::bin_program("ktr_run").string() + " " + args +
                                  " 2>/dev/null");
}

std::vector<std::string> lines_with(const std::string &out, const std::string &prefix)
{
    std::vector<std::string> found;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

class HistoryPlayback : public ::testing::Test {
protected:
    ktr::test::TempDir dir;
    std::string common;

    void SetUp() override
    {
        auto roms = ktr::test::shared_dir();
        if (!roms || !ktr::test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        // The history starts once BASIC is READY (frame 200); every key and the disk come from it.
        common = "c64 --roms " + (*roms / "roms/cbm").string() + " --warp --frames 100000 --screen --history-begin 200 ";
    }

    // LOAD"$",8 RETURN from frame 20, LIST RETURN from frame 200, one key every 10 frames.
    static std::string typed()
    {
        const std::vector<std::vector<int>> load = {{38}, {24}, {30}, {32}, {42, 3}, {42, 5}, {42, 3}, {51}, {9}, {28}};
        const std::vector<std::vector<int>> list = {{38}, {23}, {31}, {20}, {28}};
        std::string args;
        auto add = [&](const std::vector<std::vector<int>> &keys, int frame) {
            for (const std::vector<int> &k : keys) {
                for (int key : k) {
                    args += " --history-key " + std::to_string(frame) + ":" + std::to_string(key);
                }
                frame += 10;
            }
        };
        add(load, 20);
        add(list, 200);
        return args;
    }

    // A formatted D64 named "HISTORY,HI" at the path.
    static void make_disk(const std::string &path)
    {
        ktr::test::VDriveDisk disk(ktr::DISK_IMAGE_TYPE_D64, "HISTORY,HI");
        std::string made = disk.path();
        disk.detach();
        std::filesystem::copy_file(made, path);
    }
};

TEST_F(HistoryPlayback, KeysAndADiskAttachPlayBackToTheSameMemory)
{
    std::string image = dir.file("user.d64");
    make_disk(image);
    std::string history = dir.path().string();
    // The disk goes in, then LOAD"$",8 and LIST are typed key by key (host key numbers of the
    // positional keymap; 42 is the left shift), then A and S.
    run_result rec = ktr_run(common + "--history-record " + history + " --history-attach 5:8:" + image + typed() +
                             " --history-key 300:30 --history-key 320:31 --history-stop 400 --history-hash 450");
    if (rec.exit_code == 6) {
        GTEST_SKIP() << "the machine snapshot is not built yet: " << rec.out;
    }
    ASSERT_EQ(rec.exit_code, 0) << rec.out;
    std::vector<std::string> recorded = lines_with(rec.out, "history hash=");
    ASSERT_EQ(recorded.size(), 1u) << rec.out;
    EXPECT_NE(rec.out.find("\"HISTORY         \" HI"), std::string::npos) << "the listing\n" << rec.out;
    EXPECT_NE(rec.out.find("AS"), std::string::npos) << rec.out;
    EXPECT_TRUE(std::filesystem::exists(dir.file("start.zsf")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("end.zsf")));

    // The user's image is gone: playback runs on the copy the history carries.
    std::filesystem::remove(image);
    run_result play = ktr_run(common + "--history-play " + history + " --history-hash 450");
    ASSERT_EQ(play.exit_code, 0) << play.out;
    EXPECT_EQ(lines_with(play.out, "history hash="), recorded) << play.out;
    EXPECT_NE(play.out.find("\"HISTORY         \" HI"), std::string::npos) << play.out;
    EXPECT_FALSE(std::filesystem::exists(image)) << "playback never writes the recorded path";
    EXPECT_TRUE(lines_with(play.out, "error:").empty()) << play.out;
}

TEST_F(HistoryPlayback, AMilestoneReturnedToRestoresTheMachineExactly)
{
    std::string history = dir.path().string();
    run_result rec = ktr_run(common + "--history-record " + history +
                             " --history-milestone 50 --history-key 70:30 --history-return 100 --history-stop 150");
    if (rec.exit_code == 6) {
        GTEST_SKIP() << "the machine snapshot is not built yet: " << rec.out;
    }
    ASSERT_EQ(rec.exit_code, 0) << rec.out;
    std::vector<std::string> at_milestone = lines_with(rec.out, "milestone hash=");
    std::vector<std::string> returned = lines_with(rec.out, "returned hash=");
    ASSERT_EQ(at_milestone.size(), 1u) << rec.out;
    ASSERT_EQ(returned.size(), 1u) << rec.out;
    EXPECT_EQ(returned[0].substr(std::string("returned").size()), at_milestone[0].substr(std::string("milestone").size()));
    EXPECT_TRUE(lines_with(rec.out, "error:").empty()) << rec.out;
}

} // namespace
