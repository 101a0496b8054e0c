// VIC-II video chip: one record for the whole run, driven by three alarms on the main processor's queue and
// brought up to date by every access it could see; it draws each raster line through the raster engine.
//
//   reg     name                     read                                  write
//   $00-0F  sprite 0-7 X / Y         stored                                position (X takes effect by beam)
//   $10     sprite X bit 8           stored                                position
//   $11     control 1                bit 7 = raster line bit 8             YSCROLL, RSEL, DEN, BMM, ECM, cmp bit 8
//   $12     raster                   raster line bits 0-7                  compare line bits 0-7
//   $13/14  light pen X / Y          latched position                      -
//   $15     sprite enable            stored                                stored
//   $16     control 2                stored | $C0                          XSCROLL, CSEL, MCM
//   $17     sprite Y expansion       stored                                expansion flip-flops
//   $18     memory pointers          stored | $01                          matrix and character/bitmap base
//   $19     interrupt flags          flags | $70 (bit 7: enabled flag)     acknowledge
//   $1A     interrupt mask           mask | $F0                            mask
//   $1B-1D  priority, MC, X expand   stored                                stored
//   $1E/1F  collision latches        cleared by reading                    -
//   $20-2E  colours                  colour | $F0                          colour (low nibble)
//   $2F-3F  unused                   $FF                                   - (VIC-IIe: $2F keyboard, $30 fast mode)
//
// Registers repeat every 64 bytes across $D000-$D3FF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "core/log.h"
#include "core/types.h"
#include "video/raster.h"

