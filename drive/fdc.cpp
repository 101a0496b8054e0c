// Floppy controller of the IEEE drives: the start-up handshake with the DOS, then every 30,000 drive
// cycles one pass over the job queue in shared RAM, each job done on the mechanism's disk image.
#include "drive/fdc.h"

#include <cstdio>
#include <cstring>

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/log.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "drive/drive.h"
#include "media/attach.h"
#include "media/diskimage.h"

namespace ktr {

namespace {

// Each drive unit has a static fdc_state that serves both as a controller and as a mechanism
// holding a disk image; a dual drive uses entry 0 as controller and entries 0 and 1 as mechanisms.
// An alarm on the drive processor's clock calls fdc_process_jobs, which either advances the
// handshake or has run_pass hand pending queue entries to run_job, then sets the alarm again.
// fdc_init_drive must come first, because it supplies the RAM, ROM and alarm; fdc_reset_drive then
// sets the type and starts the state machine. Attaching and detaching change the image pointers
// and leave a disk-change count for later passes to report.
constexpr unsigned SLOTS = 15;
constexpr unsigned JOB_CODES = 0x03;
constexpr unsigned HEADERS = 0x21;
constexpr unsigned BUFFERS = 0x100;

// Controller fields (state, timer, type) and mechanism fields (image, last track, change counter)
// share this struct. In a dual drive, entry 1 is used for its mechanism fields while entry 0 runs
// the jobs.
struct fdc_state {
    int state = FDC_STOPPED;
    alarm *timer = nullptr;
    CLOCK next_clock = 0;
    std::uint8_t *shared = nullptr; // drive RAM from $0100, 4 KB
    const std::uint8_t *rom = nullptr; // the ROM from $C000
    drive_context *ctx = nullptr;
    int type = 0;
    int last_track = 0;
    int last_sector = 0;
    // Passes that still have to raise the disk-change flag. Each attach or detach adds 2, so a
    // detach followed by an attach before the next pass raises it in four passes.
    int change_counter = 0;
    // The image jobs work on, null while the mechanism is empty. It is set only when the serving
    // controller accepts the image's type.
    disk_image_handle *image = nullptr;
    // The last image given to this unit, kept even when refused, so that a reset to another drive
    // type can try it again.
    disk_image_handle *offered = nullptr;
};

fdc_state fdcs[DRIVE_NUM];
log_handle fdc_log = LOG_ERR;

bool is_8050_family(int type)
{
    return type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
}

// A ROM byte at a drive address of $C000 and up.
std::uint8_t rom_at(const fdc_state &f, unsigned address)
{
    return f.rom[address - 0xC000];
}

// Compares the job buffers, from slot 0 upwards, with ROM. A count above 256 runs on into the next
// slots: 0x300 covers the buffers of slots 0 to 2.
bool shared_matches_rom(const fdc_state &f, unsigned from, unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        if (f.shared[BUFFERS + i] != rom_at(f, from + i)) {
            return false;
        }
    }
    return true;
}

// The controller that serves a unit: its own, or unit 8's when that holds a dual drive.
fdc_state *serving(unsigned unit)
{
    fdc_state *own = &fdcs[unit - DRIVE_FIRST_UNIT];
    if (unit == DRIVE_FIRST_UNIT + 1 && drive_type_is_dual(fdcs[0].type)) {
        return &fdcs[0];
    }
    return own;
}

// The image kinds a controller type reads, with their word for the log.
const char *image_word(int type, unsigned image_type)
{
    if (is_8050_family(type)) {
        switch (image_type) {
        case DISK_IMAGE_TYPE_D80: return "D80";
        case DISK_IMAGE_TYPE_D82: return "D82";
        default: return nullptr;
        }
    }
    switch (image_type) {
    case DISK_IMAGE_TYPE_KTR: return "KTR";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D67: return "D67";
    default: return nullptr;
    }
}

// The drive record counts in half tracks, so track 18 is stored as 36.
void set_half_track(unsigned unit_index, int track)
{
    if (drive_contexts[unit_index]) {
        drive_contexts[unit_index]->record.current_half_track = 2 * track;
    }
}

// Writes zeros to every sector and sets the disk ID last, from the first two header bytes. A
// failed write ends the job at once, leaving the earlier sectors zeroed and the old ID in place.
int format_disk(fdc_state &f, disk_image_handle *image, const std::uint8_t *header, unsigned unit)
{
    const std::uint8_t *sh = f.shared;
    unsigned tracks = 35;
    if (is_8050_family(f.type)) {
        // fdc_process_jobs puts this byte at 1 for an 8050 and at 2 for the 1001 and 8250 during
        // the handshake, which gives 77 or 154 tracks.
        tracks = sh[0xAC] < 2 ? 77 : 154;
    }
    const std::uint8_t zero[256] = {};
    unsigned count = 0;
    for (unsigned track = 1; track <= tracks; ++track) {
        if (is_8050_family(f.type)) {
            // Tracks from 78 up use a second set of four bounds, but both sets share the sector
            // counts at 0x99 to 0x9C. The search runs down from k = 3, so the highest k whose
            // bound lies above the track decides.
            const unsigned table = track < 78 ? 0xB0 : 0xB4;
            for (int k = 3; k >= 0; --k) {
                if (track < sh[table + k]) {
                    count = sh[0x99 + k];
                    break;
                }
            }
        } else if (f.type == DRIVE_TYPE_2040) {
            count = track <= 17 ? 21 : track <= 24 ? 20 : track <= 30 ? 18 : 17;
        } else {
            // The sector counts lie in RAM in the opposite order to these bounds, hence 0x9C - k.
            // Track 20 fails against 30 and 24, passes 17 at k = 1, and takes its count from 0x9B.
            static constexpr unsigned above[4] = {0, 17, 24, 30};
            for (int k = 3; k >= 0; --k) {
                if (track > above[k]) {
                    count = sh[0x9C - k];
                    break;
                }
            }
        }
        for (unsigned sector = 0; sector < count; ++sector) {
            if (diskimage_write_block(image, zero, track, sector) != 0) {
                log_write_error(LOG_DEFAULT, "Could not update T:%u S:%u on disk image.", track, sector);
                return FDC_FORMAT_WRITE_ERROR;
            }
        }
    }
    return attach_set_disk_id(unit, header) < 0 ? FDC_FORMAT_WRITE_ERROR : FDC_OK;
}

// One job on mechanism m (served by controller state mech); the result code, or -1 when nothing ran
// (an execute job that restarted the controller).
int run_job(fdc_state &f, fdc_state &mech, unsigned slot, std::uint8_t job, unsigned m)
{
    std::uint8_t *header = f.shared + HEADERS + 8 * slot;
    // The highest slot, 14, has its buffer at offset 0xF00, so it ends exactly at the end of the 4
    // KB of shared RAM.
    std::uint8_t *buffer = f.shared + BUFFERS + 256 * slot;
    const unsigned unit = DRIVE_FIRST_UNIT + m;
    std::uint8_t id[2] = {0, 0};
    attach_get_disk_id(unit, id);
    const bool id_equal = header[0] == id[0] && header[1] == id[1];
    const unsigned track = header[2];
    const unsigned sector = header[3];
    // Null is possible here for an execute job only, as run_pass answers the others itself when
    // there is no disk. The 0xD0 case must therefore not touch the image.
    disk_image_handle *image = mech.image;
    switch (job) {
    case 0x80:
        if (!id_equal) {
            return FDC_ID_MISMATCH;
        }
        if (diskimage_read_block(image, buffer, track, sector) != 0) {
            log_write_error(LOG_DEFAULT, "Cannot read T:%u S:%u from disk image.", track, sector);
            return FDC_ERROR;
        }
        return FDC_OK;
    case 0x90:
        if (!id_equal) {
            return FDC_ID_MISMATCH;
        }
        if (image->read_only) {
            return FDC_WRITE_PROTECTED;
        }
        if (diskimage_write_block(image, buffer, track, sector) != 0) {
            log_write_error(LOG_DEFAULT, "Could not update T:%u S:%u on disk image.", track, sector);
            return FDC_ERROR;
        }
        return FDC_OK;
    case 0xA0: {
        if (!id_equal) {
            return FDC_ID_MISMATCH;
        }
        // Verify reads into a block of its own so that the DOS's buffer, the other side of the
        // comparison, stays unchanged.
        std::uint8_t block[256];
        if (diskimage_read_block(image, block, track, sector) != 0) {
            log_write_error(LOG_DEFAULT, "Cannot read T:%u S:%u from disk image.", track, sector);
            return FDC_ERROR;
        }
        return std::memcmp(block, buffer, 256) == 0 ? FDC_OK : FDC_VERIFY_MISMATCH;
    }
    // Hands the disk's ID to the DOS through the header, so later jobs using that header pass the
    // ID check. The track is left as the DOS set it.
    case 0xB0:
        header[0] = id[0];
        header[1] = id[1];
        header[3] = 1;
        return FDC_OK;
    case 0xC0:
        if (f.type == DRIVE_TYPE_2040) {
            header[2] = 18;
        }
        return FDC_OK;
    // Code in the buffer is not executed. It is compared with known routines, and a match puts the
    // controller back into its handshake; anything else gets an error.
    case 0xD0:
        if (f.type == DRIVE_TYPE_3040 || f.type == DRIVE_TYPE_4040) {
            if (shared_matches_rom(f, 0xD2F8, 256)) {
                f.state = FDC_INIT;
                return -1;
            }
        } else if (is_8050_family(f.type)) {
            static constexpr std::uint8_t reset_code[4] = {0x78, 0x6C, 0xFC, 0xFF}; // SEI; JMP ($FFFC)
            if (std::memcmp(f.shared + BUFFERS, reset_code, 4) == 0) {
                f.state = FDC_RESET;
                return -1;
            }
        }
        return FDC_ERROR;
    case 0xE0: {
        bool routine = false;
        if (is_8050_family(f.type)) {
            routine = shared_matches_rom(f, 0xC000, 0x300);
        } else if (f.type == DRIVE_TYPE_3040 || f.type == DRIVE_TYPE_4040) {
            routine = shared_matches_rom(f, 0xD000, 0x200);
        } else if (f.type == DRIVE_TYPE_2040) {
            routine = shared_matches_rom(f, 0xE040, 0x200);
        }
        // Without the DOS's format routine in the buffers nothing would be written: the DOS hears of it.
        if (!routine) {
            return FDC_ERROR;
        }
        if (image->read_only) {
            return FDC_WRITE_PROTECTED;
        }
        return format_disk(f, image, header, unit);
    }
    case 0xF0:
        return id_equal ? FDC_OK : FDC_ID_MISMATCH;
    // An unknown job gets 0, which clears bit 7, so it is not taken up again on the next pass.
    default:
        return 0;
    }
}

void run_pass(fdc_state &f, unsigned unit_index)
{
    const bool dual = drive_type_is_dual(f.type);
    if (f.change_counter) {
        f.shared[0xA6] = 1;
        --f.change_counter;
    }
    // A dual drive's second mechanism has no pass of its own, so controller 0 reports its disk
    // changes, in the next byte.
    if (unit_index == 0 && dual && fdcs[1].change_counter) {
        f.shared[0xA7] = 1;
        --fdcs[1].change_counter;
    }
    // Slots are served from 14 down to 0. Writing through the reference changes the queue itself,
    // and every path for a pending job stores a value with bit 7 clear.
    for (int slot = SLOTS - 1; slot >= 0; --slot) {
        std::uint8_t &code = f.shared[JOB_CODES + slot];
        if (!(code & 0x80)) {
            continue;
        }
        // Bit 0 is split off as the mechanism: 0x91 becomes job 0x90 on mechanism 1.
        const auto job = static_cast<std::uint8_t>(code & 0xFE);
        const unsigned m = code & 1;
        if (m && !dual) {
            code = FDC_NO_DISK;
            continue;
        }
        fdc_state &mech = dual ? fdcs[m] : f;
        if (!mech.image && job != 0xD0) {
            code = FDC_NO_DISK;
            continue;
        }
        const int result = run_job(f, mech, static_cast<unsigned>(slot), job, dual ? m : unit_index);
        // The job has already changed f.state. The remaining slots are still served, and the new
        // state is acted on at the next alarm, FDC_PASS_CYCLES later.
        if (result < 0) {
            code = 0;
            continue;
        }
        const std::uint8_t *header = f.shared + HEADERS + 8 * slot;
        // Job 0xC0 leaves the head at track 1, whatever track its header names; last_track still
        // takes the header's value.
        const int track = job == 0xC0 ? 1 : header[2];
        set_half_track(dual ? m : unit_index, track);
        mech.last_track = header[2];
        mech.last_sector = header[3];
        code = static_cast<std::uint8_t>(result);
    }
    if (f.shared[0xA1]) {
        f.shared[0xA1] = 0;
    }
    if (f.shared[0xA2]) {
        f.shared[0xA2] = 0;
    }
}

// Alarm callback; offset is how many cycles late it runs. The next time is counted from the due
// time, so lateness does not add up: at clock 50,007 with offset 7, a pass sets the next alarm for
// 80,000.
void fdc_process_jobs(CLOCK offset, void *data)
{
    auto &f = *static_cast<fdc_state *>(data);
    const unsigned unit_index = static_cast<unsigned>(&f - fdcs);
    const CLOCK due = *f.ctx->clock - offset;
    std::uint8_t *sh = f.shared;
    // While waiting for the DOS, shared RAM is polled every 2,000 cycles.
    CLOCK delay = 2000;
    switch (f.state) {
    case FDC_STOPPED:
        return;
    case FDC_RESET:
        f.ctx->record.current_half_track = is_8050_family(f.type) ? 76 : 36;
        // The 8050 family's handshake byte goes 2, cleared by the DOS, 1, cleared again, then 3.
        // The 3040 and 4040 start at 0x3F, wait for 0xD0 in slot 0's job code, then for a cleared
        // handshake byte, and answer 0x0F. The 2040 goes straight to job passes.
        sh[0] = is_8050_family(f.type) ? 2 : 0x3F;
        f.state = f.type == DRIVE_TYPE_2040 ? FDC_RUNNING : FDC_WAIT_DOS;
        break;
    case FDC_WAIT_DOS:
        if (is_8050_family(f.type)) {
            if (sh[0] == 0) {
                sh[0] = 1;
                f.state = FDC_INIT;
            }
        } else if (sh[3] == 0xD0) {
            sh[3] = 0;
            f.state = FDC_INIT;
        }
        break;
    case FDC_INIT:
        if (sh[0] == 0) {
            if (is_8050_family(f.type)) {
                sh[1] = 0x0E;
                sh[2] = 0x2D;
                sh[0xAC] = f.type == DRIVE_TYPE_8050 ? 1 : 2;
                sh[0xEA] = 1;
                sh[0xEE] = 5;
                sh[0] = 3;
            } else {
                sh[0] = 0x0F;
            }
            f.state = FDC_RUNNING;
            delay = 10000;
        }
        break;
    default:
        run_pass(f, unit_index);
        delay = FDC_PASS_CYCLES;
        break;
    }
    f.next_clock = due + delay;
    alarm_set(f.timer, f.next_clock);
}

// When the drive clock is moved back by amount, the stored time must move too, or the next pass
// would come far too late. It stops at 0 because the subtraction could otherwise wrap.
void fdc_clock_overflow(CLOCK amount, void *data)
{
    auto &f = *static_cast<fdc_state *>(data);
    if (f.state == FDC_STOPPED) {
        return;
    }
    f.next_clock = f.next_clock > amount ? f.next_clock - amount : 0;
    alarm_set(f.timer, f.next_clock);
}

// The owner's type picks the log word, while the image and change count belong to the mechanism.
// Callers have already checked that the owner takes this image type.
void take_image(fdc_state &owner, fdc_state &mech, disk_image_handle *image, unsigned unit, bool attach)
{
    const char *word = image_word(owner.type, image->type);
    if (attach) {
        diskimage_log_attached(image, fdc_log, unit, word);
        mech.image = image;
    } else {
        diskimage_log_detached(image, fdc_log, unit, word);
        mech.image = nullptr;
    }
    mech.change_counter += 2;
}

} // namespace

