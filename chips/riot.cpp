// RIOT core: ports, the closed-form interval timer with its alarm, the PA7 edge flag, snapshot module.
#include "chips/riot.h"

#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/lib.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"

namespace ktr {

namespace {

constexpr std::uint8_t RIOT_SNAP_MAJOR = 0;
constexpr std::uint8_t RIOT_SNAP_MINOR = 0;

constexpr int divider_table[4] = {1, 8, 64, 1024};

bool valid_divider(unsigned divider)
{
    for (int d : divider_table) {
        if (divider == static_cast<unsigned>(d)) {
            return true;
        }
    }
    return false;
}

// Every change of the flags goes through here, so the output follows them.
void set_irq_flags(riot_context *c, std::uint8_t flags)
{
    const bool active = (flags & RIOT_IRQ_TIMER) || ((flags & RIOT_IRQ_PA7) && (c->edge_control & RIOT_EDGE_IRQ));
    if (active && !c->irq_line) {
        if (c->irq_line_set != nullptr) {
            c->irq_line_set(c, 1, *c->clock);
        }
    } else if (!active && c->irq_line) {
        if (c->irq_line_set != nullptr) {
            c->irq_line_set(c, 0, *c->clock);
        }
    }
    c->irq_line = active ? 1 : 0;
    c->irq_flags = flags;
}

CLOCK next_read_clock(riot_context *c)
{
    const CLOCK now = *c->clock;
    if (now > c->read_clock) {
        c->read_clock = now;
        c->read_offset = 0;
        return now;
    }
    c->read_offset++;
    return c->read_clock + static_cast<CLOCK>(c->read_offset);
}

// After running out the timer counts 255 down once per cycle and wraps.
bool counts_freely(const riot_context *c)
{
    return c->divider == 1 && c->timer_count == 255;
}

// The value rule: count - (t - start) / divider, taken as 8 bits.
std::uint8_t timer_value(const riot_context *c, CLOCK t)
{
    const std::int64_t elapsed = static_cast<std::int32_t>(t - c->timer_start);
    std::int64_t steps = elapsed / c->divider;
    return static_cast<std::uint8_t>((c->timer_count - steps) & 0xff);
}

void update_timer(riot_context *c, CLOCK t)
{
    std::int32_t elapsed = static_cast<std::int32_t>(t - c->timer_start);
    if (elapsed < 0) {
        return; // a read spread past the clock came first
    }
    if (!counts_freely(c)
        && static_cast<std::uint32_t>(elapsed) / static_cast<std::uint32_t>(c->divider)
               > static_cast<std::uint32_t>(c->timer_count)) {
        c->timer_start += static_cast<CLOCK>(c->timer_count) * static_cast<CLOCK>(c->divider);
        c->timer_count = 255;
        c->divider = 1;
        elapsed = static_cast<std::int32_t>(t - c->timer_start);
    }
    // Counting freely the value only depends on the start modulo 256: keep the start near the clock.
    if (counts_freely(c) && elapsed >= 256) {
        c->timer_start += static_cast<CLOCK>(elapsed) & ~0xffu;
    }
}

CLOCK timer_expiry(const riot_context *c)
{
    return c->timer_start + static_cast<CLOCK>(c->timer_count) * static_cast<CLOCK>(c->divider);
}

// Arms the timer alarm at the timer's run-out when that lies after clock t. A run-out at or before t
// has already happened: a timer read at t acknowledges it (the alarm goes), and a flag read leaves a
// pending alarm to set its flag. Arming such a run-out again would raise a second, spurious flag.
void arm_after(riot_context *c, CLOCK t, bool acknowledge)
{
    const CLOCK expiry = timer_expiry(c);
    if (static_cast<std::int32_t>(expiry - t) > 0) {
        alarm_set(c->timer_alarm, expiry);
    } else if (acknowledge) {
        alarm_cancel(c->timer_alarm);
    }
}

void riot_timer_alarm(CLOCK /*offset*/, void *data)
{
    auto *c = static_cast<riot_context *>(data);
    alarm_cancel(c->timer_alarm);
    set_irq_flags(c, c->irq_flags | RIOT_IRQ_TIMER);
}

void riot_clock_overflow(CLOCK amount, void *data)
{
    auto *c = static_cast<riot_context *>(data);
    if (!c->enabled) {
        return;
    }
    // The owner's clock is already lowered; the timer is brought up to the clock it had before.
    update_timer(c, *c->clock + amount);
    c->timer_start -= amount;
    c->read_clock = (c->read_clock > amount) ? c->read_clock - amount : 0;
}

void store(riot_context *c, int address, std::uint8_t byte)
{
    if (!(address & 0x04)) {
        const int reg = address & 3;
        c->registers[reg] = byte;
        if (reg == RIOT_PRA || reg == RIOT_DDRA) {
            const std::uint8_t value = c->registers[RIOT_PRA] | static_cast<std::uint8_t>(~c->registers[RIOT_DDRA]);
            if (c->port_a_write != nullptr) {
                c->port_a_write(c, value);
            }
            c->old_port_a = value;
        } else {
            const std::uint8_t value = c->registers[RIOT_PRB] | static_cast<std::uint8_t>(~c->registers[RIOT_DDRB]);
            if (c->port_b_write != nullptr) {
                c->port_b_write(c, value);
            }
            c->old_port_b = value;
        }
        return;
    }
    if (address & 0x10) {
        const CLOCK now = *c->clock;
        c->timer_start = now;
        c->divider = divider_table[address & 3];
        c->timer_irq_enabled = (address & 0x08) ? 1 : 0;
        bool armed = false;
        if (byte == 0) {
            c->timer_count = 255;
            c->divider = 1;
        } else {
            c->timer_count = byte - 1;
            if (c->timer_irq_enabled) {
                alarm_set(c->timer_alarm, now + static_cast<CLOCK>(byte - 1) * static_cast<CLOCK>(c->divider));
                armed = true;
            }
        }
        set_irq_flags(c, c->irq_flags & static_cast<std::uint8_t>(~RIOT_IRQ_TIMER));
        // A byte of 0 starts no interrupt either, so an alarm of an earlier start must go.
        if (!armed) {
            alarm_cancel(c->timer_alarm);
        }
        return;
    }
    c->edge_control = static_cast<std::uint8_t>(address & 3);
    set_irq_flags(c, c->irq_flags);
}

// The module's fields, read in full before the chip changes so that a short module leaves it as it was.
struct riot_snapshot_fields {
    std::uint8_t pra, ddra, prb, ddrb, edge, flags, value;
    std::uint16_t divider, cycles;
    std::uint8_t irq_enabled;
};

template <class Io>
void riot_fields(Io &io, riot_snapshot_fields &f)
{
    for (std::uint8_t *b : {&f.pra, &f.ddra, &f.prb, &f.ddrb, &f.edge, &f.flags, &f.value}) {
        io.u8(*b);
    }
    io.u16(f.divider);
    io.u16(f.cycles);
    io.u8(f.irq_enabled);
}

} // namespace

void riot_fill_defaults(riot_context *ctx)
{
    ctx->log = LOG_ERR;
    ctx->read_clock = 0;
    ctx->read_offset = 0;
    ctx->last_read = 0;
    ctx->edge_control = 0;
    ctx->irq_flags = 0;
    ctx->irq_line = 0;
}

void riot_chip_init(riot_context *ctx, alarm_queue *queue, clock_guard *guard)
{
    ctx->log = log_new_handle(ctx->name);
    char *alarm_name = heap_format("%sT1", ctx->name);
    ctx->timer_alarm = alarm_create(queue, alarm_name, riot_timer_alarm, ctx);
    heap_release(alarm_name);
    clock_guard_add_hook(guard, riot_clock_overflow, ctx);
}

void riot_chip_reset(riot_context *ctx)
{
    for (auto &r : ctx->registers) {
        r = 0;
    }
    ctx->read_clock = 0;
    ctx->read_offset = 0;
    alarm_cancel(ctx->timer_alarm);
    ctx->old_port_a = 0xff;
    ctx->old_port_b = 0xff;
    ctx->edge_control = 0;
    ctx->irq_flags = 0;
    ctx->irq_line = 0;
    if (ctx->irq_line_set != nullptr) {
        ctx->irq_line_set(ctx, 0, *ctx->clock);
    }
    ctx->timer_count = 255;
    ctx->divider = 1;
    ctx->timer_irq_enabled = 0;
    ctx->timer_start = *ctx->clock;
    if (ctx->on_reset != nullptr) {
        ctx->on_reset(ctx);
    }
    ctx->enabled = 1;
}

void riot_chip_disable(riot_context *ctx)
{
    alarm_cancel(ctx->timer_alarm);
    ctx->enabled = 0;
}

void riot_context_free(riot_context *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    heap_release(ctx->priv);
    heap_release(ctx->name);
    heap_release(ctx);
}

void riot_register_write(riot_context *ctx, int address, std::uint8_t byte)
{
    address &= 0x1f;
    // A read-modify-write instruction writes the unmodified value one cycle before the new one.
    if (ctx->rmw_flag != nullptr && *ctx->rmw_flag) {
        *ctx->rmw_flag = 0;
        (*ctx->clock)--;
        store(ctx, address, ctx->last_read);
        (*ctx->clock)++;
    }
    store(ctx, address, byte);
}

std::uint8_t riot_register_read(riot_context *ctx, int address)
{
    address &= 0x1f;
    const CLOCK r = next_read_clock(ctx);
    std::uint8_t result;
    if (!(address & 0x04)) {
        switch (address & 3) {
        case RIOT_PRA:
            result = (ctx->port_a_input != nullptr) ? ctx->port_a_input(ctx) : 0xff;
            break;
        case RIOT_DDRA:
            result = ctx->registers[RIOT_DDRA];
            break;
        case RIOT_PRB:
            result = (ctx->port_b_input != nullptr) ? ctx->port_b_input(ctx) : 0xff;
            break;
        default:
            result = ctx->registers[RIOT_DDRB];
            break;
        }
    } else if (!(address & 0x01)) {
        set_irq_flags(ctx, ctx->irq_flags & static_cast<std::uint8_t>(~RIOT_IRQ_TIMER));
        update_timer(ctx, r);
        ctx->timer_irq_enabled = (address & 0x08) ? 1 : 0;
        if (ctx->timer_irq_enabled) {
            arm_after(ctx, r, true);
        } else {
            alarm_cancel(ctx->timer_alarm);
        }
        result = timer_value(ctx, r);
    } else {
        result = ctx->irq_flags;
        if (ctx->timer_irq_enabled) {
            update_timer(ctx, r);
            arm_after(ctx, r, false);
        }
        set_irq_flags(ctx, ctx->irq_flags & static_cast<std::uint8_t>(~RIOT_IRQ_PA7));
    }
    ctx->last_read = result;
    return result;
}

void riot_set_pa7_level(riot_context *ctx, int /*pin*/, int level)
{
    std::uint8_t flags = ctx->irq_flags & static_cast<std::uint8_t>(~RIOT_IRQ_PA7);
    const bool rising = (ctx->edge_control & RIOT_EDGE_RISING) != 0;
    if ((level == 0 && !rising) || (level != 0 && rising)) {
        flags |= RIOT_IRQ_PA7;
    }
    set_irq_flags(ctx, flags);
}

int riot_snapshot_save(riot_context *ctx, snapshot_file *file)
{
    const CLOCK now = *ctx->clock;
    update_timer(ctx, now);
    riot_snapshot_fields f{};
    f.pra = ctx->registers[RIOT_PRA];
    f.ddra = ctx->registers[RIOT_DDRA];
    f.prb = ctx->registers[RIOT_PRB];
    f.ddrb = ctx->registers[RIOT_DDRB];
    f.edge = ctx->edge_control;
    f.flags = static_cast<std::uint8_t>(ctx->irq_flags | (ctx->irq_line ? 1 : 0));
    f.value = timer_value(ctx, now);
    f.divider = static_cast<std::uint16_t>(ctx->divider);
    f.cycles = static_cast<std::uint16_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(now - ctx->timer_start))
                                          % static_cast<std::uint32_t>(ctx->divider));
    f.irq_enabled = ctx->timer_irq_enabled ? 1 : 0;
    return snapshot_write_module(file, ctx->name, RIOT_SNAP_MAJOR, RIOT_SNAP_MINOR,
                                 [&](snapshot_writer &w) { riot_fields(w, f); });
}

