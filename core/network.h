// Netplay: the link state other modules ask about and the queue that carries their events to the peer.
#pragma once

#include <cstddef>

namespace ktr {

// Netplay modes.
enum : int {
    NETWORK_IDLE = 0,
    NETWORK_SERVER = 1,            // waiting for a client
    NETWORK_SERVER_CONNECTED = 2,
    NETWORK_CLIENT = 3,
};

int network_current_mode();
// Non-zero while a peer is connected (server connected or client).
int network_link_active();
// Sends an input or device action to the peer instead of applying it here.
void network_queue_event(unsigned type, const void *data, std::size_t size);

} // namespace ktr
