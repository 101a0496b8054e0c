// The settings dialogs and sheets of both programs' menus: drives, video, SID, sound, joysticks,
// memory expansions, cartridge-port and userport devices, VIC-II, RAM, mouse, keyboard, datasette,
// and the C64DTV's own dialogs.
#pragma once

#include <span>
#include <string>

namespace ktr {

// Binds the commands of these dialogs: those of the main dispatch (both programs) and, for the C64's
// menus, those of the C64's hook.
void uisettings_init(bool c64_dialogs);

void uidrive_settings_sheet(int owner);
void uivideo_settings_sheet(int owner, int chip, int second_chip);
void uisid_settings_sheet(int owner);
void uisound_settings_dialog(int owner);
void uisound_record_dialog(int owner);
void uijoystick_settings_dialog(int owner);
void uijoystick_swap_ports();
// Keyset A (1) or B (2).
void uikeyset_dialog(int owner, int which);
void uivicii_settings_dialog(int owner);
void uiram_settings_dialog(int owner);
void uimouse_settings_dialog(int owner);
void uikeyboard_settings_sheet(int owner);
void uidatasette_settings_dialog(int owner);
// The expansion family by its command (232-234, 329-331, 334).
void uiexpansion_settings_dialog(int owner, int command);
void uiide64_settings_dialog(int owner);
void uimmc64_settings_dialog(int owner);
void uitfe_settings_dialog(int owner);
void uiacia_settings_dialog(int owner, bool has_enable, bool has_location, bool has_irq, bool has_mode);
void uirs232user_settings_dialog(int owner);

// The ROM settings sheet. One row per ROM name setting: its page (0 computer, 1 drive, 2 none shown),
// name, setting, field, browse button and box in the ROM-set dialog; the table ends at a row without
// a name.
struct uirom_row {
    int kind;
    const char *display_name;
    const char *setting;
    int field_id;
    int browse_id;
    int romset_box_id;
};
// The machine's ROM set operations (null: its buttons are greyed).
struct uirom_machine {
    std::string (*describe)() = nullptr;
    int (*load_file)(const char *path) = nullptr;
    int (*save_file)(const char *path) = nullptr;
    int (*archive_add)(const char *name) = nullptr;
};
void uirom_set_machine(const uirom_machine &ops);
// The templates of the ROM-set dialogs by page kind (0: none).
void uirom_settings_sheet(int owner, const int (&select_templates)[3], std::span<const uirom_row> table);
void uic64_rom_settings_sheet(int owner);
void uic64dtv_rom_settings_sheet(int owner);

// The peripheral sheet (184) and the printers' form feeds (276, 277 in their accelerator form).
void uiperipheral_settings_sheet(int owner);
void uiperipheral_command(int window, int command);

// C64DTV.
void ui_c64dtv_settings_dialog(int owner);
void ui_c64dtv_rom_dialog(int owner);
void ui_c64dtv_create_rom_dialog(int owner);
// The flash image maker (the DTV machine installs it; null: the Create button is refused).
void ui_c64dtv_set_image_creator(void (*create)(const char *name, int copy_roms));

} // namespace ktr
