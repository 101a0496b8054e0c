// Menu command dispatch, the machine's menu and accelerators, and the setting-bound menu items.
#include "win/uiwin_menu.h"

#include "core/translate.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "core/event.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/resources.h"
#include "core/resources_file.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "core/lib.h"
#include "host/winhost.h"
#include "media/attach.h"
#include "media/datasette.h"
#include "media/fliplist.h"
#include "media/tap.h"
#include "media/tape.h"
#include "media/tapeimage.h"
#include "monitor/mon.h"
#include "monitor/mon_machine.h"
#include "win/c64ui.h"
#include "win/statusbar.h"
#include "win/uicart.h"
#include "win/uidialog.h"
#include "win/uidialog_commands.h"
#include "win/uiwin.h"
#include "win/uiwin_fullscreen.h"
#include "core/framesync.h"

namespace ktr {

namespace {

using K = hostui_menu_kind;
// Builds a plain entry. The id is what uiwin_command receives. The key named after the tab is
// label text only: the key itself works through the accelerators table, so a changed shortcut has
// to be changed in both places.
constexpr hostui_menu_item I(int id, const char *text) { return {K::item, id, text, nullptr}; }
// Builds a submenu entry. It has no command of its own (id 0) and points at another table, which
// must be defined earlier in the file and end with E.
constexpr hostui_menu_item P(const char *text, const hostui_menu_item *sub) { return {K::popup, 0, text, sub}; }
constexpr hostui_menu_item S{K::separator, 0, nullptr, nullptr};
// The end mark of a menu table. Tables are passed as bare pointers without a length, and
// grey_unbuilt walks on until it meets this kind, so a table without it would be read past its
// end.
constexpr hostui_menu_item E{K::end, 0, nullptr, nullptr};

// ---- Menu 101 (C64, English) ----

constexpr hostui_menu_item attach_disk[] = {I(112, "Drive &8\tAlt+8"), I(113, "Drive &9\tAlt+9"),
                                            I(114, "Drive 1&0\tAlt+0"), I(115, "Drive &11\tAlt+1"), E};
// Ids 119 to 122 must stay consecutive and in unit order, because cmd_detach works out the unit
// number from the id.
constexpr hostui_menu_item detach_disk[] = {I(119, "Drive &8"), I(120, "Drive &9"), I(121, "Drive 1&0"),
                                            I(122, "Drive &11"), S, I(123, "&All\tAlt+A"), E};
// Ids 226 to 229 act at once through cmd_fliplist, while 230 and 231 open a file chooser in
// cmd_fliplist_file.
constexpr hostui_menu_item flip_list[] = {I(226, "&Add current image\tAlt+I"), I(227, "&Remove current image\tAlt+K"),
                                          I(228, "Attach &next image\tAlt+N"), I(229, "Attach &previous image\tAlt+B"),
                                          S, I(230, "&Load flip list"), I(231, "&Save flip list"), E};
// Stop is shown first although its id, 220, follows Start's 219. cmd_datasette_key depends on
// these ids, so reordering the lines is harmless but renumbering them is not.
constexpr hostui_menu_item datasette[] = {I(220, "S&top"),   I(219, "&Start"),  I(221, "&Forward"),
                                          I(222, "&Rewind"), I(223, "Re&cord"), I(224, "R&eset"),
                                          I(225, "Reset C&ounter"), E};
// These ids have no row in this file's command tables. They work when the machine's check, a
// dialog or a bound handler claims them, and are greyed otherwise.
constexpr hostui_menu_item expert[] = {I(163, "Enable"), I(164, "Off"), I(165, "Prg"), I(166, "On"), E};
// The image choices are claimed from outside this file too. When nothing claims them, a command
// between 134 and 167 is answered with the "no cartridge port" text from unbuilt_reason.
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
// Ids 108 to 111 stand for drive indexes 0 to 3, and drive_present greys those without a drive
// context. Hard and soft reset share one handler that tells them apart by id.
constexpr hostui_menu_item reset_menu[] = {I(106, "&Hard\tCtrl+Alt+R"), I(107, "&Soft\tAlt+R"), S,
                                           I(108, "Drive #&8"),         I(109, "Drive #&9"),     I(110, "Drive #1&0"),
                                           I(111, "Drive #&11"),        E};
// Submenus are referred to by address, so attach_disk, detach_disk, flip_list and reset_menu are
// the same tables in the C64DTV's file menu, and a change to one shows up in both machines.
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
// The four entries are the choices of the "EventStartMode" setting, values 0 to 3 in this order,
// listed again in start_mode_choices.
constexpr hostui_menu_item start_mode[] = {I(174, "&Save new snapshot"), I(175, "&Load existing snapshot"),
                                           I(176, "Start with &reset"), I(177, "Overwrite &Playback"), E};
// Used by both machines. Command 336 is greyed unless the program has the sound recording setting,
// while 172, 173, 178 and 179 go to cmd_history.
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
// The ids run in step with the "RefreshRate" values: 185 is 0 for automatic, 186 is 1, and so on
// up to 195 for 10. refresh_choices holds the pairs and must follow any change here.
constexpr hostui_menu_item refresh_menu[] = {I(185, "&Auto"), I(186, "1/&1"), I(187, "1/&2"), I(188, "1/&3"),
                                             I(189, "1/&4"),  I(190, "1/&5"), I(191, "1/&6"), I(192, "1/&7"),
                                             I(193, "1/&8"),  I(194, "1/&9"), I(195, "1/1&0"), E};
// Custom (203) is not one of the listed speeds. It is the group's default command, ticked when the
// current speed matches none of the others.
constexpr hostui_menu_item speed_menu[] = {I(197, "&200%"),     I(198, "&100%"),  I(199, "&50%"), I(200, "&20%"),
                                           I(201, "1&0%"),      I(202, "No &limit"), S,        I(203, "&Custom"),
                                           E};
constexpr hostui_menu_item video_standard[] = {I(208, "&PAL-G"), I(209, "&NTSC-M"), I(210, "&Old NTSC-M"), E};
// Sound, warp, fullscreen, always on top, drive emulation and device traps are bound through
// common_toggles. The canvas entries such as 128, 129 and 264 have no row there and need the
// machine's table, a dialog or a bound handler to be enabled.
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
// Commands 181 to 183 have fixed handlers, and 255 and 258 flip settings from common_toggles. The
// entries that end in dots rely on the dialogs or on bound handlers.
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
// The C64's menu bar. It offers no language submenu, yet commands 290 to 297 are still carried out
// by uiwin_command if they arrive.
constexpr hostui_menu_item c64_menu[] = {P("&File", file_menu),         P("Sna&pshot", snapshot_menu),
                                         P("&Options", options_menu),   P("S&ettings", settings_menu),
                                         P("&Help", help_menu),         E};

// ---- Menu 109 (C64DTV, English) ----

constexpr hostui_menu_item dtv_flash[] = {I(124, "Attach &flash rom image"), I(125, "&Detach flash rom image"),
                                          I(126, "&Create new flash rom image"), E};
// Unlike the C64's file menu, this one has no deck controls, cartridge entries or freeze item.
// uiwin_menus leaves out the freeze key to match.
constexpr hostui_menu_item dtv_file_menu[] = {I(105, "&Autostart disk image..."),
                                              S,
                                              P("Attach &disk image", attach_disk),
                                              P("D&etach disk image", detach_disk),
                                              P("&Flip list", flip_list),
                                              S,
                                              I(116, "Attach &tape image...\tAlt+T"),
                                              I(117, "Detac&h tape image"),
                                              S,
                                              P("DTV flash &rom image", dtv_flash),
                                              S,
                                              I(103, "&Pause\tAlt+Pause"),
                                              I(214, "&Monitor\tAlt+M"),
                                              P("&Reset", reset_menu),
                                              S,
                                              I(101, "E&xit\tAlt+X"),
                                              E};
// Differs from options_menu by the flash filesystem (131) and PS/2 mouse (243) entries. The rest
// is repeated by hand, so a new common option has to be added to both tables.
constexpr hostui_menu_item dtv_options_menu[] = {P("&Refresh rate", refresh_menu),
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
                                                 I(131, "&True flash filesystem"),
                                                 P("Vide&o standard", video_standard),
                                                 S,
                                                 I(240, "Emulator &Identification"),
                                                 I(243, "&PS/2 mouse emulation"),
                                                 I(242, "&Grab mouse events\tAlt+Q"),
                                                 E};
// A shorter counterpart of settings_menu, with the C64DTV's own dialog (337) and without the
// cartridge submenu. The save, load and default commands carry the same ids, so the same handlers
// serve both.
constexpr hostui_menu_item dtv_settings_menu[] = {I(265, "&Video settings..."),
                                                  I(133, "&Drive settings..."),
                                                  I(205, "VIC-II settings..."),
                                                  I(211, "&Joystick settings..."),
                                                  I(284, "&Keyboard settings..."),
                                                  I(212, "S&ound settings..."),
                                                  I(259, "S&ID settings..."),
                                                  I(279, "&ROM settings..."),
                                                  I(267, "RA&M settings..."),
                                                  I(337, "&C64DTV settings..."),
                                                  S,
                                                  I(181, "&Save current settings"),
                                                  I(182, "&Load saved settings"),
                                                  I(183, "Set de&fault settings"),
                                                  S,
                                                  I(255, "Save settings on e&xit"),
                                                  I(258, "&Confirm on exit"),
                                                  E};
// The ids must agree with language_rows, which gives the language code for each command and drives
// the tick.
constexpr hostui_menu_item language_menu[] = {I(290, "&English"), I(291, "&German"),    I(292, "&French"),
                                              I(293, "&Hungarian"), I(294, "&Italian"), I(295, "&Dutch"),
                                              I(296, "&Polish"),  I(297, "&Swedish"),   E};
constexpr hostui_menu_item dtv_menu[] = {P("&File", dtv_file_menu),         P("Sna&pshot", snapshot_menu),
                                         P("&Options", dtv_options_menu),   P("S&ettings", dtv_settings_menu),
                                         P("&Language", language_menu),     P("&Help", help_menu),
                                         E};

// ---- Accelerators (Alt, and Ctrl+Alt for the hard reset) ----

constexpr int ALT = HOSTUI_MOD_ALT;
// The freeze key has to stay the first row: uiwin_menus drops exactly one row from the front for
// the C64DTV. Two keys may share a command, as Alt+D and Alt+Return do for 256. A key needs a
// command some part claims, or pressing it only brings up a status text.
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

// The list ends at command 0, not at value 0: the first row has value 0 and is a real choice. A
// choice therefore can never use command 0.
constexpr uiwin_radio_choice refresh_choices[] = {{0, 185}, {1, 186}, {2, 187}, {3, 188}, {4, 189}, {5, 190},
                                                  {6, 191}, {7, 192}, {8, 193}, {9, 194}, {10, 195}, {0, 0}};
// Value 0 means no limit. The other values are percentages, so command 199 sets "Speed" to 50.
constexpr uiwin_radio_choice speed_choices[] = {{0, 202},  {10, 201},  {20, 200}, {50, 199},
                                                {100, 198}, {200, 197}, {0, 0}};
// The values are negative, so a plain 0 or a positive "MachineVideoStandard" leaves all three
// entries unticked.
constexpr uiwin_radio_choice standard_choices[] = {{-1, 208}, {-2, 209}, {-3, 210}, {0, 0}};
constexpr uiwin_radio_choice start_mode_choices[] = {{0, 174}, {1, 175}, {2, 176}, {3, 177}, {0, 0}};
// The third field is the command ticked when no choice matches the setting, or 0 for none. It is
// not a choice itself, so run_radio and radio_built do not find it, and 203 has to be claimed by
// some other part to be enabled.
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
// Read in three places: uiwin_command_built enables the commands, uiwin_command writes the code
// into "Language", and uiwin_update_menu_checks compares it with the setting.
constexpr language_row language_rows[] = {{"en", 290}, {"de", 291}, {"fr", 292}, {"hu", 293},
                                          {"it", 294}, {"nl", 295}, {"pl", 296}, {"sv", 297}};

// Null until the machine registers its tables. The functions that walk them accept null as an
// empty table. Only the pointer is kept, so a registered table must stay alive as long as it is
// set.
const uiwin_toggle_row *machine_toggles = nullptr;
const uiwin_radio_group *machine_radio_groups = nullptr;
// The hook acts on commands and the check says which ones the machine handles. They are set
// together in uiwin_set_machine_command_hook and should cover the same ids, or an item is enabled
// that does nothing.
uiwin_command_hook machine_hook = nullptr;
bool (*machine_check)(int command) = nullptr;

// Called by the machine reset, the drive reset and the fullscreen switch before they start their
// work.
void pause_speed_eval()
{
    framesync_pause_speed_eval();
}

// This flag is or-ed into a command's id to form its key variant. Handlers take it off again with
// & 0xFFFF before they compare ids. The row 0x100CC in common_toggles is such a variant: 0xCC is
// 204, the warp command.
constexpr int ACCEL = HOSTUI_ACCEL_FLAG;

// ---- The fixed commands ----

void cmd_close(int window, int)
{
    // Exit just posts a close message to the window. Nothing is shut down inside this handler.
    hostui_post_simple(window, hostui_msg::close);
}

void cmd_pause(int, int)
{
    uiwin_toggle_pause();
}

void cmd_frame_advance(int, int)
{
    uiwin_frame_advance();
}

void cmd_reset(int, int c)
{
    pause_speed_eval();
    // With the flag masked off, 106 gives 1 from the menu and from the key alike, and 107 gives 0.
    machine_request_reset((c & 0xFFFF) == 106 ? 1 : 0);
}

bool drive_present(int c)
{
    // 108 gives index 0 for drive 8, and 111 gives 3 for drive 11. The bounds are tested before
    // the array is read, so other ids yield false.
    const int index = (c & 0xFFFF) - 108;
    return index >= 0 && index < DRIVE_NUM && drive_contexts[index] != nullptr;
}

void cmd_drive_reset(int, int c)
{
    pause_speed_eval();
    // The same test greys the menu item. Repeating it here keeps a null drive context from being
    // passed on if the handler is reached another way.
    if (drive_present(c)) {
        drivecpu_reset(drive_contexts[(c & 0xFFFF) - 108]);
    }
}

void cmd_detach(int, int c)
{
    // For example, 121 gives 8 + 121 - 119 = unit 10.
    attach_detach_disk_image(8 + (c & 0xFFFF) - 119);
}

void cmd_detach_all(int, int)
{
    for (int unit = 8; unit <= 11; ++unit) {
        attach_detach_disk_image(unit);
    }
}

void cmd_history(int, int c)
{
    // Recording and playback each use one command both to start and to stop, decided by what the
    // event system is doing at that moment. The default branch is 179, the one other id that
    // fixed_commands sends here.
    switch (c & 0xFFFF) {
    case 172:
        event_is_recording() != 0 ? event_recording_stop() : event_recording_begin();
        break;
    case 173:
        event_is_replaying() != 0 ? event_replay_stop() : event_replay_begin();
        break;
    case 178:
        event_mark_milestone();
        break;
    default:
        event_return_to_milestone();
        break;
    }
}

void cmd_save_settings(int, int)
{
    if (resource_save_config(nullptr) < 0) {
        uiwin_error_box("%s", uiwin_text(45, "Cannot save settings."));
    } else {
        uiwin_info_box("%s", uiwin_text(189, "Settings saved successfully."));
    }
    // The rings of disk images go with the settings, to the default fliplist file.
    char *fliplist = winhost_default_fliplist_name(machine_current != nullptr ? machine_current->name : "C64");
    // This part runs whether or not the settings were written. The name is an allocated string
    // that belongs to this function once returned, so it is released after use, and a null name
    // skips the store.
    if (fliplist != nullptr) {
        fliplist_store_to_file(-1, fliplist);
        heap_release(fliplist);
    }
}

void cmd_fliplist(int, int c)
{
    switch (c & 0xFFFF) {
    case 226:
        fliplist_add_current_image();
        break;
    case 227:
        // The flip list commands in this handler work on unit 8, whichever drive is in use.
        fliplist_remove_entry(8, nullptr);
        break;
    default:
        // 228 passes true for the next image and 229 false for the previous one.
        fliplist_attach_neighbour(8, (c & 0xFFFF) == 228);
        break;
    }
}

// The flip list files of all four units, through the file chooser.
void cmd_fliplist_file(int window, int c)
{
    // One handler covers both directions: 231 saves and 230 loads, with the chooser's title and
    // mode picked to suit.
    const bool save = (c & 0xFFFF) == 231;
    std::optional<std::string> file =
        dlglib_choose_file_simple(window, save ? uiwin_text(293, "Save flip list file") : uiwin_text(277, "Load flip list file"),
                                  FILTER_FLIPLIST, save ? DLGLIB_SAVE : DLGLIB_OPEN, 0);
    // No file was chosen, which ends the command without a message.
    if (!file) {
        return;
    }
    if (save) {
        // The length is tested first because size() - 4 is unsigned and would wrap round for a
        // shorter name. "games" becomes "games.zfl", while "games.zfl" is left as it is.
        if (file->size() < 4 || file->compare(file->size() - 4, 4, ".zfl") != 0) {
            *file += ".zfl";
        }
        if (fliplist_store_to_file(-1, file->c_str()) != 0) {
            uiwin_error_box("%s", uiwin_text(301, "Cannot write flip list file"));
        }
    } else if (fliplist_load_from_file(-1, file->c_str(), false) != 0) {
        uiwin_error_box("%s", uiwin_text(285, "Cannot read flip list file"));
    }
}

void cmd_load_settings(int, int)
{
    if (resource_load_config(nullptr) < 0) {
        uiwin_error_box("%s", uiwin_text(53, "Cannot load settings."));
    } else {
        uiwin_info_box("%s", uiwin_text(197, "Settings loaded successfully."));
    }
}

void cmd_factory_settings(int, int)
{
    resource_apply_factory_all();
    uiwin_info_box("%s", uiwin_text(61, "Default settings restored."));
}

void cmd_monitor(int, int)
{
    // A paused machine stands inside its pause loop; the monitor waits for it to run.
    if (uiwin_is_paused() == 0) {
        // Requests a trap instead of opening the monitor directly. While the machine is paused the
        // command does nothing.
        mon_request_entry_trap();
    }
}


void cmd_fullscreen(int window, int)
{
    pause_speed_eval();
    fullscreen_toggle(window);
}

void cmd_stop_sound_recording(int, int)
{
    resource_assign_string("SoundRecordDeviceName", "");
    uiwin_post_status_text(uiwin_text(1405, "Sound Recording stopped..."), 1);
}

bool sound_recording_built(int)
{
    // Type 1 goes with a setting assigned as a string, as the handler above does. Items bound to
    // integer settings test for type 0 instead.
    return resource_type_of("SoundRecordDeviceName") == 1;
}

// The deck keys and the tape detach are there while a tape is in the deck.
bool tape_attached(int)
{
    // The deck's slot is always there; a tape is in it when it holds a file.
    const tape_image_handle *tape = tape_image_attached();
    return tape != nullptr && tape->name != nullptr;
}

void cmd_detach_tape(int, int)
{
    tape_request_detach(1);
}

// Start (219) comes before Stop (220) in the numbering; the other keys follow the deck's command order.
void cmd_datasette_key(int, int c)
{
    const int key = c & 0xFFFF;
    // Start and Stop are matched by id. The remaining keys are the id less 219: 221 gives 2, and
    // 225 gives 6. The control codes of the datasette code must keep that order, since no table
    // stands between them.
    datasette_issue_command(key == 219 ? DATASETTE_CONTROL_START : key == 220 ? DATASETTE_CONTROL_STOP : key - 219);
}

// built receives the command, so one function can answer for several rows, as drive_present does
// for 108 to 111. It is asked again whenever it matters, so it may depend on changing state such
// as a tape in the deck.
struct fixed_command {
    int command;
    uiwin_command_handler handler;
    bool (*built)(int command);  // null: always there
};

// The freeze button is there when the machine has a cartridge port.
void cmd_freeze(int, int)
{
    // Hooks may be absent on a machine without a cartridge port, so the pointer is tested here as
    // well as in freeze_built.
    if (mon_cartridge_hooks.freeze != nullptr) {
        mon_cartridge_hooks.freeze();
    }
}

bool freeze_built(int)
{
    return mon_cartridge_hooks.freeze != nullptr;
}

// Rows are matched on the whole command value, flag included, so a command reachable by key needs
// a second row with ACCEL. Without it the menu item would work while its shortcut is answered as
// unavailable.
constexpr fixed_command fixed_commands[] = {
    {215, cmd_freeze, freeze_built},
    {215 | ACCEL, cmd_freeze, freeze_built},
    {101, cmd_close, nullptr},
    {101 | ACCEL, cmd_close, nullptr},
    {103, cmd_pause, nullptr},
    {103 | ACCEL, cmd_pause, nullptr},
    {104, cmd_frame_advance, nullptr},
    {104 | ACCEL, cmd_frame_advance, nullptr},
    {106, cmd_reset, nullptr},
    {107, cmd_reset, nullptr},
    {106 | ACCEL, cmd_reset, nullptr},
    {107 | ACCEL, cmd_reset, nullptr},
    {108, cmd_drive_reset, drive_present},
    {109, cmd_drive_reset, drive_present},
    {110, cmd_drive_reset, drive_present},
    {111, cmd_drive_reset, drive_present},
    {117, cmd_detach_tape, tape_attached},
    {119, cmd_detach, nullptr},
    {120, cmd_detach, nullptr},
    {121, cmd_detach, nullptr},
    {122, cmd_detach, nullptr},
    {123, cmd_detach_all, nullptr},
    {123 | ACCEL, cmd_detach_all, nullptr},
    {172, cmd_history, nullptr},
    {173, cmd_history, nullptr},
    {178, cmd_history, nullptr},
    {179, cmd_history, nullptr},
    {178 | ACCEL, cmd_history, nullptr},
    {179 | ACCEL, cmd_history, nullptr},
    {181, cmd_save_settings, nullptr},
    {219, cmd_datasette_key, tape_attached},
    {220, cmd_datasette_key, tape_attached},
    {221, cmd_datasette_key, tape_attached},
    {222, cmd_datasette_key, tape_attached},
    {223, cmd_datasette_key, tape_attached},
    {224, cmd_datasette_key, tape_attached},
    {225, cmd_datasette_key, tape_attached},
    {226, cmd_fliplist, nullptr},
    {227, cmd_fliplist, nullptr},
    {228, cmd_fliplist, nullptr},
    {229, cmd_fliplist, nullptr},
    {230, cmd_fliplist_file, nullptr},
    {231, cmd_fliplist_file, nullptr},
    {226 | ACCEL, cmd_fliplist, nullptr},
    {227 | ACCEL, cmd_fliplist, nullptr},
    {228 | ACCEL, cmd_fliplist, nullptr},
    {229 | ACCEL, cmd_fliplist, nullptr},
    {182, cmd_load_settings, nullptr},
    {183, cmd_factory_settings, nullptr},
    {214, cmd_monitor, nullptr},
    {214 | ACCEL, cmd_monitor, nullptr},
    {256, cmd_fullscreen, nullptr},
    {256 | ACCEL, cmd_fullscreen, nullptr},
    {336, cmd_stop_sound_recording, sound_recording_built},
};

// Commands bound by the parts that build them after this file (dialogs, media choosers, ...).
std::map<int, uiwin_command_handler> &bound_commands()
{
    // Created on the first call, so another part can bind commands during its own start-up without
    // depending on the order in which files are initialised.
    static std::map<int, uiwin_command_handler> bound;
    return bound;
}

const fixed_command *find_fixed(int command)
{
    // Returns the first row with exactly this value, or null. The pointer is into a constant table
    // and stays valid.
    for (const fixed_command &f : fixed_commands) {
        if (f.command == command) {
            return &f;
        }
    }
    return nullptr;
}

// Why a command whose item is greyed does nothing, said when its key is pressed.
const char *unbuilt_reason(int command)
{
    // The flag is dropped so that a shortcut gets the same reason as its menu item.
    const int c = command & 0xFFFF;
    struct range {
        int first;
        int last;
        const char *reason;
    };
    // Both ends are included and the first match wins. The texts are also translation keys, as
    // uiwin_greyed_reason hands them to lang_translate, so rewording one can lose its translation.
    static constexpr range ranges[] = {
        {117, 117, "There is no tape in the datasette."},
        {219, 225, "There is no tape in the datasette."},
        {134, 167, "This machine has no cartridge port."},
    };
    for (const range &r : ranges) {
        if (c >= r.first && c <= r.last) {
            return r.reason;
        }
    }
    return "This function is not available yet.";
}

// A setting-bound command is there only when its setting is: the other program may lack it.
bool toggle_built(const uiwin_toggle_row *table, int command)
{
    // A null table or the closing row with a null name ends the walk. A row whose setting is
    // absent or not an integer is passed over, and a later row with the same command may still
    // match.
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
        // The inner list ends at command 0. The group's default command is not looked at, so it
        // does not count as built here.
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
    // Goes down through the submenus by calling itself on each popup's table. The popups
    // themselves are not greyed, so one whose entries are all grey can still be opened.
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        if (it->kind == hostui_menu_kind::item) {
            // uiwin_command asks the same question before it runs anything, which keeps greyed
            // items and refused commands in agreement.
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
            // True means that the command belongs to this table, not that the setting was changed.
            // The dispatcher then stops looking.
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
                // For example, command 209 writes -2 to "MachineVideoStandard". Choosing the
                // current value again assigns it once more.
                resource_assign_int(g->name, c->value);
                return true;
            }
        }
    }
    return false;
}

