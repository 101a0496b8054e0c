// The VIC-II, RAM pattern, mouse, keyboard mapping and datasette dialogs, and the binding of every
// settings dialog to its menu command.
#include <cctype>
#include <string>

#include "c64/keyboard.h"
#include "core/ram.h"
#include "core/resources.h"
#include "win/c64ui.h"
#include "win/uidialog.h"
#include "win/uisettings.h"
#include "win/uisettings_sheets.h"
#include "win/uiwin.h"
#include "win/uiwin_menu.h"

namespace ktr {

namespace {

using K = hostui_control_kind;
using B = uiset_bind;
// Defines most of these dialogs purely as tables of rows, which uiset_run shows and connects to
// the named settings. Only two pages need hooks: the RAM page redraws a pattern preview and can
// undo its changes, and the keyboard page handles its file buttons. Menu commands all end in
// open_by_command, where the command number alone selects the dialog. They get there directly
// through uiwin_bind_commands, or through a hook_dialog instance when c64ui_bind_dialog does the
// binding. uisettings_init sets up both routes.
constexpr uiset_when NOW = uiset_when::now;

// ---- VIC-II ----

constexpr uiset_row vicii_rows[] = {
    {157, K::group, "Borders"},
    {151, K::radio, "&Normal", B::radio, "VICIIBorderMode", 0, {}, {}, nullptr, 0, 1},
    {152, K::radio, "&Full", B::radio, "VICIIBorderMode", 1},
    {153, K::radio, "&Debug", B::radio, "VICIIBorderMode", 2},
    {158, K::group, "Sprite Collisions"},
    {154, K::check, "Sprite-&sprite collisions", B::check, "VICIICheckSsColl"},
    {155, K::check, "Sprite-background &collisions", B::check, "VICIICheckSbColl"},
    {156, K::check, "New &Luminances", B::check, "VICIINewLuminances"},
};

// ---- RAM pattern ----

constexpr int start_values[] = {0, 255};
// Zero and the powers of two up to 1024. Both length combos share this list and bind by value, so
// the setting holds the length itself: picking the fifth entry stores 8, not its position 4.
constexpr int lengths[] = {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
// The three combos are bound with NOW, so their settings change while the dialog is still open.
// That lets the preview follow a choice, and it is why ram_cancel has to exist.
constexpr uiset_row ram_rows[] = {
    {0, K::group, "Initialization at powerup"},
    {0, K::text, "Value of first byte"},
    {356, K::combo, "", B::list_value, "RAMInitStartValue", 0, start_values, {}, "%d", 0, -1, NOW},
    {0, K::text, "Length of constant values"},
    {357, K::combo, "", B::list_value, "RAMInitValueInvert", 0, lengths, {}, "%d", 0, -1, NOW},
    {0, K::text, "Length of constant pattern"},
    {358, K::combo, "", B::list_value, "RAMInitPatternInvert", 0, lengths, {}, "%d", 0, -1, NOW},
    {359, K::text_box, ""},
};
constexpr const char *ram_settings[] = {"RAMInitStartValue", "RAMInitValueInvert", "RAMInitPatternInvert"};
// Values the ram_settings entries had when the dialog opened, in the same order. Both arrays and
// the loops over them must keep the same length of 3.
int ram_at_opening[3];

void ram_preview(hostui_dialog &d)
{
    std::string text;
    for (const char *p = ram_pattern_text(); *p != 0; ++p) {
        if (*p == '\n') {
            // A Windows multi-line edit control breaks lines at CR LF and not at a bare LF, so
            // each newline gets a CR in front of it.
            text += '\r';
        }
        text += *p;
    }
    d.set_text(359, text);
}

void ram_init(hostui_dialog &d, const uiset_page &)
{
    // The values are saved before the user can touch a combo; taken any later, they could already
    // include a change that cancelling must undo.
    for (int i = 0; i < 3; ++i) {
        ram_at_opening[i] = uiset_fetch_int(ram_settings[i]);
    }
    ram_preview(d);
}

void ram_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event, int control)
{
    // The combos have the consecutive ids 356 to 358. Text box 359 is just outside the range, so
    // an event from the box that ram_preview fills does not start another preview.
    if (control >= 356 && control <= 358) {
        ram_preview(d);
    }
}

// Writes the saved values back, because closing with Cancel cannot simply discard edits that have
// already reached the settings.
void ram_cancel(hostui_dialog &, const uiset_page &)
{
    for (int i = 0; i < 3; ++i) {
        uiset_store_int(ram_settings[i], ram_at_opening[i]);
    }
}

// ---- Mouse ----

constexpr const char *mouse_types[] = {"1351", "NEOS", "AMIGA"};
constexpr const char *mouse_ports[] = {"Joy1", "Joy2"};
// Both combos bind the position in their list, so the order of mouse_types and mouse_ports gives
// the stored numbers their meaning. Reordering the names would change what a saved setting
// selects.
constexpr uiset_row mouse_rows[] = {
    {727, K::text, "Mouse type"},
    {728, K::combo, "", B::list_index, "Mousetype", 0, {}, mouse_types},
    {729, K::text, "Mouse port"},
    {730, K::combo, "", B::list_index, "Mouseport", 1, {}, mouse_ports},
};

// ---- Keyboard mapping ----

constexpr uiset_row keymap_rows[] = {
    {587, K::radio, "&Symbolic US", B::radio, "KeymapIndex", 0, {}, {}, nullptr, 0, 1},
    {590, K::edit, "", B::text, "KeymapSymFile", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 587},
    {593, K::button, "Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 587},
    {588, K::radio, "&Positional", B::radio, "KeymapIndex", 1},
    {591, K::edit, "", B::text, "KeymapPosFile", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 588},
    {594, K::button, "Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 588},
    {589, K::radio, "&Symbolic DE", B::radio, "KeymapIndex", 2},
    {592, K::edit, "", B::text, "KeymapSymDeFile", 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 589},
    {595, K::button, "Browse...", B::none, nullptr, 0, {}, {}, nullptr, 0, -1, uiset_when::ok, 589},
    {596, K::button, "Dump keyset"},
};

// Only s is lowered before the comparison, so tail must be passed in lower case; a capital letter
// in tail would never match.
bool ends_with_nocase(const std::string &s, const std::string &tail)
{
    // Without this check the subtraction below would wrap around for a short s and index far
    // outside the string.
    if (s.size() < tail.size()) {
        return false;
    }
    for (std::size_t i = 0; i < tail.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, and a plain char above 127
        // may be negative, hence the cast.
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) {
            return false;
        }
    }
    return true;
}

void keymap_event(hostui_dialog &d, const uiset_page &, hostui_dialog_event event, int control)
{
    if (event != hostui_dialog_event::command) {
        return;
    }
    if (control == 593 || control == 594 || control == 595) {
        // Each Browse button's id is its edit field's id plus 3, so 593 fills 590, 594 fills 591
        // and 595 fills 592. New rows must keep that distance.
        dlglib_choose_file_into(d, uiwin_text(309, "Select keymap file"), FILTER_KEYMAP, DLGLIB_SAVE, control - 3);
    } else if (control == 596) {
        std::optional<std::string> file =
            dlglib_choose_file_simple(d.owner, uiwin_text(317, "Save keymap file"), FILTER_KEYMAP, DLGLIB_SAVE, 0);
        if (!file) {
            return;
        }
        // A name typed without the extension gets it here: "keys" becomes "keys.zkm", while
        // "keys.ZKM" is left as it is.
        if (!ends_with_nocase(*file, ".zkm")) {
            *file += ".zkm";
        }
        if (keyboard_keymap_write(file->c_str()) < 0) {
            uiwin_error_box("%s", uiwin_text(325, "Cannot write keymap file"));
        }
    }
}

// ---- Datasette ----

constexpr int zero_gaps[] = {1000, 2000, 5000, 10000, 20000, 50000, 100000};
// The two combos store different things. 258 stores the position in its list, while 259 stores the
// delay itself, so the third entry of zero_gaps is saved as 5000.
constexpr uiset_row datasette_rows[] = {
    {257, K::check, "&Reset Datasette with CPU", B::check, "DatasetteResetWithCPU"},
    {0, K::group, "Speed of motor while reading"},
    {0, K::text, "cycle(s) additional &delay each trigger"},
    {258, K::combo, "", B::list_index, "DatasetteSpeedTuning", 0, {}, {}, "%d", 8},
    {0, K::text, "cycles delay at &zero-values"},
    {259, K::combo, "", B::list_value, "DatasetteZeroGapDelay", 0, zero_gaps, {}, "%d", 0, 4},
};

// ---- Commands ----

void open_by_command(int window, int command)
{
    // The mask drops the accelerator flag, so port swapping, which is bound both with and without
    // it, arrives at the same case either way.
    switch (command & 0xFFFF) {
    case 133:
        uidrive_settings_sheet(window);
        return;
    case 205:
        uivicii_settings_dialog(window);
        return;
    case 211:
        uijoystick_settings_dialog(window);
        return;
    case 212:
        uisound_settings_dialog(window);
        return;
    case 239:
        uijoystick_swap_ports();
        return;
    case 244:
        uidatasette_settings_dialog(window);
        return;
    case 259:
        uisid_settings_sheet(window);
        return;
    case 265:
        uivideo_settings_sheet(window, 0, -1);
        return;
    case 267:
        uiram_settings_dialog(window);
        return;
    case 268:
        uitfe_settings_dialog(window);
        return;
    case 280:
        uiide64_settings_dialog(window);
        return;
    case 235:
        uimmc64_settings_dialog(window);
        return;
    case 281:
        uiacia_settings_dialog(window, true, false, true, true);
        return;
    case 279:
        uic64_rom_settings_sheet(window);
        return;
    case 282:
        uirs232user_settings_dialog(window);
        return;
    case 284:
        uikeyboard_settings_sheet(window);
        return;
    case 285:
        uimouse_settings_dialog(window);
        return;
    case 335:
        uisound_record_dialog(window);
        return;
    // Seven of the hooked numbers have no case of their own: 232, 233, 234, 329, 330, 331 and 334.
    // They share one dialog function, which tells them apart by the number passed on. A new
    // command without a case would land here too.
    default:
        uiexpansion_settings_dialog(window, command & 0xFFFF);
        return;
    }
}

// c64ui_bind_dialog takes a function that receives only the window. Making the command a template
// argument gives each number its own plain function, with no state to store.
template <int C>
void hook_dialog(int window)
{
    open_by_command(window, C);
}

} // namespace

void uivicii_settings_dialog(int owner)
{
    const uiset_page page{"", vicii_rows};
    uiset_run(owner, uiwin_text(1675, "VIC-II Settings"), {&page, 1}, 128);
}

void uiram_settings_dialog(int owner)
{
    const uiset_page page{"", ram_rows, 0, {ram_init, nullptr, ram_event, nullptr, nullptr, ram_cancel}};
    uiset_run(owner, "RAM Settings", {&page, 1}, 322);
}

void uimouse_settings_dialog(int owner)
{
    const uiset_page page{"", mouse_rows};
    uiset_run(owner, "Mouse Settings", {&page, 1}, 708);
}

void uikeyboard_settings_sheet(int owner)
{
    const uiset_page page{uiwin_text(333, "Mapping"), keymap_rows, 0,
                          {nullptr, nullptr, keymap_event, nullptr, nullptr, nullptr}, {}, "OK",
                          uiset_when::leave};
    uiset_run(owner, uiwin_text(341, "Keyboard settings"), {&page, 1}, 607);
}

void uidatasette_settings_dialog(int owner)
{
    const uiset_page page{"", datasette_rows};
    uiset_run(owner, "Datasette Settings", {&page, 1}, 218);
}

void uisettings_init(bool c64_dialogs)
{
    static constexpr uiwin_command_binding common[] = {
        {211, open_by_command}, {212, open_by_command}, {239, open_by_command}, {239 | HOSTUI_ACCEL_FLAG, open_by_command},
        {244, open_by_command}, {267, open_by_command}, {335, open_by_command},
        {184, uiperipheral_command}, {276 | HOSTUI_ACCEL_FLAG, uiperipheral_command},
        {277 | HOSTUI_ACCEL_FLAG, uiperipheral_command},
    };
    uiwin_bind_commands(common);
    // The bindings above apply whatever the argument is; a caller passing false gets those and
    // none of the hooked dialogs.
    if (!c64_dialogs) {
        return;
    }
    static constexpr struct {
        int command;
        c64ui_dialog_fn open;
    } hooked[] = {
        {133, hook_dialog<133>}, {205, hook_dialog<205>}, {232, hook_dialog<232>}, {233, hook_dialog<233>},
        {234, hook_dialog<234>}, {235, hook_dialog<235>}, {259, hook_dialog<259>}, {265, hook_dialog<265>},
        {268, hook_dialog<268>}, {279, hook_dialog<279>}, {280, hook_dialog<280>}, {281, hook_dialog<281>}, {282, hook_dialog<282>},
        {284, hook_dialog<284>}, {285, hook_dialog<285>}, {329, hook_dialog<329>}, {330, hook_dialog<330>},
        {331, hook_dialog<331>}, {334, hook_dialog<334>},
    };
    for (const auto &h : hooked) {
        c64ui_bind_dialog(h.command, h.open);
    }
}

} // namespace ktr
