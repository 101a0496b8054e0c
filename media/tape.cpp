// The attached tape: front doors, attach and detach, the Kernal tape traps and the tape snapshot modules.
#include "media/tape.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/event.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/network.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "core/traps.h"
#include "host/winhost.h"
#include "media/datasette.h"
#include "media/mediahooks.h"
#include "media/t64.h"
#include "media/tap.h"
#include "media/tapeimage.h"

namespace ktr {

namespace {

// Keeps one tape slot whose handle exists from module init to release, with or without a tape in
// it. Requests pass the replay and network checks first, then reach the attach and detach
// routines, which swap the image, log the event and choose how the machine reads it: a TAP goes to
// the datasette with the Kernal traps lifted, while a T64 is served by the traps straight into
// RAM. The find-header trap moves to a T64 entry and the receive trap then copies its data.
// Snapshots restore the image before its deck state, because that state is checked against the
// attached image.
constexpr std::uint8_t END_OF_TAPE = 5;
constexpr std::uint8_t KERNAL_LOAD = 0x0E;
constexpr std::uint8_t ST_EOF = 0x40;
// Both status values are ORed into the byte at st_addr by the receive trap, after the find-header
// trap has cleared it.
constexpr std::uint8_t ST_READ_ERROR = 0x10;
constexpr std::uint8_t RUN_STOP = 3;
constexpr const char *IMAGE_MODULE = "TAPIMAGE";
constexpr const char *TAPE_MODULE = "TAPE";

// State shared by the whole module. It must be filled by tape_module_init before a tape can be
// attached, since attaching fails while the handle is null.
struct {
    tape_image_handle *attached = nullptr;
    // A member-wise copy of the caller's settings, so the trap_list it points to must outlive the
    // module's use of it.
    tape_init_t init = {};
    // Keeps planting and lifting in balance: repeated calls to either one do nothing, so a trap is
    // not inserted twice.
    bool traps_installed = false;
    bool log_open = false;
} tp;

log_handle tape_log = LOG_DEFAULT;

std::uint8_t *ram()
{
    return mem_map.ram;
}

// Low byte first, as the 6502 stores addresses: bytes $01 $08 give $0801. The high byte's address
// wraps, so a word at $FFFF takes its high byte from $0000.
std::uint16_t ram_word(std::uint16_t addr)
{
    return static_cast<std::uint16_t>(ram()[addr] | (ram()[static_cast<std::uint16_t>(addr + 1)] << 8));
}

void ram_put(unsigned addr, std::uint8_t value)
{
    // What would pass $FFFF is dropped instead of wrapping into the zero page.
    if (addr <= 0xFFFF) {
        ram()[addr] = value;
    }
}

void plant_traps()
{
    if (tp.traps_installed || tp.init.trap_list == nullptr) {
        return;
    }
    // The list has no count; an entry with a null func ends it.
    for (const trap_record *t = tp.init.trap_list; t->func != nullptr; t++) {
        trap_insert(t);
    }
    tp.traps_installed = true;
}

void lift_traps()
{
    if (!tp.traps_installed || tp.init.trap_list == nullptr) {
        return;
    }
    for (const trap_record *t = tp.init.trap_list; t->func != nullptr; t++) {
        trap_delete(t);
    }
    tp.traps_installed = false;
}

void restore_irq_vector()
{
    // An irqtmp of 0 means there is no vector to put back, and skipping it keeps the zero page
    // from being overwritten. Otherwise irqval goes in low byte first.
    if (tp.init.irqtmp != 0) {
        ram()[tp.init.irqtmp] = static_cast<std::uint8_t>(tp.init.irqval & 0xFF);
        ram()[static_cast<std::uint16_t>(tp.init.irqtmp + 1)] = static_cast<std::uint8_t>((tp.init.irqval >> 8) & 0xFF);
    }
}

bool attached()
{
    // The handle outlives any single tape, so the name, not the handle, tells whether a tape is
    // in.
    return tp.attached != nullptr && tp.attached->name != nullptr;
}

t64_image *attached_t64()
{
    // Null for an empty slot as well as for a TAP, so callers need a single null test before using
    // T64 data.
    return attached() && tp.attached->type == TAPE_TYPE_T64 ? tp.attached->t64 : nullptr;
}

tap_image *attached_tap()
{
    return attached() && tp.attached->type == TAPE_TYPE_TAP ? tp.attached->tap : nullptr;
}

// Snapshot module "TAPIMAGE" 1.0: the size of the image file, then the file itself, moved a piece at a time
// between the snapshot and `pieces` (read from the attached file when writing, written to a temporary file when
// reading).
template <class Io, class Pieces>
void image_fields(Io &io, std::uint32_t &size, Pieces &&pieces)
{
    // The size is written from the caller's value or read into it, depending on Io. It has to come
    // first because it alone bounds the loop below.
    if (!io.u32(size)) {
        return;
    }
    std::uint8_t piece[256];
    // A size of 600 moves as pieces of 256, 256 and 88 bytes; a size of 0 moves nothing.
    for (std::uint32_t left = size; left > 0;) {
        const std::size_t n = std::min<std::uint32_t>(left, sizeof piece);
        // The order serves both directions: when writing, before() fills the piece from the file
        // and bytes() stores it; when reading, bytes() fills it and after() sends it to the
        // temporary file. The first failure ends the walk.
        if (!io.check(pieces.before(piece, n)) || !io.bytes(piece, n) || !io.check(pieces.after(piece, n))) {
            return;
        }
        left -= static_cast<std::uint32_t>(n);
    }
}

int write_image_module(snapshot_file *s, tap_image *tap)
{
    if (tap->fd == nullptr) {
        log_write_error(LOG_ERR, "Cannot open tapfile for reading");
        return -1;
    }
    // The stream belongs to the attached tape and stays in use afterwards, so its position is kept
    // here and put back when the copy is done.
    long here = std::ftell(tap->fd);
    if (std::fseek(tap->fd, 0, SEEK_END) != 0) {
        log_write_error(LOG_ERR, "Cannot move to end of tapfile");
        return -1;
    }
    const long size = std::ftell(tap->fd);
    if (size < 0 || std::fseek(tap->fd, 0, SEEK_SET) != 0) {
        log_write_error(LOG_ERR, "Cannot move to beginning of tapfile");
        std::fseek(tap->fd, here, SEEK_SET);
        return -1;
    }
    struct from_file {
        std::FILE *f;
        bool before(std::uint8_t *piece, std::size_t n) const { return std::fread(piece, 1, n, f) == n; }
        bool after(const std::uint8_t *, std::size_t) const { return true; }
    };
    auto stored = static_cast<std::uint32_t>(size);
    const int written = snapshot_write_module(s, IMAGE_MODULE, 1, 0, [&](snapshot_writer &w) {
        image_fields(w, stored, from_file{tap->fd});
    });
    // Done before the result is tested, so a failed write also leaves the stream where it was.
    std::fseek(tap->fd, here, SEEK_SET);
    if (written < 0) {
        log_write_error(LOG_ERR, "Cannot write tap image");
        return -1;
    }
    return 0;
}

// The embedded image goes into a fresh owner-only file that is attached and then unlinked: the open
// stream keeps it alive for as long as the tape stays attached.
int read_image_module(snapshot_file *s)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, IMAGE_MODULE, &major, &minor);
    // A snapshot saved without its image is valid: the tape already attached stays in, and the
    // TAPE module is then checked against it.
    if (m == nullptr) {
        return 0;
    }
    if (!((major == 0 && minor == 0) || (major == 1 && minor == 0))) {
        log_write_error(LOG_ERR, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, 1, 0);
    }
    char *name = nullptr;
    std::FILE *f = winhost_open_temp_file(&name, "wb");
    if (f == nullptr) {
        log_write_error(LOG_ERR, "Could not create temporary file!");
        snapshot_end_module(m);
        return -1;
    }
    struct to_file {
        std::FILE *f;
        bool before(std::uint8_t *, std::size_t) const { return true; }
        bool after(const std::uint8_t *piece, std::size_t n) const { return std::fwrite(piece, 1, n, f) == n; }
    };
    std::uint32_t size = 0;
    snapshot_reader reader(m, minor, IMAGE_MODULE);
    image_fields(reader, size, to_file{f});
    bool ok = !reader.failed();
    snapshot_end_module(m);
    // The close has to come before the attach, which opens the file by name: buffered bytes reach
    // the disk here, and a failure to write them shows up only in this result.
    if (std::fclose(f) != 0) {
        ok = false;
    }
    int r = 0;
    if (!ok) {
        log_write_error(LOG_ERR, "Could not create temporary file");
        log_write_error(LOG_ERR, "filename=%s", name);
        r = -1;
    } else if (tape_request_attach(1, name) < 0) {
        r = -1;
    }
    std::remove(name);
    // The name was allocated by winhost_open_temp_file and is released here on both the good and
    // the failed path.
    heap_release(name);
    return r;
}

