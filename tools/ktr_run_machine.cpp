// ktr_run c64 and ktr_run dtv: boots a machine headless (no window, no sound device) through the
// program's own start-up in console mode and runs it for a number of frames or cycles, typing text,
// loading a program and watching the text screen.
//
//   ktr_run MODE --roms DIR [--prg FILE] [--type TEXT] [--frames N | --cycles N] [--until TEXT]
//                [--attach8 FILE] [--autostart FILE] [--screen] [--frame FILE] [--warp] [--every-frame]
//                [--screenshot FILE [--driver NAME]] [--monitor COMMANDS [--monitor-frame N]]
//                [--snapshot-at FRAME:FILE] [--hold N] [--copy FILE:COPY] [-- OPTIONS...]
//
// --snapshot-at saves a machine snapshot with its disks to FILE after FRAME frames and runs on. --hold runs
// N more frames after --until matched. --copy copies FILE to COPY when the run ends, while the machine still
// holds its disks (before they are detached): what a reader of the file sees while the program runs.
// DIR holds the system files as the lookup expects them (DIR/C64/kernal, DIR/DRIVES/...); the
// C64DTV's flash holds the C64 ROMs found there unless OPTIONS name a flash image. --prg
// loads FILE at its load address once BASIC shows READY. and sets the BASIC pointers as a LOAD
// does; --type puts TEXT into the keyboard buffer then, byte for byte, with "\r" and "\n" (the two
// characters, or a real line end) meaning RETURN. --until stops as soon as the 40x25 text screen
// contains TEXT (screen codes as ASCII, any case). --attach8 attaches FILE as the disk image of
// unit 8 before the machine starts; --autostart runs FILE (disk image, snapshot or program) as
// the program's -autostart does. --every-frame paints every frame, also those nobody sees (which are
// otherwise left unpainted but for the last one of a dump). --screen prints the screen at the end; --frame
// writes the video chip's last frame as drawn (the canvas's lines and columns, one colour index
// per pixel) to FILE as a binary PGM. OPTIONS are the program's own command-line options, read as
// the program reads them (a leftover argument is autostarted; with "-tunex" the C64 comes up in
// tune-player mode and plays it). --monitor stops the machine in the monitor before its first
// instruction (or after frame N with --monitor-frame) and feeds it COMMANDS, split into lines at ';'
// outside double quotes; the monitor's output goes to standard output, and when the lines run out the
// machine goes on. Exit 0 when --until matched or the run completed without
// --until, 1 when --until never matched, 2 on bad arguments or a failed start.
#include "tools/ktr_run_machine.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/session.h"
#include "c64/keybuf.h"
#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/event.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/machine.h"
#include "app/main.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "app/shutdown.h"
#include "cart/ethernetcart.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/autostart.h"
#include "media/diskimage.h"
#include "media/fsdevice.h"
#include "media/serial.h"
#include "media/vdrive.h"
#include "monitor/mon.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "video/gfxoutput.h"
#include "video/raster.h"
#include "video/screenshot.h"

namespace ktr {

namespace {

struct machine_run {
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
    bool every_frame = false;
    std::string screenshot;
    std::string driver;
    std::vector<std::string> options;
    std::string monitor;
    bool have_monitor = false;
    std::uint64_t monitor_frame = 0;

