// Fuzz target: a G64, D71 or D81 (the first byte chooses) in the true drive of unit 8 (a 1541, 1571 or
// 1581): the drive's own DOS reads the BAM's track and a track the input names through its job queue, writes
// a sector back, and the disk is detached, which writes the changed track back to the file. Without the drive
// ROMs in the shared folder the target only attaches and detaches.
#include "tests/fuzz/fuzz_targets.h"

#include "core/resources.h"
#include "drive/drive.h"
#include "media/attach.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

namespace {

struct kind {
    const char *name;
    int type;
    unsigned jobs, headers;  // job queue and its track/sector table in the drive's RAM
    unsigned bam_track;
};

const kind kinds[] = {
    {"disk.g64", DRIVE_TYPE_1541, 0x00, 0x06, 18},
    {"disk.d71", DRIVE_TYPE_1571, 0x00, 0x06, 18},
    {"disk.d81", DRIVE_TYPE_1581, 0x02, 0x0B, 40},
};

// Gives the job to the drive's first buffer and runs until the drive marks it done (or a second passes).
void run_job(drive_context *ctx, const kind &k, uint8_t job, uint8_t track, uint8_t sector)
{
    uint8_t *ram = ctx->cpu_data.ram;
    ram[k.headers] = track;
    ram[k.headers + 1] = sector;
    ram[k.jobs] = job;
    for (int i = 0; i < 50 && (ram[k.jobs] & 0x80); i++) {
        test::c64_machine_run::frames(1);
    }
}

} // namespace

int fuzz_true_drive(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up() || size < 3) {
        return 0;
    }
    const kind &k = kinds[data[0] % 3];
    const uint8_t track = data[1], sector = data[2];
    const std::string path = fuzz::input_file(data + 3, size - 3, k.name);
    resource_assign_int("DriveTrueEmulation", 1);
    resource_assign_int("Drive8Type", k.type);
    drive_context *ctx = drive_contexts[0];
    if (attach_disk_image_now(8, path.c_str()) == 0) {
        test::c64_machine_run::frames(2);
        if (ctx->record.enabled && ctx->record.type == k.type) {
            run_job(ctx, k, 0x80, static_cast<uint8_t>(k.bam_track), 0);
            run_job(ctx, k, 0x80, track, sector);
            run_job(ctx, k, 0x90, track, sector);
        }
    }
    attach_detach_disk_image_now(8);
    test::c64_machine_run::frames(1);
    return 0;
}

} // namespace ktr