// Snapshot module "TAPE" 1.0: the read-only flag and the image type; for a TAP image its size, version, system,
// position, data offset, cycle counters, counter, deck mode and flags. `tap` is the attached TAP image the
// fields belong to (null for a T64 or none: the TAP fields are then not walked).
struct tape_snapshot_image {
    std::uint8_t read_only = 0;
    std::uint8_t type = 0;
    // This field and those after it keep their zeros for a T64, whose record ends after the type.
    std::uint32_t size = 0;
    std::uint8_t version = 0;
    std::uint8_t system = 0;
    std::uint32_t position = 0;
    std::uint32_t offset = 0;
    std::uint32_t cycle_counter = 0;
    std::uint32_t cycle_counter_total = 0;
    std::uint32_t counter = 0;
    std::uint32_t mode = 0;
    std::uint32_t tap_read_only = 0;
    std::uint32_t has_changed = 0;
};

// A position past the image's own pulse data would read outside it; the version and the system pick how
// pulses are read.
template <class Io>
void tape_fields(Io &io, tape_snapshot_image &f, const tap_image *tap)
{
    // One walk serves writer and reader, so the order of these calls is the stored layout;
    // changing it breaks existing snapshots.
    io.u8(f.read_only);
    io.u8(f.type);
    if (f.type != TAPE_TYPE_TAP || tap == nullptr) {
        return;
    }
    io.u32(f.size);
    io.u8(f.version, {0, 2, "version"});
    io.u8(f.system, {0, 3, "system"});
    // The limit is the size of the image attached now, not the f.size stored in the snapshot,
    // which could claim more data than there is. A position equal to the size, the end of the
    // tape, is allowed.
    io.u32(f.position, {0, tap->size, "position"});
    // Both bounds are the header size, so 20 is the one accepted offset.
    io.u32(f.offset, {TAP_HEADER_SIZE, TAP_HEADER_SIZE, "data offset"});
    io.u32(f.cycle_counter);
    io.u32(f.cycle_counter_total);
    io.u32(f.counter);
    // The range runs from stop (0) to record (4); the reset commands, 5 and 6, are momentary and
    // are not deck modes.
    io.u32(f.mode, {0, DATASETTE_CONTROL_RECORD, "mode"});
    io.u32(f.tap_read_only, {0, 1, "read-only flag"});
    io.u32(f.has_changed, {0, 1, "changed flag"});
}

} // namespace

