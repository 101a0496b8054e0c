// Thin wrapper of host file streams.
#include "media/plainfile.h"

#include "core/hostfs.h"

#include <memory>

namespace ktr {

// Opens host files by directory and name and passes reads, writes and seeks on to the C stream.
// plainfile_open hands out a heap object that owns its stream until plainfile_close; the functions
// in between use the stream untested, so they need a file that was opened successfully. Renaming
// and removing build their paths by the same joining rule.
std::string plainfile_join(const char *dir, const char *name)
{
    if (dir == nullptr || dir[0] == '\0') {
        return name;
    }
    std::string path(dir);
    // A slash is added only when missing: "a" and "a/" both give "a/b" for the name "b".
    if (path.back() != '/') {
        path.push_back('/');
    }
    return path + name;
}

plainfile *plainfile_open(const char *name, const char *dir, unsigned mode)
{
    // Indexed by mode. Modes 1 and 2 empty an existing file, while mode 0 needs one to exist.
    static constexpr const char *modes[] = {"rb", "wb", "w+b", "a+b"};
    if (name == nullptr || mode > 3) {
        return nullptr;
    }
    std::string path = plainfile_join(dir, name);
    std::FILE *stream = std::fopen(path.c_str(), modes[mode]);
    if (stream == nullptr) {
        return nullptr;
    }
    auto file = std::make_unique<plainfile>();
    file->stream = stream;
    file->name = name;
    file->dir = dir != nullptr ? dir : "";
    file->read_only = 0;
    return file.release();
}

void plainfile_close(plainfile *file)
{
    if (file == nullptr) {
        return;
    }
    // Taking ownership here frees the object on return, after its stream is closed.
    std::unique_ptr<plainfile> owned(file);
    if (owned->stream != nullptr) {
        std::fclose(owned->stream);
    }
}

std::size_t plainfile_read(plainfile *file, uint8_t *bytes, std::size_t count)
{
    return std::fread(bytes, 1, count, file->stream);
}

std::size_t plainfile_write(plainfile *file, const uint8_t *bytes, std::size_t count)
{
    return std::fwrite(bytes, 1, count, file->stream);
}

int plainfile_seek(plainfile *file, long offset)
{
    return std::fseek(file->stream, offset, SEEK_SET);
}

int plainfile_stream_failed(plainfile *file)
{
    return std::ferror(file->stream);
}

int plainfile_rename(const char *old_name, const char *new_name, const char *dir)
{
    std::string from = plainfile_join(dir, old_name);
    std::string to = plainfile_join(dir, new_name);
    if (hostfs_rename(from.c_str(), to.c_str()) == 0) {
        return 0;
    }
    // The host error is asked for right after the failed rename, before another call can replace
    // it.
    return hostfs_errno_is(HOSTFS_ERR_NOT_PERMITTED) ? 3 : 1;
}

int plainfile_remove(const char *name, const char *dir)
{
    std::string path = plainfile_join(dir, name);
    return hostfs_unlink(path.c_str()) == 0 ? 4 : 1;
}

} // namespace ktr
