// The RAM of a memory expansion with its optional image file: zeroed allocation, load or create on
// switching on, write-back on switching off, and the setters of the file name and the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/log.h"

namespace ktr {

struct expansion_ram {
    explicit expansion_ram(const char *name) : label(name) {}

    // The name in the log texts ("Reading %s image %s.").
    const char *label;
    std::vector<std::uint8_t> bytes;
    // The expansion's size; the allocation may hold spare zeroed bytes past it (never in the file).
    std::size_t used = 0;
    // The image may be written back: it was read from the named file or created there.
    bool owned = false;
    // The image file was created by this switching on (it held nothing before).
    bool created = false;

    bool allocated() const { return !bytes.empty(); }
    // An image this unit created that still holds nothing but zeros: nothing would be lost by making
    // it again at another size.
    bool blank_new_image() const;
    std::uint8_t *data() { return bytes.data(); }
    std::size_t size() const { return used; }

    // Allocates `size` zeroed bytes and fills them from the named file (exactly that size) or, when
    // the file does not exist, creates it. -1 (nothing allocated) when it could not be created. A
    // file that exists but does not load leaves the RAM zeroed and is never written.
    int attach(log_handle log, const char *filename, std::size_t size, std::size_t spare = 0);
    // Writes the RAM back to the file it came from and frees it; -1 (RAM kept) when the write fails.
    int detach(log_handle log, const char *filename);
};

// An enable setting: activation when it is switched on, deactivation when off; -1 (the flag as it
// was) when that fails.
int expansion_set_enabled(int *enabled, int value, int (*activate)(), int (*deactivate)());

// A size setting in KB: a size that is not `allowed` logs "Unknown <label> size %d." and gives -1; an
// equal size changes nothing; while the expansion is on it is switched off and on again at the new size.
// An image file the unit created and that still holds only zeros is made again at the new size (the
// settings of one start-up may name the file before the size).
int expansion_set_size(const expansion_ram &ram, const char *filename, log_handle log, int *size_kb, int value,
                       bool allowed, bool on, int (*deactivate)(), int (*activate)());

// A file name setting of an expansion: an equal name changes nothing; a new non-empty name must be
// creatable. While the expansion is on it is switched off (writing the old file), renamed and
// switched on again (reading the new one).
int expansion_set_filename(char **slot, const char *name, bool on, int (*deactivate)(), int (*activate)());

} // namespace ktr
