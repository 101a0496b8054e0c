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

constexpr std::uint8_t END_OF_TAPE = 5;
constexpr std::uint8_t KERNAL_LOAD = 0x0E;
constexpr std::uint8_t ST_EOF = 0x40;
constexpr std::uint8_t ST_READ_ERROR = 0x10;
constexpr std::uint8_t RUN_STOP = 3;
constexpr const char *IMAGE_MODULE = "TAPIMAGE";
constexpr const char *TAPE_MODULE = "TAPE";

struct {
    tape_image_handle *attached = nullptr;
    tape_init_t init = {};
    bool traps_installed = false;
    bool log_open = false;
} tp;

log_handle tape_log = LOG_DEFAULT;

std::uint8_t *ram()
{
    return mem_map.ram;
}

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
    if (tp.init.irqtmp != 0) {
        ram()[tp.init.irqtmp] = static_cast<std::uint8_t>(tp.init.irqval & 0xFF);
        ram()[static_cast<std::uint16_t>(tp.init.irqtmp + 1)] = static_cast<std::uint8_t>((tp.init.irqval >> 8) & 0xFF);
    }
}

bool attached()
{
    return tp.attached != nullptr && tp.attached->name != nullptr;
}

t64_image *attached_t64()
{
    return attached() && tp.attached->type == TAPE_TYPE_T64 ? tp.attached->t64 : nullptr;
}

tap_image *attached_tap()
{
    return attached() && tp.attached->type == TAPE_TYPE_TAP ? tp.attached->tap : nullptr;
}

int write_image_module(snapshot_file *s, tap_image *tap)
{
    if (tap->fd == nullptr) {
        log_write_error(LOG_ERR, "Cannot open tapfile for reading");
        return -1;
    }
    long here = std::ftell(tap->fd);
    if (std::fseek(tap->fd, 0, SEEK_END) != 0) {
        log_write_error(LOG_ERR, "Cannot move to end of tapfile");
        return -1;
    }
    long size = std::ftell(tap->fd);
    snapshot_module *m = snapshot_begin_module(s, IMAGE_MODULE, 1, 0);
    if (m == nullptr) {
        std::fseek(tap->fd, here, SEEK_SET);
        return -1;
    }
    if (snapshot_put_u32(m, static_cast<std::uint32_t>(size)) < 0) {
        log_write_error(LOG_ERR, "Cannot write size of tap image");
    }
    if (std::fseek(tap->fd, 0, SEEK_SET) != 0) {
        log_write_error(LOG_ERR, "Cannot move to beginning of tapfile");
        snapshot_end_module(m);
        return -1;
    }
    bool ok = true;
    std::uint8_t piece[256];
    for (long left = size; left > 0 && ok;) {
        std::size_t n = std::fread(piece, 1, std::min<long>(left, sizeof piece), tap->fd);
        ok = n > 0 && snapshot_put_bytes(m, piece, n) == 0;
        left -= static_cast<long>(n);
    }
    std::fseek(tap->fd, here, SEEK_SET);
    if (snapshot_end_module(m) < 0) {
        ok = false;
    }
    if (!ok) {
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
    std::uint32_t size = 0;
    bool ok = snapshot_get_u32(m, &size) == 0;
    std::uint8_t piece[256];
    for (std::uint32_t left = size; ok && left > 0;) {
        std::size_t n = std::min<std::uint32_t>(left, sizeof piece);
        ok = snapshot_get_bytes(m, piece, n) == 0 && std::fwrite(piece, 1, n, f) == n;
        left -= static_cast<std::uint32_t>(n);
    }
    snapshot_end_module(m);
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
    heap_release(name);
    return r;
}

} // namespace

int tape_module_init(const tape_init_t *init)
{
    if (!tp.log_open) {
        tape_log = log_new_handle("Tape");
        tp.log_open = true;
    }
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
    tape_image_handle fresh;
    fresh.name = heap_copy_string(name);
    fresh.read_only = 0;
    if (tape_image_open(&fresh) < 0) {
        heap_release(fresh.name);
        log_write_error(tape_log, "Cannot open file `%s'", name);
        return -1;
    }
    tape_detach_now(1);
    *tp.attached = fresh;
    mediahooks().show_tape_image_name(name);
    if (tp.attached->type == TAPE_TYPE_TAP) {
        tap_image *tap = tp.attached->tap;
        datasette_set_tape_image(tap);
        log_write_message(tape_log, "TAP image '%s' attached.", name);
        log_write_message(tape_log, "TAP image version: %i, system: %i.", tap->version, tap->system);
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
    if (!attached()) {
        return 0;
    }
    if (tp.attached->type == TAPE_TYPE_T64) {
        log_write_message(tape_log, "Detaching T64 image `%s'.", tp.attached->name);
        mediahooks().tape_set_sense(0);
    } else {
        log_write_message(tape_log, "Detaching TAP image `%s'.", tp.attached->name);
        datasette_set_tape_image(nullptr);
        plant_traps();
    }
    int r = tape_image_close(tp.attached);
    mediahooks().show_tape_image_name(nullptr);
    const std::uint8_t data[2] = {1, 0};
    event_log(EVENT_DETACH_TAPE, data, sizeof data);
    return r;
}

int tape_apply_event(int unit, const char *name)
{
    if (name != nullptr && name[0] != '\0') {
        return tape_attach_now(static_cast<unsigned>(unit), name);
    }
    return tape_detach_now(static_cast<unsigned>(unit));
}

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
    maincpu_registers.p &= static_cast<std::uint8_t>(~P_CARRY);
    unsigned pending = ram()[tp.init.kbd_buf_pending_addr];
    for (unsigned i = 0; i < pending && i < 10; i++) {
        if (ram()[static_cast<std::uint16_t>(tp.init.kbd_buf_addr + i)] == RUN_STOP) {
            maincpu_registers.p |= P_CARRY;
            break;
        }
    }
    maincpu_registers.z = 0;
    return 1;
}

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
    ram()[tp.init.st_addr] |= status;
    maincpu_registers.p &= static_cast<std::uint8_t>(~(P_CARRY | P_INTERRUPT));
    return 1;
}