void check_toggles(int window, const uiwin_toggle_row *table)
{
    // The walk allows for a null table because the machine's table is passed in here as well as
    // the common one.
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
    // The table is not copied. It must end with a row whose name is null, and passing null takes
    // the machine's items away.
    machine_toggles = table;
}

void uiwin_set_machine_radio_groups(const uiwin_radio_group *table)
{
    // As with the toggles, only the pointer is stored and a null name closes the table. Each
    // group's choice list needs its own closing row with command 0.
    machine_radio_groups = table;
}

void uiwin_set_machine_command_hook(uiwin_command_hook hook, bool (*handles)(int command))
{
    // Set both or neither: the hook is called for any command, but one the check does not claim is
    // still refused unless another part knows it.
    machine_hook = hook;
    machine_check = handles;
}

void uiwin_refresh_menu_state() {}

// Returns a reference to static data, so callers may keep it. Each entry ties a machine to its
// menu, its keys and its start-up function.
const uiwin_menu_set &uiwin_menus(machine_menu_set set)
{
    // The C64DTV has no cartridge port, so no freeze key (the first accelerator).
    static const uiwin_menu_set sets[] = {
        {machine_menu_set::c64, c64_menu, accelerators, c64ui_init},
        {machine_menu_set::c64dtv, dtv_menu, std::span<const hostui_accel>(accelerators).subspan(1), c64dtvui_init},
    };
    for (const uiwin_menu_set &s : sets) {
        if (s.set == set) {
            return s;
        }
    }
    // A set that is not in the list gets the C64's entry, so the caller never has to deal with an
    // empty result.
    return sets[0];
}

