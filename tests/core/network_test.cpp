// Tests of netplay against a scripted peer that speaks the wire format from a thread: the server
// and client hand-shakes, the frame delta, the per-frame exchange and its timing, pause notices,
// control rights, the sync check, and a hostile peer whose data must change nothing.
#include "core/network.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/bringup.h"
#include "core/event.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/util.h"
#include "host/socket.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;

// Limits waiting on both sides: SetUp passes it to network_set_exchange_timeout and the peer
// thread sets it on its socket. A byte that never comes then fails the test after about five
// seconds, where an unlimited read would leave join_peer() hanging.
constexpr int TIMEOUT_MS = 5000;
// Any bytes will do, because the snapshot hooks are fakes that write and read this text without
// looking inside it. What matters is that it arrives unchanged.
const std::string SNAPSHOT_BYTES = "SNAPSHOT-OF-THE-SERVER";

// One list entry as it goes over the wire: type, clock and data size as little-endian 32-bit
// words, then the data. Type 0 is taken by the end entry, so decode() does not store an entry of
// that type.
struct Entry {
    std::uint32_t type = 0;
    std::uint32_t clock = 0;
    std::vector<std::uint8_t> data;
};

// Each entry costs 12 bytes plus its data, and 12 zero bytes close the list. An empty list is thus
// 12 bytes, and one with only a sync entry is 12 + 20 + 12 = 44. Nothing is checked here, which
// lets hostile_cases() encode entries of unknown type or wrong size.
std::vector<std::uint8_t> encode(const std::vector<Entry> &entries)
{
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t v) {
        std::uint8_t b[4];
        util_put_u32_le(b, v);
        out.insert(out.end(), b, b + 4);
    };
    for (const Entry &e : entries) {
        put(e.type);
        put(e.clock);
        put(static_cast<std::uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    // The end entry: type, clock and size all zero. Because of it a list has at least 12 bytes,
    // which leaves a block length of 0 free to mean a pause notice.
    put(0);
    put(0);
    put(0);
    return out;
}

// True only when an end entry closes the body exactly. Entries read before a failure stay in *out,
// so a caller that ignores the result sees a shorter list.
bool decode(const std::vector<std::uint8_t> &body, std::vector<Entry> *out)
{
    std::size_t pos = 0;
    while (pos + 12 <= body.size()) {
        Entry e;
        e.type = util_get_u32_le(body.data() + pos);
        e.clock = util_get_u32_le(body.data() + pos + 4);
        std::uint32_t n = util_get_u32_le(body.data() + pos + 8);
        pos += 12;
        // Compares with what is left of the body instead of adding n to pos. The loop condition
        // has ensured that the 12 header bytes are there, so the subtraction cannot wrap below
        // zero.
        if (n > body.size() - pos) {
            return false;
        }
        e.data.assign(body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + n));
        pos += n;
        // Tested after the data has been stepped over, so bytes behind the end entry are what
        // makes this false. Running out of body without meeting type 0 ends in the false below the
        // loop.
        if (e.type == 0) {
            return pos == body.size();
        }
        out->push_back(e);
    }
    return false;
}

std::vector<std::uint8_t> u32_bytes(std::uint32_t v)
{
    std::vector<std::uint8_t> b(4);
    util_put_u32_le(b.data(), v);
    return b;
}

// A full keyboard matrix of 64 bytes with only the first row set. The fake keyboard hook records
// that row, so a test recognises its own key by the number: matrix(0x20) shows up as
// "matrix@4:32".
std::vector<std::uint8_t> matrix(std::uint32_t row0)
{
    std::vector<std::uint8_t> d(64, 0);
    util_put_u32_le(d.data(), row0);
    return d;
}

// The data of an integer setting: the name, its terminating zero, then four value bytes.
// setting("TestShared", 9) is 10 + 1 + 4 = 15 bytes.
std::vector<std::uint8_t> setting(const std::string &name, std::uint32_t value)
{
    std::vector<std::uint8_t> d(name.begin(), name.end());
    d.push_back(0);
    std::vector<std::uint8_t> v = u32_bytes(value);
    d.insert(d.end(), v.begin(), v.end());
    return d;
}

// Like setting(), but the value is text with a terminating zero of its own. Used on an integer
// setting it makes a value of the wrong size: "12" gives three bytes where four are due.
std::vector<std::uint8_t> text_setting(const std::string &name, const std::string &value)
{
    std::vector<std::uint8_t> d(name.begin(), name.end());
    d.push_back(0);
    d.insert(d.end(), value.begin(), value.end());
    d.push_back(0);
    return d;
}

// The registers both machines have at every frame start in these tests.
std::vector<std::uint8_t> sync_values(std::uint32_t pc)
{
    std::vector<std::uint8_t> d;
    // The order is pc, a, x, y, sp, with the numbers SetUp puts into maincpu_registers. The two
    // places must be changed together, or every link ends as out of sync at its first comparison.
    // Five words make 20 bytes.
    for (std::uint32_t v : {pc, 1u, 2u, 3u, 0xF3u}) {
        std::vector<std::uint8_t> b = u32_bytes(v);
        d.insert(d.end(), b.begin(), b.end());
    }
    return d;
}
// Shared by SetUp and the peer's sync entries. The out-of-sync test sends PC + 1 in one list to
// make the two sides differ.
constexpr std::uint32_t PC = 0xE5CD;

// ---- The scripted peer ---------------------------------------------------------------------------------

struct Peer {
    int fd = SOCKET_NONE;

    // The Peer owns its socket, so each early return in the peer threads also closes the link, and
    // our side sees the end instead of waiting for its deadline.
    ~Peer() { socket_close(fd); }
    bool send_u32(std::uint32_t v)
    {
        std::vector<std::uint8_t> b = u32_bytes(v);
        return socket_send_all(fd, b.data(), 4) == 0;
    }
    bool recv_u32(std::uint32_t *v)
    {
        std::uint8_t b[4];
        if (socket_recv_all(fd, b, 4) < 0) {
            return false;
        }
        *v = util_get_u32_le(b);
        return true;
    }
    bool send_block(const std::vector<std::uint8_t> &body)
    {
        return send_u32(static_cast<std::uint32_t>(body.size())) &&
               socket_send_all(fd, body.data(), body.size()) == 0;
    }
    // With a counter given, a length of 0 is a pause notice: it is counted and the next length is
    // read, until a real one comes. Without a counter, as in the hand-shake, 0 is simply an empty
    // block.
    bool recv_block(std::vector<std::uint8_t> *body, int *notices = nullptr)
    {
        std::uint32_t n = 0;
        do {
            if (!recv_u32(&n)) {
                return false;
            }
            if (n == 0 && notices != nullptr) {
                ++*notices;
            }
        } while (n == 0 && notices != nullptr);
        body->resize(n);
        return n == 0 || socket_recv_all(fd, body->data(), n) == 0;
    }
};

// What the peer saw.
struct PeerLog {
    std::vector<std::uint8_t> snapshot;
    std::vector<Entry> settings;
    bool settings_ok = false;
    int probes = 0;
    bool probes_ok = true;
    // A delta arrives as one byte, 0 to 255, so -1 can only mean that the hand-shake did not get
    // that far.
    int delta = -1;
    std::vector<std::vector<Entry>> lists; // our lists, frame by frame
    std::vector<int> notices;              // pause notices before each list
    bool handshake_ok = false;
    int trickled = 0;                      // bytes of a trickled list sent before the link ended
};

