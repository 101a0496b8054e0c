// Fuzz target: a CRT file attached as the user attaches one (any hardware type its header names), the machine
// run a few frames on it, and the cartridge taken out again.
#include "tests/fuzz/fuzz_targets.h"

#include "cart/cartridge.h"
#include "tests/c64/c64_machine_run.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_cartridge(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "cartridge.crt");
    if (cartridge_insert_image(CARTRIDGE_CRT, path.c_str()) == 0) {
        test::c64_machine_run::frames(3);
    }
    cartridge_remove_image();
    test::c64_machine_run::frames(1);
    return 0;
}

} // namespace ktr
