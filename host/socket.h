// Host TCP sockets: a listening socket polled without waiting, a client connection, whole-buffer
// sends and receives that block until done, and the pieces of sends and receives with a deadline.
#pragma once

#include <cstddef>

namespace ktr {

// A socket is a descriptor; -1 means none.
inline constexpr int SOCKET_NONE = -1;

// Results of socket_connect_tcp besides a descriptor.
enum : int {
    SOCKET_CONNECT_FAILED = -1,
    SOCKET_RESOLVE_FAILED = -2,
};

// Listens on the numeric or named address (null or empty: every address) and port with the backlog.
// The descriptor, or -1 (nothing left open).
int socket_listen_tcp(const char *address, unsigned port, int backlog);
// 1 when the address means every local address ("", "0.0.0.0", "::", "*").
int socket_address_is_any(const char *address);
// The port a listening socket is bound to, or -1.
int socket_local_port(int fd);
// Looks at the listening socket without waiting; a waiting connection is accepted and returned
// (blocking, without send delay). -1 when none is waiting or the accept failed.
int socket_accept_poll(int listen_fd);
// Resolves the host and connects to its first address on the port.
int socket_connect_tcp(const char *host, unsigned port);

// Sends every byte; 0, or -1 when the connection failed. Never raises SIGPIPE.
int socket_send_all(int fd, const void *data, std::size_t size);
// Receives exactly that many bytes; 0, or -1 when the connection failed, the peer closed it or the
// receive time-out passed.
int socket_recv_all(int fd, void *data, std::size_t size);
// Receive time-out in milliseconds for later receives on the socket; 0 waits for ever.
int socket_set_receive_timeout(int fd, int milliseconds);
// Waits at most the milliseconds until the socket can be read (for_write 0: data or the peer's
// close has arrived) or written (1). 1 ready, 0 when the time passed, -1 on a bad descriptor.
int socket_wait(int fd, int for_write, int milliseconds);
// Receives what has arrived, up to size bytes, without waiting: the count, 0 when nothing has
// arrived yet, -1 when the connection failed or the peer closed it.
long socket_recv_some(int fd, void *data, std::size_t size);
// Sends what the connection takes now, up to size bytes, without waiting: the count (0 when it
// takes nothing yet), -1 when the connection failed. Never raises SIGPIPE.
long socket_send_some(int fd, const void *data, std::size_t size);
// Closes the descriptor when it is not -1.
void socket_close(int fd);
// Ends a connection so that the peer still reads everything sent before: no more sends, then what
// the peer still sends is read and dropped until it closes too (or the time-out in milliseconds
// passes), then the descriptor is closed. Closing with unread data would reset the connection and
// could destroy the peer's unread data.
void socket_close_gracefully(int fd, int milliseconds);

} // namespace ktr
