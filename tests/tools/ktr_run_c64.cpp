// ktr_run c64: boots the C64 headless (no window, no sound device) and runs it for a number of
// frames or cycles, typing text, loading a program and watching the text screen.
//
//   ktr_run c64 --roms DIR [--prg FILE] [--type TEXT] [--frames N | --cycles N] [--until TEXT]
//               [--attach8 FILE] [--autostart FILE] [--screen] [--frame FILE] [--warp]
//               [--screenshot FILE [--driver NAME]] [--snapshot-at FRAME:FILE] [-- OPTIONS...]
//
// DIR holds the system files as the lookup expects them (DIR/C64/kernal, DIR/DRIVES/...). --prg
// loads FILE at its load address once BASIC shows READY. and sets the BASIC pointers as a LOAD
// does; --type puts TEXT into the keyboard buffer then, byte for byte, with "\r" and "\n" (the two
// characters, or a real line end) meaning RETURN. --until stops as soon as the 40x25 text screen
// contains TEXT (screen codes as ASCII, any case). --attach8 attaches FILE as the disk image of
// unit 8 before the machine starts; --autostart runs FILE (disk image, snapshot or program) as
// the program's -autostart does. --screen prints the screen at the end; --frame
// --snapshot-at saves a machine snapshot with its disks to FILE after FRAME frames and runs on. --frame
// writes the VIC-II's last frame as drawn (the canvas's lines and columns, one colour index 0-15
// per pixel) to FILE as a binary PGM. OPTIONS
// are the program's own command-line options. With "-tunex" among them the machine comes up in
// tune-player mode (as the program does) and the one argument left after the options is the tune
// file. Exit 0 when --until matched or the run completed without --until, 1 when --until never
// matched, 2 on bad arguments or a failed start.
#include "tests/tools/ktr_run_c64.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/c64resources.h"
#include "c64/c64snapshot.h"
#include "c64/joystick.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "c64/psid.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/main.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/shutdown.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/diskimage.h"
#include "media/fsdevice.h"
#include "media/serial.h"
#include "media/vdrive.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "video/gfxoutput.h"
#include "video/raster.h"
#include "video/screenshot.h"

namespace ktr {

namespace {

struct c64_run {
    std::string roms;
    std::string prg;
    std::string attach8;
    std::string autostart;
    std::string type;
    bool have_type = false;
    std::string until;
    bool have_until = false;
    std::uint64_t frames = 0;
    std::uint64_t cycles = 0;
    bool screen = false;
    std::string frame_file;
    bool warp = false;
    std::string screenshot;
    std::string driver;
    std::vector<std::string> options;

    // Progress.
    std::uint64_t frames_done = 0;
    std::uint64_t snapshot_frame = 0;
    std::string snapshot_file;
    std::uint64_t cycles_left = 0;
    bool basic_ready = false;
    bool matched = false;
    bool finished = false;
    bool load_failed = false;
};

c64_run run;
alarm *cycle_alarm = nullptr;
ktr_run_c64_extension run_extension;

bool parse_count(const char *text, std::uint64_t *out)
{
    if (!*text || *text == '-') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end) {
        return false;
    }
    *out = v;
    return true;
}

// The screen code as the ASCII character it shows (letters upper case, graphics as '?').
char screen_char(std::uint8_t code)
{
    code &= 0x7F;
    if (code == 0x00) {
        return '@';
    }
    if (code <= 0x1A) {
        return static_cast<char>('A' + code - 1);
    }
    if (code < 0x20) {
        return "[?]??"[code - 0x1B];
    }
    if (code < 0x40) {
        return static_cast<char>(code);
    }
    if (code >= 0x41 && code <= 0x5A) {
        return static_cast<char>(code);
    }
    return '?';
}

std::vector<std::string> screen_lines()
{
    std::uint16_t start = 0;
    std::uint8_t rows = 0, cols = 0;
    c64mem_screen_geometry(&start, &rows, &cols);
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            line += screen_char(c64mem_ram[(start + r * cols + c) & 0xFFFF]);
        }
        lines.push_back(line);
    }
    return lines;
}

