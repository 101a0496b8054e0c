// C64 machine settings and options, and the machine's registration order.
#include "c64/c64resources.h"

#include "c64/c64.h"
#include "c64/c64_256k.h"
#include "c64/c64iec.h"
#include "c64/c64io.h"
#include "c64/c64rom.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "c64/mouse.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "c64/psid.h"
#include "cart/aciacart.h"
#include "cart/cartridge.h"
#include "cart/georam.h"
#include "cart/mmc64.h"
#include "cart/ramcart.h"
#include "cart/digimax.h"
#include "cart/ethernetcart.h"
#include "cart/reu.h"
#include "media/datasette.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/resources.h"
#include "core/romset.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "media/printer.h"
#include "media/rs232dev.h"
#include "media/rsuser.h"
#include "media/serialtrap.h"
#include "monitor/mon.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "video/screenshot.h"
#include "video/video_settings.h"

namespace ktr {

// Declares the C64's own settings and command-line options, and registers those of the other
// modules by running arrays of step functions in a fixed order that stops with -1 at the first
// failure. A setting is a table row joining a name to a variable and its setter, and the options
// here name a setting and the value for it. The SID and drive hooks are installed ahead of the
// steps, so they are in place when those modules register. In tune player mode the settings are
// still registered in full, with the player's own added, but the options shrink to three modules.
int c64_video_standard = 0;
int c64_emu_id_enabled = 0;
int c64_acia1_enabled = 0;
int c64_sid_stereo_address = 0xDE00;

namespace {

int romset_chargen = 0;
int romset_kernal = 1;
int romset_basic = 0;

// Values outside the three standards are refused; the same standard again changes nothing.
int set_video_standard(int value, void *)
{
    if (value != MACHINE_SYNC_PAL && value != MACHINE_SYNC_NTSC && value != MACHINE_SYNC_NTSCOLD) {
        return -1;
    }
    if (value == c64_video_standard) {
        return 0;
    }
    c64_video_standard = value;
    // The border mode goes in from bit 12 upwards and the standard in the low bits: border mode 2
    // contributes 2 * 4096 = 8192. The new standard is stored first, so code reached from here
    // already reads it.
    c64_change_timing((vicii_settings.border_mode * 4096) ^ value);
    return 0;
}

// Plain setter without a range check. It writes through `param`, so a table row using it must give
// the variable's address twice: once as the value's place and once as the parameter.
int set_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}

// Switching the ACIA off lets its host device go.
int set_acia_enabled(int value, void *)
{
    const int on = value != 0 ? 1 : 0;
    // The chip is reset just on the change from on to off, while c64_acia1_enabled still reads 1;
    // setting 0 a second time does nothing more.
    if (!on && c64_acia1_enabled) {
        acia_reset_chip();
    }
    c64_acia1_enabled = on;
    return 0;
}

int set_sid_stereo_address(int value, void *param)
{
    // The SID layer's own setter decides first. If it refuses, the copy kept here stays at the old
    // address, so the two do not drift apart.
    if (sid_stereo_address_resource_row.set_func(value, param) < 0) {
        return -1;
    }
    c64_sid_stereo_address = value;
    return 0;
}

// The variables and setters of these rows live with the ROM code. The three name setters also load
// the image once loading has been enabled, while KernalRev merely stores its text for the next
// Kernal load. The empty row ends the table.
const resource_string_decl c64_string_settings[] = {
    {"ChargenName", "chargen", RES_EVENT_NO, nullptr, &c64rom_chargen_name, c64rom_set_chargen_name, nullptr},
    {"KernalName", "kernal", RES_EVENT_NO, nullptr, &c64rom_kernal_name, c64rom_set_kernal_name, nullptr},
    {"BasicName", "basic", RES_EVENT_NO, nullptr, &c64rom_basic_name, c64rom_set_basic_name, nullptr},
    {"KernalRev", "", RES_EVENT_SAME, nullptr, &c64rom_kernal_rev_text, c64rom_set_kernal_rev, nullptr},
    {},
};

// Rows with set_int pass their variable as the last column; rows with a setter of their own pass
// null because that setter knows its variable. A new plain integer setting needs both columns to
// match.
const resource_int_decl c64_int_settings[] = {
    {"MachineVideoStandard", MACHINE_SYNC_PAL, RES_EVENT_SAME, 0, &c64_video_standard, set_video_standard, nullptr},
    {"RomsetChargenName", 0, RES_EVENT_NO, 0, &romset_chargen, set_int, &romset_chargen},
    {"RomsetKernalName", 1, RES_EVENT_NO, 0, &romset_kernal, set_int, &romset_kernal},
    {"RomsetBasicName", 0, RES_EVENT_NO, 0, &romset_basic, set_int, &romset_basic},
    {"EmuID", 0, RES_EVENT_SAME, 0, &c64_emu_id_enabled, set_int, &c64_emu_id_enabled},
    {"Acia1Enable", 0, RES_EVENT_STRICT, 0, &c64_acia1_enabled, set_acia_enabled, nullptr},
    {"SidStereoAddressStart", 0xDE00, RES_EVENT_SAME, 0xDE00, &c64_sid_stereo_address, set_sid_stereo_address,
     nullptr},
    {},
};

// Rows with NO_ARG carry the value to set in the row itself, so -emuid gives 1 and +emuid gives 0;
// rows with NEEDS_ARG leave it empty and take the argument. The Keymap settings named here are not
// in the two tables above, so they have to be registered elsewhere before these options are used.
const option_row c64_options[] = {
    {"-pal", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_PAL, 0,
     "Use PAL sync factor"},
    {"-ntsc", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_NTSC, 0,
     "Use NTSC sync factor"},
    {"-ntscold", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_NTSCOLD, 0,
     "Use old NTSC sync factor"},
    {"-kernal", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KernalName", {}, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "BasicName", {}, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ChargenName", {}, "<name>",
     "Specify name of character generator ROM image"},
    {"-emuid", SET_RESOURCE, NO_ARG, nullptr, nullptr, "EmuID", 1, 0, "Enable emulator identification"},
    {"+emuid", SET_RESOURCE, NO_ARG, nullptr, nullptr, "EmuID", 0, 0, "Disable emulator identification"},
    {"-kernalrev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KernalRev", {}, "<revision>",
     "Patch the Kernal ROM to the specified <revision>"},
    {"-acia1", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Acia1Enable", 1, 0,
     "Enable the $DE** ACIA RS232 interface emulation"},
    {"+acia1", SET_RESOURCE, NO_ARG, nullptr, nullptr, "Acia1Enable", 0, 0,
     "Disable the $DE** ACIA RS232 interface emulation"},
    {"-keymap", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KeymapIndex", {}, "<number>",
     "Specify index of keymap file (0=symbol, 1=positional, 2=symbol DE)"},
    {"-symkeymap", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KeymapSymFile", {}, "<name>",
     "Specify name of symbolic keymap file"},
    {"-symdekeymap", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KeymapSymDeFile", {}, "<name>",
     "Specify name of symbolic German keymap file"},
    {"-poskeymap", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KeymapPosFile", {}, "<name>",
     "Specify name of positional keymap file"},
    {},
};

std::uint8_t sid_mouse_pot_x()
{
    return mouse_pot_x();
}

std::uint8_t sid_mouse_pot_y()
{
    return mouse_pot_y();
}

// The hook table holds functions, so the variable mouse_enabled needs this wrapper; it is read
// afresh at each call.
int sid_mouse_enabled()
{
    return mouse_enabled;
}

// Lets the SID layer mark itself as the device that drove an I/O read, in the same cell the
// expansion-port devices use.
void sid_set_io_source(int id)
{
    io_source_current = static_cast<std::uint32_t>(id);
}

// What the SID layer asks of the machine.
void install_sid_hooks()
{
    // Static because its address is handed over and must stay valid after this function returns.
    // The entries are matched by position, so their order has to follow the members of
    // sid_machine_hooks.
    static const sid_machine_hooks hooks = {
        c64_vicii_catch_up, sid_mouse_enabled, sid_mouse_pot_x, sid_mouse_pot_y, c64_sid_stereo_address_valid,
        sid_set_io_source, vicii_catch_up_access,
    };
    sid_set_machine_hooks(&hooks);
}

// The video output's settings: the colour and PAL set first, then the host's.
int c64_video_register_resources()
{
    return video_register_color_resources() < 0 || video_register_host_resources() < 0 ? -1 : 0;
}

int register_c64_tables()
{
    // Strings are declared before integers, and a failure in either leaves the keyboard settings
    // unregistered.
    if (resource_declare_strings(c64_string_settings) < 0 || resource_declare_ints(c64_int_settings) < 0) {
        return -1;
    }
    return keyboard_register_resources();
}

// Gives expport_reset_claims the int result the step array needs. Its place in the array puts it
// ahead of the cartridge and RAM expansion modules, whose registration would otherwise come before
// the claims are reset.
int reset_claims()
{
    expport_reset_claims();
    return 0;
}

int register_c64_options()
{
    return option_add_table(c64_options);
}

} // namespace