const hostui_menu_item *uiwin_machine_menu(machine_menu_set set)
{
    return uiwin_menus(set).menu;
}

std::span<const hostui_accel> uiwin_machine_accelerators(machine_menu_set set)
{
    return uiwin_menus(set).accelerators;
}

std::span<const uiwin_toggle_row> uiwin_common_toggles()
{
    // One less than the array's size, so the closing null row stays out of the span and callers
    // can read each name without a test.
    return {common_toggles, std::size(common_toggles) - 1};
}

std::span<const uiwin_radio_group> uiwin_common_radio_groups()
{
    // The closing row is left out here too. The choice lists inside the groups are still ended by
    // command 0.
    return {common_radio_groups, std::size(common_radio_groups) - 1};
}

// Tells whether any part can carry out the command right now, and serves both the greying of items
// and the check before dispatch. Its sources must match those uiwin_command tries, or an enabled
// item would do nothing.
bool uiwin_command_built(int c)
{
    if (machine_check != nullptr && machine_check(c)) {
        // The machine's claim is final, even over a fixed command whose own test would say no.
        return true;
    }
    if (uidialog_command_built(c)) {
        return true;
    }
    if (bound_commands().count(c) != 0) {
        return true;
    }
    if (const fixed_command *f = find_fixed(c)) {
        // Once a fixed row is found its answer stands: a false from its test is not followed by a
        // look at the languages or settings tables.
        return f->built == nullptr || f->built(c);
    }
    for (const language_row &l : language_rows) {
        if (l.command == c) {
            return true;
        }
    }
    return toggle_built(common_toggles, c) || toggle_built(machine_toggles, c) || radio_built(common_radio_groups, c) ||
           radio_built(machine_radio_groups, c);
}

