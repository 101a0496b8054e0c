// Menu command dispatch, the machine's menu and accelerators, and the setting-bound menu items.
#include "win/uiwin_menu.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "media/datasette.h"
#include "media/tap.h"
#include "media/tape.h"
#include "monitor/mon.h"
#include "win/statusbar.h"
#include "win/uiwin.h"
#include "core/framesync.h"

namespace ktr {

namespace {

using K = hostui_menu_kind;
constexpr hostui_menu_item I(int id, const char *text) { return {K::item, id, text, nullptr}; }
constexpr hostui_menu_item P(const char *text, const hostui_menu_item *sub) { return {K::popup, 0, text, sub}; }
constexpr hostui_menu_item S{K::separator, 0, nullptr, nullptr};
constexpr hostui_menu_item E{K::end, 0, nullptr, nullptr};

// ---- Menu 101 (C64, English) ----

constexpr hostui_menu_item attach_disk[] = {I(112, "Drive &8\tAlt+8"), I(113, "Drive &9\tAlt+9"),
                                            I(114, "Drive 1&0\tAlt+0"), I(115, "Drive &11\tAlt+1"), E};
constexpr hostui_menu_item detach_disk[] = {I(119, "Drive &8"), I(120, "Drive &9"), I(121, "Drive 1&0"),
                                            I(122, "Drive &11"), S, I(123, "&All\tAlt+A"), E};
constexpr hostui_menu_item flip_list[] = {I(226, "&Add current image\tAlt+I"), I(227, "&Remove current image\tAlt+K"),
                                          I(228, "Attach &next image\tAlt+N"), I(229, "Attach &previous image\tAlt+B"),
                                          S, I(230, "&Load flip list"), I(231, "&Save flip list"), E};
constexpr hostui_menu_item datasette[] = {I(220, "S&top"),   I(219, "&Start"),  I(221, "&Forward"),
                                          I(222, "&Rewind"), I(223, "Re&cord"), I(224, "R&eset"),
                                          I(225, "Reset C&ounter"), E};
constexpr hostui_menu_item expert[] = {I(163, "Enable"), I(164, "Off"), I(165, "Prg"), I(166, "On"), E};
constexpr hostui_menu_item cartridge[] = {I(134, "&CRT image..."),
                                          S,
                                          I(135, "Generic &8KB image..."),
                                          I(136, "Generic &16KB image..."),
                                          I(137, "&Action Replay image..."),
                                          I(138, "Action Replay &III image..."),
                                          I(139, "Action Replay &4 image..."),
                                          I(140, "Star&DOS image..."),
                                          I(141, "Atomic &Power image..."),
                                          I(142, "&Epyx fastload image..."),
                                          I(143, "&IEEE488 interface image..."),
                                          I(144, "&Retro Replay image..."),
                                          I(147, "IDE&64 interface image..."),
                                          I(145, "Super Snapshot &4 image..."),
                                          I(146, "Super Snapshot &5 image..."),
                                          I(154, "Structured &Basic image..."),
                                          S,
                                          P("Expert Cartridge", expert),
                                          S,
                                          I(155, "Set cartridge as &default"),
                                          I(167, "Reset &on cart change"),
                                          E};
constexpr hostui_menu_item reset_menu[] = {I(106, "&Hard\tCtrl+Alt+R"), I(107, "&Soft\tAlt+R"), S,
                                           I(108, "Drive #&8"),         I(109, "Drive #&9"),     I(110, "Drive #1&0"),
                                           I(111, "Drive #&11"),        E};
constexpr hostui_menu_item file_menu[] = {I(105, "&Autostart disk/tape image..."),
                                          S,
                                          P("Attach &disk image", attach_disk),
                                          P("D&etach disk image", detach_disk),
                                          P("&Flip list", flip_list),
                                          S,
                                          I(116, "Attach &tape image...\tAlt+T"),
                                          I(117, "Detac&h tape image"),
                                          P("Datassette contro&l", datasette),
                                          S,
                                          P("Attach &cartridge image...", cartridge),
                                          I(156, "Detach cartridge &image"),
                                          I(215, "Cartridge free&ze\tAlt+Z"),
                                          S,
                                          I(103, "&Pause\tAlt+Pause"),
                                          I(214, "&Monitor\tAlt+M"),
                                          P("&Reset", reset_menu),
                                          S,
                                          I(101, "E&xit\tAlt+X"),
                                          E};
constexpr hostui_menu_item start_mode[] = {I(174, "&Save new snapshot"), I(175, "&Load existing snapshot"),
                                           I(176, "Start with &reset"), I(177, "Overwrite &Playback"), E};
constexpr hostui_menu_item snapshot_menu[] = {I(168, "Load snapshot &image..."),
                                              I(169, "Save sna&pshot image..."),
                                              I(217, "&Load quicksnapshot image\tAlt+L"),
                                              I(216, "&Save quicksnapshot image\tAlt+S"),
                                              S,
                                              I(172, "Start/Stop &Recording History"),
                                              I(173, "Start/Stop Pl&ayback History"),
                                              I(178, "Set Recording Milestone\tAlt+G"),
                                              I(179, "Return to Milestone\tAlt+H"),
                                              P("Recording start mode", start_mode),
                                              I(171, "Select History files/directory"),
                                              S,
                                              I(170, "Save/stop media file...\tAlt+C"),
                                              S,
                                              I(335, "Record Sound..."),
                                              I(336, "Stop Sound Recording"),
                                              S,
                                              I(180, "Netplay (experimental)..."),
                                              E};
constexpr hostui_menu_item refresh_menu[] = {I(185, "&Auto"), I(186, "1/&1"), I(187, "1/&2"), I(188, "1/&3"),
                                             I(189, "1/&4"),  I(190, "1/&5"), I(191, "1/&6"), I(192, "1/&7"),
                                             I(193, "1/&8"),  I(194, "1/&9"), I(195, "1/1&0"), E};
constexpr hostui_menu_item speed_menu[] = {I(197, "&200%"),     I(198, "&100%"),  I(199, "&50%"), I(200, "&20%"),
                                           I(201, "1&0%"),      I(202, "No &limit"), S,        I(203, "&Custom"),
                                           E};
constexpr hostui_menu_item video_standard[] = {I(208, "&PAL-G"), I(209, "&NTSC-M"), I(210, "&Old NTSC-M"), E};
constexpr hostui_menu_item options_menu[] = {P("&Refresh rate", refresh_menu),
                                             P("&Maximum Speed", speed_menu),
                                             I(204, "&Warp mode\tAlt+W"),
                                             I(256, "Fullscreen\tAlt+D"),
                                             I(257, "Always on Top"),
                                             S,
                                             I(132, "Video &cache"),
                                             I(128, "&Double size"),
                                             I(129, "Dou&ble scan"),
                                             I(264, "PAL Emulation"),
                                             I(272, "Scale2x"),
                                             S,
                                             I(239, "Swap &Joystick\tAlt+J"),
                                             S,
                                             I(127, "&Sound playback"),
                                             S,
                                             I(130, "&True drive emulation"),
                                             I(249, "&Virtual device traps"),
                                             P("Vide&o standard", video_standard),
                                             S,
                                             I(240, "Emulator &Identification"),
                                             I(242, "&Grab mouse events\tAlt+Q"),
                                             E};
constexpr hostui_menu_item cartridge_settings[] = {
    I(232, "&REU settings..."),      I(233, "&GEORAM settings..."),   I(234, "&RAMCART settings..."),
    I(329, "PLUS&60K settings..."),  I(330, "PLUS2&56K settings..."), I(331, "&256K settings..."),
    I(235, "&MMC64 settings..."),    I(334, "&DIGIMAX settings..."),  I(280, "&IDE64 settings..."),
    I(268, "&Ethernet settings..."), I(281, "&ACIA settings..."),     I(282, "RS&232 userport settings..."),
    E};
constexpr hostui_menu_item settings_menu[] = {I(265, "&Video settings..."),
                                              I(184, "&Peripheral settings..."),
                                              I(133, "&Drive settings..."),
                                              I(244, "D&atasette settings..."),
                                              I(205, "VIC-II settings..."),
                                              I(211, "&Joystick settings..."),
                                              I(284, "&Keyboard settings..."),
                                              I(285, "Mo&use settings..."),
                                              I(212, "S&ound settings..."),
                                              I(259, "S&ID settings..."),
                                              I(279, "&ROM settings..."),
                                              I(267, "RA&M settings..."),
                                              I(283, "RS&232 settings..."),
                                              P("&Cartridge/IO settings", cartridge_settings),
                                              S,
                                              I(181, "&Save current settings"),
                                              I(182, "&Load saved settings"),
                                              I(183, "Set de&fault settings"),
                                              S,
                                              I(255, "Save settings on e&xit"),
                                              I(258, "&Confirm on exit"),
                                              E};
constexpr hostui_menu_item help_menu[] = {I(102, "&About..."), S, I(253, "Command line &options"), S,
                                          I(250, "&Contributors"), I(251, "&License"), I(252, "No &warranty"), E};
constexpr hostui_menu_item c64_menu[] = {P("&File", file_menu),         P("Sna&pshot", snapshot_menu),
                                         P("&Options", options_menu),   P("S&ettings", settings_menu),
                                         P("&Help", help_menu),         E};

// ---- Accelerators (Alt, and Ctrl+Alt for the hard reset) ----

constexpr int ALT = HOSTUI_MOD_ALT;
constexpr hostui_accel accelerators[] = {
    {ALT, hostui_vk_letter('Z'), 215},
    {ALT, hostui_vk_letter('X'), 101},
    {ALT, hostui_vk_letter('Q'), 242},
    {ALT, hostui_vk_letter('W'), 204},
    {ALT | HOSTUI_MOD_CTRL, hostui_vk_letter('R'), 106},
    {ALT, hostui_vk_letter('I'), 226},
    {ALT, hostui_vk_letter('R'), 107},
    {ALT, hostui_vk_letter('K'), 227},
    {ALT, hostui_vk_digit(4), 276},
    {ALT, hostui_vk_letter('N'), 228},
    {ALT, hostui_vk_digit(5), 277},
    {ALT, hostui_vk_letter('B'), 229},
    {ALT, hostui_vk_digit(8), 112},
    {ALT, hostui_vk_letter('J'), 239},
    {ALT, hostui_vk_digit(9), 113},
    {ALT, hostui_vk_letter('C'), 170},
    {ALT, hostui_vk_digit(0), 114},
    {ALT, hostui_vk_letter('G'), 178},
    {ALT, hostui_vk_digit(1), 115},
    {ALT, hostui_vk_letter('H'), 179},
    {ALT, hostui_vk_letter('A'), 123},
    {ALT, hostui_vk_letter('D'), 256},
    {ALT, hostui_vk_letter('T'), 116},
    {ALT, HOSTUI_VK_RETURN, 256},
    {ALT, hostui_vk_letter('L'), 217},
    {ALT, HOSTUI_VK_PAUSE, 103},
    {ALT, hostui_vk_letter('S'), 216},
    {ALT, HOSTUI_VK_EQUALS, 104},
    {ALT, hostui_vk_letter('M'), 214},
    {ALT, HOSTUI_VK_KP_PLUS, 104},
};

// ---- Setting-bound items ----

constexpr uiwin_toggle_row common_toggles[] = {
    {"Sound", 127},        {"DriveTrueEmulation", 130}, {"WarpMode", 204},          {"WarpMode", 0x100CC},
    {"VirtualDevices", 249}, {"SaveResourcesOnExit", 255}, {"ConfirmOnExit", 258}, {"FullscreenEnabled", 256},
    {"AlwaysOnTop", 257},  {nullptr, 0},
};

constexpr uiwin_radio_choice refresh_choices[] = {{0, 185}, {1, 186}, {2, 187}, {3, 188}, {4, 189}, {5, 190},
                                                  {6, 191}, {7, 192}, {8, 193}, {9, 194}, {10, 195}, {0, 0}};
constexpr uiwin_radio_choice speed_choices[] = {{0, 202},  {10, 201},  {20, 200}, {50, 199},
                                                {100, 198}, {200, 197}, {0, 0}};
constexpr uiwin_radio_choice standard_choices[] = {{-1, 208}, {-2, 209}, {-3, 210}, {0, 0}};
constexpr uiwin_radio_choice start_mode_choices[] = {{0, 174}, {1, 175}, {2, 176}, {3, 177}, {0, 0}};
constexpr uiwin_radio_group common_radio_groups[] = {
    {"RefreshRate", refresh_choices, 0},
    {"Speed", speed_choices, 203},
    {"MachineVideoStandard", standard_choices, 0},
    {"EventStartMode", start_mode_choices, 0},
    {nullptr, nullptr, 0},
};

struct language_row {
    const char *code;
    int command;
};
constexpr language_row language_rows[] = {{"en", 290}, {"de", 291}, {"fr", 292}, {"hu", 293},
                                          {"it", 294}, {"nl", 295}, {"pl", 296}, {"sv", 297}};

const uiwin_toggle_row *machine_toggles = nullptr;
const uiwin_radio_group *machine_radio_groups = nullptr;
uiwin_command_hook machine_hook = nullptr;

void pause_speed_eval()
{
    framesync_pause_speed_eval();
}

// Commands uiwin_command carries out itself (menu ids; accelerators add HOSTUI_ACCEL_FLAG).
constexpr int own_commands[] = {101, 103, 104, 106, 107, 181, 182, 183, 214};
// Bound to a setting, but nothing follows from it on this host: fullscreen has no host mode yet.
constexpr int inert_commands[] = {256};

// A setting-bound command is there only when its setting is: the other program may lack it.
bool toggle_built(const uiwin_toggle_row *table, int command)
{
    for (const uiwin_toggle_row *r = table; r != nullptr && r->name != nullptr; ++r) {
        if (r->command == command && resource_type_of(r->name) == 0) {
            return true;
        }
    }
    return false;
}

bool radio_built(const uiwin_radio_group *table, int command)
{
    for (const uiwin_radio_group *g = table; g != nullptr && g->name != nullptr; ++g) {
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            if (c->command == command && resource_type_of(g->name) == 0) {
                return true;
            }
        }
    }
    return false;
}

void grey_unbuilt(int window, const hostui_menu_item *items)
{
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        if (it->kind == hostui_menu_kind::item) {
            hostui_enable_menu_item(window, it->id, uiwin_command_built(it->id));
        } else if (it->kind == hostui_menu_kind::popup) {
            grey_unbuilt(window, it->sub);
        }
    }
}

