// A session of the emulator: every module comes up around the machine in one fixed order, the banner
// is logged and the images named on the command line are attached; closing runs the shutdown list.
#include "app/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <optional>

#include "app/main.h"
#include "app/shutdown.h"
#include "c64/joystick.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "core/bringup.h"
#include "core/charset.h"
#include "core/cmdline.h"
#include "core/debug.h"
#include "core/event.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/network.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "core/romset.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "core/modes.h"
#include "core/util.h"
#include "core/version.h"
#include "host/process.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/diskimage.h"
#include "media/fliplist.h"
#include "media/fsdevice.h"
#include "media/serial.h"
#include "media/tape.h"
#include "media/vdrive.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "video/ffmpegaudio.h"
#include "video/gfxoutput.h"
#include "video/palette.h"
#include "video/raster.h"
#include "video/screenshot.h"
#include "video/video_render.h"
#include "win/console.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/signals.h"
#include "win/statusbar.h"
#include "win/uicanvas.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "win/uiwin_menu.h"

namespace ktr {

namespace {

// The session's machine and what its caller added.
session_config config;
// Set by session_open before any step that can fail, so a start-up that stops halfway is still
// released by session_close.
bool session_is_open = false;
// Null unless session_set_trace was called. It is also handed to the bringup_ functions, so it has
// to be set before session_open to see the whole sequence.
void (*trace_hook)(const char *step) = nullptr;

// Called before the work it names: when start-up stops, the last label traced is the step that was
// running.
void step(const char *label)
{
    if (trace_hook != nullptr) {
        trace_hook(label);
    }
}

// Reads the copied config, so it may be called only once session_open has stored a machine there.
const char *machine_name()
{
    return config.machine->name;
}

// What the command line asked to attach.
struct startup_images {
    // Comes from -autostart, -autoload or the first leftover argument. In tune-player mode the
    // same field names the tune file to check.
    std::optional<std::string> autostart_name;
    int autostart_mode = 0; // 0 run, 1 load only
    // Indexed by unit minus 8, so disk[0] is drive 8 and disk[3] is drive 11; an empty entry means
    // nothing was asked for that drive.
    std::optional<std::string> disk[4];
    std::optional<std::string> tape;
};
// Filled while the command line is parsed and used much later by startup_attach_images, because
// the modules that attach images are not up yet during parsing.
startup_images images;

// A module's registration step; null when the module is not part of this build.
struct registration {
    const char *label;
    // A negative result ends start-up with a message built from the label; a null pointer is
    // passed over without error.
    int (*action)();
    bool normal_only = false; // skipped in tune-player mode
};

// ---- Start-up options --------------------------------------------------------------------------

int option_help(const char *, void *)
{
    // Nothing is returned after winhost_exit, so this handler relies on that call not coming back.
    option_show_help();
    winhost_exit(0);
}

// session_open has already looked for this word in argv, since the mode is needed before the
// parser runs. The handler makes the parser accept the option and sets the same value again.
int option_console(const char *, void *)
{
    console_mode = 1;
    return 0;
}

// The parser runs after the settings file was loaded, so this puts factory values over what the
// file gave. A failure is passed back to the parser.
int option_default(const char *, void *)
{
    return resource_apply_factory_all();
}

// Shared by -autostart (mode 0) and -autoload (mode 1). There is one slot for name and mode
// together, so a later use of either option replaces the earlier one.
int option_autostart(const char *name, void *mode)
{
    images.autostart_name = name;
    images.autostart_mode = resource_param_int(mode);
    return 0;
}

// Registered in both modes. The empty last row marks the end, as option_add_table is given no row
// count.
const option_row always_options[] = {
    {"-help", CALL_FUNCTION, NO_ARG, option_help, nullptr, nullptr, 0, 0,
     "Show a list of the available options and exit normally"},
    {"-?", CALL_FUNCTION, NO_ARG, option_help, nullptr, nullptr, 0, 0,
     "Show a list of the available options and exit normally"},
    {"-h", CALL_FUNCTION, NO_ARG, option_help, nullptr, nullptr, 0, 0,
     "Show a list of the available options and exit normally"},
    {"-console", CALL_FUNCTION, NO_ARG, option_console, nullptr, nullptr, 0, 0, "Console mode (for music playback)"},
    {"-core", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DoCoreDump", 1, 0, "Allow production of core dumps"},
    {"+core", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DoCoreDump", 0, 0, "Do not produce core dumps"},
    {},
};

// Left out in tune-player mode, where these words are therefore not registered by this module. The
// five attach rows share one handler and differ in the unit number passed as param.
const option_row normal_options[] = {
    {"-default", CALL_FUNCTION, NO_ARG, option_default, nullptr, nullptr, 0, 0, "Restore default (factory) settings"},
    {"-autostart", CALL_FUNCTION, NEEDS_ARG, option_autostart, resource_param_of(0), nullptr, 0, IDCLS_P_NAME,
     "Attach and autostart tape/disk image <name>"},
    {"-autoload", CALL_FUNCTION, NEEDS_ARG, option_autostart, resource_param_of(1), nullptr, 0, IDCLS_P_NAME,
     "Attach and autoload tape/disk image <name>"},
    {"-1", CALL_FUNCTION, NEEDS_ARG, cmdline_attach, resource_param_of(1), nullptr, 0, IDCLS_P_NAME,
     "Attach <name> as a tape image"},
    {"-8", CALL_FUNCTION, NEEDS_ARG, cmdline_attach, resource_param_of(8), nullptr, 0, IDCLS_P_NAME,
     "Attach <name> as a disk image in drive #8"},
    {"-9", CALL_FUNCTION, NEEDS_ARG, cmdline_attach, resource_param_of(9), nullptr, 0, IDCLS_P_NAME,
     "Attach <name> as a disk image in drive #9"},
    {"-10", CALL_FUNCTION, NEEDS_ARG, cmdline_attach, resource_param_of(10), nullptr, 0, IDCLS_P_NAME,
     "Attach <name> as a disk image in drive #10"},
    {"-11", CALL_FUNCTION, NEEDS_ARG, cmdline_attach, resource_param_of(11), nullptr, 0, IDCLS_P_NAME,
     "Attach <name> as a disk image in drive #11"},
    {},
};

int startup_register_own_options()
{
    option_add_table(always_options);
    // tunex_mode must have its final value by now; that is why session_open scans argv for -tunex
    // before options are registered.
    if (!tunex_mode) {
        option_add_table(normal_options);
    }
    return 0;
}

// The user interface's registrations begin with the translated texts; the host joysticks and the
// canvas's start-up option come with them.
int ui_register_resources()
{
    if (uires_register() < 0) {
        return -1;
    }
    return joyhost_register_resources();
}

// Stops at the first failure, so the canvas's option is not registered when the interface's own
// options were refused.
int ui_register_options()
{
    if (uires_register_options() < 0) {
        return -1;
    }
    return ddvideo_register_options();
}

// The registration tables hold fixed functions without arguments, while the machine is known only
// when a session opens. This wrapper and the next look it up at the moment of the call.
int machine_register_resources()
{
    return config.machine->register_resources();
}

int machine_register_options()
{
    return config.machine->register_options();
}

// ---- B. Settings ------------------------------------------------------------------------------

const registration setting_registrations[] = {
    {"log", log_register_resources},
    {"system file locator", sysfile_register_resources},
    {"romset", romset_register_resources},
    {"UI", ui_register_resources},
    {"flip list", fliplist_register_resources},
    {"file system", attach_register_resources},
    {"file system device", fsdevice_register_resources},
    {"disk image", diskimage_register_resources},
    {"event", event_register_resources},
    {"debug", debug_register_resources},
    {"machine", machine_register_resources},
    {"joystick", joystick_register_resources},
    {"RAM", ram_init_register_resources},
    {"GFXOUTPUT", gfxoutput_register_resources},
    {"network", network_register_resources},
};

// Every module's settings, into the registry the first steps opened.
int startup_register_settings()
{
    // Rows run in table order and the first failure ends the loop; the rows before it stay
    // registered.
    for (const registration &r : setting_registrations) {
        if (r.action != nullptr && r.action() < 0) {
            winhost_startup_error("Cannot initialize %s resources.\n", r.label);
            return -1;
        }
    }
    // The caller's settings come last but still before the factory values and the settings file
    // are applied, so they take part in both.
    if (config.register_settings != nullptr && config.register_settings() < 0) {
        winhost_startup_error("Cannot initialize %s resources.\n", "session");
        return -1;
    }
    return 0;
}

// ---- C. Options -------------------------------------------------------------------------------

const registration option_registrations[] = {
    {"log", log_register_options},
    {"main", startup_register_own_options},
    {"system file locator", sysfile_register_options},
    {"UI", ui_register_options, true},
    {"flip list", fliplist_register_options},
    {"attach", attach_register_options, true},
    {"disk image", diskimage_register_options, true},
    {"event", event_register_options},
    {"machine", machine_register_options},
    // The tune player stops here.
    {"file system", fsdevice_register_options, true},
    {"joystick", joyhost_register_options, true},
    {"keyboard", keybuf_register_options, true},
    {"RAM", ram_init_register_options, true},
    {"GFXOUTPUT", gfxoutput_register_options, true},
    {"network", network_register_options, true},
};
// Number of leading rows the tune player looks at: rows 0 to 8, from "log" to "machine". It counts
// rows marked normal_only too, so adding or removing a row above the marker comment means changing
// this number.
constexpr int TUNE_PLAYER_OPTION_ROWS = 9;

int startup_register_options()
{
    // The registry has to be open before the first row adds its options.
    if (option_registry_open() < 0) {
        winhost_startup_error("Cannot initialize command-line handling.\n");
        return -1;
    }
    int row = 0;
    for (const registration &r : option_registrations) {
        if (tunex_mode && row == TUNE_PLAYER_OPTION_ROWS) {
            break;
        }
        // Counted before the normal_only test, so skipped rows also move the limit closer. In
        // tune-player mode the UI, attach and disk image rows are passed over, which leaves six of
        // the nine to run.
        ++row;
        if (tunex_mode && r.normal_only) {
            continue;
        }
        if (r.action != nullptr && r.action() < 0) {
            winhost_startup_error("Cannot initialize %s command-line options.\n", r.label);
            return -1;
        }
    }
    return 0;
}

// ---- D. Modules -------------------------------------------------------------------------------

// Names the first system file that cannot be found and the folders searched for it, so that a
// person knows what to put where.
void report_machine_failure()
{
    const machine_ops &m = *config.machine;
    // Walks the machine's ROM settings in their listed order and reports the first file that
    // cannot be opened, then stops; later missing files show up on the next attempt.
    for (const char *setting : std::span(m.rom_settings, static_cast<std::size_t>(m.rom_setting_count))) {
        const char *name = nullptr;
        // A setting that cannot be read or has no name gives nothing to search for, so it is not
        // reported as missing.
        if (resource_fetch_string(setting, &name) != 0 || name == nullptr) {
            continue;
        }
        // The file is opened just to learn whether the search finds it, and closed again at once.
        std::FILE *f = sysfile_open_found(name, nullptr, "rb");
        if (f != nullptr) {
            std::fclose(f);
            continue;
        }
        // The search path separates folders with ';'. Each becomes a line break, so "A;B" is shown
        // as two lines; a null path gives an empty list.
        std::string folders = sysfile_search_path() != nullptr ? sysfile_search_path() : "";
        for (char &c : folders) {
            if (c == ';') {
                c = '\n';
            }
        }
        const std::string data = winhost_user_data_folder();
        winhost_startup_error("Cannot find the system file `%s'. Folders searched:\n%s\n\n"
                              "Put the machine's ROM files into %s/%s and the drive ROMs into %s/DRIVES, "
                              "or add the folders that hold them with -directory '$$;DIR' "
                              "($$ keeps the program's own keymaps and palettes).\n\n"
                              "Machine initialization failed.",
                              name, folders.c_str(), data.c_str(), machine_name(), data.c_str());
        return;
    }
    // Reached when every named file was found: the machine failed for some other cause, and no
    // file is blamed.
    winhost_startup_error("Machine initialization failed.");
}

// Brings the modules up in a fixed order once the command line has settled the settings. Two steps
// can fail, the machine's init and, outside tune-player mode, the console class; each gives its
// message before -1 is returned.
int startup_init_modules()
{
    step("signal handling");
    signals_install(debug_core_dump());
    // A termination asked for during start-up ends the program here, before the machine starts.
    winhost_poll_exit();
    step("ROM set log");
    romset_open_log();
    if (!tunex_mode) {
        step("palette log");
        palette_open_log();
        step("graphics output log");
        gfxoutput_open_log();
        step("screenshot set-up");
        screenshot_setup();
    }
    step("serial device table");
    serial_reset_device_table();
    step("monitor binding");
    maincpu_alloc_monitor_binding();
    step("event history");
    event_init();
    step("video set-up");
    // The renderers the canvases draw with (single and double size, with and without PAL emulation).
    video_render_install_pal();
    video_render_install_2x2();
    *config.machine->console_mode = console_mode;
    *config.machine->tune_player_mode = tunex_mode;
    step("file-system device buffers and attach layer");
    fsdevice_alloc_unit_buffers();
    attach_module_init();
    step("machine init");
    // The mode flags, the video renderers and the attach layer are set up above, before the
    // machine's own init runs. On failure the ROM settings still hold their names, which
    // report_machine_failure uses to find the likely cause.
    if (config.machine->init() < 0) {
        report_machine_failure();
        return -1;
    }
    if (!tunex_mode) {
        step("console class");
        if (console_register_class() < 0) {
            winhost_startup_error("Console initialization failed.");
            return -1;
        }
    }
    step("keyboard");
    keyboard_module_init();
    // Host key events are connected only after the keyboard module is initialised, so no key
    // reaches it earlier through this path.
    keyfeed_set_sink(keyboard_host_key_down, keyboard_host_key_up);
    if (!tunex_mode) {
        step("joystick, disk images and virtual drives");
        joystick_module_init();
        diskimage_module_init();
        vdrive_module_init();
    }
    step("user interface final hook");
    uiwin_init_done();
    return 0;
}

// ---- E. Command line --------------------------------------------------------------------------

int startup_check_arguments(int argc, char **argv)
{
    // Works on the local copy of argc: afterwards it holds the number of leftovers, not counting
    // argv[0].
    if (option_parse(&argc, argv) < 0) {
        winhost_startup_error("Error parsing command-line options, bailing out. For help use '-help'\n");
        return -1;
    }
    // After parsing, argv[1..argc] are the leftovers.
    int first = 1;
    // The first leftover serves as the autostart name unless an option gave one. With "game.d64
    // foo" left over, argc is 2, game.d64 is taken, first becomes 2 and "foo" is refused as extra.
    // After "-autostart x", even one leftover is refused.
    if (argc >= 1 && !images.autostart_name) {
        images.autostart_name = argv[1];
        first = 2;
    }
    if (first <= argc) {
        std::string extra;
        for (int i = first; i <= argc; ++i) {
            extra += ' ';
            extra += argv[i];
        }
        winhost_startup_error("Extra arguments on command-line: %s\n", extra.c_str());
        return -1;
    }
    return 0;
}

// ---- F. Attaching -----------------------------------------------------------------------------

int autostart_start(const autostart_target &target, int mode)
{
    // The bytes can travel as a C string because startup_split_autostart_name cut them at the
    // first 0 byte.
    std::string program(target.program.begin(), target.program.end());
    // Null means that no program part was given. A name ending in ':' after a readable image
    // passes an empty string instead, so the two cases stay distinct.
    return autostart_detect_and_start(target.image.c_str(), target.has_program ? program.c_str() : nullptr, 0,
                                      mode);
}

int attach_tape(const char *name)
{
    return tape_request_attach(1, name);
}

void startup_attach_images()
{
    // The tune player attaches nothing here; its file was already loaded by
    // startup_check_tune_file.
    if (!tunex_mode) {
        if (images.autostart_name) {
            autostart_start(startup_split_autostart_name(images.autostart_name->c_str()), images.autostart_mode);
        }
        for (int unit = 8; unit <= 11; ++unit) {
            const std::optional<std::string> &disk = images.disk[unit - 8];
            // A disk that cannot be attached is logged and the loop goes on: a bad image name does
            // not end start-up. The tape below is handled the same way.
            if (disk && attach_disk_image(unit, disk->c_str()) < 0) {
                log_write_error(LOG_DEFAULT, "Cannot attach disk image `%s' to unit %d.", disk->c_str(), unit);
            }
        }
        if (images.tape && attach_tape(images.tape->c_str()) < 0) {
            log_write_error(LOG_DEFAULT, "Cannot attach tape image `%s'.", images.tape->c_str());
        }
    }
    // Dropped in both modes, so a later session in the same process does not inherit the name.
    images.autostart_name.reset();
}

// ---- Host hooks ------------------------------------------------------------------------------

void sound_restart_adjust()
{
    framesync_restart_adjust();
}

void sound_register_movie_audio()
{
    ffmpegaudio_register_device();
}

// Reads the flag at each call instead of handing over a value, so the sound core sees later
// changes of the mode.
int sound_console_mode()
{
    return console_mode;
}

int sound_tune_player_mode()
{
    return tunex_mode;
}

long seconds_now()
{
    return static_cast<long>(std::time(nullptr));
}

// The sound core reaches frame synchronisation, the user interface and the movie recorder through
// these; without windows its errors go to its log.
void install_sound_host_hooks()
{
    // Empty braces set every hook to null. In console mode the error box, menu and volume hooks
    // stay that way, which is how the sound core is told there is no window.
    sound_host_hooks h{};
    h.pause_speed_eval = framesync_pause_speed_eval;
    h.restart_adjust = sound_restart_adjust;
    if (!console_mode) {
        h.error_box = uiwin_error_box_plain;
        h.refresh_menu_state = uiwin_refresh_menu_state;
        h.show_volume = uiwin_set_volume_display;
    }
    h.register_movie_audio = sound_register_movie_audio;
    h.note_movie_reopen = screenshot_note_reopen;
    h.reopen_movie_if_noted = screenshot_reopen_if_noted;
    h.is_console_mode = sound_console_mode;
    h.is_tune_player_mode = sound_tune_player_mode;
    h.seconds_now = seconds_now;
    sound_set_host_hooks(&h);
}

// Both machines draw their screen with the VIC-II.
int describe_screen(screenshot_source *source, display_canvas *canvas)
{
    // The null test comes first because a missing VIC-II canvas would otherwise compare equal to a
    // null argument and be described as if it existed.
    if (canvas == nullptr || canvas != vicii_current_canvas()) {
        return -1;
    }
    return raster_describe_screenshot(&vicii.raster, source);
}

void install_screenshot_hooks()
{
    gfxoutput_hooks h{};
    h.describe_screen = describe_screen;
    h.refresh_frequency = framesync_refresh_frequency;
    // Follows the same rule as the sound hooks: without windows the error box stays null.
    if (!console_mode) {
        h.error_box = uiwin_error_box_plain;
    }
    gfxoutput_set_hooks(&h);
}

// A trap an option asked for while the command line was parsed (-playback) would be cleared by the
// processor's first reset; it is asked for again just after that reset, once the machine runs.
struct startup_trap {
    // Null means no trap is waiting; keep_startup_trap then creates no alarm.
    interrupt_trap_func func = nullptr;
    void *data = nullptr;
    // Kept so that the alarm's handler can cancel the alarm it was called from.
    alarm *again = nullptr;
};
// Carries one trap through three functions: take_startup_trap fills it, keep_startup_trap sets the
// alarm, and request_startup_trap asks for the trap again.
startup_trap pending_trap;

void request_startup_trap(CLOCK, void *)
{
    // Cancelled first, as the trap is to be requested once and not at every later alarm check.
    alarm_cancel(pending_trap.again);
    interrupt_request_main_trap(pending_trap.func, pending_trap.data);
}

// Right after the command line: the modules' start may clear the request.
void take_startup_trap()
{
    interrupt_status *cs = maincpu_interrupts;
    // Cleared before the test, so a trap left from an earlier session in this process cannot be
    // requested again.
    pending_trap = startup_trap{};
    // Both the pending bit and a function are needed; a function pointer alone may belong to a
    // request that is no longer pending.
    if ((cs->global_pending_int & INT_REQ_TRAP) == 0 || cs->trap_func == nullptr) {
        return;
    }
    pending_trap.func = cs->trap_func;
    pending_trap.data = cs->trap_data;
    // Clears the trap bit and leaves other pending interrupts as they are. From here the saved
    // copy is the one record of the request that this code relies on.
    cs->global_pending_int &= ~INT_REQ_TRAP;
}

void keep_startup_trap()
{
    if (pending_trap.func == nullptr) {
        return;
    }
    // Created after the modules are up and the images attached, as the last piece of work in
    // session_open before settings are released.
    pending_trap.again = alarm_create(maincpu_alarm_queue, "StartupTrap", request_startup_trap, nullptr);
    // The reset sets the clock a few cycles on: the alarm is due at the first instruction after it.
    alarm_set(pending_trap.again, maincpu_clock + 1);
}

// Registered with winhost_set_exit_action. Because session_close runs once per session, a process
// that closed its session itself can still reach this without harm to the order.
void run_exit_action()
{
    session_close();
}

bool is_hex_digit_petscii(uint8_t c, unsigned *value)
{
    // *value is written only when the result is true. The byte 0x43, for example, gives 0x43 -
    // 0x41 + 10 = 12.
    if (c >= '0' && c <= '9') {
        *value = c - '0';
        return true;
    }
    // Lower-case a-f of the host text are 0x41-0x46 in PETSCII.
    if (c >= 0x41 && c <= 0x46) {
        *value = c - 0x41 + 10;
        return true;
    }
    return false;
}

} // namespace

// Notes the name for startup_attach_images and attaches nothing itself. A repeated option replaces
// the earlier name and a null name clears it. An unexpected unit gives a message but still returns
// 0, so the parser does not see a failure.
int cmdline_attach(const char *name, void *param)
{
    int unit = resource_param_int(param);
    if (unit == 1) {
        images.tape = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    } else if (unit >= 8 && unit <= 11) {
        images.disk[unit - 8] = name != nullptr ? std::optional<std::string>(name) : std::nullopt;
    } else {
        winhost_startup_error("cmdline_attach(): unexpected unit number %d?!\n", unit);
    }
    return 0;
}

autostart_target startup_split_autostart_name(const char *name)
{
    autostart_target t;
    std::string whole = name != nullptr ? name : "";
    std::size_t colon = whole.rfind(':');
    // The readable-file test keeps a drive letter from being taken for an image: "C:\a.d64" has
    // its last colon after "C", and unless a file of that name is readable the whole text stays
    // the image. "a.d64:game" splits when a.d64 can be read.
    if (colon == std::string::npos || util_file_readable(whole.substr(0, colon).c_str()) == 0) {
        t.image = whole;
        return t;
    }
    t.image = whole.substr(0, colon);
    t.has_program = true;
    std::string rest = whole.substr(colon + 1);
    std::vector<uint8_t> converted;
    // Conversion comes before the '$' codes are decoded, so bytes written as hexadecimal reach the
    // program name unconverted.
    for (unsigned char c : rest) {
        converted.push_back(petscii_from_host_char(c));
    }
    for (std::size_t i = 0; i < converted.size();) {
        uint8_t c = converted[i];
        if (c != '$') {
            t.program.push_back(c);
            ++i;
            continue;
        }
        unsigned value = 0;
        unsigned digit = 0;
        ++i;
        // Takes as many hexadecimal digits as follow, keeping the low byte: "$1234" runs through
        // 0x01, 0x12, 0x23 and ends as 0x34. A letter from a to f right after a code is therefore
        // read as a digit. A '$' without digits gives 0, which ends the name below.
        while (i < converted.size() && is_hex_digit_petscii(converted[i], &digit)) {
            value = (value * 16 + digit) & 0xFF;
            ++i;
        }
        t.program.push_back(static_cast<uint8_t>(value));
    }
    // A 0 byte ends the name.
    for (std::size_t i = 0; i < t.program.size(); ++i) {
        if (t.program[i] == 0) {
            t.program.resize(i);
            break;
        }
    }
    return t;
}

// Stands in for the settings file in tune-player mode. It runs before the command line is parsed,
// so options given there are applied on top of these values.
void startup_force_tune_player_settings()
{
    static const struct {
        const char *name;
        int value;
    } forced[] = {
        {"Drive8Type", 0}, {"Sound", 1}, {"SidEngine", 1}, {"SidModel", 0}, {"SidFilters", 1},
        {"SoundSampleRate", 44100}, {"SoundSpeedAdjustment", 2}, {"SoundBufferSize", 1000},
        {"SoundSuspendTime", 0},
    };
    for (const auto &f : forced) {
        resource_assign_int(f.name, f.value);
    }
}

int startup_check_tune_file(const char *name)
{
    // With no loader installed, every name counts as invalid. The message uses the name as given,
    // without splitting off a program part.
    if (startup_tune_file_loader == nullptr || startup_tune_file_loader(name) < 0) {
        log_write_error(LOG_DEFAULT, "`%s' is not a valid PSID file.", name);
        return -1;
    }
    return 0;
}

std::vector<std::string> startup_banner_lines(const char *machine)
{
    std::vector<std::string> lines;
    char *first = heap_format("*** ZELKplus Version %s rev %s ***", KTR_VERSION_TEXT, KTR_REVISION_TEXT);
    // The line is copied into the vector's string first; only then may the formatted buffer be
    // released.
    lines.emplace_back(first);
    heap_release(first);
    lines.emplace_back(" ");
    char *third = heap_format("This is %s, emulating the %s.", winhost_program_name(), machine);
    lines.emplace_back(third);
    heap_release(third);
    lines.emplace_back(" ");
    lines.emplace_back("ktr is written by the ktr developers.");
    lines.emplace_back(" ");
    lines.emplace_back("ktr emulates the Commodore 64, its disk drives and peripherals, and the C64DTV.");
    lines.emplace_back(" ");
    lines.emplace_back("ktr comes with ABSOLUTELY NO WARRANTY; use it at your own risk.");
    lines.emplace_back("See the \"About ZELKplus\" command for more info.");
    lines.emplace_back(" ");
    return lines;
}

int session_open(const session_config &c)
{
    // Copied because the wrappers and hooks above read the machine from here after the caller's
    // structure may be gone.
    config = c;
    session_is_open = true;
    // Local copies, as the host step and the option parser are given the address of argc; the
    // count in the config stays as the caller passed it.
    int argc = c.argc;
    char **argv = c.argv;
    // 1. Console and tune-player mode are needed before the option parser runs.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-console") == 0) {
            console_mode = 1;
        }
        if (std::strcmp(argv[i], "-tunex") == 0) {
            tunex_mode = 1;
        }
    }
    *config.machine->console_mode = console_mode;
    *config.machine->tune_player_mode = tunex_mode;
    // Published before the bring-up steps, and reset to null by session_close once everything is
    // released.
    machine_current = config.machine;
    bringup_host(&argc, argv, trace_hook);
    step("exit handler");
    // The hold lasts until the end of a successful start-up. Each failing return leaves it in
    // place, so the shutdown that follows still sees it.
    shutdown_hold_settings(true);
    winhost_set_exit_action(run_exit_action);
    if (c.exit_handler && winhost_install_exit_handler() != 0) {
        winhost_startup_error("atexit");
        return -1;
    }
    install_sound_host_hooks();
    install_screenshot_hooks();
    // 4-8. The processor-level contexts come before any setting, since setters may use them.
    bringup_processor(config.machine, trace_hook);
    bringup_system_file_path(machine_name(), trace_hook);
    // The registry is opened first; if that fails, no module tries to register a setting in it.
    if (bringup_settings(machine_name(), trace_hook) < 0 || startup_register_settings() < 0) {
        return -1;
    }
    step("options");
    // Comes after the settings because options such as -core refer to a setting by name.
    if (startup_register_options() < 0) {
        return -1;
    }
    step("factory values");
    // Gives the settings their factory values before the interface, the language, the settings
    // file or the command line work with them.
    if (resource_apply_factory_all() < 0) {
        winhost_startup_error("Cannot set defaults.\n");
        return -1;
    }
    if (!console_mode) {
        step("user interface early set-up");
    }
    if (!console_mode && uiwin_early_setup() < 0) {
        winhost_startup_error("Cannot initialize the UI.\n");
        return -1;
    }
    step("language");
    lang_select_system_default();