namespace {

// Everything a module's fields imply, at the chip's clock.
void riot_restore(riot_context *ctx, const riot_snapshot_fields &f)
{
    alarm_cancel(ctx->timer_alarm);
    ctx->registers[RIOT_PRA] = f.pra;
    ctx->registers[RIOT_DDRA] = f.ddra;
    ctx->old_port_a = f.pra | static_cast<std::uint8_t>(~f.ddra);
    if (ctx->port_a_restore != nullptr) {
        ctx->port_a_restore(ctx, ctx->old_port_a);
    }
    ctx->registers[RIOT_PRB] = f.prb;
    ctx->registers[RIOT_DDRB] = f.ddrb;
    ctx->old_port_b = f.prb | static_cast<std::uint8_t>(~f.ddrb);
    if (ctx->port_b_restore != nullptr) {
        ctx->port_b_restore(ctx, ctx->old_port_b);
    }
    ctx->edge_control = f.edge & 3;
    ctx->irq_line = 0;
    if (f.flags & 0x01) {
        ctx->irq_line = 1;
        if (ctx->irq_line_restore != nullptr) {
            ctx->irq_line_restore(ctx, 1);
        }
    }
    ctx->irq_flags = f.flags & (RIOT_IRQ_TIMER | RIOT_IRQ_PA7);
    const CLOCK now = *ctx->clock;
    ctx->timer_count = f.value;
    ctx->divider = f.divider;
    ctx->timer_start = now - f.cycles;
    ctx->timer_irq_enabled = f.irq_enabled ? 1 : 0;
    // A run-out due at the saved clock may not have been dispatched yet: arm it too.
    if (ctx->timer_irq_enabled && static_cast<std::int32_t>(timer_expiry(ctx) - now) >= 0) {
        alarm_set(ctx->timer_alarm, timer_expiry(ctx));
    }
}

} // namespace

int riot_snapshot_load(riot_context *ctx, snapshot_file *file)
{
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(file, ctx->name, &major, &minor);
    if (m == nullptr) {
        log_write_message(ctx->log, "Could not find snapshot module %s", ctx->name);
        return -1;
    }
    m = snapshot_keep_version(m, major, minor, RIOT_SNAP_MAJOR, RIOT_SNAP_MINOR, ctx->log);
    if (m == nullptr) {
        return -1;
    }
    riot_snapshot_fields f{};
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { riot_fields(r, f); })) {
        return -1;
    }
    // The prescaler has only four settings; anything else is a damaged module (and 0 would divide by 0).
    if (!valid_divider(f.divider)) {
        log_write_error(ctx->log, "Invalid timer divider %u in snapshot module %s.", f.divider, ctx->name);
        snapshot_end_module(m);
        return -1;
    }

    riot_restore(ctx, f);
    const int ended = snapshot_end_module(m);
    ctx->read_clock = 0;
    ctx->read_offset = 0;
    return ended < 0 ? -1 : 0;
}

} // namespace ktr
