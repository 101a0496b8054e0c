// Cartridge menu commands: attaching an image of a chosen kind, making it the default, detaching,
// the Expert cartridge and the freeze button. Only the C64 has a cartridge port.
#pragma once

#include <span>

namespace ktr {

struct cartridge_menu_entry {
    int command;  // 0 ends the table
    int type;     // the cartridge system's type id
    int title_id;
    const char *title;  // English
    unsigned mask;      // filter mask of the chooser
};
std::span<const cartridge_menu_entry> uiwin_cartridge_entries();

// The cartridge port's services; installed by the program that has one.
struct uicart_machine {
    int (*insert)(int type, const char *file) = nullptr;
    int (*remove)() = nullptr;
    void (*set_default)() = nullptr;
    bool (*loadable)(int type) = nullptr;
    int (*attached_type)() = nullptr;  // the cartridge in the port, negative for none
};
void uicart_set_machine(const uicart_machine &machine);

// False for ids it does not handle and for commands whose cartridge kind is not built.
bool uiwin_cartridge_command(int id, int owner);
bool uiwin_cartridge_command_built(int id);
void uiwin_cartridge_attach(int id, int owner, std::span<const cartridge_menu_entry> table);

} // namespace ktr
