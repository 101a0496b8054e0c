// C64DTV machine glue: chip contexts, machine init, reset, power-up, shutdown, per-frame hook and
// timing, the CIAs, the machine's settings and the registration of every module's settings.
#pragma once

#include <cstdint>
#include <string>

#include "c64/c64.h"
#include "core/log.h"
#include "core/machine.h"

namespace ktr {

struct cia_context;
struct vicii_machine_view;

// The machine's name: settings section, snapshots, the system-file folder and its log.
inline constexpr const char *C64DTV_MACHINE_NAME = "C64DTV";

// The C64DTV as program start-up takes it.
extern const machine_ops c64dtv_machine_ops;

extern log_handle c64dtv_log;
extern cia_context *c64dtv_cia1;
extern cia_context *c64dtv_cia2;

// Start-up's mode flags as the machine reads them.
extern int c64dtv_console_mode;
extern int c64dtv_tune_player_mode;

void c64dtv_create_chip_contexts();
void c64dtv_free_chip_contexts();
int c64dtv_machine_init();
void c64dtv_machine_reset();
void c64dtv_machine_powerup();
void c64dtv_machine_shutdown();
void c64dtv_frame_hook();

// value = (border mode x 4096) XOR standard. Fills machine_timing, hands it on, requests a hard reset.
void c64dtv_change_timing(int value);
bool c64dtv_timing_for_standard(int standard, machine_timing_values *out);
void c64dtv_split_timing_value(int value, int *standard, int *border_mode);

// The DTV as its VIC-II sees it.
vicii_machine_view c64dtv_vicii_machine_view();
// What the memory model reaches of the chips (c64dtvmem_chips), before c64dtvmem_initialize.
void c64dtv_install_memory_hooks();

// The bus kinds drives may use: the serial bus only.
int c64dtv_iec_available_buses();

// CIA1 and CIA2 of the DTV.
cia_context *c64dtvcia1_create();
cia_context *c64dtvcia2_create();
void c64dtvcia1_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvcia1_read(std::uint16_t addr);
std::uint8_t c64dtvcia1_register_peek(std::uint16_t addr);
void c64dtvcia2_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t c64dtvcia2_read(std::uint16_t addr);
std::uint8_t c64dtvcia2_register_peek(std::uint16_t addr);

// Values of the machine's own integer settings.
extern int c64dtv_video_standard;     // `MachineVideoStandard`
extern int c64dtv_emu_id_enabled;     // `EmuID`
extern int c64dtv_acia1_enabled;      // `Acia1Enable`
extern int c64dtv_sid_stereo_address; // `SidStereoAddressStart`

// Every module's settings and options in the machine's order, and its string settings' release.
int c64dtv_register_all_resources();
int c64dtv_register_all_options();
void c64dtv_free_all_resources();
// ROM sets of the C64DTV's ROM names (its own list; the flags "Romset" + name choose what a set file keeps).
int c64dtv_romset_load_file(const char *path);
int c64dtv_romset_save_file(const char *path);
std::string c64dtv_romset_describe();
int c64dtv_romset_archive_add(const char *name);

// The DTV's own modules' settings and options: blitter, DMA engine, flash chip (and the Hummer ADC
// with the DTV's devices). -1 as soon as one fails.
int c64dtv_register_module_resources();
int c64dtv_register_module_options();
void c64dtv_free_module_resources();

} // namespace ktr
