// Shared pieces of the fuzz targets: the input written out as a file, and the C64 brought up once for the
// parsers that change a running machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ktr::fuzz {

// A private folder that lives as long as the process.
const std::string &folder();

// Writes the input to `name` inside the private folder; returns its path.
std::string input_file(const uint8_t *data, size_t size, const std::string &name);

// The whole machine as the program starts it (settings, options, the shared folder's ROMs, no window).
// False when the ROMs are missing.
bool machine_up();

// Reads a file back whole (for samples made by the program's own writers).
std::vector<uint8_t> file_bytes(const std::string &path);

} // namespace ktr::fuzz
