// Netplay: two instances run one machine over TCP. The server sends its snapshot and settings, both
// measure the latency, then every frame both exchange their event lists and run them in lockstep.
//
// Wire (integers 32-bit little-endian): block = dword n, n bytes; event list = block of entries
// {dword type, dword clock, dword size, size bytes} up to and including the first type 0;
// pause notice = dword 0 in place of a list length; latency probe = 96 bytes (dword server host
// time, 92 zeros); frame delta = 1 byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

struct event_history;

// Netplay modes.
enum : int {
    NETWORK_IDLE = 0,
    NETWORK_SERVER = 1,            // waiting for a client
    NETWORK_SERVER_CONNECTED = 2,
    NETWORK_CLIENT = 3,
};

// `NetworkControl` bits of the server; the client's are these shifted left by 8.
enum : unsigned {
    NETWORK_CONTROL_KEYB = 0x1,
    NETWORK_CONTROL_JOY1 = 0x2,
    NETWORK_CONTROL_JOY2 = 0x4,
    NETWORK_CONTROL_DEVC = 0x8,
    NETWORK_CONTROL_RSRC = 0x10,
    NETWORK_CONTROL_CLIENTOFFSET = 8,
    NETWORK_CONTROL_DEFAULT = 0x31D,
};

// Sizes a received block may have; larger ones end the link before anything is read into memory.
inline constexpr std::uint32_t NETWORK_MAX_SNAPSHOT_SIZE = 64u << 20;
inline constexpr std::uint32_t NETWORK_MAX_LIST_SIZE = 32u << 20;
inline constexpr std::size_t NETWORK_PROBE_SIZE = 96;
inline constexpr int NETWORK_LATENCY_ROUNDS = 50;

int network_register_resources();
int network_register_options();
void network_shutdown();

int network_open_server();
int network_join_server();
// Closes the peer connection: a connected server waits again (1), anything else goes idle (0).
int network_close_link();
// Once per frame from the machine's frame hook.
void network_per_frame();

int network_current_mode();
// Non-zero while a peer is connected (server connected or client).
int network_link_active();
// Puts an input or device action into this frame's list instead of applying it here. 0 when queued,
// -1 when this side may not produce it (or no link is up).
int network_queue_event(unsigned type, const void *data, std::size_t size);
int network_queue_attach_image(int unit, const char *path);
// Called when this side stops keeping the frame rhythm: tells the peer once.
void network_suspend_notice();

// The control bit of an entry (0: always allowed), as the server's bit.
unsigned network_control_bit(unsigned type, const std::uint8_t *data, std::size_t size);
// Whether the side (1 server, 0 client) may produce the entry under the control value.
bool network_may_produce(unsigned control, int server_side, unsigned type, const std::uint8_t *data,
                         std::size_t size);

// The list as its wire block body (without the length dword).
std::vector<std::uint8_t> network_serialise_list(const event_history *list);
// Parses a received block body into the list. -1 with the reason when an entry runs past the
// bytes, the end entry is missing, or bytes follow it.
int network_parse_list(const std::uint8_t *bytes, std::size_t size, event_history *list, std::string *why);
// Checks a list that came from the peer before anything in it runs: known types only, sizes and
// units as each type carries, settings only of shared machine state and never a file name, folder
// or the log file. -1 with the reason. (Entries the sending side may not produce under
// `NetworkControl` are dropped when the lists run, on both machines alike.)
int network_check_list(const event_history *list, std::string *why);
// frame delta = truncate(refresh frequency x round trip / ticks per second) + 5, within 1..255.
int network_frame_delta(double refresh_frequency, long round_trip_ticks, long ticks_per_second);

// The link's frame delta (0 before the latency measurement).
int network_frame_delta_in_use();

// How long one exchange with the peer may take as a whole (a frame's lists, the snapshot, the
// settings list, the latency measurement) before the link is closed with a message and the machine
// runs on alone: a peer that stops sending, or sends a byte now and then, cannot hold this side.
inline constexpr int NETWORK_EXCHANGE_TIMEOUT_MS = 30000;
// Sets that deadline in milliseconds (0 or below: the default above); headless tools shorten it.
void network_set_exchange_timeout(int milliseconds);
// Called every few milliseconds while an exchange waits for the peer, so that the windows stay
// served (the user interface installs its message pump; null: none). The pump may close the link,
// which ends the wait; events queued meanwhile go into the next frame's list.
void network_set_wait_hook(void (*hook)());

} // namespace ktr