// What the peer sends in place of its list for frame i: pause notices, then the list's length
// (the body's own unless given) and its body.
struct PeerFrame {
    // Each notice is a bare length of 0 sent ahead of the list, which recv_block() on the other
    // end of this script would count in the same way.
    int notices = 0;
    std::vector<std::uint8_t> body;
    // A value other than 0 replaces the true length in front of the body. With an empty body, a
    // block is announced and nothing follows, so the receiver has to decide on the length alone.
    std::uint32_t length = 0;
    // A slow or stuck peer: the body a byte at a time with this many milliseconds between them, or
    // nothing at all (only reading until the link is closed).
    int trickle_ms = 0;
    bool silent = false;
};
using ListScript = std::function<PeerFrame(int frame)>;

// Runs the peer's side of the link, one list sent and one read per frame. The peer sends first and
// our side sends before it waits, so neither blocks the other at the start. Each failed send or
// read just returns, since many tests end the link in the middle of a script; the log then holds
// the frames completed so far, with lists and notices at the same index.
void exchange_frames(Peer &p, PeerLog &log, int frames, const ListScript &script)
{
    for (int i = 0; i < frames; ++i) {
        PeerFrame f = script(i);
        if (f.silent) {
            // Keeps reading so that our sends go through, and drops what arrives: a silent frame
            // leaves nothing in log.lists. It ends when a read fails, because the link was closed
            // or the receive time-out ran out.
            std::uint8_t b;
            while (socket_recv_all(p.fd, &b, 1) == 0) {
            }
            return;
        }
        for (int n = 0; n < f.notices; ++n) {
            if (!p.send_u32(0)) {
                return;
            }
        }
        std::uint32_t length = f.length != 0 ? f.length : static_cast<std::uint32_t>(f.body.size());
        if (f.trickle_ms > 0) {
            if (!p.send_u32(length)) {
                return;
            }
            // The peer's own pace, not a wait for an effect: it ends when the link is gone.
            for (std::uint8_t byte : f.body) {
                if (socket_send_all(p.fd, &byte, 1) < 0) {
                    return;
                }
                ++log.trickled;
                std::this_thread::sleep_for(std::chrono::milliseconds(f.trickle_ms));
            }
        } else if (!p.send_u32(length) || socket_send_all(p.fd, f.body.data(), f.body.size()) < 0) {
            return;
        }
        std::vector<std::uint8_t> body;
        int notices = 0;
        if (!p.recv_block(&body, &notices)) {
            return;
        }
        std::vector<Entry> list;
        // The result is not looked at here. A malformed list would show as missing entries, which
        // the tests catch by comparing the entry counts.
        decode(body, &list);
        log.lists.push_back(list);
        log.notices.push_back(notices);
    }
}

// ---- The fake machine ----------------------------------------------------------------------------------

int frame_no = 0;
// What the input and attach hooks were told, in order, as name@frame:value. "joystick@2:1" is a
// joystick value for port 1 applied in frame 2, so one comparison checks the content, the order
// and the timing.
std::vector<std::string> calls;
std::vector<std::string> statuses;
std::vector<std::string> errors;
std::vector<std::string> log_lines;
int pauses = 0;
std::string loaded_snapshot;
std::string loaded_from;   // the file the received snapshot was loaded from
bool load_refused = false; // the machine cannot take the received snapshot
// The value of shared_value at the moment the snapshot was loaded, or -1 when no load took place.
// It proves the order of settings and snapshot, which the final value alone could not.
int shared_at_load = -1;

int shared_value = 0;
int locked_value = 0;
// This and the two pointers below are heap strings that set_text() replaces and TearDown releases.
char *log_file_name = nullptr;
char *cartridge_file = nullptr;
char *motto = nullptr;

// Takes any value, so when resource_assign_int() fails on a test setting, the refusal came from
// the settings or netplay code and not from here. The declarations pass the variable's own address
// as p.
int set_int(int v, void *p)
{
    *static_cast<int *>(p) = v;
    return 0;
}
int set_text(const char *v, void *p)
{
    util_replace_string(static_cast<char **>(p), v);
    return 0;
}

// TestShared is a setting the two machines share. TestLocked has a factory value of 5 and a
// netplay value of 7, and the two differ so that the client test can tell that joining changed it.
// The row of nulls ends the table.
const resource_int_decl test_ints[] = {
    {"TestShared", 0, RES_EVENT_SAME, 0, &shared_value, set_int, &shared_value},
    {"TestLocked", 5, RES_EVENT_STRICT, 7, &locked_value, set_int, &locked_value},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};
// LogFileName belongs to the local host, and a hostile peer tries to set it. TestMotto is an
// ordinary shared text, which shows how a string setting is packed in the server's settings list.
const resource_string_decl test_strings[] = {
    {"LogFileName", "ktr.log", RES_EVENT_NO, nullptr, &log_file_name, set_text, &log_file_name},
    // Shared machine state by its declaration, but a file name all the same.
    {"CartridgeFile", "", RES_EVENT_SAME, nullptr, &cartridge_file, set_text, &cartridge_file},
    {"TestMotto", "hello", RES_EVENT_SAME, nullptr, &motto, set_text, &motto},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

// frame() raises frame_no only after the exchange and the trap, so whatever a frame applies
// carries that frame's own number, counted from 0.
std::string at(const std::string &what)
{
    return what + "@" + std::to_string(frame_no);
}

// Starts from an empty set of hooks, so nothing from an earlier test remains. The lambdas capture
// nothing and write to the globals above, which SetUp clears.
void install_hooks()
{
    event_hooks = event_machine_hooks{};
    // A snapshot for a client must carry the ROMs and the disks, as the other machine may have
    // different ones, and is not saved in event mode. The checks pin these arguments.
    event_hooks.snapshot_save = [](const char *path, int roms, int disks, int event_mode) {
        EXPECT_EQ(roms, 1);
        EXPECT_EQ(disks, 1);
        EXPECT_EQ(event_mode, 0);
        std::ofstream(path, std::ios::binary) << SNAPSHOT_BYTES;
        return 0;
    };
    // Keeps a copy of the content as well as the path, because the received file is expected to be
    // gone once the load has returned.
    event_hooks.snapshot_load = [](const char *path, int event_mode) {
        EXPECT_EQ(event_mode, 0);
        auto b = ktr::test::read_file_bytes(path);
        loaded_snapshot.assign(b.begin(), b.end());
        loaded_from = path;
        shared_at_load = shared_value;
        return load_refused ? -1 : 0;
    };
    event_hooks.keyboard_apply_network_matrix = [](const std::uint32_t *rows) {
        calls.push_back(at("matrix") + ":" + std::to_string(rows[0]));
    };
    event_hooks.keyboard_set_net_delay = [](int c) { calls.push_back(at("keydelay") + ":" + std::to_string(c)); };
    event_hooks.joystick_apply_network_value = [](const std::uint8_t *r) {
        calls.push_back(at("joystick") + ":" + std::to_string(r[0]));
    };
    event_hooks.attach_apply_event = [](int unit, const char *name) {
        calls.push_back(at("attach") + ":" + std::to_string(unit) + ":" + (name != nullptr ? name : ""));
        return 0;
    };
    event_hooks.error_box = [](const char *text) { errors.emplace_back(text); };
    event_hooks.post_status_text = [](const char *text, int) { statuses.emplace_back(text); };
    // Calls back into the netplay code from within the exchange, as a host that announces its own
    // pauses would. The test of the peer's pause thereby also covers this re-entry: the hook must
    // run once and the link must survive it.
    event_hooks.pause_speed_eval = [] {
        ++pauses;
        network_suspend_notice();
    };
    // The rate from which the server works out the frame delta. On the loopback address the round
    // trip is a small part of a frame, so the delta comes out at its lowest value, 5.
    event_hooks.refresh_frequency = [] { return 50.12; };
}

void log_sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}

