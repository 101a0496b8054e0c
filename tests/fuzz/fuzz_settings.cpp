// Fuzz target: a settings file read into the running machine, every setting's own setter taking its line.
#include "tests/fuzz/fuzz_targets.h"

#include "core/resources_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_settings(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "settings.ini");
    resource_load_config(path.c_str());
    return 0;
}

} // namespace ktr