bool run_toggle(const uiwin_toggle_row *table, int command)
{
    for (const uiwin_toggle_row *r = table; r != nullptr && r->name != nullptr; ++r) {
        if (r->command == command) {
            resource_flip_bool(r->name, nullptr);
            return true;
        }
    }
    return false;
}

bool run_radio(const uiwin_radio_group *table, int command)
{
    for (const uiwin_radio_group *g = table; g != nullptr && g->name != nullptr; ++g) {
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            if (c->command == command) {
                resource_assign_int(g->name, c->value);
                return true;
            }
        }
    }
    return false;
}

void check_toggles(int window, const uiwin_toggle_row *table)
{
    for (const uiwin_toggle_row *r = table; r != nullptr && r->name != nullptr; ++r) {
        int value = 0;
        // Settings of modules this program does not have keep their items unchecked, quietly.
        if (resource_type_of(r->name) == 0 && resource_fetch_int(r->name, &value) == 0) {
            hostui_check_menu_item(window, r->command, value != 0);
        }
    }
}

} // namespace

void uiwin_set_machine_toggles(const uiwin_toggle_row *table)
{
    machine_toggles = table;
}

void uiwin_set_machine_radio_groups(const uiwin_radio_group *table)
{
    machine_radio_groups = table;
}

void uiwin_set_machine_command_hook(uiwin_command_hook hook)
{
    machine_hook = hook;
}

