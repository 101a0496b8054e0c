// Netplay: server and client set-up, snapshot transfer, latency measurement, the per-frame exchange
// of event lists, and the checks that everything the peer sends must pass before it runs.
#include "core/network.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/cmdline.h"
#include "core/event.h"
#include "core/interrupt.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/util.h"
#include "host/hosttime.h"
#include "host/process.h"
#include "host/socket.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// How long closing the link waits for the peer to close its side.
constexpr int CLOSE_DRAIN_MS = 500;
// While an exchange waits for the peer, the host is served at least this often (milliseconds).
constexpr int WAIT_SLICE_MS = 20;

using steady = std::chrono::steady_clock;

// Results of a send or receive with the exchange's deadline.
enum : int {
    IO_DONE = 0,
    IO_FAILED = -1,     // the connection failed or the peer closed it
    IO_LATE = -2,       // the exchange's deadline passed
    IO_CLOSED_HERE = -3 // this side closed the link while waiting (from the host's pump)
};

struct link_state {
    int mode = NETWORK_IDLE;
    int listen_fd = SOCKET_NONE;
    int peer_fd = SOCKET_NONE;
    int frame_delta = 0;
    std::vector<event_history> ring;
    int write_slot = 0;
    int read_slot = 0;
    int exchange_started = 0;
    int suspended = 0;
    // The ring exists: lists and pause notices may travel.
    int ready = 0;
    std::string snapshot_name; // the client's received snapshot
    int exchange_timeout_ms = NETWORK_EXCHANGE_TIMEOUT_MS;
    steady::time_point deadline;
    steady::time_point last_served;
    void (*wait_hook)() = nullptr;
    // A frame's lists are on the way: our list is sent, so what is queued meanwhile (from the
    // host's pump) is held for the next frame's list, and no pause notice may cut into the bytes.
    int exchanging = 0;
    event_history held;
    // Counts the closes: a wait that sees it change knows its connection is gone, even when a new
    // one got the same descriptor meanwhile.
    unsigned closes = 0;
    log_handle log = LOG_ERR;

    char *server_name = nullptr;
    char *bind_address = nullptr;
    int server_port = 6502;
    int control = NETWORK_CONTROL_DEFAULT;
};

link_state net;

log_handle net_log()
{
    if (net.log == LOG_ERR) {
        net.log = log_new_handle("Network");
    }
    return net.log;
}

// ---- Host services --------------------------------------------------------------------------------

void status(const char *text, int fade)
{
    if (event_hooks.post_status_text != nullptr) {
        event_hooks.post_status_text(text, fade);
    }
}

void pause_speed_eval()
{
    if (event_hooks.pause_speed_eval != nullptr) {
        event_hooks.pause_speed_eval();
    }
}

double refresh_frequency()
{
    return event_hooks.refresh_frequency != nullptr ? event_hooks.refresh_frequency() : 0.0;
}

// The snapshot the client receives goes into the history directory, under a fresh name of this side's
// own making (created exclusively, so it never takes the place of a file already there). When that
// folder cannot take it, the temporary folder does, and the log says why. Null when neither can.
std::FILE *create_received_snapshot(std::string *name)
{
    const std::string folder = event_path("");
    std::string path = folder + "ktr-netplay-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd >= 0) {
        std::FILE *f = fdopen(fd, "wb");
        if (f != nullptr) {
            *name = path;
            return f;
        }
        close(fd);
        unlink(path.c_str());
    }
    const int err = errno;
    char *temp = nullptr;
    std::FILE *f = winhost_open_temp_file(&temp, "wb");
    if (f == nullptr) {
        return nullptr;
    }
    *name = temp;
    heap_release(temp);
    log_write_warning(net_log(), "Cannot create the received snapshot in the history directory %s (%s); it goes to %s.",
                      folder.c_str(), std::strerror(err), name->c_str());
    return f;
}

void remove_snapshot_file()
{
    if (!net.snapshot_name.empty()) {
        std::remove(net.snapshot_name.c_str());
        net.snapshot_name.clear();
    }
}

// ---- Wire -----------------------------------------------------------------------------------------

void put_u32(std::vector<std::uint8_t> *out, std::uint32_t v)
{
    std::uint8_t b[4];
    util_put_u32_le(b, v);
    out->insert(out->end(), b, b + 4);
}

// One exchange with the peer begins: everything it sends or takes from here on must be done by the
// deadline, however it trickles.
void begin_exchange()
{
    net.deadline = steady::now() + std::chrono::milliseconds(net.exchange_timeout_ms);
    net.last_served = steady::now();
}

// The host's termination requests and windows are served while the peer keeps us waiting.
void serve_host()
{
    net.last_served = steady::now();
    winhost_poll_exit();
    if (net.wait_hook != nullptr) {
        net.wait_hook();
    }
}

