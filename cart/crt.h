// CRT cartridge files: the header, the CHIP packets and the per-type packet loaders.
#pragma once

#include <cstdint>
#include <span>

namespace ktr {

// Loads the CRT file into the work buffer (at least CARTRIDGE_IMAGE_SIZE bytes). Detaches the current
// cartridge once the signature matched, stores the hardware type (the generic loader replaces 0 with
// its generic type) and claims the type's port lines. 0, or -1 with a message on the log.
int crt_load_file(const char *filename, std::span<std::uint8_t> image, int *hardware_type);

} // namespace ktr