void fdc_init_drive(drive_context *ctx)
{
    fdc_state &f = fdcs[ctx->unit];
    f.ctx = ctx;
    // The state keeps pointers into the context's RAM and ROM, so the context must outlive it.
    // Offset 0x4000 is $C000, which places the start of the ROM array at $8000.
    f.shared = ctx->cpu_data.ram + 0x100;
    f.rom = ctx->record.rom + 0x4000;
    if (fdc_log == LOG_ERR) {
        fdc_log = log_new_handle("fdc");
    }
    char name[16];
    std::snprintf(name, sizeof name, "fdc%i", ctx->unit);
    f.timer = alarm_create(ctx->cpu.alarms, name, fdc_process_jobs, &f);
    clock_guard_add_hook(ctx->cpu.guard, fdc_clock_overflow, &f);
}

// Drops the images, switches to the new type, then offers the remembered images again. The type
// must be set before that, because fdc_attach_image checks it. A unit never initialised is left
// alone.
void fdc_reset_drive(unsigned unit_index, int type)
{
    fdc_state &f = fdcs[unit_index];
    if (!f.ctx) {
        return;
    }
    if (f.image) {
        f.change_counter = 0;
        f.image = nullptr;
    }
    // f.type is still the old type here, so a former dual drive also lets go of its second
    // mechanism. The test near the end uses the new type.
    if (unit_index == 0 && drive_type_is_dual(f.type) && fdcs[1].image) {
        fdcs[1].change_counter = 0;
        fdcs[1].image = nullptr;
    }
    if (drive_type_has_fdc(type)) {
        f.type = type;
        f.state = FDC_RESET;
        f.next_clock = *f.ctx->clock + 20;
        alarm_set(f.timer, f.next_clock);
    } else {
        f.type = 0;
        alarm_cancel(f.timer);
        f.state = FDC_STOPPED;
    }
    if (unit_index < 2 && f.offered) {
        fdc_attach_image(f.offered, DRIVE_FIRST_UNIT + unit_index);
    }
    if (unit_index == 0 && drive_type_is_dual(type) && fdcs[1].offered) {
        fdc_attach_image(fdcs[1].offered, DRIVE_FIRST_UNIT + 1);
    }
}

