// Thin wrappers over the host file system: access, folders, renames, errors, listings.
#pragma once

#include <cstddef>

namespace ktr {

// Mode bits: 0 exists, 2 writable, 4 readable, 6 both (other bits are ignored). 0 or -1.
int hostfs_access(const char *path, int mode);
int hostfs_chdir(const char *path);
int hostfs_mkdir(const char *path);
int hostfs_unlink(const char *path);
int hostfs_rename(const char *from, const char *to);

// Kinds for hostfs_errno_is.
enum hostfs_error_kind {
    HOSTFS_ERR_NOT_PERMITTED = 0,
    HOSTFS_ERR_EXISTS = 1,
    HOSTFS_ERR_ACCESS = 2,
    HOSTFS_ERR_NO_ENTRY = 3,
    HOSTFS_ERR_RANGE = 4,
};
// 1 when the last failure was of that kind, else 0.
int hostfs_errno_is(int kind);

// The longest path accepted, in characters.
int hostfs_path_limit();
// 0 with the size and whether it is a folder (either may be null), or -1 when it does not exist.
int hostfs_stat(const char *path, std::size_t *size, int *is_folder);
// The current folder (new text), or null.
char *hostfs_getcwd();

// Folder listings: every entry, "." and ".." included, in the host's order.
struct hostfs_dir;
hostfs_dir *hostfs_dir_open(const char *folder);
// The next entry's name (valid until the next call), or null at the end.
const char *hostfs_dir_next(hostfs_dir *listing);
void hostfs_dir_close(hostfs_dir *listing);

} // namespace ktr
