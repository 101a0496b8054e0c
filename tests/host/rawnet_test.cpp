// Tests of the Ethernet host packet layer over libpcap: a missing library, and, as root in a network namespace
// of the test's own, the adapter list, opening an adapter by name, and frames both ways over a veth pair.
#include "host/rawnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <net/if.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/lib.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::count_logged;

constexpr const char *OURS = "ktrveth0";
constexpr const char *PEER = "ktrveth1";
// Exit code of a child that could not set up its namespace.
constexpr int CANNOT_SET_UP = 77;

TEST(RawnetLibrary, AMissingLibraryMakesTheLayerUnusable)
{
    test::start_log_capture();
    tfearch_set_library_name("/nonexistent/libpcap.so");
    EXPECT_EQ(tfearch_init(), 0);
    EXPECT_EQ(TfeEnumAdapterOpen(), 0);
    EXPECT_EQ(tfearch_open_adapter(""), 0);
    EXPECT_GE(count_logged("dlopen libpcap failed!"), 1);
    tfearch_set_library_name(nullptr);
    test::stop_log_capture();
}

// A raw socket on the peer end of the pair.
int peer_socket()
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(0x0003)); // every protocol
    if (fd < 0) {
        return -1;
    }
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(0x0003);
    a.sll_ifindex = static_cast<int>(if_nametoindex(PEER));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
    if (count_logged("no adapter named 'nosuch0'") != 1 || count_logged(OURS) < 1) {
        std::fprintf(out, "the refusal does not list the adapters found\n");
    }
    if (tfearch_open_adapter(OURS) != 1) {
        std::fprintf(out, "the named adapter did not open\n");
        return;
    }
    const int fd = peer_socket();
    if (fd < 0) {
        std::fprintf(out, "SKIP no raw socket on the peer\n");
        return;
    }
    std::uint8_t buffer[1518];
    int len = sizeof buffer;
    int hashed, index, ok, own, bc, crc;
    // A 61-byte frame from the peer arrives as 62 bytes ending in 0.
    const std::vector<std::uint8_t> in = test_frame(61, 0xA5);
    if (::send(fd, in.data(), in.size(), 0) != static_cast<ssize_t>(in.size())) {
        std::fprintf(out, "the peer could not send\n");
    }
    bool got = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!got && std::chrono::steady_clock::now() < until) {
        len = sizeof buffer;
        if (tfearch_receive(buffer, &len, &hashed, &index, &ok, &own, &bc, &crc)) {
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
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        std::uint8_t rx[2000];
        const ssize_t n = ::recv(fd, rx, sizeof rx, 0);
        if (n >= 20 && std::memcmp(rx, short_frame.data(), short_frame.size()) == 0) {
            seen = true;
            bool zeros = n == 60;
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
    if (geteuid() != 0) {
        GTEST_SKIP() << "a network namespace with a veth pair needs root";
    }
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        FILE *out = fdopen(fds[1], "w");
        const std::string setup = std::string("ip link add ") + OURS + " type veth peer name " + PEER +
                                  " && ip link set " + OURS + " up && ip link set " + PEER + " up";
        if (unshare(CLONE_NEWNET) != 0 || std::system((setup + " 2>/dev/null").c_str()) != 0) {
            std::fprintf(out, "SKIP no network namespace with a veth pair here\n");
            std::fclose(out);
            _exit(CANNOT_SET_UP);
        }
        exercise_pair(out);
        std::fclose(out);
        _exit(0);
    }
    close(fds[1]);
    const test::child_output r = test::collect_child(fds[0], pid);
    for (const std::string &line : r.lines) {
        if (line.rfind("SKIP ", 0) == 0) {
            GTEST_SKIP() << line.substr(5);
        }
    }
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string &line : r.lines) {
        ADD_FAILURE() << line;
    }
}

} // namespace
} // namespace ktr
