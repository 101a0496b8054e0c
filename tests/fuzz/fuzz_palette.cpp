// Fuzz target: a palette file read into a palette of the VIC-II's 16 colours.
#include "tests/fuzz/fuzz_targets.h"

#include "tests/fuzz/fuzz_support.h"
#include "video/palette.h"

namespace ktr {

int fuzz_palette(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::input_file(data, size, "colours.zpl");
    color_palette *palette = palette_alloc(16, nullptr);
    palette_read_file(path.c_str(), palette);
    palette_release(palette);
    return 0;
}

} // namespace ktr
