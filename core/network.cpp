// Netplay link state; without a netplay link built in, the program is always idle.
#include "core/network.h"

namespace ktr {

namespace {
int network_mode = NETWORK_IDLE;
}

int network_current_mode()
{
    return network_mode;
}

int network_link_active()
{
    return network_mode == NETWORK_SERVER_CONNECTED || network_mode == NETWORK_CLIENT;
}

void network_queue_event(unsigned type, const void *data, std::size_t size)
{
    (void)type;
    (void)data;
    (void)size;
}

} // namespace ktr
