// ktr_run c64 with a netplay link or an event history: options taken out of the c64 mode's
// arguments, and the work they add to the run.
//
//   ktr_run c64 ... --netplay-server PORT | --netplay-client HOST:PORT [--netplay-frames N]
//               [--netplay-open FRAME] [--netplay-key FRAME:KEY]... [--netplay-desync FRAME]
//               [--netplay-timeout SECONDS]
//     Runs one machine with a peer over loopback. The server listens on 127.0.0.1:PORT from its
//     frame FRAME on (default 1); the client
//     joins at its first frame (retrying until the time-out). Frames are counted from the frame at
//     which the link came up, equal on both machines. KEY (a host key number of the keymap) is
//     pressed at that linked frame and let go 5 frames later; --netplay-desync flips the A register
//     on this side only. Prints "netplay linked delta=D", one "latch linked=F clock=C rows=..." line
//     per keyboard matrix latched, error texts as "error: TEXT", and after N linked frames
//     "netplay hash=H clock=C" (RAM and colour RAM). SECONDS (default 30) bounds each exchange with
//     the peer as a whole (a frame's lists, the snapshot): a peer that keeps this side waiting
//     longer is left with an error. The link itself may take SECONDS or at least a minute to come
//     up. Exit 0 after N linked frames, 3 when no link came up in time, 4 when the link closed
//     first, 6 when the machine cannot save snapshots.
//
//   ktr_run c64 ... --history-record DIR | --history-play DIR [--history-stop FRAME]
//               [--history-begin FRAME] [--history-hash FRAME] [--history-key FRAME:KEY]...
//               [--history-attach FRAME:UNIT:IMAGE]... [--history-milestone FRAME] [--history-return FRAME]
//     Records from a start snapshot in DIR taken after the begin frame (default 1; the other frames
//     count from there) and stops at the stop frame; or plays DIR's history back from the same
//     frame. Both print
//     "history hash=H clock=C" at the hash frame (default: 50 after the stop), when the recording
//     or the playback is over and the machine has run on without input. A milestone set at
//     one frame and returned to at a later one prints "milestone hash=..." one frame after the
//     milestone and "returned hash=..." one frame after the return. Exit 0 when done,
//     5 when the history could not be started or stopped, 6 when the machine cannot save snapshots.
#include "tools/ktr_run_events.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/keyboard.h"
#include "core/event.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/util.h"
#include "media/attach.h"
#include "tools/ktr_run_machine.h"

namespace ktr {

namespace {

// ---- Shared by the netplay and history runs ---------------------------------------------------

// What both machines (or both runs) must agree on: RAM and colour RAM.
void print_hash(const char *what)
{
    std::uint32_t h = crc32_of_buffer(c64mem_ram, sizeof c64mem_ram);
    std::uint32_t c = crc32_of_buffer(c64mem_color_ram, sizeof c64mem_color_ram);
    std::printf("%s hash=%08X%08X clock=%u\n", what, static_cast<unsigned>(h), static_cast<unsigned>(c),
                static_cast<unsigned>(maincpu_clock));
    std::fflush(stdout);
}

void print_error(const char *text)
{
    std::printf("error: %s\n", text);
    std::fflush(stdout);
}

struct timed_key {
    std::uint64_t frame = 0;
    int key = 0;
};

// "FRAME:KEY".
bool parse_timed_key(const char *text, timed_key *out)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long f = std::strtoull(text, &end, 10);
    if (errno || end == text || *end != ':') {
        return false;
    }
    char *end2 = nullptr;
    long k = std::strtol(end + 1, &end2, 10);
    if (end2 == end + 1 || *end2 || k <= 0) {
        return false;
    }
    out->frame = f;
    out->key = static_cast<int>(k);
    return true;
}

void press_keys(const std::vector<timed_key> &keys, std::uint64_t frame)
{
    for (const timed_key &k : keys) {
        if (k.frame == frame) {
            keyboard_host_key_down(k.key);
        }
        if (k.frame + 5 == frame) {
            keyboard_host_key_up(k.key);
        }
    }
}

// ---- Netplay ------------------------------------------------------------------------------------

struct netplay_run {
    bool server = false;
    bool client = false;
    std::string host;
    int port = 0;
    std::uint64_t frames = 100;
    std::vector<timed_key> keys;
    long long desync = -1;
    int timeout_seconds = 30;
    std::uint64_t open_at = 1; // the server listens from this frame on

