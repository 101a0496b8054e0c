// A true-drive snapshot read back and saved again at once gives the same drive modules: a 1541 with its disk on
// unit 8 and a 1581 on unit 9, saved by the headless runner, loaded into the machine here and saved again. Unit 8
// is write-protected now, and the 1581's half track is back at its reset value.
#include "c64/c64snapshot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/resources.h"
#include "drive/drive.h"
#include "media/attach.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/drive/truedrive_support.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/snapshot_modules.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using bytes = std::vector<unsigned char>;

void write_zeros(const std::string &path, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const bytes zeros(size, 0);
    ASSERT_EQ(std::fwrite(zeros.data(), 1, size, f), size);
    ASSERT_EQ(std::fclose(f), 0);
}

TEST(DriveSnapshotRoundTrip, LoadedAndSavedAgainTheDriveModulesAreTheSame)
{
    if (!test::shared_file("roms/cbm/DRIVES/dos1541") || !test::shared_file("roms/cbm/DRIVES/dos1581") ||
        !test::c64_machine_run::up()) {
        GTEST_SKIP() << "the C64, 1541 and 1581 ROMs are not in the shared folder";
    }
    test::TempDir dir;
    write_zeros(dir.file("unit8.d64"), 174848);
    write_zeros(dir.file("unit9.d81"), 819200);
    const std::string roms = test::shared_file("roms/cbm/C64/kernal")->parent_path().parent_path().string();
    const std::string saved = dir.file("saved.zsf");
    const test::run_result made = test::run_ktr_run(
        "c64 --roms '" + roms + "' --warp --frames 125 --attach8 '" + dir.file("unit8.d64") + "' --snapshot-at 120:'" +
        saved + "' -- -truedrive -drive8type 1541 -drive9type 1581 -9 '" + dir.file("unit9.d81") + "'");
    ASSERT_EQ(0, made.exit_code) << made.out;

    ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
    ASSERT_EQ(c64_snapshot_load_file(saved.c_str(), 0), 0);
    const std::string again = dir.file("again.zsf");
    ASSERT_EQ(c64_snapshot_save_file(again.c_str(), 0, 1, 0), 0);

    const test::snapshot_bodies first = test::snapshot_module_bodies(saved);
    const test::snapshot_bodies second = test::snapshot_module_bodies(again);
    for (const char *name : {"DRIVECPU0", "DRIVECPU1", "GCRIMAGE0", "NOIMAGE1"}) {
        ASSERT_EQ(first.count(name), 1u) << name;
        ASSERT_EQ(second.count(name), 1u) << name;
        EXPECT_TRUE(first.at(name) == second.at(name)) << name;
    }
    ASSERT_EQ(first.count("DRIVE"), 1u);
    ASSERT_EQ(second.count("DRIVE"), 1u);
    bytes drive = second.at("DRIVE");
    const bytes &expected = first.at("DRIVE");
    ASSERT_EQ(drive.size(), expected.size());
    // Unit 8 runs on the snapshot's own disk now, shown write-protected.
    constexpr std::size_t WRITE_PROTECTED_8 = 4 + 33;
    EXPECT_EQ(expected[WRITE_PROTECTED_8], 0);
    EXPECT_EQ(drive[WRITE_PROTECTED_8], 1);
    drive[WRITE_PROTECTED_8] = expected[WRITE_PROTECTED_8];
    // The 1581 keeps its disk as sectors: its half track only shows the track a job named, and the loaded unit
    // starts from its reset value.
    constexpr std::size_t HALF_TRACK_9 = 4 + 46 + 14;
    EXPECT_EQ(drive[HALF_TRACK_9], 36);
    drive[HALF_TRACK_9] = expected[HALF_TRACK_9];
    EXPECT_EQ(test::bytes_as_initializer(drive), test::bytes_as_initializer(expected));

    // Back to the plain machine for whatever runs next.
    resource_assign_int("Drive9Type", DRIVE_TYPE_NONE);
    attach_detach_disk_image_now(8);
    test::c64_machine_run::frames(2);
}

} // namespace
} // namespace ktr
