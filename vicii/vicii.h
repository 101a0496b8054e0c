// VIC-II video chip (timing core): registers, raster counter and compare interrupt, bank and fetch
// windows, watched RAM stores and the first-phase bus value. No drawing and no cycle stealing.
//
//   reg    name     read                                write
//   $00-0F sprite positions (stored)                    stored
//   $10    sprite X bit 8                               stored
//   $11    control 1, bit 7 = raster line bit 8         bit 7 = compare line bit 8
//   $12    raster line bits 0-7                         compare line bits 0-7
//   $13/14 light pen X / Y                              -
//   $16    control 2 | $C0                              stored
//   $18    memory pointers | $01                        stored
//   $19    interrupt flags | $70 (bit 7 any enabled)    acknowledge
//   $1A    interrupt mask | $F0                         mask
//   $1E/1F collision latches (cleared by reading)       -
//   $20-2E colours | $F0                                stored (low nibble)
//   $2F-3F $FF                                          -
//
// Registers repeat every 64 bytes across $D000-$D3FF.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/types.h"

namespace ktr {

struct alarm;
struct display_canvas;
struct machine_timing_values;

inline constexpr int VICII_NUM_REGS = 64;

// Interrupt flag bits of $D019.
enum : int {
    VICII_IRQ_RASTER = 0x01,
    VICII_IRQ_SB_COLL = 0x02,
    VICII_IRQ_SS_COLL = 0x04,
    VICII_IRQ_LIGHTPEN = 0x08,
    VICII_IRQ_ANY = 0x80,
};

// Register numbers the machine names.
enum : int {
    VICII_CTRL1 = 0x11,
    VICII_RASTER = 0x12,
    VICII_MEMPTR = 0x18,
    VICII_IRQ_FLAGS = 0x19,
    VICII_IRQ_MASK = 0x1A,
};

struct vicii_state {
    int initialized = 0;
    int regs[VICII_NUM_REGS] = {};
    int irq_flags = 0;
    unsigned raster_irq_line = 0;
    std::uint8_t *ram_base_phi1 = nullptr;
    std::uint8_t *ram_base_phi2 = nullptr;
    std::uint16_t addr_mask_phi1 = 0xFFFF;
    std::uint16_t addr_mask_phi2 = 0xFFFF;
    std::uint16_t addr_offset_phi1 = 0;
    std::uint16_t addr_offset_phi2 = 0;
    std::uint16_t chargen_mask_phi1 = 0;
    std::uint16_t chargen_mask_phi2 = 0;
    std::uint16_t chargen_value_phi1 = 0xFFFF;
    std::uint16_t chargen_value_phi2 = 0xFFFF;
    int light_pen_triggered = 0;
    int light_pen_x = 0;
    int light_pen_y = 0;
    int bank_phi1 = 0;
    int bank_phi2 = 0;
    log_handle log = LOG_ERR;
    alarm *line_alarm = nullptr;
    alarm *raster_irq_alarm = nullptr;
    CLOCK draw_clock = 0;
    CLOCK raster_irq_clock = 0;
    CLOCK line_start_clock = 0;
    unsigned lines_per_frame = 312;
    unsigned cycles_per_line = 63;
    int line_draw_cycle = 63;
    int sprite_check_cycle = 54;
    int pixels_per_line = 504;
    int skip_frame = 0;
    int last_read_value = 0;
    int irq_source = 0;
};

struct vicii_settings_record {
    int border_mode = 0;
    int check_ss_collisions = 1;
    int check_sb_collisions = 1;
    int new_luminances = 1;
};

extern vicii_state vicii;
extern vicii_settings_record vicii_settings;

// Life cycle. Init returns the chip's record, null on failure.
vicii_state *vicii_module_init(int variant);
void vicii_power_on_state();
void vicii_reset_chip();
void vicii_clear_registers();
void vicii_change_timing(const machine_timing_values *timing, int border_mode);
void vicii_module_shutdown();
display_canvas *vicii_current_canvas();

// Catch-up: serve the chip's due line events, n cycles before the current clock.
void vicii_run_due_events(int n);
void vicii_catch_up(int n);
void vicii_catch_up_access();
void vicii_clock_overflow(CLOCK amount, void *data);

// Memory windows.
void vicii_set_ram_base(std::uint8_t *base);
void vicii_set_bank(int bank);
void vicii_set_chargen_window(std::uint16_t mask, std::uint16_t value);
void vicii_set_chargen_window_phi1(std::uint16_t mask, std::uint16_t value);
void vicii_set_chargen_window_phi2(std::uint16_t mask, std::uint16_t value);
void vicii_set_address_mask_phi1(std::uint16_t mask, std::uint16_t offset);
void vicii_set_address_mask_phi2(std::uint16_t mask, std::uint16_t offset);
void vicii_refresh_fetch_bases();

// Registers ($D000-$D3FF).
void vicii_register_write(std::uint16_t addr, std::uint8_t value);
std::uint8_t vicii_register_read(std::uint16_t addr);
std::uint8_t vicii_register_peek(std::uint16_t addr);

// Stores into the 16 KB the chip sees, and the byte it left on the bus in the first clock phase.
void vicii_ram_store_watched(std::uint16_t addr, std::uint8_t value);
void vicii_ram_store_watched_ecm(std::uint16_t addr, std::uint8_t value);
void vicii_ram_store_watched_idle(std::uint16_t addr, std::uint8_t value);
std::uint8_t vicii_phi1_bus_value();
std::uint8_t vicii_bus_value_now();

// Interrupts and light pen.
void vicii_irq_init();
void vicii_irq_update_line();
void vicii_irq_raster_set(CLOCK clk);
void vicii_irq_lightpen_set(CLOCK clk);
void vicii_schedule_raster_irq(unsigned line);
void vicii_raster_compare_write(std::uint8_t value, int from_d011);
void vicii_raster_irq_alarm(CLOCK offset, void *data);
void vicii_raster_irq_advance_frame();
void vicii_latch_pen_position(CLOCK clk);
void vicii_line_alarm(CLOCK offset, void *data);

// The raster line and cycle of a clock.
unsigned vicii_line_of(CLOCK clk);

// Settings and options.
int vicii_register_settings();
int vicii_register_options();

} // namespace ktr
