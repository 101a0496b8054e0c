// Fuzz target: a file read both as a ROM set file (setting lines applied to the machine) and as a ROM set
// archive (named sets kept, none activated).
#include "tests/fuzz/fuzz_targets.h"

#include "core/romset.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_romset(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "set.zrs");
    romset_read_set_file(path.c_str());
    romset_archive_read_file(path.c_str(), 0);
    while (romset_archive_size() > 0) {
        const char *name = romset_archive_entry_name(0);
        if (name == nullptr || romset_archive_drop_entry(name) < 0) {
            break;
        }
    }
    return 0;
}

} // namespace ktr
