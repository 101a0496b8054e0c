// The host layer's messages: written to the program's default log through a writer the log module
// installs, to standard error before it has.
#pragma once

namespace ktr {

void hostlog_set_writer(void (*writer)(const char *text));
void hostlog_write(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A copy of the text in memory that heap_release (free) gives back; the text "" for null.
char *hostlog_copy_text(const char *text);

} // namespace ktr
