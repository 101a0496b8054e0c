// Test helper: a stand-in for the host packet layer, with the frames waiting to be received and those sent.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "host/rawnet.h"

namespace ktr::test {

using frame = std::vector<std::uint8_t>;

// Replaces the host packet layer with one global record, net: receive takes frames from the front
// of incoming, transmit appends to sent, and the other calls return fixed values or do nothing.
// Because net outlives a single test, a test has to clear it before relying on its contents.
struct sent_frame {
    frame bytes;
    int inhibit_crc;
    int tx_pad_dis;
};

struct fake_network {
    std::deque<frame> incoming;
    std::vector<sent_frame> sent;
};

inline fake_network net;

namespace fake_net_ops {
inline int init() { return 1; }
inline int enum_open() { return 1; }
inline int next(char **, char **) { return 0; }
inline int enum_close() { return 1; }
inline int open(const char *) { return 1; }
inline void close() {}
inline int receive(std::uint8_t *buffer, int *len, int *, int *, int *, int *, int *, int *)
{
    if (net.incoming.empty()) {
        return 0;
    }
    const frame f = net.incoming.front();
    net.incoming.pop_front();
    // len comes in as the room in the buffer and goes out as the bytes copied. A 100-byte frame
    // read into 60 bytes loses its last 40, as it has already left the queue.
    const int n = std::min(static_cast<int>(f.size()), *len);
    std::copy_n(f.begin(), n, buffer);
    *len = n;
    return 1;
}
inline void transmit(int, int, int inhibit_crc, int tx_pad_dis, int len, const std::uint8_t *bytes)
{
    net.sent.push_back({frame(bytes, bytes + len), inhibit_crc, tx_pad_dis});
}
} // namespace fake_net_ops

inline const tfearch_backend fake_backend = {
    fake_net_ops::init, fake_net_ops::enum_open, fake_net_ops::next,    fake_net_ops::enum_close,
    fake_net_ops::open, fake_net_ops::close,     fake_net_ops::receive, fake_net_ops::transmit,
};

} // namespace ktr::test