void uiwin_refresh_menu_state() {}

const hostui_menu_item *uiwin_machine_menu(int machine_class)
{
    // The C64DTV menu is built with that machine; until then it shares the C64's.
    (void)machine_class;
    return c64_menu;
}

std::span<const hostui_accel> uiwin_machine_accelerators(int machine_class)
{
    std::span<const hostui_accel> all(accelerators);
    // The C64DTV has no cartridge port, so no freeze key (the first entry).
    return machine_class == 99 ? all.subspan(1) : all;
}

std::span<const uiwin_toggle_row> uiwin_common_toggles()
{
    return {common_toggles, std::size(common_toggles) - 1};
}

std::span<const uiwin_radio_group> uiwin_common_radio_groups()
{
    return {common_radio_groups, std::size(common_radio_groups) - 1};
}

namespace {

// The deck keys and the tape detach are there when the program has a tape port.
constexpr int FIRST_DATASETTE_KEY = 219;
constexpr int LAST_DATASETTE_KEY = 225;
constexpr int DETACH_TAPE = 117;

bool tape_command(int c)
{
    return c == DETACH_TAPE || (c >= FIRST_DATASETTE_KEY && c <= LAST_DATASETTE_KEY);
}

// Start (219) comes before Stop (220) in the numbering; the other keys follow the deck's command order.
int datasette_key_command(int c)
{
    return c == 219 ? DATASETTE_CONTROL_START : c == 220 ? DATASETTE_CONTROL_STOP : c - 219;
}

} // namespace