// Port 0 lets the system choose a free port. The listener is closed again before returning, so
// that the server under test or the scripted peer can listen on that number.
int free_port()
{
    int fd = socket_listen_tcp("127.0.0.1", 0, 1);
    int port = socket_local_port(fd);
    socket_close(fd);
    return port;
}

class NetworkTest : public ::testing::Test {
protected:
    ktr::test::TempDir history;
    int port = 0;
    std::thread peer_thread;
    // Written by the peer thread without a lock, so a test may read it only after join_peer().
    // Neither serve() nor join() clears it: a second link in the same test adds to what the first
    // one left.
    PeerLog peer;

    void SetUp() override
    {
        frame_no = 0;
        calls.clear();
        statuses.clear();
        errors.clear();
        log_lines.clear();
        pauses = 0;
        loaded_snapshot.clear();
        loaded_from.clear();
        load_refused = false;
        shared_at_load = -1;
        // The processor has to exist before its clock and registers are given values. No
        // instruction runs in these tests, so the registers keep these values and each frame's
        // sync entry is the same.
        bringup_processor(nullptr);
        maincpu_alloc_monitor_binding();
        maincpu_clock = 5000;
        maincpu_registers = cpu_registers{};
        maincpu_registers.pc = PC;
        maincpu_registers.a = 1;
        maincpu_registers.x = 2;
        maincpu_registers.y = 3;
        maincpu_registers.sp = 0xF3;
        ASSERT_EQ(bringup_settings("C64"), 0);
        // The order of the declarations shows on the wire: the server test expects NetworkControl
        // first in the settings list, then TestShared, with TestMotto last.
        ASSERT_EQ(network_register_resources(), 0);
        ASSERT_EQ(event_register_resources(), 0);
        ASSERT_EQ(resource_declare_ints(test_ints), 0);
        ASSERT_EQ(resource_declare_strings(test_strings), 0);
        // Needs the settings declared above, and must come before the assignments below: it puts
        // every setting to its factory value and would undo the directory and the port.
        ASSERT_EQ(resource_apply_factory_all(), 0);
        // A received snapshot lands in the history directory: this test's own.
        ASSERT_EQ(resource_assign_string("EventSnapshotDir", history.path().c_str()), 0);
        port = free_port();
        ASSERT_GT(port, 0);
        ASSERT_EQ(resource_assign_int("NetworkServerPort", port), 0);
        network_set_exchange_timeout(TIMEOUT_MS);
        install_hooks();
        winhost_set_debug_sink(log_sink, nullptr);
        event_init();
    }

    void TearDown() override
    {
        // Shutting down first closes our end, so a peer still inside its script fails its next
        // read and returns. The join would otherwise wait for its time-out, and destroying a
        // thread that was not joined would end the whole program.
        network_shutdown();
        if (peer_thread.joinable()) {
            peer_thread.join();
        }
        network_set_exchange_timeout(0);
        network_set_wait_hook(nullptr);
        event_shutdown();
        winhost_set_debug_sink(nullptr, nullptr);
        resource_teardown();
        heap_release(log_file_name);
        heap_release(cartridge_file);
        heap_release(motto);
        // The pointers outlive the fixture. Left as they were, the next test's set_text() would be
        // working on released memory.
        log_file_name = cartridge_file = motto = nullptr;
        event_hooks = event_machine_hooks{};
        bringup_release_processor();
    }

    // No processor runs here to reach an instruction boundary, so pending traps are run by hand.
    // The result tells whether there was one, which serve() and join() use to follow the
    // hand-shake.
    static bool run_trap()
    {
        if ((maincpu_interrupts->global_pending_int & INT_REQ_TRAP) == 0) {
            return false;
        }
        interrupt_run_trap(maincpu_interrupts, 0);
        return true;
    }

    // One frame end: the exchange, then the trap that queues the next sync entry.
    static void frame()
    {
        // The order is part of the test: the exchange sends the list that holds this frame's sync
        // entry, and the trap after it puts the next one at the head of the new list, before
        // anything a test queues for the next frame.
        network_per_frame();
        run_trap();
        ++frame_no;
        // Moved on last, so input queued before the first frame() still has the clock 5000 from
        // SetUp, which the server test finds in the entry.
        maincpu_clock += 19656;
    }

    // Waits for the peer's script to end and may be called again afterwards. When the script has
    // more frames than the test runs, call network_close_link() first, or the peer sits in its
    // read until the receive time-out.
    void join_peer()
    {
        if (peer_thread.joinable()) {
            peer_thread.join();
        }
    }

