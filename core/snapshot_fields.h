// Snapshot field lists: a module names its fields once, in file order, and a writer or a reader
// walks that one list to save or load them, so the two directions cannot drift apart.
//
// A list is a template over the walker, `template <class Io> void x_fields(Io &io, x_image &f)`,
// calling io.u8/u16/u32/bytes per field (each true when that field was written or read) and
// io.since(minor) around the fields a later minor version added.
#pragma once

#include "core/log.h"
#include "core/snapshot.h"

#include <cstddef>
#include <cstdint>

namespace ktr {

// Writes every field; the first refused byte marks the whole list failed.
class snapshot_writer {
public:
    explicit snapshot_writer(snapshot_module *m) : module_(m) {}

    // A writer writes the current version, which has every field.
    bool since(int /*minor*/) const { return true; }

    bool u8(const std::uint8_t &v) { return note(snapshot_put_u8(module_, v)); }
    bool u16(const std::uint16_t &v) { return note(snapshot_put_u16(module_, v)); }
    bool u32(const std::uint32_t &v) { return note(snapshot_put_u32(module_, v)); }
    bool bytes(const std::uint8_t *data, std::size_t count) { return note(snapshot_put_bytes(module_, data, count)); }
    bool u16s(const std::uint16_t *values, std::size_t count)
    {
        return note(snapshot_put_u16_array(module_, values, count));
    }
    bool u32s(const std::uint32_t *values, std::size_t count)
    {
        return note(snapshot_put_u32_array(module_, values, count));
    }

    bool failed() const { return failed_; }

private:
    bool note(int rc)
    {
        failed_ = failed_ || rc != 0;
        return rc == 0;
    }

    snapshot_module *module_;
    bool failed_ = false;
};

// Reads every field in place. A field past the module's end leaves its target as it was (so a
// target preset to a fallback keeps it) and marks the list short.
class snapshot_reader {
public:
    snapshot_reader(snapshot_module *m, std::uint8_t minor) : module_(m), minor_(minor) {}

    // Whether the module's version has the fields that `minor` added.
    bool since(int minor) const { return minor_ >= minor; }

    bool u8(std::uint8_t &v) { return note(snapshot_get_u8(module_, &v)); }
    bool u16(std::uint16_t &v) { return note(snapshot_get_u16(module_, &v)); }
    bool u32(std::uint32_t &v) { return note(snapshot_get_u32(module_, &v)); }
    bool bytes(std::uint8_t *data, std::size_t count) { return note(snapshot_get_bytes(module_, data, count)); }
    bool u16s(std::uint16_t *values, std::size_t count) { return note(snapshot_get_u16_array(module_, values, count)); }
    bool u32s(std::uint32_t *values, std::size_t count) { return note(snapshot_get_u32_array(module_, values, count)); }

    // True once any field was missing.
    bool failed() const { return failed_; }

private:
    bool note(int rc)
    {
        failed_ = failed_ || rc != 0;
        return rc == 0;
    }

    snapshot_module *module_;
    std::uint8_t minor_;
    bool failed_ = false;
};

// Writes one module: its header, then what `list(writer)` walks. 0, or -1 when the module could not
// be begun, a field was refused or the size could not be patched: a module cut short is a failed
// snapshot, not a successful one.
template <class List>
int snapshot_write_module(snapshot_file *file, const char *name, std::uint8_t major, std::uint8_t minor, List &&list)
{
    snapshot_module *m = snapshot_begin_module(file, name, major, minor);
    if (m == nullptr) {
        return -1;
    }
    snapshot_writer writer(m);
    list(writer);
    const int ended = snapshot_end_module(m);
    return (ended < 0 || writer.failed()) ? -1 : 0;
}

// Reads what `list(reader)` walks, for modules that load only when whole. False, with the module
// ended, when any field was missing.
template <class List>
bool snapshot_read_whole(snapshot_module *m, std::uint8_t minor, List &&list)
{
    snapshot_reader reader(m, minor);
    list(reader);
    if (reader.failed()) {
        snapshot_end_module(m);
        return false;
    }
    return true;
}

// The found module when its major version is `major`; otherwise it is ended, the log says
// "Snapshot module version (M.m) newer than M.m." and the answer is null.
inline snapshot_module *snapshot_keep_version(snapshot_module *m, std::uint8_t found_major, std::uint8_t found_minor,
                                              std::uint8_t major, std::uint8_t current_minor, log_handle log)
{
    if (m != nullptr && found_major != major) {
        log_write_error(log, "Snapshot module version (%d.%d) newer than %d.%d.", found_major, found_minor, major,
                        current_minor);
        snapshot_end_module(m);
        return nullptr;
    }
    return m;
}

// The module of that name for reading, or null when it is missing or has another major version.
inline snapshot_module *snapshot_find_version(snapshot_file *file, const char *name, std::uint8_t major,
                                              std::uint8_t current_minor, std::uint8_t *minor, log_handle log)
{
    std::uint8_t found_major = 0;
    snapshot_module *m = snapshot_find_module(file, name, &found_major, minor);
    return snapshot_keep_version(m, found_major, *minor, major, current_minor, log);
}

} // namespace ktr