bool uiwin_command_built(int command)
{
    const int c = command & ~HOSTUI_ACCEL_FLAG;
    if (tape_command(c)) {
        return tape_image_attached() != nullptr;
    }
    if (std::find(std::begin(own_commands), std::end(own_commands), c) != std::end(own_commands)) {
        return true;
    }
    if (std::find(std::begin(inert_commands), std::end(inert_commands), c) != std::end(inert_commands)) {
        return false;
    }
    if (c == 336) {
        return resource_type_of("SoundRecordDeviceName") == 1;
    }
    for (const language_row &l : language_rows) {
        if (l.command == c) {
            return true;
        }
    }
    return toggle_built(common_toggles, c) || toggle_built(machine_toggles, c) || radio_built(common_radio_groups, c) ||
           radio_built(machine_radio_groups, c);
}

void uiwin_update_menu_state(int window)
{
    const hostui_window *w = hostui_find_window(window);
    if (w != nullptr) {
        grey_unbuilt(window, w->menu);
    }
}

void uiwin_command(int window, int c)
{
    if (machine_hook != nullptr) {
        machine_hook(c, window);
    }
    if (machine_hook == nullptr && !uiwin_command_built(c)) {
        // Its item is greyed; its shortcut key gets a word instead of nothing.
        uiwin_post_status_text("This function is not available yet.", 1);
        return;
    }
    switch (c) {
    case 101:
    case 0x10065:
        hostui_post_simple(window, hostui_msg::close);
        return;
    case 103:
    case 0x10067:
        uiwin_toggle_pause();
        return;
    case 104:
    case 0x10068:
        uiwin_frame_advance();
        return;
    case 106:
    case 107:
    case 0x1006A:
    case 0x1006B:
        pause_speed_eval();
        machine_request_reset((c & 0xFFFF) == 106 ? 1 : 0);
        return;
    case 181:
        if (resource_save_config(nullptr) < 0) {
            uiwin_error_box("%s", uiwin_text(45, "Cannot save settings."));
        } else {
            uiwin_info_box("%s", uiwin_text(189, "Settings saved successfully."));
        }
        return;
    case 182:
        if (resource_load_config(nullptr) < 0) {
            uiwin_error_box("%s", uiwin_text(53, "Cannot load settings."));
        } else {
            uiwin_info_box("%s", uiwin_text(197, "Settings loaded successfully."));
        }
        return;
    case 183:
        resource_apply_factory_all();
        uiwin_info_box("%s", uiwin_text(61, "Default settings restored."));
        return;
    case 336:
        resource_assign_string("SoundRecordDeviceName", "");
        return;
    case 214:
    case 0x100D6:
        // The session starts at the next instruction boundary.
        mon_request_entry_trap();
        return;
    default:
        break;
    }
    if (tape_command(c & 0xFFFF)) {
        if ((c & 0xFFFF) == DETACH_TAPE) {
            tape_request_detach(1);
        } else {
            datasette_issue_command(datasette_key_command(c & 0xFFFF));
        }
        return;
    }
    for (const language_row &l : language_rows) {
        if (l.command == c) {
            resource_assign_string("Language", l.code);
            return;
        }
    }
    if (run_toggle(common_toggles, c) || run_toggle(machine_toggles, c) || run_radio(common_radio_groups, c) ||
        run_radio(machine_radio_groups, c)) {
        return;
    }
}

