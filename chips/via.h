// VIA core: the 6522 Versatile Interface Adapter shared by the drives (ports, handshake lines,
// two timers held in closed form, interrupt flags), reached by its user through a context of hooks.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/types.h"

namespace ktr {

struct alarm;
struct alarm_queue;
struct clock_guard;
struct interrupt_status;
struct snapshot_file;

// Register map (address AND 15):
//   0 ORB/IRB   4 T1C-L   8 T2C-L   12 PCR
//   1 ORA/IRA   5 T1C-H   9 T2C-H   13 IFR
//   2 DDRB      6 T1L-L  10 SR      14 IER
//   3 DDRA      7 T1L-H  11 ACR     15 ORA without handshake
enum : int {
    VIA_PRB = 0, VIA_PRA = 1, VIA_DDRB = 2, VIA_DDRA = 3,
    VIA_T1CL = 4, VIA_T1CH = 5, VIA_T1LL = 6, VIA_T1LH = 7,
    VIA_T2CL = 8, VIA_T2CH = 9, VIA_SR = 10, VIA_ACR = 11,
    VIA_PCR = 12, VIA_IFR = 13, VIA_IER = 14, VIA_PRA_NHS = 15,
};

// IFR and IER bits.
enum : int {
    VIA_IM_CA2 = 0x01, VIA_IM_CA1 = 0x02, VIA_IM_SR = 0x04, VIA_IM_CB2 = 0x08,
    VIA_IM_CB1 = 0x10, VIA_IM_T2 = 0x20, VIA_IM_T1 = 0x40, VIA_IM_IRQ = 0x80,
};

// Control lines for via_signal_line.
enum : int { VIA_SIG_CA1 = 0, VIA_SIG_CA2 = 1, VIA_SIG_CB1 = 2, VIA_SIG_CB2 = 3 };

// The record a user fills. "user" fields are set before via_chip_init; the rest belong to the core.
// The user allocates it zero-filled (heap_alloc_zeroed) with heap-owned name texts; via_context_free
// releases the names, the private data and the record.
struct via_context {
    std::uint8_t registers[16];      // core; entries 1 and 15 always hold the same byte
    int ifr;                         // core; IFR bits 0-6
    int ier;                         // core; IER bits 0-6
    std::uint32_t t1_latch;          // core
    std::uint32_t t2_latch;          // core
    CLOCK t1_reference;              // core; timer 1's next (or latest) underflow cycle
    CLOCK t2_reference;              // core; timer 2's counter is reference - clock - 2
    CLOCK t1_alarm_clock;            // core; 0 = alarm not set
    CLOCK t2_alarm_clock;            // core; 0 = alarm not set
    int pb7_toggle;                  // core; the PB7 output model
    int pb7_at_underflow;
    int pb7_oneshot_high;
    int pb7_at_reload;
    int pb7_mode_change_mark;
    std::uint8_t old_port_a;         // core; last values handed to the port write hooks
    std::uint8_t old_port_b;
    std::uint8_t last_port_a_input;  // core; last values returned by the port input hooks
    std::uint8_t last_port_b_input;
    int ca2_state;                   // core; levels of the CA2 and CB2 outputs
    int cb2_state;
    alarm *t1_alarm;                 // core
    alarm *t2_alarm;                 // core
    log_handle log;                  // core; -1 until via_chip_init
    CLOCK read_clock;                // core; reads at one clock value are spread over cycles
    int read_offset;
    std::uint8_t last_read;          // core; written again by a read-modify-write store
    std::uint32_t t1_touches;        // core; counts the accesses that read or set timer 1's count
    std::uint32_t t2_touches;        // core; the same for timer 2
    int irq_kind;                    // user; 1 NMI, 2 IRQ
    int int_source;                  // core
    char *name;                      // user; names the alarms and the interrupt source
    char *module_name;               // user; names the log and the snapshot module
    char *alt_module_name1;          // user; older module names accepted on load, or null
    char *alt_module_name2;
    CLOCK *clock;                    // user; the owning processor's clock
    int *rmw_flag;                   // user; the owning processor's read-modify-write flag
    int enabled;                     // core
    void *priv;                      // user; released with the context
    void *owner;                     // user