    // Our side serves; the peer connects as an honest client and then runs the frame script.
    void serve(int frames, ListScript script)
    {
        // The server must be listening before the thread starts, since the peer tries to connect
        // just once.
        ASSERT_EQ(network_open_server(), 0);
        ASSERT_EQ(network_current_mode(), NETWORK_SERVER);
        int p = port;
        // The thread uses members of the fixture through this. That holds because TearDown joins
        // it before the fixture goes away, even when an assertion ends the test early.
        peer_thread = std::thread([this, p, frames, script] {
            Peer c;
            c.fd = socket_connect_tcp("127.0.0.1", static_cast<unsigned>(p));
            if (c.fd < 0) {
                return;
            }
            socket_set_receive_timeout(c.fd, TIMEOUT_MS);
            std::vector<std::uint8_t> body;
            if (!c.recv_block(&peer.snapshot) || !c.recv_block(&body)) {
                return;
            }
            peer.settings_ok = decode(body, &peer.settings);
            std::uint8_t probe[NETWORK_PROBE_SIZE];
            for (int i = 0; i < NETWORK_LATENCY_ROUNDS; ++i) {
                if (socket_recv_all(c.fd, probe, sizeof probe) < 0) {
                    return;
                }
                for (std::size_t k = 4; k < sizeof probe; ++k) {
                    // Only the first four bytes of a probe may carry something; the rest must be
                    // zero. The peer sends each probe back as it came, and the server measures the
                    // round trip from that.
                    peer.probes_ok &= probe[k] == 0;
                }
                ++peer.probes;
                if (socket_send_all(c.fd, probe, sizeof probe) < 0) {
                    return;
                }
            }
            std::uint8_t delta = 0;
            if (socket_recv_all(c.fd, &delta, 1) < 0) {
                return;
            }
            peer.delta = delta;
            peer.handshake_ok = true;
            exchange_frames(c, peer, frames, script);
        });
        // The accept is polled once per frame.
        for (int i = 0; i < 2000 && !run_trap(); ++i) {
            // Polls up to 2000 times with 2 ms between, about four seconds. The loop ends once a
            // trap was pending and has run, and by then the hand-shake is complete. frame() is not
            // used here, so frame_no and the clock are still at their starting values when the
            // test begins.
            network_per_frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(network_current_mode(), NETWORK_SERVER_CONNECTED) << (errors.empty() ? "" : errors.back());
        ASSERT_TRUE(run_trap()) << "the sync entry of list 0";
    }

    // Our side joins; the peer serves with the settings list and frame delta given.
    void join(std::uint8_t delta, std::vector<std::uint8_t> settings_body, int frames, ListScript script)
    {
        // The port is opened on this thread before the peer starts, so network_join_server() below
        // can connect even if the peer has not reached its first accept yet.
        int lfd = socket_listen_tcp("127.0.0.1", static_cast<unsigned>(port), 1);
        ASSERT_GE(lfd, 0);
        peer_thread = std::thread([this, lfd, delta, settings_body, frames, script] {
            Peer s;
            // Up to 2500 polls of 2 ms, five seconds. If nobody connects, as when the join itself
            // failed, the thread ends by itself and can be joined.
            for (int i = 0; i < 2500 && s.fd < 0; ++i) {
                s.fd = socket_accept_poll(lfd);
                if (s.fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            socket_close(lfd);
            if (s.fd < 0) {
                return;
            }
            socket_set_receive_timeout(s.fd, TIMEOUT_MS);
            std::vector<std::uint8_t> snap(SNAPSHOT_BYTES.begin(), SNAPSHOT_BYTES.end());
            if (!s.send_block(snap) || !s.send_block(settings_body)) {
                return;
            }
            for (int i = 0; i < NETWORK_LATENCY_ROUNDS; ++i) {
                std::uint8_t probe[NETWORK_PROBE_SIZE] = {};
                // Every round has a different number, 0x1000 + i, so an echo left over from an
                // earlier round would not pass the comparison.
                util_put_u32_le(probe, 0x1000u + static_cast<unsigned>(i));
                std::uint8_t echo[NETWORK_PROBE_SIZE];
                if (socket_send_all(s.fd, probe, sizeof probe) < 0 || socket_recv_all(s.fd, echo, sizeof echo) < 0) {
                    return;
                }
                peer.probes_ok &= std::memcmp(probe, echo, sizeof probe) == 0;
                ++peer.probes;
            }
            // The scripted server does not measure anything: it sends the delta the test chose.
            // That allows small values such as 2, which keep the tests short, and the forbidden
            // value 0.
            if (socket_send_all(s.fd, &delta, 1) < 0) {
                return;
            }
            peer.handshake_ok = true;
            exchange_frames(s, peer, frames, script);
        });
        // Success here means only that the connection stands. The snapshot, the settings, the
        // probes and the delta are handled in the trap that follows, so a refusal shows in the
        // mode and in errors, not in this result.
        ASSERT_EQ(network_join_server(), 0) << (errors.empty() ? "" : errors.back());
        // After a refused hand-shake there is no link and so no sync entry, which is why the
        // second run_trap() below is not asserted.
        ASSERT_TRUE(run_trap()) << "the snapshot is loaded at an instruction boundary";
        // With the link up, the sync entry of list 0.
        run_trap();
    }
};

// A list our side accepts: the sync entry with matching registers first, then whatever the test
// adds. The clock is left at 0 although our own runs from 5000; the links stay up, so it is the
// register values that have to agree.
PeerFrame honest(std::vector<Entry> extra = {})
{
    std::vector<Entry> list = {{EVENT_SYNC_TEST, 0, sync_values(PC)}};
    list.insert(list.end(), extra.begin(), extra.end());
    PeerFrame f;
    f.body = encode(list);
    return f;
}

// A frame without the sync entry that honest() adds, for bodies that are malformed or whose
// registers differ on purpose.
PeerFrame raw(std::vector<std::uint8_t> body)
{
    PeerFrame f;
    f.body = std::move(body);
    return f;
}

// ---- Hand-shakes and the exchange -----------------------------------------------------------------

TEST_F(NetworkTest, ServerSendsSnapshotAndSettingsMeasuresAndRunsBothListsDeltaMinusOneFramesLater)
{
    serve(8, [](int i) {
        return honest(i == 0 ? std::vector<Entry>{{EVENT_KEYBOARD_MATRIX, 77, matrix(0x20)}} : std::vector<Entry>{});
    });
    EXPECT_EQ(network_frame_delta_in_use(), 5) << "a loopback link";
    // Our input of frame 0: a key, a reset request and a setting change.
    std::vector<std::uint8_t> keys = matrix(0x01);
    // All three inputs report success or return quietly, but nothing changes yet: they are only
    // put in the list. Applying them at once would let this machine run ahead of the peer, which
    // gets them later.
    EXPECT_EQ(network_queue_event(EVENT_KEYBOARD_MATRIX, keys.data(), keys.size()), 0);
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    EXPECT_EQ(resource_assign_int("TestShared", 9), 0);
    EXPECT_EQ(shared_value, 0);
    EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);

    // With a delta of 5, list 0 runs at frame 5 - 1 = 4, so frames 0 to 3 must leave everything as
    // it was.
    for (int i = 0; i < 4; ++i) {
        frame();
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(shared_value, 0);
    frame();
    // Frame 4 (delta - 1): the server's list, then the client's, on this machine as on the peer.
    EXPECT_EQ(calls, (std::vector<std::string>{"matrix@4:1", "matrix@4:32"}));
    EXPECT_EQ(shared_value, 9);
    EXPECT_NE(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
    // Three more frames make eight in all, as many as the script has. The peer therefore finishes
    // by itself and can be joined before the link is closed.
    for (int i = 0; i < 3; ++i) {
        frame();
    }
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER_CONNECTED);
    join_peer();
    network_close_link();
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER) << "a server waits for the next client";

    ASSERT_TRUE(peer.handshake_ok);
    EXPECT_EQ(std::string(peer.snapshot.begin(), peer.snapshot.end()), SNAPSHOT_BYTES);
    ASSERT_TRUE(peer.settings_ok);
    // Every shared setting in declaration order, as packed values.
    ASSERT_EQ(peer.settings.size(), 4u);
    EXPECT_EQ(peer.settings[0].data, setting("NetworkControl", NETWORK_CONTROL_DEFAULT));
    EXPECT_EQ(peer.settings[1].data, setting("TestShared", 0));
    EXPECT_EQ(peer.settings[3].data, text_setting("TestMotto", "hello"));
    EXPECT_EQ(peer.probes, NETWORK_LATENCY_ROUNDS);
    EXPECT_TRUE(peer.probes_ok);
    EXPECT_EQ(peer.delta, 5);
    // Our list 0 on the wire: the sync entry first, then what was queued, in order.
    ASSERT_EQ(peer.lists.size(), 8u);
    const std::vector<Entry> &l0 = peer.lists[0];
    // One sync entry and the three inputs queued before frame 0. The next list, with nothing
    // queued, has only its sync entry.
    ASSERT_EQ(l0.size(), 4u);
    EXPECT_EQ(l0[0].type, EVENT_SYNC_TEST);
    EXPECT_EQ(l0[0].data, sync_values(PC));
    EXPECT_EQ(l0[1].type, EVENT_KEYBOARD_MATRIX);
    // The entry keeps the clock at which it was queued, not the one at which it runs four frames
    // later.
    EXPECT_EQ(l0[1].clock, 5000u);
    EXPECT_EQ(l0[2].type, EVENT_RESETCPU);
    EXPECT_EQ(l0[2].data, u32_bytes(0));
    EXPECT_EQ(l0[3].data, setting("TestShared", 9));
    EXPECT_EQ(peer.lists[1].size(), 1u);
    bool logged = false;
    for (const std::string &l : log_lines) {
        logged |= l.find("netplay connected with 5 frames delta.") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Using 5 frames delay."), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Testing best frame delay..."), statuses.end());
}

TEST_F(NetworkTest, ClientTakesTheSettingsBeforeTheSnapshotAndKeepsToItsRights)
{
    std::vector<std::uint8_t> settings = encode({{EVENT_RESOURCE, 0, setting("TestShared", 42)},
                                                 {EVENT_RESOURCE, 0, setting("NetworkControl", NETWORK_CONTROL_DEFAULT)}});
    // The server's change to 43 is in its list 1, so with a delta of 3 it runs at frame 1 + 3 - 1
    // = 3, the fourth call of frame() below.
    join(3, settings, 6, [](int i) {
        return honest(i == 1 ? std::vector<Entry>{{EVENT_RESOURCE, 0, setting("TestShared", 43)}} : std::vector<Entry>{});
    });
    EXPECT_EQ(network_current_mode(), NETWORK_CLIENT);
    EXPECT_EQ(loaded_snapshot, SNAPSHOT_BYTES);
    EXPECT_EQ(shared_at_load, 42) << "the server's settings are in place before the snapshot loads";
    EXPECT_EQ(locked_value, 7) << "the netplay-safe value";
    EXPECT_EQ(network_frame_delta_in_use(), 3);

    // The factory control lets the client use the keyboard and joystick port 1 only.
    std::vector<std::uint8_t> keys = matrix(0x02);
    EXPECT_EQ(network_queue_event(EVENT_KEYBOARD_MATRIX, keys.data(), keys.size()), 0);
    std::uint8_t port1[3] = {1, 16, 0};
    std::uint8_t port2[3] = {2, 0, 16};
    // The first data byte is the port. Both entries are well formed; port 2 is turned down only
    // because the client has no right to it.
    EXPECT_EQ(network_queue_event(EVENT_JOYSTICK_VALUE, port1, 3), 0);
    EXPECT_EQ(network_queue_event(EVENT_JOYSTICK_VALUE, port2, 3), -1);
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    // A setting change this side may not make fails, and nothing changes.
    EXPECT_EQ(resource_assign_int("TestShared", 5), -1);
    EXPECT_EQ(network_queue_attach_image(8, "/no/such.d64"), -1);

    // Frames 0 and 1 lie before delta - 1 = 2, so even our own accepted input must not show yet.
    frame();
    frame();
    EXPECT_TRUE(calls.empty());
    frame();
    // Frame 2 (delta - 1): the server's list (only its sync entry), then ours.
    EXPECT_EQ(calls, (std::vector<std::string>{"matrix@2:2", "joystick@2:1"}));
    frame();
    EXPECT_EQ(shared_value, 43) << "the server's setting change of its frame 1";
    frame();
    frame();
    EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
    join_peer();
    network_close_link();
    EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
    EXPECT_EQ(peer.probes, NETWORK_LATENCY_ROUNDS);
    EXPECT_TRUE(peer.probes_ok) << "every probe comes back unchanged";
    ASSERT_GE(peer.lists.size(), 1u);
    // The sync entry, the key and joystick port 1. The refused port 2, the reset, the setting and
    // the image did not reach the wire at all.
    ASSERT_EQ(peer.lists[0].size(), 3u);
    EXPECT_EQ(peer.lists[0][2].data, std::vector<std::uint8_t>(port1, port1 + 3));
}

TEST_F(NetworkTest, OurPauseIsNoticedOnceBeforeTheNextList)
{
    serve(4, [](int) { return honest(); });
    frame();
    // We pause between frames 0 and 1: one notice, however often we pause in that gap.
    network_suspend_notice();
    network_suspend_notice();
    frame();
    frame();
    frame();
    join_peer();
    network_close_link();
    // The notice stands before list 1, the first list sent after the pause, and the two calls made
    // only one.
    EXPECT_EQ(peer.notices, (std::vector<int>{0, 1, 0, 0}));
}

TEST_F(NetworkTest, ThePeersPauseIsShownUntilItsListArrives)
{
    join(2, encode({}), 4, [](int i) {
        PeerFrame f = honest();
        // With a delta of 2, list 1 is read at frame 2, so both notices arrive in that one
        // exchange.
        f.notices = i == 1 ? 2 : 0;
        return f;
    });
    frame(); // frame 0: nothing read yet
    frame(); // frame 1: the peer's list 0
    // Cleared here so that only the exchange of frame 2 is counted, without the messages of the
    // hand-shake.
    pauses = 0;
    statuses.clear();
    frame(); // frame 2: two notices, then list 1
    EXPECT_EQ(pauses, 1) << "the first notice pauses the speed evaluation, once";
    // The empty text takes the message away again once the list has arrived.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Remote host suspending...", ""}));
    EXPECT_EQ(network_current_mode(), NETWORK_CLIENT);
    // Closed before joining because the script has four frames and only three were run: the peer
    // is waiting for another list.
    network_close_link();
    join_peer();
}

TEST_F(NetworkTest, DifferentRegistersAtAFrameStartEndTheLink)
{
    serve(6, [](int i) {
        // Only list 0 differs. It is compared with our own list 0 at frame 4, the last of the five
        // frames run below, and the key in it shows whether the lists still ran.
        return raw(encode({{EVENT_SYNC_TEST, 0, sync_values(i == 0 ? PC + 1 : PC)},
                           {EVENT_KEYBOARD_MATRIX, 0, matrix(0x40)}}));
    });
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Network out of sync - disconnecting.");
    // The lists of that frame ran all the same.
    EXPECT_EQ(calls, std::vector<std::string>{"matrix@4:64"});
    join_peer();
}

TEST_F(NetworkTest, EntriesTheClientMayNotProduceAreDroppedOnArrival)
{
    serve(6, [](int i) {
        if (i != 0) {
            return honest();
        }
        std::uint8_t port2[3] = {2, 0, 8};
        // The first three entries are beyond the client's factory rights; the key is allowed and
        // comes last. Its arrival as 16 (0x10) shows that the others were dropped singly and did
        // not take the rest of the list with them.
        return honest({{EVENT_RESETCPU, 0, u32_bytes(1)},
                          {EVENT_RESOURCE, 0, setting("TestShared", 66)},
                          {EVENT_JOYSTICK_VALUE, 0, std::vector<std::uint8_t>(port2, port2 + 3)},
                          {EVENT_KEYBOARD_MATRIX, 0, matrix(0x10)}});
    });
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER_CONNECTED) << "well-formed entries do not end the link";
    EXPECT_EQ(calls, std::vector<std::string>{"matrix@4:16"});
    EXPECT_EQ(shared_value, 0);
    EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
    network_close_link();
    join_peer();
}