int tape_module_init(const tape_init_t *init)
{
    if (!tp.log_open) {
        tape_log = log_new_handle("Tape");
        tp.log_open = true;
    }
    // A repeated init closes the tape of the previous one before its handle is replaced.
    if (tp.attached != nullptr) {
        if (tp.attached->name != nullptr) {
            tape_image_close(tp.attached);
        }
        delete tp.attached;
    }
    tp.attached = new tape_image_handle;
    tp.init = *init;
    tap_set_thresholds(init->pulse_short_min, init->pulse_short_max, init->pulse_middle_min, init->pulse_middle_max,
                       init->pulse_long_min, init->pulse_long_max);
    // Clearing the flag makes plant_traps insert the new list even if an earlier init had planted
    // one. tp.init must already be set, as the list is taken from there.
    tp.traps_installed = false;
    plant_traps();
    tape_image_install_listing();
    return 0;
}

void tape_release_image_slot()
{
    if (tp.attached != nullptr) {
        if (tp.attached->name != nullptr) {
            tape_image_close(tp.attached);
        }
        delete tp.attached;
        // With the handle null, later attaches fail and detaches find nothing to do.
        tp.attached = nullptr;
    }
    // The trap list itself is freed with every other trap at exit.
    tp.traps_installed = false;
    tp.init = tape_init_t{};
}

