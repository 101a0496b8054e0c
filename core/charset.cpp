// PETSCII conversion: host text to PETSCII and back, PETSCII to screen codes and back.
#include "core/charset.h"

#include "core/lib.h"
#include "core/log.h"

#include <cstring>

namespace ktr {

// Converts single bytes between host text, PETSCII and screen codes by testing ranges in order and
// moving the byte by a fixed offset or bit flip, with a fallback for bytes no range took. The
// string functions run these over zero-terminated text, one in place and one into a new heap
// buffer. No state is kept between calls.
std::uint8_t petscii_from_host_char(std::uint8_t c)
{
    if (c >= 0x41 && c <= 0x5A) {
        return static_cast<std::uint8_t>(c | 0x80); // upper case: the shifted letters
    }
    if (c >= 0x5B && c <= 0x7E) {
        return static_cast<std::uint8_t>(c ^ 0x20); // lower case becomes the unshifted letters
    }
    return c;
}

std::uint8_t petscii_to_ascii_char(std::uint8_t c, int show_controls)
{
    // These two must be caught before the 0x40-0x7F range below, which would swap them: 0x40 ^
    // 0x20 is 0x60.
    if (c == 0x40 || c == 0x60) {
        return c;
    }
    // With controls shown, 0x0D becomes 0x4D, the letter M; otherwise both line ends become the
    // host's newline.
    if (c == 0x0A || c == 0x0D) {
        return show_controls != 0 ? static_cast<std::uint8_t>(c | 0x40) : 0x0A;
    }
    if (c == 0xA0 || c == 0xE0) {
        return 0x20; // shifted and reversed blanks
    }
    if (c >= 0x40 && c <= 0x7F) {
        return static_cast<std::uint8_t>(c ^ 0x20);
    }
    if (c >= 0xC0 && c <= 0xDF) {
        return static_cast<std::uint8_t>(c ^ 0x80);
    }
    if (show_controls != 0 && c >= 0x01 && c <= 0x1F) {
        return static_cast<std::uint8_t>(c | 0x40);
    }
    return (c >= 0x20 && c <= 0x7E) ? c : '.';
}

char *petscii_convert_string(char *text, int rule)
{
    if (rule < PETSCII_FROM_HOST || rule > PETSCII_TO_HOST_CONTROLS) {
        log_write_error(LOG_DEFAULT, "Unkown conversion rule.");
        return text;
    }
    if (text == nullptr) {
        return text;
    }
    for (char *p = text; *p != '\0'; p++) {
        auto c = static_cast<std::uint8_t>(*p);
        std::uint8_t out = rule == PETSCII_FROM_HOST ? petscii_from_host_char(c)
                                                     : petscii_to_ascii_char(c, rule == PETSCII_TO_HOST_CONTROLS);
        *p = static_cast<char>(out);
    }
    return text;
}

std::uint8_t petscii_from_screencode(std::uint8_t c)
{
    if (c <= 0x1F) {
        return static_cast<std::uint8_t>(c + 0x40);
    }
    if (c >= 0x40 && c <= 0x5F) {
        return static_cast<std::uint8_t>(c + 0x20);
    }
    return c;
}

std::uint8_t petscii_to_screencode(std::uint8_t c)
{
    if (c >= 0x40 && c <= 0x5F) {
        return static_cast<std::uint8_t>(c - 0x40);
    }
    if (c >= 0x60 && c <= 0x7F) {
        return static_cast<std::uint8_t>(c - 0x20);
    }
    if (c >= 0xA0 && c <= 0xBF) {
        return static_cast<std::uint8_t>(c - 0x40);
    }
    // Different bytes can share a screen code: 0xC1 and 0x61 both give 0x41, and
    // petscii_from_screencode turns that back into 0x61 alone.
    if (c >= 0xC0 && c <= 0xFE) {
        return static_cast<std::uint8_t>(c - 0x80);
    }
    if (c == 0xFF) {
        return 0x5E; // pi
    }
    return c;
}

void petscii_string_to_screencodes(const char *text, std::uint8_t **buffer, std::size_t *length)
{
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    // At least one byte is allocated, so empty or null text still yields a buffer to release, with
    // length 0.
    auto *codes = static_cast<std::uint8_t *>(heap_alloc(n == 0 ? 1 : n));
    for (std::size_t i = 0; i < n; i++) {
        codes[i] = petscii_to_screencode(static_cast<std::uint8_t>(text[i]));
    }
    *buffer = codes;
    *length = n;
}

} // namespace ktr
