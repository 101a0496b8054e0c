// RAM power-up pattern: the values RAM holds after power-on, described by three settings.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

// Fills memory with the pattern.
void ram_fill_pattern(uint8_t *memory, std::size_t length);
// A preview of the pattern as text; the buffer is overwritten by the next call.
const char *ram_pattern_text();

int ram_init_register_resources();
int ram_init_register_options();

} // namespace ktr
