// Tests of the attach layer: which device answers for a unit by device type and image, re-attach and bad files,
// the read-only setting, the real-drive fallback, the disk ID and the unit lookups.
#include "media/attach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/winhost.h"
#include "media/fsdevice.h"
#include "media/mediahooks.h"
#include "media/serial.h"
#include "media/vdrive_channel.h"
#include "tests/media/kernal_fixture.h"
#include "tests/media/vdrive_fixture.h"

namespace ktr {
namespace {

// Drives the attach layer from outside: a test attaches a prepared disk, changes a resource or
// sends an event, then looks at which open function the serial table holds for the unit and which
// image name the unit reports. Log lines and drive names arrive through callbacks and gather in
// file-level vectors that SetUp clears. Resources and attached images outlive a single test, so
// SetUp and TearDown both put unit 8 back to the host directory, writable and without an image;
// otherwise one test would decide how the next one starts.
std::vector<std::string> log_lines;
void sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> shown_names;
// Index and name are joined, so one comparison checks both: unit 8 reports as index 0, giving "0:"
// and the path.
void show_name(unsigned index, const char *name)
{
    shown_names.push_back(std::to_string(index) + ":" + name);
}

// A formatted D64 with one file, kept as a file in its own folder.
struct disk_file {
    // The text after the comma in format is the disk ID: "TWO,22" gives 22, which lets a test tell
    // two disks apart.
    explicit disk_file(const char *format)
    {
        test::VDriveDisk d(DISK_IMAGE_TYPE_D64, format, 8);
        EXPECT_EQ(0, d.save("FILE", test::program_bytes(300)));
        // The drive lets go of the image before it is copied. The copy sits in dir and does not
        // depend on d, which ends with the constructor.
        d.detach();
        path = dir.file("disk.d64");
        std::filesystem::copy_file(d.path(), path);
    }
    test::TempDir dir;
    std::string path;
};

class AttachTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::KernalMachine::init_modules();
        resource_assign_int("FileSystemDevice8", 1);
        resource_assign_int("AttachDevice8Readonly", 0);
        attach_detach_disk_image_now(-1);
        log_lines.clear();
        shown_names.clear();
        // The hook and the log sink go in after the cleanup above, so its messages and name
        // changes are not counted as the test's own. Hooks not set here stay null.
        media_machine_hooks hooks{};
        hooks.show_drive_image_name = show_name;
        mediahooks_install(hooks);
        winhost_set_debug_sink(sink, nullptr);
    }
    void TearDown() override
    {
        attach_detach_disk_image_now(-1);
        resource_assign_int("FileSystemDevice8", 1);
        resource_assign_int("AttachDevice8Readonly", 0);
        mediahooks_reset();
        winhost_set_debug_sink(nullptr, nullptr);
    }
    // True for the virtual drive with or without a disk in it: device type 0 with no image also
    // passes. Tests that need an image check its name as well.
    static bool serves_image(unsigned unit) { return serial_get_device_entry(unit)->openf == vdrive_channel_open; }
    static bool serves_directory(unsigned unit) { return serial_get_device_entry(unit)->openf == fsdevice_open; }
};

TEST_F(AttachTest, ImageReplacesTheHostDirectoryUntilDetached)
{
    EXPECT_TRUE(serves_directory(8));
    disk_file disk("ONE,11");
    ASSERT_EQ(0, attach_disk_image(8, disk.path.c_str()));
    EXPECT_TRUE(serves_image(8));
    EXPECT_EQ(SERIAL_DEVICE_VIRTUAL, serial_device_kind(8));
    ASSERT_NE(nullptr, attach_unit_image_name(8));
    EXPECT_EQ(disk.path, attach_unit_image_name(8));
    // The whole list is compared, so a second notice for the same attach would fail too.
    EXPECT_EQ((std::vector<std::string>{"0:" + disk.path}), shown_names);

    // Type 0 while attached: nothing changes until the detach.
    ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 0));
    EXPECT_TRUE(serves_image(8));
    EXPECT_EQ(0, attach_detach_disk_image(8));
    EXPECT_TRUE(serves_image(8)) << "type 0: the empty virtual drive";
    EXPECT_EQ(nullptr, attach_unit_image_name(8));
    // With no image in the unit the new type takes effect at once, unlike the change to 0 above.
    ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 1));
    EXPECT_TRUE(serves_directory(8));
    EXPECT_EQ(SERIAL_DEVICE_FS, serial_device_kind(8));
    EXPECT_EQ("0:", shown_names.back());
}