void uiwin_update_menu_checks(int window)
{
    check_toggles(window, common_toggles);
    check_toggles(window, machine_toggles);
    for (const uiwin_radio_group *g = common_radio_groups; g->name != nullptr; ++g) {
        int value = 0;
        if (resource_type_of(g->name) != 0 || resource_fetch_int(g->name, &value) != 0) {
            continue;
        }
        if (g->default_command != 0) {
            hostui_check_menu_item(window, g->default_command, false);
        }
        bool matched = false;
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            const bool on = !matched && c->value == value;
            matched = matched || on;
            hostui_check_menu_item(window, c->command, on);
        }
        if (!matched && g->default_command != 0) {
            hostui_check_menu_item(window, g->default_command, true);
        }
    }
    for (const uiwin_radio_group *g = machine_radio_groups; g != nullptr && g->name != nullptr; ++g) {
        int value = 0;
        if (resource_type_of(g->name) != 0 || resource_fetch_int(g->name, &value) != 0) {
            continue;
        }
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            hostui_check_menu_item(window, c->command, c->value == value);
        }
    }
    hostui_check_menu_item(window, 103, uiwin_is_paused() != 0);
    const char *language = nullptr;
    resource_fetch_string("Language", &language);
    for (const language_row &l : language_rows) {
        hostui_check_menu_item(window, l.command, language != nullptr && std::strcmp(language, l.code) == 0);
    }
}

} // namespace ktr
