// Memory-expansion RAM and image files, shared by every expansion that keeps its RAM in a file.
#include "cart/expansion_ram.h"

#include <algorithm>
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

int expansion_ram::attach(log_handle log, const char *filename, std::size_t size, std::size_t spare)
{
    bytes.assign(size + spare, 0);
    used = size;
    owned = false;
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
