// Temporary stand-ins for core services (log, heap, compressed files) until they are merged; removed then.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ktr {

using log_handle = int;
// Header-only logging, heap and file helpers built on the C library. The log writers collect their
// arguments into a va_list and share log_v, which prints to stderr when the environment variable
// KTR_LOG_STDERR is set; handles are indexes into a list of names filled by log_new_handle.
inline constexpr log_handle LOG_DEFAULT = -2;
inline constexpr log_handle LOG_ERR = -1;

namespace pending {
// The static is built on first use and, as the function is inline, is one list for the whole
// program.
inline std::vector<std::string> &log_names()
{
    static std::vector<std::string> names;
    return names;
}
inline int log_v(log_handle h, const char *level, const char *fmt, va_list ap)
{
    // LOG_ERR fails even when output is switched off, whereas other handles then report success
    // without printing.
    if (h == LOG_ERR) {
        return -1;
    }
    if (std::getenv("KTR_LOG_STDERR") == nullptr) {
        return 0;
    }
    std::string prefix;
    // Negative handles such as LOG_DEFAULT get no prefix, and their level text is left out too. A
    // warning on handle 0, named "Tape", starts with "Tape: Warning - ".
    if (h >= 0 && static_cast<size_t>(h) < log_names().size()) {
        prefix = log_names()[static_cast<size_t>(h)] + ": " + level;
    }
    std::fprintf(stderr, "%s", prefix.c_str());
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    return 0;
}
} // namespace pending

inline log_handle log_new_handle(const char *name)
{
    pending::log_names().emplace_back(name);
    return static_cast<log_handle>(pending::log_names().size() - 1);
}
inline int log_write_message(log_handle h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = pending::log_v(h, "", fmt, ap);
    va_end(ap);
    return r;
}
inline int log_write_warning(log_handle h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = pending::log_v(h, "Warning - ", fmt, ap);
    va_end(ap);
    return r;
}
inline int log_write_error(log_handle h, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = pending::log_v(h, "Error - ", fmt, ap);
    va_end(ap);
    return r;
}
inline int log_write_default(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = pending::log_v(LOG_DEFAULT, "", fmt, ap);
    va_end(ap);
    return r;
}

inline void *heap_alloc_zeroed(size_t count, size_t size)
{
    void *p = std::calloc(count, size);
    // calloc may return null for zero bytes, which is not a failure, so the size is checked too.
    if (p == nullptr && count * size != 0) {
        std::exit(-1);
    }
    return p;
}
inline void heap_release(void *p)
{
    std::free(p);
}
// The copy belongs to the caller, who gives it back with heap_release.
inline char *heap_copy_string(const char *s)
{
    if (s == nullptr) {
        std::exit(-1);
    }
    char *p = static_cast<char *>(std::malloc(std::strlen(s) + 1));
    if (p == nullptr) {
        std::exit(-1);
    }
    std::strcpy(p, s);
    return p;
}

inline FILE *zfile_open(const char *name, const char *mode)
{
    return std::fopen(name, mode);
}
inline int zfile_close(FILE *stream)
{
    return std::fclose(stream) == 0 ? 0 : -1;
}

inline long util_file_length(FILE *f)
{
    // The position is saved and put back, so measuring does not disturb reading in progress.
    long pos = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    long len = std::ftell(f);
    std::fseek(f, pos, SEEK_SET);
    return len;
}

} // namespace ktr
