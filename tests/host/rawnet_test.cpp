// Tests of the Ethernet host packet layer over libpcap: a missing library, and, as root in a network namespace
// of the test's own, the adapter list, opening an adapter by name, and frames both ways over a veth pair.
#include "host/rawnet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/lib.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"
#include "tests/support/veth_pair.h"

namespace ktr {
namespace {

using test::count_logged;

// Checks the packet layer once with a library that cannot be loaded, where every call tried must
// refuse, and once over a real veth pair. There the layer opens OURS while a raw socket on PEER
// sends one frame to it and then receives one from it. That part runs in a child, which can only
// report through text: the parent turns its output into a skip or into test failures.
constexpr const char *OURS = test::VETH_OURS;
constexpr const char *PEER = test::VETH_PEER;

TEST(RawnetLibrary, AMissingLibraryMakesTheLayerUnusable)
{
    test::start_log_capture();
    tfearch_set_library_name("/nonexistent/libpcap.so");
    EXPECT_EQ(tfearch_init(), 0);
    EXPECT_EQ(TfeEnumAdapterOpen(), 0);
    EXPECT_EQ(tfearch_open_adapter(""), 0);
    EXPECT_GE(count_logged("dlopen libpcap failed!"), 1);
    // The name is kept inside the layer and would outlast this test, so the override is removed
    // for whatever runs next in the process.
    tfearch_set_library_name(nullptr);
    test::stop_log_capture();
}

// Builds a frame of the given length filled with tag, then lays the 14-byte Ethernet header over
// its start. length must be at least 14, or the copy would run past the end of the vector.
std::vector<std::uint8_t> test_frame(int length, std::uint8_t tag)
{
    std::vector<std::uint8_t> f(static_cast<std::size_t>(length), tag);
    const std::uint8_t head[14] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x88, 0xB5};
    std::memcpy(f.data(), head, sizeof head);
    return f;
}

// Runs in the child, inside its own network namespace; every fault is a line on out.
void exercise_pair(FILE *out)
{
    if (!tfearch_init()) {
        std::fprintf(out, "SKIP libpcap is not installed\n");
        return;
    }
    test::start_log_capture();
    if (!TfeEnumAdapterOpen()) {
        std::fprintf(out, "the adapters could not be listed\n");
        return;
    }
    bool ours = false, peer = false;
    char *name = nullptr;
    char *description = nullptr;
    while (tfearch_next_adapter(&name, &description)) {
        ours |= std::strcmp(name, OURS) == 0;
        peer |= std::strcmp(name, PEER) == 0;
        // Each round hands over two new heap strings, which the caller must release before the
        // pointers are overwritten.
        heap_release(name);
        heap_release(description);
    }
    tfearch_close_adapter_list();
    if (!ours || !peer) {
        std::fprintf(out, "the list lacks the veth pair\n");
    }
    if (tfearch_open_adapter("nosuch0") != 0) {
        std::fprintf(out, "an adapter name that is not in the list opened\n");
    }
    // Checked before OURS is opened, so that a log line from that call cannot stand in for the
    // refusal's list.
    if (count_logged("no adapter named 'nosuch0'") != 1 || count_logged(OURS) < 1) {
        std::fprintf(out, "the refusal does not list the adapters found\n");
    }
    if (tfearch_open_adapter(OURS) != 1) {
        std::fprintf(out, "the named adapter did not open\n");
        return;
    }
    const int fd = test::raw_socket_on(PEER);
    if (fd < 0) {
        std::fprintf(out, "SKIP no raw socket on the peer\n");
        return;
    }
    std::uint8_t buffer[1518];
    int len = sizeof buffer;
    int hashed, index, ok, own, bc, crc;
    // A 61-byte frame from the peer arrives as 62 bytes ending in 0.
    const std::vector<std::uint8_t> in = test_frame(61, 0xA5);
    // Sent only once the adapter is open, because a capture does not see frames that passed before
    // it started.
    if (::send(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size())) {
        std::fprintf(out, "the peer could not send\n");
    }
    bool got = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < until) {
        // len goes in as the room in the buffer and comes back as the frame's length, so it must
        // be set again each round; otherwise a short frame would shrink the room for the next.
        len = sizeof buffer;
        if (tfearch_receive(buffer, &len, &hashed, &index, &ok, &own, &bc, &crc)) {
            // The system may send frames of its own over the pair. Anything that is not the test
            // frame leaves got false and the loop goes on.
            got = len == 62 && std::memcmp(buffer, in.data(), in.size()) == 0;
            if (got && (buffer[61] != 0 || ok != 1)) {
                std::fprintf(out, "the odd frame was padded with %d (receive OK %d)\n", buffer[61], ok);
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!got) {
        std::fprintf(out, "the peer's frame did not arrive\n");
    }
    // A short frame leaves padded to 60 bytes with zeros.
    const std::vector<std::uint8_t> short_frame = test_frame(20, 0x77);
    tfearch_transmit(0, 0, 0, 0, static_cast<int>(short_frame.size()), short_frame.data());
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < until + std::chrono::seconds(5)) {
        pollfd p{fd, POLLIN, 0};
        // Waits 100 ms at most, so the deadline is looked at again even when nothing arrives.
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t rx[2000];
        const ssize_t n = ::recv(fd, rx, sizeof rx, 0);
        // The length test comes first: it rejects a failed recv() and keeps the comparison within
        // the bytes really received.
        if (n >= 20 && std::memcmp(rx, short_frame.data(), short_frame.size()) == 0) {
            seen = true;
            bool zeros = n == 60;
            // Bytes 20 to 59 are the padding, so 40 zeros are expected after the 20 bytes sent.
            for (ssize_t i = 20; i < n; ++i) {
                zeros &= rx[i] == 0;
            }
            if (!zeros) {
                std::fprintf(out, "the short frame arrived as %d bytes, not 60 padded with 0\n", static_cast<int>(n));
            }
        }
    }
    if (!seen) {
        std::fprintf(out, "the sent frame did not reach the peer\n");
    }
    ::close(fd);
    tfearch_close_adapter();
}

TEST(RawnetVethPair, TheLayerListsOpensSendsAndReceives)
{
    const test::child_output r = test::run_beside_veth_pair(exercise_pair);
    // Asked before the faults are reported, since the macro leaves the test at once and a missing
    // library or raw socket is no failure.
    if (const std::string why = test::skip_reason(r); !why.empty()) {
        GTEST_SKIP() << why;
    }
    test::report_child_faults(r);
}

} // namespace
} // namespace ktr