int fdc_attach_image(disk_image_handle *image, unsigned unit)
{
    if (!image || unit < DRIVE_FIRST_UNIT || unit > DRIVE_FIRST_UNIT + 1) {
        return -1;
    }
    fdc_state &mech = fdcs[unit - DRIVE_FIRST_UNIT];
    // Stored before the type check, so a refused image is still remembered for the next reset.
    mech.offered = image;
    fdc_state *owner = serving(unit);
    if (owner->type == 0 || !image_word(owner->type, image->type)) {
        return -1;
    }
    take_image(*owner, mech, image, unit, true);
    return 0;
}

int fdc_detach_image(disk_image_handle *image, unsigned unit)
{
    if (!image || unit < DRIVE_FIRST_UNIT || unit > DRIVE_FIRST_UNIT + 1) {
        return -1;
    }
    fdc_state &mech = fdcs[unit - DRIVE_FIRST_UNIT];
    // Forgotten even when the call then returns -1, so a reset cannot bring back an image that has
    // been detached.
    mech.offered = nullptr;
    fdc_state *owner = serving(unit);
    if (owner->type == 0 || !image_word(owner->type, image->type) || mech.image != image) {
        return -1;
    }
    take_image(*owner, mech, image, unit, false);
    return 0;
}

int fdc_state_of(unsigned unit_index)
{
    return unit_index < DRIVE_NUM ? fdcs[unit_index].state : FDC_STOPPED;
}