// Waits a slice for the socket, never past the deadline; IO_DONE to try the transfer again.
int wait_for_peer(int fd, unsigned closes, int for_write)
{
    steady::time_point now = steady::now();
    if (now >= net.deadline) {
        return IO_LATE;
    }
    if (now - net.last_served >= std::chrono::milliseconds(WAIT_SLICE_MS)) {
        serve_host();
        if (net.closes != closes || net.peer_fd != fd) {
            return IO_CLOSED_HERE;
        }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(net.deadline - steady::now()).count();
    int slice = static_cast<int>(std::clamp<long long>(left, 1, WAIT_SLICE_MS));
    if (socket_wait(fd, for_write, slice) < 0) {
        return IO_FAILED;
    }
    return IO_DONE;
}

// Sends or receives every byte by the deadline. The deadline is looked at before every piece, so a
// peer that keeps a stream coming (pause notices without end, say) cannot hold us either.
int transfer(int for_write, std::uint8_t *data, std::size_t size)
{
    const int fd = net.peer_fd;
    const unsigned closes = net.closes;
    if (fd == SOCKET_NONE) {
        return IO_FAILED;
    }
    while (size > 0) {
        if (steady::now() >= net.deadline) {
            return IO_LATE;
        }
        long n = for_write ? socket_send_some(fd, data, size) : socket_recv_some(fd, data, size);
        if (n < 0) {
            return IO_FAILED;
        }
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        int r = wait_for_peer(fd, closes, for_write);
        if (r != IO_DONE) {
            return r;
        }
    }
    return IO_DONE;
}

int send_bytes(const void *data, std::size_t size)
{
    return transfer(1, static_cast<std::uint8_t *>(const_cast<void *>(data)), size);
}

int recv_bytes(void *data, std::size_t size)
{
    return transfer(0, static_cast<std::uint8_t *>(data), size);
}

int send_u32(std::uint32_t v)
{
    std::uint8_t b[4];
    util_put_u32_le(b, v);
    return send_bytes(b, 4);
}

int recv_u32(std::uint32_t *v)
{
    std::uint8_t b[4];
    int r = recv_bytes(b, 4);
    if (r != IO_DONE) {
        return r;
    }
    *v = util_get_u32_le(b);
    return IO_DONE;
}

int send_block(const std::uint8_t *data, std::size_t size)
{
    if (size > 0xFFFFFFFFu) {
        return IO_FAILED;
    }
    int r = send_u32(static_cast<std::uint32_t>(size));
    return r != IO_DONE ? r : send_bytes(data, size);
}

int send_list(const event_history *list)
{
    std::vector<std::uint8_t> body = network_serialise_list(list);
    return send_block(body.data(), body.size());
}

// Receives a block body of the given length.
int recv_body(std::uint32_t length, std::vector<std::uint8_t> *out)
{
    out->resize(length);
    return length == 0 ? IO_DONE : recv_bytes(out->data(), length);
}

void append_received(event_history *list, std::uint32_t type, CLOCK clock, const std::uint8_t *data,
                     std::size_t size)
{
    event_entry *e = list->current;
    e->type = type;
    e->clock = clock;
    e->data.assign(data, data + size);
    e->next = std::make_unique<event_entry>();
    list->current = e->next.get();
}

void resource_sink(void *list, int type, const std::uint8_t *data, std::size_t size)
{
    event_history_append(static_cast<event_history *>(list), static_cast<unsigned>(type), data, size);
}

// ---- Ending the link ------------------------------------------------------------------------------

void disconnected()
{
    status("Remote host disconnected.", 1);
    network_close_link();
}

// The deadline in seconds as a person reads it ("30", "0.5").
std::string deadline_seconds()
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", net.exchange_timeout_ms / 1000.0);
    return text;
}

void timed_out()
{
    const std::string seconds = deadline_seconds();
    log_write_error(net_log(), "The remote host did not send its data within %s seconds.", seconds.c_str());
    network_close_link();
    status("Remote host disconnected.", 1);
    event_error_box("The remote host did not send its data within %s seconds - disconnecting.", seconds.c_str());
}

// An exchange ended early: the peer failed, or the deadline passed (both close the link with a
// message), or this side closed the link itself while waiting (nothing more to say).
void lost(int result)
{
    if (result == IO_LATE) {
        timed_out();
    } else if (result == IO_FAILED) {
        disconnected();
    }
}

// Anything malformed from the peer ends the session; nothing it carried has run.
void refuse(const std::string &why)
{
    log_write_error(net_log(), "Refusing data from the remote host: %s.", why.c_str());
    network_close_link();
    status("Remote host disconnected.", 1);
    event_error_box("The remote host sent invalid data - disconnecting.");
}