std::string upper(const std::string &s)
{
    std::string u = s;
    for (char &ch : u) {
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return u;
}

bool screen_contains(const std::string &text)
{
    std::string whole;
    for (const std::string &line : screen_lines()) {
        whole += line;
    }
    return upper(whole).find(upper(text)) != std::string::npos;
}

std::string typed_bytes(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
            out += '\r';
            ++i;
        } else if (c == '\n' || c == '\r') {
            out += '\r';
        } else {
            out += c;
        }
    }
    return out;
}

// The PRG goes to its load address; the pointers then stand as after a LOAD in direct mode.
bool load_prg(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "ktr_run c64: cannot open '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
    }
    std::fclose(f);
    if (data.size() < 2) {
        std::fprintf(stderr, "ktr_run c64: '%s' is not a program file\n", path.c_str());
        return false;
    }
    unsigned address = data[0] | (data[1] << 8);
    std::size_t length = data.size() - 2;
    if (address + length > 0x10000) {
        std::fprintf(stderr, "ktr_run c64: '%s' does not fit in memory\n", path.c_str());
        return false;
    }
    std::memcpy(c64mem_ram + address, data.data() + 2, length);
    std::uint16_t start = 0;
    c64mem_basic_bounds_get(&start, nullptr);
    auto end = static_cast<std::uint16_t>(address + length);
    c64mem_basic_bounds_set(start, end);
    c64mem_ram[0xAC] = static_cast<std::uint8_t>(address & 0xFF);
    c64mem_ram[0xAD] = static_cast<std::uint8_t>(address >> 8);
    return true;
}

void finish()
{
    run.finished = true;
    maincpu_loop_request_exit();
}

// After every frame: typing, loading and the stop conditions.
void after_frame()
{
    run.frames_done++;
    if (!run.basic_ready && screen_contains("READY.")) {
        run.basic_ready = true;
        if (!run.prg.empty() && !load_prg(run.prg)) {
            run.load_failed = true;
            finish();
            return;
        }
        if (run.have_type) {
            std::string bytes = typed_bytes(run.type);
            keybuf_push_text(bytes.c_str());
        }
    }
    if (run.have_until && screen_contains(run.until)) {
        run.matched = true;
        finish();
        return;
    }
    if (run.snapshot_frame && run.frames_done == run.snapshot_frame &&
        c64_snapshot_save_file(run.snapshot_file.c_str(), 0, 1, 0) < 0) {
        std::fprintf(stderr, "ktr_run c64: cannot save the snapshot '%s'\n", run.snapshot_file.c_str());
    }
    if (run_extension.frame) {
        run_extension.frame(run.frames_done);
    }
    if (run.frames && run.frames_done >= run.frames) {
        finish();
    }
}

void cycle_alarm_handler(CLOCK, void *)
{
    constexpr std::uint64_t STEP = 100000000;
    if (run.cycles_left == 0) {
        alarm_cancel(cycle_alarm);
        finish();
        return;
    }
    std::uint64_t step = run.cycles_left < STEP ? run.cycles_left : STEP;
    run.cycles_left -= step;
    alarm_set(cycle_alarm, maincpu_clock + static_cast<CLOCK>(step));
}

// ---- Screenshots ------------------------------------------------------------------------------

bool screenshot_option(const std::string &opt, const char *arg)
{
    if (opt == "--screenshot") {
        run.screenshot = arg;
        return true;
    }
    if (opt == "--driver") {
        run.driver = arg;
        return true;
    }
    return false;
}

// The machine registers the screenshot front end's own settings and options; the drivers' (the movie
// driver's) are the program start-up's part.
int screenshot_register_settings()
{
    return gfxoutput_register_resources();
}

int screenshot_register_command_line()
{
    return gfxoutput_register_options();
}