// The settings a C64 ROM set holds, in their order.
const char *const c64_romset_list[] = {
    "ChargenName", "KernalName",  "BasicName",   "DosName1541", "DosName1541ii", "DosName1570", "DosName1571",
    "DosName1581", "DosName2031", "DosName2040", "DosName3040", "DosName4040",   "DosName1001", nullptr,
};

int c64_romset_load_file(const char *path)
{
    return romset_read_set_file(path);
}

int c64_romset_save_file(const char *path)
{
    // Saving, describing and archiving work from c64_romset_list, so a ROM setting added to that
    // list turns up in these three together.
    return romset_write_set_file(path, c64_romset_list);
}

std::string c64_romset_describe()
{
    return romset_set_as_text(c64_romset_list);
}

int c64_romset_archive_add(const char *name)
{
    return romset_archive_put_entry(name, c64_romset_list);
}

// Checks the range alone, both ends included: $D420 to $D7E0, or $DE00 to $DFE0. The upper ends
// leave room for a 32-byte register block, as $D7E0 + $1F = $D7FF. $D400 fails, being the first
// SID's own place. The result is 0 for valid, so it must not be tested as a truth value.
int c64_sid_stereo_address_valid(int address)
{
    if ((address >= 0xD420 && address <= 0xD7E0) || (address >= 0xDE00 && address <= 0xDFE0)) {
        return 0;
    }
    return -1;
}

