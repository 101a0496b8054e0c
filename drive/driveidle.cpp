// The idle 1541's wakes, kept and set down: what a wake reads and writes is the drive's processor, RAM, interrupt
// status, its two VIAs, the mechanics' part of its record and the rotation state, all taken with their clocks counted
// from the wake's start. Anything else a wake might touch (the bus, the head, the motor, the disk, the memory map, the
// monitor) is either part of the compared state or must stand unchanged through the kept wake.
#include "drive/driveidle.h"

#include <array>
#include <cstring>

#include "chips/via.h"
#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/monitor_hooks.h"
#include "drive/drive.h"
#include "drive/iecbus.h"
#include "drive/rotation.h"

namespace ktr {

namespace {

constexpr unsigned RAM_BYTES = 0x800;
constexpr unsigned MAX_SOURCES = 8;
constexpr std::uint32_t IDLE_LOOP_START = 0xEBFF;

// What must stand as it was through a kept wake, and does not move while the drive idles.
struct fixed_part {
    const std::uint8_t *fetch_base;
    const std::uint8_t *track_data;
    const disk_image_handle *image;
    const gcr_track_image *gcr;
    const void *read_table;
    const void *store_table;
    std::int32_t fetch_limit, fetch_low, fetch_type, fetch_rom_start, plain_limit;
    std::uint32_t num_sources;
    std::int32_t half_track, side, type, clock_mhz, idle_method, gcr_loaded, write_protected, profdos, track_dirty;
    std::uint32_t track_size, head_position;
    std::int32_t monitor_mask;
    std::uint16_t rom_fetch_start;
    std::uint8_t sync, bus_view;
    std::uint32_t unused;
};

// What a wake moves; clocks counted from the wake's start.
struct moving_part {
    std::uint32_t pc, opinfo;
    std::uint8_t a, x, y, sp, p, n, z, write_latch;
    std::int32_t rmw_flag, wake_request;
    std::uint32_t global_pending;
    std::uint32_t pending[MAX_SOURCES];
    std::int32_t nirq, nnmi, num_last_stolen, irq_delay_restore;
    std::uint32_t num_dma;
    CLOCK irq_clk, nmi_clk, last_stolen_clk;
    std::int32_t led_status, byte_ready_line, byte_ready_overflow, read_mode, mechanics_bits;
    CLOCK led_on_since;
    std::uint8_t read_latch;
    std::uint8_t unused[7];
    gcr_rotation_copy rotation;
    via_relative_view via1, via2;
};

struct wake_state {
    fixed_part fixed;
    moving_part moving;
};

// Clocks a wake may write that are compared only while they are read: the latest IRQ's (no source holds the line),
// the last NMI's (none pending), the LED's switch-on (the LED is off). Counted from the wake's start.
struct loose_clocks {
    CLOCK irq_clk, nmi_clk, led_on_since, led_on_cycles, last_rotation_clock;
};

struct unit_memo {
    // The wake being watched: the state it began from, its clock and slice.
    bool watching = false;
    CLOCK watch_at = 0;
    CLOCK watch_slice = 0;
    wake_state watch_start;
    loose_clocks watch_loose;
    std::array<std::uint8_t, RAM_BYTES> watch_ram;
    std::array<drive_read_func, 257> watch_reads;
    std::array<drive_store_func, 257> watch_stores;
    std::array<std::uint32_t, 4> watch_touches; // VIA 1's timers 1 and 2, then VIA 2's

    // The kept wake.
    bool kept = false;
    wake_state start;
    std::array<std::uint8_t, RAM_BYTES> start_ram;
    std::array<drive_read_func, 257> reads;
    std::array<drive_store_func, 257> stores;
    moving_part end;
    std::array<std::uint8_t, RAM_BYTES> end_ram;
    CLOCK duration = 0;
    // The timers the kept wake neither read nor set (bit 0 timer 1, bit 1 timer 2): their counts take no part.
    unsigned via1_untouched = 0, via2_untouched = 0;
    bool irq_clk_written = false, nmi_clk_written = false, led_since_written = false;
    CLOCK irq_clk = 0, nmi_clk = 0, led_on_since = 0, led_on_cycles_added = 0;

