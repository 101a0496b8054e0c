// Fuzz target: a machine snapshot loaded into the running machine.
#include "tests/fuzz/fuzz_targets.h"

#include "c64/c64snapshot.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_snapshot(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "machine.zsf");
    c64_snapshot_load_file(path.c_str(), 0);
    return 0;
}

} // namespace ktr