tape_image_handle *tape_image_attached()
{
    return tp.attached;
}

int tape_image_is_tap()
{
    return attached_tap() != nullptr ? 1 : 0;
}

// Returns 0 under a network link as soon as the attach is queued, so success there does not mean
// the tape is in yet. During replay requests are refused, because the recorded events drive the
// tape.
int tape_request_attach(unsigned unit, const char *name)
{
    if (event_is_replaying()) {
        return -1;
    }
    if (network_link_active()) {
        network_queue_attach_image(static_cast<int>(unit), name);
        return 0;
    }
    return tape_attach_now(unit, name);
}

int tape_attach_now(unsigned unit, const char *name)
{
    if (unit != 1 || name == nullptr || name[0] == '\0' || tp.attached == nullptr) {
        return -1;
    }
    // The new image is opened in a local handle while the old tape is still in; if the open fails,
    // the old tape stays attached and untouched.
    tape_image_handle fresh;
    fresh.name = heap_copy_string(name);
    fresh.read_only = 0;
    if (tape_image_open(&fresh) < 0) {
        heap_release(fresh.name);
        log_write_error(tape_log, "Cannot open file `%s'", name);
        return -1;
    }
    // Must follow the successful open and precede the copy into the slot, which would otherwise
    // overwrite the old image's pointers before they are closed. If the old tape was a TAP, this
    // also plants the traps again, as a T64 needs them.
    tape_detach_now(1);
    *tp.attached = fresh;
    mediahooks().show_tape_image_name(name);
    if (tp.attached->type == TAPE_TYPE_TAP) {
        tap_image *tap = tp.attached->tap;
        datasette_set_tape_image(tap);
        log_write_message(tape_log, "TAP image '%s' attached.", name);
        log_write_message(tape_log, "TAP image version: %i, system: %i.", tap->version, tap->system);
        // The traps serve T64 entries and would report end of tape for a TAP, so they must be out
        // of the way for the Kernal's own loader to read the pulses.
        lift_traps();
    } else {
        log_write_message(tape_log, "T64 image '%s' attached.", name);
        mediahooks().tape_set_sense(1);
    }
    event_log_attach_image(1, name, tp.attached->read_only);
    return 0;
}

int tape_request_detach(unsigned unit)
{
    if (unit != 1 || event_is_replaying()) {
        return -1;
    }
    if (network_link_active()) {
        const std::uint8_t data[2] = {1, 0};
        network_queue_event(EVENT_DETACH_TAPE, data, sizeof data);
        return 0;
    }
    return tape_detach_now(1);
}

int tape_detach_now(unsigned unit)
{
    if (unit != 1) {
        return -1;
    }
    // Detaching an empty slot succeeds without logging an event, which lets attach call this
    // without a check.
    if (!attached()) {
        return 0;
    }
    if (tp.attached->type == TAPE_TYPE_T64) {
        log_write_message(tape_log, "Detaching T64 image `%s'.", tp.attached->name);
        mediahooks().tape_set_sense(0);
    } else {
        log_write_message(tape_log, "Detaching TAP image `%s'.", tp.attached->name);
        // The datasette has to let go of the image before tape_image_close below, or it would keep
        // a pointer to a closed one.
        datasette_set_tape_image(nullptr);
        plant_traps();
    }
    int r = tape_image_close(tp.attached);
    mediahooks().show_tape_image_name(nullptr);
    const std::uint8_t data[2] = {1, 0};
    event_log(EVENT_DETACH_TAPE, data, sizeof data);
    return r;
}