// The server keeps waiting: only the client it could not serve is let go.
void drop_client()
{
    socket_close(net.peer_fd);
    net.peer_fd = SOCKET_NONE;
    ++net.closes;
}

// ---- Lists ----------------------------------------------------------------------------------------

bool type_travels(unsigned type)
{
    switch (type) {
    case EVENT_KEYBOARD_MATRIX:
    case EVENT_KEYBOARD_RESTORE:
    case EVENT_JOYSTICK_VALUE:
    case EVENT_DATASETTE:
    case EVENT_DETACH_DISK:
    case EVENT_DETACH_TAPE:
    case EVENT_RESETCPU:
    case EVENT_ATTACHIMAGE:
    case EVENT_KEYBOARD_DELAY:
    case EVENT_JOYSTICK_DELAY:
    case EVENT_SYNC_TEST:
    case EVENT_KEYBOARD_CLEAR:
    case EVENT_RESOURCE:
        return true;
    default:
        return false;
    }
}

bool contains_ignoring_case(const std::string &text, const char *part)
{
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower.find(part) != std::string::npos;
}

// A packed setting from the peer: a known setting of shared machine state, its value exactly as
// the setting's type packs it, and no text that could name a file, a folder or the log.
bool setting_acceptable(const std::uint8_t *data, std::size_t size, std::string *why)
{
    const char *name = reinterpret_cast<const char *>(data);
    std::size_t name_len = std::strlen(name);
    if (resource_event_relevance(name) != RES_EVENT_SAME) {
        *why = std::string("setting `") + name + "' is not shared machine state";
        return false;
    }
    const std::uint8_t *value = data + name_len + 1;
    std::size_t left = size - name_len - 1;
    if (resource_type_of(name) == RES_INTEGER) {
        if (left != 4) {
            *why = std::string("integer setting `") + name + "' with a value of the wrong size";
            return false;
        }
        return true;
    }
    static const char *const path_words[] = {"file", "name", "dir", "path", "folder", "log"};
    for (const char *w : path_words) {
        if (contains_ignoring_case(name, w)) {
            *why = std::string("text setting `") + name + "' may name a file or folder";
            return false;
        }
    }
    if (left == 0 || value[left - 1] != 0 || std::memchr(value, 0, left) != value + left - 1) {
        *why = std::string("text setting `") + name + "' with a malformed value";
        return false;
    }
    return true;
}

// Drops the entries the side may not produce (NetworkControl may have changed since they were
// queued); both machines drop the same ones.
void drop_not_allowed(event_history *list, int server_side)
{
    std::unique_ptr<event_entry> *link = &list->head;
    while (*link && (*link)->type != EVENT_LIST_END) {
        event_entry *e = link->get();
        if (network_may_produce(static_cast<unsigned>(net.control), server_side, e->type, e->data.data(),
                                e->data.size())) {
            link = &e->next;
            continue;
        }
        log_write_warning(net_log(), "Dropping event of type %u the %s may not produce.", e->type,
                          server_side ? "server" : "client");
        std::unique_ptr<event_entry> rest = std::move(e->next);
        *link = std::move(rest);
    }
}

bool sync_values_differ(const event_history *server, const event_history *client)
{
    const event_entry *x = server->head.get();
    const event_entry *y = client->head.get();
    if (x == nullptr || y == nullptr || x->type != EVENT_SYNC_TEST || y->type != EVENT_SYNC_TEST ||
        x->data.size() != 20 || y->data.size() != 20) {
        return false;
    }
    std::uint32_t a[5];
    std::uint32_t b[5];
    bool differ = false;
    for (int i = 0; i < 5; ++i) {
        a[i] = util_get_u32_le(x->data.data() + 4 * i);
        b[i] = util_get_u32_le(y->data.data() + 4 * i);
        differ |= a[i] != b[i];
    }
    if (differ) {
        log_write_error(net_log(),
                        "Out of sync: server PC=%04X A=%02X X=%02X Y=%02X SP=%02X, client PC=%04X A=%02X X=%02X "
                        "Y=%02X SP=%02X.",
                        a[0], a[1], a[2], a[3], a[4], b[0], b[1], b[2], b[3], b[4]);
    }
    return differ;
}

// The list an event queued now belongs to: this frame's, or while this frame's is already on its way,
// the held ones that go into the next.
event_history *queue_list()
{
    if (net.exchanging) {
        if (net.held.current == nullptr) {
            event_history_init(&net.held);
        }
        return &net.held;
    }
    return &net.ring[static_cast<std::size_t>(net.write_slot)];
}

// ---- Protocol steps -------------------------------------------------------------------------------

