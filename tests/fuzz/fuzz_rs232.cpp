// Fuzz target: the bytes a TCP peer sends to an RS232 device, read as the machine polls them, with the
// machine's bytes written back, until the peer closes.
#include "tests/fuzz/fuzz_targets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "core/resources.h"
#include "media/rs232dev.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_rs232(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    static int listener = -1;
    static unsigned port = 0;
    if (listener < 0) {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr *>(&a), &n) != 0) {
            return 0;
        }
        port = ntohs(a.sin_port);
        resource_assign_string("RsDevice1", ("127.0.0.1:" + std::to_string(port)).c_str());
    }
    const int fd = rs232dev_open(0);
    if (fd < 0) {
        return 0;
    }
    const int peer = ::accept(listener, nullptr, nullptr);
    if (peer >= 0) {
        size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(peer, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<size_t>(n);
        }
        ::shutdown(peer, SHUT_WR);
        // Every byte sent, then the end: the polls stop at the end or after a generous count.
        for (size_t polls = 0; polls < size + 100000; polls++) {
            uint8_t byte = 0;
            const int r = rs232dev_getc(fd, &byte);
            if (r < 0) {
                break;
            }
            if (r > 0) {
                rs232dev_putc(fd, static_cast<uint8_t>(byte ^ 0xFF));
            }
        }
        ::close(peer);
    }
    rs232dev_close(fd);
    return 0;
}

} // namespace ktr