void uiwin_bind_command(int command, uiwin_command_handler handler)
{
    // A null handler removes the binding, which gives the command back to the fixed row or table
    // behind it. Binding a command again replaces the earlier handler.
    if (handler == nullptr) {
        bound_commands().erase(command);
    } else {
        bound_commands()[command] = handler;
    }
}

void uiwin_bind_commands(std::span<const uiwin_command_binding> bindings)
{
    // Applied in order, so if a command appears twice the later entry wins.
    for (const uiwin_command_binding &b : bindings) {
        uiwin_bind_command(b.command, b.handler);
    }
}

const char *uiwin_greyed_reason(int command)
{
    const int c = command & 0xFFFF;
    // The deck commands are answered first, as these items are greyed when no tape is in the deck.
    if (c == 117 || (c >= 219 && c <= 225)) {
        return lang_translate("There is no tape in the datasette.");
    }
    // 156 lies inside the range that unbuilt_reason explains with a lacking port. When 155 is
    // available the machine does have a port, so the text speaks of the cartridge instead.
    if (c == 156 && uiwin_cartridge_command_built(155)) {
        return lang_translate("There is no cartridge in the port.");
    }
    return lang_translate(unbuilt_reason(c));
}

void uiwin_update_menu_state(int window)
{
    const hostui_window *w = hostui_find_window(window);
    // An unknown window is ignored, and a window without a menu passes null, which ends the walk
    // at once. fullscreen_enter takes the menu away in this manner.
    if (w != nullptr) {
        grey_unbuilt(window, w->menu);
    }
}

