// Fuzz target: the event history module of a snapshot file, as a recording is read back for replay.
#include "tests/fuzz/fuzz_targets.h"

#include "core/event.h"
#include "core/snapshot.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_event_history(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::input_file(data, size, "history.zsf");
    uint8_t major = 0;
    uint8_t minor = 0;
    if (snapshot_file *s = snapshot_file_open(path.c_str(), &major, &minor, "C64")) {
        event_history_read_module(s, 1);
        snapshot_file_close(s);
    }
    return 0;
}

} // namespace ktr