    driveidle_counts counts;
};

constinit unit_memo memos[DRIVE_NUM]{};
constinit bool keeping = true;

unit_memo &memo_of(const drive_context *ctx)
{
    return memos[ctx->unit & 3];
}

bool is_via_alarm(const drive_context *ctx, const alarm *a, CLOCK clk)
{
    for (const via_context *v : {ctx->via1, ctx->via2}) {
        if ((a == v->t1_alarm && clk == v->t1_alarm_clock) || (a == v->t2_alarm && clk == v->t2_alarm_clock)) {
            return true;
        }
    }
    return false;
}

// Whether a wake of this drive can be kept or set down at all: a 1541 of the plain kind, its disk at rest and no
// disk change under way, no parallel cable or RAM expansion, no monitor watching, and in its alarm queue at most one
// alarm, one of its VIAs' timers at the clock its chip holds (so that setting the chips' alarms again leaves the queue
// as it was).
bool eligible(const drive_context *ctx)
{
    const drive_record &rec = ctx->record;
    const drivecpu_context &cpu = ctx->cpu;
    if (!keeping || !drive_type_is_serial_gcr(rec.type) || !ctx->via1 || !ctx->via2 || rec.mechanics_bits == 6 ||
        rec.attach_clock || rec.detach_clock || rec.reattach_clock || rec.parallel_cable || cpu.shortcuts_off ||
        cpu.interrupts->num_sources > MAX_SOURCES || mon_request_mask[MON_SPACE_DISK8 + ctx->unit] != 0) {
        return false;
    }
    // Only the 2K of RAM is kept with a wake: a ROM of its own could use an expansion's RAM in its handler.
    for (const int enabled : rec.ram_expansion_enabled) {
        if (enabled) {
            return false;
        }
    }
    const alarm_queue *q = cpu.alarms;
    return q->num_pending == 0 || (q->num_pending == 1 && is_via_alarm(ctx, q->pending[0].a, q->pending[0].clk));
}

// The state as it stands with the clocks counted from BASE; PC, A, N and Z given (the loop may hold them).
void capture(drive_context *ctx, CLOCK base, std::uint32_t pc, std::uint8_t a, std::uint8_t n, std::uint8_t z,
             wake_state *s, loose_clocks *loose)
{
    std::memset(s, 0, sizeof *s);
    const drivecpu_context &cpu = ctx->cpu;
    drive_record &rec = ctx->record;
    const interrupt_status *cs = cpu.interrupts;

    fixed_part &f = s->fixed;
    f.fetch_base = cpu.fetch_base;
    f.track_data = rec.track_data;
    f.image = rec.image;
    f.gcr = rec.gcr;
    f.fetch_limit = cpu.fetch_limit;
    f.fetch_low = cpu.fetch_low;
    f.fetch_type = cpu.fetch_type;
    f.fetch_rom_start = cpu.fetch_rom_start;
    f.plain_limit = cpu.plain_limit;
    f.num_sources = cs->num_sources;
    f.half_track = rec.current_half_track;
    f.side = rec.side;
    f.type = rec.type;
    f.clock_mhz = rec.clock_mhz;
    f.idle_method = rec.idle_method;
    f.gcr_loaded = rec.gcr_loaded;
    f.write_protected = rec.write_protected;
    f.profdos = rec.profdos_enabled;
    f.track_dirty = rec.track_dirty;
    f.track_size = rec.track_size;
    f.head_position = rec.head_position;
    f.monitor_mask = mon_request_mask[MON_SPACE_DISK8 + ctx->unit];
    f.rom_fetch_start = rec.rom_fetch_start;
    f.sync = gcr_sync_state(&rec);
    f.bus_view = iecbus_lines()->drive_view;

    moving_part &m = s->moving;
    m.pc = pc;
    m.opinfo = cpu.last_opcode_info;
    m.a = a;
    m.x = cpu.registers.x;
    m.y = cpu.registers.y;
    m.sp = cpu.registers.sp;
    m.p = cpu.registers.p;
    m.n = n;
    m.z = z;
    m.write_latch = rec.write_latch;
    m.rmw_flag = cpu.rmw_flag;
    m.wake_request = cpu.wake_request;
    m.global_pending = cs->global_pending_int;
    for (unsigned i = 0; i < cs->num_sources; ++i) {
        m.pending[i] = cs->pending_int[i];
    }
    m.nirq = cs->nirq;
    m.nnmi = cs->nnmi;
    m.num_last_stolen = cs->num_last_stolen_cycles;
    m.irq_delay_restore = cs->irq_delay_restore;
    m.num_dma = cs->num_dma_per_opcode;
    if (cs->nirq) {
        m.irq_clk = cs->irq_clk - base;
    }
    if (cs->nnmi || (cs->global_pending_int & INT_REQ_NMI)) {
        m.nmi_clk = cs->nmi_clk - base;
    }
    m.last_stolen_clk = cs->last_stolen_cycles_clk;
    m.led_status = rec.led_status;
    m.byte_ready_line = rec.byte_ready_line;
    m.byte_ready_overflow = rec.byte_ready_overflow;
    m.read_mode = rec.read_mode;
    m.mechanics_bits = rec.mechanics_bits;
    if (rec.led_status) {
        m.led_on_since = rec.led_on_since - base;
    }
    m.read_latch = rec.read_latch;
    gcr_rotation_take(static_cast<unsigned>(ctx->unit), &m.rotation);
    // The disk stands still (eligible): the rotation's clock is neither read nor written.
    loose->last_rotation_clock = m.rotation.last_rotation_clock;
    m.rotation.last_rotation_clock = 0;
    via_relative_capture(ctx->via1, base, &m.via1);
    via_relative_capture(ctx->via2, base, &m.via2);

    loose->irq_clk = cs->irq_clk - base;
    loose->nmi_clk = cs->nmi_clk - base;
    loose->led_on_since = rec.led_on_since - base;
    loose->led_on_cycles = rec.led_on_cycles;
}

void leave_out_counts(via_relative_view &view, unsigned untouched)
{
    if (untouched & 1) {
        view.t1_reference = 0;
    }
    if (untouched & 2) {
        view.t2_reference = 0;
    }
}

std::array<std::uint32_t, 4> touches_of(const drive_context *ctx)
{
    return {ctx->via1->t1_touches, ctx->via1->t2_touches, ctx->via2->t1_touches, ctx->via2->t2_touches};
}

bool same(const void *a, const void *b, std::size_t n)
{
    return std::memcmp(a, b, n) == 0;
}

} // namespace

bool driveidle_wake(drive_context *ctx, CLOCK at)
{
    unit_memo &memo = memo_of(ctx);
    memo.watching = false;
    if (!eligible(ctx)) {
        return false;
    }
    drivecpu_context &cpu = ctx->cpu;
    const drivecpu_data &data = ctx->cpu_data;
    wake_state now;
    loose_clocks loose;
    capture(ctx, at, cpu.registers.pc, cpu.registers.a, cpu.registers.n, cpu.registers.z, &now, &loose);
    const wake_state whole = now;
    leave_out_counts(now.moving.via1, memo.via1_untouched);
    leave_out_counts(now.moving.via2, memo.via2_untouched);
    if (memo.kept && at + memo.duration < cpu.stop_clock && same(&now, &memo.start, sizeof now) &&
        same(data.ram, memo.start_ram.data(), RAM_BYTES) &&
        same(data.read_table, memo.reads.data(), sizeof data.read_table) &&
        same(data.store_table, memo.stores.data(), sizeof data.store_table)) {
        // The kept wake again: its end, at this wake's clocks.
        const moving_part &e = memo.end;
        drive_record &rec = ctx->record;
        interrupt_status *cs = cpu.interrupts;
        std::memcpy(ctx->cpu_data.ram, memo.end_ram.data(), RAM_BYTES);
        cpu.registers.pc = e.pc;
        cpu.last_opcode_info = e.opinfo;
        cpu.registers.a = e.a;
        cpu.registers.x = e.x;
        cpu.registers.y = e.y;
        cpu.registers.sp = e.sp;
        cpu.registers.p = e.p;
        cpu.registers.n = e.n;
        cpu.registers.z = e.z;
        cpu.rmw_flag = e.rmw_flag;
        cpu.wake_request = e.wake_request;
        cs->global_pending_int = e.global_pending;
        for (unsigned i = 0; i < cs->num_sources; ++i) {
            cs->pending_int[i] = e.pending[i];
        }
        cs->nirq = e.nirq;
        cs->nnmi = e.nnmi;
        cs->num_last_stolen_cycles = e.num_last_stolen;
        cs->irq_delay_restore = e.irq_delay_restore;
        cs->num_dma_per_opcode = e.num_dma;
        cs->last_stolen_cycles_clk = e.last_stolen_clk;
        if (memo.irq_clk_written) {
            cs->irq_clk = at + memo.irq_clk;
        }
        if (memo.nmi_clk_written) {
            cs->nmi_clk = at + memo.nmi_clk;
        }
        rec.write_latch = e.write_latch;
        rec.led_status = e.led_status;
        rec.byte_ready_line = e.byte_ready_line;
        rec.byte_ready_overflow = e.byte_ready_overflow;
        rec.read_mode = e.read_mode;
        rec.mechanics_bits = e.mechanics_bits;
        rec.read_latch = e.read_latch;
        if (memo.led_since_written) {
            rec.led_on_since = at + memo.led_on_since;
        }
        rec.led_on_cycles += memo.led_on_cycles_added;
        gcr_rotation_copy rotation = e.rotation;
        rotation.last_rotation_clock = loose.last_rotation_clock;
        gcr_rotation_put(static_cast<unsigned>(ctx->unit), rotation);
        via_relative_apply(ctx->via1, at, e.via1, memo.via1_untouched);
        via_relative_apply(ctx->via2, at, e.via2, memo.via2_untouched);
        *ctx->clock = at + memo.duration;
        ++memo.counts.set_down;
        return true;
    }
    // A wake that would not end inside this slice is neither set down nor worth watching.
    if (memo.kept && at + memo.duration >= cpu.stop_clock) {
        return false;
    }
    memo.watching = true;
    memo.watch_at = at;
    memo.watch_slice = cpu.stop_clock;
    memo.watch_start = whole;
    memo.watch_loose = loose;
    memo.watch_touches = touches_of(ctx);
    std::memcpy(memo.watch_ram.data(), data.ram, RAM_BYTES);
    std::memcpy(memo.watch_reads.data(), data.read_table, sizeof data.read_table);
    std::memcpy(memo.watch_stores.data(), data.store_table, sizeof data.store_table);
    return false;
}

void driveidle_note_trap(drive_context *ctx, CLOCK trap_clock)
{
    unit_memo &memo = memo_of(ctx);
    if (!memo.watching) {
        return;
    }
    memo.watching = false;
    if (trap_clock == CLOCK_MAX) {
        return;
    }
    const drivecpu_context &cpu = ctx->cpu;
    const CLOCK now_clk = trap_clock;
    // The whole wake ran within the slice it began in: nothing from outside reached the drive meanwhile.
    if (cpu.stop_clock != memo.watch_slice || now_clk < memo.watch_at || now_clk >= cpu.stop_clock ||
        cpu.interrupts->global_pending_int || !eligible(ctx)) {
        return;
    }
    const CLOCK at = memo.watch_at;
    wake_state end;
    loose_clocks loose;
    capture(ctx, at, IDLE_LOOP_START, cpu.registers.a, cpu.registers.n, cpu.registers.z, &end, &loose);
    const moving_part &s = memo.watch_start.moving;
    const moving_part &e = end.moving;
    // The wake changed nothing outside what a later one is set down with: not the bus (VIA 1's ports), the head, the
    // motor, the speed zone, the map, nor the rotation's clock.
    if (!same(&end.fixed, &memo.watch_start.fixed, sizeof end.fixed) || s.via1.old_port_a != e.via1.old_port_a ||
        s.via1.old_port_b != e.via1.old_port_b || ((s.mechanics_bits ^ e.mechanics_bits) & 0x04) ||
        s.rotation.zone != e.rotation.zone || loose.last_rotation_clock != memo.watch_loose.last_rotation_clock ||
        e.wake_request || !same(ctx->cpu_data.read_table, memo.watch_reads.data(), sizeof memo.watch_reads) ||
        !same(ctx->cpu_data.store_table, memo.watch_stores.data(), sizeof memo.watch_stores)) {
        return;
    }
    const std::array<std::uint32_t, 4> touches = touches_of(ctx);
    const auto untouched = [&](int first) {
        return (touches[first] == memo.watch_touches[first] ? 1u : 0u) |
               (touches[first + 1] == memo.watch_touches[first + 1] ? 2u : 0u);
    };
    memo.via1_untouched = untouched(0);
    memo.via2_untouched = untouched(2);
    memo.kept = true;
    memo.start = memo.watch_start;
    leave_out_counts(memo.start.moving.via1, memo.via1_untouched);
    leave_out_counts(memo.start.moving.via2, memo.via2_untouched);
    memo.start_ram = memo.watch_ram;
    memo.reads = memo.watch_reads;
    memo.stores = memo.watch_stores;
    memo.end = e;
    std::memcpy(memo.end_ram.data(), ctx->cpu_data.ram, RAM_BYTES);
    memo.duration = now_clk - at;
    memo.irq_clk_written = loose.irq_clk != memo.watch_loose.irq_clk;
    memo.irq_clk = loose.irq_clk;
    memo.nmi_clk_written = loose.nmi_clk != memo.watch_loose.nmi_clk;
    memo.nmi_clk = loose.nmi_clk;
    memo.led_since_written = loose.led_on_since != memo.watch_loose.led_on_since;
    memo.led_on_since = loose.led_on_since;
    memo.led_on_cycles_added = loose.led_on_cycles - memo.watch_loose.led_on_cycles;
    ++memo.counts.kept;
}

void driveidle_forget(unsigned unit_index)
{
    unit_memo &memo = memos[unit_index & 3];
    memo.watching = false;
    memo.kept = false;
}

void driveidle_set_keeping(bool on)
{
    keeping = on;
    for (unsigned unit = 0; unit < DRIVE_NUM; ++unit) {
        driveidle_forget(unit);
    }
}

driveidle_counts driveidle_counts_of(const drive_context *ctx)
{
    return memo_of(ctx).counts;
}

} // namespace ktr