void network_queue_sync_check(std::uint16_t, void *)
{
    if (!network_link_active() || !net.ready) {
        return;
    }
    std::uint8_t d[20];
    util_put_u32_le(d + 0, maincpu_registers.pc);
    util_put_u32_le(d + 4, maincpu_registers.a);
    util_put_u32_le(d + 8, maincpu_registers.x);
    util_put_u32_le(d + 12, maincpu_registers.y);
    util_put_u32_le(d + 16, maincpu_registers.sp);
    event_history &list = net.ring[static_cast<std::size_t>(net.write_slot)];
    event_history_append(&list, EVENT_SYNC_TEST, d, sizeof d);
    // What was queued while the last exchange waited follows the sync entry.
    for (const event_entry *e = net.held.head.get(); e != nullptr && e != net.held.current; e = e->next.get()) {
        event_history_append(&list, e->type, e->data.data(), e->data.size());
    }
    event_history_release(&net.held);
}

void start_ring(int delta)
{
    net.ring.clear();
    net.ring.resize(static_cast<std::size_t>(delta));
    for (event_history &l : net.ring) {
        event_history_init(&l);
    }
    event_image_names_reset();
    net.frame_delta = delta;
    net.write_slot = 0;
    net.read_slot = 0;
    net.exchange_started = 0;
    net.suspended = 0;
    net.ready = 1;
}

void network_measure_latency()
{
    hosttime_setup();
    status("Testing best frame delay...", 0);
    int delta = 0;
    std::uint8_t probe[NETWORK_PROBE_SIZE];
    begin_exchange();
    int r = IO_DONE;
    if (net.mode == NETWORK_SERVER_CONNECTED) {
        long tps = hosttime_ticks_per_second();
        std::vector<long> trips;
        for (int i = 0; i < NETWORK_LATENCY_ROUNDS; ++i) {
            std::memset(probe, 0, sizeof probe);
            util_put_u32_le(probe, static_cast<std::uint32_t>(hosttime_now()));
            if ((r = send_bytes(probe, sizeof probe)) != IO_DONE || (r = recv_bytes(probe, sizeof probe)) != IO_DONE) {
                lost(r);
                return;
            }
            std::uint32_t now = static_cast<std::uint32_t>(hosttime_now());
            trips.push_back(static_cast<std::int32_t>(now - util_get_u32_le(probe)));
        }
        std::sort(trips.begin(), trips.end(), [](long a, long b) { return a > b; });
        delta = network_frame_delta(refresh_frequency(), trips[5], tps);
        std::uint8_t byte = static_cast<std::uint8_t>(delta);
        if ((r = send_bytes(&byte, 1)) != IO_DONE) {
            lost(r);
            return;
        }
    } else {
        for (int i = 0; i < NETWORK_LATENCY_ROUNDS; ++i) {
            if ((r = recv_bytes(probe, sizeof probe)) != IO_DONE || (r = send_bytes(probe, sizeof probe)) != IO_DONE) {
                lost(r);
                return;
            }
        }
        std::uint8_t byte = 0;
        if ((r = recv_bytes(&byte, 1)) != IO_DONE) {
            lost(r);
            return;
        }
        // With no frame of delay a list would have to run in the frame that fills it.
        if (byte == 0) {
            refuse("frame delta 0");
            return;
        }
        delta = byte;
    }
    start_ring(delta);
    // The sync entry heads list 0.
    interrupt_request_main_trap(network_queue_sync_check, nullptr);
    char *text = heap_format("Using %d frames delay.", delta);
    status(text, 1);
    heap_release(text);
    log_write_default("netplay connected with %d frames delta.", delta);
}

void network_send_snapshot_trap(std::uint16_t, void *)
{
    pause_speed_eval();
    char *name = winhost_temp_name();
    if (name == nullptr || event_hooks.snapshot_save == nullptr || event_hooks.snapshot_save(name, 1, 1, 0) < 0) {
        event_error_box("Cannot create snapshot file %s", name != nullptr ? name : "");
        if (name != nullptr) {
            std::remove(name);
            heap_release(name);
        }
        drop_client();
        return;
    }
    std::vector<std::uint8_t> image;
    std::FILE *f = std::fopen(name, "rb");
    bool ok = f != nullptr;
    if (f != nullptr) {
        std::uint8_t buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            image.insert(image.end(), buf, buf + n);
        }
        ok = std::ferror(f) == 0;
        std::fclose(f);
    }
    std::remove(name);
    heap_release(name);
    if (!ok || image.empty()) {
        event_error_box("Cannot load snapshot file for transfer");
        drop_client();
        return;
    }
    status("Sending snapshot to client...", 0);
    begin_exchange();
    int r = send_block(image.data(), image.size());
    if (r != IO_DONE) {
        if (r == IO_LATE) {
            log_write_error(net_log(), "The client did not take the snapshot within %s seconds.",
                            deadline_seconds().c_str());
        }
        status("", 0);
        // Closed from the host's pump meanwhile: the descriptor is no longer this client's.
        if (r != IO_CLOSED_HERE) {
            event_error_box("Cannot send snapshot to client");
            drop_client();
        }
        return;
    }
    net.mode = NETWORK_SERVER_CONNECTED;
    event_history settings;
    event_history_init(&settings);
    resource_dump_relevant(&settings, resource_sink);
    begin_exchange();
    if ((r = send_list(&settings)) != IO_DONE) {
        lost(r);
        return;
    }
    network_measure_latency();
}

