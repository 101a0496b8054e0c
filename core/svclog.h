// Default-log output of the core services, kept in one place so the services share one route to the log.
#pragma once

#include <cstdarg>
#include <cstdio>

namespace ktr {

// Plain message, warning and error lines on the default log (which shows no level word).
void svclog_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void svclog_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
void svclog_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ktr