// ---- A peer that keeps us waiting -------------------------------------------------------------------

int wait_hook_calls = 0;
// Lets a test act from within the wait. It receives the running number of the call, so the test
// can choose the first or the third one.
std::function<void(int)> on_wait;

void count_wait()
{
    ++wait_hook_calls;
    if (on_wait) {
        on_wait(wait_hook_calls);
    }
}

// The first frame that waits for the peer's list: before it the lists only go out.
constexpr int FIRST_RECEIVING_FRAME = 4;

TEST_F(NetworkTest, APeerThatStopsSendingIsLeftAtTheDeadlineWhileTheWindowsAreServed)
{
    wait_hook_calls = 0;
    on_wait = nullptr;
    network_set_wait_hook(count_wait);
    // Replaces the five seconds from SetUp before the link is made, so this test ends quickly. The
    // message below gives the same 300 ms as 0.3 seconds.
    network_set_exchange_timeout(300);
    serve(1, [](int) {
        PeerFrame f;
        f.silent = true;
        return f;
    });
    // The hand-shake may wait for the peer's echoes on a busy host; the frames before the first
    // receiving one have nothing to wait for.
    wait_hook_calls = 0;
    // The server runs with a delta of 5, so frames 0 to 3 send their lists and do not read. Frame
    // 4 is the first to need the peer's list 0.
    for (int i = 0; i < FIRST_RECEIVING_FRAME; ++i) {
        frame();
    }
    EXPECT_EQ(wait_hook_calls, 0) << "nothing to wait for yet";
    frame();
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER) << "the server waits for the next client";
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The remote host did not send its data within 0.3 seconds - disconnecting.");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Remote host disconnected."), statuses.end());
    EXPECT_GT(wait_hook_calls, 0) << "the host's messages are served while the exchange waits";
    // The machine runs on alone.
    frame();
    EXPECT_TRUE(calls.empty());
    join_peer();
}