    // Progress.
    std::uint64_t frames_done = 0;
    std::uint64_t snapshot_frame = 0;
    std::string snapshot_file;
    std::uint64_t hold_frames = 0;
    std::uint64_t held_until = 0;
    std::string copy_from;
    std::string copy_to;
    std::uint64_t cycles_left = 0;
    bool basic_ready = false;
    bool matched = false;
    bool finished = false;
    bool load_failed = false;
    bool frames_held = false;
};

machine_run run;
mon_script monitor_script;
alarm *cycle_alarm = nullptr;
ktr_run_extension run_extension;
const ktr_run_profile *profile = nullptr;

const char *mode()
{
    return profile->mode;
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
    profile->screen_geometry(&start, &rows, &cols);
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r) {
        std::string line;
        for (int c = 0; c < cols; ++c) {
            line += screen_char(profile->ram()[(start + r * cols + c) & 0xFFFF]);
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
        std::fprintf(stderr, "ktr_run %s: cannot open '%s': %s\n", mode(), path.c_str(), std::strerror(errno));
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
        std::fprintf(stderr, "ktr_run %s: '%s' is not a program file\n", mode(), path.c_str());
        return false;
    }
    unsigned address = data[0] | (data[1] << 8);
    std::size_t length = data.size() - 2;
    if (address + length > 0x10000) {
        std::fprintf(stderr, "ktr_run %s: '%s' does not fit in memory\n", mode(), path.c_str());
        return false;
    }
    std::memcpy(profile->ram() + address, data.data() + 2, length);
    profile->set_basic_end(static_cast<std::uint16_t>(address + length));
    profile->ram()[0xAC] = static_cast<std::uint8_t>(address & 0xFF);
    profile->ram()[0xAD] = static_cast<std::uint8_t>(address >> 8);
    return true;
}

void finish()
{
    run.finished = true;
    profile->machine->loop_request_exit();
}

bool dump_wanted()
{
    return !run.screenshot.empty() || !run.frame_file.empty();
}

// The run ends only after its count of frames, so a dump at the end needs only the last frame painted.
bool dump_at_known_frame()
{
    return dump_wanted() && !run.have_until && !run.cycles && !run.have_monitor && run_extension.frame == nullptr &&
           run_extension.finished == nullptr;
}

// Frames that no window shows are painted only when something reads them: every frame when the run can end
// (or the monitor take a picture) at any frame, else the last one (asked for by after_frame).
void ask_for_frames()
{
    raster_skip_unseen_frames(run.every_frame ? 0 : 1);
    run.frames_held = run.have_monitor || (dump_wanted() && !dump_at_known_frame());
    if (run.frames_held) {
        raster_hold_frames(1);
    }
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
    if (run.matched && run.frames_done >= run.held_until) {
        finish();
        return;
    }
    if (run.have_until && !run.matched && screen_contains(run.until)) {
        run.matched = true;
        run.held_until = run.frames_done + run.hold_frames;
        if (run.hold_frames == 0) {
            finish();
            return;
        }
    }
    if (run.snapshot_frame && run.frames_done == run.snapshot_frame) {
        // Saved between two instructions, where the processor's registers are its own, as the program saves.
        interrupt_request_main_trap(
            [](std::uint16_t, void *) {
                if (!event_hooks.snapshot_save || event_hooks.snapshot_save(run.snapshot_file.c_str(), 0, 1, 0) < 0) {
                    std::fprintf(stderr, "ktr_run: cannot save the snapshot '%s'\n", run.snapshot_file.c_str());
                }
            },
            nullptr);
    }
    if (run_extension.frame) {
        run_extension.frame(run.frames_done);
    }
    if (run.have_monitor && run.monitor_frame == run.frames_done) {
        mon_request_entry_trap();
    }
    if (run.frames && run.frames_done >= run.frames) {
        finish();
    } else if (run.frames && run.frames_done + 1 == run.frames && dump_at_known_frame()) {
        raster_want_next_frame();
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
    if (screenshot_write(driver.c_str(), run.screenshot.c_str(), profile->machine->canvas_by_index(0)) < 0) {
        std::fprintf(stderr, "ktr_run %s: the %s screenshot '%s' failed\n", mode(), driver.c_str(), run.screenshot.c_str());
        return -1;
    }
    return 0;
}

int usage()
{
    std::fprintf(stderr,
                 "usage: ktr_run %s --roms DIR [--prg FILE] [--type TEXT] [--frames N | --cycles N]\n"
                 "                    [--until TEXT] [--attach8 FILE] [--autostart FILE] [--screen] [--frame FILE]\n"
                 "                    [--warp] [--every-frame] [--screenshot FILE [--driver NAME]]\n"
                 "                    [--monitor COMMANDS [--monitor-frame N]] [--snapshot-at FRAME:FILE]\n"
                 "                    [--hold N] [--copy FILE:COPY] [-- OPTIONS...]\n",
                 mode());
    return 2;
}

// The frame as the canvas shows it: its lines from the first displayed one, its columns from the
// screen's left edge.
bool write_frame(const std::string &path)
{
    const raster_state &r = vicii.raster;
    if (r.canvas == nullptr || r.canvas->pixels->buffer == nullptr) {
        std::fprintf(stderr, "ktr_run %s: the VIC-II has no frame\n", mode());
        return false;
    }
    const canvas_pixel_buffer &pb = *r.canvas->pixels;
    const canvas_geometry &g = *r.geometry;
    const unsigned width = g.screen_width;
    const unsigned height = g.last_displayed_line - g.first_displayed_line + 1;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "ktr_run %s: cannot create '%s': %s\n", mode(), path.c_str(), std::strerror(errno));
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
        std::fprintf(stderr, "ktr_run %s: cannot write '%s'\n", mode(), path.c_str());
    }
    return ok;
}

bool copy_file(const std::string &from, const std::string &to)
{
    std::FILE *in = std::fopen(from.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "ktr_run %s: cannot open '%s': %s\n", mode(), from.c_str(), std::strerror(errno));
        return false;
    }
    std::FILE *out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char buf[8192];
    std::size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        ok = std::fwrite(buf, 1, n, out) == n;
    }
    std::fclose(in);
    ok = out != nullptr && std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "ktr_run %s: cannot copy '%s' to '%s'\n", mode(), from.c_str(), to.c_str());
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
        if (opt == "--every-frame") {
            run.every_frame = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ktr_run %s: option '%s' needs a value\n", mode(), opt.c_str());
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
            if (!colon || !ktr_run_parse_count(std::string(arg, colon).c_str(), &n) || n == 0 || !colon[1]) {
                std::fprintf(stderr, "ktr_run: bad snapshot request '%s'\n", arg);
                return -1;
            }
            run.snapshot_frame = n;
            run.snapshot_file = colon + 1;
        } else if (opt == "--hold") {
            if (!ktr_run_parse_count(arg, &run.hold_frames)) {
                std::fprintf(stderr, "ktr_run %s: bad frame count '%s'\n", mode(), arg);
                return -1;
            }
        } else if (opt == "--copy") {
            const char *colon = std::strchr(arg, ':');
            if (!colon || colon == arg || !colon[1]) {
                std::fprintf(stderr, "ktr_run: bad copy request '%s'\n", arg);
                return -1;
            }
            run.copy_from.assign(arg, colon);
            run.copy_to = colon + 1;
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
        } else if (opt == "--monitor") {
            run.monitor = arg;
            run.have_monitor = true;
        } else if (opt == "--monitor-frame") {
            if (!ktr_run_parse_count(arg, &run.monitor_frame)) {
                std::fprintf(stderr, "ktr_run %s: bad frame '%s'\n", mode(), arg);
                return -1;
            }
        } else if (opt == "--frames" || opt == "--cycles") {
            std::uint64_t n = 0;
            if (!ktr_run_parse_count(arg, &n) || n == 0) {
                std::fprintf(stderr, "ktr_run %s: bad count '%s'\n", mode(), arg);
                return -1;
            }
            (opt == "--frames" ? run.frames : run.cycles) = n;
        } else {
            std::fprintf(stderr, "ktr_run %s: unknown option '%s'\n", mode(), opt.c_str());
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

// --attach8 and --autostart, after every module is up; false when the file was refused.
bool attach_requested_media()
{
    if (!run.attach8.empty() && attach_disk_image(8, run.attach8.c_str()) < 0) {
        std::fprintf(stderr, "ktr_run %s: cannot attach '%s' to unit 8\n", mode(), run.attach8.c_str());
        return false;
    }
    if (!run.autostart.empty() && autostart_detect_and_start(run.autostart.c_str(), nullptr, 0, 0) < 0) {
        std::fprintf(stderr, "ktr_run %s: cannot autostart '%s'\n", mode(), run.autostart.c_str());
        return false;
    }
    return true;
}

// The runner's own settings: the ROMs of DIR first, then the program's own data files (keymaps);
// no sound device. The command line still overrides them.
void apply_runner_settings()
{
    std::string path = run.roms + "/C64;" + run.roms + "/DRIVES;" + run.roms + "/PRINTER;$$";
    resource_assign_string("Directory", path.c_str());
    resource_assign_string("SoundDeviceName", "dummy");
    if (run.warp) {
        resource_assign_int("WarpMode", 1);
    }
}

// The program's start-up in console mode, without the user's settings file.
int bring_up(const char *program)
{
    std::vector<char *> args;
    static char console[] = "-console";
    args.push_back(const_cast<char *>(program));
    args.push_back(console);
    for (std::string &o : run.options) {
        args.push_back(o.data());
    }
    args.push_back(nullptr);
    session_config config;
    config.machine = profile->machine;
    config.argc = static_cast<int>(args.size()) - 1;
    config.argv = args.data();
    config.read_settings_file = false;
    config.register_settings = run_extension.register_settings;
    config.before_arguments = apply_runner_settings;
    // Loading the movie libraries costs most of a short run's start-up: only a movie run has them.
    gfxoutput_want_movie_driver(upper(run.driver) == "FFMPEG");
    // The same for the packet library: a run with the Ethernet cartridge loads it when the chip starts.
    tfe_want_library_at_init(false);
    if (session_open(config) < 0) {
        std::fprintf(stderr, "ktr_run %s: the machine did not start\n", mode());
        return -1;
    }
    if (!tunex_mode && !attach_requested_media()) {
        return -1;
    }
    if (run_extension.started && run_extension.started() < 0) {
        return -1;
    }
    return 0;
}

void tear_down()
{
    if (run.frames_held) {
        raster_hold_frames(0);
        run.frames_held = false;
    }
    raster_skip_unseen_frames(0);
    session_close();
}

} // namespace

void ktr_run_finish()
{
    finish();
}

int ktr_run_machine(const ktr_run_profile &machine, const char *program, int argc, char **argv,
                    const ktr_run_extension *extension)
{
    profile = &machine;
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
    if (run.have_monitor) {
        monitor_script.lines = mon_script_split(run.monitor);
        monitor_script.sink = [](const char *text, void *) { std::fputs(text, stdout); };
        monitor_script.quit = [](void *) { finish(); };
        mon_script_attach(&monitor_script);
        if (run.monitor_frame == 0) {
            mon_enter_at_next_instruction();
        }
    }

    ask_for_frames();
    profile->machine->loop_start();
    while (!run.finished) {
        profile->machine->loop_run();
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
    if (!run.copy_from.empty() && !copy_file(run.copy_from, run.copy_to) && code == 0) {
        code = 2;
    }
    tear_down();
    return code;
}

bool ktr_run_parse_count(const char *text, std::uint64_t *out)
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

} // namespace ktr
