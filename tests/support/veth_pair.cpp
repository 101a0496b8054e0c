// Test helper: a child process in a network namespace of its own that holds a veth pair.
#include "tests/support/veth_pair.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace ktr::test {

// Control forks here: the child makes the interfaces, runs the body and writes lines into a pipe,
// which the parent turns into a child_output. A refusal travels the same way, as a "SKIP " line
// with exit code 0, so callers look at skip_reason first: report_child_faults would count that
// line as a failure.
child_output run_beside_veth_pair(const std::function<void(std::FILE *out)> &body)
{
    int fds[2];
    if (geteuid() != 0 || pipe(fds) != 0) {
        child_output skipped;
        skipped.exit_code = 0;
        skipped.lines.push_back("SKIP a network namespace with a veth pair needs root");
        return skipped;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::FILE *out = fdopen(fds[1], "w");
        const std::string setup = std::string("ip link add ") + VETH_OURS + " type veth peer name " + VETH_PEER +
                                  " 2>/dev/null && ip link set " + VETH_OURS + " up && ip link set " + VETH_PEER +
                                  " up";
        // The namespace comes first, so that the ip commands create the pair inside it and not
        // among the host's interfaces.
        if (unshare(CLONE_NEWNET) != 0 || std::system(setup.c_str()) != 0) {
            std::fprintf(out, "SKIP no network namespace with a veth pair here\n");
        } else {
            body(out);
        }
        // _exit flushes no stdio buffers, so the lines reach the pipe only through this fclose.
        std::fclose(out);
        _exit(0);
    }
    // While the parent held a write end, the pipe would never report its end to collect_child.
    close(fds[1]);
    return collect_child(fds[0], pid);
}

std::string skip_reason(const child_output &r)
{
    for (const std::string &line : r.lines) {
        if (line.rfind("SKIP ", 0) == 0) {
            return line.substr(5);
        }
    }
    return {};
}

void report_child_faults(const child_output &r)
{
    EXPECT_EQ(r.exit_code, 0);
    for (const std::string &line : r.lines) {
        ADD_FAILURE() << line;
    }
}

int raw_socket_on(const char *interface)
{
    const int fd = ::socket(AF_PACKET, SOCK_RAW, htons(0x0003)); // every protocol
    if (fd < 0) {
        return -1;
    }
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(0x0003);
    a.sll_ifindex = static_cast<int>(if_nametoindex(interface));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace ktr::test