// The VIC-II's screen is the only one the machine can describe.
int describe_vicii_screen(screenshot_source *source, display_canvas *canvas)
{
    if (canvas == nullptr || canvas != vicii_current_canvas()) {
        return -1;
    }
    return raster_describe_screenshot(&vicii.raster, source);
}

void screenshot_start()
{
    gfxoutput_open_log();
    screenshot_setup();
    gfxoutput_register_drivers();
    static const gfxoutput_hooks hooks = {describe_vicii_screen, framesync_refresh_frequency, nullptr};
    gfxoutput_set_hooks(&hooks);
}

// The driver named, or the one whose extension the file has, or PNG.
std::string screenshot_driver_name()
{
    if (!run.driver.empty()) {
        return run.driver;
    }
    const std::size_t dot = run.screenshot.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : run.screenshot.substr(dot + 1);
    for (gfxoutput_driver *d = gfxoutput_first_driver(); d != nullptr; d = gfxoutput_next_driver()) {
        if (d->default_extension != nullptr && !ext.empty() && upper(d->default_extension) == upper(ext)) {
            return d->name;
        }
    }
    return "PNG";
}

int screenshot_take()
{
    const std::string driver = screenshot_driver_name();
    if (screenshot_write(driver.c_str(), run.screenshot.c_str(), c64_canvas_by_index(0)) < 0) {
        std::fprintf(stderr, "ktr_run c64: the %s screenshot '%s' failed\n", driver.c_str(), run.screenshot.c_str());
        return -1;
    }
    return 0;
}

void screenshot_stop()
{
    gfxoutput_release();
    gfxoutput_set_hooks(nullptr);
}

int usage()
{
    std::fprintf(stderr, "usage: ktr_run c64 --roms DIR [--prg FILE] [--type TEXT] [--frames N | --cycles N]\n"
                         "                    [--until TEXT] [--attach8 FILE] [--autostart FILE] [--screen] [--frame FILE]\n"
                         "                    [--warp] [--screenshot FILE [--driver NAME]] [-- OPTIONS...]\n");
    return 2;
}

// The frame as the canvas shows it: its lines from the first displayed one, its columns from the
// screen's left edge.
bool write_frame(const std::string &path)
{
    const raster_state &r = vicii.raster;
    if (r.canvas == nullptr || r.canvas->pixels->buffer == nullptr) {
        std::fprintf(stderr, "ktr_run c64: the VIC-II has no frame\n");
        return false;
    }
    const canvas_pixel_buffer &pb = *r.canvas->pixels;
    const canvas_geometry &g = *r.geometry;
    const unsigned width = g.screen_width;
    const unsigned height = g.last_displayed_line - g.first_displayed_line + 1;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "ktr_run c64: cannot create '%s': %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = std::fprintf(f, "P5\n%u %u\n255\n", width, height) > 0;
    for (unsigned y = 0; ok && y < height; ++y) {
        const std::uint8_t *line =
            pb.buffer + static_cast<std::size_t>(g.first_displayed_line + y) * pb.buffer_width + g.extra_left;
        ok = std::fwrite(line, 1, width, f) == width;
    }
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ktr_run c64: cannot write '%s'\n", path.c_str());
    }
    return ok;
}

