// TPI core: ports, CA/CB handshake outputs, the priority interrupt controller, snapshot module.
#include "chips/tpi.h"

#include "core/lib.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"

#include <cstring>

namespace ktr {

namespace {

constexpr std::uint8_t TPI_SNAP_MAJOR = 1;
constexpr std::uint8_t TPI_SNAP_MINOR = 0;

// Inputs 0 to 4 own bits 0 to 4 alike in PRC, AIR and the interrupt stack.
constexpr std::uint8_t LATCH_BITS = 0x1f;

std::uint8_t &prc(tpi_context *c) { return c->registers[TPI_PRC]; }
// While TPI_CREG_MC is set, PRC holds the interrupt latches and DDRC their mask, where a 1 bit
// enables an input. While it is clear, both registers serve port C as data and direction.
std::uint8_t mask(const tpi_context *c) { return c->registers[TPI_DDRC]; }
std::uint8_t creg(const tpi_context *c) { return c->registers[TPI_CREG]; }
std::uint8_t &air(tpi_context *c) { return c->registers[TPI_AIR]; }

// The hook gets irq_context, not the chip, and is called even when the level has not changed.
void irq_set(tpi_context *c, int level)
{
    if (c->irq_line_set != nullptr) {
        c->irq_line_set(c->irq_context, level);
    }
}

void irq_follow_air(tpi_context *c)
{
    irq_set(c, air(c) != 0 ? c->irq_line_value : 0);
}

// The state is stored before the hook runs, so the hook already sees the new one. A level is zero
// or nonzero rather than 0 or 1: a manual CREG write passes the masked register bit as it is.
void set_ca(tpi_context *c, std::uint8_t level)
{
    c->ca_state = level;
    if (c->ca_output != nullptr) {
        c->ca_output(c, level);
    }
}

void set_cb(tpi_context *c, std::uint8_t level)
{
    c->cb_state = level;
    if (c->cb_output != nullptr) {
        c->cb_output(c, level);
    }
}

std::uint8_t highest_bit(std::uint8_t bits)
{
    for (std::uint8_t b = 0x10; b != 0; b >>= 1) {
        if (bits & b) {
            return b;
        }
    }
    return 0;
}

// A masked input still leaves its latch in PRC, so a later DDRC write that enables it can raise
// the interrupt then.
void set_latch_bit(tpi_context *c, std::uint8_t bit)
{
    prc(c) |= bit;
    if (!(mask(c) & bit)) {
        return;
    }
    if (creg(c) & TPI_CREG_IP) {
        // Bits above this one, among the latched ones.
        const std::uint8_t higher = static_cast<std::uint8_t>(prc(c) & LATCH_BITS & ~(bit | (bit - 1)));
        // A newcomer takes AIR unless a higher latch is set. Input 1 followed by input 3 moves AIR
        // from 0x02 to 0x08 with 0x0a stacked; in the opposite order higher is 0x08, AIR stays
        // 0x08 and input 1 waits on the stack.
        if (higher == 0) {
            air(c) = bit;
            irq_set(c, c->irq_line_value);
        }
    } else if (air(c) == 0) {
        // Without priorities the first interrupt keeps AIR until it is read; later ones gather on
        // the stack.
        air(c) = bit;
        irq_set(c, c->irq_line_value);
    }
    // The bit shown in AIR is stacked as well, so a higher input can replace it there without
    // losing it.
    c->irq_stack |= bit;
}

// A read of AIR acknowledges the active interrupt.
std::uint8_t push_irq_state(tpi_context *c)
{
    const std::uint8_t old = air(c);
    prc(c) &= static_cast<std::uint8_t>(~old);
    const std::uint8_t rest = static_cast<std::uint8_t>(c->irq_stack & ~old);
    // Without priorities all waiting bits move into AIR together and the line stays asserted for
    // them. With priorities AIR empties and the line drops until a store to AIR: from AIR 0x08 and
    // stack 0x0a, the read returns 0x08 and leaves 0x02 stacked.
    if (!(creg(c) & TPI_CREG_IP)) {
        air(c) = rest;
        c->irq_stack = 0;
    } else {
        air(c) = 0;
        c->irq_stack = rest;
    }
    irq_follow_air(c);
    return old;
}

// A store to AIR resumes the highest stacked interrupt in priority mode.
void pop_irq_state(tpi_context *c)
{
    if ((creg(c) & TPI_CREG_IP) && c->irq_stack != 0) {
        // The resumed bit stays on the stack; the next read of AIR removes it.
        air(c) = highest_bit(c->irq_stack);
    }
    irq_follow_air(c);
}

// Latching input 3 ends a CA handshake, input 4 a CB handshake.
void latch_input(tpi_context *c, int input)
{
    set_latch_bit(c, static_cast<std::uint8_t>(1u << input));
    if (input == 3 && (creg(c) & TPI_CREG_CA_MODE) == 0) {
        set_ca(c, 1);
    } else if (input == 4 && (creg(c) & TPI_CREG_CB_MODE) == 0) {
        set_cb(c, 1);
    }
}

void store(tpi_context *c, int reg, std::uint8_t byte)
{
    switch (reg) {
    case TPI_PRA:
    case TPI_DDRA: {
        c->registers[reg] = byte;
        // Pins set as inputs count as 1: PRA 0x05 with DDRA 0x0f gives 0xf5.
        const std::uint8_t value = c->registers[TPI_PRA] | static_cast<std::uint8_t>(~c->registers[TPI_DDRA]);
        if (c->port_a_write != nullptr) {
            c->port_a_write(c, value);
        }
        // Updated after the hook, so that the hook can still compare with the previous value.
        c->old_port_a = value;
        break;
    }
    case TPI_PRB:
    case TPI_DDRB: {
        c->registers[reg] = byte;
        const std::uint8_t value = c->registers[TPI_PRB] | static_cast<std::uint8_t>(~c->registers[TPI_DDRB]);
        if (c->port_b_write != nullptr) {
            c->port_b_write(c, value);
        }
        c->old_port_b = value;
        if (!(creg(c) & TPI_CREG_CB_MANUAL)) {
            set_cb(c, 0);
            // Mode 0x40 makes a pulse, low and high again within this store. In mode 0 CB stays
            // low until input 4 latches.
            if ((creg(c) & TPI_CREG_CB_MODE) == 0x40) {
                set_cb(c, 1);
            }
        }
        break;
    }
    case TPI_PRC:
    case TPI_DDRC:
        if (!(creg(c) & TPI_CREG_MC)) {
            c->registers[reg] = byte;
            const std::uint8_t value = c->registers[TPI_PRC] | static_cast<std::uint8_t>(~c->registers[TPI_DDRC]);
            if (c->port_c_write != nullptr) {
                c->port_c_write(c, value);
            }
            c->old_port_c = value;
        } else if (reg == TPI_PRC) {
            // Writing 0 bits clears latches, 1 bits keep them.
            prc(c) &= byte;
        } else {
            // The mask must be stored first because set_latch_bit tests it. Going from the highest
            // bit down gives the highest waiting input AIR when AIR is empty, in either mode.
            c->registers[TPI_DDRC] = byte;
            for (std::uint8_t b = 0x10; b != 0; b >>= 1) {
                if ((prc(c) & b) && (byte & b)) {
                    set_latch_bit(c, b);
                }
            }
        }
        break;
    case TPI_CREG:
        c->registers[TPI_CREG] = byte;
        if (byte & TPI_CREG_CA_MANUAL) {
            set_ca(c, byte & TPI_CREG_CA_LEVEL);
        } else if ((byte & TPI_CREG_CA_MODE) == 0x10) {
            set_ca(c, 1);
        }
        if (byte & TPI_CREG_CB_MANUAL) {
            set_cb(c, byte & TPI_CREG_CB_LEVEL);
        } else if ((byte & TPI_CREG_CB_MODE) == 0x40) {
            set_cb(c, 1);
        }
        break;
    case TPI_AIR:
        // The stored byte is ignored; the access itself is the signal.
        pop_irq_state(c);
        break;
    default:
        break;
    }
}

} // namespace

// tpi_reset does not touch last_read, so its starting value comes from here.
void tpi_fill_defaults(tpi_context *ctx)
{
    ctx->input_levels = 0;
    ctx->irq_stack = 0;
    ctx->last_read = 0;
}

void tpi_reset(tpi_context *ctx)
{
    for (auto &r : ctx->registers) {
        r = 0;
    }
    // A 1 bit means the input is released, so the first assertion after a reset counts as an edge.
    ctx->input_levels = 0xff;
    ctx->irq_stack = 0;
    irq_set(ctx, 0);
    ctx->old_port_a = 0xff;
    ctx->old_port_b = 0xff;
    ctx->old_port_c = 0xff;
    set_ca(ctx, 0);
    set_cb(ctx, 0);
    if (ctx->on_reset != nullptr) {
        ctx->on_reset(ctx);
    }
}

void tpi_context_free(tpi_context *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    heap_release(ctx->name);
    heap_release(ctx->priv);
    heap_release(ctx);
}

void tpi_register_write(tpi_context *ctx, int address, std::uint8_t byte)
{
    const int reg = address & 7;
    // A read-modify-write instruction writes the unmodified value one cycle before the new one.
    if (ctx->rmw_flag != nullptr && *ctx->rmw_flag) {
        *ctx->rmw_flag = 0;
        (*ctx->clock)--;
        // This is a full store with its side effects, so a pulse on CB, for example, happens
        // twice. The value is that of the latest read, whichever register it came from.
        store(ctx, reg, ctx->last_read);
        (*ctx->clock)++;
    }
    store(ctx, reg, byte);
}

// Reads change the chip: PRA can move CA, and AIR acknowledges an interrupt.
std::uint8_t tpi_register_read(tpi_context *ctx, int address)
{
    const int reg = address & 7;
    std::uint8_t result;
    switch (reg) {
    case TPI_PRA:
        result = (ctx->port_a_input != nullptr) ? ctx->port_a_input(ctx) : 0xff;
        if (!(creg(ctx) & TPI_CREG_CA_MANUAL)) {
            set_ca(ctx, 0);
            if ((creg(ctx) & TPI_CREG_CA_MODE) == 0x10) {
                set_ca(ctx, 1);
            }
        }
        break;
    case TPI_PRB:
        result = (ctx->port_b_input != nullptr) ? ctx->port_b_input(ctx) : 0xff;
        break;
    case TPI_PRC:
        if (!(creg(ctx) & TPI_CREG_MC)) {
            result = (ctx->port_c_input != nullptr) ? ctx->port_c_input(ctx) : 0xff;
        } else {
            // Bits 6 and 7 read as 1 and bit 5 tells that AIR is not empty: latch 0x08 with AIR
            // 0x08 reads 0xe8.
            result = static_cast<std::uint8_t>((prc(ctx) & LATCH_BITS) | 0xc0 | (air(ctx) ? 0x20 : 0));
        }
        break;
    case TPI_AIR:
        result = push_irq_state(ctx);
        break;
    default:
        result = ctx->registers[reg];
        break;
    }
    ctx->last_read = result;
    return result;
}

// Only a change of level can latch. Inputs 0 to 2 latch when asserted; inputs 3 and 4 do so too,
// or on release when their edge bit in CREG is set.
void tpi_set_input(tpi_context *ctx, int input, int asserted)
{
    if (input < 0 || input > 4) {
        return;
    }
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << input);
    const std::uint8_t edge_bit = (input == 3) ? TPI_CREG_IE3 : (input == 4) ? TPI_CREG_IE4 : 0;
    if (asserted && (ctx->input_levels & bit)) {
        if (input < 3 || !(creg(ctx) & edge_bit)) {
            latch_input(ctx, input);
        }
        ctx->input_levels &= static_cast<std::uint8_t>(~bit);
    } else if (!asserted && !(ctx->input_levels & bit)) {
        if (input >= 3 && (creg(ctx) & edge_bit)) {
            latch_input(ctx, input);
        }
        ctx->input_levels |= bit;
    }
}

