// 6526 CIA chip core shared by the computer and the drives: ports, two interval timers, the
// time-of-day clock, the serial register and interrupt control. The owner wires the pins by hooks.
//
//   reg  name        read                               write
//   0    PRA         port A pins (hook)                 port A data
//   1    PRB         port B pins (hook) + PB6/PB7       port B data
//   2/3  DDRA/DDRB   direction                          direction
//   4/5  TALO/TAHI   timer A counter                    timer A latch
//   6/7  TBLO/TBHI   timer B counter                    timer B latch
//   8    TOD10THS    tenths (releases the latch)        tenths (starts the clock) / alarm
//   9    TODSEC      seconds                            seconds / alarm
//   10   TODMIN      minutes                            minutes / alarm
//   11   TODHR       hours, bit 7 PM (latches)          hours (halts the clock) / alarm
//   12   SDR         serial data                        serial data (output mode: send)
//   13   ICR         interrupt flags (clears them)      interrupt mask (bit 7: set, else clear)
//   14   CRA         control A (bit 0 = running)        control A
//   15   CRB         control B (bit 0 = running)        control B
//
// The chip runs lazily: every access first brings the timers up to the access clock, and alarms on
// the owner's queue are armed only when something must happen at its own time.
#pragma once

#include <cstdint>

#include "chips/ciatimer.h"
#include "core/log.h"
#include "core/types.h"