int parse_arguments(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--") {
            for (++i; i < argc; ++i) {
                run.options.emplace_back(argv[i]);
            }
            break;
        }
        if (opt == "--screen") {
            run.screen = true;
            continue;
        }
        if (opt == "--warp") {
            run.warp = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ktr_run c64: option '%s' needs a value\n", opt.c_str());
            return -1;
        }
        const char *arg = argv[++i];
        if (screenshot_option(opt, arg)) {
            continue;
        }
        if (opt == "--roms") {
            run.roms = arg;
        } else if (opt == "--prg") {
            run.prg = arg;
        } else if (opt == "--frame") {
            run.frame_file = arg;
        } else if (opt == "--snapshot-at") {
            const char *colon = std::strchr(arg, ':');
            std::uint64_t n = 0;
            if (!colon || !parse_count(std::string(arg, colon).c_str(), &n) || n == 0 || !colon[1]) {
                std::fprintf(stderr, "ktr_run c64: bad snapshot request '%s'\n", arg);
                return -1;
            }
            run.snapshot_frame = n;
            run.snapshot_file = colon + 1;
        } else if (opt == "--attach8") {
            run.attach8 = arg;
        } else if (opt == "--autostart") {
            run.autostart = arg;
        } else if (opt == "--type") {
            run.type = arg;
            run.have_type = true;
        } else if (opt == "--until") {
            run.until = arg;
            run.have_until = true;
        } else if (opt == "--frames" || opt == "--cycles") {
            std::uint64_t n = 0;
            if (!parse_count(arg, &n) || n == 0) {
                std::fprintf(stderr, "ktr_run c64: bad count '%s'\n", arg);
                return -1;
            }
            (opt == "--frames" ? run.frames : run.cycles) = n;
        } else {
            std::fprintf(stderr, "ktr_run c64: unknown option '%s'\n", opt.c_str());
            return -1;
        }
    }
    if (run.roms.empty() || (run.frames && run.cycles) || (!run.driver.empty() && run.screenshot.empty())) {
        return -1;
    }
    if (!run.frames && !run.cycles) {
        run.frames = 1000;
    }
    return 0;
}

// The disk units' settings and options, as the program's start-up registers them.
int register_media_settings()
{
    return attach_register_resources() < 0 || fsdevice_register_resources() < 0 ||
                   diskimage_register_resources() < 0
               ? -1
               : 0;
}

int register_media_options()
{
    return attach_register_options() < 0 || diskimage_register_options() < 0 || fsdevice_register_options() < 0
               ? -1
               : 0;
}

// The serial device table and the disk units come up around the machine as in the program.
void start_media_before_machine()
{
    serial_reset_device_table();
    fsdevice_alloc_unit_buffers();
    attach_module_init();
}

void start_media_after_machine()
{
    diskimage_module_init();
    vdrive_module_init();
}

// --attach8 and --autostart, after every module is up; false when the file was refused.
bool attach_requested_media()
{
    if (!run.attach8.empty() && attach_disk_image(8, run.attach8.c_str()) < 0) {
        std::fprintf(stderr, "ktr_run c64: cannot attach '%s' to unit 8\n", run.attach8.c_str());
        return false;
    }
    if (!run.autostart.empty() && autostart_detect_and_start(run.autostart.c_str(), nullptr, 0, 0) < 0) {
        std::fprintf(stderr, "ktr_run c64: cannot autostart '%s'\n", run.autostart.c_str());
        return false;
    }
    return true;
}