// Runs one command from a menu item or a key. After the machine's hook and the availability check,
// the first part that knows the command takes it: dialogs, bound handlers, fixed handlers,
// languages, and last the setting tables. A bound handler therefore replaces a fixed one with the
// same id.
void uiwin_command(int window, int c)
{
    // The machine sees every command first, also those handled below.
    if (machine_hook != nullptr) {
        // The hook's call does not end the dispatch. A command that it acts on and that also
        // stands in a table below is carried out twice, so an id should have one owner.
        machine_hook(c, window);
    }
    // Asked after the hook has run, so the answer reflects whatever the hook has just changed.
    if (!uiwin_command_built(c)) {
        // Its item is greyed; its shortcut key gets a word instead of nothing.
        uiwin_post_status_text(uiwin_greyed_reason(c), 1);
        return;
    }
    // The dialogs answer their own commands first.
    if (uidialog_command(window, c)) {
        return;
    }
    const auto bound = bound_commands().find(c);
    if (bound != bound_commands().end()) {
        bound->second(window, c);
        return;
    }
    // Its availability test has already passed above, so the handler is called straight away.
    if (const fixed_command *f = find_fixed(c)) {
        f->handler(window, c);
        return;
    }
    for (const language_row &l : language_rows) {
        if (l.command == c) {
            // Set even when it is the current language already.
            resource_assign_string("Language", l.code);
            return;
        }
    }
    // Evaluation stops at the first table that claims the command, the common toggles ahead of the
    // machine's. A command handled just by the machine's hook finds no match here and ends
    // quietly.
    if (run_toggle(common_toggles, c) || run_toggle(machine_toggles, c) || run_radio(common_radio_groups, c) ||
        run_radio(machine_radio_groups, c)) {
        return;
    }
}

