// Test helper: a child process in a network namespace of its own that holds a veth pair, for tests of Ethernet
// frames that must never reach a real network; and a raw socket on one end of the pair.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "tests/support/test_support.h"

namespace ktr::test {

// The two ends: the emulator takes the first, the test listens on the second.
inline constexpr const char *VETH_OURS = "ktrveth0";
inline constexpr const char *VETH_PEER = "ktrveth1";

// Runs the body in a forked child inside a new network namespace with both ends up. The body writes one line
// per fault to out; a line "SKIP <why>" asks the test to skip (also written when the namespace cannot be made,
// for one where the test is not root).
child_output run_beside_veth_pair(const std::function<void(std::FILE *out)> &body);

// The reason a SKIP line gives, or empty when there is none.
std::string skip_reason(const child_output &r);
// Fails the running test for each line of the child and for an exit other than 0.
void report_child_faults(const child_output &r);

// A raw socket bound to the named interface that receives and sends every protocol; -1 when that fails.
int raw_socket_on(const char *interface);

} // namespace ktr::test