// Gives the mechanism's own image: for a dual drive, index 1 returns the second disk, although
// controller 0 serves it.
disk_image_handle *fdc_image_of(unsigned unit_index)
{
    return unit_index < DRIVE_NUM ? fdcs[unit_index].image : nullptr;
}

namespace {

// Snapshot module "FDC%u" 0.0: the controller's run state, the cycles to its next pass, a count of mechanisms
// (1; an older writer's 2 is followed by two bytes no longer kept), the last track and sector.
struct fdc_snapshot_fields {
    std::uint8_t state = 0;
    std::uint32_t ahead = 0;
    std::uint8_t count = 0;
    std::uint8_t track = 0;
    std::uint8_t sector = 0;
    bool whole = false;
};

// One field list serves both saving and loading, which keeps their order the same.
template <class Io>
void fdc_fields(Io &io, fdc_snapshot_fields &f)
{
    io.u8(f.state, {FDC_STOPPED, FDC_RUNNING, "run state"});
    io.u32(f.ahead);
    io.u8(f.count);
    io.u8(f.track);
    io.u8(f.sector);
    // Taken before the two optional bytes, so trouble reading those does not reject the module.
    f.whole = !io.failed();
    if (f.count > 1) {
        std::uint8_t dropped[2] = {};
        io.bytes(dropped, sizeof dropped);
    }
}

} // namespace

