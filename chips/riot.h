// RIOT core: the I/O and timer part of the 6532 (two ports, the interval timer with its prescaler,
// the PA7 edge detector) used by the IEEE-488 drives, reached by its user through a context of hooks.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/types.h"

namespace ktr {

struct alarm;
struct alarm_queue;
struct clock_guard;
struct snapshot_file;

// Register map (address AND 0x1F):
//   bit 2 clear:            address AND 3: 0 PRA, 1 DDRA, 2 PRB, 3 DDRB
//   write, bits 4 and 2 set: timer start; bits 1-0 the divider (1, 8, 64, 1024), bit 3 interrupt enable
//   write, bit 2 set, bit 4 clear: edge control = address bits 1-0
//   read, bits 2 and 0 = 1, 0: timer value (bit 3 sets the timer interrupt enable)
//   read, bits 2 and 0 = 1, 1: interrupt flags (bit 7 timer, bit 6 PA7), PA7 flag cleared
enum : int { RIOT_PRA = 0, RIOT_DDRA = 1, RIOT_PRB = 2, RIOT_DDRB = 3 };

enum : std::uint8_t { RIOT_IRQ_TIMER = 0x80, RIOT_IRQ_PA7 = 0x40 };

// Edge control bits.
enum : std::uint8_t { RIOT_EDGE_RISING = 0x01, RIOT_EDGE_IRQ = 0x02 };

// The record a user fills ("user" fields before riot_chip_init). Allocated by the user with
// heap_alloc; riot_fill_defaults, riot_chip_init and riot_chip_reset set every core field.
struct riot_context {
    std::uint8_t registers[4];   // core; PRA, DDRA, PRB, DDRB
    std::uint8_t old_port_a;     // core; last values handed to the port write hooks
    std::uint8_t old_port_b;
    log_handle log;              // core; -1 until init
    alarm *timer_alarm;          // core; "%sT1"
    CLOCK read_clock;            // core; reads at one clock value are spread over cycles
    int read_offset;
    std::uint8_t last_read;      // core; written again by a read-modify-write store
    std::uint8_t edge_control;   // core; RIOT_EDGE_*
    std::uint8_t irq_flags;      // core; RIOT_IRQ_*
    std::uint8_t irq_line;       // core; 1 while the output is asserted
    CLOCK timer_start;           // core; the clock from which the timer counts
    int timer_count;             // core; the value at the start clock, 0-255
    int divider;                 // core; 1, 8, 64 or 1024 cycles per count
    int timer_irq_enabled;       // core
    char *name;                  // user; names the log, the alarm and the snapshot module
    CLOCK *clock;                // user; the owning processor's clock
    int *rmw_flag;               // user; the owning processor's read-modify-write flag
    int enabled;                 // core
    void *priv;                  // user; released with the context
    void *owner;                 // user

    // Hooks, in slot order.
    void (*port_a_restore)(riot_context *ctx, std::uint8_t value);
    void (*port_b_restore)(riot_context *ctx, std::uint8_t value);
    void (*port_a_write)(riot_context *ctx, std::uint8_t value);
    void (*port_b_write)(riot_context *ctx, std::uint8_t value);
    std::uint8_t (*port_a_input)(riot_context *ctx);
    std::uint8_t (*port_b_input)(riot_context *ctx);
    void (*on_reset)(riot_context *ctx);
    void (*irq_line_set)(riot_context *ctx, int level, CLOCK clock);
    void (*irq_line_restore)(riot_context *ctx, int level);
};

void riot_fill_defaults(riot_context *ctx);
void riot_chip_init(riot_context *ctx, alarm_queue *queue, clock_guard *guard);
void riot_chip_reset(riot_context *ctx);
void riot_chip_disable(riot_context *ctx);
void riot_context_free(riot_context *ctx);

void riot_register_write(riot_context *ctx, int address, std::uint8_t byte);
std::uint8_t riot_register_read(riot_context *ctx, int address);

// The PA7 input changed to level (0 or 1); pin is not used.
void riot_set_pa7_level(riot_context *ctx, int pin, int level);

int riot_snapshot_save(riot_context *ctx, snapshot_file *file);
int riot_snapshot_load(riot_context *ctx, snapshot_file *file);

} // namespace ktr
