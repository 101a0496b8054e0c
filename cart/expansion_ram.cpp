// Memory-expansion RAM and image files, shared by every expansion that keeps its RAM in a file.
#include "cart/expansion_ram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "core/lib.h"
#include "core/util.h"

namespace ktr {

namespace {

bool named(const char *filename)
{
    return filename != nullptr && filename[0] != '\0';
}

void release(std::vector<std::uint8_t> &bytes, std::size_t &used)
{
    used = 0;
    bytes.clear();
    bytes.shrink_to_fit();
}

} // namespace

bool expansion_ram::blank_new_image() const
{
    return created && owned && std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                                           [](std::uint8_t b) { return b == 0; });
}

int expansion_ram::attach(log_handle log, const char *filename, std::size_t size, std::size_t spare)
{
    bytes.assign(size + spare, 0);
    used = size;
    owned = false;
    created = false;
    if (!named(filename)) {
        return 0;
    }
    if (load_file(filename, bytes.data(), used, 0) == 0) {
        log_write_message(log, "Reading %s image %s.", label, filename);
        owned = true;
        return 0;
    }
    log_write_message(log, "Reading %s image %s failed.", label, filename);
    // A partial read must not leave file bytes in the RAM.
    std::fill(bytes.begin(), bytes.end(), 0);
    struct stat st{};
    if (stat(filename, &st) == 0) {
        return 0;
    }
    if (save_file(filename, bytes.data(), used) < 0) {
        log_write_message(log, "Creating %s image %s failed.", label, filename);
        release(bytes, used);
        return -1;
    }
    log_write_message(log, "Creating %s image %s.", label, filename);
    owned = true;
    created = true;
    return 0;
}

int expansion_ram::detach(log_handle log, const char *filename)
{
    if (bytes.empty()) {
        return 0;
    }
    // A file that did not load as this RAM's image (wrong size, unreadable) is left as it is.
    if (named(filename) && owned) {
        if (save_file(filename, bytes.data(), used) < 0) {
            log_write_message(log, "Writing %s image %s failed.", label, filename);
            return -1;
        }
        log_write_message(log, "Writing %s image %s.", label, filename);
    }
    release(bytes, used);
    owned = false;
    created = false;
    return 0;
}

int expansion_set_enabled(int *enabled, int value, int (*activate)(), int (*deactivate)())
{
    const int on = value != 0 ? 1 : 0;
    if (on == *enabled) {
        return 0;
    }
    if ((on != 0 ? activate() : deactivate()) < 0) {
        return -1;
    }
    *enabled = on;
    return 0;
}

int expansion_set_size(const expansion_ram &ram, const char *filename, log_handle log, int *size_kb, int value,
                       bool allowed, bool on, int (*deactivate)(), int (*activate)())
{
    if (value == *size_kb) {
        return 0;
    }
    if (!allowed) {
        log_write_message(log, "Unknown %s size %d.", ram.label, value);
        return -1;
    }
    if (on) {
        const bool remake = named(filename) && ram.blank_new_image();
        deactivate();
        if (remake) {
            std::remove(filename);
        }
        *size_kb = value;
        activate();
    } else {
        *size_kb = value;
    }
    return 0;
}

int expansion_set_filename(char **slot, const char *name, bool on, int (*deactivate)(), int (*activate)())
{
    const char *now = *slot != nullptr ? *slot : "";
    const char *next = name != nullptr ? name : "";
    if (std::strcmp(now, next) == 0) {
        return 0;
    }
    if (next[0] != '\0' && util_probe_file_creatable(next) < 0) {
        return -1;
    }
    if (on) {
        deactivate();
        util_replace_string(slot, next);
        activate();
    } else {
        util_replace_string(slot, next);
    }
    return 0;
}

} // namespace ktr
