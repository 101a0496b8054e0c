// RS232 devices over TCP. The connect is started without waiting and finished by the next transfer, so an
// unreachable peer never stalls the emulation; a failed device is closed and reported once.
#include "media/rs232dev.h"

#include "core/cmdline.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace ktr {

namespace {

// Hands out small integer descriptors for up to four outgoing TCP connections and moves single
// bytes through them. rs232dev_open takes a free slot and starts the connect; rs232dev_putc and
// rs232dev_getc first run connection(), which completes the connect or times it out, so nothing
// advances between calls. The device number picks the address setting and the descriptor picks the
// slot, and the two need not match. rs232dev_module_init clears the slots and so has to run before
// the first open.
constexpr const char *FACTORY_DEVICE = "127.0.0.1:25232";
// Tested only when a transfer polls the connect, so the time-out shows at the first call made
// after more than 5000 ms.
constexpr unsigned long CONNECT_TIMEOUT_MS = 5000;
// With 4096 bytes queued the next one is refused with -1, but the connect goes on and the queued
// bytes are kept.
constexpr size_t PENDING_LIMIT = 4096;

// A slot is free (in_use false), connecting, connected, or failed (in_use true with socket -1). A
// failed slot stays taken until rs232dev_close, so its descriptor is not handed to another open
// meanwhile.
struct slot {
    bool in_use = false;
    int socket = -1;
    bool connecting = false;
    unsigned long connect_started = 0;
    std::vector<uint8_t> pending;  // written while the connection was being made
    const char *setting = nullptr;
};

slot slots[RS232_DEVICES];
char *device_names[RS232_DEVICES] = {};
log_handle rs232_log = LOG_ERR;

// The steady clock keeps the connect time-out independent of changes to the host's wall clock.
unsigned long now_ms()
{
    return static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Leaves in_use set on purpose of the descriptor's owner, who still has to close it; socket -1 is
// what makes later transfers return early without logging again.
void fail(slot &s, const char *what)
{
    log_write_error(rs232_log, "%s", what);
    if (s.socket >= 0) {
        ::close(s.socket);
    }
    s.socket = -1;
    s.connecting = false;
    s.pending.clear();
}

// Finishes a connect in progress: 1 connected, 0 still connecting, -1 failed now.
int connection(slot &s)
{
    if (!s.connecting) {
        return 1;
    }
    pollfd p{s.socket, POLLOUT, 0};
    // A zero time-out makes poll return at once. No event means the connect is still being made,
    // until the time limit runs out.
    if (::poll(&p, 1, 0) <= 0) {
        if (now_ms() - s.connect_started > CONNECT_TIMEOUT_MS) {
            fail(s, "Cant open connection.");
            return -1;
        }
        return 0;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A socket becomes writable when its connect ends either way; SO_ERROR tells success (0) from
    // failure.
    if (::getsockopt(s.socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        fail(s, "Cant open connection.");
        return -1;
    }
    s.connecting = false;
    // Queued bytes go out before connection() returns 1, so they precede the byte the caller is
    // about to send.
    for (uint8_t b : s.pending) {
        if (::send(s.socket, &b, 1, MSG_NOSIGNAL) != 1) {
            fail(s, "Error writing: connection lost.");
            return -1;
        }
    }
    s.pending.clear();
    return 1;
}

int set_device(const char *value, void *param)
{
    const int n = resource_param_int(param);
    uint32_t address = 0;
    unsigned port = 0;
    // Checked before the stored name is replaced, so a refused value leaves the old address in
    // force. An accepted one takes effect at the next rs232dev_open; open descriptors keep their
    // connection.
    if (value == nullptr || !rs232dev_parse_address(value, &address, &port)) {
        log_write_error(rs232_log, "Bad device name.  Should be ipaddr:port.");
        return -1;
    }
    util_replace_string(&device_names[n], value);
    return 0;
}

const resource_string_decl settings[] = {
    {"RsDevice1", FACTORY_DEVICE, RES_EVENT_NO, nullptr, &device_names[0], set_device, resource_param_of(0)},
    {"RsDevice2", FACTORY_DEVICE, RES_EVENT_NO, nullptr, &device_names[1], set_device, resource_param_of(1)},
    {"RsDevice3", FACTORY_DEVICE, RES_EVENT_NO, nullptr, &device_names[2], set_device, resource_param_of(2)},
    {"RsDevice4", FACTORY_DEVICE, RES_EVENT_NO, nullptr, &device_names[3], set_device, resource_param_of(3)},
    {},
};

const option_row options[] = {
    {"-rsdev1", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsDevice1", 0, "<ipaddr:port>",
     "Specify name of first RS232 device"},
    {"-rsdev2", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsDevice2", 0, "<ipaddr:port>",
     "Specify name of second RS232 device"},
    {"-rsdev3", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsDevice3", 0, "<ipaddr:port>",
     "Specify name of third RS232 device"},
    {"-rsdev4", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "RsDevice4", 0, "<ipaddr:port>",
     "Specify name of fourth RS232 device"},
    {},
};

// Both messages are used as formats with fd as the argument, so each needs exactly one %d. A
// failed slot passes this check, and callers test its socket themselves.
slot *valid_slot(int fd, const char *invalid, const char *not_open)
{
    if (fd < 0 || fd >= RS232_DEVICES) {
        log_write_error(rs232_log, invalid, fd);
        return nullptr;
    }
    if (!slots[fd].in_use) {
        log_write_error(rs232_log, not_open, fd);
        return nullptr;
    }
    return &slots[fd];
}

} // namespace

bool rs232dev_parse_address(const char *text, uint32_t *address, unsigned *port)
{
    const char *colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    // inet_pton needs a terminated string, so the part before the colon is copied out.
    const std::string host(text, colon);
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1) {
        return false;
    }
    char *end = nullptr;
    const long p = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || *end != '\0' || p < 1 || p > 65535) {
        return false;
    }
    *address = a.s_addr;
    *port = static_cast<unsigned>(p);
    return true;
}

int rs232dev_register_resources()
{
    return resource_declare_strings(settings);
}

int rs232dev_register_options()
{
    return option_add_table(options);
}

void rs232dev_free_resources()
{
    // Cleared pointers make a later rs232dev_open report a bad device name instead of reading
    // released memory.
    for (char *&name : device_names) {
        heap_release(name);
        name = nullptr;
    }
}

void rs232dev_module_init()
{
    rs232_log = log_new_handle("RS232");
    // Slots are overwritten without closing their sockets, so descriptors still open must be
    // closed beforehand.
    for (slot &s : slots) {
        s = slot{};
    }
}

void rs232dev_module_reset()
{
    for (int fd = 0; fd < RS232_DEVICES; fd++) {
        if (slots[fd].in_use) {
            rs232dev_close(fd);
        }
    }
}

int rs232dev_open(int device)
{
    uint32_t address = 0;
    unsigned port = 0;
    // An out-of-range device number becomes a null text and shares the error path of a bad
    // address.
    const char *text = device >= 0 && device < RS232_DEVICES ? device_names[device] : nullptr;
    if (text == nullptr || !rs232dev_parse_address(text, &address, &port)) {
        log_write_error(rs232_log, "Bad device name.  Should be ipaddr:port.");
        return -1;
    }
    int fd = 0;
    // Takes the lowest free slot: with 0 and 2 in use the result is 1. The same device may be
    // opened more than once.
    while (fd < RS232_DEVICES && slots[fd].in_use) {
        fd++;
    }
    if (fd == RS232_DEVICES) {
        log_write_error(rs232_log, "No more devices available.");
        return -1;
    }
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (sock < 0) {
        log_write_error(rs232_log, "Cant open connection.");
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const int r = ::connect(sock, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // EINPROGRESS is the normal answer of a non-blocking connect; any other error ends the open
    // before a slot is taken.
    if (r != 0 && errno != EINPROGRESS) {
        ::close(sock);
        log_write_error(rs232_log, "Cant open connection.");
        return -1;
    }
    slot &s = slots[fd];
    s = slot{};
    s.in_use = true;
    s.socket = sock;
    // A connect that succeeded at once needs no polling, so transfers can start directly.
    s.connecting = r != 0;
    s.connect_started = now_ms();
    s.setting = text;
    return fd;
}

void rs232dev_close(int fd)
{
    slot *s = valid_slot(fd, "Attempt to close invalid fd %d.", "Attempt to close non-open fd %d.");
    if (s == nullptr) {
        return;
    }
    if (s->socket >= 0) {
        ::close(s->socket);
    }
    *s = slot{};
}

int rs232dev_putc(int fd, uint8_t byte)
{
    slot *s = valid_slot(fd, "Attempt to write to invalid fd %d.", "Attempt to write to non-open fd %d.");
    if (s == nullptr) {
        return -1;
    }
    if (s->socket < 0) {
        return -1;  // the failure was reported when it happened
    }
    const int state = connection(*s);
    if (state <= 0) {
        // Only state 0 may queue. After a failure connection() has already emptied the queue and
        // closed the socket.
        if (state < 0 || s->pending.size() >= PENDING_LIMIT) {
            return -1;
        }
        s->pending.push_back(byte);
        return 0;
    }
    // MSG_NOSIGNAL turns a connection closed by the peer into an error return; without it SIGPIPE
    // could end the whole process.
    const ssize_t n = ::send(s->socket, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n != 1) {
        const std::string what = std::string("Error writing: ") + std::strerror(errno) + ".";
        fail(*s, what.c_str());
        return -1;
    }
    return 0;
}

int rs232dev_getc(int fd, uint8_t *byte)
{
    slot *s = valid_slot(fd, "Attempt to read from invalid fd %d.", "Attempt to read from non-open fd %d.");
    if (s == nullptr) {
        return -1;
    }
    if (s->socket < 0) {
        return 0;  // failed before: nothing more comes
    }
    const int state = connection(*s);
    // A connect still in progress gives 0, the same as nothing waiting. A failing one gives -1
    // once, and later calls give 0.
    if (state <= 0) {
        return state;
    }
    pollfd p{s->socket, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) {
        return 0;
    }
    const ssize_t n = ::recv(s->socket, byte, 1, MSG_DONTWAIT);
    if (n == 1) {
        return 1;
    }
    // Data announced by poll may still not be there to read; that counts as nothing waiting, not
    // as a lost connection.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    // Reached when recv returns 0, the peer having closed its side, and also for other receive
    // errors.
    fail(*s, "EOF");
    return -1;
}

} // namespace ktr
