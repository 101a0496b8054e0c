// Default-log output of the core services.
#include "core/svclog.h"

namespace ktr {

namespace {
// Formats a line to stderr and adds the newline itself, so callers leave it out. The three
// variadic functions share this path; each starts its argument list, passes it here and ends it
// afterwards.
void svclog_line(const char *format, va_list ap)
{
    std::vfprintf(stderr, format, ap);
    std::fputc('\n', stderr);
}
} // namespace

void svclog_message(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    svclog_line(format, ap);
    va_end(ap);
}

void svclog_warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    svclog_line(format, ap);
    va_end(ap);
}

void svclog_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    svclog_line(format, ap);
    va_end(ap);
}

} // namespace ktr
