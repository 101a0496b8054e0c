// The C64's menu hook and toggle table.
#include "win/c64ui.h"

#include <iterator>

#include "core/resources.h"
#include "win/uisettings_sheets.h"

namespace ktr {

namespace {

// Each row ties a setting to a menu command number. A setting may appear twice, as "Mouse" does:
// once with the plain number and once with the accelerator flag added. The null row ends the
// table, so a new row goes above it.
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

// Both pointers stay null until c64ui_set_cartridge_menu is called, so every use tests them first.
void (*cartridge_command)(int window, int command) = nullptr;
bool (*cartridge_handles)(int command) = nullptr;

// Returns a pointer into the table itself, not a copy, because c64ui_bind_dialog writes the
// handler through it. Null means the command has no row.
dialog_row *find_dialog(int command)
{
    for (dialog_row &row : dialogs) {
        if (row.command == command) {
            return &row;
        }
    }
    return nullptr;
}

// ---- The C64DTV build ----

constexpr uiwin_toggle_row dtv_toggles[] = {
    {"EmuID", 240},
    {"VICIIDoubleSize", 128},
    {"VICIIDoubleScan", 129},
    {"VICIIScale2x", 272},
    {"PALEmulation", 264},
    {"VICIIVideoCache", 132},
    {"PS2Mouse", 243},
    {"Mouse", 242},
    {"Mouse", 242 | HOSTUI_ACCEL_FLAG},
    {"FlashTrueFS", 131},
    {nullptr, 0},
};

// Opens no dialog. The window argument is there only so that the function fits the open column of
// the table.
void detach_flash_image(int)
{
    resource_assign_string("c64dtvromfilename", "");
}

// Unlike the C64 table, this one is constant and each row has its handler, so the DTV hook tests
// only whether a row was found.
constexpr dialog_row dtv_dialogs[] = {
    {124, ui_c64dtv_rom_dialog},     {125, detach_flash_image},       {126, ui_c64dtv_create_rom_dialog},
    {133, uidrive_settings_sheet},   {205, uivicii_settings_dialog},  {259, uisid_settings_sheet},
    {265, [](int w) { uivideo_settings_sheet(w, 0, -1); }},           {282, uirs232user_settings_dialog},
    {279, uic64dtv_rom_settings_sheet}, {284, uikeyboard_settings_sheet}, {337, ui_c64dtv_settings_dialog},
};

const dialog_row *find_dtv_dialog(int command)
{
    for (const dialog_row &row : dtv_dialogs) {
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
    uisettings_init(true);
}

void c64dtvui_init()
{
    uiwin_set_machine_command_hook(c64dtvui_command_hook, c64dtvui_handles);
    uiwin_set_machine_toggles(dtv_toggles);
    uisettings_init(false);
}

void c64dtvui_command_hook(int command, int window)
{
    if (const dialog_row *row = find_dtv_dialog(command)) {
        row->open(window);
    }
}

bool c64dtvui_handles(int command)
{
    return find_dtv_dialog(command) != nullptr;
}

std::span<const uiwin_toggle_row> c64dtvui_toggles()
{
    // Leaves out the closing null row: 11 rows in the table give a span of 10.
    return {dtv_toggles, std::size(dtv_toggles) - 1};
}


void c64ui_command_hook(int command, int window)
{
    // This call does not end the hook: a command that also has a bound dialog still opens it
    // afterwards.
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
    // A row whose handler is still null does not count as handled, but the cartridge menu can
    // still claim its command.
    return (row != nullptr && row->open != nullptr) || (cartridge_handles != nullptr && cartridge_handles(command));
}

std::span<const uiwin_toggle_row> c64ui_toggles()
{
    return {c64_toggles, std::size(c64_toggles) - 1};
}

void c64ui_bind_dialog(int command, c64ui_dialog_fn open)
{
    // A command without a row is ignored; binding never adds one.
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
