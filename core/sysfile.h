// System file lookup: ROM images, keymaps, palettes and ROM sets found by name along a search path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace ktr {

// Builds the default path list for the machine: <program folder>/<machine>;<folder>/DRIVES;<folder>/PRINTER.
int sysfile_setup(const char *machine_name);
void sysfile_teardown();
int sysfile_register_resources();
int sysfile_register_options();
void sysfile_free_resources();

// Setter of `Directory`: "$$" stands for the default path list; relative entries become absolute.
int sysfile_set_search_path(const char *value, void *param);
// The expanded search path (entries separated by ';').
const char *sysfile_search_path();
const char *sysfile_default_path();

// Finds the name along the search path and opens it; the full path is handed back when asked for.
std::FILE *sysfile_open_found(const char *name, std::string *full_path, const char *mode);
// Loads a ROM image into a buffer of size bytes; the file must give at least minimum_size bytes.
// Returns the number of bytes read, or -1.
int sysfile_read_rom(const char *name, uint8_t *buffer, std::size_t minimum_size, std::size_t size);

} // namespace ktr