    bool listening = false;
    bool joined = false;
    bool was_linked = false;
    std::uint64_t linked = 0;
    int result = 3;
    std::chrono::steady_clock::time_point start;
};

netplay_run np;
interrupt_trap_func chained_trap = nullptr;
void *chained_data = nullptr;

void netplay_key_latch(const std::uint32_t *rows)
{
    c64_light_pen_on_keyboard_change(rows);
    if (np.was_linked) {
        std::printf("latch linked=%llu clock=%u rows=", static_cast<unsigned long long>(np.linked),
                    static_cast<unsigned>(maincpu_clock));
        for (int r = 0; r < 8; ++r) {
            std::printf("%02X", static_cast<unsigned>(rows[r] & 0xFF));
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Flips A on this machine only, then runs the trap it displaced (the netplay sync entry).
void desync_trap(std::uint16_t address, void *)
{
    maincpu_registers.a ^= 0x01;
    if (chained_trap != nullptr) {
        interrupt_trap_func f = chained_trap;
        chained_trap = nullptr;
        f(address, chained_data);
    }
}

// Both runs need the machine snapshot: without it, say so and stop (exit 6).
int require_snapshots()
{
    if (event_hooks.snapshot_save == nullptr || event_hooks.snapshot_load == nullptr) {
        std::printf("ktr_run c64: this machine cannot save snapshots yet\n");
        std::fflush(stdout);
        std::exit(6);
    }
    return 0;
}

int netplay_started()
{
    require_snapshots();
    resource_assign_int("NetworkServerPort", np.port);
    resource_assign_string("NetworkServerBindAddress", "127.0.0.1");
    resource_assign_string("NetworkServerName", np.server ? "127.0.0.1" : np.host.c_str());
    network_set_exchange_timeout(np.timeout_seconds * 1000);
    event_hooks.error_box = print_error;
    keyboard_set_change_callback(netplay_key_latch);
    np.start = std::chrono::steady_clock::now();
    return 0;
}

// The link coming up: a peer machine that boots slowly on a loaded host is not a stuck peer.
bool netplay_timed_out()
{
    return std::chrono::steady_clock::now() - np.start > std::chrono::seconds(std::max(np.timeout_seconds, 60));
}

void netplay_frame(unsigned long long frame)
{
    if (np.server && !np.listening && frame >= np.open_at) {
        if (network_open_server() < 0) {
            std::printf("netplay: cannot listen on port %d\n", np.port);
            ktr_run_finish();
            return;
        }
        np.listening = true;
    }
    // The client joins once the machine runs: the snapshot is loaded at an instruction boundary.
    while (np.client && !np.joined) {
        if (network_join_server() == 0) {
            np.joined = true;
            break;
        }
        if (netplay_timed_out()) {
            std::printf("netplay: no server\n");
            ktr_run_finish();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!network_link_active()) {
        if (np.was_linked) {
            std::printf("netplay link closed at linked=%llu\n", static_cast<unsigned long long>(np.linked));
            np.result = 4;
            ktr_run_finish();
        } else if (netplay_timed_out()) {
            std::printf("netplay: no link\n");
            ktr_run_finish();
        }
        return;
    }
    if (!np.was_linked) {
        np.was_linked = true;
        std::printf("netplay linked delta=%d\n", network_frame_delta_in_use());
        // Watchers of a running pair act on this line.
        std::fflush(stdout);
    }
    ++np.linked;
    press_keys(np.keys, np.linked);
    if (np.desync >= 0 && np.linked == static_cast<std::uint64_t>(np.desync)) {
        interrupt_status *cs = maincpu_interrupts;
        if ((cs->global_pending_int & INT_REQ_TRAP) != 0) {
            chained_trap = cs->trap_func;
            chained_data = cs->trap_data;
        }
        interrupt_request_main_trap(desync_trap, nullptr);
    }
    if (np.linked >= np.frames) {
        print_hash("netplay");
        np.result = 0;
        ktr_run_finish();
    }
}

int netplay_finished()
{
    network_shutdown();
    return np.result;
}

// ---- History ------------------------------------------------------------------------------------

struct timed_attach {
    std::uint64_t frame = 0;
    int unit = 8;
    std::string image;
};

struct history_run {
    bool record = false;
    bool play = false;
    std::string dir;
    std::uint64_t stop = 200;
    std::vector<timed_key> keys;
    std::vector<timed_attach> attaches;
    std::uint64_t milestone = 0;
    std::uint64_t back = 0;

    std::uint64_t begin = 1;      // the recording or playback starts after this frame
    std::uint64_t hash_frame = 0; // 0: 50 frames after the stop
    bool stopped = false;
    bool played = false;
    const char *hash_next_frame = nullptr;
    int result = 5;
};

history_run hist;

void history_playback_ui(int on, const char *)
{
    if (!on && hist.play) {
        hist.played = true;
    }
}

int history_started()
{
    require_snapshots();
    resource_assign_string("EventSnapshotDir", hist.dir.c_str());
    resource_assign_int("EventStartMode", EVENT_START_MODE_FILE_SAVE);
    event_hooks.error_box = print_error;
    event_hooks.set_history_playback = history_playback_ui;
    return 0;
}

void history_frame(unsigned long long frame)
{
    if (frame < hist.begin) {
        return;
    }
    if (frame == hist.begin) {
        int r = hist.record ? event_recording_begin() : event_replay_begin();
        if (r < 0) {
            ktr_run_finish();
        }
        return;
    }
    std::uint64_t f = frame - hist.begin;
    if (f == hist.hash_frame) {
        // Both runs compare here, at the same frame of the same machine, after the recorded part.
        print_hash("history");
        hist.result = hist.play ? (hist.played ? 0 : 5) : (event_is_recording() ? 5 : 0);
        ktr_run_finish();
        return;
    }
    if (hist.play || hist.stopped) {
        return;
    }
    if (!event_is_recording()) {
        std::printf("history: recording is off at frame %llu\n", static_cast<unsigned long long>(f));
        ktr_run_finish();
        return;
    }
    if (hist.hash_next_frame != nullptr) {
        print_hash(hist.hash_next_frame);
        hist.hash_next_frame = nullptr;
    }
    if (hist.milestone != 0 && f == hist.milestone) {
        event_mark_milestone();
        hist.hash_next_frame = "milestone";
    }
    if (hist.back != 0 && f == hist.back) {
        event_return_to_milestone();
        hist.hash_next_frame = "returned";
    }
    press_keys(hist.keys, f);
    for (const timed_attach &a : hist.attaches) {
        if (a.frame == f && attach_disk_image(a.unit, a.image.c_str()) < 0) {
            std::printf("history: cannot attach %s\n", a.image.c_str());
        }
    }
    if (f == hist.stop) {
        event_recording_stop();
        hist.stopped = true;
    }
}

int history_finished()
{
    return hist.result;
}

// Takes the netplay and history options out of the c64 mode's arguments; -1 on a bad one.
int take_extension_options(std::vector<char *> *args, ktr_run_extension *ext)
{
    std::vector<char *> kept;
    for (std::size_t i = 0; i < args->size(); ++i) {
        std::string opt = (*args)[i];
        if (opt == "--") {
            kept.insert(kept.end(), args->begin() + static_cast<long>(i), args->end());
            break;
        }
        if (opt.rfind("--netplay-", 0) != 0 && opt.rfind("--history-", 0) != 0) {
            kept.push_back((*args)[i]);
            continue;
        }
        if (i + 1 >= args->size()) {
            std::fprintf(stderr, "ktr_run c64: option '%s' needs a value\n", opt.c_str());
            return -1;
        }
        const char *arg = (*args)[++i];
        std::uint64_t n = 0;
        timed_key k;
        if (opt == "--netplay-server") {
            np.server = ktr_run_parse_count(arg, &n) && n > 0 && n < 65536;
            np.port = static_cast<int>(n);
            if (!np.server) {
                return -1;
            }
        } else if (opt == "--netplay-client") {
            std::string hp = arg;
            std::size_t colon = hp.rfind(':');
            if (colon == std::string::npos || !ktr_run_parse_count(hp.c_str() + colon + 1, &n) || n == 0 || n > 65535) {
                return -1;
            }
            np.client = true;
            np.host = hp.substr(0, colon);
            np.port = static_cast<int>(n);
        } else if (opt == "--netplay-frames" && ktr_run_parse_count(arg, &n) && n > 0) {
            np.frames = n;
        } else if (opt == "--netplay-key" && parse_timed_key(arg, &k)) {
            np.keys.push_back(k);
        } else if (opt == "--netplay-desync" && ktr_run_parse_count(arg, &n)) {
            np.desync = static_cast<long long>(n);
        } else if (opt == "--netplay-open" && ktr_run_parse_count(arg, &n) && n > 0) {
            np.open_at = n;
        } else if (opt == "--netplay-timeout" && ktr_run_parse_count(arg, &n) && n > 0 && n < 3600) {
            np.timeout_seconds = static_cast<int>(n);
        } else if (opt == "--history-record" || opt == "--history-play") {
            (opt == "--history-record" ? hist.record : hist.play) = true;
            hist.dir = arg;
        } else if (opt == "--history-stop" && ktr_run_parse_count(arg, &n) && n > 0) {
            hist.stop = n;
        } else if (opt == "--history-begin" && ktr_run_parse_count(arg, &n) && n > 0) {
            hist.begin = n;
        } else if (opt == "--history-hash" && ktr_run_parse_count(arg, &n) && n > 0) {
            hist.hash_frame = n;
        } else if (opt == "--history-milestone" && ktr_run_parse_count(arg, &n) && n > 0) {
            hist.milestone = n;
        } else if (opt == "--history-return" && ktr_run_parse_count(arg, &n) && n > 0) {
            hist.back = n;
        } else if (opt == "--history-key" && parse_timed_key(arg, &k)) {
            hist.keys.push_back(k);
        } else if (opt == "--history-attach") {
            std::string text = arg;
            std::size_t c1 = text.find(':');
            std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
            std::uint64_t unit = 0;
            if (c2 == std::string::npos || !ktr_run_parse_count(text.substr(0, c1).c_str(), &n) ||
                !ktr_run_parse_count(text.substr(c1 + 1, c2 - c1 - 1).c_str(), &unit) || unit < 8 || unit > 11) {
                return -1;
            }
            hist.attaches.push_back({n, static_cast<int>(unit), text.substr(c2 + 1)});
        } else {
            std::fprintf(stderr, "ktr_run c64: bad option '%s %s'\n", opt.c_str(), arg);
            return -1;
        }
    }
    *args = kept;
    if (hist.hash_frame == 0) {
        hist.hash_frame = hist.stop + 50;
    }
    if (hist.record && hist.hash_frame <= hist.stop) {
        return -1;
    }
    bool netplay = np.server || np.client;
    bool history = hist.record || hist.play;
    if ((np.server && np.client) || (hist.record && hist.play) || (netplay && history)) {
        return -1;
    }
    if (netplay) {
        ext->started = netplay_started;
        ext->frame = netplay_frame;
        ext->finished = netplay_finished;
    } else if (history) {
        ext->started = history_started;
        ext->frame = history_frame;
        ext->finished = history_finished;
    }
    return 0;
}

} // namespace

int ktr_run_c64_events(const char *program, int argc, char **argv)
{
    std::vector<char *> args(argv, argv + argc);
    ktr_run_extension ext;
    if (take_extension_options(&args, &ext) < 0) {
        std::fprintf(stderr, "usage: ktr_run c64 ... [--netplay-server PORT | --netplay-client HOST:PORT]\n"
                             "      [--netplay-frames N] [--netplay-open FRAME] [--netplay-key FRAME:KEY]... [--netplay-desync FRAME]\n"
                             "      [--netplay-timeout SECONDS]\n"
                             "      [--history-record DIR | --history-play DIR] [--history-begin FRAME] [--history-stop FRAME]\n"
            "      [--history-hash FRAME]\n"
                             "      [--history-key FRAME:KEY]... [--history-attach FRAME:UNIT:IMAGE]...\n"
                             "      [--history-milestone FRAME] [--history-return FRAME]\n");
        return 2;
    }
    args.push_back(nullptr);
    return ktr_run_machine(ktr_run_c64_profile, program, static_cast<int>(args.size()) - 1, args.data(), &ext);
}


} // namespace ktr