namespace ktr {

struct alarm;
struct alarm_queue;
struct clock_guard;
struct interrupt_status;
struct snapshot_file;

enum : unsigned {
    CIA_PRA = 0,
    CIA_PRB = 1,
    CIA_DDRA = 2,
    CIA_DDRB = 3,
    CIA_TAL = 4,
    CIA_TAH = 5,
    CIA_TBL = 6,
    CIA_TBH = 7,
    CIA_TOD_TEN = 8,
    CIA_TOD_SEC = 9,
    CIA_TOD_MIN = 10,
    CIA_TOD_HR = 11,
    CIA_SDR = 12,
    CIA_ICR = 13,
    CIA_CRA = 14,
    CIA_CRB = 15,
};

// Interrupt flag and mask bits.
enum : std::uint8_t {
    CIA_IM_TA = 0x01,
    CIA_IM_TB = 0x02,
    CIA_IM_TOD = 0x04,
    CIA_IM_SDR = 0x08,
    CIA_IM_FLG = 0x10,
    CIA_IM_SET = 0x80, // flags: an interrupt was signalled; mask write: set (else clear) bits
};

// Control register bits.
enum : std::uint8_t {
    CIA_CR_START = 0x01,
    CIA_CR_PBON = 0x02,    // timer output on PB6 (A) / PB7 (B)
    CIA_CR_TOGGLE = 0x04,  // toggle output (else a pulse in the underflow cycle)
    CIA_CR_ONESHOT = 0x08,
    CIA_CR_LOAD = 0x10,    // force load strobe, stored as 0
    CIA_CRA_INMODE = 0x20, // timer A counts CNT
    CIA_CRA_SPMODE = 0x40, // serial port output
    CIA_CRA_TODIN = 0x80,  // stored only: the clock always ticks every tick interval
    CIA_CRB_TA = 0x40,     // timer B counts timer A underflows (bit 5 = CNT is not modelled)
    CIA_CRB_ALARM = 0x80,  // TOD writes go to the alarm
};

inline constexpr int CIA_TOD_TICK_CYCLES = 100000;
inline constexpr std::uint8_t CIA_SNAPSHOT_MAJOR = 1;
inline constexpr std::uint8_t CIA_SNAPSHOT_MINOR = 2;

struct cia_context;

// The owner's wiring. "clock" arguments are values of the owner's clock; a port value is the
// output value (data OR NOT direction, so inputs read as 1). A hook left null does nothing; a null
// port input reads every line high.
struct cia_hooks {
    void (*port_a_restore)(cia_context *, CLOCK, std::uint8_t) = nullptr;
    void (*port_b_restore)(cia_context *, CLOCK, std::uint8_t) = nullptr;
    void (*port_a_write)(cia_context *, CLOCK, std::uint8_t) = nullptr;
    void (*port_b_write)(cia_context *, CLOCK, std::uint8_t) = nullptr; // with the timer outputs
    void (*serial_out)(cia_context *, std::uint8_t) = nullptr;
    std::uint8_t (*port_a_input)(cia_context *) = nullptr;
    std::uint8_t (*port_b_input)(cia_context *) = nullptr; // the core inserts the timer outputs
    void (*icr_read_hook)(cia_context *) = nullptr;
    void (*serial_in_read)(cia_context *) = nullptr;
    void (*irq_line_set)(cia_context *, int level, CLOCK) = nullptr; // level: interrupt kind, or 0 to release
    void (*irq_line_restore)(cia_context *, int level) = nullptr;
    void (*on_reset)(cia_context *) = nullptr;
    void (*pc_pulse)(cia_context *, CLOCK) = nullptr;
    void (*sync_before_write)() = nullptr;
    void (*sync_before_read)() = nullptr;
    void (*sync_before_peek)() = nullptr;
};

// The user allocates it zero-filled (heap_alloc_zeroed), fills the "user" fields and the hooks, and
// calls cia_fill_defaults, then cia_chip_init. cia_context_free releases name, private data and the
// record itself with heap_release.
struct cia_context {
    std::uint8_t registers[16]; // as last written; 4-7 unused, 13 holds the mask
    alarm *timer_a_alarm;
    alarm *timer_b_alarm;
    alarm *tod_alarm;
    int interrupt_flags;        // CIA_IM_* bits; bit 7 once the chip signalled
    std::uint8_t irq_line_state; // 1 while the output is asserted
    CLOCK icr_read_clock;        // latest ICR read, 0 = none
    int timer_a_toggle;          // flip-flops behind PB6 and PB7
    int timer_b_toggle;
    CLOCK tod_next_tick;
    int serial_bits_left;        // timer A underflows until the shifter is done, 0 = idle
    int serial_pending;          // SDR written in output mode, not yet in the shifter
    std::uint8_t shifter;
    std::uint8_t old_pa;
    std::uint8_t old_pb;
    std::uint8_t tod_halted;
    std::uint8_t tod_latched;
    std::uint8_t tod_alarm_time[4]; // tenths, seconds, minutes, hours
    std::uint8_t tod_latch[4];
    int tod_tick_interval;       // user and core: cycles per tenth of a second
    log_handle log;
    cia_timer_state timer_a;
    cia_timer_state timer_b;
    CLOCK read_clock;            // several reads at one clock value are spread over cycles
    int read_offset;
    std::uint8_t last_read;      // written again by a read-modify-write store
    int interrupt_kind;          // user: IK_NMI or IK_IRQ (core/interrupt.h)
    int interrupt_source;
    char *name;                  // user (heap text): log, alarms, interrupt source, snapshot module
    CLOCK *clk_ptr;              // user: the owning processor's clock
    int *rmw_flag;               // user: non-zero during a read-modify-write's write cycle, where the
                                 // chip makes the processor's write of the old value itself; null when
                                 // the owner's memory map makes it
    int enabled;
    void *prv;                   // user (heap block)
    void *owner;                 // user
    cia_hooks hooks;             // user
};

// Lifecycle.
void cia_fill_defaults(cia_context *ctx);
void cia_chip_init(cia_context *ctx, alarm_queue *queue, interrupt_status *status, clock_guard *guard);
void cia_chip_reset(cia_context *ctx);
void cia_chip_disable(cia_context *ctx);
void cia_context_free(cia_context *ctx);

// Register access; only the low 4 address bits count.
void cia_register_write(cia_context *ctx, std::uint16_t addr, std::uint8_t byte);
std::uint8_t cia_register_read(cia_context *ctx, std::uint16_t addr);
// The clock a register read takes effect at: several reads at one clock value are spread over cycles. The caller
// may hand the chip's clock as it stands (k = *c->clk_ptr).
inline CLOCK cia_take_read_clock_at(cia_context *c, CLOCK k)
{
    if (k > c->read_clock) [[likely]] {
        c->read_clock = k;
        c->read_offset = 0;
        return k;
    }
    c->read_offset++;
    return c->read_clock + static_cast<CLOCK>(c->read_offset);
}
inline CLOCK cia_take_read_clock(cia_context *c)
{
    return cia_take_read_clock_at(c, *c->clk_ptr);
}
std::uint8_t cia_register_peek(cia_context *ctx, std::uint16_t addr);

// Input lines.
void cia_pulse_flag(cia_context *ctx);
void cia_shift_in_byte(cia_context *ctx, std::uint8_t byte);

// Snapshot module under the chip's name, version 1.2. 0 or -1.
int cia_snapshot_save(cia_context *ctx, snapshot_file *s);
// Before a snapshot is loaded: the timers' state, about to be replaced, arms no alarm. The processor's clock from the
// file is settled (lowered by whole frames, every chip's clocks with it) before this chip's module is read: a timer
// left running would walk its old state's underflows up to the file's clock first.
void cia_snapshot_prepare(cia_context *ctx);
int cia_snapshot_load(cia_context *ctx, snapshot_file *s);

// Callbacks the core registers itself.
void cia_timer_a_alarm(CLOCK offset, void *data);
void cia_timer_b_alarm(CLOCK offset, void *data);
void cia_tod_alarm(CLOCK offset, void *data);
void cia_clock_overflow(CLOCK amount, void *data);

// Brings a timer up to a clock, running its alarm for every due underflow on the way.
void cia_update_timer_a(cia_context *ctx, CLOCK clock);
void cia_update_timer_b(cia_context *ctx, CLOCK clock);

} // namespace ktr
