// IEC drive family (1541, 1541-II, 1570, 1571, 1581): DOS ROM settings and loading, the idle method, RAM expansions, the memory map
// of the drive processor, and the two VIAs of each unit (serial port and mechanics) with their snapshot modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/resources.h"
#include "drive/drive.h"

namespace ktr {

struct drive_context;
struct drive_record;
struct snapshot_file;

// A DOS ROM name of a drive family: the text setting, its factory name, the option that sets it and
// the option's help.
struct drive_rom_name_row {
    const char *setting;
    const char *factory;
    const char *option;
    const char *help;
};
// Declares a setting per row, its value kept in *slot(i) and i the setter's parameter, and its ROM-set
// flag "Romset" + setting kept in romset_flags[i]; -1 on failure.
int drive_rom_names_register(std::span<const drive_rom_name_row> rows, char **(*slot)(std::size_t i),
                             int (*set)(const char *value, void *param), int *romset_flags);
int drive_rom_options_register(std::span<const drive_rom_name_row> rows);
// Keeps a copy of the new name; false (nothing to load) when it equals the one held.
bool drive_rom_name_replace(char **slot, const char *value);
// The settings of a family whose images are the table Roms (row i's name kept in Roms[i].name) and whose loader
// is Load (0 or -1): a new name loads its image at once.
template <auto &Roms, auto Load>
int drive_rom_family_register(std::span<const drive_rom_name_row> rows, int *romset_flags)
{
    constexpr auto slot = [](std::size_t i) { return &Roms[i].name; };
    constexpr auto set = [](const char *value, void *param) {
        auto &r = Roms[static_cast<std::size_t>(resource_param_int(param))];
        return drive_rom_name_replace(&r.name, value) ? Load(r) : 0;
    };
    return drive_rom_names_register(rows, slot, set, romset_flags);
}

int iecdrive_resources_register();
void iecdrive_resources_free();
int iecdrive_cmdline_register();
void iecdrive_build_chip_contexts(drive_context *ctx);
void iecdrive_init_chips(drive_context *ctx);
void iecdrive_reset_chips(drive_context *ctx);
void iecdrive_free_chips(drive_context *ctx);
// Page handlers shared by the drive families: 2 KB of RAM mirrored, the ROM copy ($8000-$FFFF), and a
// range of pages set to them (a null handler leaves that table alone).
std::uint8_t drivemem_read_ram_2k(drive_context *ctx, std::uint16_t address);
void drivemem_store_ram_2k(drive_context *ctx, std::uint16_t address, std::uint8_t value);
std::uint8_t drivemem_read_rom(drive_context *ctx, std::uint16_t address);
// The handler of pages whose stores are ignored.
bool drivemem_store_ignored(drive_store_func f);
void drivemem_set_pages(drivecpu_data &d, unsigned first, unsigned end, drive_read_func r, drive_store_func s);
// Fills the page tables for the unit's type (unmapped pages read their high byte, stores are ignored).
void drivemem_build_tables(drive_context *ctx);
// 0 when at least one ROM of the family loaded; -1 with the message logged otherwise.
int iecdrive_load_roms();
// 0 when the type's ROM is loaded (and for type 0); 9999 asks for any.
int iecdrive_rom_available(int type);
// The file name the type's ROM is read from, or null for a type of another family.
const char *iecdrive_rom_name(int type);
void iecdrive_install_rom(drive_context *ctx);
// For the ROM fixture tests: the byte an installed ROM of the type shows at the address; 0, or -1.
int iecdrive_read_rom_byte(int type, std::uint16_t address, std::uint8_t *out);
// Patches (trap idle) or restores the idle loop of the unit's ROM copy.
void drive_apply_idle_patch(drive_record *rec);
int iecdrive_snapshot_save_chips(drive_context *ctx, snapshot_file *s);
int iecdrive_snapshot_load_chips(drive_context *ctx, snapshot_file *s);
// Once per frame: the 1581s' index pulses.
void iecdrive_frame_tick();
// An ATN edge from the computer: CA1 of the serial-port VIA, or the 1581 CIA's FLAG when ATN falls.
void iecdrive_signal_atn(drive_context *ctx, int atn_low);

} // namespace ktr
