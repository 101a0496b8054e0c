// C64 machine glue: contexts, init, reset, power-up, shutdown, per-frame hook, timing, RESTORE.
#include "c64/c64.h"

#include <iterator>

#include "c64/c64bus.h"
#include "c64/c64cia.h"
#include "c64/c64frame.h"
#include "c64/c64iec.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/c64resources.h"
#include "c64/c64rom.h"
#include "c64/c64snapshot.h"
#include "c64/keybuf.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "c64/mouse.h"
#include "c64/psid.h"
#include "c64/c64_256k.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "cart/aciacart.h"
#include "cart/digimax.h"
#include "cart/ethernetcart.h"
#include "cart/reu.h"
#include "cart/cartridge.h"
#include "cart/georam.h"
#include "cart/mmc64.h"
#include "cart/ramcart.h"
#include "chips/cia.h"
#include "cart/ieeecart.h"
#include "chips/tpi.h"
#include "core/clkguard.h"
#include "core/emuid.h"
#include "core/event.h"
#include "core/network.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "media/printer.h"
#include "media/rs232dev.h"
#include "media/iecdevice.h"
#include "media/rsuser.h"
#include "media/autostart.h"
#include "monitor/mon.h"
#include "monitor/mon_break.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_machine.h"
#include "media/mediahooks.h"
#include "media/serialtrap.h"
#include "media/datasette.h"
#include "media/tape.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "sound/sound_machine.h"
#include "vicii/vicii.h"
#include "video/screenshot.h"