// Goes straight to the immediate routines: the request functions would refuse it during replay and
// queue it again under a network link. A null or empty name means detach.
int tape_apply_event(int unit, const char *name)
{
    if (name != nullptr && name[0] != '\0') {
        return tape_attach_now(static_cast<unsigned>(unit), name);
    }
    return tape_detach_now(static_cast<unsigned>(unit));
}

// Stands in for the Kernal's header search: it advances the T64 to its next entry and builds the
// tape header in the machine's buffer. Without a T64 or a further entry, the buffer gets the
// end-of-tape type instead.
int tape_find_header_trap()
{
    unsigned buffer = ram_word(tp.init.buffer_pointer_addr);
    t64_image *t64 = attached_t64();
    const t64_file_record *e = nullptr;
    if (t64 != nullptr && t64_seek_next(t64, 1) >= 0) {
        e = t64_current_entry(t64);
    }
    if (e == nullptr) {
        ram_put(buffer, END_OF_TAPE);
    } else {
        // Header layout: type at 0, start address at 1-2, end address at 3-4, name at 5-20. A
        // start of $0801 puts $01 at offset 1 and $08 at offset 2.
        ram_put(buffer, static_cast<std::uint8_t>(tp.init.header_type != nullptr ? tp.init.header_type() : 3));
        ram_put(buffer + 1, static_cast<std::uint8_t>(e->start_addr));
        ram_put(buffer + 2, static_cast<std::uint8_t>(e->start_addr >> 8));
        ram_put(buffer + 3, static_cast<std::uint8_t>(e->end_addr));
        ram_put(buffer + 4, static_cast<std::uint8_t>(e->end_addr >> 8));
        for (unsigned i = 0; i < 16; i++) {
            ram_put(buffer + 5 + i, e->name[i]);
        }
    }
    ram()[tp.init.st_addr] = 0;
    ram()[tp.init.verify_flag_addr] = 0;
    restore_irq_vector();
    // Carry reports a break: it is cleared here and set again if a RUN/STOP waits in the keyboard
    // buffer.
    maincpu_registers.p &= static_cast<std::uint8_t>(~P_CARRY);
    unsigned pending = ram()[tp.init.kbd_buf_pending_addr];
    // The pending count comes from machine RAM and can hold up to 255, so the scan stops after 10
    // keys.
    for (unsigned i = 0; i < pending && i < 10; i++) {
        if (ram()[static_cast<std::uint16_t>(tp.init.kbd_buf_addr + i)] == RUN_STOP) {
            maincpu_registers.p |= P_CARRY;
            break;
        }
    }
    maincpu_registers.z = 0;
    return 1;
}

// Stands in for the Kernal's block read: it copies the current T64 entry into RAM between the
// addresses in stal_addr and eal_addr. The end is exclusive, so $0801 to $1000 asks for $07FF
// (2047) bytes.
int tape_receive_trap()
{
    std::uint16_t start = ram_word(tp.init.stal_addr);
    std::uint16_t end = ram_word(tp.init.eal_addr);
    std::uint8_t status = ST_EOF;
    if (maincpu_registers.x == KERNAL_LOAD) {
        t64_image *t64 = attached_t64();
        // An end of 0 is the top of memory; any other end below the start would write around memory.
        unsigned top = end == 0 ? 0x10000u : end;
        if (t64 == nullptr) {
            status = ST_READ_ERROR;
        } else if (top < start) {
            log_write_error(tape_log, "Tape file ends at $%04X below its start $%04X: not loaded.", end, start);
            status = ST_READ_ERROR;
        } else {
            long want = static_cast<long>(top - start);
            // The checks above keep start + want at or below $10000, so the read stays inside the
            // 64K of RAM. Equal start and end addresses want 0 bytes and count as a complete load.
            int got = want > 0 ? t64_read(t64, ram() + start, want) : 0;
            if (got != want) {
                log_write_warning(tape_log, "Unexpected end of tape: file may be truncated.");
                status = ST_READ_ERROR;
            }
        }
    } else {
        log_write_error(tape_log, "Kernal command %x not supported.", maincpu_registers.x);
    }
    restore_irq_vector();
    // ORed in, so bits already in the status byte survive.
    ram()[tp.init.st_addr] |= status;
    maincpu_registers.p &= static_cast<std::uint8_t>(~(P_CARRY | P_INTERRUPT));
    return 1;
}

