// PETSCII conversion: host text to PETSCII and back, PETSCII to screen codes and back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

// Rules of petscii_convert_string.
enum petscii_rule {
    PETSCII_FROM_HOST = 0,          // host text to PETSCII
    PETSCII_TO_HOST = 1,            // PETSCII to printable host text
    PETSCII_TO_HOST_CONTROLS = 2,   // the same, control codes shown as letters
};

std::uint8_t petscii_from_host_char(std::uint8_t c);
// Printable host text; control codes become '.' unless show_controls is non-zero.
std::uint8_t petscii_to_ascii_char(std::uint8_t c, int show_controls);
// Converts the zero-terminated text in place and returns it. Another rule logs an error and leaves
// the text unchanged.
char *petscii_convert_string(char *text, int rule);

std::uint8_t petscii_from_screencode(std::uint8_t c);
std::uint8_t petscii_to_screencode(std::uint8_t c);
// A new buffer (heap_release it) with the screen code of every byte of the zero-terminated PETSCII
// text, without a terminator; *length receives its length.
void petscii_string_to_screencodes(const char *text, std::uint8_t **buffer, std::size_t *length);

} // namespace ktr