// Sets the level without latching anything. Here a nonzero level means released, the reverse of
// asserted in tpi_set_input.
void tpi_restore_input(tpi_context *ctx, int input, int level)
{
    if (input < 0 || input > 4) {
        return;
    }
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << input);
    if (level) {
        ctx->input_levels |= bit;
    } else {
        ctx->input_levels &= static_cast<std::uint8_t>(~bit);
    }
}

namespace {

// The module's fields: the eight registers, the interrupt stack, CA in bit 7 and CB in bit 6.
struct tpi_snapshot_fields {
    std::uint8_t registers[8];
    std::uint8_t stack, lines;
};

// Saving and loading share this function, so its order is the module's byte layout.
template <class Io>
void tpi_fields(Io &io, tpi_snapshot_fields &f)
{
    io.bytes(f.registers, 8);
    io.u8(f.stack);
    io.u8(f.lines);
}

} // namespace

int tpi_snapshot_save(tpi_context *ctx, snapshot_file *file)
{
    tpi_snapshot_fields f{};
    std::memcpy(f.registers, ctx->registers, 8);
    f.stack = ctx->irq_stack;
    // The interrupt line is not saved, since loading derives it from AIR.
    f.lines = static_cast<std::uint8_t>((ctx->ca_state ? 0x80 : 0) | (ctx->cb_state ? 0x40 : 0));
    return snapshot_write_module(file, ctx->name, TPI_SNAP_MAJOR, TPI_SNAP_MINOR,
                                 [&](snapshot_writer &w) { tpi_fields(w, f); });
}

