// Fuzz target: a PSID tune file as the tune player loads it.
#include "tests/fuzz/fuzz_targets.h"

#include "c64/psid.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_psid(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {  // the tune's flags change the machine's settings
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "tune.sid");
    if (psid_load_file(path.c_str()) == 0) {
        psid_set_tune(-1);  // drops the tune again
    }
    return 0;
}

} // namespace ktr