namespace ktr {

struct alarm;
struct alarm_queue;
struct clock_guard;
struct interrupt_status;
struct display_canvas;
struct machine_timing_values;
struct snapshot_file;
struct screenshot_source;

inline constexpr int VICII_NUM_REGS = 64;
inline constexpr int VICII_NUM_SPRITES = 8;
inline constexpr int VICII_NUM_MODES = 9;  // eight ECM/BMM/MCM combinations and the idle mode
inline constexpr int VICII_IDLE_MODE = 8;
inline constexpr int VICII_STORE_HISTORY_SIZE = 64;
inline constexpr CLOCK VICII_NO_CLOCK = 0xFFFFFFFFu;
// A collision count that takes the whole line.
inline constexpr int VICII_WHOLE_LINE = -(1 << 30);
// How many pixels the collision logic lags the beam: the pixel at frame column q is registered in
// the cycle after the one whose start column (vicii_x_of_cycle) lies at or before q - this value, so a
// read in cycle c sees the pixels left of vicii_x_of_cycle(c) - this value. Moving it moves every
// collision read and interrupt by one cycle per 8 pixels.
inline constexpr int VICII_COLLISION_PIXEL_OFFSET = 0;

// Register numbers.
enum : int {
    VICII_SPRITE_X_MSB = 0x10,
    VICII_CTRL1 = 0x11,
    VICII_RASTER = 0x12,
    VICII_LIGHT_PEN_X = 0x13,
    VICII_LIGHT_PEN_Y = 0x14,
    VICII_SPRITE_ENABLE = 0x15,
    VICII_CTRL2 = 0x16,
    VICII_SPRITE_Y_EXPAND = 0x17,
    VICII_MEMPTR = 0x18,
    VICII_IRQ_FLAGS = 0x19,
    VICII_IRQ_MASK = 0x1A,
    VICII_SPRITE_PRIORITY = 0x1B,
    VICII_SPRITE_MC = 0x1C,
    VICII_SPRITE_X_EXPAND = 0x1D,
    VICII_SS_COLLISION = 0x1E,
    VICII_SB_COLLISION = 0x1F,
    VICII_BORDER_COLOR = 0x20,
    VICII_BACKGROUND_0 = 0x21,
    VICII_BACKGROUND_1 = 0x22,
    VICII_BACKGROUND_3 = 0x24,
    VICII_SPRITE_MC_0 = 0x25,
    VICII_SPRITE_MC_1 = 0x26,
    VICII_SPRITE_COLOR_0 = 0x27,
    VICII_SPRITE_COLOR_7 = 0x2E,
    VICII_E_KEYBOARD = 0x2F,
    VICII_E_FAST = 0x30,
};

// Interrupt flag bits of $D019.
enum : int {
    VICII_IRQ_RASTER = 0x01,
    VICII_IRQ_SB_COLL = 0x02,
    VICII_IRQ_SS_COLL = 0x04,
    VICII_IRQ_LIGHTPEN = 0x08,
    VICII_IRQ_ANY = 0x80,
};

// Bits of $D011 and $D016.
enum : int {
    VICII_CTRL1_RSEL = 0x08,
    VICII_CTRL1_DEN = 0x10,
    VICII_CTRL1_BMM = 0x20,
    VICII_CTRL1_ECM = 0x40,
    VICII_CTRL2_CSEL = 0x08,
    VICII_CTRL2_MCM = 0x10,
};

// The chip's own fields a mid-line change can store into (raster_field::chip with one of these).
enum class vicii_field : std::uint8_t {
    background_1,  // the extra background colours $D022-$D024, in order
    background_2,
    background_3,
    idle_byte,
    matrix_base,
    charset_base,
    bitmap_base_low,
    bitmap_base_high,
};

constexpr raster_target vicii_target(vicii_field f)
{
    return raster_target(raster_field::chip, static_cast<unsigned>(f));
}

// States of the fetch alarm.
enum : int {
    VICII_FETCH_MATRIX = 0,
    VICII_CHECK_SPRITE_DMA = 1,
    VICII_FETCH_SPRITE = 2,
};

// One store to offset $3FFF of the bank seen while sprites are active.
struct vicii_store_entry {
    CLOCK clk;
    std::uint8_t value;
};

// The processor the chip shares the bus with; every field must be set.
struct vicii_processor_view {
    CLOCK *clk = nullptr;
    int *rmw_flag = nullptr;  // non-zero during a read-modify-write's write cycle
    // Its last opcode word: the write cycles that instruction still owes (core/6510writecycles.h)
    // come before the chip takes the bus.
    const std::uint32_t *last_opcode = nullptr;
    alarm_queue *alarms = nullptr;
    clock_guard *guard = nullptr;
    interrupt_status *interrupts = nullptr;  // where the chip's IRQ source lives
    // The cycle stealer: holds the processor for count cycles from start, offset of them late, for an
    // access served at now (at or before the processor's clock).
    void (*steal_cycles)(CLOCK now, CLOCK start, int count, CLOCK offset) = nullptr;
};

struct snapshot_module;

// A chip built on this one with modes and fetch rules of its own (the C64DTV's): every hook left null
// keeps the base chip's behaviour.
struct vicii_chip_extension {
    unsigned mode_count = 0;  // 0: the base's modes
    unsigned idle_mode = 0;
    int gfx_moves = 0;  // the graphics area changes its width and place while the chip runs
    int badline_first_column_cycle = 14;  // a bad line started by $D011 fetches column (cycle - this) first
    void (*draw_init)() = nullptr;                // defines the modes in place of the base's
    int (*apply_palette)(display_canvas *canvas) = nullptr;
    void (*video_mode)(int cycle) = nullptr;      // mode selection in place of the base's
    // Moves the freshly computed fetch bases before they reach the drawing.
    void (*adjust_fetch_bases)(std::uint8_t **matrix, std::uint8_t **charset, std::uint8_t **bitmap_low,
                               std::uint8_t **bitmap_high) = nullptr;
    void (*matrix_fetch)(int first_column, int count, int leading_ff) = nullptr;  // in place of the base's
    // At every line alarm, with the line about to start, after the frame-end work.
    void (*line_start)(unsigned line) = nullptr;
    // On a displayed line the chip was not idle on, after VC moved and before the row counter's rule.
    void (*line_advance)() = nullptr;
    // The snapshot module's own fields after the registers, a check of them before anything is applied
    // and their application after the base's state; a machine whose colour RAM lies in its RAM leaves
    // out the 1 KB colour-RAM copy.
    int no_color_ram_copy = 0;
    int (*snapshot_write)(snapshot_module *m) = nullptr;
    int (*snapshot_read)(snapshot_module *m) = nullptr;
    bool (*snapshot_acceptable)() = nullptr;
    void (*snapshot_apply)() = nullptr;
};

// What the chip sees of its machine. The C64 machine's memory images are used unless an owner (a test, a
// machine built on this chip) installs its own with vicii_set_machine_view before init.
struct vicii_machine_view {
    std::uint8_t *ram = nullptr;  // the machine's RAM; snapshot offsets count from here
    std::size_t ram_size = 0;     // at least 64 KB
    const std::uint8_t *chargen_rom = nullptr;  // 4 KB
    std::uint8_t *color_ram = nullptr;          // 1 KB, one nibble per byte
    const int *ultimax_phi1 = nullptr;          // cartridge Ultimax flag of each clock phase; null: never
    const int *ultimax_phi2 = nullptr;
    const int *romh_bank = nullptr;
    std::uint8_t *const *romh_data = nullptr;
    // Frame synchronisation: returns whether the next frame is skipped. Null: never skipped.
    int (*frame_end)(display_canvas *canvas, int skipped) = nullptr;
    // The machine's timing change, with (border mode x 4096) XOR video standard.
    void (*change_timing)(int value) = nullptr;
    // A machine that starts transfers on the beam (the C64DTV): called at the start of every frame,
    // after the chip's own frame-start work, and by the raster interrupt just before it is raised.
    // Null: nothing.
    void (*frame_start)() = nullptr;
    void (*raster_irq)() = nullptr;
    // The machine's name in the window title; null: "C64".
    const char *machine_name = nullptr;
    vicii_processor_view cpu;
    vicii_chip_extension extension;
};

struct vicii_state {
    int initialized = 0;
    raster_state raster;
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
    std::uint8_t *matrix_base = nullptr;
    std::uint8_t *charset_base = nullptr;
    std::uint8_t *bitmap_base_low = nullptr;
    std::uint8_t *bitmap_base_high = nullptr;
    std::uint8_t *screen_base_phi1 = nullptr;
    std::uint8_t *screen_base_phi2 = nullptr;
    int display_start_column = 0;
    // The colour buffer follows the matrix buffer directly.
    std::uint8_t matrix_buffer[40] = {};
    std::uint8_t color_buffer[40] = {};
    int bad_lines_armed = 0;
    std::uint8_t ss_collision_bits = 0;
    std::uint8_t sb_collision_bits = 0;
    int extra_background_colors[3] = {};
    int applied_mode = -1;
    int idle_state = 0;
    int display_forced = 0;
    int matrix_fetch_state = 0;  // 0 not yet, 1 tested, 2 a matrix fetch happened
    int vc_base = 0;
    int vc = 0;
    int vc_increment = 40;
    int bad_line = 0;
    int row_counter_reset_done = 0;
    int black_overscan = 0;
    int background_source = 0;
    int light_pen_triggered = 0;
    int light_pen_x = 0;
    int light_pen_y = 0;
    int bank_phi1 = 0;
    int bank_phi2 = 0;
    int idle_byte = 0;
    int idle_byte_location = 0;  // 0 none, 1 offset $3FFF of the bank, 2 offset $39FF
    log_handle log = LOG_ERR;
    alarm *fetch_alarm = nullptr;
    alarm *line_alarm = nullptr;
    alarm *raster_irq_alarm = nullptr;
    int fetch_phase = VICII_FETCH_MATRIX;
    int sprite_fetch_index = 0;
    int sprite_fetch_mask = 0;
    CLOCK fetch_clock = 0;
    CLOCK draw_clock = 0;
    CLOCK raster_irq_clock = 0;
    CLOCK line_start_clock = 0;
    CLOCK sprite_fetch_clock = VICII_NO_CLOCK;
    unsigned lines_per_frame = 312;
    unsigned first_displayed_line = 16;
    unsigned last_displayed_line = 287;
    unsigned rows25_open_line = 51;
    unsigned rows25_close_line = 251;
    unsigned rows24_open_line = 55;
    unsigned rows24_close_line = 247;
    int left_border_width = 32;
    int right_border_width = 32;
    unsigned cycles_per_line = 63;
    int line_draw_cycle = 63;
    int sprite_check_cycle = 54;
    int pixels_per_line = 504;
    unsigned first_badline_line = 48;
    unsigned last_badline_line = 247;
    int gap_background_mode = 0;
    CLOCK pending_store_clock = VICII_NO_CLOCK;
    std::uint16_t pending_store_address = 0;
    std::uint8_t pending_store_value = 0;
    int store_history_count = 0;
    vicii_store_entry store_history[VICII_STORE_HISTORY_SIZE] = {};
    int previous_store_history_count = 0;
    vicii_store_entry previous_store_history[VICII_STORE_HISTORY_SIZE] = {};
    int variant_e = 0;
    int fast_mode = 0;
    // Bad lines and sprite DMA that fetch without holding the processor (a machine's control bits).
    int badline_steal_off = 0;
    int sprite_steal_off = 0;
    // Moves the sprite pointers and sprite data that lie in the machine's RAM (the DTV's 64 KB banks).
    std::uint32_t sprite_bank_offset = 0;
    // The raster interrupt fires this many cycles into its line, or not at all (a machine with a
    // programmable interrupt cycle sets them; 0 and 0 on the C64).
    int raster_irq_cycle_offset = 0;
    int raster_irq_off = 0;
    int last_read_value = 0;
    video_chip_caps *video_caps = nullptr;
    int irq_source = 0;

