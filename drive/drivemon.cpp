// The drives' monitor bindings: memory reads that leave the chips' registers as they are, writes through the
// drive's own page tables, the I/O areas by drive type, and the drive reset the monitor asks for.
#include "drive/drivemon.h"

#include <string_view>

#include "chips/cia.h"
#include "chips/via.h"
#include "core/maincpu.h"
#include "core/monitor_hooks.h"
#include "drive/drive.h"
#include "drive/drivecia.h"
#include "drive/drivecpu.h"
#include "drive/drivevia.h"
#include "drive/via2031.h"
#include "drive/wd1770.h"

namespace ktr {

namespace {

// The monitor is given the addresses of these entries, so they have static storage and outlive the
// call that fills them.
monitor_binding bindings[DRIVE_NUM];

const char *bank_list[] = {"default", nullptr};

const char **bank_names()
{
    return bank_list;
}

// Bank 0 is the one bank there is. The null test has to come first, since a string_view must not
// be built from a null pointer; null and unknown names both give -1.
int bank_from_name(const char *name)
{
    return name && std::string_view(name) == "default" ? 0 : -1;
}

// While the monitor watches a unit's space, its page tables hold reporting wrappers around the map's own
// handlers, which are kept here (and wrapped again whenever the map is rebuilt).
struct watched_map {
    bool on = false;
    drive_read_func read[257] = {};
    drive_store_func store[257] = {};
};
watched_map watched[DRIVE_NUM];

// The page tables hold plain function pointers, so the unit is baked in as a template argument.
// The access is reported first, then passed to the saved handler of its page: a read of $1C05
// calls read[0x1C].
template <int Unit>
std::uint8_t watch_read(drive_context *ctx, std::uint16_t a)
{
    mon_watch_load(a, MON_SPACE_DISK8 + Unit);
    return watched[Unit].read[a >> 8](ctx, a);
}

template <int Unit>
void watch_store(drive_context *ctx, std::uint16_t a, std::uint8_t v)
{
    mon_watch_store(a, MON_SPACE_DISK8 + Unit);
    watched[Unit].store[a >> 8](ctx, a, v);
}

constexpr drive_read_func watch_reads[DRIVE_NUM] = {watch_read<0>, watch_read<1>, watch_read<2>, watch_read<3>};
constexpr drive_store_func watch_stores[DRIVE_NUM] = {watch_store<0>, watch_store<1>, watch_store<2>,
                                                      watch_store<3>};

// Finds the unit by comparing context pointers; the callers treat -1, a context not in
// drive_contexts, as not watched.
int unit_of(const drive_context *ctx)
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        if (drive_contexts[u] == ctx) {
            return u;
        }
    }
    return -1;
}

// The tables must hold the map's own handlers on entry. Wrapping twice would save watch_read as
// the handler it forwards to, and the next access would call itself without end.
void wrap_tables(drive_context *ctx, int u)
{
    drivecpu_data &d = ctx->cpu_data;
    for (int p = 0; p < 257; ++p) {
        watched[u].read[p] = d.read_table[p];
        watched[u].store[p] = d.store_table[p];
        d.read_table[p] = watch_reads[u];
        d.store_table[p] = watch_stores[u];
    }
}

void unwrap_tables(drive_context *ctx, int u)
{
    drivecpu_data &d = ctx->cpu_data;
    for (int p = 0; p < 257; ++p) {
        d.read_table[p] = watched[u].read[p];
        d.store_table[p] = watched[u].store[p];
    }
}

void toggle_watchpoints(int on, void *context)
{
    auto *ctx = static_cast<drive_context *>(context);
    const int u = unit_of(ctx);
    // A repeated request for the same state stops here: a second "on" would wrap the wrappers, and
    // an "off" without an earlier "on" would fill the tables with null or outdated handlers.
    if (u < 0 || watched[u].on == (on != 0)) {
        return;
    }
    if (on) {
        wrap_tables(ctx, u);
    } else {
        unwrap_tables(ctx, u);
    }
    watched[u].on = on != 0;
    drivecpu_refresh_fetch(ctx);
}

// The map's own handler of a page, also while the page is watched.
drive_read_func own_read(drive_context *ctx, std::uint16_t a)
{
    const int u = unit_of(ctx);
    // A watched unit's live table holds only wrappers, which peek_chip could not match to a chip
    // and which would report the monitor's own accesses as the drive's.
    return (u >= 0 && watched[u].on) ? watched[u].read[a >> 8] : ctx->cpu_data.read_table[a >> 8];
}

drive_store_func own_store(drive_context *ctx, std::uint16_t a)
{
    const int u = unit_of(ctx);
    return (u >= 0 && watched[u].on) ? watched[u].store[a >> 8] : ctx->cpu_data.store_table[a >> 8];
}