    if (tunex_mode) {
        step("tune-player settings");
        startup_force_tune_player_settings();
    } else {
        step("screenshot drivers and settings file");
        gfxoutput_register_drivers();
        // Without the file r is 0, so the fallback below is not taken and the factory values set
        // earlier stand.
        int r = c.read_settings_file ? resource_load_config(nullptr) : 0;
        // A file with bad lines keeps its good lines (each bad one was reported with its number);
        // only a file that gave nothing falls back to the factory values.
        if ((r == -1 || r == -3) && resource_apply_factory_all() < 0) {
            winhost_startup_error("Cannot set defaults.\n");
            return -1;
        }
    }
    if (c.before_arguments != nullptr) {
        c.before_arguments();
    }

    step("logging");
    // A log that cannot be started is reported but does not end start-up, unlike the other
    // failures here.
    if (log_start() < 0) {
        winhost_startup_error("Cannot startup logging system.\n");
    }
    step("command line");
    if (startup_check_arguments(argc, argv) < 0) {
        return -1;
    }
    // Has to follow the parser directly: the module start below may clear the request before it
    // could be saved.
    take_startup_trap();
    step("banner");
    for (const std::string &line : startup_banner_lines(machine_name())) {
        log_write_default("%s", line.c_str());
    }
    if (!console_mode) {
        step("user interface completion");
        if (uiwin_init_finish() < 0) {
            return -1;
        }
        // The mode is read again after uiwin_init_finish, so the video step is left out if console
        // mode was switched on meanwhile.
        if (!console_mode) {
            step("video completion");
            ddvideo_init();
        }
    }
    if (tunex_mode && images.autostart_name) {
        step("tune file check");
    }
    // Checked before the modules start, so an invalid tune ends start-up without the machine's
    // init having run.
    if (tunex_mode && images.autostart_name && startup_check_tune_file(images.autostart_name->c_str()) < 0) {
        return -1;
    }
    step("modules");
    if (startup_init_modules() < 0) {
        return -1;
    }
    step("attach images");
    startup_attach_images();
    // The alarm is set relative to the processor clock, so it comes after the steps above, which
    // might still move it.
    keep_startup_trap();
    shutdown_hold_settings(false);
    return 0;
}

// Null turns tracing off again. The pointer is kept across sessions, since session_close does not
// reset it.
void session_set_trace(void (*trace)(const char *step))
{
    trace_hook = trace;
}

void session_close()
{
    if (!session_is_open) {
        return;
    }
    // Cleared before the release starts, so a second call, whether from a shutdown step or from
    // the exit handler, returns at once. machine_current stays set during the release for steps
    // that still need the machine.
    session_is_open = false;
    machine_release_all();
    machine_current = nullptr;
}

} // namespace ktr