    // Bookkeeping of the implementation.
    std::vector<std::uint8_t> sprite_occupancy_line;  // pixels_per_line bytes of sprite bits
    int border_mode = 0;  // the border mode of the current timing
    // What vicii_recompute_fetch_bases handed to the drawing last, and the banks it saw.
    std::uint8_t *given_matrix_base = nullptr;
    std::uint8_t *given_charset_base = nullptr;
    std::uint8_t *given_bitmap_base_low = nullptr;
    std::uint8_t *given_bitmap_base_high = nullptr;
    int seen_bank_phi2 = -1;
    vicii_machine_view view;
    CLOCK catch_up_back = 0;  // during a catch-up: how far before the processor's clock it serves
    // While the fetch alarm sleeps over sprite DMA checks that would change nothing: the clock of the
    // first check it passes over (they follow one a line); VICII_NO_CLOCK otherwise.
    CLOCK sprite_checks_skipped_from = VICII_NO_CLOCK;
    // Collisions of the current line as its pixels come out. A read of $1E/$1F in the line takes the
    // hits of the pixels before the beam; the drawn line then adds only those from that column on. The
    // interrupt of each kind is raised once per line at its first colliding pixel: by the collision alarm
    // while it is enabled, else when $D019 is read.
    int ss_count_from = VICII_WHOLE_LINE;
    int sb_count_from = VICII_WHOLE_LINE;
    int ss_raised = 0;
    int sb_raised = 0;
    std::uint8_t line_ss_hits = 0;  // the drawn line's hits from the columns above on
    std::uint8_t line_sb_hits = 0;
    alarm *collision_alarm = nullptr;
    CLOCK collision_clock = VICII_NO_CLOCK;
    std::vector<std::uint8_t> probe_occupancy;  // pixels_per_line bytes, for looking ahead
    // A line the look-ahead paints into, with room to the right.
    std::vector<std::uint8_t> probe_line;
};
// A copy is a deep copy of the chip's own state; the alarms, memories and canvas it names stay shared.
static_assert(std::is_copy_constructible_v<vicii_state> && std::is_copy_assignable_v<vicii_state>);

// The setting variables of the chip.
struct vicii_settings_record {
    int border_mode = 0;
    int check_ss_collisions = 1;
    int check_sb_collisions = 1;
    int new_luminances = 1;
};

extern vicii_state vicii;
extern vicii_settings_record vicii_settings;

// The clock the chip serves its events at: the processor's clock, except that a catch-up for an
// access n cycles back serves them n cycles before it (a cycle stolen meanwhile moves both).
inline CLOCK vicii_now()
{
    return *vicii.view.cpu.clk - vicii.catch_up_back;
}

// The processor's read-modify-write flag, through the machine view.
inline int vicii_cpu_rmw()
{
    return *vicii.view.cpu.rmw_flag;
}

// The clock of a processor store as the chip sees it: one cycle back, two during the dummy write of a
// read-modify-write.
inline CLOCK vicii_store_clock()
{
    const CLOCK now = vicii_now();
    const int rmw = vicii_cpu_rmw();
    const CLOCK back = static_cast<CLOCK>(rmw > -1 ? rmw + 1 : 0);
    return now >= back ? now - back : 0;
}

// A store into RAM the chip can fetch needs no catch-up when it comes before both the chip's next fetch
// and the drawing of the line; one in the cycle of either goes the long way, so that a fetch in the
// store's own cycle still sees the new value.
inline bool vicii_store_needs_no_catch_up(CLOCK store_clock)
{
    return vicii.initialized != 0 && store_clock < vicii.fetch_clock && store_clock < vicii.draw_clock;
}

// ---- Life cycle and timing (vicii.cpp) ----------------------------------------------------------------

// Installs what the chip sees of its machine; call before vicii_module_init.
void vicii_set_machine_view(const vicii_machine_view &view);
// Init returns the chip's record (its raster is vicii.raster), or null on failure. Variant 0 is the C64's
// VIC-II, 1 the VIC-IIe.
vicii_state *vicii_module_init(int variant);
void vicii_power_on_state();
void vicii_reset_chip();
void vicii_clear_registers();
void vicii_change_timing(const machine_timing_values *timing, int border_mode);
void vicii_apply_timing(int border_mode);
void vicii_set_raster_geometry();
// Take-down frees the chip's alarms and raster and leaves its registers and clocks as they were;
// shutdown also puts the record back to power-on values, ready for a new machine.
void vicii_module_take_down();
void vicii_module_shutdown();
display_canvas *vicii_current_canvas();
int vicii_describe_screenshot(screenshot_source *source);
int vicii_refresh_info(raster_refresh_info *info);
void vicii_line_alarm(CLOCK offset, void *data);

// The raster line and cycle of a clock.
unsigned vicii_line_of(CLOCK clk);
unsigned vicii_cycle_of(CLOCK clk);

// Catch-up: serve the chip's due fetch and line events, n cycles before the current clock.
void vicii_run_due_events(int n);

// Whether a catch-up could serve anything: the next fetch or line event is not after the clock the chip serves
// at. When false, vicii_run_due_events does nothing for any n (it serves at that clock or before it), so the
// processor's many accesses between two events skip the call.
inline bool vicii_events_due()
{
    const CLOCK now = vicii_now();
    return vicii.fetch_clock <= now || vicii.draw_clock <= now;
}

inline void vicii_catch_up(int n)
{
    if (vicii.initialized != 0 && vicii_events_due()) {
        vicii_run_due_events(n);
    }
}

inline void vicii_catch_up_access()
{
    if (vicii.initialized != 0 && vicii_events_due()) {
        vicii_run_due_events(vicii_cpu_rmw() + 1);
    }
}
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

// Mid-line changes: each places a change at the position the beam will reach, by the rule of its layer.
int vicii_x_of_cycle(int cycle);  // frame-buffer column of the start of a cycle
void vicii_change_background(int x, raster_target target, int value);
void vicii_change_foreground(int cell, raster_target target, int value);
void vicii_change_border(int x, raster_target target, int value);
void vicii_change_sprite(int x, raster_target target, int value);
void vicii_change_next_line(raster_target target, int value);
// A fetch base changes at a character cell; the change holds where it points as a memory and an offset.
void vicii_change_fetch_base(int cell, vicii_field base, std::uint8_t *value);
// Stores a change to one of the chip's own fields (the raster's hook).
void vicii_apply_chip_change(raster_state *raster, unsigned index, int value);

// Where a fetch base points: which memory, and how far into it. Packs into a change's value.
enum class vicii_memory : std::uint8_t {
    ram,          // the machine's RAM
    chargen,      // the character ROM
    romh,         // the cartridge's ROMH data
    window_phi1,  // a RAM window of the chip's own (an expansion's bank), from the first phase's base
    window_phi2,
};
struct vicii_base_ref {
    vicii_memory memory;
    std::uint32_t offset;  // below 16 MB
};
// False when the pointer lies in none of the chip's memories.
bool vicii_base_ref_of(const std::uint8_t *p, vicii_base_ref *ref);
std::uint8_t *vicii_base_pointer(vicii_base_ref ref);
int vicii_base_ref_pack(vicii_base_ref ref);
vicii_base_ref vicii_base_ref_unpack(int value);

// ---- Registers (vicii_registers.cpp) ----------------------------------------------------------------

void vicii_register_write(std::uint16_t addr, std::uint8_t value);
std::uint8_t vicii_register_read(std::uint16_t addr);
std::uint8_t vicii_register_peek(std::uint16_t addr);
void vicii_apply_video_mode(int cycle);

// ---- Memory fetch, bad lines and bus value (vicii_fetch.cpp) ------------------------------------------

// A sprite DMA fetch group: offset from the DMA check, cycles stolen, first and last sprite; cycle -1 ends.
struct vicii_sprite_fetch {
    int cycle;
    int steal;
    int first;
    int last;
};
// The fetch groups of a sprite DMA mask: up to three groups and the end entry.
const vicii_sprite_fetch *vicii_sprite_fetch_group(int mask);

void vicii_fetch_init();
void vicii_fetch_alarm(CLOCK cycles_late, void *data);
void vicii_recompute_fetch_bases(int cycle);
void vicii_matrix_fetch(int first_column, int count, int leading_ff);
void vicii_badline_on_d011(std::uint8_t value, int cycle, unsigned line, int previous_armed);
// Wakes the fetch alarm for the first passed-over sprite DMA check at or after `not_before`: an access
// there may change what the check does (a sprite register, a store the checks remember).
void vicii_sprite_checks_resume(CLOCK not_before);
// Wakes the fetch alarm for the first matrix-fetch test at or after `not_before` it sleeps over: a $D011
// write may make a line bad that could not be before.
void vicii_badline_tests_resume(CLOCK not_before);
void vicii_ram_store_watched(std::uint16_t addr, std::uint8_t value);
void vicii_ram_store_watched_ecm(std::uint16_t addr, std::uint8_t value);
void vicii_ram_store_watched_idle(std::uint16_t addr, std::uint8_t value);
std::uint8_t vicii_phi1_bus_value();
std::uint8_t vicii_bus_value_now();

// ---- Interrupts and light pen (vicii_irq.cpp) --------------------------------------------------------

void vicii_irq_init();
void vicii_irq_update_line();
void vicii_irq_raster_set(CLOCK clk);
void vicii_irq_sb_collision_set();
void vicii_irq_sb_collision_clear();
void vicii_irq_ss_collision_set();
void vicii_irq_ss_collision_clear();
void vicii_irq_lightpen_set(CLOCK clk);
void vicii_schedule_raster_irq(unsigned line);
void vicii_raster_compare_write(std::uint8_t value, int from_d011);
void vicii_raster_irq_alarm(CLOCK offset, void *data);
void vicii_raster_irq_advance_frame();
void vicii_irq_acknowledge(std::uint8_t value);
std::uint8_t vicii_irq_flags_read_value();
void vicii_latch_pen_position(CLOCK clk);

// ---- Settings, options, colours and snapshot (vicii_settings.cpp, vicii_snapshot.cpp) ------------------

int vicii_register_settings();
int vicii_register_options();
void vicii_release_settings();
int vicii_set_border_mode(int value, void *param);
int vicii_set_check_ss_collisions(int value, void *param);
int vicii_set_check_sb_collisions(int value, void *param);
int vicii_set_new_luminances(int value, void *param);
int vicii_border_mode_option(const char *argument, void *param);
int vicii_apply_palette(display_canvas *canvas);
void vicii_snapshot_prepare();
int vicii_snapshot_write(snapshot_file *file);
int vicii_snapshot_read(snapshot_file *file);

// ---- Draw modes (vicii_draw.cpp) and sprites (vicii_sprites.cpp) ----------------------------------------

void vicii_draw_init();
void vicii_sprites_init();
void vicii_sprites_line_reset();
// A register write gave the sprites line state (an X shift or multicolour phase) the line start clears.
void vicii_sprite_line_state_changed();
void vicii_sprites_draw_line(raster_state *raster, std::uint8_t *line, const std::uint8_t *mask);
void vicii_sprites_draw_range(raster_state *raster, std::uint8_t *line, const std::uint8_t *mask, int first,
                              int last);
void vicii_sprites_replay_collisions(raster_state *raster, const raster_line_cache_entry *entry);
bool vicii_sprites_skip_unseen_line(raster_state *raster);
void vicii_sprite_x_update(int n, int x, int beam);
// Collisions as the pixels come out: $1E/$1F read in the line, the look-ahead that arms the collision
// alarm at the line's first colliding pixel, that alarm, and its catch-up for a $19 read.
std::uint8_t vicii_sprite_collision_read(int reg);
void vicii_sprite_collisions_arm();
void vicii_sprite_collision_alarm(CLOCK offset, void *data);
void vicii_sprite_collisions_catch_up();
void vicii_sprite_collisions_line_done();
void vicii_sprite_line_clear();
void vicii_sprite_line_resize();
void vicii_sprite_line_release();

}  // namespace ktr