// The deadline covers the frame's exchange as a whole: a byte now and then does not renew it.
TEST_F(NetworkTest, APeerTricklingItsListCannotHoldTheExchangePastTheDeadline)
{
    network_set_exchange_timeout(300);
    // Built beforehand so that its size can be compared with the number of bytes that got through.
    const PeerFrame whole = honest();
    join(2, encode({}), 1, [whole](int) {
        PeerFrame f = whole;
        // The list has 44 bytes, so at 50 ms each it would take about 2.2 seconds. The deadline of
        // 300 ms passes after some six bytes, though every single byte comes well within it.
        f.trickle_ms = 50;
        return f;
    });
    frame(); // frame 0 only sends
    frame(); // frame 1 waits for the peer's list 0
    EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The remote host did not send its data within 0.3 seconds - disconnecting.");
    join_peer();
    EXPECT_LT(peer.trickled, static_cast<int>(whole.body.size())) << "the link ended before the list was complete";
    EXPECT_TRUE(calls.empty());
}

// The host's pump runs inside the wait: what it queues (a key, say) goes into the next frame's list
// after its sync entry, a pause it causes sends no notice into the bytes on their way, and when
// the user closes the link there, the wait ends at once and quietly.
TEST_F(NetworkTest, WhatTheHostDoesWhileTheExchangeWaitsTakesEffectSafely)
{
    // Set on this thread by the wait hook and read by the peer thread, hence atomic. It is static
    // so that the lambdas can use it without capturing it.
    static std::atomic<bool> release{false};
    release = false;
    wait_hook_calls = 0;
    on_wait = [](int call) {
        if (call == 1) {
            std::vector<std::uint8_t> keys = matrix(0x08);
            EXPECT_EQ(network_queue_event(EVENT_KEYBOARD_MATRIX, keys.data(), keys.size()), 0);
            network_suspend_notice();
            release = true;
        }
    };
    serve(8, [](int i) {
        if (i == 0) {
            // The peer holds back list 0 until the hook has run, so the exchange of frame 4 is
            // certain to wait. The count ends the loop after about ten seconds if the hook is not
            // called.
            for (int k = 0; k < 5000 && !release; ++k) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return honest();
    });
    // Counted from the frames on: the hand-shake may wait for the peer's echoes on a busy host.
    network_set_wait_hook(count_wait);
    for (int i = 0; i < 8; ++i) {
        frame();
    }
    EXPECT_EQ(network_current_mode(), NETWORK_SERVER_CONNECTED);
    EXPECT_TRUE(errors.empty()) << errors.front();
    join_peer();
    network_close_link();
    // The first call ends the link and leaves the server waiting for its next client; the second
    // ends that as well. The serve() below opens the server again, which works only when idle.
    network_close_link();
    ASSERT_EQ(peer.lists.size(), 8u);
    // List 4 had gone out before frame 4 began to wait, so the key queued during that wait belongs
    // in list 5.
    const int waited = FIRST_RECEIVING_FRAME;
    EXPECT_EQ(peer.lists[waited].size(), 1u) << "the list sent before the wait keeps only its sync entry";
    ASSERT_EQ(peer.lists[waited + 1].size(), 2u);
    EXPECT_EQ(peer.lists[waited + 1][0].type, EVENT_SYNC_TEST);
    EXPECT_EQ(peer.lists[waited + 1][1].data, matrix(0x08));
    // The hook's network_suspend_notice() came between the sending of list 4 and the end of that
    // exchange. A notice sent then would show here as a 1.
    EXPECT_EQ(peer.notices, std::vector<int>(8, 0));

    // Now the user closes the link from the pump while the peer says nothing.
    on_wait = nullptr;
    errors.clear();
    serve(1, [](int) {
        PeerFrame f;
        f.silent = true;
        return f;
    });
    wait_hook_calls = 0;
    on_wait = [](int call) {
        if (call == 3) {
            network_close_link();
        }
    };
    // Runs frames 0 to 4, the last being the one that waits and calls the hook.
    for (int i = 0; i <= FIRST_RECEIVING_FRAME; ++i) {
        frame();
    }
    // Exactly three calls: the wait stops as soon as the hook has closed the link and does not go
    // on to the deadline.
    EXPECT_EQ(wait_hook_calls, 3);
    EXPECT_TRUE(errors.empty()) << "closed here: no message about the peer";
    EXPECT_NE(network_current_mode(), NETWORK_SERVER_CONNECTED);
    join_peer();
    on_wait = nullptr;
}

// ---- A hostile server: nothing it sends may change anything here ------------------------------------

struct HostileCase {
    const char *what;
    std::vector<std::uint8_t> body; // the block body of the server's list 0
    std::uint32_t length;           // 0: the body's own length; else sent without a body
};

// Each case breaks one rule and keeps the rest well formed, so it is refused for that reason.
// Several also carry a valid key: if a list were applied entry by entry before being checked as a
// whole, that key would turn up in calls.
std::vector<HostileCase> hostile_cases()
{
    std::vector<HostileCase> cases;
    auto with = [](std::vector<Entry> entries) { return encode(entries); };
    // An entry whose size runs past the list.
    {
        std::vector<std::uint8_t> b = with({{EVENT_KEYBOARD_MATRIX, 0, matrix(1)}});
        // Offset 8 is the size field of the first entry. It now claims 5000 bytes in a body of 12
        // + 64 + 12 = 88.
        util_put_u32_le(b.data() + 8, 5000);
        cases.push_back({"oversized entry", b, 0});
    }
    // One byte over the limit, and no body follows. The length must be refused as it stands,
    // before any data is awaited.
    cases.push_back({"list length beyond the limit", {}, NETWORK_MAX_LIST_SIZE + 1});
    cases.push_back({"unknown type", with({{EVENT_KEYBOARD_MATRIX, 0, matrix(1)}, {99, 0, {}}}), 0});
    cases.push_back({"start entry", with({{EVENT_INITIAL, 0, {2, 'x', 0}}}), 0});
    cases.push_back({"log file name", with({{EVENT_RESOURCE, 0, text_setting("LogFileName", "/tmp/owned")}}), 0});
    cases.push_back({"file name declared shared", with({{EVENT_RESOURCE, 0, text_setting("CartridgeFile", "/etc/x")}}), 0});
    cases.push_back({"unknown setting", with({{EVENT_RESOURCE, 0, setting("NoSuchSetting", 1)}}), 0});
    // Text "12" is three bytes with its zero, while an integer setting takes four.
    cases.push_back({"integer value of the wrong size", with({{EVENT_RESOURCE, 0, text_setting("TestShared", "12")}}), 0});
    cases.push_back({"attach to unit 7", with({{EVENT_ATTACHIMAGE, 0, {7, 1, 'a', 0, 'D'}}}), 0});
    cases.push_back({"detach naming a file", with({{EVENT_DETACH_DISK, 0, {8, '/', 'x', 0}}}), 0});
    cases.push_back({"short keyboard matrix", with({{EVENT_KEYBOARD_MATRIX, 0, std::vector<std::uint8_t>(60, 0)}}), 0});
    cases.push_back({"joystick port 3", with({{EVENT_JOYSTICK_VALUE, 0, {3, 0, 0}}}), 0});
    {
        std::vector<std::uint8_t> b = with({{EVENT_KEYBOARD_MATRIX, 0, matrix(1)}});
        // Cuts off the last 12 bytes, which are the whole end entry. The key before it is
        // complete.
        b.resize(b.size() - 12);
        cases.push_back({"no end entry", b, 0});
    }
    {
        std::vector<std::uint8_t> b = with({});
        b.push_back(0);
        cases.push_back({"bytes after the end entry", b, 0});
    }
    {
        // The end entry's size names the four bytes that follow it: the list is whole, but its end is not.
        std::vector<std::uint8_t> b = with({{EVENT_KEYBOARD_MATRIX, 0, matrix(1)}});
        // The last four bytes of the list are the size field of the end entry.
        util_put_u32_le(b.data() + b.size() - 4, 4);
        b.insert(b.end(), {1, 2, 3, 4});
        cases.push_back({"end entry carrying data", b, 0});
    }
    return cases;
}

TEST_F(NetworkTest, AHostileServerIsRefusedWithNoChange)
{
    for (const HostileCase &c : hostile_cases()) {
        SCOPED_TRACE(c.what);
        // All cases run within one test, so SetUp does not help between them; what a case could
        // have changed is put back by hand.
        calls.clear();
        errors.clear();
        shared_value = 0;
        util_replace_string(&log_file_name, "ktr.log");
        util_replace_string(&cartridge_file, "");
        PeerFrame bad = raw(c.body);
        bad.length = c.length;
        // With a delta of 2, frame 0 only sends and frame 1 reads the bad list 0, so two frames
        // are enough to see it refused.
        join(2, encode({}), 2, [bad](int i) { return i == 0 ? bad : honest(); });
        frame();
        frame();
        EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(shared_value, 0);
        EXPECT_STREQ(log_file_name, "ktr.log");
        EXPECT_STREQ(cartridge_file, "");
        EXPECT_EQ(maincpu_interrupts->global_pending_int & INT_REQ_RESET, 0u);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], "The remote host sent invalid data - disconnecting.");
        join_peer();
        // Drops any request still pending, so that run_trap() in the next join() does not take an
        // old trap for the one that loads the snapshot.
        interrupt_status_clear_all(maincpu_interrupts);
    }
}

