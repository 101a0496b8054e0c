// The RAM of a memory expansion with its optional image file: zeroed allocation, load or create on
// switching on, write-back on switching off, and the setters of the file name and the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/log.h"

namespace ktr {

struct snapshot_file;
struct snapshot_module;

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

// One RAM expansion's settings and image; the expansion's own state derives from it, and its settings
// rows hand the record to the setters below as their parameter.
struct expansion_unit {
    expansion_unit(const char *name, int factory_kb, bool (*allowed)(int kb), void (*attached)())
        : size_kb(factory_kb), ram(name), size_allowed(allowed), after_attach(attached)
    {
    }

    int enabled = 0;
    int size_kb;
    char *filename = nullptr;
    expansion_ram ram;
    log_handle log = LOG_DEFAULT;
    bool (*size_allowed)(int kb);
    // Runs once the RAM is there (the registers' reset).
    void (*after_attach)();
    // An expansion that holds expansion-port lines takes them before its RAM is attached (-1 after its
    // message when another device has them), gives them back after it is freed, and sets the lines
    // (`lines`) once its state has switched.
    int (*claim)() = nullptr;
    void (*release)() = nullptr;
    void (*lines)(int on) = nullptr;

    bool on() const { return enabled != 0 && ram.allocated(); }
};

// Logs "<size>KB unit installed.", attaches the RAM at the unit's size and runs its after-attach step.
int expansion_activate(expansion_unit &unit);
// Writes the image back and frees the RAM; -1 (RAM kept) when the write fails.
int expansion_deactivate(expansion_unit &unit);
// Opens the unit's log under `name` once (until then the default log serves).
void expansion_open_log(expansion_unit &unit, const char *name);
void expansion_free_resources(expansion_unit &unit);

// Setters of the enable, size and file name settings; `param` is the expansion_unit.
// Enable: activation when it is switched on, deactivation when off; -1 (the flag as it was) when that
// fails.
int expansion_set_enabled(int value, void *param);
// Size in KB: a size the unit does not allow logs "Unknown <label> size %d." and gives -1; an equal size
// changes nothing; while the expansion is on it is switched off and on again at the new size. An image
// file the unit created and that still holds only zeros is made again at the new size (the settings of
// one start-up may name the file before the size).
int expansion_set_size(int value, void *param);
// File name: an equal name changes nothing; a new non-empty name must be creatable. While the expansion
// is on it is switched off (writing the old file), renamed and switched on again (reading the new one).
int expansion_set_filename(const char *name, void *param);
// Finds the unit's snapshot module `name` (version 0). 1 when the snapshot has no such module; -1 after its
// message for another major version, the module closed; 0 with *module open and *minor set.
int expansion_snapshot_find(expansion_unit &unit, snapshot_file *s, const char *name, snapshot_module **module,
                            std::uint8_t *minor);
// Switches the unit on at a snapshot's size in KB; false after its message for a size above `max_kb` or one
// the unit cannot take.
bool expansion_snapshot_size(expansion_unit &unit, std::uint32_t size_kb, int max_kb);

// The same for an expansion that keeps its own state and switching (the computer's RAM expansions).
int expansion_set_filename(char **slot, const char *name, bool on, int (*deactivate)(), int (*activate)());

} // namespace ktr