namespace ktr {

// Assembles the C64 from its separate modules and carries it through its life: chip contexts are
// created, c64_machine_init connects and starts the modules, resets and frame ends follow, and
// c64_machine_shutdown saves and frees. Modules reach each other through hook tables filled here
// instead of calling one another directly. The chip contexts, the two mode flags and
// machine_timing are shared by these steps, so contexts and timing must be in place before
// c64_machine_init. c64_machine_ops exposes the whole as a table to code that knows no particular
// machine.
log_handle c64_log = LOG_DEFAULT;
// Owned here: made by c64_create_chip_contexts, and freed and set back to null by
// c64_free_chip_contexts.
cia_context *machine_cia1 = nullptr;
cia_context *machine_cia2 = nullptr;
int c64_console_mode = 0;
// When nonzero the machine only plays tunes: init installs the tune driver in place of tape,
// printer, serial and drives, and reset, frame end and shutdown take shorter paths to match. It
// has to be settled before c64_machine_init and stay unchanged until shutdown.
int c64_tune_player_mode = 0;

namespace {

tpi_context *machine_tpi = nullptr;

// The Kernal's tape routines that the tape traps replace while no TAP image plays.
const trap_record c64_tape_traps[] = {
    {"TapeFindHeader", 0xF72F, 0xF732, {0x20, 0x41, 0xF8}, tape_find_header_trap, c64rom_trap_read,
     c64rom_trap_store},
    {"TapeReceive", 0xF8A1, 0xFC93, {0x20, 0xBD, 0xFC}, tape_receive_trap, c64rom_trap_read, c64rom_trap_store},
    {},
};

// Filled by position, so the order must follow tape_init_t. c64_machine_init hands over its
// address, together with the trap table and the header type callback it names.
const tape_init_t c64_tape_init = {
    0xB2, 0x90, 0x93, 0x029F, 0, 0xC1, 0xAE, 0x0277, 0xC6, c64_tape_traps, 288, 432, 440, 584, 592, 800,
    c64_tape_header_type,
};

struct timing_row {
    int standard;
    machine_timing_values values;
};

// The figures in a row depend on each other: cycles per line times lines gives cycles per frame,
// and cycles per second divided by that gives the refresh rate. For PAL, 63 * 312 = 19656 and
// 985248 / 19656 = 50.1245. Change one and the others must follow.
constexpr timing_row timing_rows[] = {
    {MACHINE_SYNC_PAL, {63, 19656, 985248, 50.124542124542124, 312}},
    {MACHINE_SYNC_NTSC, {65, 17095, 1022730, 59.82626498976309, 263}},
    {MACHINE_SYNC_NTSCOLD, {64, 16768, 1022730, 60.99296278625955, 262}},
};

// Autostarting a snapshot resumes it.
int load_snapshot_for_autostart(const char *name)
{
    return c64_snapshot_load_file(name, 0);
}

// What the event history and netplay replay into the machine's inputs.
void install_event_hooks()
{
    event_hooks.machine_name = C64_MACHINE_NAME;
    event_hooks.snapshot_save = c64_snapshot_save_file;
    event_hooks.snapshot_load = c64_snapshot_load_file;
    event_hooks.clock_rate = c64_clock_rate;
    event_hooks.keyboard_apply_event_matrix = keyboard_apply_event_matrix;
    event_hooks.keyboard_apply_event_restore = keyboard_apply_event_restore;
    event_hooks.keyboard_apply_network_matrix = keyboard_apply_network_matrix;
    event_hooks.keyboard_set_net_delay = keyboard_set_net_delay;
    event_hooks.keyboard_request_net_clear = keyboard_request_net_clear;
    event_hooks.joystick_apply_event = joystick_apply_event;
    event_hooks.joystick_apply_network_value = joystick_apply_network_value;
    event_hooks.joystick_set_net_delay = joystick_set_net_delay;
    event_hooks.datasette_replay_command = datasette_replay_command;
    event_hooks.tape_apply_event = tape_apply_event;
    event_hooks.pause_speed_eval = framesync_pause_speed_eval;
    event_hooks.refresh_frequency = framesync_refresh_frequency;
    // In console mode the error box hook is left as it was, so no user interface function is
    // installed for event errors.
    if (!c64_console_mode) {
        event_hooks.error_box = machine_ui.error_box;
    }
}

// Without a user interface, the keyboard buffer is fed once per frame by the frame end itself.
void feed_keyboard_buffer()
{
    keybuf_flush_to_machine();
}

} // namespace

// Looks the standard up in timing_rows. An unknown standard returns false and leaves the output
// untouched; a null output turns the call into a plain test for a known standard.
bool c64_timing_for_standard(int standard, machine_timing_values *out)
{
    for (const timing_row &row : timing_rows) {
        if (row.standard == standard) {
            if (out) {
                *out = row.values;
            }
            return true;
        }
    }
    return false;
}

// Separates a combined setting into video standard and border mode. Each border mode has its own
// band of three negative values; anything outside the two bands passes through unchanged with
// border mode 0. Either output pointer may be null.
void c64_split_timing_value(int value, int *standard, int *border_mode)
{
    int border = 0;
    int std_value = value;
    if (value >= -8195 && value <= -8193) {
        border = 2;
        // In two's complement these values have bit 13 clear, so the exclusive-or sets it and adds
        // 8192: -8193 becomes -1 and -8195 becomes -3, both with border mode 2.
        std_value = value ^ 8192;
    } else if (value >= -4099 && value <= -4097) {
        border = 1;
        // The same with bit 12: -4097 becomes -1 and -4099 becomes -3, with border mode 1.
        std_value = value ^ 4096;
    }
    if (standard) {
        *standard = std_value;
    }
    if (border_mode) {
        *border_mode = border;
    }
}

namespace {

// The cartridge port reaches the memory map, the I/O area, the line registry and the Kernal loader
// through these.
void install_cartridge_hooks()
{
    cart_machine_hooks hooks{};
    // Only stores the two line levels. Applying them to the memory configuration is a separate
    // hook, apply_pla_config.
    hooks.set_lines = [](int game, int exrom) {
        c64mem_game_asserted = static_cast<std::uint8_t>(game);
        c64mem_exrom_asserted = static_cast<std::uint8_t>(exrom);
    };
    hooks.game_asserted = [] { return static_cast<int>(c64mem_game_asserted); };
    hooks.exrom_asserted = [] { return static_cast<int>(c64mem_exrom_asserted); };
    hooks.apply_pla_config = c64mem_apply_pla_config;
    hooks.io_read = c64mem_io_read;
    hooks.io_store = c64mem_io_store;
    hooks.read_no_cart = c64mem_read_byte_no_cart;
    hooks.write_no_cart = c64mem_write_byte_no_cart;
    hooks.set_io_source = [](int id) { io_source_current = static_cast<std::uint32_t>(id); };
    hooks.claim = expport_claim;
    hooks.release = expport_release;
    hooks.kernal_load = c64rom_kernal_load;
    hooks.kernal_clear_buffer_flag = c64rom_kernal_clear_buffer_flag;
    // A function rather than a stored pointer, so each call sees the Kernal name in force at that
    // moment.
    hooks.kernal_name = []() -> const char * { return c64rom_kernal_name; };
    hooks.mem_read = c64mem_read_byte;
    hooks.mem_write = c64mem_write_byte;
    cartridge_install_machine_hooks(hooks);
}

} // namespace

// Must run before c64_machine_init, which passes these contexts to the chips' own init functions.
void c64_create_chip_contexts()
{
    install_cartridge_hooks();
    machine_cia1 = cia1_create();
    machine_cia2 = cia2_create();
    machine_tpi = ieeecart_tpi_create(nullptr);
}

// The monitor reaches the computer through the main processor's binding and these services; the
// memory map tells it of every access while it watches the computer's memory.
void install_monitor()
{
    // Static, because the list given to the monitor holds a pointer to it, which must outlive this
    // call. The list ends with a null pointer.
    static mon_cpu_support cpu_6502;
    mon_6502_fill_support(&cpu_6502);
    static const mon_cpu_support *const cpu_list[] = {&cpu_6502, nullptr};
    monitor_binding *const no_drives[4] = {};
    mon_setup(maincpu_monitor_binding(), no_drives, cpu_list);
    mon_machine_hooks.basic_bounds_get = c64mem_basic_bounds_get;
    mon_machine_hooks.basic_bounds_set = c64mem_basic_bounds_set;
    mon_machine_hooks.snapshot_save = [](const char *name) { return c64_snapshot_save_file(name, 0, 0, 0); };
    mon_machine_hooks.snapshot_load = [](const char *name) { return c64_snapshot_load_file(name, 0); };
    mon_machine_hooks.canvas = c64_canvas_by_index;
    mon_machine_hooks.keybuf_push = keybuf_push_escaped_text;
    mon_machine_hooks.text_screen = c64mem_screen_geometry;
    mon_machine_hooks.datasette_command = datasette_issue_command;
    mon_machine_hooks.tape_attach = [](const char *name) { return tape_request_attach(1, name); };
    mon_machine_hooks.tape_detach = [] { tape_request_detach(1); };
    mon_cartridge_hooks.insert_image = cartridge_insert_image;
    mon_cartridge_hooks.remove_image = [](int) { cartridge_remove_image(); };
    mon_cartridge_hooks.freeze = cartridge_request_freeze;
    mon_cartridge_hooks.freeze_nmi_trigger = cartridge_assert_freeze_nmi;
    // Tells the memory map whether any watchpoint is set for the computer's memory; the two note
    // hooks below then report the address of a load or store.
    c64mem_monitor_watch_active = [] { return (mon_request_mask[MON_SPACE_COMPUTER] & MON_MASK_WATCHPOINTS) ? 1 : 0; };
    c64mem_monitor_note_load = [](std::uint16_t a) { mon_note_load_access(a, MON_SPACE_COMPUTER); };
    c64mem_monitor_note_store = [](std::uint16_t a) { mon_note_store_access(a, MON_SPACE_COMPUTER); };
}

// Nulls each pointer after freeing it, so a second call does nothing and a partly created set can
// be freed too.
void c64_free_chip_contexts()
{
    if (machine_cia1) {
        cia_context_free(machine_cia1);
        machine_cia1 = nullptr;
    }
    if (machine_cia2) {
        cia_context_free(machine_cia2);
        machine_cia2 = nullptr;
    }
    if (machine_tpi) {
        tpi_context_free(machine_tpi);
        machine_tpi = nullptr;
    }
}

int c64_machine_init()
{
    c64_log = log_new_handle("C64");
    // ROMs come first: without them init gives up before any module has been started.
    if (c64rom_load_all() < 0) {
        return -1;
    }
    if (c64_tune_player_mode) {
        psid_install_driver();
    } else {
        trap_open_log();
        printer_module_init();
        rs232dev_module_init();
        rsuser_module_init(machine_timing.cycles_per_second, cia2_rs232_flag, cia2_rs232_byte);
        tape_module_init(&c64_tape_init);
        datasette_module_init(machine_timing.cycles_per_second);
        if (c64_bus_media_init(c64rom_trap_read, c64rom_trap_store) < 0) {
            return -1;
        }
        // Takes a copy of the current hooks, changes three and installs the result, so hooks set
        // by others are kept.
        media_machine_hooks media = mediahooks();
        media.snapshot_load_file = load_snapshot_for_autostart;
        media.tape_set_sense = c64_tape_set_sense;
        media.tape_read_pulse = c64_tape_read_pulse;
        mediahooks_install(media);
        install_event_hooks();
        c64_drive_init(machine_timing.cycles_per_second);
    }

    // The view holds the processor's alarm queue, which exists by now.
    vicii_set_machine_view(c64_vicii_machine_view());
    // Without a window no host canvas is made, so what fails here (an external palette that cannot be read)
    // fails the same with or without one: going on would run a chip that was set up only half.
    if (!vicii_module_init(0)) {
        return -1;
    }
    clock_guard_add_hook(maincpu_clock_guard, c64mem_cpu_port_clock_hook, nullptr);

    cia1_init(machine_cia1);
    cia2_init(machine_cia2);
    if (!c64_tune_player_mode) {
        ieeecart_tpi_init();
        c64_keyboard_hooks_init();
    }

    // The memory functions go into the processor's binding first, then the raster position, and
    // only then does install_monitor hand the binding to the monitor.
    c64mem_fill_monitor_binding(maincpu_monitor_binding());
    maincpu_monitor_binding()->raster_position = c64_raster_position;
    install_monitor();

    framesync_setup(c64_frame_hook);
    framesync_set_machine_timing(machine_timing.refresh_rate, static_cast<int>(machine_timing.cycles_per_second));
    sound_setup(machine_timing.cycles_per_second, machine_timing.cycles_per_frame, sound_main_cpu_view());
    // A host that already polls input, such as a window, keeps its own function. Otherwise the
    // keyboard buffer would never be fed, and text typed by autostart or the command line would
    // not arrive.
    if (!framesync_get_host().poll_input) {
        framesync_host h = framesync_get_host();
        h.poll_input = feed_keyboard_buffer;
        framesync_set_host(h);
    }

    // The Kernal keeps its keyboard queue of ten characters at $0277 and the number waiting at
    // $C6. The clock argument is cycles per second computed from frame figures, about 985248 for
    // PAL.
    keybuf_configure(0x0277, 0x00C6, 10,
                     static_cast<CLOCK>(machine_timing.cycles_per_frame * machine_timing.refresh_rate),
                     c64mem_read_byte, c64mem_write_byte);

    // Expansions are left out when playing tunes; c64_machine_reset returns before their resets in
    // the same case, so the two lists must be kept in step.
    if (!c64_tune_player_mode) {
        mouse_module_init();
        cartridge_init();
        reu_init();
        tfe_module_init();
        acia_init();
        sound_set_chip_hooks(&digimax_c64_sound_chip_hooks());
        georam_init();
        ramcart_init();
        plus60k_init();
        plus256k_init();
        c64_256k_init();
        mmc64_init();
    }

    // Every reset rebuilds the tables; they are built once here so that the processor has memory
    // before its first reset.
    c64mem_build_tables();

    // Set last, after every step that can fail, so an init that returned -1 has not published
    // these functions.
    machine_hooks.reset = c64_machine_reset;
    machine_hooks.powerup = c64_machine_powerup;
    machine_hooks.build_tables = c64mem_build_tables;
    machine_hooks.clear_frame_counter = framesync_clear_frame_counter;
    machine_hooks.pause_speed_eval = framesync_pause_speed_eval;
    return 0;
}

// Resets the buses and chips common to both modes first, then either starts the tune or resets
// tape, cartridge and memory expansions.
void c64_machine_reset()
{
    serial_reset_bus_state();
    drive_reset_all();
    cia_chip_reset(machine_cia1);
    cia_chip_reset(machine_cia2);
    sid_reset_chips();
    rs232dev_module_reset();
    rsuser_module_reset();
    printer_module_reset();
    // The chip is initialised only outside tune mode, so its reset is held to the same condition.
    if (machine_tpi && !c64_tune_player_mode) {
        tpi_reset(machine_tpi);
    }
    vicii_reset_chip();
    // The tune starts after the SID and video chip resets, which would otherwise wipe what it sets
    // up.
    if (c64_tune_player_mode) {
        psid_start_tune();
        return;
    }
    datasette_machine_reset();
    cartridge_reset();
    reu_reset();
    acia_reset_chip();
    georam_reset();
    ramcart_reset();
    plus60k_reset();
    plus256k_reset();
    c64_256k_reset();
    mmc64_reset();
}

void c64_machine_powerup()
{
    vicii_clear_registers();
}

// Works from the outside in: cartridge and expansion contents are saved while the machine still
// exists, then devices close, and only then do the chip contexts, the video chip and the memory
// go.
void c64_machine_shutdown()
{
    cartridge_remove_image();
    reu_save_at_exit();
    tfe_free_at_exit();
    georam_save_at_exit();
    ramcart_save_at_exit();
    plus60k_save_at_exit();
    plus256k_save_at_exit();
    c64_256k_save_at_exit();
    mmc64_save_at_exit();
    if (!c64_tune_player_mode) {
        acia_shutdown();
        tape_detach_now(1);
        datasette_module_shutdown();
        rsuser_module_shutdown();
        rs232dev_module_reset();
    }
    c64_drive_shutdown();
    c64_free_chip_contexts();
    vicii_module_shutdown();
    c64mem_shutdown();
    emuid_power_on_state();
    // Empty tables replace the hooks, so nothing can call into this machine after it is gone.
    machine_hooks = machine_reset_hooks{};
    event_hooks = event_machine_hooks{};
}

void c64_frame_hook()
{
    if (c64_tune_player_mode) {
        // Frames played count on; the seconds shown from them belong to the window's tune display.
        psid_frame_counter_step();
        // This path returns before c64_frame_work, so the clock guard has to be checked here.
        clock_guard_check(maincpu_clock_guard);
        return;
    }
    c64_frame_work();
}

// Lends the shared timing change this machine's two rules: how to split a setting and how to look
// up a standard. A value of -4098, for example, splits into standard -2 with border mode 1.
void c64_change_timing(int value)
{
    c64_change_timing_by({c64_split_timing_value, c64_timing_for_standard}, c64_log, value);
}

int c64_tape_header_type()
{
    return 3;
}

namespace {

// The table below takes its count from std::size, so a setting added here is picked up without
// another edit.
constexpr const char *c64_rom_settings[] = {"KernalName", "BasicName", "ChargenName"};
constexpr machine_ui_descriptor c64_ui = {"ktr: the C64 emulator", machine_menu_set::c64, true};

} // namespace

// Filled by position, so entries must stay in the order of machine_ops. The mode flags are given
// as pointers, which lets the caller set them before it runs init.
const machine_ops c64_machine_ops = {
    C64_MACHINE_NAME,     c64_create_chip_contexts, c64_register_all_resources, c64_register_all_options,
    c64_machine_init,     c64_machine_shutdown,     c64_free_all_resources,     c64_frame_hook,
    c64_canvas_by_index,  &c64_console_mode,        &c64_tune_player_mode,      c64_rom_settings,
    static_cast<int>(std::size(c64_rom_settings)), &c64_ui,
    maincpu_run_loop,     maincpu_loop_start,       maincpu_loop_run,           maincpu_loop_run_watched,
    maincpu_loop_request_exit,
    mouse_left_button,    mouse_right_button,       mouse_set_host,
};

} // namespace ktr