TEST_F(NetworkTest, AFrameDeltaOfZeroIsRefused)
{
    // The delta comes at the very end of the hand-shake, so the link is already refused when
    // join() returns and the script needs no frames. Lists run delta - 1 frames later, which has
    // no meaning for 0.
    join(0, encode({}), 0, [](int) { return honest(); });
    EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
    EXPECT_EQ(network_frame_delta_in_use(), 0);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "The remote host sent invalid data - disconnecting.");
    std::vector<std::uint8_t> keys = matrix(1);
    // With the link gone there is no list to queue into, so the call fails, and the frame after it
    // runs without an exchange.
    EXPECT_EQ(network_queue_event(EVENT_KEYBOARD_MATRIX, keys.data(), keys.size()), -1);
    frame();
    EXPECT_TRUE(calls.empty());
    join_peer();
}

TEST_F(NetworkTest, AHostileSettingsListIsRefusedBeforeTheSnapshotLoads)
{
    join(2, encode({{EVENT_RESOURCE, 0, text_setting("LogFileName", "/tmp/owned")}}), 0,
         [](int) { return honest(); });
    EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
    // Settings are applied before the snapshot is loaded, so a bad settings list must leave the
    // load hook uncalled.
    EXPECT_TRUE(loaded_snapshot.empty());
    EXPECT_STREQ(log_file_name, "ktr.log");
    join_peer();
}