// The chip a page of the unit's map holds, read without its side effects (flags stay, no data byte is taken).
bool peek_chip(drive_context *ctx, std::uint16_t a, std::uint8_t *out)
{
    // The handler's address tells which chip answers, so this follows the current map and not
    // fixed addresses. For the VIAs the low four bits pick the register: $1C15 reads register 5.
    const drive_read_func r = own_read(ctx, a);
    if (r == wd1770_read) {
        *out = wd1770_peek(ctx, a);
    } else if (r == cia1571_read) {
        *out = cia1571_peek(ctx, a);
    } else if (r == cia1581_read) {
        *out = cia1581_peek(ctx, a);
    } else if (r == via1d_read) {
        *out = via_register_peek(ctx->via1, a & 15);
    } else if (r == via2d_read) {
        *out = via_register_peek(ctx->via2, a & 15);
    } else if (r == via2031_read) {
        *out = via_register_peek(ctx->via1_ieee, a & 15);
    } else {
        // Here *out is left untouched, and bank_read goes on to the page's own read handler.
        return false;
    }
    return true;
}

// The bank number is ignored, and a unit without a context reads as 0.
template <int Unit>
std::uint8_t bank_read(int, std::uint16_t a)
{
    drive_context *ctx = drive_contexts[Unit];
    std::uint8_t v = 0;
    if (!ctx) {
        return 0;
    }
    if (peek_chip(ctx, a, &v)) {
        return v;
    }
    return own_read(ctx, a)(ctx, a);
}

template <int Unit>
void bank_write(int, std::uint16_t a, std::uint8_t v)
{
    if (drive_context *ctx = drive_contexts[Unit]) {
        // Unlike the reads, this runs the real store handler, so a write to a chip register has
        // its full effect on the drive.
        own_store(ctx, a)(ctx, a, v);
        drivecpu_refresh_fetch(ctx);
        drivecpu_wake(ctx);
    }
}

// The type is looked up at each call, so a changed drive type shows without registering again.
// Both ends of an area are inclusive: $1800 to $180F is sixteen registers.
template <int Unit>
monitor_io_area_list io_areas()
{
    const drive_context *ctx = drive_contexts[Unit];
    const int type = ctx ? ctx->record.type : DRIVE_TYPE_NONE;
    if (drive_type_is_serial_gcr(type) || type == DRIVE_TYPE_2031) {
        return {{"VIA1", 0x1800, 0x180F}, {"VIA2", 0x1C00, 0x1C0F}};
    }
    if (drive_type_is_1571(type)) {
        return {{"VIA1", 0x1800, 0x180F}, {"VIA2", 0x1C00, 0x1C0F}, {"WD1770", 0x2000, 0x2003}, {"CIA", 0x4000, 0x400F}};
    }
    if (type == DRIVE_TYPE_1581) {
        return {{"CIA", 0x4000, 0x400F}, {"WD1770", 0x6000, 0x6003}};
    }
    return {};
}

// These callbacks receive no context, so each unit needs its own instance; drivemon_register_all
// picks it by index.
constexpr std::uint8_t (*reads[DRIVE_NUM])(int, std::uint16_t) = {bank_read<0>, bank_read<1>, bank_read<2>,
                                                                 bank_read<3>};
constexpr void (*writes[DRIVE_NUM])(int, std::uint16_t, std::uint8_t) = {bank_write<0>, bank_write<1>,
                                                                        bank_write<2>, bank_write<3>};
constexpr monitor_io_area_list (*areas[DRIVE_NUM])() = {io_areas<0>, io_areas<1>, io_areas<2>, io_areas<3>};

} // namespace

// The bindings keep pointers into each context (registers, interrupts, clock), so the contexts
// must exist before this call and stay in place while registered.
void drivemon_register_all()
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        drive_context *ctx = drive_contexts[u];
        if (!ctx) {
            continue;
        }
        monitor_binding &b = bindings[u];
        // Starts from defaults, so that nothing from an earlier registration stays in a field not
        // set below.
        b = monitor_binding{};
        b.registers = &ctx->cpu.registers;
        b.int_status = ctx->cpu.interrupts;
        b.clk = ctx->clock;
        b.bank_names = bank_names;
        b.bank_from_name = bank_from_name;
        b.mem_bank_read = reads[u];
        // One function serves both, because bank_read already leaves the chips' state alone.
        b.mem_bank_peek = reads[u];
        b.mem_bank_write = writes[u];
        b.io_areas = areas[u];
        b.refresh_fetch = [](void *c) { drivecpu_refresh_fetch(static_cast<drive_context *>(c)); };
        b.toggle_watchpoints = toggle_watchpoints;
        b.context = ctx;
        mon_register_drive_binding(u, &b);
    }
    mon_drive_reset_hook = [](int drive_index) {
        // The context is looked up when the reset is asked for; an index outside the units or a
        // unit without a context does nothing.
        if (drive_index >= 0 && drive_index < DRIVE_NUM && drive_contexts[drive_index]) {
            drivecpu_reset(drive_contexts[drive_index]);
        }
    };
}

// Call this once all 257 entries have been rebuilt: a page still holding a wrapper would be saved
// as its own handler. The tables are not unwrapped first, as that would put the old map's handlers
// back over the new ones.
void drivemon_map_rebuilt(drive_context *ctx)
{
    const int u = unit_of(ctx);
    if (u >= 0 && watched[u].on) {
        wrap_tables(ctx, u);
    }
}

void drivemon_unregister_all()
{
    for (int u = 0; u < DRIVE_NUM; ++u) {
        // Clears every unit's binding, also where none was registered for lack of a context.
        mon_register_drive_binding(u, nullptr);
    }
    mon_drive_reset_hook = nullptr;
}

} // namespace ktr
