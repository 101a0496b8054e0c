// Snapshot field lists: a module names its fields once, in file order, and a writer or a reader
// walks that one list to save or load them, so the two directions cannot drift apart.
//
// A list is a template over the walker, `template <class Io> void x_fields(Io &io, x_image &f)`,
// calling io.u8/u16/u32/bytes per field (each true when that field was written or read),
// io.since(minor) around the fields a later minor version added, io.optional(...) around trailing
// fields that older writers left out without a new version, and io.check(ok) where the list itself
// refuses what it read (a size the unit cannot take, say).
#pragma once

#include "core/log.h"
#include "core/snapshot.h"

#include <cstddef>
#include <cstdint>

namespace ktr {

// The values a field may hold, inclusive, and its name for the refusal: a reader checks a stored value
// against it before the value is used, so no index, size or count from a file reaches past what it names.
struct snapshot_range {
    std::uint32_t low;
    std::uint32_t high;
    const char *field;
    // Values outside low-high that the field takes all the same (a direction of -1 stored as $FF, say).
    bool (*also)(std::uint64_t value) = nullptr;
    // Says why the value is refused in the module's own words, in place of the common message.
    void (*refuse)(std::uint64_t value) = nullptr;
};

// True when `value` lies in the range; otherwise logs "Snapshot module M: F is V, outside L-H." on the default
// log (or what the range's own `refuse` says) and answers false. The caller refuses the snapshot.
inline bool snapshot_check_range(const char *module, const snapshot_range &range, std::uint64_t value)
{
    if ((value >= range.low && value <= range.high) || (range.also != nullptr && range.also(value))) {
        return true;
    }
    if (range.refuse != nullptr) {
        range.refuse(value);
        return false;
    }
    log_write_error(LOG_DEFAULT, "Snapshot module %s: %s is %llu, outside %lu-%lu.", module != nullptr ? module : "?",
                    range.field, static_cast<unsigned long long>(value), static_cast<unsigned long>(range.low),
                    static_cast<unsigned long>(range.high));
    return false;
}

// Writes every field; the first refused byte marks the whole list failed.
class snapshot_writer {
public:
    explicit snapshot_writer(snapshot_module *m) : module_(m) {}

    // A writer writes the current version, which has every field.
    bool since(int /*minor*/) const { return true; }

    bool u8(const std::uint8_t &v) { return note(snapshot_put_u8(module_, v)); }
    bool u16(const std::uint16_t &v) { return note(snapshot_put_u16(module_, v)); }
    bool u32(const std::uint32_t &v) { return note(snapshot_put_u32(module_, v)); }
    // A field with a range is written as it is: the range is the reader's.
    bool u8(const std::uint8_t &v, const snapshot_range &) { return u8(v); }
    bool u16(const std::uint16_t &v, const snapshot_range &) { return u16(v); }
    bool u32(const std::uint32_t &v, const snapshot_range &) { return u32(v); }
    bool bytes(const std::uint8_t *data, std::size_t count) { return note(snapshot_put_bytes(module_, data, count)); }
    bool u16s(const std::uint16_t *values, std::size_t count)
    {
        return note(snapshot_put_u16_array(module_, values, count));
    }
    bool u32s(const std::uint32_t *values, std::size_t count)
    {
        return note(snapshot_put_u32_array(module_, values, count));
    }
    // Trailing fields a reader may find missing: the writer writes them like any other.
    template <class Fields>
    bool optional(Fields &&fields)
    {
        fields();
        return !failed_;
    }
    // A condition of the list's own: false fails the list.
    bool check(bool ok) { return note(ok ? 0 : -1); }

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
// target preset to a fallback keeps it) and marks the list short: the fields after it are not read either,
// so that a smaller field never takes the bytes a larger one left. A field read with a range that holds a
// value outside it also leaves its target as it was, logs the module and the field, and marks the list
// refused (failed() then answers true as well).
class snapshot_reader {
public:
    snapshot_reader(snapshot_module *m, std::uint8_t minor, const char *name = nullptr)
        : module_(m), minor_(minor), name_(name)
    {
    }

    // Whether the module's version has the fields that `minor` added.
    bool since(int minor) const { return minor_ >= minor; }

    bool u8(std::uint8_t &v) { return !failed_ && note(snapshot_get_u8(module_, &v)); }
    bool u16(std::uint16_t &v) { return !failed_ && note(snapshot_get_u16(module_, &v)); }
    bool u32(std::uint32_t &v) { return !failed_ && note(snapshot_get_u32(module_, &v)); }
    bool u8(std::uint8_t &v, const snapshot_range &range) { return ranged(v, range, snapshot_get_u8); }
    bool u16(std::uint16_t &v, const snapshot_range &range) { return ranged(v, range, snapshot_get_u16); }
    bool u32(std::uint32_t &v, const snapshot_range &range) { return ranged(v, range, snapshot_get_u32); }
    bool bytes(std::uint8_t *data, std::size_t count)
    {
        return !failed_ && note(snapshot_get_bytes(module_, data, count));
    }
    bool u16s(std::uint16_t *values, std::size_t count)
    {
        return !failed_ && note(snapshot_get_u16_array(module_, values, count));
    }
    bool u32s(std::uint32_t *values, std::size_t count)
    {
        return !failed_ && note(snapshot_get_u32_array(module_, values, count));
    }
    // Trailing fields that older writers left out: missing ones keep their targets and do not mark the list
    // short (a field out of its range still refuses it). True when all were there.
    template <class Fields>
    bool optional(Fields &&fields)
    {
        const bool before = failed_;
        fields();
        const bool whole = !failed_;
        failed_ = before;
        return whole;
    }
    // A condition of the list's own on what it read (its message already logged): false refuses the list.
    bool check(bool ok)
    {
        refused_ = refused_ || !ok;
        return ok;
    }

    // True once any field was missing or out of its range.
    bool failed() const { return failed_ || refused_; }
    // True once a field held a value outside its range (already logged).
    bool refused() const { return refused_; }

private:
    bool note(int rc)
    {
        failed_ = failed_ || rc != 0;
        return rc == 0;
    }

    template <class T>
    bool ranged(T &v, const snapshot_range &range, int (*get)(snapshot_module *, T *))
    {
        T read = v;
        if (failed_ || !note(get(module_, &read))) {
            return false;
        }
        if (!snapshot_check_range(name_, range, read)) {
            refused_ = true;
            return false;
        }
        v = read;
        return true;
    }

    snapshot_module *module_;
    std::uint8_t minor_;
    const char *name_;
    bool failed_ = false;
    bool refused_ = false;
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
bool snapshot_read_whole(snapshot_module *m, std::uint8_t minor, List &&list, const char *name = nullptr)
{
    snapshot_reader reader(m, minor, name);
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