int tape_snapshot_write(snapshot_file *s, int save_image)
{
    if (!attached()) {
        return 0;
    }
    tap_image *tap = attached_tap();
    if (save_image && tap != nullptr && write_image_module(s, tap) < 0) {
        return -1;
    }
    snapshot_module *m = snapshot_begin_module(s, TAPE_MODULE, 1, 0);
    if (m == nullptr) {
        return -1;
    }
    bool ok = snapshot_put_u8(m, static_cast<std::uint8_t>(tp.attached->read_only)) == 0 &&
              snapshot_put_u8(m, static_cast<std::uint8_t>(tp.attached->type)) == 0;
    if (ok && tp.attached->type == TAPE_TYPE_TAP) {
        if (tap == nullptr) {
            snapshot_end_module(m);
            return -1;
        }
        ok = snapshot_put_u32(m, tap->size) == 0 && snapshot_put_u8(m, tap->version) == 0 &&
             snapshot_put_u8(m, tap->system) == 0 && snapshot_put_u32(m, tap->tap_position) == 0 &&
             snapshot_put_u32(m, tap->offset) == 0 && snapshot_put_u32(m, tap->cycle_counter) == 0 &&
             snapshot_put_u32(m, tap->cycle_counter_total) == 0 &&
             snapshot_put_u32(m, static_cast<std::uint32_t>(tap->counter)) == 0 &&
             snapshot_put_u32(m, static_cast<std::uint32_t>(tap->mode)) == 0 &&
             snapshot_put_u32(m, static_cast<std::uint32_t>(tap->read_only)) == 0 &&
             snapshot_put_u32(m, static_cast<std::uint32_t>(tap->has_changed)) == 0;
    }
    if (snapshot_end_module(m) < 0 || !ok) {
        return -1;
    }
    return datasette_snapshot_write(s);
}

int tape_snapshot_read(snapshot_file *s)
{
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
    std::uint8_t read_only = 0;
    std::uint8_t type = 0;
    if (snapshot_get_u8(m, &read_only) < 0 || snapshot_get_u8(m, &type) < 0) {
        snapshot_end_module(m);
        return -1;
    }
    if (!attached() || type != tp.attached->type) {
        log_write_error(LOG_ERR, "No tape image attached or type not correct.");
        snapshot_end_module(m);
        return -1;
    }
    tp.attached->read_only = read_only;
    if (type == TAPE_TYPE_TAP) {
        tap_image *tap = tp.attached->tap;
        std::uint32_t v[9] = {};
        std::uint8_t version = 0;
        std::uint8_t system = 0;
        bool ok = snapshot_get_u32(m, &v[0]) == 0 && snapshot_get_u8(m, &version) == 0 &&
                  snapshot_get_u8(m, &system) == 0;
        for (int i = 1; ok && i < 9; i++) {
            ok = snapshot_get_u32(m, &v[i]) == 0;
        }
        // A position past the image's own pulse data would read outside it; the version and the system pick
        // how pulses are read.
        const auto in = [](const char *field, std::uint32_t value, std::uint32_t low, std::uint32_t high) {
            return snapshot_check_range(TAPE_MODULE, {low, high, field}, value);
        };
        if (!ok || !in("data offset", v[2], TAP_HEADER_SIZE, TAP_HEADER_SIZE) ||
            !in("position", v[1], 0, static_cast<std::uint32_t>(tap->size)) ||
            !in("mode", v[6], 0, DATASETTE_CONTROL_RECORD) || !in("version", version, 0, 2) ||
            !in("system", system, 0, 3) || !in("read-only flag", v[7], 0, 1) || !in("changed flag", v[8], 0, 1)) {
            snapshot_end_module(m);
            return -1;
        }
        tap->version = version;
        tap->system = system;
        tap->tap_position = v[1];
        tap->offset = v[2];
        tap->cycle_counter = v[3];
        tap->cycle_counter_total = v[4];
        tap->counter = static_cast<int>(v[5] % 1000);
        tap->mode = static_cast<int>(v[6]);
        tap->read_only = static_cast<int>(v[7]);
        tap->has_changed = static_cast<int>(v[8]);
    }
    snapshot_end_module(m);
    return datasette_snapshot_read(s);
}

} // namespace ktr