void network_load_snapshot_trap(std::uint16_t, void *)
{
    if (resource_apply_strict_all() < 0) {
        event_error_box("Warning! Failed to set netplay-safe settings.");
    }
    std::uint32_t length = 0;
    std::vector<std::uint8_t> body;
    begin_exchange();
    int r = recv_u32(&length);
    if (r != IO_DONE) {
        lost(r);
        return;
    }
    if (length == 0 || length > NETWORK_MAX_LIST_SIZE) {
        refuse("settings list of " + std::to_string(length) + " bytes");
        return;
    }
    if ((r = recv_body(length, &body)) != IO_DONE) {
        lost(r);
        return;
    }
    event_history settings;
    std::string why;
    if (network_parse_list(body.data(), body.size(), &settings, &why) < 0 ||
        network_check_list(&settings, &why) < 0) {
        refuse(why);
        return;
    }
    for (const event_entry *e = settings.head.get(); e != nullptr && e->type != EVENT_LIST_END; e = e->next.get()) {
        if (e->type != EVENT_RESOURCE) {
            refuse("event of type " + std::to_string(e->type) + " in the settings list");
            return;
        }
    }
    // The server's values come first: the snapshot is loaded with them in place.
    event_execute_list(&settings);
    std::string name = net.snapshot_name;
    if (event_hooks.snapshot_load == nullptr || event_hooks.snapshot_load(name.c_str(), 0) < 0) {
        event_error_box("Cannot open snapshot file %s", name.c_str());
        network_close_link();
        return;
    }
    remove_snapshot_file();
    net.mode = NETWORK_CLIENT;
    network_measure_latency();
}

// Step 7 once the exchange has started: the peer's list of this frame, or null when the link ended.
bool receive_peer_list(event_history *received)
{
    std::uint32_t length = 0;
    bool noted_pause = false;
    for (;;) {
        int r = recv_u32(&length);
        if (r != IO_DONE) {
            lost(r);
            return false;
        }
        if (length != 0) {
            break;
        }
        // Any number of pause notices may come before the list.
        if (!net.suspended) {
            status("Remote host suspending...", 0);
            net.suspended = 1;
            pause_speed_eval();
        }
        noted_pause = true;
    }
    if (noted_pause) {
        status("", 0);
    }
    if (length > NETWORK_MAX_LIST_SIZE) {
        refuse("event list of " + std::to_string(length) + " bytes");
        return false;
    }
    std::vector<std::uint8_t> body;
    int r = recv_body(length, &body);
    if (r != IO_DONE) {
        lost(r);
        return false;
    }
    std::string why;
    if (network_parse_list(body.data(), body.size(), received, &why) < 0 ||
        network_check_list(received, &why) < 0) {
        refuse(why);
        return false;
    }
    return true;
}

// ---- Settings and options -------------------------------------------------------------------------

int set_text(const char *value, void *param)
{
    util_replace_string(static_cast<char **>(param), value);
    return 0;
}

int set_port(int value, void *)
{
    if (value < 0 || value > 0xFFFF) {
        return -1;
    }
    net.server_port = value;
    return 0;
}

int set_control(int value, void *)
{
    // The server may always reset and change settings.
    net.control = value | static_cast<int>(NETWORK_CONTROL_RSRC);
    return 0;
}

