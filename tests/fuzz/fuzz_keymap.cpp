// Fuzz target: a keymap file loaded into the keyboard. The input is read from the private folder as the
// current directory, so an INCLUDE of "./keymap.zkm" names the input itself.
#include "tests/fuzz/fuzz_targets.h"

#include <unistd.h>

#include "c64/keyboard.h"
#include "core/lib.h"
#include "core/hostfs.h"
#include "tests/fuzz/fuzz_support.h"

namespace ktr {

int fuzz_keymap(const uint8_t *data, size_t size)
{
    if (!fuzz::machine_up()) {
        return 0;
    }
    const std::string path = fuzz::input_file(data, size, "keymap.zkm");
    char *previous = hostfs_getcwd();
    if (previous == nullptr || chdir(fuzz::folder().c_str()) != 0) {
        heap_release(previous);
        return 0;
    }
    keyboard_keymap_clear();
    keyboard_keymap_load("./keymap.zkm");
    keyboard_keymap_clear();
    if (chdir(previous) != 0) {
        // The folder the process came from is gone; the next input runs from the private folder.
    }
    heap_release(previous);
    return 0;
}

} // namespace ktr