    // Hooks, in slot order.
    void (*port_a_restore)(via_context *ctx, std::uint8_t value);
    void (*port_b_restore)(via_context *ctx, std::uint8_t value);
    void (*pcr_restore)(via_context *ctx, std::uint8_t pcr);
    void (*acr_restore)(via_context *ctx, std::uint8_t acr);
    void (*port_a_write)(via_context *ctx, std::uint8_t value, std::uint8_t old_value, int reg);
    void (*port_b_write)(via_context *ctx, std::uint8_t value, std::uint8_t old_value, int reg);
    void (*pcr_write)(via_context *ctx, std::uint8_t byte, int reg);
    void (*acr_write)(via_context *ctx, std::uint8_t byte);
    void (*sr_write)(via_context *ctx, std::uint8_t byte);
    void (*t2_low_write)(via_context *ctx, std::uint8_t byte);
    std::uint8_t (*port_a_input)(via_context *ctx);
    std::uint8_t (*port_b_input)(via_context *ctx);
    void (*irq_line_set)(via_context *ctx, int source, int level);
    void (*irq_line_restore)(via_context *ctx, int source, int value);
    void (*ca2_output)(via_context *ctx, int level);
    void (*cb2_output)(via_context *ctx, int level);
    void (*on_reset)(via_context *ctx); // may be null
};

void via_fill_defaults(via_context *ctx);
void via_chip_init(via_context *ctx, alarm_queue *queue, interrupt_status *status, clock_guard *guard);
void via_chip_reset(via_context *ctx);
void via_chip_disable(via_context *ctx);
void via_context_free(via_context *ctx);

void via_register_write(via_context *ctx, int address, std::uint8_t byte);
std::uint8_t via_register_read(via_context *ctx, int address);
std::uint8_t via_register_peek(via_context *ctx, int address);

// An edge on a control input (VIA_SIG_*); level non-zero = high.
void via_signal_line(via_context *ctx, int line, int level);

// Whether a read of port B does no more than bring the read clock on and note the bytes: no CB1 or CB2 flag for
// it to clear, no CB interrupt enabled whose line it would set again, PB7 not timer 1's output.
inline bool via_port_b_read_is_plain(const via_context *ctx)
{
    return ((ctx->ifr | ctx->ier) & (VIA_IM_CB1 | VIA_IM_CB2)) == 0 && (ctx->registers[VIA_ACR] & 0x80) == 0;
}

// Whether a store to port B (register 0) does no more than set the register and hand the port's new value to the
// owner: not the dummy write of a read-modify-write, no CB flag or CB interrupt, CB2 not a handshake output.
inline bool via_port_b_store_is_plain(const via_context *ctx)
{
    return (ctx->rmw_flag == nullptr || *ctx->rmw_flag == 0) && ((ctx->ifr | ctx->ier) & (VIA_IM_CB1 | VIA_IM_CB2)) == 0 &&
           (ctx->registers[VIA_PCR] & 0xc0) != 0x80;
}

// Port B as a read shows it: the pins where the port is an input, the output register where it drives them.
inline std::uint8_t via_port_b_read_value(const via_context *ctx, std::uint8_t pins)
{
    const std::uint8_t ddrb = ctx->registers[VIA_DDRB];
    return static_cast<std::uint8_t>((pins & ~ddrb) | (ctx->registers[VIA_PRB] & ddrb));
}

// Such a store, with the owner's port B write hook (the one in ctx->port_b_write) handed in to be called directly:
// the same effects as via_register_write of VIA_PRB. The chip's old_port_b already holds the new value when the hook
// runs (it is handed the old one), so that the hook is the store's last step; a hook for this path must not read it.
template <class PortWrite>
inline void via_store_port_b_plain(via_context *ctx, std::uint8_t byte, PortWrite port_b_write)
{
    ctx->registers[VIA_PRB] = byte;
    const auto value = static_cast<std::uint8_t>(byte | static_cast<std::uint8_t>(~ctx->registers[VIA_DDRB]));
    const std::uint8_t old_value = ctx->old_port_b;
    ctx->old_port_b = value;
    port_b_write(ctx, value, old_value, VIA_PRB);
}

// Such a read of port B with its input pins already taken (by the owner, from the chip's port B input hook): the
// same effects and byte as via_register_read of VIA_PRB, for the owner's page handler to spare the general path.
inline std::uint8_t via_read_port_b_plain(via_context *ctx, std::uint8_t pins)
{
    const CLOCK now = *ctx->clock;
    if (now > ctx->read_clock) {
        ctx->read_clock = now;
        ctx->read_offset = 0;
    } else {
        ctx->read_offset++;
    }
    ctx->last_port_b_input = pins;
    ctx->last_read = via_port_b_read_value(ctx, pins);
    return ctx->last_read;
}

// The chip's state with its clocks taken from a base clock: two chips whose views at their own bases are equal act
// alike from there on (their users' hooks apart). Built with every byte set, so that views compare with memcmp.
struct via_relative_view {
    std::uint8_t registers[16];
    std::uint8_t old_port_a, old_port_b, last_port_a_input, last_port_b_input, last_read;
    std::uint8_t alarms_set; // bit 0 timer 1, bit 1 timer 2
    std::uint8_t unused[2];
    std::int32_t ifr, ier;
    std::uint32_t t1_latch, t2_latch;
    CLOCK t1_reference, t2_reference, t1_alarm_clock, t2_alarm_clock, read_clock;
    std::int32_t pb7_toggle, pb7_at_underflow, pb7_oneshot_high, pb7_at_reload, pb7_mode_change_mark;
    std::int32_t ca2_state, cb2_state, read_offset, enabled;
};

// For a drive that runs a poll's passes at once. The last clock from t on at which a read of timer 1's high byte
// still has bit 7 set while the timer counts down to its next underflow; t - 1 when it is clear at t or the timer is
// past that underflow.
CLOCK via_t1_high_bit_set_until(const via_context *ctx, CLOCK t);
// What n reads of timer 1's high byte leave, the last at clock `last`, with no underflow due by then.
void via_note_t1_high_reads(via_context *ctx, unsigned n, CLOCK last);
// What plain reads of port B with these pins leave, the last at clock `last`.
void via_note_port_b_reads(via_context *ctx, std::uint8_t pins, CLOCK last);

void via_relative_capture(const via_context *ctx, CLOCK base, via_relative_view *view);
// Sets the chip to the view at this base, its timer alarms armed or cancelled to match; calls no hook. A timer whose
// bit is set in KEEP_COUNTS (bit 0 timer 1, bit 1 timer 2) keeps its count as it runs now.
void via_relative_apply(via_context *ctx, CLOCK base, const via_relative_view &view, unsigned keep_counts);

int via_snapshot_save(via_context *ctx, snapshot_file *file);
int via_snapshot_load(via_context *ctx, snapshot_file *file);

} // namespace ktr