int c64_register_all_resources()
{
    install_sid_hooks();
    // The IEEE-488 drive types fit only while the interface cartridge is attached; options set them early.
    drive_set_bus_kinds_hook(c64_iec_available_buses);
    // The order is part of the machine's behaviour: new modules belong at a chosen place, not just
    // anywhere. Functions without an int result need a wrapper such as reset_claims.
    int (*const steps[])() = {
        trap_register_resources,  framesync_register_resources,  c64_video_register_resources, register_c64_tables,
        reset_claims,             screenshot_register_resources, vicii_register_settings,
        sound_register_resources, sid_register_resources,        mouse_register_resources,
        drive_register_resources, cartridge_register_resources,  printer_register_resources,
        datasette_register_resources, rsuser_register_resources, rs232dev_register_resources,
        reu_register_resources,   georam_register_resources,     ramcart_register_resources,
        plus60k_register_resources, plus256k_register_resources, c64_256k_register_resources,
        mmc64_register_resources, tfe_register_resources,        acia_register_resources,
        digimax_register_resources,
        serial_register_iecdevice_resources,
    };
    // A failing step ends the registration at once; the steps before it are not undone here.
    for (auto step : steps) {
        if (step() < 0) {
            return -1;
        }
    }
    // The tune player's settings come last, on top of the full machine's.
    if (c64_tune_player_mode && psid_register_resources() < 0) {
        return -1;
    }
    return 0;
}

int c64_register_all_options()
{
    // This mode has to be settled before the options are registered, since it picks between two
    // separate sets.
    if (c64_tune_player_mode) {
        // The tune player knows only the sound, SID and its own options.
        if (sound_register_options() < 0 || sid_register_options() < 0 || psid_register_options() < 0) {
            return -1;
        }
        return 0;
    }
    int (*const steps[])() = {
        trap_register_options,  framesync_register_options, register_c64_options,
        screenshot_register_options, vicii_register_options, sound_register_options,
        sid_register_options,   mouse_register_options,     drive_register_cmdline_options,
        cartridge_register_options, mon_register_options,   printer_register_options,
        datasette_register_options, rsuser_register_options, rs232dev_register_options,
        reu_register_options,   georam_register_options,    ramcart_register_options,
        plus60k_register_options, plus256k_register_options, c64_256k_register_options,
        mmc64_register_options, tfe_register_options,       acia_register_options,
        digimax_register_options,
        serial_register_iecdevice_options,
    };
    for (auto step : steps) {
        if (step() < 0) {
            return -1;
        }
    }
    return 0;
}

// Counterpart of the registration, for modules that hold memory for their settings. Freeing the
// ROM names also switches ROM loading off, so a name set afterwards is stored without reading an
// image until c64rom_load_all runs again.
void c64_free_all_resources()
{
    c64rom_free_names();
    sound_release_resources();
    printer_free_resources();
    rs232dev_free_resources();
    reu_free_resources();
    georam_free_resources();
    ramcart_free_resources();
    plus60k_free_resources();
    plus256k_free_resources();
    c64_256k_free_resources();
    mmc64_free_resources();
}

} // namespace ktr
