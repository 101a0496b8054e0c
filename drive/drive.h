// Drive core: the four true-drive units 8-11 (their records, processor contexts and chips), the switch
// `DriveTrueEmulation`, drive types, head movement, the per-frame run and the LED and track report.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/maincpu.h"
#include "core/types.h"
#include "drive/ieee488.h"

namespace ktr {

struct alarm_queue;
struct clock_guard;
struct disk_image_handle;
struct drive_context;
struct gcr_track_image;
struct cia_context;
struct interrupt_status;
struct riot_context;
struct via_context;

inline constexpr int DRIVE_NUM = 4;
inline constexpr int DRIVE_FIRST_UNIT = 8;
inline constexpr unsigned DRIVE_RAM_SIZE = 0x2000;
inline constexpr unsigned DRIVE_ROM_SIZE = 0x8000;

// Drive type codes are the model numbers.
enum drive_type : int {
    DRIVE_TYPE_NONE = 0,
    DRIVE_TYPE_1541 = 1541,
    DRIVE_TYPE_1541II = 1542,
    DRIVE_TYPE_1551 = 1551,
    DRIVE_TYPE_1570 = 1570,
    DRIVE_TYPE_1571 = 1571,
    DRIVE_TYPE_1571CR = 1573,
    DRIVE_TYPE_1581 = 1581,
    DRIVE_TYPE_2031 = 2031,
    DRIVE_TYPE_2040 = 2040,
    DRIVE_TYPE_3040 = 3040,
    DRIVE_TYPE_4040 = 4040,
    DRIVE_TYPE_1001 = 1001,
    DRIVE_TYPE_8050 = 8050,
    DRIVE_TYPE_8250 = 8250,
    DRIVE_TYPE_ANY_SERIAL = 9999, // only for the ROM presence test
};

enum drive_idle_method : int { DRIVE_IDLE_NO_IDLE = 0, DRIVE_IDLE_SKIP_CYCLES = 1, DRIVE_IDLE_TRAP_IDLE = 2 };

enum drive_extend_policy : int { DRIVE_EXTEND_NEVER = 0, DRIVE_EXTEND_ASK = 1, DRIVE_EXTEND_ACCESS = 2 };

using drive_read_func = std::uint8_t (*)(drive_context *ctx, std::uint16_t address);
using drive_store_func = void (*)(drive_context *ctx, std::uint16_t address, std::uint8_t value);

// Mechanics, GCR, LED, settings and ROM of one unit.
struct drive_record {
    int unit = 0;
    CLOCK *clock = nullptr;
    int led_status = 0;
    CLOCK led_on_since = 0;
    CLOCK led_reported_at = 0;
    CLOCK led_on_cycles = 0;
    int shown_led_per_mille = 0;
    int current_half_track = 36;
    int enabled = 0;
    int type = 0;
    int side = 0;
    int idle_method = DRIVE_IDLE_TRAP_IDLE;
    std::uint8_t idle_patch_saved[8] = {};
    int idle_patch_valid = 0; // idle_patch_saved holds the bytes of the installed ROM
    int byte_ready_line = 1;
    int byte_ready_overflow = 1;
    std::uint8_t disk_id[2] = {};
    // 0: the track is as in the image; 1: written since the frame hook last looked; 2: written before that,
    // and track_idle_frames frames have passed without a write.
    int track_dirty = 0;
    int track_idle_frames = 0;
    std::uint8_t write_latch = 0x55;
    std::uint8_t *track_data = nullptr;
    std::uint32_t track_size = 0;
    std::uint32_t head_position = 0;
    int read_mode = 1;
    int mechanics_bits = 0;
    int clock_mhz = 1;
    CLOCK attach_clock = 0;
    CLOCK detach_clock = 0;
    CLOCK reattach_clock = 0;
    std::uint8_t read_latch = 0;
    std::uint32_t saved_pending_bits = 0;
    std::uint32_t saved_bit_fraction = 0;
    int saved_finish_byte = 0;
    int saved_last_mode = 1;
    CLOCK saved_rotation_clock = 0;
    int shown_led_status = 0;
    int shown_half_track = 0;
    int gcr_loaded = 0;
    // The empty drive's speed zones are written only when something reads them (a snapshot): the bytes of
    // four units cost a short run's start-up more than the rest of the drives.
    int speed_zones_pending = 0;
    int write_protected = 0;
    int extend_image_policy = DRIVE_EXTEND_NEVER;
    int parallel_cable = 0;
    int profdos_enabled = 0;
    int may_ask_extend = 1;
    int write_back_failure_logged = 0; // one message per mount for tracks that cannot be saved
    log_handle log = LOG_ERR;
    disk_image_handle *image = nullptr;
    gcr_track_image *gcr = nullptr;
    std::uint8_t *ram_expansion[5] = {};
    int ram_expansion_enabled[5] = {};
    std::uint16_t rom_fetch_start = 0xC000;
    std::uint8_t rom[DRIVE_ROM_SIZE] = {};
};

// A drive processor's context.
struct drivecpu_context {
    int rmw_flag = 0;
    interrupt_status *interrupts = nullptr;
    alarm_queue *alarms = nullptr;
    clock_guard *guard = nullptr;
    CLOCK last_sync_main_clock = 0;
    CLOCK overshoot_cycles = 0;
    CLOCK stop_clock = 0;
    std::uint32_t sync_fraction = 0;
    // The direct-fetch window: fetch_base + PC is the host byte of PC for fetch_low <= PC < fetch_limit.
    const std::uint8_t *fetch_base = nullptr;
    std::int32_t fetch_limit = -1;
    std::int32_t fetch_low = 0;
    // The type and ROM start the window was derived for: a catch-up keeps the window while PC stays inside it and
    // neither has changed since.
    int fetch_type = -1;
    int fetch_rom_start = -1;
    // The window's fetch_limit when every page of the window reads through the plain ROM or 2K RAM handler, else -1:
    // a dummy read of an instruction fetched below it (a taken branch's) has no effect and is left out. Derived with
    // the window, which is derived afresh wherever the read table changes (the map's build, a monitor watch).
    std::int32_t plain_limit = -1;
    std::uint32_t last_opcode_info = 0;
    // Set by what a drive asleep in its idle loop could see without an interrupt (its disk, the monitor writing
    // its memory): the next catch-up runs the loop again instead of sleeping on.
    int wake_request = 0;
    // Up to this main clock the computer's reads of the bus need not catch the drive up (it sits in a poll that only
    // an interrupt, an alarm or a change of the bus lines ends); the last catch-up's clock when there is none.
    CLOCK quiet_until_main_clock = 0;
    // The requests that still catch the drive up before then (an IRQ the I flag holds off may not).
    std::uint32_t quiet_pending_mask = ~0u;
    // Test switch: the sleep at the idle trap ends with each catch-up slice, as it did before it could last, no poll's
    // passes are skipped and every read of the bus catches the drive up.
    int shortcuts_off = 0;
    cpu_registers registers;
    std::uint8_t *stack_page = nullptr;
    char snapshot_name[24] = {};
    char alarm_queue_name[24] = {};
    // The idle trap's sleep, told to the idle-wake memo once the loop has ended (a call from the loop would cost
    // every instruction): bit 0 the loop ended right at the trap, at this clock; bit 1 it ran on past one.
    unsigned idle_trap_seen = 0;
    CLOCK idle_trap_clock = 0;
};

// A drive processor's RAM, page tables and sync tables.
struct drivecpu_data {
    std::uint8_t ram[DRIVE_RAM_SIZE] = {};
    drive_read_func read_table[257] = {};
    drive_store_func store_table[257] = {};
    std::uint32_t sync_whole[4097] = {};
    std::uint32_t sync_fraction_step[4097] = {};
    // Drive cycles per main cycle (16.16) and its reciprocal (0.64, rounded up).
    std::uint64_t sync_step = 0x10000;
    std::uint64_t sync_step_recip = 0x10000000000ull;
};

struct drive_context {
    int unit = 0;
    CLOCK *clock = nullptr;
    drive_record record;
    drivecpu_context cpu;
    drivecpu_data cpu_data;
    via_context *via1 = nullptr;
    via_context *via2 = nullptr;
    cia_context *cia1571 = nullptr;
    cia_context *cia1581 = nullptr;
    // The IEEE-488 drives: this unit's line operations, the 2031's bus VIA, the controller types' RIOTs.
    ieee488_line_hooks ieee_hooks;
    via_context *via1_ieee = nullptr;
    riot_context *riot1 = nullptr;
    riot_context *riot2 = nullptr;
};

extern drive_context *drive_contexts[DRIVE_NUM];
extern CLOCK drive_clocks[DRIVE_NUM];

// The computer's processor as the drives see it: the clock their catch-up follows, its alarm queue, and the clock
// guard whose rebase the drives follow. The machine installs it before drive_setup_all (drive/drive_machine.h);
// until then the drives see a clock standing at 0 and no guard.
struct drive_processor_view {
    const CLOCK *clk = nullptr;
    alarm_queue *alarms = nullptr;
    clock_guard *guard = nullptr;
};
void drive_set_processor_view(const drive_processor_view &view);
extern drive_processor_view drive_host_cpu;
// The computer's clock now.
inline CLOCK drive_host_clock()
{
    return *drive_host_cpu.clk;
}

// Where the drives report their LEDs and head positions (the user interface installs it; absent: nothing shown).
struct drive_ui_hooks {
    void (*enable_indicators)(int mask, const int *led_colours) = nullptr;
    void (*show_led)(int unit_index, int per_mille, int second_per_mille) = nullptr;
    void (*show_track)(int unit_index, int base, int half_track) = nullptr;
};
void drive_set_ui_hooks(const drive_ui_hooks &hooks);

// Start-up: contexts first (settings point into them), then settings and options; drive_setup_all loads the ROMs.
void drive_alloc_contexts();
int drive_register_resources();
int drive_register_cmdline_options();
int drive_setup_all();
void drive_shutdown_all();
void drive_reset_all();
// The machine's clock rate in cycles per second (the drives' synchronisation factor follows it).
void drive_set_host_clock(unsigned cycles_per_second);

// Setter of `DriveTrueEmulation`; always succeeds.
int drive_set_true_emulation(int value, void *param);
int drive_true_emulation_setting();
// Non-zero when a drive processor is running on the serial bus.
int drive_true_emulation_active();
// The bus routing and the serial traps follow whether any unit runs on its processor.
void drive_route_bus();
// Non-zero when unit index 0-3 is emulated by a drive processor.
int drive_unit_emulated(unsigned unit_index);

int drive_enable(drive_context *ctx);
void drive_disable(drive_context *ctx);
int drive_set_type(int type, void *unit_param);
int drive_apply_type(int type, drive_context *ctx);
void drive_set_half_track(int half_track, drive_record *rec);
void drive_move_head(int step, drive_record *rec);
void drive_refresh_track_size(drive_record *rec);
// The 1571's head moves to the same track on the chosen side (0 or 1).
void drive_set_side(int side, drive_record *rec);

void drive_run_on_frame();
void drive_report_ui_status();

// Type predicates.
int drive_type_is_known(int type);
int drive_type_is_serial_gcr(int type); // 1541, 1541-II
int drive_type_is_1571(int type);       // 1570, 1571, 1571CR
int drive_type_is_gcr(int type);        // the 1541 and 1571 families: GCR disks through the mechanics VIA
int drive_type_is_iec(int type);        // every serial-bus type this build runs
int drive_type_has_fdc(int type);       // 1001, 2040, 3040, 4040, 8050, 8250
int drive_type_is_dual(int type);       // 2040, 3040, 4040, 8050, 8250
// Type 0 always; the IEEE types when bus bit 1 is set, the serial types with bit 0.
int drive_type_fits_bus(int type, int bus_kinds);
// Which buses the machine has (bit 0 serial, bit 1 IEEE-488); without a hook only the serial bus.
void drive_set_bus_kinds_hook(int (*hook)());
int drive_bus_kinds();
int drive_default_clock_mhz(int type);
int drive_type_allowed(int type, unsigned unit_index);

// Autostart's hand-over of the virtual drive's last disk state to unit index 0-3 (drive RAM $12-$22 and
// $0400-$04FF of the GCR drives); nothing happens for a unit without an emulated drive.
void drive_poke_disk_header(const std::uint8_t id[2], int track, int sector, unsigned unit_index);
void drive_poke_last_sector(int track, int sector, const std::uint8_t *buffer, unsigned unit_index);

// Writes the GCR tracks changed by the drives back to their images.
void drive_flush_gcr_all();

} // namespace ktr