int tape_snapshot_write(snapshot_file *s, int save_image)
{
    // No module is written for an empty slot; on reading, the missing TAPE module makes the tape
    // be detached.
    if (!attached()) {
        return 0;
    }
    tap_image *tap = attached_tap();
    // Without save_image the snapshot holds just the deck state, and loading it needs a tape of
    // the same type already attached.
    if (save_image && tap != nullptr && write_image_module(s, tap) < 0) {
        return -1;
    }
    tape_snapshot_image f;
    f.read_only = static_cast<std::uint8_t>(tp.attached->read_only);
    f.type = static_cast<std::uint8_t>(tp.attached->type);
    if (f.type == TAPE_TYPE_TAP) {
        if (tap == nullptr) {
            return -1;
        }
        f.size = tap->size;
        f.version = tap->version;
        f.system = tap->system;
        f.position = tap->tap_position;
        f.offset = tap->offset;
        f.cycle_counter = tap->cycle_counter;
        f.cycle_counter_total = tap->cycle_counter_total;
        f.counter = static_cast<std::uint32_t>(tap->counter);
        f.mode = static_cast<std::uint32_t>(tap->mode);
        f.tap_read_only = static_cast<std::uint32_t>(tap->read_only);
        f.has_changed = static_cast<std::uint32_t>(tap->has_changed);
    }
    if (snapshot_write_module(s, TAPE_MODULE, 1, 0, [&](snapshot_writer &w) { tape_fields(w, f, tap); }) < 0) {
        return -1;
    }
    return datasette_snapshot_write(s);
}

int tape_snapshot_read(snapshot_file *s)
{
    // Has to run first: it may attach the embedded image, and the fields below are checked against
    // and stored into whatever is attached afterwards.
    if (read_image_module(s) < 0) {
        return -1;
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(s, TAPE_MODULE, &major, &minor);
    if (m == nullptr) {
        tape_detach_now(1);
        return 0;
    }
    tape_snapshot_image f;
    snapshot_reader reader(m, minor, TAPE_MODULE);
    // The TAP fields are read only into a TAP image attached now.
    tap_image *tap = attached_tap();
    tape_fields(reader, f, tap);
    if (reader.failed()) {
        snapshot_end_module(m);
        return -1;
    }
    // The stored state fits one image type; applying it to an empty slot or to the other type is
    // refused.
    if (!attached() || f.type != tp.attached->type) {
        log_write_error(LOG_ERR, "No tape image attached or type not correct.");
        snapshot_end_module(m);
        return -1;
    }
    // Values go from f to the tape here, after every check has passed, so a bad TAPE module leaves
    // the attached tape's fields unchanged.
    tp.attached->read_only = f.read_only;
    if (f.type == TAPE_TYPE_TAP && tap != nullptr) {
        tap->version = f.version;
        tap->system = f.system;
        tap->tap_position = f.position;
        tap->offset = f.offset;
        tap->cycle_counter = f.cycle_counter;
        tap->cycle_counter_total = f.cycle_counter_total;
        // Keeps the counter to three digits, 0 to 999: a stored 1234 becomes 234. The remainder
        // also makes the cast to int fit for any stored value.
        tap->counter = static_cast<int>(f.counter % 1000);
        tap->mode = static_cast<int>(f.mode);
        tap->read_only = static_cast<int>(f.tap_read_only);
        tap->has_changed = static_cast<int>(f.has_changed);
    }
    snapshot_end_module(m);
    // The datasette reads its own state last, once the image it works on has its position and mode
    // back, in the same order as the write.
    return datasette_snapshot_read(s);
}

} // namespace ktr
