// Field kinds the DTV's snapshot lists need beyond those of core/snapshot_fields.h.
#pragma once

#include <cstdint>

#include "core/snapshot.h"
#include "core/snapshot_fields.h"

namespace ktr {

// A signed 32-bit field, stored as its 32 bits: the walkers know unsigned fields only. Read, it is left as it was
// when the module ends before it.
template <class Io>
bool snapshot_field_i32(Io &io, std::int32_t &v)
{
    auto bits = static_cast<std::uint32_t>(v);
    const bool ok = io.u32(bits);
    v = static_cast<std::int32_t>(bits);
    return ok;
}

// The module of that name for reading when its version is exactly major.minor; otherwise null, a module of
// another version ended with "Snapshot module version (M.m) newer than M.m." on `log`.
inline snapshot_module *snapshot_find_exact_version(snapshot_file *file, const char *name, std::uint8_t major,
                                                    std::uint8_t minor, log_handle log)
{
    std::uint8_t found_major = 0, found_minor = 0;
    snapshot_module *m = snapshot_find_module(file, name, &found_major, &found_minor);
    if (m != nullptr && (found_major != major || found_minor != minor)) {
        log_write_error(log, "Snapshot module version (%d.%d) newer than %d.%d.", found_major, found_minor, major,
                        minor);
        snapshot_end_module(m);
        return nullptr;
    }
    return m;
}

} // namespace ktr
