// Fuzz target: an event list as it arrives from a netplay peer, parsed and checked before it could run.
#include "tests/fuzz/fuzz_targets.h"

#include <string>

#include "core/event.h"
#include "core/network.h"

namespace ktr {

int fuzz_netplay_list(const uint8_t *data, size_t size)
{
    event_history list;
    event_history_init(&list);
    std::string why;
    if (network_parse_list(data, size, &list, &why) == 0) {
        network_check_list(&list, &why);
    }
    event_history_release(&list);
    return 0;
}

} // namespace ktr