// The machine's part of the program start-up, in the program's order: contexts, settings,
// options, factory values, the command line, then the machine itself.
int bring_up(const char *program)
{
    // The program pre-scans its arguments for the tune player in the same way.
    for (const std::string &o : run.options) {
        if (o == "-tunex") {
            tunex_mode = 1;
            c64_tune_player_mode = 1;
        }
    }
    const bool tune_player = c64_tune_player_mode != 0;
    char *argv0[] = {const_cast<char *>(program), nullptr};
    int argc0 = 1;
    winhost_startup(&argc0, argv0);
    maincpu_create_int_status();
    maincpu_create_alarm_queue_and_guard();
    sysfile_setup(C64_MACHINE_NAME);
    c64_create_chip_contexts();

    if (resource_setup(C64_MACHINE_NAME) < 0 || log_register_resources() < 0 || sysfile_register_resources() < 0 ||
        lang_register_resources() < 0 || register_media_settings() < 0 || c64_register_all_resources() < 0 ||
        joystick_register_resources() < 0 || ram_init_register_resources() < 0 || screenshot_register_settings() < 0 ||
        (run_extension.register_settings && run_extension.register_settings() < 0)) {
        std::fprintf(stderr, "ktr_run c64: cannot register the settings\n");
        return -1;
    }
    if (option_registry_open() < 0 || log_register_options() < 0 || sysfile_register_options() < 0 ||
        (!tune_player && register_media_options() < 0) || c64_register_all_options() < 0 ||
        (!tune_player && (keybuf_register_options() < 0 || ram_init_register_options() < 0 ||
                          screenshot_register_command_line() < 0))) {
        std::fprintf(stderr, "ktr_run c64: cannot register the options\n");
        return -1;
    }
    if (resource_apply_factory_all() < 0) {
        std::fprintf(stderr, "ktr_run c64: cannot set the factory values\n");
        return -1;
    }
    // The ROMs of DIR first, then the program's own data files (keymaps).
    std::string path = run.roms + "/C64;" + run.roms + "/DRIVES;" + run.roms + "/PRINTER;$$";
    resource_assign_string("Directory", path.c_str());
    resource_assign_string("SoundDeviceName", "dummy");
    if (run.warp) {
        resource_assign_int("WarpMode", 1);
    }
    if (tune_player) {
        startup_force_tune_player_settings();
    }

    std::vector<char *> args;
    args.push_back(const_cast<char *>(program));
    for (std::string &o : run.options) {
        args.push_back(o.data());
    }
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    if (option_parse(&argc, args.data()) < 0) {
        std::fprintf(stderr, "ktr_run c64: bad program options\n");
        return -1;
    }
    if (tune_player && argc == 1) {
        if (startup_check_tune_file(args[1]) < 0) {
            return -1;
        }
    } else if (argc > 0) {
        std::fprintf(stderr, "ktr_run c64: extra arguments after --\n");
        return -1;
    }

    maincpu_alloc_monitor_binding();
    c64_console_mode = 1;
    start_media_before_machine();
    if (c64_machine_init() < 0) {
        std::fprintf(stderr, "ktr_run c64: machine initialization failed\n");
        return -1;
    }
    keyboard_module_init();
    if (!tune_player) {
        joystick_module_init();
        start_media_after_machine();
        if (!attach_requested_media()) {
            return -1;
        }
    }
    screenshot_start();
    if (run_extension.started && run_extension.started() < 0) {
        return -1;
    }
    return 0;
}

void tear_down()
{
    screenshot_stop();
    sound_close_devices();
    keyboard_module_shutdown();
    c64_machine_shutdown();
    c64_free_all_resources();
    keybuf_free_pending_text();
    machine_release_all();
}

} // namespace

void ktr_run_c64_finish()
{
    finish();
}

int ktr_run_c64(const char *program, int argc, char **argv, const ktr_run_c64_extension *extension)
{
    if (extension != nullptr) {
        run_extension = *extension;
    }
    if (parse_arguments(argc, argv) < 0) {
        return usage();
    }
    if (bring_up(program) < 0) {
        tear_down();
        return 2;
    }
    framesync_host host = framesync_get_host();
    host.pump_messages = after_frame;
    framesync_set_host(host);
    if (run.cycles) {
        run.cycles_left = run.cycles;
        cycle_alarm = alarm_create(maincpu_alarm_queue, "KtrRunCycles", cycle_alarm_handler, nullptr);
        cycle_alarm_handler(0, nullptr);
    }

    maincpu_loop_start();
    while (!run.finished) {
        maincpu_loop_run();
    }

    if (run.screen) {
        for (const std::string &line : screen_lines()) {
            std::printf("%s\n", line.c_str());
        }
    }
    const bool shot_failed = !run.screenshot.empty() && screenshot_take() < 0;
    int code;
    if (shot_failed) {
        code = 3;
    } else if (!run.frame_file.empty() && !write_frame(run.frame_file)) {
        code = 2;
    } else if (run.load_failed) {
        code = 2;
    } else if (run.have_until) {
        code = run.matched ? 0 : 1;
    } else {
        code = 0;
    }
    if (run_extension.finished) {
        int r = run_extension.finished();
        if (r >= 0) {
            code = r;
        }
    }
    tear_down();
    return code;
}

} // namespace ktr
