// Drive processors: context set-up, the conversion of machine cycles into drive cycles, the catch-up that
// wraps the instruction loop (the 6510 instruction set shared with the main processor, with the drive's
// byte-ready input on V and its idle traps), clock overflow and the "DRIVECPU%d" snapshot module.
#include "drive/drivecpu.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "chips/via.h"
#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/interrupt.h"
#include "core/cpu_snapshot.h"
#include "core/interrupt_snapshot.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/monitor_hooks.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "drive/drive.h"
#include "drive/driveidle.h"
#include "drive/drivereach.h"
#include "drive/iecdrive.h"
#include "drive/ieeedrive.h"
#include "drive/drivevia.h"
#include "drive/rotation.h"

namespace ktr {

namespace {

// Drive cycles at 1 MHz per machine cycle, 16.16 fixed point (PAL until the machine says otherwise).
std::uint32_t sync_factor = 66517;

constexpr CLOCK DRIVE_CLOCK_GUARD_LIMIT = 0xFFF00000u;
constexpr CLOCK LAG_LIMIT = 0xFFFFFFu;
constexpr CLOCK LAG_START_GRACE = 934639u;
constexpr unsigned SYNC_CHUNK = 4096;

constexpr bool opcode_has_two_operands(unsigned op)
{
    return (op & 0x0C) == 0x0C || ((op & 0x10) && (op & 0x09) == 0x09 && (op & 0x04) == 0);
}

// How an opcode meets the byte-ready input on V; LDA absolute may begin a poll of the serial port, LDA zp and
// LDA zp,X a poll of the RAM, BIT absolute a wait for SYNC.
enum : std::uint8_t {
    BYTE_READY_NONE, BYTE_READY_SEES_V, BYTE_READY_WRITES_V, PORT_POLL_START, RAM_POLL_START, SYNC_POLL_START
};

constexpr std::array<std::uint8_t, 256> byte_ready_use = [] {
    std::array<std::uint8_t, 256> t{};
    t[0xAD] = PORT_POLL_START;
    t[0xA5] = RAM_POLL_START;
    t[0xB5] = RAM_POLL_START;
    for (unsigned op : {0x08u, 0x50u, 0x70u}) { // PHP, BVC, BVS
        t[op] = BYTE_READY_SEES_V;
    }
    for (unsigned op : {0x61u, 0x65u, 0x69u, 0x6Du, 0x71u, 0x75u, 0x79u, 0x7Du,          // ADC
                        0xE1u, 0xE5u, 0xE9u, 0xEBu, 0xEDu, 0xF1u, 0xF5u, 0xF9u, 0xFDu,   // SBC
                        0x24u, 0x2Cu, 0x28u, 0x40u, 0xB8u, 0x6Bu,                        // BIT, PLP, RTI, CLV, ARR
                        0x63u, 0x67u, 0x6Fu, 0x73u, 0x77u, 0x7Bu, 0x7Fu,                 // RRA
                        0xE3u, 0xE7u, 0xEFu, 0xF3u, 0xF7u, 0xFBu, 0xFFu}) {              // ISC
        t[op] = BYTE_READY_WRITES_V;
    }
    t[0x2C] = SYNC_POLL_START; // BIT absolute writes V, and may begin a wait for SYNC
    return t;
}();

const char *drive_name_by_type(int type)
{
    switch (type) {
    case DRIVE_TYPE_1541: return "  1541";
    case DRIVE_TYPE_1541II: return "1541-II";
    case DRIVE_TYPE_1551: return "  1551";
    case DRIVE_TYPE_1570: return "  1570";
    case DRIVE_TYPE_1571: return "  1571";
    case DRIVE_TYPE_1571CR: return "  1571CR";
    case DRIVE_TYPE_1581: return "  1581";
    case DRIVE_TYPE_2031: return "  2031";
    case DRIVE_TYPE_2040: return "  2040";
    case DRIVE_TYPE_3040: return "  3040";
    case DRIVE_TYPE_4040: return "  4040";
    case DRIVE_TYPE_1001: return "  1001";
    case DRIVE_TYPE_8050: return "  8050";
    case DRIVE_TYPE_8250: return "  8250";
    default: return "  Drive";
    }
}

void drive_clock_overflow(CLOCK amount, void *data)
{
    drive_context *ctx = static_cast<drive_context *>(data);
    drive_record &rec = ctx->record;
    if (rec.mechanics_bits == 6) {
        gcr_rotate(&rec);
    }
    gcr_rotation_shift_clock(amount, static_cast<unsigned>(ctx->unit));
    for (CLOCK *c : {&rec.attach_clock, &rec.detach_clock, &rec.reattach_clock, &rec.led_on_since,
                     &rec.led_reported_at}) {
        if (*c) {
            *c -= amount;
        }
    }
    alarm_queue_shift_clocks(ctx->cpu.alarms, amount, -1);
    interrupt_status_shift_clocks(ctx->cpu.interrupts, amount, -1);
}

int ram_bytes_of_type(int type)
{
    switch (type) {
    case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1551: case DRIVE_TYPE_1570:
    case DRIVE_TYPE_1571: case DRIVE_TYPE_1571CR: case DRIVE_TYPE_2031:
        return 2048;
    case DRIVE_TYPE_1581:
        return 8192;
    case DRIVE_TYPE_1001: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040: case DRIVE_TYPE_4040: case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
        return 4352;
    default:
        return 0;
    }
}

constexpr std::uint32_t IDLE_LOOP_START = 0xEBFF;
constexpr unsigned ERROR_BLINK_COUNTER = 0x26C; // non-zero: the idle loop times the error LED with VIA 1's timer

// The idle trap sends the DOS back to its main loop's start and skips the loop's passes up to the next alarm or the
// end of the slice: a pass changes nothing until an alarm, an interrupt or an outside event comes. A drive still
// where the trap left it when a later slice begins (PC at the loop's start, the trap's BRK the last opcode:
// nothing has run since) sleeps on, so that where an idle drive stands does not depend on how the computer slices
// its catch-up. While the error LED blinks, the loop polls a timer and runs again at each slice, as it always did.
// When the next alarm falls within the slice, the wake it brings may be one seen before: it is then set down here,
// and the drive sleeps on from the trap where it ended.
bool idle_sleep_continues(drive_context *ctx)
{
    const drivecpu_context &cpu = ctx->cpu;
    if (cpu.registers.pc != IDLE_LOOP_START || cpu.last_opcode_info != 0 || cpu.wake_request ||
        cpu.interrupts->global_pending_int || ctx->record.idle_method != DRIVE_IDLE_TRAP_IDLE ||
        ctx->cpu_data.ram[ERROR_BLINK_COUNTER] != 0 || cpu.shortcuts_off) {
        return false;
    }
    if (const CLOCK next_alarm = alarm_queue_next_clock(cpu.alarms);
        next_alarm > *ctx->clock && next_alarm < cpu.stop_clock) {
        driveidle_wake(ctx, next_alarm);
    }
    return true;
}

// The chips of a drive and its rotation start afresh with the processor.
void reset_unit_hardware(drive_context *ctx)
{
    interrupt_status_clear_all(ctx->cpu.interrupts);
    gcr_rotation_init(&ctx->record);
    iecdrive_reset_chips(ctx);
    ieeedrive_reset_chips(ctx);
}

} // namespace

namespace {

// The branch of a poll loop is taken with these flags (BPL, BMI, BNE, BEQ).
bool poll_branch_taken(std::uint8_t branch, std::uint8_t flag_n, std::uint8_t flag_z)
{
    switch (branch) {
    case 0x10: return (flag_n & 0x80) == 0;
    case 0x30: return (flag_n & 0x80) != 0;
    case 0xD0: return flag_z != 0;
    case 0xF0: return flag_z == 0;
    default: return false;
    }
}

// The drive, as its loop left it, sits in one of the polls the loop skips and stays there whatever it reads, until an
// interrupt or a change of the bus lines: at the LDA (after the taken branch), at the AND (after the LDA) or the branch
// (after the AND) of the port poll, at the branch of the RAM poll (after its LDA), with the registers that keep the
// branch taken. The last opcode tells where in a pass it would be, so most catch-ups look no further.
[[gnu::noinline]] bool parked_in_poll(drive_context *ctx)
{
    const drivecpu_context &cpu = ctx->cpu;
    const std::int32_t pc = static_cast<std::int32_t>(cpu.registers.pc);
    const std::uint32_t last = cpu.last_opcode_info & 0xFF;
    const bool after_branch = (cpu.last_opcode_info & OPINFO_BRANCH_DELAY) &&
                              (last == 0x10 || last == 0x30 || last == 0xD0 || last == 0xF0);
    const std::uint8_t *f = cpu.fetch_base;
    if (pc < cpu.fetch_low || pc >= cpu.fetch_limit) {
        return false;
    }
    // What must follow at PC: a poll's LDA after its branch, the AND after the port poll's LDA, the port poll's
    // branch back after its AND, the RAM poll's branch back after its LDA.
    const bool next_fits = after_branch                 ? f[pc] == 0xA5 || f[pc] == 0xB5 || f[pc] == 0xAD
                           : last == 0xAD               ? f[pc] == 0x29
                           : last == 0x29               ? f[pc + 1] == 0xF9
                           : last == 0xA5 || last == 0xB5 ? f[pc + 1] == 0xFC
                                                        : false;
    if (!next_fits) {
        return false;
    }
    const auto in_window = [&](std::int32_t from, std::int32_t to) {
        return from >= cpu.fetch_low && to < cpu.fetch_limit + 3 && ((from ^ to) & 0xFF00) == 0;
    };
    // The RAM poll: LDA zp / LDA zp,X, branch back by 4.
    const std::int32_t ram_head = after_branch ? pc : (last == 0xA5 || last == 0xB5) ? pc - 2 : -1;
    if (ram_head >= 0 && in_window(ram_head, ram_head + 4) && (f[ram_head] == 0xA5 || f[ram_head] == 0xB5) &&
        f[ram_head + 3] == 0xFC && ctx->cpu_data.read_table[0] == drivemem_read_ram_2k) {
        const std::uint8_t value =
            ctx->cpu_data.ram[(f[ram_head] == 0xA5 ? f[ram_head + 1] : f[ram_head + 1] + cpu.registers.x) & 0xFF];
        if (poll_branch_taken(f[ram_head + 2], value, value) &&
            (ram_head == pc || poll_branch_taken(f[ram_head + 2], cpu.registers.n, cpu.registers.z))) {
            return true;
        }
    }
    // The serial-port poll: LDA $1800, AND #m, branch back by 7.
    const std::int32_t head = after_branch ? pc : last == 0xAD ? pc - 3 : last == 0x29 ? pc - 5 : -1;
    std::uint8_t port;
    if (head < 0 || !in_window(head, head + 7) || f[head] != 0xAD || (f[head + 1] & 0x0F) != 0 ||
        f[head + 3] != 0x29 || f[head + 6] != 0xF9 || ctx->cpu_data.read_table[f[head + 2]] != via1d_read ||
        !via1d_port_b_steady(ctx, &port)) {
        return false;
    }
    const std::uint8_t masked = port & f[head + 4];
    const std::uint8_t now = head == pc - 3 ? static_cast<std::uint8_t>(cpu.registers.a & f[head + 4]) : masked;
    return poll_branch_taken(f[head + 5], masked, masked) &&
           (head != pc - 5 ? poll_branch_taken(f[head + 5], now, now)
                           : poll_branch_taken(f[head + 5], cpu.registers.n, cpu.registers.z));
}

// A wait for SYNC whose loop starts at head: BIT $1C00 / BMI back to it, or the DOS's BIT <VIA 1's timer 1 high> /
// BPL out / BIT $1C00 / BMI back, within a page of plain memory. A pass reads the same port bits until SYNC comes
// under the head, and the timer's top bit until it runs out.
bool sync_wait_loop(const drive_context *ctx, std::uint32_t head, gcr_sync_poll *poll, via_context **timer)
{
    const drivecpu_context &cpu = ctx->cpu;
    const drivecpu_data &data = ctx->cpu_data;
    const auto at = static_cast<std::int32_t>(head);
    // Bytes of the loop, and where the branch back lands: in the window and on its page (a taken branch, 3 cycles).
    const auto fits = [&](int bytes) {
        return at >= cpu.fetch_low && at + bytes - 1 < cpu.fetch_limit && at + bytes - 1 < cpu.plain_limit &&
               ((head ^ (head + static_cast<std::uint32_t>(bytes))) & 0xFF00) == 0;
    };
    if (!fits(5)) {
        return false;
    }
    const std::uint8_t *f = cpu.fetch_base + head;
    const auto port_at = [&](int i) {
        return (f[i] & 0x0F) == VIA_PRB && data.read_table[f[i + 1]] == via2d_read;
    };
    if (f[0] != 0x2C) {
        return false;
    }
    if (f[3] == 0x30 && f[4] == 0xFB && port_at(1)) {
        *poll = {7, 3, {0, 0}, 1};
        *timer = nullptr;
        return true;
    }
    if (fits(10) && f[3] == 0x10 && f[5] == 0x2C && f[8] == 0x30 && f[9] == 0xF6 && port_at(6) &&
        (f[1] & 0x0F) == VIA_T1CH && data.read_table[f[2]] == via1d_read) {
        *poll = {13, 9, {0, 6}, 2};
        *timer = ctx->via1;
        return true;
    }
    return false;
}

// At the start of a wait for SYNC (sync_wait_loop), with nothing to serve between the passes (an IRQ the I flag holds
// off aside): the passes before the first that would see SYNC or the timeout, the slice's end or the next alarm run
// here at once, the disk brought up pass by pass as running them would. Returns the cycles they take; *read is the
// byte the last one's port read saw.
[[gnu::noinline]] CLOCK sync_wait_skip(drive_context *ctx, std::uint32_t pc, std::uint8_t *read)
{
    const drivecpu_context &cpu = ctx->cpu;
    const std::uint32_t pending = cpu.interrupts->global_pending_int;
    gcr_sync_poll poll{};
    via_context *timer = nullptr;
    if (cpu.shortcuts_off || (pending && !(pending == INT_REQ_IRQ && (cpu.registers.p & P_INTERRUPT))) ||
        !sync_wait_loop(ctx, pc, &poll, &timer)) {
        return 0;
    }
    const CLOCK clk = *ctx->clock;
    // The VIAs' timers are alarms of the drive's queue.
    const CLOCK limit =
        cpu.alarms->next_pending_clk < cpu.stop_clock ? cpu.alarms->next_pending_clk : cpu.stop_clock;
    if (limit <= clk) {
        return 0;
    }
    auto most = static_cast<unsigned>((limit - clk) / poll.period);
    if (timer) {
        // The timeout branch is taken at the first pass whose timer read sees bit 15 clear.
        const CLOCK until = via_t1_high_bit_set_until(timer, clk + 3);
        if (until < clk + 3) {
            return 0;
        }
        const auto passes = static_cast<unsigned>((until - clk - 3) / poll.period + 1);
        most = passes < most ? passes : most;
    }
    if (most < 2) {
        return 0;
    }
    const unsigned done = via2d_sync_wait_passes(ctx, clk, poll, most, read);
    if (done && timer) {
        via_note_t1_high_reads(timer, done, clk + static_cast<CLOCK>(done - 1) * poll.period + 3);
    }
    return static_cast<CLOCK>(done) * poll.period;
}

// A drive anywhere in a wait for SYNC stays in it while its reads see neither SYNC nor the timeout: it reaches every
// pass start up to the clock of the first read that could (the disk's next byte where SYNC can show, the timer's top
// bit), and from the last of them goes at least as far as the reach from the loop's start. The fewest cycles to an
// instruction that could change the bus lines, or 0 when the drive is in no such wait.
[[gnu::noinline]] CLOCK sync_wait_reach(drive_context *ctx)
{
    const drivecpu_context &cpu = ctx->cpu;
    const std::uint32_t pc = cpu.registers.pc;
    // Each of the loop's instructions is a BIT, a BPL or a BMI: most drives stand elsewhere.
    if (static_cast<std::int32_t>(pc) < cpu.fetch_low || static_cast<std::int32_t>(pc) >= cpu.fetch_limit) {
        return 0;
    }
    if (const std::uint8_t op = cpu.fetch_base[pc]; op != 0x2C && op != 0x10 && op != 0x30) {
        return 0;
    }
    gcr_sync_poll poll{};
    via_context *timer = nullptr;
    std::uint32_t head = 0;
    bool found = false;
    // The loop's instructions start at these offsets from its start.
    for (std::uint32_t off : {0u, 3u, 5u, 8u}) {
        if (pc >= off && sync_wait_loop(ctx, pc - off, &poll, &timer) &&
            (off == 0 || off == 3 || poll.period == 13)) {
            head = pc - off;
            found = true;
            break;
        }
    }
    const via_context *v2 = ctx->via2;
    if (!found || (v2->registers[VIA_DDRB] & 0x80)) {
        return 0;
    }
    const CLOCK now = *ctx->clock;
    CLOCK first = gcr_no_sync_before(&ctx->record);
    if (timer) {
        const CLOCK set_until = via_t1_high_bit_set_until(timer, now);
        first = set_until + 1 < first ? set_until + 1 : first;
    }
    if (first <= now + poll.period) {
        return 0;
    }
    return first - poll.period - now +
           drivereach_quiet_cycles(ctx, static_cast<unsigned>(ctx->unit), head, cpu.registers.sp, cpu.stack_page);
}

// After a catch-up to main_clock: while the drive sits in a poll, nothing but an interrupt, its next alarm or a change
// of the bus lines (the computer's stores, which catch it up first) can move it on, so the computer's reads of the
// bus up to the last main clock whose catch-up would stop before that alarm need not catch it up.
// The opcodes after which a drive may sit in a poll: the polls' LDAs and AND, and their branches.
constexpr std::array<bool, 256> may_sit_in_poll = [] {
    std::array<bool, 256> t{};
    for (unsigned op : {0xA5u, 0xB5u, 0xADu, 0x29u, 0x10u, 0x30u, 0xD0u, 0xF0u}) {
        t[op] = true;
    }
    return t;
}();

// The computer's reads of the bus up to the last main clock whose catch-up would stop before the drive clock
// `until` need not catch the drive up.
void quiet_until_drive_clock(drive_context *ctx, CLOCK main_clock, CLOCK until)
{
    drivecpu_context &cpu = ctx->cpu;
    constexpr CLOCK MOST = 0x100000; // well inside the lag limit
    if (until - cpu.stop_clock > MOST) {
        until = cpu.stop_clock + MOST;
    }
    // The catch-up to main_clock + n stops at stop_clock + (sync_fraction + n * step) / 65536: below `until`.
    // n = room / step through the step's reciprocal, which gives n or n + 1.
    const std::uint64_t step = ctx->cpu_data.sync_step;
    const std::uint64_t room = static_cast<std::uint64_t>(until - cpu.stop_clock) * 0x10000 - cpu.sync_fraction - 1;
    std::uint64_t n = static_cast<std::uint64_t>((static_cast<unsigned __int128>(room) * ctx->cpu_data.sync_step_recip) >> 64);
    if (n * step > room) {
        --n;
    }
    cpu.quiet_until_main_clock = main_clock + static_cast<CLOCK>(n);
}

// Called after a catch-up that may leave the drive in a poll or with interrupts held off; quiet_until_main_clock is
// main_clock already. An alarm may be due already: the slice ended before it was served.
inline void note_quiet_reads(drive_context *ctx, CLOCK main_clock)
{
    drivecpu_context &cpu = ctx->cpu;
    const std::uint32_t pending = cpu.interrupts->global_pending_int;
    const CLOCK next_alarm = alarm_queue_next_clock(cpu.alarms);
    if (cpu.wake_request || next_alarm <= cpu.stop_clock + 1) {
        return;
    }
    if (!pending && may_sit_in_poll[cpu.last_opcode_info & 0xFF] && parked_in_poll(ctx)) {
        cpu.quiet_pending_mask = ~0u;
        quiet_until_drive_clock(ctx, main_clock, next_alarm);
        return;
    }
    // In the ROM the bus stays as it is until the first instruction that could change it (the drive's clock stands
    // at the start of the one at PC). With interrupts held off, an IRQ raised meanwhile stays held off; a drive that
    // takes them has none pending, and only its timers (alarms: the bound ends at the next) or the computer's ATN
    // (a store of the computer, which catches it up first) can raise one.
    const bool held_off = (cpu.registers.p & P_INTERRUPT) != 0;
    if (ctx->record.parallel_cable || ctx->cpu_data.read_table[0] != drivemem_read_ram_2k ||
        (pending && !(held_off && interrupt_irq_held_off(pending, true, cpu.last_opcode_info)))) {
        return;
    }
    CLOCK cycles = drivereach_quiet_cycles(ctx, static_cast<unsigned>(ctx->unit), cpu.registers.pc, cpu.registers.sp,
                                           cpu.stack_page, !held_off);
    if (held_off && ctx->record.mechanics_bits == 6) {
        if (const CLOCK waiting = sync_wait_reach(ctx); waiting > cycles) {
            cycles = waiting;
        }
    }
    const CLOCK reach = *ctx->clock + cycles;
    const CLOCK until = next_alarm < reach ? next_alarm : reach;
    if (until <= cpu.stop_clock + 1) {
        return;
    }
    cpu.quiet_pending_mask = held_off ? ~static_cast<std::uint32_t>(INT_REQ_IRQ) : ~0u;
    quiet_until_drive_clock(ctx, main_clock, until);
}

} // namespace

void drivecpu_end_quiet(drive_context *ctx)
{
    ctx->cpu.quiet_until_main_clock = ctx->cpu.last_sync_main_clock;
}

void drivecpu_set_sync_factor(unsigned cycles_per_second)
{
    if (cycles_per_second == 0) {
        return;
    }
    sync_factor = static_cast<std::uint32_t>(1000000.0 / cycles_per_second * 65536.0);
    for (drive_context *ctx : drive_contexts) {
        if (ctx) {
            drivecpu_build_sync_tables(ctx);
        }
    }
}

void drivecpu_build_sync_tables(drive_context *ctx)
{
    std::uint32_t step = sync_factor * static_cast<std::uint32_t>(ctx->record.clock_mhz);
    std::uint32_t sum = 0;
    for (unsigned i = 0; i <= SYNC_CHUNK; ++i) {
        ctx->cpu_data.sync_whole[i] = sum >> 16;
        ctx->cpu_data.sync_fraction_step[i] = sum & 0xFFFF;
        sum += step;
    }
    ctx->cpu_data.sync_step = step;
    ctx->cpu_data.sync_step_recip = step ? ~std::uint64_t{0} / step + 1 : 0;
}

void drivecpu_setup_context(drive_context *ctx)
{
    drivecpu_context &cpu = ctx->cpu;
    std::snprintf(cpu.snapshot_name, sizeof cpu.snapshot_name, "DRIVECPU%d", ctx->unit);
    std::snprintf(cpu.alarm_queue_name, sizeof cpu.alarm_queue_name, "DRIVE#%d", ctx->unit + DRIVE_FIRST_UNIT);
    cpu.interrupts = interrupt_status_create();
    interrupt_status_setup(cpu.interrupts, &cpu.last_opcode_info);
    cpu.stack_page = ctx->cpu_data.ram + 0x100;
    drivecpu_build_sync_tables(ctx);
}

void drivecpu_timing_init_all()
{
    for (drive_context *ctx : drive_contexts) {
        if (!ctx || ctx->cpu.alarms) {
            continue;
        }
        ctx->cpu.guard = clock_guard_create(ctx->clock, DRIVE_CLOCK_GUARD_LIMIT);
        ctx->cpu.alarms = alarm_queue_create(ctx->cpu.alarm_queue_name);
        clock_guard_add_hook(ctx->cpu.guard, drive_clock_overflow, ctx);
        iecdrive_init_chips(ctx);
        ieeedrive_init_chips(ctx);
    }
}

void drivecpu_shutdown(drive_context *ctx)
{
    iecdrive_free_chips(ctx);
    ieeedrive_free_chips(ctx);
    if (ctx->cpu.alarms) {
        alarm_queue_free(ctx->cpu.alarms);
        ctx->cpu.alarms = nullptr;
    }
    if (ctx->cpu.guard) {
        clock_guard_free(ctx->cpu.guard);
        ctx->cpu.guard = nullptr;
    }
    if (ctx->cpu.interrupts) {
        interrupt_status_free(ctx->cpu.interrupts);
        ctx->cpu.interrupts = nullptr;
    }
}

void drivecpu_resync(drive_context *ctx)
{
    ctx->cpu.last_sync_main_clock = drive_host_clock();
    ctx->cpu.overshoot_cycles = 0;
    drivecpu_end_quiet(ctx);
}

void drivecpu_wake(drive_context *ctx)
{
    ctx->cpu.wake_request = 1;
    drivecpu_end_quiet(ctx);
}

void drivecpu_reset(drive_context *ctx)
{
    *ctx->clock = 0;
    ctx->cpu.wake_request = 0;
    drivecpu_resync(ctx);
    interrupt_request_reset(ctx->cpu.interrupts);
}

void drivecpu_check_lag(drive_context *ctx)
{
    if (drive_host_clock() - ctx->cpu.last_sync_main_clock > LAG_LIMIT && *ctx->clock > LAG_START_GRACE) {
        log_write_message(ctx->record.log, "Skipping cycles.");
        ctx->cpu.last_sync_main_clock = drive_host_clock();
        drivecpu_end_quiet(ctx);
    }
}

void drivecpu_refresh_fetch(drive_context *ctx)
{
    drivecpu_context &cpu = ctx->cpu;
    std::uint32_t pc = cpu.registers.pc;
    cpu.fetch_low = 0;
    cpu.fetch_type = ctx->record.type;
    cpu.fetch_rom_start = ctx->record.rom_fetch_start;
    if (ctx->record.type == DRIVE_TYPE_1001) {
        cpu.fetch_base = nullptr;
        cpu.fetch_limit = -1;
    } else if (pc <= 0x1FFF) {
        cpu.fetch_base = ctx->cpu_data.ram;
        cpu.fetch_limit = ctx->record.type == DRIVE_TYPE_1581 ? 0x1FFD : 0x07FD;
    } else if (pc >= ctx->record.rom_fetch_start) {
        // Kept as an integer offset: the base lies before the ROM image, and only base + PC (at least $8000)
        // is ever read.
        cpu.fetch_base = reinterpret_cast<const std::uint8_t *>(reinterpret_cast<std::uintptr_t>(ctx->record.rom) -
                                                                0x8000u);
        cpu.fetch_limit = 0xFFFD;
        cpu.fetch_low = ctx->record.rom_fetch_start;
    } else {
        cpu.fetch_base = nullptr;
        cpu.fetch_limit = -1;
    }
    // An instruction fetched below the limit has its dummy reads in the window's pages, up to the limit's + 2.
    cpu.plain_limit = cpu.fetch_limit;
    if (cpu.fetch_limit >= 0) {
        const drive_read_func *table = ctx->cpu_data.read_table;
        for (std::int32_t page = cpu.fetch_low >> 8; page <= (cpu.fetch_limit + 2) >> 8; ++page) {
            if (table[page] != drivemem_read_rom && table[page] != drivemem_read_ram_2k) {
                cpu.plain_limit = -1;
                break;
            }
        }
    }
}

void drive_set_clock_mhz(drive_context *ctx, int mhz)
{
    if (ctx->record.mechanics_bits == 6) {
        gcr_rotate(&ctx->record);
    }
    ctx->record.clock_mhz = mhz;
    drivecpu_build_sync_tables(ctx);
    gcr_rotation_build_tables(mhz == 2, static_cast<unsigned>(ctx->unit));
}

// ---------------------------------------------------------------------------------------------
// The instruction loop.

namespace {

// The clock from which an instruction's end goes back to the loop's top: the slice's end or the next alarm, whichever
// comes first, or at once while a request is pending that the I flag does not hold off (only an IRQ, the I flag set
// before the last instruction). Only a chip's handler (an access, an alarm) sets alarms or raises requests, and only
// CLI, PLP and RTI can let in an IRQ the I flag held off: the loop derives the limit afresh after each.
[[gnu::always_inline]] inline CLOCK drive_loop_limit(const drivecpu_context &cpu, std::uint8_t reg_p)
{
    const std::uint32_t pending = cpu.interrupts->global_pending_int;
    // interrupt_irq_held_off, written out: through the call the loop came out 2 % slower.
    if (pending && !(pending == INT_REQ_IRQ && (reg_p & P_INTERRUPT) && !(cpu.last_opcode_info & OPINFO_I_SET))) {
        return 0;
    }
    const CLOCK next_alarm = cpu.alarms->next_pending_clk;
    return next_alarm < cpu.stop_clock ? next_alarm : cpu.stop_clock;
}

// Pages whose handler is the plain ROM or 2K RAM one are read and written in place, doing what the handler does;
// every other page, and one the monitor watches (its handler is then another), goes through its handler, after which
// the loop's limit is derived afresh.
[[gnu::always_inline]] inline std::uint8_t drive_load(drive_context *ctx, drivecpu_data *data, std::uint32_t page,
                                                     std::uint16_t address, CLOCK &limit, std::uint8_t reg_p)
{
    const drive_read_func f = data->read_table[page];
    if (f == drivemem_read_rom) {
        return ctx->record.rom[address & 0x7FFF];
    }
    if (f == drivemem_read_ram_2k) {
        return data->ram[address & 0x7FF];
    }
    const std::uint8_t value = f(ctx, address);
    limit = drive_loop_limit(ctx->cpu, reg_p);
    return value;
}

[[gnu::always_inline]] inline void drive_store(drive_context *ctx, drivecpu_data *data, std::uint32_t page,
                                              std::uint16_t address, std::uint8_t value, CLOCK &limit,
                                              std::uint8_t reg_p)
{
    const drive_store_func f = data->store_table[page];
    if (f == drivemem_store_ram_2k) {
        data->ram[address & 0x7FF] = value;
    } else {
        f(ctx, address, value);
        limit = drive_loop_limit(ctx->cpu, reg_p);
    }
}

// CLI, PLP and RTI may clear the I flag and let a held-off IRQ in: their end goes back to the loop's top. (Setting
// it needs nothing: an IRQ it could concern was pending before, and the limit already sends the loop to the top.)
constexpr bool clears_i_flag(unsigned op)
{
    return op == 0x28 || op == 0x40 || op == 0x58;
}

} // namespace

#define CLK clk
#define LOAD(a) (drive_load(ctx, data, (a) >> 8, static_cast<std::uint16_t>(a), limit, reg_p))
#define STORE(a, v)                                                                                     \
    (drive_store(ctx, data, (a) >> 8, static_cast<std::uint16_t>(a), static_cast<std::uint8_t>(v), limit, reg_p))
// A taken branch fetched inside a window of plain pages reads them to no effect.
#define BRANCH_DUMMY_LOAD(a)                                                                            \
    do {                                                                                                \
        if (static_cast<std::int32_t>(reg_pc) >= cpu.plain_limit) {                                     \
            LOAD(a);                                                                                    \
        }                                                                                               \
    } while (0)
#define LOAD_ZP(a) (drive_load(ctx, data, 0, static_cast<std::uint16_t>((a) & 0xFF), limit, reg_p))
#define STORE_ZP(a, v)                                                                                  \
    (drive_store(ctx, data, 0, static_cast<std::uint16_t>((a) & 0xFF), static_cast<std::uint8_t>(v), limit, reg_p))
#define LOAD_ZP_TAB(a) LOAD_ZP(a)
#define STORE_ZP_TAB(a, v) STORE_ZP(a, v)
#define RMW_STORE(a, v)   \
    do {                  \
        cpu.rmw_flag = 1; \
        STORE((a), (v));  \
        cpu.rmw_flag = 0; \
    } while (0)
// The flag is for a handler's eyes: a store to plain RAM needs none.
#define STORE_ZP_RMW(a, v)                                                                              \
    do {                                                                                                \
        if (data->store_table[0] == drivemem_store_ram_2k) {                                            \
            data->ram[(a) & 0xFF] = static_cast<std::uint8_t>(v);                                       \
        } else {                                                                                        \
            cpu.rmw_flag = 1;                                                                           \
            STORE_ZP((a), (v));                                                                         \
            cpu.rmw_flag = 0;                                                                           \
        }                                                                                               \
    } while (0)
#define PUSH(v) (cpu.stack_page[reg_sp--] = static_cast<std::uint8_t>(v))
#define PULL() (cpu.stack_page[++reg_sp])
#define STATUS_BYTE() static_cast<std::uint8_t>(reg_p | (flag_n & P_SIGN) | P_UNUSED | (flag_z ? 0 : P_ZERO))
#define LOAD_STATUS(s)                  \
    do {                                \
        std::uint8_t s_ = (s);          \
        reg_p = s_ & 0x7D;              \
        flag_n = s_;                    \
        flag_z = (s_ & P_ZERO) ? 0 : 1; \
    } while (0)
// A jump within the fetch window keeps it: the window of any PC inside it is the same window.
// Only the window's derivation reads the exported PC inside the loop.
#define JUMP(addr)                                                                                      \
    do {                                                                                                \
        reg_pc = (addr) & 0xFFFF;                                                                       \
        if (static_cast<std::int32_t>(reg_pc) >= cpu.fetch_limit ||                                     \
            static_cast<std::int32_t>(reg_pc) < cpu.fetch_low) {                                        \
            cpu.registers.pc = reg_pc;                                                                  \
            drivecpu_refresh_fetch(ctx);                                                                \
        }                                                                                               \
    } while (0)
// Where the map may have changed meanwhile (entry, reset, the monitor): the window is derived afresh.
#define JUMP_REFRESH(addr)                  \
    do {                                    \
        reg_pc = (addr) & 0xFFFF;           \
        cpu.registers.pc = reg_pc;          \
        drivecpu_refresh_fetch(ctx);        \
    } while (0)
// X, Y, SP and P are the context's own (the loop works on them in place): only A, N, Z and PC move.
#define EXPORT_REGISTERS()                      \
    do {                                        \
        cpu.registers.pc = reg_pc & 0xFFFF;     \
        cpu.registers.a = reg_a;                \
        cpu.registers.n = flag_n;               \
        cpu.registers.z = flag_z;               \
    } while (0)
#define IMPORT_REGISTERS()             \
    do {                               \
        reg_a = cpu.registers.a;       \
        flag_n = cpu.registers.n;      \
        flag_z = cpu.registers.z;      \
        JUMP_REFRESH(cpu.registers.pc); \
    } while (0)
// A catch-up's entry: the window the last one left holds while PC lies inside it and the type and ROM start it was
// derived for are still the drive's (the window of any PC inside it is the same window; the bytes are read in place).
#define IMPORT_REGISTERS_ON_ENTRY()                                                                     \
    do {                                                                                                \
        reg_a = cpu.registers.a;                                                                        \
        flag_n = cpu.registers.n;                                                                       \
        flag_z = cpu.registers.z;                                                                       \
        reg_pc = cpu.registers.pc & 0xFFFF;                                                             \
        cpu.registers.pc = reg_pc;                                                                      \
        if (static_cast<std::int32_t>(reg_pc) >= cpu.fetch_limit ||                                     \
            static_cast<std::int32_t>(reg_pc) < cpu.fetch_low || cpu.fetch_type != rec.type ||          \
            cpu.fetch_rom_start != rec.rom_fetch_start) {                                               \
            drivecpu_refresh_fetch(ctx);                                                                \
        }                                                                                               \
    } while (0)
#define JUMP_VECTOR(vec)                                                    \
    do {                                                                    \
        std::uint32_t lo_ = LOAD(vec);                                      \
        std::uint32_t hi_ = LOAD((vec) + 1);                                \
        JUMP(lo_ | (hi_ << 8));                                             \
    } while (0)
#define DO_INTERRUPT(vec)                             \
    do {                                              \
        reg_p &= static_cast<std::uint8_t>(~P_BREAK); \
        PUSH(reg_pc >> 8);                            \
        PUSH(reg_pc & 0xFF);                          \
        PUSH(STATUS_BYTE());                          \
        reg_p |= P_INTERRUPT;                         \
        JUMP_VECTOR(vec);                             \
        CLK += 7;                                     \
        opinfo = 0;                                   \
    } while (0)
// The processor and the unit's chips start afresh; a monitor request waiting for this drive stays.
#define DO_RESET()                                                               \
    do {                                                                         \
        interrupt_clear_reset_request(cs);                                       \
        const bool monitor_pending_ = (cs->global_pending_int & INT_REQ_MONITOR) != 0; \
        log_write_message(rec.log, "RESET.");                                    \
        clk = 6;                                                                 \
        reset_unit_hardware(ctx);                                                \
        if (monitor_pending_) {                                                  \
            interrupt_request_monitor(cs);                                       \
        }                                                                        \
        JUMP_VECTOR_REFRESH(0xFFFC);                                             \
    } while (0)
#define JUMP_VECTOR_REFRESH(vec)                                            \
    do {                                                                    \
        std::uint32_t lo_ = LOAD(vec);                                      \
        std::uint32_t hi_ = LOAD((vec) + 1);                                \
        JUMP_REFRESH(lo_ | (hi_ << 8));                                     \
    } while (0)
#define last_opcode_word opinfo
// Only an IRQ is pending and the I flag, set before the last instruction, holds it off: serving the requests would
// do nothing, so the next instruction runs as if none were pending (a fast loader runs whole under SEI with its
// VIA's IRQ pending).
// interrupt_irq_held_off, written out as drive_loop_limit has it.
#define IRQ_HELD_OFF() \
    (cs->global_pending_int == INT_REQ_IRQ && (reg_p & P_INTERRUPT) && !(opinfo & OPINFO_I_SET))

namespace {

void drivecpu_execute(drive_context *ctx)
{
    drivecpu_context &cpu = ctx->cpu;
    drivecpu_data *const data = &ctx->cpu_data;
    drive_record &rec = ctx->record;
    CLOCK &clk = *ctx->clock;
    std::uint32_t &opinfo = cpu.last_opcode_info;
    // Read from the context where they are used: copies would be more values for the loop to keep.
    interrupt_status *const &cs = cpu.interrupts;
    alarm_queue *const &queue = cpu.alarms;

    constexpr bool loop_exit_requested = false;
    // A, N and Z are the loop's own; X, Y, SP and P stay in the context, which spares a catch-up's entry and exit
    // their copies (the loop could not keep them all in host registers anyway).
    std::uint8_t reg_a, flag_n, flag_z;
    std::uint8_t &reg_x = cpu.registers.x;
    std::uint8_t &reg_y = cpu.registers.y;
    std::uint8_t &reg_sp = cpu.registers.sp;
    std::uint8_t &reg_p = cpu.registers.p;
    std::uint32_t reg_pc;
    CLOCK limit = 0;

    // Threaded dispatch: an instruction that leaves nothing to serve (its end below the loop's limit, its successor
    // in the fetch window) fetches the next opcode itself and jumps straight to its code, or to the byte-ready step
    // for an opcode that meets the byte-ready input, or to the step before CLI, PLP and RTI. The rest goes round the
    // loop.
#include "core/6510labels.h"
#define DRIVE_ROUTE(n) \
    (clears_i_flag(n) ? &&i_flag_op : byte_ready_use[n] ? &&byte_ready : &&opcode_##n)
#define DRIVE_ROUTE_ROW(h)                                                                              \
    DRIVE_ROUTE(0x##h##0), DRIVE_ROUTE(0x##h##1), DRIVE_ROUTE(0x##h##2), DRIVE_ROUTE(0x##h##3),         \
        DRIVE_ROUTE(0x##h##4), DRIVE_ROUTE(0x##h##5), DRIVE_ROUTE(0x##h##6), DRIVE_ROUTE(0x##h##7),     \
        DRIVE_ROUTE(0x##h##8), DRIVE_ROUTE(0x##h##9), DRIVE_ROUTE(0x##h##A), DRIVE_ROUTE(0x##h##B),     \
        DRIVE_ROUTE(0x##h##C), DRIVE_ROUTE(0x##h##D), DRIVE_ROUTE(0x##h##E), DRIVE_ROUTE(0x##h##F)
    static const void *const route[256] = {
        DRIVE_ROUTE_ROW(0), DRIVE_ROUTE_ROW(1), DRIVE_ROUTE_ROW(2), DRIVE_ROUTE_ROW(3),
        DRIVE_ROUTE_ROW(4), DRIVE_ROUTE_ROW(5), DRIVE_ROUTE_ROW(6), DRIVE_ROUTE_ROW(7),
        DRIVE_ROUTE_ROW(8), DRIVE_ROUTE_ROW(9), DRIVE_ROUTE_ROW(A), DRIVE_ROUTE_ROW(B),
        DRIVE_ROUTE_ROW(C), DRIVE_ROUTE_ROW(D), DRIVE_ROUTE_ROW(E), DRIVE_ROUTE_ROW(F),
    };
#undef DRIVE_ROUTE_ROW
#undef DRIVE_ROUTE

    IMPORT_REGISTERS_ON_ENTRY();
    // The catch-up calls the loop only below the stop clock.
    goto entered;

    for (;;) {
    top:
        if (clk >= cpu.stop_clock) {
            break;
        }
    entered:
        if (queue->next_pending_clk <= clk) {
            alarm_dispatch_due(queue, &clk);
        }

        if (cs->global_pending_int && !IRQ_HELD_OFF()) {
#define REQUEST_MON_SPACE (MON_SPACE_DISK8 + ctx->unit)
#define REQUEST_MONITOR_ENTRY() EXPORT_REGISTERS()
#include "core/6510requests.h"
#undef REQUEST_MONITOR_ENTRY
#undef REQUEST_MON_SPACE
        }

#define FETCH_BASE cpu.fetch_base
#define FETCH_LIMIT cpu.fetch_limit
#include "core/6510fetch.h"
#undef FETCH_BASE
#undef FETCH_LIMIT
        opinfo = op;
        limit = drive_loop_limit(cpu, reg_p);
        goto *route[op];

    i_flag_op:
        limit = 0; // CLI, PLP, RTI: the instruction's end looks at a held-off IRQ again
        if (!byte_ready_use[op]) {
            goto *opcode_code[op];
        }

    byte_ready:
        // The byte-ready signal is wired to the processor's overflow input: its edge sets V, which PHP, BVC
        // and BVS see, and every instruction that writes V overrides a pending edge.
        if (const std::uint8_t use = byte_ready_use[op]; use == PORT_POLL_START) {
            // LDA $1800; AND #m; BEQ/BNE back to the LDA, within a page: while the branch is taken, every pass reads
            // the same byte (the bus lines change only with the computer's stores, which catch the drive up first)
            // and leaves the same registers. The passes up to the slice's end or the next alarm are skipped,
            // landing on the pass boundary where running them would. 4 + 2 + 3 cycles a pass.
            std::uint8_t port_;
            if (cpu.stop_clock - clk >= 2 * 9 && static_cast<std::int32_t>(reg_pc + 4) < cpu.fetch_limit &&
                cpu.fetch_base[reg_pc + 3] == 0x29 &&
                (cpu.fetch_base[reg_pc + 5] == 0xF0 || cpu.fetch_base[reg_pc + 5] == 0xD0) &&
                cpu.fetch_base[reg_pc + 6] == 0xF9 && ((reg_pc ^ (reg_pc + 7)) & 0xFF00) == 0 && (p1 & 0x0F) == 0 &&
                data->read_table[p2] == via1d_read && !cs->global_pending_int && !cpu.shortcuts_off &&
                via1d_port_b_steady(ctx, &port_)) {
                const std::uint8_t *f_ = cpu.fetch_base + reg_pc;
                const std::uint8_t masked_ = port_ & f_[4];
                const CLOCK limit_ = queue->next_pending_clk < cpu.stop_clock ? queue->next_pending_clk
                                                                                : cpu.stop_clock;
                if ((f_[5] == 0xF0) == (masked_ == 0) && limit_ > clk && limit_ - clk >= 2 * 9) {
                    clk += (limit_ - clk) / 9 * 9;
                    reg_a = masked_;
                    flag_n = flag_z = masked_;
                    cpu.registers.pc = reg_pc;
                    opinfo = f_[5] | OPINFO_BRANCH_DELAY;
                    via1d_port_b_note_reads(ctx, port_);
                    goto top;
                }
            }
        } else if (use == RAM_POLL_START) {
            // LDA zp or LDA zp,X, then BPL/BMI/BNE/BEQ back to it within a page: only the drive's own code changes
            // its RAM, and here only an interrupt could, so while no interrupt is pending the passes up to the
            // slice's end or the next alarm read the same byte. 3 (4 with X) + 3 cycles a pass.
            if (cpu.stop_clock - clk >= 2 * 6 && static_cast<std::int32_t>(reg_pc + 2) < cpu.fetch_limit &&
                cpu.fetch_base[reg_pc + 3] == 0xFC &&
                ((reg_pc ^ (reg_pc + 4)) & 0xFF00) == 0 && data->read_table[0] == drivemem_read_ram_2k &&
                !cs->global_pending_int && !cpu.shortcuts_off) {
                const std::uint8_t branch_ = cpu.fetch_base[reg_pc + 2];
                const std::uint8_t value_ = data->ram[(op == 0xA5 ? p1 : p1 + reg_x) & 0xFF];
                const bool taken_ = branch_ == 0x10   ? (value_ & 0x80) == 0
                                    : branch_ == 0x30 ? (value_ & 0x80) != 0
                                    : branch_ == 0xD0 ? value_ != 0
                                    : branch_ == 0xF0 ? value_ == 0
                                                      : false;
                const CLOCK pass_ = op == 0xA5 ? 6 : 7;
                const CLOCK limit_ = queue->next_pending_clk < cpu.stop_clock ? queue->next_pending_clk
                                                                                : cpu.stop_clock;
                if (taken_ && limit_ > clk && limit_ - clk >= 2 * pass_) {
                    clk += (limit_ - clk) / pass_ * pass_;
                    reg_a = value_;
                    flag_n = flag_z = value_;
                    cpu.registers.pc = reg_pc;
                    opinfo = branch_ | OPINFO_BRANCH_DELAY;
                    goto top;
                }
            }
        } else if (use) {
            if (use == SYNC_POLL_START && rec.mechanics_bits == 6 && cpu.stop_clock - clk >= 2 * 7) {
                std::uint8_t read_;
                if (const CLOCK cycles_ = sync_wait_skip(ctx, reg_pc, &read_)) {
                    // Where the skipped passes' last BMI left the drive.
                    clk += cycles_;
                    flag_n = read_;
                    flag_z = reg_a & read_;
                    reg_p = static_cast<std::uint8_t>((reg_p & ~P_OVERFLOW) | (read_ & P_OVERFLOW));
                    cpu.registers.pc = reg_pc;
                    opinfo = 0x30 | OPINFO_BRANCH_DELAY;
                    goto top;
                }
            }
            if (rec.mechanics_bits == 6) {
                gcr_rotate(&rec);
                if (use == BYTE_READY_SEES_V && rec.byte_ready_overflow) {
                    reg_p |= P_OVERFLOW;
                }
            }
            if (use >= BYTE_READY_WRITES_V) {
                rec.byte_ready_overflow = 0;
            }
        }

#define CPU_OPCODE(n) \
    case n:           \
    opcode_##n:
#define CPU_OPCODE_DONE                                                                                 \
    do {                                                                                                \
        if (clk >= limit || static_cast<std::int32_t>(reg_pc) >= cpu.fetch_limit) {                     \
            goto top;                                                                                   \
        }                                                                                               \
        const std::uint8_t *f_ = cpu.fetch_base + reg_pc;                                               \
        op = f_[0];                                                                                     \
        p1 = f_[1];                                                                                     \
        p2 = f_[2];                                                                                     \
        opinfo = op;                                                                                    \
        goto *route[op];                                                                                \
    } while (0)
#include "core/6510core.h"
#undef CPU_OPCODE_DONE
#undef CPU_OPCODE
        goto next;

    do_brk: {
        // The idle-trap sites the ROM patch puts BRKs on.
        std::uint32_t at = reg_pc & 0xFFFF;
        if (at == 0xEC9B || at == 0xEAD9) {
            JUMP(at == 0xEC9B ? 0xEBFF : 0xEABD);
            // An interrupt already pending is served at once (it is taken after the loop's CLI).
            if (rec.idle_method == DRIVE_IDLE_TRAP_IDLE && (!cs->global_pending_int || cpu.shortcuts_off)) {
                cpu.wake_request = 0;
                CLOCK next_alarm = alarm_queue_next_clock(queue);
                CLOCK target = next_alarm < cpu.stop_clock ? next_alarm : cpu.stop_clock;
                if (at == 0xEC9B) {
                    // With the slice's end as the target the loop ends next, standing as the trap left it.
                    if (target == cpu.stop_clock) {
                        cpu.idle_trap_seen |= 1;
                        cpu.idle_trap_clock = clk;
                    } else {
                        cpu.idle_trap_seen = 2;
                    }
                }
                if (target > clk) {
                    clk = target;
                }
            }
            goto next;
        }
        if (at == 0xDAEE) {
            JUMP(0xDAF6);
            goto next;
        }
        std::uint32_t ret = (reg_pc + 2) & 0xFFFF;
        PUSH(ret >> 8);
        CLK += 5;
        PUSH(ret & 0xFF);
        reg_p |= P_BREAK;
        PUSH(STATUS_BYTE());
        reg_p |= P_INTERRUPT;
        JUMP_VECTOR(0xFFFE);
        goto next;
    }

    do_jam: {
        CLK -= 2;
        EXPORT_REGISTERS();
        int answer = machine_report_jam("%s CPU: JAM at $%04X  ", drive_name_by_type(rec.type),
                                        static_cast<unsigned>(reg_pc & 0xFFFF));
        if (answer == JAM_RESET || answer == JAM_HARD_RESET) {
            JUMP(0xEAA0);
            machine_request_reset(answer == JAM_RESET ? MACHINE_RESET_MODE_SOFT : MACHINE_RESET_MODE_HARD);
        } else if (answer == JAM_MONITOR) {
            mon_event_space = MON_SPACE_DISK8 + ctx->unit;
            mon_run_session();
            IMPORT_REGISTERS();
        } else {
            // Still jammed: one cycle per repetition.
            CLK += 1;
        }
    }

    // No DMA steals a drive's cycles: its status never holds a steal record to clear between instructions.
    next:;
    }

    EXPORT_REGISTERS();
    if (cpu.idle_trap_seen) {
        driveidle_note_trap(ctx, cpu.idle_trap_seen == 1 ? cpu.idle_trap_clock : CLOCK_MAX);
        cpu.idle_trap_seen = 0;
    }
}

} // namespace

#undef last_opcode_word
#undef IRQ_HELD_OFF

void drivecpu_run_until(drive_context *ctx, CLOCK main_clock)
{
    drivecpu_context &cpu = ctx->cpu;
    drivecpu_check_lag(ctx);
    if (static_cast<std::int32_t>(main_clock - cpu.last_sync_main_clock) <= 0) {
        return;
    }
    CLOCK remaining = main_clock - cpu.last_sync_main_clock;
    do {
        const unsigned chunk = remaining > SYNC_CHUNK ? SYNC_CHUNK : remaining;
        remaining -= chunk;
        // Both fractions are below 1: their sum carries at most one cycle, taken without a branch (which way it
        // goes follows no pattern a predictor could learn).
        const std::uint32_t fraction = cpu.sync_fraction + ctx->cpu_data.sync_fraction_step[chunk];
        const CLOCK stop = *ctx->clock + ctx->cpu_data.sync_whole[chunk] - cpu.overshoot_cycles + (fraction >> 16);
        cpu.sync_fraction = fraction & 0xFFFF;
        cpu.stop_clock = stop;
        // The last instruction of the previous slice may already have run past this one.
        if (*ctx->clock < stop) {
            if (!idle_sleep_continues(ctx)) {
                drivecpu_execute(ctx);
            } else if (const CLOCK next_alarm = alarm_queue_next_clock(cpu.alarms); next_alarm >= cpu.stop_clock) {
                *ctx->clock = cpu.stop_clock;
            } else {
                // Woken by the alarm, at its clock.
                if (next_alarm > *ctx->clock) {
                    *ctx->clock = next_alarm;
                }
                drivecpu_execute(ctx);
            }
        }
        cpu.overshoot_cycles = *ctx->clock - cpu.stop_clock;
    } while (remaining);
    cpu.last_sync_main_clock = main_clock;
    cpu.quiet_until_main_clock = main_clock;
    if (!cpu.shortcuts_off) {
        note_quiet_reads(ctx, main_clock);
    }
    // A drive at 2 MHz counts twice as fast as the computer: its own guard must not wait for the computer's.
    if (*ctx->clock >= DRIVE_CLOCK_GUARD_LIMIT && cpu.guard) {
        clock_guard_check(cpu.guard);
    }
}

void drive_rebase_clocks_all(CLOCK amount)
{
    for (drive_context *ctx : drive_contexts) {
        if (!ctx) {
            continue;
        }
        if (amount) {
            if (ctx->record.enabled) {
                if (ctx->cpu.last_sync_main_clock < amount) {
                    // A lag no catch-up needs (the clock was just set from a snapshot, whose drive state
                    // replaces this one) is skipped: running it would hold the machine for minutes.
                    if (drive_host_clock() + amount - ctx->cpu.last_sync_main_clock > LAG_LIMIT) {
                        ctx->cpu.last_sync_main_clock = drive_host_clock() + amount;
                    } else {
                        drive_run_all_until(drive_host_clock() + amount);
                    }
                }
                ctx->cpu.last_sync_main_clock -= amount;
            } else {
                ctx->cpu.last_sync_main_clock = drive_host_clock();
            }
            drivecpu_end_quiet(ctx);
        }
        if (ctx->cpu.guard) {
            clock_guard_check(ctx->cpu.guard);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshot module "DRIVECPU%d" 1.1: the drive's clock, A, X, Y, SP, PC, the status byte, the last-opcode info,
// the computer's clock at the last catch-up, the catch-up's fraction and overshoot, then the interrupt status's
// clocks, the RAM and the interrupt status's counts.

namespace {

// What the module holds before the interrupt status's clocks, read and checked before the drive changes.
struct drivecpu_snapshot_fields {
    std::uint32_t clock = 0;
    cpu_snapshot_registers registers;
    std::uint32_t last_opcode_info = 0;
    std::uint32_t last_sync_main_clock = 0;
    std::uint32_t sync_fraction = 0;
    std::uint32_t overshoot_cycles = 0;
};

// The catch-up with the computer runs for these: out of range they would hold the drive for hours. A writer
// writes what the drive holds.
bool catch_up_in_range(snapshot_writer &, const drivecpu_snapshot_fields &, const drive_context *)
{
    return true;
}
bool catch_up_in_range(snapshot_reader &, const drivecpu_snapshot_fields &f, const drive_context *ctx)
{
    if (f.sync_fraction > 0xFFFF || f.overshoot_cycles > LAG_LIMIT) {
        log_write_error(ctx->record.log, "Snapshot module %s: sync fraction %u or overshoot %u out of range.",
                        ctx->cpu.snapshot_name, f.sync_fraction, f.overshoot_cycles);
        return false;
    }
    return true;
}

// The module's fields in file order; true when the module went through whole (a reader's counts block may be
// missing). `take_fields` runs once the fields before the interrupt status are in and checked: a reader resets
// the drive there and applies them, before the interrupt blocks and the RAM are read into the drive itself.
template <class Io, class TakeFields>
bool drivecpu_fields(Io &io, drivecpu_snapshot_fields &f, drive_context *ctx, snapshot_module *m,
                     TakeFields &&take_fields)
{
    io.u32(f.clock);
    cpu_snapshot_register_fields(io, f.registers);
    io.u32(f.last_opcode_info);
    io.u32(f.last_sync_main_clock);
    io.u32(f.sync_fraction);
    io.u32(f.overshoot_cycles);
    if (io.failed() || !catch_up_in_range(io, f, ctx)) {
        return false;
    }
    take_fields();
    interrupt_status *cs = ctx->cpu.interrupts;
    const int n = ram_bytes_of_type(ctx->record.type);
    if (!interrupt_snapshot_clocks(io, m, cs) ||
        (n > 0 && !io.bytes(ctx->cpu_data.ram, static_cast<std::size_t>(n)))) {
        return false;
    }
    interrupt_snapshot_counts(io, m, cs); // older snapshots lack the counts block
    return !io.failed();
}

} // namespace

int drivecpu_snapshot_write(drive_context *ctx, snapshot_file *s)
{
    drivecpu_context &cpu = ctx->cpu;
    snapshot_module *m = snapshot_begin_module(s, cpu.snapshot_name, 1, 1);
    if (!m) {
        return -1;
    }
    drivecpu_snapshot_fields f;
    f.clock = static_cast<std::uint32_t>(*ctx->clock);
    f.registers = cpu_snapshot_capture(cpu.registers);
    f.last_opcode_info = cpu.last_opcode_info;
    f.last_sync_main_clock = static_cast<std::uint32_t>(cpu.last_sync_main_clock);
    f.sync_fraction = cpu.sync_fraction;
    f.overshoot_cycles = static_cast<std::uint32_t>(cpu.overshoot_cycles);
    snapshot_writer writer(m);
    const bool whole = drivecpu_fields(writer, f, ctx, m, [] {});
    const int ended = snapshot_end_module(m);
    return whole && ended == 0 ? 0 : -1;
}

int drivecpu_snapshot_read(drive_context *ctx, snapshot_file *s)
{
    drivecpu_context &cpu = ctx->cpu;
    std::uint8_t major = 0, minor = 0;
    snapshot_module *m = snapshot_find_module(s, cpu.snapshot_name, &major, &minor);
    if (!m) {
        return -1;
    }
    drivecpu_snapshot_fields f;
    const auto take_fields = [&] {
        drivecpu_reset(ctx);
        *ctx->clock = f.clock;
        cpu.last_opcode_info = f.last_opcode_info;
        cpu.last_sync_main_clock = f.last_sync_main_clock;
        cpu.sync_fraction = f.sync_fraction;
        cpu.overshoot_cycles = f.overshoot_cycles;
        drivecpu_end_quiet(ctx);
        cpu_snapshot_apply(cpu.registers, f.registers);
        log_write_message(ctx->record.log, "RESET (For undump).");
        // The snapshot holds the processor after its reset: the loop must not reset it again.
        interrupt_status_clear_all(cpu.interrupts);
        cpu.interrupts->global_pending_int &= ~INT_REQ_RESET;
        iecdrive_reset_chips(ctx);
        ieeedrive_reset_chips(ctx);
    };
    snapshot_reader reader(m, minor, cpu.snapshot_name);
    if (!drivecpu_fields(reader, f, ctx, m, take_fields)) {
        snapshot_end_module(m);
        return -1;
    }
    drivecpu_refresh_fetch(ctx);
    return snapshot_end_module(m);
}

} // namespace ktr