const resource_string_decl string_settings[] = {
    {"NetworkServerName", "127.0.0.1", RES_EVENT_NO, nullptr, &net.server_name, set_text, &net.server_name},
    {"NetworkServerBindAddress", "127.0.0.1", RES_EVENT_NO, nullptr, &net.bind_address, set_text, &net.bind_address},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_decl int_settings[] = {
    {"NetworkServerPort", 6502, RES_EVENT_NO, 0, &net.server_port, set_port, nullptr},
    {"NetworkControl", static_cast<int>(NETWORK_CONTROL_DEFAULT), RES_EVENT_SAME, 0, &net.control, set_control, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row options[] = {
    {"-netplaybind", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "NetworkServerBindAddress", 0, "<address>",
     "Accept netplay clients on the local <address> only (0.0.0.0: every address)"},
    {},
};

} // namespace

// ---- Interface ------------------------------------------------------------------------------------

int network_register_resources()
{
    // The settings store asks this module before it changes a shared or locked setting.
    resource_netplay_guard guard;
    guard.peer_connected = [] { return network_link_active() != 0; };
    guard.in_use = [] { return network_current_mode() != NETWORK_IDLE; };
    guard.send_setting = [](const uint8_t *packed, std::size_t size) {
        return network_queue_event(EVENT_RESOURCE, packed, size);
    };
    resource_set_netplay_guard(guard);
    if (resource_declare_strings(string_settings) < 0) {
        return -1;
    }
    return resource_declare_ints(int_settings);
}

int network_register_options()
{
    return option_add_table(options);
}

void network_shutdown()
{
    if (network_link_active()) {
        network_close_link();
    }
    socket_close(net.peer_fd);
    socket_close(net.listen_fd);
    net.peer_fd = net.listen_fd = SOCKET_NONE;
    ++net.closes;
    net.mode = NETWORK_IDLE;
    net.ring.clear();
    event_history_release(&net.held);
    net.exchanging = 0;
    net.ready = 0;
    net.frame_delta = 0;
    remove_snapshot_file();
    heap_release(net.server_name);
    heap_release(net.bind_address);
    net.server_name = net.bind_address = nullptr;
    net.log = LOG_ERR;
}

int network_open_server()
{
    if (net.mode != NETWORK_IDLE) {
        return -1;
    }
    // Without the setting only this host may connect; every address must be asked for.
    const char *address = net.bind_address != nullptr ? net.bind_address : "127.0.0.1";
    int fd = socket_listen_tcp(address, static_cast<unsigned>(net.server_port), 2);
    if (fd < 0) {
        log_write_error(net_log(), "Cannot listen on %s port %d.", socket_address_is_any(address) ? "every address" : address,
                        net.server_port);
        return -1;
    }
    if (socket_address_is_any(address)) {
        log_write_warning(net_log(), "The netplay server accepts clients on every network address (port %d).",
                          net.server_port);
    } else {
        log_write_message(net_log(), "The netplay server accepts clients on %s port %d.", address, net.server_port);
    }
    net.listen_fd = fd;
    if (resource_apply_strict_all() < 0) {
        event_error_box("Warning! Failed to set netplay-safe settings.");
    }
    net.mode = NETWORK_SERVER;
    pause_speed_eval();
    status("Server is waiting for a client...", 1);
    return 0;
}

int network_join_server()
{
    if (net.mode != NETWORK_IDLE || net.peer_fd != SOCKET_NONE) {
        return -1;
    }
    pause_speed_eval();
    std::string name;
    std::FILE *f = create_received_snapshot(&name);
    if (f == nullptr) {
        event_error_box("Cannot create snapshot file. Select different history directory!");
        return -1;
    }
    auto give_up = [&]() {
        std::fclose(f);
        std::remove(name.c_str());
        return -1;
    };
    const char *server = net.server_name != nullptr ? net.server_name : "";
    int fd = socket_connect_tcp(server, static_cast<unsigned>(net.server_port));
    if (fd == SOCKET_RESOLVE_FAILED) {
        event_error_box("Cannot resolve %s", server);
        return give_up();
    }
    if (fd < 0) {
        event_error_box("Cannot connect to %s (no server running on port %d).", server, net.server_port);
        return give_up();
    }
    net.peer_fd = fd;
    status("Receiving snapshot from server...", 0);
    std::uint32_t length = 0;
    std::vector<std::uint8_t> image;
    begin_exchange();
    int r = recv_u32(&length);
    if (r == IO_DONE && (length == 0 || length > NETWORK_MAX_SNAPSHOT_SIZE)) {
        r = IO_FAILED;
    }
    if (r == IO_DONE) {
        r = recv_body(length, &image);
    }
    if (r != IO_DONE) {
        log_write_error(net_log(), "Cannot receive the snapshot from the server.");
        if (r == IO_LATE) {
            event_error_box("The remote host did not send its data within %s seconds - disconnecting.",
                            deadline_seconds().c_str());
        }
        if (r != IO_CLOSED_HERE) {
            socket_close(net.peer_fd);
            net.peer_fd = SOCKET_NONE;
        }
        return give_up();
    }
    bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    written = std::fclose(f) == 0 && written;
    net.snapshot_name = name;
    if (!written) {
        event_error_box("Cannot create snapshot file. Select different history directory!");
        socket_close(net.peer_fd);
        net.peer_fd = SOCKET_NONE;
        remove_snapshot_file();
        return -1;
    }
    interrupt_request_main_trap(network_load_snapshot_trap, nullptr);
    pause_speed_eval();
    return 0;
}

int network_close_link()
{
    // The peer still reads the lists already sent, so it sees what made this side close.
    socket_close_gracefully(net.peer_fd, CLOSE_DRAIN_MS);
    net.peer_fd = SOCKET_NONE;
    ++net.closes;
    net.ring.clear();
    event_history_release(&net.held);
    net.ready = 0;
    net.exchange_started = 0;
    net.suspended = 0;
    net.frame_delta = 0;
    remove_snapshot_file();
    if (net.mode == NETWORK_SERVER_CONNECTED) {
        net.mode = NETWORK_SERVER;
        return 1;
    }
    socket_close(net.listen_fd);
    net.listen_fd = SOCKET_NONE;
    net.mode = NETWORK_IDLE;
    return 0;
}

void network_per_frame()
{
    if (net.mode == NETWORK_SERVER) {
        if (net.peer_fd == SOCKET_NONE) {
            int fd = socket_accept_poll(net.listen_fd);
            if (fd >= 0) {
                net.peer_fd = fd;
                interrupt_request_main_trap(network_send_snapshot_trap, nullptr);
            }
        }
        return;
    }
    if (!network_link_active() || !net.ready) {
        return;
    }
    event_history &own = net.ring[static_cast<std::size_t>(net.write_slot)];
    event_history_append(&own, EVENT_LIST_END, nullptr, 0);
    begin_exchange();
    net.exchanging = 1;
    int r = send_list(&own);
    if (r != IO_DONE) {
        net.exchanging = 0;
        lost(r);
        return;
    }
    net.suspended = 0;
    if (net.write_slot == net.frame_delta - 1) {
        net.exchange_started = 1;
    }
    if (net.exchange_started) {
        event_history received;
        event_history_init(&received);
        bool got = receive_peer_list(&received);
        net.exchanging = 0;
        if (!got) {
            return;
        }
        event_history &mine = net.ring[static_cast<std::size_t>(net.read_slot)];
        bool server = net.mode == NETWORK_SERVER_CONNECTED;
        event_history *server_list = server ? &mine : &received;
        event_history *client_list = server ? &received : &mine;
        bool out_of_sync = sync_values_differ(server_list, client_list);
        // Both lists are checked before either runs, so a setting change in the first cannot
        // change what the second may do.
        drop_not_allowed(server_list, 1);
        drop_not_allowed(client_list, 0);
        event_execute_list(server_list);
        event_execute_list(client_list);
        if (out_of_sync) {
            network_close_link();
            event_error_box("Network out of sync - disconnecting.");
            return;
        }
        if (!network_link_active()) {
            return;
        }
    }
    net.exchanging = 0;
    net.write_slot = (net.write_slot + 1) % net.frame_delta;
    net.read_slot = (net.write_slot + 1) % net.frame_delta;
    event_history_init(&net.ring[static_cast<std::size_t>(net.write_slot)]);
    interrupt_request_main_trap(network_queue_sync_check, nullptr);
}

int network_current_mode()
{
    return net.mode;
}

int network_link_active()
{
    return net.mode == NETWORK_SERVER_CONNECTED || net.mode == NETWORK_CLIENT;
}

int network_queue_event(unsigned type, const void *data, std::size_t size)
{
    if (!network_link_active() || !net.ready) {
        return -1;
    }
    const auto *d = static_cast<const std::uint8_t *>(data);
    if (!network_may_produce(static_cast<unsigned>(net.control), net.mode == NETWORK_SERVER_CONNECTED, type, d, size)) {
        return -1;
    }
    event_history_append(queue_list(), type, data, size);
    return 0;
}

int network_queue_attach_image(int unit, const char *path)
{
    if (path == nullptr || *path == 0 || !network_link_active() || !net.ready) {
        return -1;
    }
    unsigned bit = NETWORK_CONTROL_DEVC;
    if (net.mode == NETWORK_CLIENT) {
        bit <<= NETWORK_CONTROL_CLIENTOFFSET;
    }
    if ((static_cast<unsigned>(net.control) & bit) == 0) {
        return -1;
    }
    event_history_add_attach(queue_list(), unit, path, 1);
    return 0;
}

void network_suspend_notice()
{
    // In the middle of an exchange the notice would cut into the list on its way; this side is the
    // one waiting then, and the peer is not kept from anything.
    if (!network_link_active() || !net.ready || net.suspended || net.exchanging) {
        return;
    }
    // A failed send shows at the next frame's list.
    begin_exchange();
    send_u32(0);
    net.suspended = 1;
}

unsigned network_control_bit(unsigned type, const std::uint8_t *data, std::size_t size)
{
    switch (type) {
    case EVENT_KEYBOARD_MATRIX:
    case EVENT_KEYBOARD_RESTORE:
    case EVENT_KEYBOARD_DELAY:
    case EVENT_KEYBOARD_CLEAR:
        return NETWORK_CONTROL_KEYB;
    case EVENT_JOYSTICK_VALUE:
        if (size >= 1 && data != nullptr && data[0] == 1) {
            return NETWORK_CONTROL_JOY1;
        }
        if (size >= 1 && data != nullptr && data[0] == 2) {
            return NETWORK_CONTROL_JOY2;
        }
        return 0;
    case EVENT_DATASETTE:
    case EVENT_DETACH_DISK:
    case EVENT_DETACH_TAPE:
    case EVENT_ATTACHIMAGE:
        return NETWORK_CONTROL_DEVC;
    case EVENT_RESETCPU:
    case EVENT_RESOURCE:
        return NETWORK_CONTROL_RSRC;
    default:
        return 0;
    }
}

bool network_may_produce(unsigned control, int server_side, unsigned type, const std::uint8_t *data,
                         std::size_t size)
{
    unsigned bit = network_control_bit(type, data, size);
    if (bit == 0) {
        return true;
    }
    if (!server_side) {
        bit <<= NETWORK_CONTROL_CLIENTOFFSET;
    }
    return (control & bit) != 0;
}

std::vector<std::uint8_t> network_serialise_list(const event_history *list)
{
    std::vector<std::uint8_t> out;
    for (const event_entry *e = list->head.get(); e != nullptr; e = e->next.get()) {
        put_u32(&out, e->type);
        put_u32(&out, e->clock);
        put_u32(&out, static_cast<std::uint32_t>(e->data.size()));
        out.insert(out.end(), e->data.begin(), e->data.end());
        if (e->type == EVENT_LIST_END) {
            break;
        }
    }
    return out;
}

int network_parse_list(const std::uint8_t *bytes, std::size_t size, event_history *list, std::string *why)
{
    event_history_init(list);
    std::size_t pos = 0;
    while (pos < size) {
        if (size - pos < 12) {
            *why = "entry header past the end of the list";
            return -1;
        }
        std::uint32_t type = util_get_u32_le(bytes + pos);
        std::uint32_t clock = util_get_u32_le(bytes + pos + 4);
        std::uint32_t length = util_get_u32_le(bytes + pos + 8);
        pos += 12;
        if (length > size - pos) {
            *why = "entry of type " + std::to_string(type) + " with " + std::to_string(length) +
                   " bytes runs past the list";
            return -1;
        }
        append_received(list, type, clock, bytes + pos, length);
        pos += length;
        if (type == EVENT_LIST_END) {
            // The end entry carries nothing: data there is as malformed as a missing end.
            if (length != 0) {
                *why = "end entry carrying " + std::to_string(length) + " bytes";
                return -1;
            }
            if (pos != size) {
                *why = "bytes after the end of the list";
                return -1;
            }
            return 0;
        }
    }
    *why = "list without its end entry";
    return -1;
}

int network_check_list(const event_history *list, std::string *why)
{
    for (const event_entry *e = list->head.get(); e != nullptr && e->type != EVENT_LIST_END; e = e->next.get()) {
        const std::uint8_t *d = e->data.data();
        std::size_t size = e->data.size();
        if (!type_travels(e->type)) {
            *why = "event of unknown type " + std::to_string(e->type);
            return -1;
        }
        if (!event_entry_is_valid(e->type, d, size)) {
            *why = "malformed event of type " + std::to_string(e->type) + " (" + std::to_string(size) + " bytes)";
            return -1;
        }
        if (e->type == EVENT_RESOURCE && !setting_acceptable(d, size, why)) {
            return -1;
        }
    }
    return 0;
}

int network_frame_delta(double refresh_frequency, long round_trip_ticks, long ticks_per_second)
{
    if (ticks_per_second <= 0 || round_trip_ticks < 0 || !(refresh_frequency > 0.0)) {
        return 5;
    }
    double frames = std::trunc(refresh_frequency * static_cast<double>(round_trip_ticks) /
                               static_cast<double>(ticks_per_second));
    // One byte on the wire: a longer delay is not usable anyway.
    if (frames > 250.0) {
        return 255;
    }
    return static_cast<int>(frames) + 5;
}

int network_frame_delta_in_use()
{
    return net.frame_delta;
}

void network_set_exchange_timeout(int milliseconds)
{
    net.exchange_timeout_ms = milliseconds > 0 ? milliseconds : NETWORK_EXCHANGE_TIMEOUT_MS;
}

void network_set_wait_hook(void (*hook)())
{
    net.wait_hook = hook;
}

} // namespace ktr