// A stopped controller writes no module and reports success. The next pass is saved as a distance
// from the current clock, and as 0 if it is already due.
int fdc_snapshot_save(snapshot_file *s, unsigned unit_index)
{
    fdc_state &f = fdcs[unit_index];
    if (f.state == FDC_STOPPED) {
        return 0;
    }
    char name[16];
    std::snprintf(name, sizeof name, "FDC%u", unit_index);
    const CLOCK now = *f.ctx->clock;
    fdc_snapshot_fields fields;
    fields.state = static_cast<std::uint8_t>(f.state);
    fields.ahead = static_cast<std::uint32_t>(f.next_clock > now ? f.next_clock - now : 0);
    fields.count = 1;
    fields.track = static_cast<std::uint8_t>(f.last_track);
    fields.sector = static_cast<std::uint8_t>(f.last_sector);
    return snapshot_write_module(s, name, 0, 0, [&](snapshot_writer &w) { fdc_fields(w, fields); });
}

int fdc_snapshot_load(snapshot_file *s, unsigned unit_index)
{
    fdc_state &f = fdcs[unit_index];
    char name[16];
    std::snprintf(name, sizeof name, "FDC%u", unit_index);
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, name, &major, &minor);
    if (!m) {
        log_write_error(fdc_log, "Could not find snapshot module %s", name);
        return -1;
    }
    m = snapshot_keep_version(m, major, minor, 0, 0, fdc_log);
    if (!m) {
        return -1;
    }
    // Fields are read into a local copy first, so a damaged module leaves the controller as it
    // was. Type, images and change counters are not in the module and keep their present values.
    fdc_snapshot_fields fields;
    snapshot_reader reader(m, minor, name);
    fdc_fields(reader, fields);
    if (!fields.whole) {
        snapshot_end_module(m);
        return -1;
    }
    f.state = fields.state;
    f.last_track = fields.track;
    f.last_sector = fields.sector;
    if (f.state != FDC_STOPPED) {
        f.next_clock = *f.ctx->clock + fields.ahead;
        alarm_set(f.timer, f.next_clock);
    } else {
        alarm_cancel(f.timer);
    }
    return snapshot_end_module(m);
}

} // namespace ktr
