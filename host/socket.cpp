// Host TCP sockets on POSIX: getaddrinfo, a zero time-out poll for the listener, blocking I/O.
#include "host/socket.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ktr {

namespace {

// getaddrinfo's list, released on every path.
struct addrinfo_list {
    // Null until lookup fills it, and still null if getaddrinfo fails without giving a list, which
    // is why the destructor tests it before freeing.
    addrinfo *head = nullptr;
    ~addrinfo_list()
    {
        if (head != nullptr) {
            freeaddrinfo(head);
        }
    }
};

// Returns getaddrinfo's own code, so 0 is success. The host may be null only together with
// passive, which then yields the wildcard addresses to bind to. The list belongs to *out and goes
// when that leaves scope, so callers must finish with every ai_addr before then.
int lookup(const char *host, unsigned port, int passive, addrinfo_list *out)
{
    char service[16];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address several times, once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    return getaddrinfo(host, service, &hints, &out->head);
}

void no_delay(int fd)
{
    // Each frame sends one small list and waits for the peer's: coalescing would stall the lockstep.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

} // namespace

// Null counts as "any" too. The comparison is by text, so another spelling of the same address,
// such as "::0", gives 0 and is looked up like any other host.
int socket_address_is_any(const char *address)
{
    if (address == nullptr || *address == 0) {
        return 1;
    }
    return std::strcmp(address, "0.0.0.0") == 0 || std::strcmp(address, "::") == 0 ||
           std::strcmp(address, "*") == 0;
}

int socket_listen_tcp(const char *address, unsigned port, int backlog)
{
    // Larger values do not fit the 16-bit port field. Port 0 passes: the system then picks a free
    // port, which socket_local_port can report.
    if (port > 0xFFFF) {
        return SOCKET_NONE;
    }
    // "*" is not a name the resolver knows; null with the passive flag gives the wildcard address
    // instead.
    const char *host = socket_address_is_any(address) ? nullptr : address;
    addrinfo_list list;
    if (lookup(host, port, 1, &list) != 0) {
        return SOCKET_NONE;
    }
    // The first address that can be both bound and listened on wins, and the rest are not tried. A
    // socket that fails either step is closed before the next attempt, so no descriptor leaks.
    for (addrinfo *ai = list.head; ai != nullptr; ai = ai->ai_next) {
        // Close-on-exec keeps the socket out of programs this process starts.
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        int one = 1;
        // Lets a restarted host bind its port again while old connections on it are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, backlog) == 0) {
            return fd;
        }
        ::close(fd);
    }
    return SOCKET_NONE;
}

int socket_local_port(int fd)
{
    // sockaddr_storage is big enough for either family; the family getsockname fills in decides
    // which view of it is valid. Ports are stored in network byte order, hence ntohs.
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        return -1;
    }
    if (sa.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    }
    if (sa.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port);
    }
    return -1;
}

int socket_accept_poll(int listen_fd)
{
    if (listen_fd < 0) {
        return SOCKET_NONE;
    }
    // poll with a zero time-out: select's descriptor limit does not apply.
    pollfd p{};
    p.fd = listen_fd;
    p.events = POLLIN;
    // The listener is a blocking socket, so accept4 is reached only once poll has reported a
    // connection.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) {
        return SOCKET_NONE;
    }
    // The accepted descriptor does not inherit close-on-exec from the listener, so it is asked for
    // again.
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return SOCKET_NONE;
    }
    no_delay(fd);
    return fd;
}

int socket_connect_tcp(const char *host, unsigned port)
{
    // Bad arguments share the code of a failed lookup. Both failure codes are negative, so a
    // caller that needs no reason can just test for a result below 0.
    if (host == nullptr || *host == 0 || port > 0xFFFF) {
        return SOCKET_RESOLVE_FAILED;
    }
    addrinfo_list list;
    if (lookup(host, port, 0, &list) != 0 || list.head == nullptr) {
        return SOCKET_RESOLVE_FAILED;
    }
    addrinfo *ai = list.head;
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        return SOCKET_CONNECT_FAILED;
    }
    int r;
    do {
        r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(fd);
        return SOCKET_CONNECT_FAILED;
    }
    no_delay(fd);
    return fd;
}

// send may take only part of the buffer: of 1000 bytes it might take 600, then p moves on by 600
// and 400 remain. After -1 some bytes may already have gone out and their number is not reported,
// so the call cannot be resumed.
int socket_send_all(int fd, const void *data, std::size_t size)
{
    if (fd < 0) {
        return -1;
    }
    const auto *p = static_cast<const unsigned char *>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A time-out set with socket_set_receive_timeout makes recv fail with EAGAIN, which ends here as
// -1. It applies to each recv, not to the whole buffer, so data arriving in small pieces can take
// longer in total.
int socket_recv_all(int fd, void *data, std::size_t size)
{
    if (fd < 0) {
        return -1;
    }
    auto *p = static_cast<unsigned char *>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0: the peer closed the connection, which counts as a failed receive.
        if (n <= 0) {
            return -1;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int socket_set_receive_timeout(int fd, int milliseconds)
{
    if (fd < 0 || milliseconds < 0) {
        return -1;
    }
    // tv_usec must stay below one million, so whole seconds are split off: 1500 ms becomes 1 s and
    // 500000 us. Zero in both fields means no time-out to the kernel.
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : -1;
}

int socket_wait(int fd, int for_write, int milliseconds)
{
    if (fd < 0) {
        return -1;
    }
    pollfd p{};
    p.fd = fd;
    p.events = for_write ? POLLOUT : POLLIN;
    // poll takes a negative time-out as "wait for ever", so negative values become 0 and only
    // look.
    int r = ::poll(&p, 1, milliseconds > 0 ? milliseconds : 0);
    if (r < 0) {
        // A signal cut the wait short: the caller looks again.
        return errno == EINTR ? 0 : -1;
    }
    // An error or hang-up shows as ready: the next receive or send tells which.
    return r > 0 ? 1 : 0;
}

long socket_recv_some(int fd, void *data, std::size_t size)
{
    if (fd < 0) {
        return -1;
    }
    for (;;) {
        // MSG_DONTWAIT affects this call alone. The descriptor stays blocking, so socket_recv_all
        // still waits on the same socket.
        ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            return static_cast<long>(n);
        }
        // 0: the peer closed the connection, which counts as a failed receive.
        if (n == 0 && size > 0) {
            return -1;
        }
        if (n == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

// A short count is normal: the caller moves its pointer on by the result and offers the rest
// later, for instance after socket_wait with for_write set.
long socket_send_some(int fd, const void *data, std::size_t size)
{
    if (fd < 0) {
        return -1;
    }
    for (;;) {
        ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void socket_close(int fd)
{
    if (fd >= 0) {
        ::close(fd);
    }
}

void socket_close_gracefully(int fd, int milliseconds)
{
    if (fd < 0) {
        return;
    }
    ::shutdown(fd, SHUT_WR);
    // One deadline covers the whole loop, so a peer that keeps sending cannot extend it. The
    // steady clock ignores changes to the system time. With 0 milliseconds the socket is closed
    // right after the shutdown.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char sink[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than 1 ms left counts as over. It also keeps poll from
        // getting a negative time-out, which would wait without limit.
        if (left.count() <= 0) {
            break;
        }
        pollfd p{};
        p.fd = fd;
        p.events = POLLIN;
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            break;
        }
        // Readiness is only a hint; a blocking recv that found nothing could hang past the
        // deadline.
        ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (n <= 0) {
            break;
        }
    }
    ::close(fd);
}

} // namespace ktr
