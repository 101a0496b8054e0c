// The IEEE drives' floppy controller on D64, D80 and D82 images made here: its start-up handshake with the
// DOS, then read, write, verify and format jobs posted in the shared RAM with their result codes (done, disk
// ID mismatch, write protected, no disk), the second mechanism of a dual drive and the disk-change flag.
#include "drive/fdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/alarm.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/ieeedrive.h"
#include "media/attach.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "tests/media/kernal_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

constexpr unsigned JOB = 0x03;      // job code of slot 0 in the shared RAM
constexpr unsigned HEADER = 0x21;   // header of slot 0
constexpr unsigned BUFFER = 0x100;  // buffer of slot 0

class Fdc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        drive_alloc_contexts();
        drivecpu_timing_init_all();
    }

    void TearDown() override
    {
        attach_detach_disk_image_now(-1);
        for (int u : {0, 1}) {
            drive_contexts[u]->record.type = DRIVE_TYPE_NONE;
            fdc_reset_drive(static_cast<unsigned>(u), DRIVE_TYPE_NONE);
        }
        resource_assign_int("AttachDevice8Readonly", 0);
    }

    // A formatted image of the kind on unit 8 (or 9), its ID "ID".
    std::string make_disk(unsigned type, int unit, int read_only = 0)
    {
        const std::string path = dir.file("disk" + std::to_string(unit) + ".img");
        EXPECT_EQ(0, vdrive_create_formatted_image(path.c_str(), "DISK,ID", type));
        resource_assign_int_fmt("FileSystemDevice%i", 1, unit);
        resource_assign_int_fmt("AttachDevice%iReadonly", read_only, unit);
        EXPECT_EQ(0, attach_disk_image_now(unit, path.c_str()));
        return path;
    }

    // Unit 8 as the type, its controller through the start-up handshake into the running state.
    void bring_up(int type)
    {
        ctx = drive_contexts[0];
        ctx->record.type = type;
        sh = ctx->cpu_data.ram + 0x100;
        std::memset(ctx->cpu_data.ram, 0, DRIVE_RAM_SIZE);
        fdc_reset_drive(0, type);
        const bool family_8050 = type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250 || type == DRIVE_TYPE_1001;
        run(30);
        ASSERT_EQ(fdc_state_of(0), FDC_WAIT_DOS);
        EXPECT_EQ(sh[0], family_8050 ? 2 : 0x3F);
        // The DOS answers as its reset code does.
        if (family_8050) {
            sh[0] = 0;
        } else {
            sh[JOB] = 0xD0;
        }
        run(2000);
        ASSERT_EQ(fdc_state_of(0), FDC_INIT);
        sh[0] = 0;
        run(2000);
        ASSERT_EQ(fdc_state_of(0), FDC_RUNNING);
        run(10000);
        sh[0xA6] = sh[0xA7] = 0;
    }

    void run(CLOCK cycles)
    {
        drive_clocks[0] += cycles;
        alarm_dispatch_due(ctx->cpu.alarms, &drive_clocks[0]);
    }

    // Posts a job in a slot and waits one pass; the result code.
    std::uint8_t job(std::uint8_t code, unsigned track, unsigned sector, const char *id = "ID", unsigned slot = 0)
    {
        std::uint8_t *h = sh + HEADER + 8 * slot;
        h[0] = static_cast<std::uint8_t>(id[0]);
        h[1] = static_cast<std::uint8_t>(id[1]);
        h[2] = static_cast<std::uint8_t>(track);
        h[3] = static_cast<std::uint8_t>(sector);
        sh[JOB + slot] = code;
        run(FDC_PASS_CYCLES);
        return sh[JOB + slot];
    }

    test::TempDir dir;
    drive_context *ctx = nullptr;
    std::uint8_t *sh = nullptr;
};

struct job_case {
    int drive_type;
    unsigned image_type;
    unsigned dir_track; // where the image keeps its header block
};

class FdcJobs : public Fdc, public ::testing::WithParamInterface<job_case> {};

