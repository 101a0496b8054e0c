// The settings dialogs and sheets of both programs' menus: drives, video, SID, sound, joysticks,
// memory expansions, cartridge-port and userport devices, VIC-II, RAM, mouse, keyboard, datasette,
// and the C64DTV's own dialogs.
#pragma once

namespace ktr {

// Binds the commands of these dialogs: those of the machine's hook (machine class 1) and those of the
// main dispatch (both programs).
void uisettings_init(int machine_class);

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

// C64DTV.
void ui_c64dtv_settings_dialog(int owner);
void ui_c64dtv_rom_dialog(int owner);
void ui_c64dtv_create_rom_dialog(int owner);
// The flash image maker (the DTV machine installs it; null: the Create button is refused).
void ui_c64dtv_set_image_creator(void (*create)(const char *name, int copy_roms));

} // namespace ktr
