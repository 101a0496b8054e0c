// Fuzz target: a fliplist file read for a unit, its names listed and stepped through without attaching.
#include "tests/fuzz/fuzz_targets.h"

#include "media/fliplist.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_fliplist(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "list.vfl");
    fliplist_load_from_file(8, path.c_str(), false);
    const char *names[64];
    fliplist_names(8, names, 64);
    fliplist_store_to_file(8, (fuzz::folder() + "/stored.vfl").c_str());
    fliplist_load_from_file(8, (fuzz::folder() + "/stored.vfl").c_str(), false);
    fliplist_load_from_file(8, (fuzz::folder() + "/none.vfl").c_str(), false);
    return 0;
}

} // namespace ktr
