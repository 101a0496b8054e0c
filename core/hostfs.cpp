// Thin wrappers over the host file system.
#include "core/hostfs.h"

#include "core/lib.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ktr {

// Maps host file calls onto plain results, 0 or -1 for actions and null for missing objects, and
// leaves the cause of a failure in errno, where hostfs_errno_is looks it up.
struct hostfs_dir {
    DIR *dir;
};

int hostfs_access(const char *path, int mode)
{
    if (path == nullptr) {
        return -1;
    }
    // F_OK is 0, so without further bits only existence is tested.
    int bits = F_OK;
    if ((mode & 2) != 0) {
        bits |= W_OK;
    }
    if ((mode & 4) != 0) {
        bits |= R_OK;
    }
    return access(path, bits) == 0 ? 0 : -1;
}

int hostfs_chdir(const char *path)
{
    return chdir(path) == 0 ? 0 : -1;
}

int hostfs_mkdir(const char *path)
{
    return mkdir(path, 0755) == 0 ? 0 : -1;
}

int hostfs_unlink(const char *path)
{
    return unlink(path) == 0 ? 0 : -1;
}

int hostfs_rename(const char *from, const char *to)
{
    return std::rename(from, to) == 0 ? 0 : -1;
}

int hostfs_errno_is(int kind)
{
    static const int codes[] = {EPERM, EEXIST, EACCES, ENOENT, ERANGE};
    if (kind < 0 || kind > 4) {
        return 0;
    }
    // Reads errno as it stands, so ask directly after the failure, before another library call can
    // change it.
    return errno == codes[kind] ? 1 : 0;
}

int hostfs_path_limit()
{
    // PATH_MAX counts the terminating zero, hence one less.
    return PATH_MAX - 1;
}

int hostfs_stat(const char *path, std::size_t *size, int *is_folder)
{
    struct stat st {};
    // On failure neither output is written. Symbolic links are followed.
    if (path == nullptr || stat(path, &st) != 0) {
        return -1;
    }
    if (size != nullptr) {
        *size = static_cast<std::size_t>(st.st_size);
    }
    if (is_folder != nullptr) {
        *is_folder = S_ISDIR(st.st_mode) ? 1 : 0;
    }
    return 0;
}

char *hostfs_getcwd()
{
    static std::size_t size = 128; // the size that last worked is kept for later calls
    for (;;) {
        char *buffer = static_cast<char *>(heap_alloc(size));
        if (getcwd(buffer, size) != nullptr) {
            return buffer;
        }
        heap_release(buffer);
        // ERANGE means the buffer was too small, so it doubles, 128 to 256 and on; other errors
        // end the search.
        if (errno != ERANGE) {
            return nullptr;
        }
        size *= 2;
    }
}

hostfs_dir *hostfs_dir_open(const char *folder)
{
    if (folder == nullptr) {
        return nullptr;
    }
    DIR *dir = opendir(folder);
    if (dir == nullptr) {
        return nullptr;
    }
    // Allocated only once the folder is open, so a failed open leaves nothing to release.
    auto *listing = static_cast<hostfs_dir *>(heap_alloc(sizeof(hostfs_dir)));
    listing->dir = dir;
    return listing;
}

const char *hostfs_dir_next(hostfs_dir *listing)
{
    if (listing == nullptr) {
        return nullptr;
    }
    struct dirent *entry = readdir(listing->dir);
    // Null also results from a read error, not just from the end.
    return entry != nullptr ? entry->d_name : nullptr;
}

void hostfs_dir_close(hostfs_dir *listing)
{
    if (listing != nullptr) {
        closedir(listing->dir);
        heap_release(listing);
    }
}

} // namespace ktr
