// Memory-expansion RAM and image files, shared by every expansion that keeps its RAM in a file.
#include "cart/expansion_ram.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "core/lib.h"
#include "core/resources.h"
#include "core/snapshot.h"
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

namespace {

expansion_unit &unit_of(void *param)
{
    return *static_cast<expansion_unit *>(param);
}

// 1 when the file name `next` replaces `now`, 0 when it is the same, -1 when it cannot be created.
int filename_change(const char *now, const char *next)
{
    if (std::strcmp(now != nullptr ? now : "", next) == 0) {
        return 0;
    }
    return next[0] != '\0' && util_probe_file_creatable(next) < 0 ? -1 : 1;
}

// Off and on again around a change of what the RAM is made from.
template <typename Change>
void reattach(expansion_unit &u, Change change)
{
    if (u.enabled != 0) {
        expansion_deactivate(u);
        change();
        expansion_activate(u);
    } else {
        change();
    }
}

} // namespace

int expansion_activate(expansion_unit &u)
{
    // The command line may switch the unit on before its init opens the log.
    expansion_open_log(u, u.ram.label);
    log_write_message(u.log, "%dKB unit installed.", u.size_kb);
    if (u.ram.attach(u.log, u.filename, static_cast<std::size_t>(u.size_kb) * 1024) < 0) {
        return -1;
    }
    u.after_attach();
    return 0;
}

int expansion_deactivate(expansion_unit &u)
{
    return u.ram.detach(u.log, u.filename);
}

void expansion_open_log(expansion_unit &u, const char *name)
{
    if (u.log == LOG_DEFAULT) {
        u.log = log_new_handle(name);
    }
}

void expansion_free_resources(expansion_unit &u)
{
    util_replace_string(&u.filename, nullptr);
}

int expansion_set_enabled(int value, void *param)
{
    expansion_unit &u = unit_of(param);
    const int on = value != 0 ? 1 : 0;
    if (on == u.enabled) {
        return 0;
    }
    if (on != 0) {
        if (u.claim != nullptr && u.claim() < 0) {
            return -1;
        }
        if (expansion_activate(u) < 0) {
            if (u.release != nullptr) {
                u.release();
            }
            return -1;
        }
    } else {
        if (expansion_deactivate(u) < 0) {
            return -1;
        }
        if (u.release != nullptr) {
            u.release();
        }
    }
    u.enabled = on;
    if (u.lines != nullptr) {
        u.lines(on);
    }
    return 0;
}

int expansion_set_size(int value, void *param)
{
    expansion_unit &u = unit_of(param);
    if (value == u.size_kb) {
        return 0;
    }
    if (!u.size_allowed(value)) {
        log_write_message(u.log, "Unknown %s size %d.", u.ram.label, value);
        return -1;
    }
    const bool remake = u.enabled != 0 && named(u.filename) && u.ram.blank_new_image();
    reattach(u, [&] {
        if (remake) {
            std::remove(u.filename);
        }
        u.size_kb = value;
    });
    return 0;
}

int expansion_set_filename(const char *name, void *param)
{
    expansion_unit &u = unit_of(param);
    const char *next = name != nullptr ? name : "";
    const int change = filename_change(u.filename, next);
    if (change <= 0) {
        return change;
    }
    reattach(u, [&] { util_replace_string(&u.filename, next); });
    return 0;
}

int expansion_snapshot_find(expansion_unit &u, snapshot_file *s, const char *name, snapshot_module **module,
                            std::uint8_t *minor)
{
    std::uint8_t major = 0;
    snapshot_module *m = snapshot_find_module(s, name, &major, minor);
    if (m == nullptr) {
        return 1;
    }
    if (major != 0) {
        log_write_error(u.log, "Major version %d not valid; should be %d.", major, 0);
        snapshot_end_module(m);
        return -1;
    }
    *module = m;
    return 0;
}

bool expansion_snapshot_size(expansion_unit &u, std::uint32_t size, int max_kb)
{
    // The RAM is read only at the snapshot's size: a size the unit cannot take fails the load. The
    // unit's enable setting is its label, its size setting the label and "size".
    const std::string size_setting = std::string(u.ram.label) + "size";
    if (size > static_cast<std::uint32_t>(max_kb) ||
        resource_assign_int(size_setting.c_str(), static_cast<int>(size)) < 0 || u.size_kb != static_cast<int>(size)) {
        log_write_error(u.log, "Size %d in snapshot not supported.", static_cast<int>(size));
        return false;
    }
    return u.enabled != 0 || resource_assign_int(u.ram.label, 1) >= 0;
}

int expansion_set_filename(char **slot, const char *name, bool on, int (*deactivate)(), int (*activate)())
{
    const char *next = name != nullptr ? name : "";
    const int change = filename_change(*slot, next);
    if (change <= 0) {
        return change;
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
