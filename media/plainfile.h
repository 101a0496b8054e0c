// Thin wrapper of a host file stream, as the host file layer uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ktr {

struct plainfile {
    std::FILE *stream;
    std::string name;  // file-name part of the path
    std::string dir;   // directory part (empty: the current directory)
    int read_only;
};

// Joins directory and name; mode 0 read, 1 write, 2 read and write (created empty), 3 append (reading allowed).
plainfile *plainfile_open(const char *name, const char *dir, unsigned mode);
void plainfile_close(plainfile *file);
std::size_t plainfile_read(plainfile *file, uint8_t *bytes, std::size_t count);
std::size_t plainfile_write(plainfile *file, const uint8_t *bytes, std::size_t count);
int plainfile_seek(plainfile *file, long offset);
int plainfile_stream_failed(plainfile *file);
// 0 done, 3 not permitted by the host, else 1.
int plainfile_rename(const char *old_name, const char *new_name, const char *dir);
// 4 removed, 1 failed.
int plainfile_remove(const char *name, const char *dir);

// The host path of a name in a directory (the name alone when there is no directory).
std::string plainfile_join(const char *dir, const char *name);

} // namespace ktr
