// C64DTV machine glue: chip contexts, machine init, reset, power-up, shutdown, per-frame hook, PAL and
// NTSC timing, RESTORE and the light pen, and the view of the machine the video chip gets.
#include "dtv/c64dtv.h"

#include <iterator>

#include "c64/c64bus.h"
#include "c64/c64cia.h"
#include "c64/c64frame.h"
#include "c64/joystick.h"
#include "dtv/c64dtvrom.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "chips/cia.h"
#include "core/clkguard.h"
#include "core/dma.h"
#include "core/event.h"
#include "core/network.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "drive/drive_machine.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvflashtrap.h"
#include "dtv/c64dtvmem.h"
#include "dtv/c64dtvsnapshot.h"
#include "monitor/mon.h"
#include "monitor/mon_cpu.h"
#include "monitor/mon_machine.h"
#include "dtv/video/c64dtvvicii.h"
#include "media/printer.h"
#include "media/rs232dev.h"
#include "media/rsuser.h"
#include "media/autostart.h"
#include "media/iecdevice.h"
#include "media/serialtrap.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "sound/sound_machine.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"
#include "dtv/hummeradc.h"
#include "dtv/ps2mouse.h"
#include "video/screenshot.h"

namespace ktr {

log_handle c64dtv_log = LOG_DEFAULT;
cia_context *c64dtv_cia1 = nullptr;
cia_context *c64dtv_cia2 = nullptr;
int c64dtv_console_mode = 0;
int c64dtv_tune_player_mode = 0;

namespace {


struct timing_row {
    int standard;
    machine_timing_values values;
};

// PAL and NTSC only: the DTV has no old-NTSC chip.
constexpr timing_row timing_rows[] = {
    {MACHINE_SYNC_PAL, {63, 19656, 985248, 50.1245421245421241, 312}},
    {MACHINE_SYNC_NTSC, {65, 17095, 1022730, 59.82626498976309, 263}},
};

// Without a user interface, the keyboard buffer is fed once per frame by the frame end itself.
void feed_keyboard_buffer()
{
    keybuf_flush_to_machine();
}

// What event history and netplay ask of the machine.
void install_event_hooks()
{
    event_hooks.clock_rate = c64_clock_rate;
    event_hooks.keyboard_apply_event_matrix = keyboard_apply_event_matrix;
    event_hooks.keyboard_apply_event_restore = keyboard_apply_event_restore;
    event_hooks.keyboard_apply_network_matrix = keyboard_apply_network_matrix;
    event_hooks.keyboard_set_net_delay = keyboard_set_net_delay;
    event_hooks.keyboard_request_net_clear = keyboard_request_net_clear;
    event_hooks.joystick_apply_event = joystick_apply_event;
    event_hooks.joystick_apply_network_value = joystick_apply_network_value;
    event_hooks.joystick_set_net_delay = joystick_set_net_delay;
    event_hooks.pause_speed_eval = framesync_pause_speed_eval;
    event_hooks.refresh_frequency = framesync_refresh_frequency;
    event_hooks.snapshot_save = c64dtv_snapshot_save_file;
    event_hooks.snapshot_load = c64dtv_snapshot_load_file;
}

} // namespace

void c64dtv_install_memory_hooks()
{
    c64dtvmem_chip_hooks h;
    h.video_read = dtv_vicii_register_read;
    h.video_peek = dtv_vicii_register_peek;
    h.video_store = dtv_vicii_register_write;
    h.sid_read = sid_io_read;
    h.sid_store = sid_io_store;
    h.c64dtvcia1_read = c64dtvcia1_read;
    h.cia1_peek = c64dtvcia1_register_peek;
    h.c64dtvcia1_store = c64dtvcia1_store;
    h.c64dtvcia2_read = c64dtvcia2_read;
    h.cia2_peek = c64dtvcia2_register_peek;
    h.c64dtvcia2_store = c64dtvcia2_store;
    h.video_ram_store = vicii_ram_store_watched;
    h.video_ram_store_39 = vicii_ram_store_watched_ecm;
    h.video_ram_store_3f = vicii_ram_store_watched_idle;
    h.video_fetch_clock = &vicii.fetch_clock;
    h.video_draw_clock = &vicii.draw_clock;
    h.video_bus_byte = vicii_bus_value_now;
    h.video_catch_up = vicii_catch_up;
    h.video_set_bank_base = [](std::uint32_t base) { vicii_set_bank(static_cast<int>(base / 0x4000)); };
    h.video_set_chargen_window = [](std::uint32_t mask, std::uint32_t value) {
        vicii_set_chargen_window(static_cast<std::uint16_t>(mask), static_cast<std::uint16_t>(value));
    };
    h.video_extensions_on = vicii_dtv_extensions_on;
    h.video_palette_store = dtv_vicii_palette_store;
    c64dtvmem_chips = h;
}

namespace {

// The BASIC text bounds in the zero page as the processor sees it (start $2B, end $2D and the
// pointers the KERNAL's LOAD sets with it).
void dtv_basic_bounds_get(std::uint16_t *start, std::uint16_t *end)
{
    auto word = [](std::uint16_t at) {
        return static_cast<std::uint16_t>(c64dtvmem_read_byte(at) | (c64dtvmem_read_byte(at + 1) << 8));
    };
    if (start) {
        *start = word(0x2B);
    }
    if (end) {
        *end = word(0x2D);
    }
}

void dtv_basic_bounds_set(std::uint16_t start, std::uint16_t end)
{
    auto put = [](std::uint16_t at, std::uint16_t v) {
        c64dtvmem_write_byte(at, static_cast<std::uint8_t>(v & 0xFF));
        c64dtvmem_write_byte(at + 1, static_cast<std::uint8_t>(v >> 8));
    };
    put(0x2B, start);
    put(0xAC, start);
    for (std::uint16_t at : {0x2D, 0x2F, 0x31, 0xAE}) {
        put(at, end);
    }
}

// The text screen: the video matrix from $D018 in the video bank that CIA2 selects.
void dtv_text_screen(std::uint16_t *screen_start, std::uint8_t *rows, std::uint8_t *columns)
{
    const unsigned matrix = (dtv_vicii_register_peek(0xD018) & 0xF0u) * 64u;
    const unsigned bank = (~c64dtvcia2_register_peek(0xDD00) & 3u) * 0x4000u;
    if (screen_start) {
        *screen_start = static_cast<std::uint16_t>(matrix | bank);
    }
    if (rows) {
        *rows = 25;
    }
    if (columns) {
        *columns = 40;
    }
}

// The DTV has no tape port: the monitor's device 1 is not there.
int dtv_no_tape_attach(const char *)
{
    mon_print("Unimplemented.\n");
    return 0;
}

// The monitor reaches the computer through the main processor's binding with the DTV processor's
// support; the drives register their own bindings. No tape port and no cartridge port.
void install_monitor(monitor_binding *binding)
{
    static mon_cpu_support cpu_dtv;
    mon_dtv_fill_support(&cpu_dtv);
    static const mon_cpu_support *const cpu_list[] = {&cpu_dtv, nullptr};
    monitor_binding *const no_drives[4] = {};
    mon_setup(binding, no_drives, cpu_list);
    mon_machine_hooks.snapshot_save = [](const char *name) { return c64dtv_snapshot_save_file(name, 0, 0, 0); };
    mon_machine_hooks.snapshot_load = [](const char *name) { return c64dtv_snapshot_load_file(name, 0); };
    mon_machine_hooks.canvas = c64_canvas_by_index;
    mon_machine_hooks.keybuf_push = keybuf_push_escaped_text;
    mon_machine_hooks.basic_bounds_get = dtv_basic_bounds_get;
    mon_machine_hooks.basic_bounds_set = dtv_basic_bounds_set;
    mon_machine_hooks.text_screen = dtv_text_screen;
    mon_machine_hooks.tape_attach = dtv_no_tape_attach;
    mon_machine_hooks.tape_detach = [] { dtv_no_tape_attach(nullptr); };
}

} // namespace

vicii_machine_view c64dtv_vicii_machine_view()
{
    vicii_machine_view v;
    v.ram = c64dtvmem_ram;
    v.ram_size = C64DTV_RAM_SIZE;
    v.chargen_rom = c64dtvmem_chargen_rom;
    v.color_ram = c64dtvmem_colour_ram;
    v.frame_end = framesync_frame_end;
    v.change_timing = c64dtv_change_timing;
    v.frame_start = dtv_vicii_frame_start_trigger;
    v.raster_irq = dtv_vicii_raster_irq_trigger;
    v.machine_name = C64DTV_MACHINE_NAME;
    v.cpu = vicii_main_cpu_view();
    v.extension = dtv_vicii_chip_extension();
    return v;
}

bool c64dtv_timing_for_standard(int standard, machine_timing_values *out)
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

void c64dtv_split_timing_value(int value, int *standard, int *border_mode)
{
    int border = 0;
    int std_value = value;
    if (value == -8194 || value == -8193) {
        border = 2;
        std_value = value ^ 8192;
    } else if (value == -4098 || value == -4097) {
        border = 1;
        std_value = value ^ 4096;
    }
    if (standard) {
        *standard = std_value;
    }
    if (border_mode) {
        *border_mode = border;
    }
}

void c64dtv_create_chip_contexts()
{
    c64dtv_cia1 = c64dtvcia1_create();
    c64dtv_cia2 = c64dtvcia2_create();
}

void c64dtv_free_chip_contexts()
{
    if (c64dtv_cia1) {
        cia_context_free(c64dtv_cia1);
        c64dtv_cia1 = nullptr;
    }
    if (c64dtv_cia2) {
        cia_context_free(c64dtv_cia2);
        c64dtv_cia2 = nullptr;
    }
}

int c64dtv_machine_init()
{
    c64dtv_log = log_new_handle("C64");
    if (c64dtvrom_load_all() < 0) {
        return -1;
    }
    // The KERNAL the processor runs lives in the flash: it is read now, so that the serial traps
    // below find the KERNAL they patch (the memory model's init reads it once more).
    c64dtv_flash_load_image();
    // The serial-bus traps (planted into the KERNAL as the flash holds it), the receive address,
    // real devices and autostart, then the flash file-system traps beside them in the KERNAL.
    trap_open_log();
    printer_module_init();
    rs232dev_module_init();
    rsuser_module_init(machine_timing.cycles_per_second, [] { cia_pulse_flag(c64dtv_cia2); },
                       [](std::uint8_t byte) { cia_shift_in_byte(c64dtv_cia2, byte); });
    if (c64_bus_media_init(c64dtvrom_trap_read, c64dtvrom_trap_store) < 0 ||
        c64dtv_flashtrap_install(c64dtv_flashtrap_table()) < 0) {
        return -1;
    }
    install_event_hooks();
    // The true drives hang on CIA2's serial lines as on the C64; without drive ROMs the virtual drive serves.
    drive_set_host_clock(machine_timing.cycles_per_second);
    iecdevice_set_clock_rate(static_cast<long>(machine_timing.cycles_per_second));
    drive_set_processor_view(drive_main_cpu_view());
    drive_setup_all();

    vicii_set_machine_view(c64dtv_vicii_machine_view());
    // Without a window no host canvas is made, so what fails here (an external palette that cannot be read)
    // fails the same with or without one: going on would run a chip that was set up only half.
    if (!vicii_module_init(0)) {
        return -1;
    }

    cia1_init(c64dtv_cia1);
    cia2_init(c64dtv_cia2);
    c64_keyboard_hooks_init();

    monitor_binding *binding = maincpu_monitor_binding();
    c64dtvmem_fill_monitor_binding(binding);
    binding->raster_position = c64_raster_position;
    install_monitor(binding);

    framesync_setup(c64dtv_frame_hook);
    framesync_set_machine_timing(machine_timing.refresh_rate, static_cast<int>(machine_timing.cycles_per_second));
    sound_setup(machine_timing.cycles_per_second, machine_timing.cycles_per_frame, sound_main_cpu_view());
    if (!framesync_get_host().poll_input) {
        framesync_host h = framesync_get_host();
        h.poll_input = feed_keyboard_buffer;
        framesync_set_host(h);
    }

    keybuf_configure(0x0277, 0x00C6, 10,
                     static_cast<CLOCK>(machine_timing.cycles_per_frame * machine_timing.refresh_rate),
                     c64dtvmem_read_byte, c64dtvmem_write_byte);

    c64dtv_install_memory_hooks();
    c64dtvmem_initialize();
    c64dtvmem_init();
    c64dtv_mouse_init();
    if (!c64dtv_console_mode) {
        c64dtv_flash_ui.error_box = machine_ui.error_box;
        c64dtv_flash_ui.info_box = machine_ui.info_box;
    }

    machine_hooks.reset = c64dtv_machine_reset;
    machine_hooks.powerup = c64dtv_machine_powerup;
    machine_hooks.build_tables = c64dtvmem_initialize;
    machine_hooks.clear_frame_counter = framesync_clear_frame_counter;
    machine_hooks.pause_speed_eval = framesync_pause_speed_eval;
    return 0;
}

void c64dtv_machine_reset()
{
    serial_reset_bus_state();
    c64dtv_flashtrap_reset();
    drive_reset_all();
    cia_chip_reset(c64dtv_cia1);
    cia_chip_reset(c64dtv_cia2);
    sid_reset_chips();
    rs232dev_module_reset();
    rsuser_module_reset();
    printer_module_reset();
    vicii_reset_chip();
    dtv_vicii_reset();
    c64dtvmem_reset();
    dtv_registers_reset();
    ps2mouse_reset();
    hummeradc_reset();
    c64dtvblitter_reset();
    c64dtvdma_reset();
    c64dtv_flash_reset();
}

void c64dtv_machine_powerup()
{
    vicii_register_reset();
}

void c64dtv_machine_shutdown()
{
    rsuser_module_shutdown();
    rs232dev_module_reset();
    drive_shutdown_all();
    c64dtv_free_chip_contexts();
    vicii_module_shutdown();
    c64dtvmem_shutdown();
    machine_hooks = machine_reset_hooks{};
}

void c64dtv_frame_hook()
{
    c64_frame_work();
}

void c64dtv_change_timing(int value)
{
    c64_change_timing_by({c64dtv_split_timing_value, c64dtv_timing_for_standard}, c64dtv_log, value);
}

int c64dtv_iec_available_buses()
{
    return 1;
}

namespace {

constexpr const char *c64dtv_rom_settings[] = {"KernalName", "BasicName", "ChargenName"};
constexpr machine_ui_descriptor c64dtv_ui = {"ktrdtv: the C64DTV emulator", machine_menu_set::c64dtv, false};

} // namespace

const machine_ops c64dtv_machine_ops = {
    C64DTV_MACHINE_NAME, c64dtv_create_chip_contexts, c64dtv_register_all_resources, c64dtv_register_all_options,
    c64dtv_machine_init,    c64dtv_machine_shutdown,     c64dtv_free_all_resources,     c64dtv_frame_hook,
    c64_canvas_by_index, &c64dtv_console_mode,        &c64dtv_tune_player_mode,      c64dtv_rom_settings,
    static_cast<int>(std::size(c64dtv_rom_settings)), &c64dtv_ui,
    c64dtvcpu_run_loop,  c64dtvcpu_loop_start,       c64dtvcpu_loop_run,            c64dtvcpu_loop_run_watched,
    c64dtvcpu_loop_request_exit,
    c64dtv_mouse_left_button, c64dtv_mouse_right_button, c64dtv_mouse_set_host,
};

} // namespace ktr
