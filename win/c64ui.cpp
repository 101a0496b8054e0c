// The C64's menu hook and toggle table.
#include "win/c64ui.h"

#include <iterator>

namespace ktr {

namespace {

constexpr uiwin_toggle_row c64_toggles[] = {
    {"EmuID", 240},
    {"VICIIDoubleSize", 128},
    {"VICIIDoubleScan", 129},
    {"VICIIScale2x", 272},
    {"PALEmulation", 264},
    {"VICIIVideoCache", 132},
    {"Mouse", 242},
    {"Mouse", 242 | HOSTUI_ACCEL_FLAG},
    {"CartridgeReset", 167},
    {nullptr, 0},
};

struct dialog_row {
    int command;
    c64ui_dialog_fn open;
};
// The commands the hook opens a dialog for (menu form only); the dialogs fill in their rows.
dialog_row dialogs[] = {{133, nullptr}, {205, nullptr}, {232, nullptr}, {233, nullptr}, {234, nullptr},
                        {235, nullptr}, {259, nullptr}, {265, nullptr}, {268, nullptr}, {279, nullptr},
                        {280, nullptr}, {281, nullptr}, {282, nullptr}, {284, nullptr}, {285, nullptr},
                        {329, nullptr}, {330, nullptr}, {331, nullptr}, {334, nullptr}};

void (*cartridge_command)(int window, int command) = nullptr;
bool (*cartridge_handles)(int command) = nullptr;

dialog_row *find_dialog(int command)
{
    for (dialog_row &row : dialogs) {
        if (row.command == command) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

void c64ui_init()
{
    uiwin_set_machine_command_hook(c64ui_command_hook, c64ui_handles);
    uiwin_set_machine_toggles(c64_toggles);
}

void c64ui_command_hook(int command, int window)
{
    if (cartridge_command != nullptr) {
        cartridge_command(window, command);
    }
    const dialog_row *row = find_dialog(command);
    if (row != nullptr && row->open != nullptr) {
        row->open(window);
    }
}

bool c64ui_handles(int command)
{
    const dialog_row *row = find_dialog(command);
    return (row != nullptr && row->open != nullptr) || (cartridge_handles != nullptr && cartridge_handles(command));
}

std::span<const uiwin_toggle_row> c64ui_toggles()
{
    return {c64_toggles, std::size(c64_toggles) - 1};
}

void c64ui_bind_dialog(int command, c64ui_dialog_fn open)
{
    if (dialog_row *row = find_dialog(command)) {
        row->open = open;
    }
}

void c64ui_set_cartridge_menu(void (*command)(int window, int command), bool (*handles)(int command))
{
    cartridge_command = command;
    cartridge_handles = handles;
}

} // namespace ktr
