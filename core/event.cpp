// Event history; without a recorder built in, nothing is ever recorded or played back.
#include "core/event.h"

namespace ktr {

int event_is_recording()
{
    return 0;
}

int event_is_replaying()
{
    return 0;
}

void event_log(unsigned type, const void *data, std::size_t size)
{
    (void)type;
    (void)data;
    (void)size;
}

void event_reset_hook()
{
}

} // namespace ktr
