// Palettes: the named colours of a video chip, and palette files (".zpl") that replace them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktr {

struct color_palette_entry {
    std::string name;  // the chip's colour name; empty when none (written as the comment of a palette file)
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t dither = 0;  // 0-15
};

struct color_palette {
    unsigned count = 0;
    std::vector<color_palette_entry> entries;  // exactly `count` entries
};

// A palette of `count` black entries; with `names`, entry i gets a copy of names[i].
// The result is owned by the caller and freed with palette_release.
color_palette *palette_alloc(unsigned count, const char *const *names);
void palette_release(color_palette *palette);  // null is allowed

// 0, or -1 for a null palette or an index at or beyond the count.
int palette_set_entry(color_palette *palette, unsigned index, uint8_t red, uint8_t green, uint8_t blue,
                      uint8_t dither);

// Loads the colours of a palette file found along the system-file path into `palette` (names are kept).
// The file is applied whole or not at all: 0, or -1 with the palette unchanged.
int palette_read_file(const char *name, color_palette *palette);

// Writes `palette` as a palette file: the result of closing the file, or -1 when it cannot be created.
int palette_write_file(const char *path, const color_palette *palette);

// Opens the "Palette" log.
void palette_open_log();

}  // namespace ktr
