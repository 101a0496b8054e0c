// The host layer's messages and text copies.
#include "host/hostlog.h"

#include "host/process.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace ktr {

namespace {
void (*log_writer)(const char *text) = nullptr;
} // namespace

void hostlog_set_writer(void (*writer)(const char *text))
{
    log_writer = writer;
}

void hostlog_write(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    if (log_writer != nullptr) {
        log_writer(text.c_str());
    } else {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
}

char *hostlog_copy_text(const char *text)
{
    const char *from = text != nullptr ? text : "";
    const std::size_t n = std::strlen(from) + 1;
    char *copy = static_cast<char *>(std::malloc(n));
    if (copy == nullptr) {
        // Out of memory: leave through the normal exit, as the program's own allocator does.
        winhost_exit(-1);
    }
    std::memcpy(copy, from, n);
    return copy;
}

} // namespace ktr
