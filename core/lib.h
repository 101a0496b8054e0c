// Memory and text library: allocation wrappers that never return failure, the program's own
// printf-style formatter, and small text helpers used by settings setters and message builders.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace ktr {

// Allocation. A failed non-empty request ends the process with exit code -1 through the normal
// exit, so the exit handler runs; callers never check for null (except heap_alloc(0)).
void *heap_alloc(std::size_t size);
void *heap_alloc_zeroed(std::size_t count, std::size_t size);
void *heap_resize(void *block, std::size_t size);
void heap_release(void *block);
// A heap copy of the text; an absent text ends the process.
char *heap_copy_string(const char *text);

// Formatting into a new heap text (release with heap_release). Conversions: % c s d i u o x X p,
// flags ' ' # + - 0, width and precision (digits or '*'), qualifiers h l L (and hh ll z j t for
// this host's wider types). Floating-point and unknown conversions are copied as text and take no
// argument.
char *heap_vformat(const char *format, std::va_list args);
char *heap_format(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The concatenation of first and the texts after it up to the first null (at most 127 of them).
// Always end the list with nullptr.
char *util_join_strings(const char *first, ...);
// *text becomes *text + more; the old text is released. A null *text counts as empty.
void util_append_string(char **text, const char *more);
// The same, and `more` (a heap text) is released too.
void util_append_string_free(char **text, char *more);
// Appends n bytes to a heap buffer of *length used and *capacity allocated bytes; grows the
// capacity to (length + n) rounded down to 4096, plus 4096. Returns the (possibly moved) buffer.
std::uint8_t *util_buffer_append(std::uint8_t *buffer, std::size_t *length, std::size_t *capacity,
                                 const std::uint8_t *data, std::size_t n);
// Setter helper for text settings: 0 when *slot changed, -1 when the new text equals the old.
int util_replace_string(char **slot, const char *text);
// -1 when the name is absent or empty, else 0.
int util_is_empty_name(const char *name);
// New text with every non-overlapping occurrence of the non-empty pattern replaced.
char *util_replace_all(const char *text, const char *pattern, const char *replacement);
// Parses an integer of the radix (2-36) at text; 0 with *value (and *end when given), else -1.
int util_parse_integer(const char *text, const char **end, int radix, long *value);

} // namespace ktr
