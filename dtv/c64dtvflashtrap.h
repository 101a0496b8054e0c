// Flash file-system traps: two ROM traps in the KERNAL's flash loader that serve the directory
// search and a file's body from a host folder (`FSFlashDir`) unless `FlashTrueFS` leaves the
// KERNAL to read the flash's own file system.
#pragma once

#include <cstdint>

namespace ktr {

struct trap_record;

extern int c64dtv_flash_true_fs;      // `FlashTrueFS`
extern char *c64dtv_fs_flash_dir;     // `FSFlashDir`

int c64dtv_flashtrap_resources_init();
int c64dtv_flashtrap_cmdline_options_init();
void c64dtv_flashtrap_resources_shutdown();

// The machine's table of the two traps (read and planted through the KERNAL the processor sees).
const trap_record *c64dtv_flashtrap_table();
// Replaces the installed traps by the table's (ended by a row without a name); 0.
int c64dtv_flashtrap_install(const trap_record *table);
int c64dtv_flashtrap_seek_next();
int c64dtv_flashtrap_load_body();
void c64dtv_flashtrap_reset();
void c64dtv_flashtrap_close();

// Whether a name taken from emulated memory may be opened inside the folder: a plain file name,
// with no separator, drive prefix or parent reference.
bool c64dtv_flashtrap_name_allowed(const char *host_name);

} // namespace ktr