// Brings the ticks in line with the current settings. It changes no setting, and it leaves the
// items of settings the program lacks as they are.
void uiwin_update_menu_checks(int window)
{
    check_toggles(window, common_toggles);
    check_toggles(window, machine_toggles);
    for (const uiwin_radio_group *g = common_radio_groups; g->name != nullptr; ++g) {
        int value = 0;
        if (resource_type_of(g->name) != 0 || resource_fetch_int(g->name, &value) != 0) {
            continue;
        }
        // Cleared first and set again below if needed, so moving from a custom speed to a listed
        // one does not leave two ticks.
        if (g->default_command != 0) {
            hostui_check_menu_item(window, g->default_command, false);
        }
        bool matched = false;
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            // matched lets through the first choice with the value and no other, so a group whose
            // choices share a value still shows one tick.
            const bool on = !matched && c->value == value;
            matched = matched || on;
            hostui_check_menu_item(window, c->command, on);
        }
        // With "Speed" at 75 none of the listed values fits, so 203 is ticked. At 50 it is 199,
        // and 203 stays clear.
        if (!matched && g->default_command != 0) {
            hostui_check_menu_item(window, g->default_command, true);
        }
    }
    // The machine's groups get a plainer treatment: default_command is not used, and choices that
    // share the current value are all ticked.
    for (const uiwin_radio_group *g = machine_radio_groups; g != nullptr && g->name != nullptr; ++g) {
        int value = 0;
        if (resource_type_of(g->name) != 0 || resource_fetch_int(g->name, &value) != 0) {
            continue;
        }
        for (const uiwin_radio_choice *c = g->choices; c->command != 0; ++c) {
            hostui_check_menu_item(window, c->command, c->value == value);
        }
    }
    // Pause is no setting, so its tick comes from the running state.
    hostui_check_menu_item(window, 103, uiwin_is_paused() != 0);
    // Starts as null so that a failed read leads to no language being ticked. The comparison is on
    // the exact code, such as "de" for command 291.
    const char *language = nullptr;
    resource_fetch_string("Language", &language);
    for (const language_row &l : language_rows) {
        hostui_check_menu_item(window, l.command, language != nullptr && std::strcmp(language, l.code) == 0);
    }
}

} // namespace ktr
