// C64 machine settings and options, and the registration of every module's settings and options in
// the machine's fixed order.
#pragma once

#include <string>

namespace ktr {

// Values of the machine's own integer settings.
extern int c64_video_standard;        // `MachineVideoStandard`
extern int c64_emu_id_enabled;        // `EmuID`
extern int c64_acia1_enabled;         // `Acia1Enable`
extern int c64_sid_stereo_address;    // `SidStereoAddressStart`

int c64_register_all_resources();
int c64_register_all_options();
void c64_free_all_resources();

// ROM sets of the C64's ROM settings (character generator, Kernal, BASIC, drive DOS ROMs).
int c64_romset_load_file(const char *path);
int c64_romset_save_file(const char *path);
std::string c64_romset_describe();
int c64_romset_archive_add(const char *name);

// 0 when a second SID may sit at the address, else -1.
int c64_sid_stereo_address_valid(int address);

} // namespace ktr
