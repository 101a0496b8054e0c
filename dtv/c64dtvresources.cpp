// C64DTV machine settings and options, and the machine's registration order.
#include "dtv/c64dtv.h"

#include "c64/c64.h"
#include "dtv/c64dtvrom.h"
#include "c64/keyboard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/resources.h"
#include "core/romset.h"
#include "core/traps.h"
#include "drive/drive.h"
#include "dtv/c64dtvblitter.h"
#include "dtv/c64dtvdma.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvflashtrap.h"
#include "dtv/hummeradc.h"
#include "dtv/ps2mouse.h"
#include "sound/sid.h"
#include "sound/sound.h"
#include "vicii/vicii.h"
#include "vicii/vicii_machine.h"
#include "video/screenshot.h"
#include "video/video_settings.h"

#include "media/printer.h"
#include "monitor/mon.h"
#include "media/rs232dev.h"
#include "media/rsuser.h"
#include "media/serialtrap.h"

namespace ktr {

// Ties the machine's own settings, command-line rows and the registration functions of the other
// modules into two ordered start-up sequences, one for resources and one for options. The tables
// bind each setting's name to a variable and a setter, so a changed value passes through the
// setter, which may load a ROM image or change the machine's timing. Each sequence stops at its
// first negative result and reports -1. Releasing is a separate fixed sequence without a result,
// and the ROM set functions share one list of setting names.
int c64dtv_video_standard = 0;
int c64dtv_emu_id_enabled = 0;
int c64dtv_acia1_enabled = 0;
int c64dtv_sid_stereo_address = 0;

namespace {

// PAL and NTSC only; the same standard again changes nothing.
int set_video_standard(int value, void *)
{
    // The check comes before any write, so a rejected value leaves both the stored standard and
    // the timing as they were.
    if (value != MACHINE_SYNC_PAL && value != MACHINE_SYNC_NTSC) {
        return -1;
    }
    if (value == c64dtv_video_standard) {
        return 0;
    }
    // Stored before the timing change, so that code reading the global during that call sees the
    // new standard.
    c64dtv_video_standard = value;
    // Packs two values into one int: the border mode from bit 12 up, the standard below it. The
    // XOR joins them without loss as long as the standard stays under 4096; border mode 2 with a
    // standard of value 1 gives 8192 ^ 1 = 8193.
    c64dtv_change_timing((vicii_settings.border_mode * 4096) ^ value);
    return 0;
}

// Each setter replaces the stored name and then loads the image at once. While ROM loading is
// still off, the load step returns 0 without touching a file, so the default names can be set
// before the ROM folders are known; once it is on, an unreadable image makes the setter return -1.
const resource_string_decl dtv_string_settings[] = {
    {"ChargenName", "chargen", RES_EVENT_NO, nullptr, &c64dtvrom_chargen_name, c64dtvrom_set_chargen_name, nullptr},
    {"KernalName", "kernal", RES_EVENT_NO, nullptr, &c64dtvrom_kernal_name, c64dtvrom_set_kernal_name, nullptr},
    {"BasicName", "basic", RES_EVENT_NO, nullptr, &c64dtvrom_basic_name, c64dtvrom_set_basic_name, nullptr},
    {},
};

// These starting values match the defaults in the rows of dtv_int_settings below.
int romset_chargen = 0;
int romset_kernal = 1;
int romset_basic = 0;

// One setter serves all three flags: param is the address of the int to change and must not be
// null. Any nonzero value is stored as 1, so -5 reads back as 1.
int set_flag(int value, void *param)
{
    *static_cast<int *>(param) = value != 0 ? 1 : 0;
    return 0;
}

// The flag rows name their variable twice, as the storage of the setting and as the param of
// set_flag. Both must be the same variable, or setting one flag would change another.
const resource_int_decl dtv_int_settings[] = {
    {"MachineVideoStandard", MACHINE_SYNC_PAL, RES_EVENT_SAME, 0, &c64dtv_video_standard, set_video_standard, nullptr},
    {"RomsetChargenName", 0, RES_EVENT_NO, 0, &romset_chargen, set_flag, &romset_chargen},
    {"RomsetKernalName", 1, RES_EVENT_NO, 0, &romset_kernal, set_flag, &romset_kernal},
    {"RomsetBasicName", 0, RES_EVENT_NO, 0, &romset_basic, set_flag, &romset_basic},
    {},
};

// Rows reach their setting by its name, so the spelling must match the declared one. NO_ARG rows
// carry the value themselves: -ntsc hands MACHINE_SYNC_NTSC to MachineVideoStandard and so ends in
// set_video_standard. NEEDS_ARG rows leave that column empty and take the value from the command
// line.
const option_row dtv_options[] = {
    {"-pal", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_PAL, 0,
     "Use PAL sync factor"},
    {"-ntsc", SET_RESOURCE, NO_ARG, nullptr, nullptr, "MachineVideoStandard", MACHINE_SYNC_NTSC, 0,
     "Use NTSC sync factor"},
    {"-kernal", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "KernalName", {}, "<name>",
     "Specify name of Kernal ROM image"},
    {"-basic", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "BasicName", {}, "<name>",
     "Specify name of BASIC ROM image"},
    {"-chargen", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "ChargenName", {}, "<name>",
     "Specify name of character generator ROM image"},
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

// Wraps the variable in a function so that the SID layer gets the current setting at each call,
// not the one at installation.
int sid_mouse_enabled()
{
    return c64dtv_mouse_enabled;
}

// What the SID layer asks of the machine: one SID, the mouse's paddle readouts (always 0).
void install_sid_hooks()
{
    // Static because its address is handed over and must stay valid after this function returns.
    // The entries are positional and must follow the field order of sid_machine_hooks.
    static const sid_machine_hooks hooks = {
        c64_vicii_catch_up, sid_mouse_enabled, c64dtv_mouse_pot_x, c64dtv_mouse_pot_y, nullptr, nullptr,
        vicii_catch_up_access,
    };
    sid_set_machine_hooks(&hooks);
}

int register_machine_tables()
{
    // The tests short-circuit: a failure in one skips those after it, and the keyboard settings
    // are reached only when all three succeed.
    if (resource_declare_strings(dtv_string_settings) < 0 || resource_declare_ints(dtv_int_settings) < 0 ||
        hummeradc_userport_joy_resources_init() < 0) {
        return -1;
    }
    return keyboard_register_resources();
}

// The video output's settings: the colour and PAL set first, then the host's.
int register_video_output()
{
    return video_register_color_resources() < 0 || video_register_host_resources() < 0 ? -1 : 0;
}

// The chip's settings build its canvas palette as they are declared, and a palette file named in
// them is read against the chip's colour table: the DTV's 256 colours are in place from the start.
int register_video_chip()
{
    vicii_set_machine_view(c64dtv_vicii_machine_view());
    return vicii_register_settings();
}

int register_machine_options()
{
    return option_add_table(dtv_options) < 0 ? -1 : hummeradc_userport_joy_options_init();
}

} // namespace

int c64dtv_register_module_resources()
{
    // Runs in order up to the first failure; modules registered before it are not rolled back
    // here.
    if (c64dtvblitter_resources_init() < 0 || c64dtvdma_resources_init() < 0 || c64dtv_flash_resources_init() < 0 ||
        hummeradc_resources_init() < 0) {
        return -1;
    }
    return 0;
}

int c64dtv_register_module_options()
{
    if (c64dtvblitter_cmdline_options_init() < 0 || c64dtvdma_cmdline_options_init() < 0 ||
        c64dtv_flash_cmdline_options_init() < 0 || hummeradc_cmdline_options_init() < 0) {
        return -1;
    }
    return 0;
}

void c64dtv_free_module_resources()
{
    c64dtvblitter_resources_shutdown();
    c64dtvdma_resources_shutdown();
    c64dtv_flash_resources_shutdown();
}

// The settings a C64DTV ROM set holds, in their order (no IEEE-488 drives here).
const char *const c64dtv_romset_list[] = {
    "ChargenName", "KernalName", "BasicName", "DosName1541", "DosName1541ii", "DosName1570", "DosName1571",
    "DosName1581", nullptr,
};

int c64dtv_romset_load_file(const char *path)
{
    // Unlike the other ROM set functions, reading passes no list of names.
    return romset_read_set_file(path);
}

int c64dtv_romset_save_file(const char *path)
{
    // No count goes with the list, so its closing nullptr marks the end and must stay last when
    // names are added.
    return romset_write_set_file(path, c64dtv_romset_list);
}

std::string c64dtv_romset_describe()
{
    return romset_set_as_text(c64dtv_romset_list);
}

int c64dtv_romset_archive_add(const char *name)
{
    return romset_archive_put_entry(name, c64dtv_romset_list);
}

int c64dtv_register_all_resources()
{
    // Done ahead of the steps, so the hooks are in place when sid_register_dtv_resources runs.
    install_sid_hooks();
    // Modules not built into this program have no rows here yet (IEC devices).
    int (*const steps[])() = {
        trap_register_resources,          screenshot_register_resources, framesync_register_resources,
        register_video_output,
        c64dtv_mouse_register_resources,         register_video_chip,           c64dtv_register_module_resources,
        c64dtv_flashtrap_resources_init,  register_machine_tables,          drive_register_resources,      sound_register_resources,
        sid_register_dtv_resources,       printer_register_resources,    rsuser_register_resources,
        rs232dev_register_resources,      serial_register_iecdevice_resources,
    };
    // Array order is call order. Only a negative result counts as failure, and whatever its value
    // the caller gets -1.
    for (auto step : steps) {
        if (step() < 0) {
            return -1;
        }
    }
    return 0;
}

int c64dtv_register_all_options()
{
    // Same scheme as for the resources. The rows refer to settings by name, so those must be
    // declared by the time an option is applied.
    int (*const steps[])() = {
        trap_register_options,         screenshot_register_options, framesync_register_options,
        c64dtv_mouse_register_options,        c64dtv_register_module_options, c64dtv_flashtrap_cmdline_options_init,
        register_machine_options,
        drive_register_cmdline_options, sid_register_dtv_options,       mon_register_options,       vicii_register_options,
        sound_register_options,        printer_register_options,    rsuser_register_options,
        rs232dev_register_options,     serial_register_iecdevice_options,
    };
    for (auto step : steps) {
        if (step() < 0) {
            return -1;
        }
    }
    return 0;
}

void c64dtv_free_all_resources()
{
    sound_release_resources();
    printer_free_resources();
    rs232dev_free_resources();
    c64dtv_free_module_resources();
    // The flash trap is closed while its settings still exist; they are released in the next call.
    c64dtv_flashtrap_close();
    c64dtv_flashtrap_resources_shutdown();
    // Also turns ROM loading off, so registering the settings again stores the default names
    // without reading files until c64dtvrom_load_all runs.
    c64dtvrom_free_names();
}

} // namespace ktr
