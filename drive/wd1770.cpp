// WD1770 floppy controller: commands run at once against the D81 image (a 512-byte physical sector is two
// 256-byte blocks), with only the busy, spin-up, motor, index and data-request timing the DOS polls for.
#include "drive/wd1770.h"

#include <cstring>

#include "core/clkguard.h"
#include "core/log.h"
#include "drive/drive.h"
#include "media/diskimage.h"

namespace ktr {

namespace {

struct wd1770_state {
    std::uint8_t status = 0;
    std::uint8_t track = 0;
    std::uint8_t sector = 0;
    std::uint8_t data = 0;
    int command_type = 1;
    CLOCK busy_clock = 0;
    CLOCK spinup_clock = 0;
    int motor = 0;
    int spinup_done = 0;
    int record_not_found = 0;
    int write_fault = 0;
    int head_track = 20;
    int side = 0;
    // A 512-byte sector starts at 511 and ends at -1, so "counter >= 0" is the test for a transfer
    // in progress.
    int counter = -1; // bytes still to move minus one; -1: no transfer
    int position = 0;
    int write_protect = 0;
    int index_counter = 0;
    // The write command whose bytes are being collected, 0 for none; it also tells the data
    // register which way the transfer goes.
    std::uint8_t pending_write = 0;
    CLOCK attach_clock = 0;
    disk_image_handle *image = nullptr;
    std::uint8_t buffer[WD1770_BUFFER_SIZE] = {};
};

wd1770_state units[DRIVE_NUM];
// LOG_ERR doubles as "not opened yet"; init and attach both test it, as either may come first.
log_handle wd_log = LOG_ERR;

constexpr unsigned DATA_MARK = 0xFB;
// The last position where a mark still has a whole sector behind it in the buffer: 6287 + 1 + 512
// = 6800, which is WD1770_BUFFER_SIZE.
constexpr int LAST_MARK_INDEX = 6287;
constexpr unsigned SECTOR_BYTES = 512;
constexpr unsigned BLOCKS_PER_SIDE = 20;

CLOCK now_of(unsigned unit)
{
    // Without a drive context there is no clock to read, and callers get 0.
    return drive_contexts[unit] ? *drive_contexts[unit]->clock : 0;
}

wd1770_state &state_of(drive_context *ctx)
{
    return units[ctx->unit];
}

// Physical sector s (1-10) of side k on the track register's track: image track t + 1, blocks 2(s-1) + 20k and +1.
unsigned first_block(const wd1770_state &w, int sector)
{
    // Sector 3 on side 1 gives 2 * 2 + 20 = 24, so blocks 24 and 25. Sector 0 would wrap below
    // zero in unsigned arithmetic, so callers check sector_exists first.
    return 2u * static_cast<unsigned>(sector - 1) + BLOCKS_PER_SIDE * static_cast<unsigned>(w.side);
}

bool sector_exists(const wd1770_state &w)
{
    return w.sector >= 1 && w.sector <= WD1770_SECTORS;
}

int last_sector(const wd1770_state &w, std::uint8_t command)
{
    // Bit 4 of a sector command asks for all sectors from the register's up to 10; otherwise the
    // range is the one sector.
    return (command & 0x10) ? WD1770_SECTORS : w.sector;
}

// Timers run out only when this is called, which the status read does. For a command at clock 1000
// that starts the motor, busy ends for a read at 1100 or later and spin-up completes at 1051 or
// later, as one test is >= and the other >.
void update_timers(wd1770_state &w, CLOCK now)
{
    if (w.busy_clock && now - w.busy_clock >= WD1770_BUSY_CYCLES) {
        w.busy_clock = 0;
    }
    if (w.spinup_clock && now - w.spinup_clock > WD1770_SPINUP_CYCLES) {
        w.spinup_clock = 0;
        w.spinup_done = 1;
    }
}

void update_motor(wd1770_state &w, std::uint8_t command, CLOCK now)
{
    if (command & 0x08) {
        // A motor already running keeps its spin-up state; only a start from rest begins the wait
        // again.
        if (!w.motor) {
            w.spinup_done = 0;
            w.spinup_clock = now;
        }
        w.motor = 1;
    } else {
        w.motor = 0;
        w.spinup_done = 0;
        w.spinup_clock = 0;
    }
}

void update_protect(wd1770_state &w)
{
    w.write_protect = w.image ? w.image->read_only : 0;
}

void update_track(wd1770_state &w, std::uint8_t command, unsigned unit)
{
    // Bit 4 copies the head position into the track register; without it the two may drift apart.
    if (command & 0x10) {
        w.track = static_cast<std::uint8_t>(w.head_track);
    }
    if (drive_contexts[unit]) {
        drive_contexts[unit]->record.current_half_track = 2 * w.head_track + 2;
    }
}

// Loads the whole transfer into the buffer at once; wd1770_read then hands it out byte by byte. A
// failing block stops the loop with record_not_found set, but counter still covers the blocks read
// before it, so those bytes can be fetched.
void read_sectors(wd1770_state &w, std::uint8_t command)
{
    w.counter = -1;
    w.position = 0;
    if (!sector_exists(w)) {
        // Sector 0 would reach into the previous track's blocks: the controller finds no such sector.
        w.record_not_found = 1;
        return;
    }
    unsigned track = w.track + 1u;
    for (int s = w.sector; s <= last_sector(w, command); ++s) {
        for (unsigned half = 0; half < 2; ++half) {
            unsigned block = first_block(w, s) + half;
            // counter is one less than the bytes loaded, so counter + 1 is the next free place: 0
            // for the first block, 256 for the second. Ten sectors fill 5120 bytes, within the
            // buffer.
            std::uint8_t *dest = w.buffer + (w.counter + 1);
            if (!w.image || diskimage_read_block(w.image, dest, track, block) != 0) {
                log_write_error(wd_log, "Cannot read T:%d S:%d from disk image.", track, block);
                w.record_not_found = 1;
                return;
            }
            w.counter += 256;
        }
    }
}

// 0 when both blocks of the sector reached the image.
int write_sector(wd1770_state &w, int sector, const std::uint8_t *from)
{
    // Image tracks count from 1, the register from 0. If the second block fails, the first has
    // already been written.
    unsigned track = w.track + 1u;
    for (unsigned half = 0; half < 2; ++half) {
        unsigned block = first_block(w, sector) + half;
        if (!w.image || diskimage_write_block(w.image, from + 256 * half, track, block) != 0) {
            log_write_error(wd_log, "Cannot write T:%d S:%d to disk image.", track, block);
            return -1;
        }
    }
    return 0;
}

void finish_write_sector(wd1770_state &w)
{
    const std::uint8_t *from = w.buffer;
    // A failed sector sets the fault but does not end the loop, and from advances regardless, so
    // later sectors still get their own data. Track, sector and side are taken as they stand when
    // the last byte arrives.
    for (int s = w.sector; s <= last_sector(w, w.pending_write); ++s, from += SECTOR_BYTES) {
        if (write_sector(w, s, from) < 0) {
            w.write_fault = 1;
        }
    }
}

// Picks the sector data out of a raw track image. Sectors are numbered by the order of their data
// marks, not by anything in the track's headers, and the scan ends after ten.
void finish_write_track(wd1770_state &w)
{
    int sector = 1;
    int i = 0;
    while (sector <= WD1770_SECTORS && i < static_cast<int>(WD1770_BUFFER_SIZE) - 1) {
        if (w.buffer[i] != DATA_MARK) {
            ++i;
            continue;
        }
        if (i > LAST_MARK_INDEX) {
            break;
        }
        if (write_sector(w, sector, w.buffer + i + 1) < 0) {
            w.write_fault = 1;
        }
        ++sector;
        // Steps over the mark and its data, so a 0xFB inside a sector is not taken for a mark: one
        // at 100 owns bytes 101 to 612 and the scan resumes at 613.
        i += 1 + static_cast<int>(SECTOR_BYTES);
    }
}

void store_data(wd1770_state &w, std::uint8_t value)
{
    if (w.pending_write && w.counter >= 0) {
        w.buffer[w.position++] = value;
        // Nothing reaches the image before the last byte: the write happens when counter drops
        // from 0 to -1.
        if (--w.counter < 0) {
            // The mask drops bit 4, so single and multiple sector writes both match.
            if ((w.pending_write & 0xE0) == 0xA0) {
                finish_write_sector(w);
            } else if ((w.pending_write & 0xF0) == 0xF0) {
                finish_write_track(w);
            }
            w.pending_write = 0;
            w.counter = -1;
            w.position = 0;
        }
    }
    // Kept even outside a transfer, because Seek takes its target track from here.
    w.data = value;
}

void store_command(wd1770_state &w, std::uint8_t command, unsigned unit, int drive_type)
{
    const CLOCK now = now_of(unit);
    w.record_not_found = 0;
    w.write_fault = 0;
    // Force Interrupt starts no busy period of its own.
    if ((command & 0xF0) != 0xD0) {
        w.busy_clock = now;
    }
    if (command < 0x80) {
        w.command_type = 1;
        std::uint8_t effective = command;
        switch (command & 0xE0) {
        case 0x00:
            // Restore and Seek share this case, and for Seek bit 4 is part of the opcode. Both
            // must update the track register, so the bit is forced on in the copy that
            // update_track sees; update_motor still gets the command as written.
            effective |= 0x10;
            w.head_track = (command & 0x10) ? w.data : 0;
            break;
        case 0x20:
            break;
        case 0x40:
            if (w.head_track < 79) {
                ++w.head_track;
            }
            break;
        default:
            if (w.head_track > 0) {
                --w.head_track;
            }
            break;
        }
        // Seek takes any data byte, so 100 ends up at 79. The clamp precedes update_track so that
        // the track register and the half track get the limited value.
        if (w.head_track > 79) {
            w.head_track = 79;
        }
        update_track(w, effective, unit);
        update_motor(w, command, now);
        update_protect(w);
        return;
    }
    switch (command & 0xF0) {
    case 0x80: case 0x90:
        w.command_type = 2;
        read_sectors(w, command);
        update_motor(w, command, now);
        w.write_protect = 0;
        break;
    case 0xA0: case 0xB0:
        w.command_type = 2;
        w.position = 0;
        if (!sector_exists(w)) {
            w.record_not_found = 1;
            w.counter = -1;
        } else {
            // One less than the byte count: sector 3 with bit 4 set gives 7 * 512 + 511 = 4095,
            // for eight sectors.
            w.counter = (last_sector(w, command) - w.sector) * static_cast<int>(SECTOR_BYTES) + 511;
            w.pending_write = command;
        }
        update_motor(w, command, now);
        update_protect(w);
        break;
    case 0xC0:
        w.command_type = 3;
        // For other drive types the command ends in record_not_found and loads no bytes; on a 1581
        // six bytes are made up, of which only the head track varies.
        if (drive_type != DRIVE_TYPE_1581) {
            w.record_not_found = 1;
            break;
        }
        w.buffer[0] = static_cast<std::uint8_t>(w.head_track);
        w.buffer[1] = 0;
        w.buffer[2] = 1;
        w.buffer[3] = 2;
        w.buffer[4] = w.buffer[5] = 0;
        w.counter = 5;
        w.position = 0;
        update_motor(w, command, now);
        w.write_protect = 0;
        break;
    case 0xD0:
        // Type 1 makes the next status read show index, track 0 and spin-up. Dropping the transfer
        // discards collected write bytes, none of which has reached the image yet.
        w.command_type = 1;
        w.pending_write = 0;
        w.position = 0;
        w.counter = -1;
        w.write_protect = 0;
        break;
    case 0xE0:
        w.command_type = 3;
        w.write_protect = 0;
        break;
    default:
        w.command_type = 3;
        w.position = 0;
        // A track write always takes the full 6800 bytes; finish_write_track runs only after the
        // last of them.
        w.counter = static_cast<int>(WD1770_BUFFER_SIZE) - 1;
        w.pending_write = command;
        update_motor(w, command, now);
        update_protect(w);
        break;
    }
}

std::uint8_t status_byte(const wd1770_state &w)
{
    std::uint8_t s = 0;
    // Bits 1 and 5 mean different things by command type, so the last command decides which set is
    // reported.
    if (w.command_type == 1) {
        s |= w.busy_clock ? WD1770_ST_BUSY : 0;
        s |= w.index_counter == 0 ? WD1770_ST_INDEX : 0;
        s |= w.head_track == 0 ? WD1770_ST_TRACK0 : 0;
        s |= w.spinup_done ? WD1770_ST_SPINUP : 0;
    } else {
        // Busy outlasts its 100 cycles while bytes remain to be moved, so a slow reader still sees
        // the transfer as open.
        s |= w.busy_clock || w.counter >= 0 ? WD1770_ST_BUSY : 0;
        s |= w.counter >= 0 ? WD1770_ST_DRQ : 0;
        s |= w.write_fault ? WD1770_ST_WFAULT : 0;
    }
    s |= w.record_not_found ? WD1770_ST_RNF : 0;
    s |= w.write_protect ? WD1770_ST_PROTECT : 0;
    s |= w.motor ? WD1770_ST_MOTOR : 0;
    return s;
}

void clock_overflow(CLOCK amount, void *data)
{
    wd1770_state &w = *static_cast<wd1770_state *>(data);
    for (CLOCK *c : {&w.busy_clock, &w.spinup_clock, &w.attach_clock}) {
        // A stopped timer must stay 0; subtracting from it would make it look like a running one.
        if (*c) {
            *c -= amount;
        }
    }
}

} // namespace

std::uint8_t wd1770_read(drive_context *ctx, std::uint16_t address)
{
    wd1770_state &w = state_of(ctx);
    switch (address & 3) {
    case WD1770_STATUS:
        update_timers(w, *ctx->clock);
        w.status = status_byte(w);
        return w.status;
    case WD1770_TRACK:
        return w.track;
    case WD1770_SECTOR:
        return w.sector;
    default:
        // Reading advances the transfer only in the read direction. During a write, or after the
        // last byte, the data register just repeats its value.
        if (w.counter >= 0 && !w.pending_write) {
            w.data = w.buffer[w.position++];
            --w.counter;
        }
        return w.data;
    }
}

// Runs neither the timers nor the transfer, so busy can still show here after its time is up,
// until a real status read clears it.
std::uint8_t wd1770_peek(drive_context *ctx, std::uint16_t address)
{
    wd1770_state &w = state_of(ctx);
    switch (address & 3) {
    case WD1770_STATUS: return status_byte(w);
    case WD1770_TRACK: return w.track;
    case WD1770_SECTOR: return w.sector;
    default: return w.counter >= 0 && !w.pending_write ? w.buffer[w.position] : w.data;
    }
}

void wd1770_store(drive_context *ctx, std::uint16_t address, std::uint8_t value)
{
    wd1770_state &w = state_of(ctx);
    switch (address & 3) {
    case WD1770_STATUS: store_command(w, value, static_cast<unsigned>(ctx->unit), ctx->record.type); break;
    case WD1770_TRACK: w.track = value; break;
    case WD1770_SECTOR: w.sector = value; break;
    default: store_data(w, value); break;
    }
}

void wd1770_init(drive_context *ctx)
{
    if (wd_log == LOG_ERR) {
        wd_log = log_new_handle("WD1770");
    }
    // The hook gets the address of a static array element, which stays valid for the life of the
    // program.
    clock_guard_add_hook(ctx->cpu.guard, clock_overflow, &units[ctx->unit]);
}

// Leaves image, attach_clock and side alone: the disk stays in the drive and a running settle time
// goes on.
void wd1770_reset(unsigned unit_index)
{
    wd1770_state &w = units[unit_index];
    w.busy_clock = w.spinup_clock = 0;
    w.write_protect = w.motor = w.spinup_done = 0;
    w.position = w.index_counter = 0;
    w.pending_write = 0;
    w.status = w.track = w.sector = w.data = 0;
    w.head_track = 20;
    w.counter = -1;
    w.command_type = 1;
    w.record_not_found = w.write_fault = 0;
}

void wd1770_set_image(unsigned unit_index, disk_image_handle *image, CLOCK now)
{
    wd1770_state &w = units[unit_index];
    w.image = image;
    // Clock 0 stands for "settled": an attach at clock 0 counts from the next cycle.
    w.attach_clock = image ? (now ? now : 1) : 0;
}

disk_image_handle *wd1770_image(unsigned unit_index)
{
    return units[unit_index].image;
}

// May run before the unit has a context; the settle time then counts from clock 1. The image must
// not be null, as its read_only flag is read for the record.
void wd1770_attach_image(disk_image_handle *image, unsigned unit_index)
{
    drive_context *ctx = drive_contexts[unit_index];
    if (wd_log == LOG_ERR) {
        wd_log = log_new_handle("WD1770");
    }
    diskimage_log_attached(image, wd_log, unit_index + DRIVE_FIRST_UNIT, "D81");
    wd1770_set_image(unit_index, image, now_of(unit_index));
    if (ctx) {
        ctx->record.write_protected = image->read_only;
    }
}

void wd1770_detach_image(disk_image_handle *image, unsigned unit_index)
{
    diskimage_log_detached(image, wd_log, unit_index + DRIVE_FIRST_UNIT, "D81");
    wd1770_set_image(unit_index, nullptr, 0);
    if (drive_contexts[unit_index]) {
        drive_contexts[unit_index]->record.write_protected = 0;
    }
}

int wd1770_disk_settled(drive_context *ctx)
{
    wd1770_state &w = state_of(ctx);
    if (!w.image) {
        return 1;
    }
    // For an attach at clock 5000 this answers 1 up to 1804999 and 0 from 1805000 on.
    if (w.attach_clock && *ctx->clock - w.attach_clock < WD1770_SETTLE_CYCLES) {
        return 1;
    }
    // Once settled, later calls answer 0 without comparing clocks, until the next attach.
    w.attach_clock = 0;
    return 0;
}

void wd1770_set_side(unsigned unit_index, int side)
{
    // One bit only, which keeps first_block within the 40 blocks of a track.
    units[unit_index].side = side & 1;
}

int wd1770_head_track(unsigned unit_index)
{
    return units[unit_index].head_track;
}

void wd1770_index_tick(unsigned unit_index)
{
    int &i = units[unit_index].index_counter;
    // Runs through 0 to 10, and status_byte reports the index pulse while it stands at 0.
    i = i >= 10 ? 0 : i + 1;
}

} // namespace ktr
