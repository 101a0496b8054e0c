// Host TCP sockets: a listening socket polled without waiting, a client connection, and whole-buffer
// sends and receives that block until done.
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
// Closes the descriptor when it is not -1.
void socket_close(int fd);
// Ends a connection so that the peer still reads everything sent before: no more sends, then what
// the peer still sends is read and dropped until it closes too (or the time-out in milliseconds
// passes), then the descriptor is closed. Closing with unread data would reset the connection and
// could destroy the peer's unread data.
void socket_close_gracefully(int fd, int milliseconds);

} // namespace ktr