int tpi_snapshot_load(tpi_context *ctx, snapshot_file *file)
{
    if (ctx->irq_line_restore != nullptr) {
        ctx->irq_line_restore(ctx->irq_context, 0);
    }
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_module *m = snapshot_find_module(file, ctx->name, &major, &minor);
    if (m == nullptr) {
        return -1;
    }
    if (major != TPI_SNAP_MAJOR) {
        snapshot_end_module(m);
        return -1;
    }
    // Read into a local copy so that a short module leaves the registers unchanged.
    tpi_snapshot_fields f{};
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { tpi_fields(r, f); })) {
        return -1;
    }
    std::memcpy(ctx->registers, f.registers, 8);
    ctx->irq_stack = f.stack;
    const std::uint8_t ca = f.lines & 0x80;
    const std::uint8_t cb = f.lines & 0x40;

    const std::uint8_t port_a = ctx->registers[TPI_PRA] | static_cast<std::uint8_t>(~ctx->registers[TPI_DDRA]);
    if (ctx->port_a_restore != nullptr) {
        ctx->port_a_restore(ctx, port_a);
    }
    ctx->old_port_a = port_a;
    const std::uint8_t port_b = ctx->registers[TPI_PRB] | static_cast<std::uint8_t>(~ctx->registers[TPI_DDRB]);
    if (ctx->port_b_restore != nullptr) {
        ctx->port_b_restore(ctx, port_b);
    }
    ctx->old_port_b = port_b;
    // With TPI_CREG_MC set, PRC and DDRC hold latches and mask, which must not reach the port
    // hook.
    if (!(creg(ctx) & TPI_CREG_MC)) {
        const std::uint8_t port_c = ctx->registers[TPI_PRC] | static_cast<std::uint8_t>(~ctx->registers[TPI_DDRC]);
        if (ctx->port_c_restore != nullptr) {
            ctx->port_c_restore(ctx, port_c);
        }
        ctx->old_port_c = port_c;
    }
    // These go through the ordinary output hooks, with 0x80 or 0x40 as the high level.
    set_ca(ctx, ca);
    set_cb(ctx, cb);
    if (ctx->irq_line_restore != nullptr) {
        ctx->irq_line_restore(ctx->irq_context, air(ctx) != 0 ? ctx->irq_line_value : 0);
    }
    return snapshot_end_module(m) < 0 ? -1 : 0;
}

} // namespace ktr