TEST_F(AttachTest, SecondImageIsOpenedFirstAndABadFileKeepsTheOld)
{
    disk_file one("ONE,11");
    disk_file two("TWO,22");
    ASSERT_EQ(0, attach_disk_image(8, one.path.c_str()));
    test::TempDir dir;
    std::string bad = dir.file("bad.d64");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // attach reads it.
    std::ofstream(bad) << "not a disk image";
    EXPECT_EQ(-1, attach_disk_image(8, bad.c_str()));
    EXPECT_EQ(one.path, attach_unit_image_name(8));
    // A file that cannot be found must leave the old image in place, just like one with bad
    // content.
    EXPECT_EQ(-1, attach_disk_image(8, dir.file("missing.d64").c_str()));
    EXPECT_EQ(one.path, attach_unit_image_name(8));

    ASSERT_EQ(0, attach_disk_image(8, two.path.c_str()));
    EXPECT_EQ(two.path, attach_unit_image_name(8));
    uint8_t id[2];
    EXPECT_EQ(0, attach_get_disk_id(8, id));
    // Disk one has the ID 11 and disk two 22, so '2' proves that the ID is read from the new
    // image.
    EXPECT_EQ('2', id[0]);
    const uint8_t new_id[2] = {'Q', 'R'};
    EXPECT_EQ(0, attach_set_disk_id(8, new_id));
    EXPECT_EQ(0, attach_get_disk_id(8, id));
    EXPECT_EQ('Q', id[0]);
    EXPECT_EQ(-1, attach_get_disk_id(8, nullptr));
    // Units 8 to 11 exist; 12 is the first number past them.
    EXPECT_EQ(-1, attach_get_disk_id(12, id));

    EXPECT_EQ(-1, attach_disk_image(8, nullptr));
    EXPECT_TRUE(logged("No name, cannot attach floppy image."));
}

TEST_F(AttachTest, ReadOnlySettingReattachesTheSameFile)
{
    disk_file disk("RO,33");
    ASSERT_EQ(0, attach_disk_image(8, disk.path.c_str()));
    ASSERT_EQ(0, resource_assign_int("AttachDevice8Readonly", 1));
    ASSERT_EQ(disk.path, attach_unit_image_name(8));
    // Fetched after the setting has changed, so the image looked at is the reopened one.
    virtual_drive *vd = attach_unit_vdrive(8);
    ASSERT_NE(nullptr, vd->image);
    EXPECT_EQ(1, vd->image->read_only);
    // A SAVE to the read-only image is refused.
    const uint8_t name[] = {'N', 'E', 'W'};
    EXPECT_NE(0, vdrive_channel_open(vd, name, 3, 1, nullptr));

    // Without an image the value is only stored.
    attach_detach_disk_image(8);
    ASSERT_EQ(0, resource_assign_int("AttachDevice8Readonly", 0));
    EXPECT_EQ(nullptr, attach_unit_image_name(8));
}

TEST_F(AttachTest, RealDriveFallsBackToTheHostDirectory)
{
    disk_file disk("RD,44");
    ASSERT_EQ(0, attach_disk_image(8, disk.path.c_str()));
    // The assignment succeeds although type 2 cannot be had: the layer stores 1 instead, as the
    // fetch below shows. A refused value such as 3 returns -1 and leaves the stored type alone.
    ASSERT_EQ(0, resource_assign_int("FileSystemDevice8", 2));
    EXPECT_TRUE(logged("Real device emulation is not available!"));
    EXPECT_TRUE(logged("Falling back to fs device."));
    int type = -1;
    resource_fetch_int("FileSystemDevice8", &type);
    EXPECT_EQ(1, type);
    EXPECT_EQ(disk.path, attach_unit_image_name(8)) << "type 1 with an image keeps the image";

    EXPECT_EQ(-1, resource_assign_int("FileSystemDevice8", 3)) << "RAW is refused";
    resource_fetch_int("FileSystemDevice8", &type);
    EXPECT_EQ(1, type);
}

TEST_F(AttachTest, UnitNumbersOutsideTheRange)
{
    EXPECT_EQ(nullptr, attach_unit_vdrive(7));
    EXPECT_TRUE(logged("Wrong unit for vdrive"));
    EXPECT_NE(nullptr, attach_unit_vdrive(11));
    EXPECT_EQ(-1, attach_disk_image(12, "x"));
    attach_detach_disk_image(12);
    EXPECT_TRUE(logged("Cannot detach unit 12."));
}

TEST_F(AttachTest, EventsAttachAndDetachEveryUnit)
{
    disk_file a("A,11");
    disk_file b("B,22");
    ASSERT_EQ(0, attach_apply_event(8, a.path.c_str()));
    ASSERT_EQ(0, attach_apply_event(10, b.path.c_str()));
    EXPECT_EQ(b.path, attach_unit_image_name(10));
    EXPECT_TRUE(serves_image(10));
    // Unit 0xFF stands for all units here: one event empties both 8 and 10.
    EXPECT_EQ(0, attach_apply_event(0xFF, ""));
    EXPECT_EQ(nullptr, attach_unit_image_name(8));
    EXPECT_EQ(nullptr, attach_unit_image_name(10));
    // The fixture sets the device type of unit 8 alone, so this also relies on unit 10 having the
    // host directory as its type.
    EXPECT_TRUE(serves_directory(10));
}

TEST_F(AttachTest, EmptyUnitGivesTheIdOfItsEmptyBam)
{
    // Filled with 1 beforehand; the check is that a unit with no image still answers with success.
    uint8_t id[2] = {1, 1};
    EXPECT_EQ(0, attach_get_disk_id(9, id));
}

} // namespace
} // namespace ktr