// The temporary folder ($TMPDIR) for one test.
struct temp_folder_as {
    std::string old;
    // Tells an unset variable from an empty one, so the destructor can put back exactly what was
    // there.
    bool had = false;
    explicit temp_folder_as(const std::filesystem::path &folder)
    {
        const char *t = std::getenv("TMPDIR");
        had = t != nullptr;
        old = t != nullptr ? t : "";
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~temp_folder_as()
    {
        if (had) {
            setenv("TMPDIR", old.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
};

std::vector<std::string> names_in(const std::filesystem::path &folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, which the
    // cases without a history or temporary folder rely on. The names are not sorted; here there is
    // at most one.
    for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
        out.push_back(e.path().filename().string());
    }
    return out;
}

// The snapshot the client receives lands in the history directory under a name of our own (the
// temporary folder, with a word in the log, when the history directory cannot take it), and is gone
// once it was loaded or refused; with neither folder the join is refused before any connection.
TEST_F(NetworkTest, TheReceivedSnapshotLandsInTheHistoryDirectoryAndIsGoneAfterwards)
{
    struct where_case {
        const char *what;
        bool history_there;
        bool temp_there;
        bool refused;
        const char *lands; // "history", "temp", or null: the join is refused
    };
    const where_case cases[] = {
        {"history directory", true, true, false, "history"},
        {"history directory, snapshot refused", true, true, true, "history"},
        {"no history directory", false, true, false, "temp"},
        {"no history directory, snapshot refused", false, true, true, "temp"},
        {"no folder at all", false, false, false, nullptr},
    };
    for (const where_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before tmpdir and so destroyed after it: TMPDIR points to its old folder again
        // before this one is removed.
        ktr::test::TempDir dir;
        const std::filesystem::path hist = dir.path() / "history";
        const std::filesystem::path temp = dir.path() / "tmp";
        if (c.history_there) {
            std::filesystem::create_directory(hist);
            // A file of the user's in the same folder. The later listing must show it alone, so
            // the clean-up removed the received snapshot and nothing else.
            std::ofstream(hist / "start.zsf") << "the user's";
        }
        if (c.temp_there) {
            std::filesystem::create_directory(temp);
        }
        ASSERT_EQ(resource_assign_string("EventSnapshotDir", hist.c_str()), 0);
        temp_folder_as tmpdir(temp);
        errors.clear();
        log_lines.clear();
        loaded_from.clear();
        loaded_snapshot.clear();
        load_refused = c.refused;

        // Nothing listens on the port here, yet the error is about the folder and not the
        // connection: the file is tried before the server is contacted.
        if (c.lands == nullptr) {
            EXPECT_EQ(network_join_server(), -1);
            EXPECT_EQ(errors, std::vector<std::string>{"Cannot create snapshot file. Select different history directory!"});
            EXPECT_EQ(network_current_mode(), NETWORK_IDLE);
            continue;
        }
        // A refused snapshot ends the link within the hand-shake, so the script then has no frames
        // to exchange.
        join(2, encode({}), c.refused ? 0 : 2, [](int) { return honest(); });
        frame();
        frame();
        join_peer();
        // Returns to idle after the cases that loaded, as the next network_join_server() would
        // otherwise fail.
        network_close_link();
        EXPECT_EQ(loaded_snapshot, SNAPSHOT_BYTES);
        const std::filesystem::path folder = std::string(c.lands) == "history" ? hist : temp;
        EXPECT_EQ(std::filesystem::path(loaded_from).parent_path(), folder) << loaded_from;
        const std::string name = std::filesystem::path(loaded_from).filename().string();
        EXPECT_EQ(name.find(std::string(c.lands) == "history" ? "ktr-netplay-" : "ktr-"), 0u) << name;
        EXPECT_FALSE(std::filesystem::exists(loaded_from)) << "the received snapshot is left behind";
        EXPECT_EQ(names_in(hist), c.history_there ? std::vector<std::string>{"start.zsf"} : std::vector<std::string>{});
        EXPECT_EQ(names_in(temp), std::vector<std::string>{});
        bool told = false;
        for (const std::string &l : log_lines) {
            told |= l.find("Cannot create the received snapshot in the history directory " + hist.string() + "/") !=
                    std::string::npos;
        }
        EXPECT_EQ(told, !c.history_there);
        if (c.refused) {
            EXPECT_EQ(errors, std::vector<std::string>{"Cannot open snapshot file " + loaded_from});
        } else {
            EXPECT_TRUE(errors.empty()) << errors.front();
        }
    }
}

// ---- Pieces ----------------------------------------------------------------------------------------

TEST_F(NetworkTest, FrameDeltaFromTheRoundTrip)
{
    // 40000 out of 1000000 per second is 0.04 s, about 2.005 frames at 50.12 Hz, and gives 7. A
    // round trip of almost nothing gives 5, as do a negative one and a refresh rate of zero. 100 s
    // would be over 5000 frames and stops at 255, the most that the one delta byte of the
    // hand-shake can hold.
    EXPECT_EQ(network_frame_delta(50.12, 40000, 1000000), 7);
    EXPECT_EQ(network_frame_delta(50.12, 10, 1000000), 5);
    EXPECT_EQ(network_frame_delta(50.12, -10, 1000000), 5);
    EXPECT_EQ(network_frame_delta(50.12, 100000000, 1000000), 255);
    EXPECT_EQ(network_frame_delta(0.0, 40000, 1000000), 5);
}

TEST_F(NetworkTest, ListsOnTheWire)
{
    event_history list;
    event_history_init(&list);
    // Four different bytes, so a wrong byte order on the wire could not go unnoticed.
    maincpu_clock = 0x01020304;
    std::vector<std::uint8_t> keys = matrix(9);
    event_history_append(&list, EVENT_KEYBOARD_MATRIX, keys.data(), keys.size());
    event_history_append(&list, EVENT_KEYBOARD_CLEAR, nullptr, 0);
    event_history_append(&list, EVENT_LIST_END, nullptr, 0);
    std::vector<std::uint8_t> wire = network_serialise_list(&list);
    // Data sizes plus 12 bytes for each entry up to and including the end entry.
    ASSERT_EQ(wire.size(), 64u + 3 * 12);
    EXPECT_EQ(util_get_u32_le(wire.data()), EVENT_KEYBOARD_MATRIX);
    EXPECT_EQ(util_get_u32_le(wire.data() + 4), 0x01020304u);
    EXPECT_EQ(util_get_u32_le(wire.data() + 8), 64u);

    event_history back;
    std::string why;
    ASSERT_EQ(network_parse_list(wire.data(), wire.size(), &back, &why), 0) << why;
    // Writing the parsed list again must give the same bytes, which covers types, clocks, sizes
    // and data in one comparison.
    EXPECT_EQ(network_serialise_list(&back), wire);
    EXPECT_EQ(network_check_list(&back, &why), 0) << why;
    // One byte less cuts into the end entry, so the list no longer ends properly.
    EXPECT_EQ(network_parse_list(wire.data(), wire.size() - 1, &back, &why), -1);

    // Control bits: the server's, the client's shifted by 8, and the types that need none.
    struct {
        unsigned control;
        int server;
        unsigned type;
        // Goes into the first data byte: the port for a joystick entry, the unit for an attached
        // image. The other types in the table have 0 here.
        std::uint8_t port;
        bool allowed;
    } rights[] = {
        {NETWORK_CONTROL_DEFAULT, 1, EVENT_KEYBOARD_MATRIX, 0, true},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_KEYBOARD_MATRIX, 0, true},
        {NETWORK_CONTROL_DEFAULT, 1, EVENT_JOYSTICK_VALUE, 1, false},
        {NETWORK_CONTROL_DEFAULT, 1, EVENT_JOYSTICK_VALUE, 2, true},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_JOYSTICK_VALUE, 1, true},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_JOYSTICK_VALUE, 2, false},
        {NETWORK_CONTROL_DEFAULT, 1, EVENT_ATTACHIMAGE, 8, true},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_ATTACHIMAGE, 8, false},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_RESETCPU, 0, false},
        {NETWORK_CONTROL_DEFAULT, 0, EVENT_SYNC_TEST, 0, true},
        {0x1010, 0, EVENT_RESOURCE, 0, true},
        {0, 1, EVENT_KEYBOARD_DELAY, 0, false},
        {0, 1, EVENT_JOYSTICK_DELAY, 0, true},
    };
    for (const auto &r : rights) {
        std::uint8_t d[3] = {r.port, 0, 0};
        EXPECT_EQ(network_may_produce(r.control, r.server, r.type, d, 3), r.allowed)
            << "type " << r.type << " port " << int(r.port) << " server " << r.server;
    }
    // The setter always keeps the server's reset and settings right.
    ASSERT_EQ(resource_assign_int("NetworkControl", 0), 0);
    int control = 0;
    ASSERT_EQ(resource_fetch_int("NetworkControl", &control), 0);
    // Zero went in and 0x10 came out. Without that bit the server could no longer change the
    // control setting itself.
    EXPECT_EQ(control, 0x10);
}

TEST_F(NetworkTest, TheServerListensOnTheLoopbackAddressUnlessToldOtherwise)
{
    ASSERT_EQ(network_open_server(), 0);
    EXPECT_EQ(network_open_server(), -1) << "only when idle";
    EXPECT_EQ(network_join_server(), -1);
    // Closing a server that has no client leads straight to idle, so the new bind address can be
    // used by the next network_open_server().
    EXPECT_EQ(network_close_link(), 0);
    ASSERT_EQ(resource_assign_string("NetworkServerBindAddress", "0.0.0.0"), 0);
    ASSERT_EQ(network_open_server(), 0);
    network_close_link();
    bool loopback = false;
    bool warned = false;
    for (const std::string &l : log_lines) {
        loopback |= l.find("accepts clients on 127.0.0.1 port") != std::string::npos;
        warned |= l.find("Warning") != std::string::npos &&
                  l.find("The netplay server accepts clients on every network address") != std::string::npos;
    }
    EXPECT_TRUE(loopback);
    EXPECT_TRUE(warned);
    // Nobody listening: the client's error names the server and port.
    EXPECT_EQ(network_join_server(), -1);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Cannot connect to 127.0.0.1 (no server running on port " + std::to_string(port) + ").");
}

} // namespace