TEST_P(FdcJobs, ReadWriteVerifyAndTheirErrors)
{
    const job_case c = GetParam();
    make_disk(c.image_type, 8);
    bring_up(c.drive_type);
    ASSERT_NE(fdc_image_of(0), nullptr) << "the attached image reached the controller";

    EXPECT_EQ(job(0x80, c.dir_track, 0), FDC_OK);
    std::uint8_t header_block[256];
    ASSERT_EQ(0, diskimage_read_block(fdc_image_of(0), header_block, c.dir_track, 0));
    EXPECT_EQ(0, std::memcmp(sh + BUFFER, header_block, 256)) << "the block landed in the slot's buffer";

    std::memset(sh + BUFFER, 0xAA, 256);
    EXPECT_EQ(job(0x80, c.dir_track, 0, "XY"), FDC_ID_MISMATCH);
    EXPECT_EQ(sh[BUFFER], 0xAA) << "a refused read leaves the buffer alone";

    for (unsigned i = 0; i < 256; ++i) {
        sh[BUFFER + i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    EXPECT_EQ(job(0x90, 3, 1), FDC_OK);
    std::uint8_t block[256];
    ASSERT_EQ(0, diskimage_read_block(fdc_image_of(0), block, 3, 1));
    EXPECT_EQ(0, std::memcmp(block, sh + BUFFER, 256));
    EXPECT_EQ(job(0xA0, 3, 1), FDC_OK);
    sh[BUFFER + 7] ^= 1;
    EXPECT_EQ(job(0xA0, 3, 1), FDC_VERIFY_MISMATCH);
    EXPECT_EQ(job(0x90, 3, 1, "XY"), FDC_ID_MISMATCH);
    EXPECT_EQ(job(0x80, 200, 0), FDC_ERROR) << "a block outside the disk";
    EXPECT_EQ(job(0x81, 1, 0), FDC_NO_DISK) << "no second mechanism holds a disk";
    EXPECT_EQ(job(0xF0, 1, 0), FDC_OK);
    EXPECT_EQ(ctx->record.current_half_track, 2) << "the head follows the last job";
}

INSTANTIATE_TEST_SUITE_P(Images, FdcJobs,
                         ::testing::Values(job_case{DRIVE_TYPE_4040, DISK_IMAGE_TYPE_D64, 18},
                                           job_case{DRIVE_TYPE_8050, DISK_IMAGE_TYPE_D80, 39},
                                           job_case{DRIVE_TYPE_8250, DISK_IMAGE_TYPE_D82, 39}));

TEST_F(Fdc, WriteProtectedImage)
{
    const std::string path = make_disk(DISK_IMAGE_TYPE_D64, 8, 1);
    bring_up(DRIVE_TYPE_4040);
    EXPECT_EQ(job(0x80, 18, 0), FDC_OK);
    EXPECT_EQ(job(0x90, 18, 0), FDC_WRITE_PROTECTED);
}

TEST_F(Fdc, ControllerTakesOnlyItsImageKinds)
{
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_1001);
    EXPECT_EQ(fdc_image_of(0), nullptr) << "a 1001 refuses a D64";
    EXPECT_EQ(job(0x80, 18, 0), FDC_NO_DISK);
}

TEST_F(Fdc, DualDriveServesUnitNineAsSecondMechanism)
{
    bring_up(DRIVE_TYPE_8250);
    make_disk(DISK_IMAGE_TYPE_D82, 9);
    ASSERT_NE(fdc_image_of(1), nullptr);
    EXPECT_EQ(job(0x80, 39, 0), FDC_NO_DISK) << "mechanism 0 is empty";
    EXPECT_EQ(job(0x81, 39, 0), FDC_OK);
    EXPECT_EQ(drive_contexts[1]->record.current_half_track, 78) << "unit 9's record shows the track";
    EXPECT_EQ(sh[0xA7], 1) << "the second mechanism's disk change is flagged";
}

TEST_F(Fdc, DiskChangeFlagOnTwoPasses)
{
    bring_up(DRIVE_TYPE_4040);
    // The changes earlier tests made (each attach and detach counts two passes; a reset without an image keeps
    // them) are told first, whatever the order the tests ran in.
    for (int told = 0; told < 256; ++told) {
        sh[0xA6] = 0;
        run(FDC_PASS_CYCLES);
        if (sh[0xA6] == 0) {
            break;
        }
    }
    ASSERT_EQ(sh[0xA6], 0) << "the earlier disk changes were never all told";
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    for (int pass = 0; pass < 3; ++pass) {
        sh[0xA6] = 0;
        run(FDC_PASS_CYCLES);
        EXPECT_EQ(sh[0xA6], pass < 2 ? 1 : 0) << "pass " << pass;
    }
}

TEST_F(Fdc, FormatNeedsTheDosRoutine)
{
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    static constexpr std::uint8_t counts[4] = {17, 18, 19, 21}; // $99-$9C: zones from the outside in
    std::memcpy(sh + 0x99, counts, 4);
    for (unsigned i = 0; i < 0x200; ++i) {
        ctx->record.rom[0x5000 + i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    EXPECT_EQ(job(0xE0, 1, 0, "NW", 2), FDC_ERROR) << "no format routine in the buffers: the DOS hears of it";
    std::uint8_t block[256];
    ASSERT_EQ(0, diskimage_read_block(fdc_image_of(0), block, 18, 0));
    EXPECT_NE(block[2], 0) << "nothing was written";

    // The routine: the ROM's $D000-$D1FF standing in the first two buffers.
    std::memcpy(sh + BUFFER, ctx->record.rom + 0x5000, 0x200);
    EXPECT_EQ(job(0xE0, 1, 0, "NW", 2), FDC_OK);
    for (unsigned track : {1u, 18u, 35u}) {
        ASSERT_EQ(0, diskimage_read_block(fdc_image_of(0), block, track, 0));
        EXPECT_EQ(block[2], 0) << "track " << track << " was cleared";
    }
    std::uint8_t id[2];
    ASSERT_EQ(0, attach_get_disk_id(8, id));
    EXPECT_EQ(id[0], 'N');
    EXPECT_EQ(id[1], 'W');
}

TEST_F(Fdc, SnapshotKeepsTheRunningControllerOnly)
{
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    EXPECT_EQ(job(0x80, 18, 0), FDC_OK);
    const std::string path = dir.file("fdc.zsf");
    snapshot_file *out = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(fdc_snapshot_save(out, 0), 0);
    fdc_reset_drive(1, DRIVE_TYPE_2031); // stopped: no module
    EXPECT_EQ(fdc_snapshot_save(out, 1), 0);
    ASSERT_EQ(snapshot_file_close(out), 0);

    fdc_reset_drive(0, DRIVE_TYPE_4040); // back in the reset state
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *in = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fdc_snapshot_load(in, 0), 0);
    EXPECT_EQ(fdc_state_of(0), FDC_RUNNING);
    EXPECT_EQ(fdc_snapshot_load(in, 1), -1) << "the stopped controller wrote no module";
    snapshot_file_close(in);
    EXPECT_EQ(job(0x80, 18, 1), FDC_OK) << "the restored controller goes on with its passes";
}

// The "FDC0" module's bytes: the run state, the cycles to the next pass, one mechanism, the last track and
// sector. Read back into a controller in its reset state, it runs on.
TEST_F(Fdc, SnapshotModuleLayout)
{
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    EXPECT_EQ(job(0x80, 18, 4), FDC_OK);
    const std::vector<unsigned char> saved =
        test::saved_module_bytes([](snapshot_file *f) { return fdc_snapshot_save(f, 0); });
    ASSERT_EQ(saved.size(), 22u + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(saved.data())), "FDC0");
    const std::vector<unsigned char> body(saved.begin() + 22, saved.end());
    EXPECT_EQ(body, (std::vector<unsigned char>{FDC_RUNNING, 0x26, 0x75, 0x00, 0x00, 1, 18, 4}))
        << test::bytes_as_initializer(body);

    const std::string path = dir.file("fdc.zsf");
    snapshot_file *out = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(fdc_snapshot_save(out, 0), 0);
    ASSERT_EQ(snapshot_file_close(out), 0);
    fdc_reset_drive(0, DRIVE_TYPE_4040);
    std::uint8_t major = 0, minor = 0;
    snapshot_file *in = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(fdc_snapshot_load(in, 0), 0);
    snapshot_file_close(in);
    EXPECT_EQ(fdc_state_of(0), FDC_RUNNING);
    EXPECT_EQ(job(0x80, 18, 1), FDC_OK);
}

// A module whose run state is none there is refuses the load by name and leaves the controller as it is.
TEST_F(Fdc, SnapshotWithARunStateOutOfRangeIsRefused)
{
    make_disk(DISK_IMAGE_TYPE_D64, 8);
    bring_up(DRIVE_TYPE_4040);
    const std::string path = dir.file("bad.zsf");
    snapshot_file *out = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(out, nullptr);
    snapshot_module *m = snapshot_begin_module(out, "FDC0", 0, 0);
    ASSERT_NE(m, nullptr);
    for (std::uint8_t b : {9, 0x10, 0, 0, 0, 1, 18, 0}) {
        snapshot_put_u8(m, b);
    }
    snapshot_end_module(m);
    ASSERT_EQ(snapshot_file_close(out), 0);
    std::uint8_t major = 0, minor = 0;
    snapshot_file *in = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(in, nullptr);
    test::start_log_capture();
    EXPECT_EQ(fdc_snapshot_load(in, 0), -1);
    test::stop_log_capture();
    snapshot_file_close(in);
    EXPECT_TRUE(test::logged("Snapshot module FDC0: run state is 9, outside 0-4."));
    EXPECT_EQ(fdc_state_of(0), FDC_RUNNING);
    EXPECT_EQ(job(0x80, 18, 1), FDC_OK) << "the controller goes on with its passes";
}

} // namespace
} // namespace ktr
