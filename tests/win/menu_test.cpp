// Tests of the menu dispatch on the scripted back end: every accelerator reaches its command, the
// machine hook runs first, check marks follow the settings, commands bound later take effect,
// fullscreen enters, leaves and falls back, and quicksnapshots rotate in their folder.
#include "c64/joystick.h"
#include "c64/mouse.h"
#include "core/event.h"
#include "core/framesync.h"
#include "core/interrupt.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/translate.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "host/winhost.h"
#include "media/fliplist.h"
#include "tests/support/test_support.h"
#include "tests/win/ui_session.h"
#include "win/c64ui.h"
#include "win/uisettings_sheets.h"
#include "win/joyhost.h"
#include "win/statusbar.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "win/uiwin_fullscreen.h"
#include "win/uiwin_menu.h"
#include "win/uisnapshot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ktr {
namespace {

std::vector<int> hooked;
// Notes the command with its accelerator flag still in it, then passes it on to the C64's hook, so
// a recorded command still has its usual effect.
void recording_hook(int command, int window)
{
    hooked.push_back(command);
    c64ui_command_hook(command, window);
}

int powerups = 0;

// A reset the main processor was asked for; taken back, so that each check sees only its own.
bool reset_requested()
{
    // The pending word carries other interrupt bits too, hence the mask. It has to be read before
    // the request is withdrawn, or the answer would be false every time.
    const bool requested = (maincpu_interrupts->global_pending_int & INT_REQ_RESET) != 0;
    interrupt_clear_reset_request(maincpu_interrupts);
    return requested;
}

class Menu : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = test::open_window_session(&script);
        fullscreen_enumerate();
        ASSERT_NE(window, 0);
        hooked.clear();
        powerups = 0;
        machine_hooks.powerup = [] { ++powerups; };
        // Pausing and the monitor command both show up in this one slot, so a trap left by an
        // earlier test would be mistaken for the work of this one.
        maincpu_interrupts->trap_func = nullptr;
        interrupt_clear_reset_request(maincpu_interrupts);
        drain();
    }
    void TearDown() override
    {
        // The pause call is a toggle. A test that ends paused, as CheckMarksFollowTheSettings
        // does, would otherwise make the next test's first toggle resume instead of pause.
        if (uiwin_is_paused() != 0) {
            uiwin_toggle_pause();
        }
        machine_hooks = {};
        maincpu_interrupts->trap_func = nullptr;
        uiwin_release();
        hosttime_forget_setup();
    }
    void drain() { test::drain_messages(); }
    // Alt is held for every press; the modifiers decide only whether Ctrl is held around it. Ctrl
    // goes down first and comes up last, so both are down when the key itself arrives. The closing
    // drain() runs the resulting command before the caller checks anything.
    void press(int modifiers, int vk)
    {
        if (modifiers & HOSTUI_MOD_CTRL) {
            script->key_down(window, HOSTUI_VK_LCTRL);
        }
        script->key_down(window, HOSTUI_VK_LALT);
        script->key_press(window, vk);
        script->key_up(window, HOSTUI_VK_LALT);
        if (modifiers & HOSTUI_MOD_CTRL) {
            script->key_up(window, HOSTUI_VK_LCTRL);
        }
        drain();
    }
    int fetch(const char *name)
    {
        // ASSERT macros cannot stand in a function that returns a value, so a failed read is
        // recorded and the test goes on. The -1 start keeps a value that was never written from
        // passing for a setting of 0 or 1.
        int value = -1;
        EXPECT_EQ(resource_fetch_int(name, &value), 0) << name;
        return value;
    }
    hostui_script_backend *script = nullptr;
    int window = 0;
};

constexpr int ALT = HOSTUI_MOD_ALT;
constexpr int CTRL_ALT = HOSTUI_MOD_ALT | HOSTUI_MOD_CTRL;

// The command is stored without the accelerator flag, which the test adds when comparing. A
// command may have two keys: 256 is given by Alt+D and Alt+Return, 104 by the equals key and the
// keypad plus.
struct key_row {
    int modifiers;
    int vk;
    int command;
};
// The keyboard's accelerators as a person presses them, and the command each must give.
const key_row c64_keys[] = {
    {ALT, hostui_vk_letter('Z'), 215}, {ALT, hostui_vk_letter('X'), 101}, {ALT, hostui_vk_letter('Q'), 242},
    {ALT, hostui_vk_letter('W'), 204}, {CTRL_ALT, hostui_vk_letter('R'), 106}, {ALT, hostui_vk_letter('I'), 226},
    {ALT, hostui_vk_letter('R'), 107}, {ALT, hostui_vk_letter('K'), 227}, {ALT, hostui_vk_digit(4), 276},
    {ALT, hostui_vk_letter('N'), 228}, {ALT, hostui_vk_digit(5), 277}, {ALT, hostui_vk_letter('B'), 229},
    {ALT, hostui_vk_digit(8), 112},    {ALT, hostui_vk_letter('J'), 239}, {ALT, hostui_vk_digit(9), 113},
    {ALT, hostui_vk_letter('C'), 170}, {ALT, hostui_vk_digit(0), 114},    {ALT, hostui_vk_letter('G'), 178},
    {ALT, hostui_vk_digit(1), 115},    {ALT, hostui_vk_letter('H'), 179}, {ALT, hostui_vk_letter('A'), 123},
    {ALT, hostui_vk_letter('D'), 256}, {ALT, hostui_vk_letter('T'), 116}, {ALT, HOSTUI_VK_RETURN, 256},
    {ALT, hostui_vk_letter('L'), 217}, {ALT, HOSTUI_VK_PAUSE, 103},       {ALT, hostui_vk_letter('S'), 216},
    {ALT, HOSTUI_VK_EQUALS, 104},      {ALT, hostui_vk_letter('M'), 214}, {ALT, HOSTUI_VK_KP_PLUS, 104},
};

TEST_F(Menu, EveryAcceleratorReachesItsCommandThroughTheDispatch)
{
    // The recorded commands really run, so state carries over from row to row: Alt+D enters
    // fullscreen and the later Alt+Return leaves it, and Alt+M arrives while Alt+Pause still holds
    // the machine. Reordering the table changes these conditions.
    uiwin_set_machine_command_hook(recording_hook, c64ui_handles);
    for (const key_row &k : c64_keys) {
        hooked.clear();
        press(k.modifiers, k.vk);
        // Comparing the whole list also catches a key dispatched twice or not at all. Alt+Z, for
        // instance, must leave exactly one entry, 215 with the flag set.
        EXPECT_EQ(hooked, std::vector<int>{k.command | HOSTUI_ACCEL_FLAG}) << "command " << k.command;
    }
    // The C64DTV has no cartridge port: the same keys without Alt+Z.
    const auto c64 = uiwin_machine_accelerators(machine_menu_set::c64);
    const auto dtv = uiwin_machine_accelerators(machine_menu_set::c64dtv);
    EXPECT_EQ(c64.size(), std::size(c64_keys));
    // Command 215 stands once in the table, so a list one shorter that holds no 215 has lost just
    // that entry.
    EXPECT_EQ(dtv.size(), std::size(c64_keys) - 1);
    for (const hostui_accel &a : dtv) {
        EXPECT_NE(a.command, 215);
    }
}

TEST_F(Menu, AcceleratorsDoWhatTheirItemsDo)
{
    press(ALT, hostui_vk_letter('W'));
    EXPECT_EQ(fetch("WarpMode"), 1);
    press(ALT, hostui_vk_letter('Q'));  // through the C64's own toggle row
    EXPECT_EQ(fetch("Mouse"), 1);
    press(CTRL_ALT, hostui_vk_letter('R'));
    EXPECT_EQ(powerups, 1);
    EXPECT_TRUE(reset_requested());
    press(ALT, hostui_vk_letter('R'));
    // The count stays at 1 from the Ctrl+Alt+R above: Alt+R asks for a reset without calling the
    // powerup hook.
    EXPECT_EQ(powerups, 1);
    EXPECT_TRUE(reset_requested());
    press(ALT, HOSTUI_VK_PAUSE);
    EXPECT_EQ(uiwin_is_paused(), 1);
    press(ALT, HOSTUI_VK_PAUSE);
    EXPECT_EQ(uiwin_is_paused(), 0);
    // Alt+I puts the disk attached last into drive 8's flip list, Alt+K takes it out again.
    fliplist_set_current_image(8, "disk1.d64");
    press(ALT, hostui_vk_letter('I'));
    const char *names[4] = {};
    EXPECT_EQ(fliplist_names(8, names, 4), 1);
    press(ALT, hostui_vk_letter('K'));
    EXPECT_EQ(fliplist_names(8, names, 4), 0);
    fliplist_free_current_image();
    press(ALT, hostui_vk_letter('D'));
    EXPECT_EQ(fetch("FullscreenEnabled"), 1);
    press(ALT, HOSTUI_VK_RETURN);
    EXPECT_EQ(fetch("FullscreenEnabled"), 0);
    // Each request is one number: the width of the mode asked for, 0 for the display's own mode,
    // or -1 for leaving fullscreen. Here Alt+D entered with the display's mode and Alt+Return
    // left.
    EXPECT_EQ(script->fullscreen_requests(), (std::vector<int>{0, -1}));
}

TEST_F(Menu, CommandsWithoutTheirPartAreGreyedUntilBoundAndSayWhy)
{
    // The RS232 settings have no dialog yet: greyed, and the command says so.
    EXPECT_FALSE(hostui_menu_item_enabled(window, 283));
    uiwin_command(window, 283);
    EXPECT_EQ(statusbar_state().text, "This function is not available yet.");
    press(ALT, hostui_vk_letter('Z'));
    EXPECT_EQ(statusbar_state().text, "This function is not available yet.") << "no freeze button here";
    // Alt+1 attaches to drive 11 through the chooser the dialogs bring; the flip list files go through it too.
    EXPECT_TRUE(uiwin_command_built(115 | HOSTUI_ACCEL_FLAG));
    EXPECT_TRUE(uiwin_command_built(230));

    // Static, because a lambda without captures can still reach it. It outlives the test, so a
    // repeated run has to empty it first.
    static std::vector<std::pair<int, int>> calls;
    calls.clear();
    const uiwin_command_binding rs232[] = {
        {283, [](int w, int c) { calls.emplace_back(w, c); }},
    };
    uiwin_bind_commands(rs232);
    // The item's grey state is checked right after this refresh, so that it reflects the new
    // binding and not the state the menu had before.
    uiwin_update_menu_state(window);
    EXPECT_TRUE(hostui_menu_item_enabled(window, 283));
    EXPECT_TRUE(hostui_choose_menu_item(window, 283));
    drain();
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{window, 283}}));
    // Binding a null handler takes the command away again, which also leaves 283 unbound for the
    // tests that follow.
    uiwin_bind_command(283, nullptr);
    EXPECT_FALSE(uiwin_command_built(283));

    // The C64's settings commands open the dialogs bound to them.
    static int opened = 0;
    opened = 0;
    c64ui_bind_dialog(279, [](int) { ++opened; });
    EXPECT_TRUE(uiwin_command_built(279));
    uiwin_command(window, 279);
    EXPECT_EQ(opened, 1);
    c64ui_bind_dialog(279, nullptr);
    EXPECT_FALSE(uiwin_command_built(279));
    // Dialog bindings outlast the test, so the ROM settings sheet is bound to 279 again.
    c64ui_bind_dialog(279, uic64_rom_settings_sheet);
}

// The file choosers are built; the cartridge commands are there only with a machine that has the port, and
// without one they say so rather than that the menu is not there yet.
TEST_F(Menu, FileAndCartridgeCommandsAreThereAndSayNothingStale)
{
    std::vector<int> commands = {105};
    for (int c = 112; c <= 116; ++c) {
        commands.push_back(c);
    }
    for (int c = 134; c <= 167; ++c) {
        commands.push_back(c);
    }
    for (int c : commands) {
        SCOPED_TRACE(c);
        // A command that is built is not run here, as it could open a chooser. Only those reported
        // as missing are sent, to see what they say.
        if (uiwin_command_built(c)) {
            continue;
        }
        // 105 and 112 to 116 have to be built on any machine; from 134 on, a missing command is
        // accepted if it names the cartridge port as the reason.
        EXPECT_GE(c, 134) << "a file chooser command is greyed";
        uiwin_command(window, c);
        EXPECT_EQ(statusbar_state().text, "This machine has no cartridge port.");
    }
}

TEST_F(Menu, TheMachineHookRunsBeforeTheFixedAction)
{
    static std::vector<std::pair<int, int>> seen;  // command, warp mode at the time
    seen.clear();
    // The hook reads the warp setting at the moment it is called. For 204 it sees 0 although the
    // command ends with warp at 1, so it ran before the toggle; for 107 it sees the 1 left by the
    // first command.
    uiwin_set_machine_command_hook(
        [](int command, int) {
            int warp = -1;
            resource_fetch_int("WarpMode", &warp);
            seen.emplace_back(command, warp);
        },
        nullptr);
    uiwin_command(window, 204);
    uiwin_command(window, 107);
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{204, 0}, {107, 1}}));
    EXPECT_EQ(fetch("WarpMode"), 1);
    EXPECT_TRUE(reset_requested());
    // The hook set above would stay in place after the test, so the C64's interface is set up
    // again.
    c64ui_init();
}

TEST_F(Menu, CheckMarksFollowTheSettings)
{
    // One setting value, the item it must check, and neighbours that must stay clear. An empty
    // list means the item is a plain on/off mark.
    struct row {
        const char *setting;
        int value;
        int checked;
        std::vector<int> unchecked;
    };
    // Speed 75 checks 203 and leaves 197 to 202 clear, while 100 checks 198 and 0 checks 202. The
    // rows run in order on the same window, so each Speed row also shows that the previous mark
    // was removed.
    const row rows[] = {
        {"Speed", 75, 203, {197, 198, 199, 200, 201, 202}},
        {"Speed", 100, 198, {197, 199, 200, 201, 202, 203}},
        {"Speed", 0, 202, {197, 198, 203}},
        {"RefreshRate", 3, 188, {185, 186, 187, 189, 195}},
        {"WarpMode", 1, 204, {}},
        {"Mouse", 1, 242, {}},
        {"FullscreenEnabled", 1, 256, {}},
    };
    for (const row &r : rows) {
        resource_assign_int(r.setting, r.value);
        // Check marks are brought up to date when the menu is about to open, so this message has
        // to come between the assignment and the check.
        hostui_send(window, hostui_msg::enter_menu_loop);
        EXPECT_TRUE(hostui_menu_item_checked(window, r.checked)) << r.setting << " " << r.value;
        for (int id : r.unchecked) {
            EXPECT_FALSE(hostui_menu_item_checked(window, id)) << r.setting << " " << r.value << " item " << id;
        }
    }
    resource_assign_int("Mouse", 0);
    hostui_send(window, hostui_msg::enter_menu_loop);
    EXPECT_FALSE(hostui_menu_item_checked(window, 242));

    // Languages: chosen through their items, checked by their exact code.
    uiwin_command(window, 291);
    const char *language = nullptr;
    resource_fetch_string("Language", &language);
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(language, "de");
    hostui_send(window, hostui_msg::enter_menu_loop);
    for (int id = 290; id <= 297; ++id) {
        EXPECT_EQ(hostui_menu_item_checked(window, id), id == 291) << id;
    }
    uiwin_command(window, 290);
    hostui_send(window, hostui_msg::enter_menu_loop);
    EXPECT_TRUE(hostui_menu_item_checked(window, 290));
    EXPECT_FALSE(hostui_menu_item_checked(window, 291));

    uiwin_toggle_pause();
    hostui_send(window, hostui_msg::enter_menu_loop);
    EXPECT_TRUE(hostui_menu_item_checked(window, 103));
}

// Walks the entries up to the end marker, keeping the last two seen. For entries A, B, C it
// returns B; with fewer than two entries it returns null. The menu must not be null and must have
// its end marker.
const hostui_menu_item *popup_before_last(const hostui_menu_item *menu)
{
    const hostui_menu_item *before = nullptr;
    const hostui_menu_item *last = nullptr;
    for (const hostui_menu_item *m = menu; m->kind != hostui_menu_kind::end; ++m) {
        before = last;
        last = m;
    }
    return before;
}

TEST_F(Menu, TranslatedMenusChooseTheLanguageBeforeTheirHelpMenu)
{
    EXPECT_EQ(std::string(popup_before_last(hostui_find_window(window)->menu)->text), "S&ettings");
    resource_assign_string("Language", "sv");
    // The menu is looked up afresh, because the language change gives the window another one and
    // the earlier pointer would describe the old menu.
    const hostui_menu_item *languages = popup_before_last(hostui_find_window(window)->menu);
    ASSERT_EQ(languages->kind, hostui_menu_kind::popup);
    EXPECT_STREQ(languages->text, "&Spr\u00e5k");
    std::vector<int> ids;
    for (const hostui_menu_item *m = languages->sub; m->kind != hostui_menu_kind::end; ++m) {
        ids.push_back(m->id);
    }
    EXPECT_EQ(ids, (std::vector<int>{290, 291, 292, 293, 294, 295, 296, 297}));
    // Choosing English gives the English menu back, which has no such menu.
    ASSERT_TRUE(hostui_choose_menu_item(window, 290));
    drain();
    EXPECT_EQ(std::string(popup_before_last(hostui_find_window(window)->menu)->text), "S&ettings");
}

TEST_F(Menu, TheMonitorIsNotEnteredWhilePaused)
{
    uiwin_toggle_pause();
    // Pausing works by putting the pause loop in the trap slot. If the monitor command stored its
    // own trap there, the pause loop would be lost, so the slot must still hold it after the plain
    // command and after the accelerator form.
    ASSERT_EQ(maincpu_interrupts->trap_func, &uiwin_pause_loop);
    for (int command : {214, 214 | HOSTUI_ACCEL_FLAG}) {
        uiwin_command(window, command);
        EXPECT_EQ(maincpu_interrupts->trap_func, &uiwin_pause_loop) << command;
    }
    uiwin_toggle_pause();
    // Emptied by hand, so that a trap found after the next command can only have come from that
    // command.
    maincpu_interrupts->trap_func = nullptr;
    uiwin_command(window, 214);
    EXPECT_NE(maincpu_interrupts->trap_func, nullptr);
}

TEST_F(Menu, FullscreenUsesAListedModeOrTheDisplaysOwn)
{
    const hostui_window *w = hostui_find_window(window);
    // Kept to check that leaving fullscreen brings back this very menu and not a rebuilt one.
    const hostui_menu_item *menu = w->menu;
    resource_assign_int("FullscreenWidth", 800);
    resource_assign_int("FullscreenHeight", 600);
    resource_assign_int("FullscreenBitdepth", 32);
    uiwin_command(window, 256);
    EXPECT_TRUE(w->fullscreen);
    EXPECT_EQ(w->menu, nullptr);
    EXPECT_EQ(statusbar_find(window), nullptr);
    EXPECT_FALSE(script->cursor_shown());
    EXPECT_EQ(fullscreen_active(), 1);
    uiwin_command(window, 256);
    EXPECT_FALSE(w->fullscreen);
    EXPECT_EQ(w->menu, menu);
    EXPECT_NE(statusbar_find(window), nullptr);
    EXPECT_TRUE(script->cursor_shown());
    EXPECT_EQ(fetch("FullscreenEnabled"), 0);
    // 8 bits is no mode of this display: the display keeps its own.
    resource_assign_int("FullscreenBitdepth", 8);
    uiwin_command(window, 256);
    uiwin_command(window, 256);
    // The first round asked for 800 wide at 32 bits. The second found no such mode at 8 bits and
    // asked for 0, the display's own, without showing a box.
    EXPECT_EQ(script->fullscreen_requests(), (std::vector<int>{800, -1, 0, -1}));
    EXPECT_TRUE(script->boxes().empty());
}

TEST_F(Menu, ARefusedFullscreenIsReportedAndTheWindowStaysUsable)
{
    const hostui_window *w = hostui_find_window(window);
    const hostui_menu_item *menu = w->menu;
    const int width = w->client_width;
    const int height = w->client_height;
    script->refuse_fullscreen(true);
    uiwin_command(window, 256);
    EXPECT_FALSE(w->fullscreen);
    // The setting must fall back to 0 along with the window, otherwise the menu would show a check
    // mark for a fullscreen that was never entered.
    EXPECT_EQ(fetch("FullscreenEnabled"), 0);
    EXPECT_EQ(fullscreen_active(), 0);
    EXPECT_EQ(w->menu, menu);
    EXPECT_EQ(w->client_width, width);
    EXPECT_EQ(w->client_height, height);
    EXPECT_NE(statusbar_find(window), nullptr);
    EXPECT_TRUE(script->cursor_shown());
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("Cannot switch to fullscreen"), std::string::npos);
}

TEST_F(Menu, BoxesLeaveASmallFullscreenModeAndOnlyTheOutermostReturns)
{
    resource_assign_int("FullscreenWidth", 320);
    resource_assign_int("FullscreenHeight", 200);
    uiwin_command(window, 256);
    ASSERT_TRUE(hostui_find_window(window)->fullscreen);
    // Suspensions are counted. The first call leaves fullscreen and the second only raises the
    // count to 2; of the two calls that follow, the first lowers it to 1 and stays windowed, the
    // second reaches 0 and returns to fullscreen.
    fullscreen_before_dialog(window);
    fullscreen_before_dialog(window);
    EXPECT_FALSE(hostui_find_window(window)->fullscreen);
    fullscreen_after_dialog(window);
    EXPECT_FALSE(hostui_find_window(window)->fullscreen);
    fullscreen_after_dialog(window);
    EXPECT_TRUE(hostui_find_window(window)->fullscreen);
    EXPECT_EQ(fullscreen_suspension_count(), 0);
    EXPECT_EQ(fetch("FullscreenEnabled"), 1);
    // A large mode keeps fullscreen and only shows the pointer for the box.
    resource_assign_int("FullscreenWidth", 640);
    resource_assign_int("FullscreenHeight", 480);
    uiwin_error_box("%s", "a box");
    EXPECT_TRUE(hostui_find_window(window)->fullscreen);
    EXPECT_FALSE(script->cursor_shown());
    // Entering, leaving for the nested boxes and returning make three requests. The box shown at
    // 640x480 added none.
    EXPECT_EQ(script->fullscreen_requests(), (std::vector<int>{0, -1, 0}));
}

// ---- Quicksnapshots ----

class Quicksnap : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::register_window_settings_once();
        test::keep_user_files_in(dir.path());
        winhost_set_program_folder(dir.path().c_str());
        folder = uiwin_quicksnap_folder();
        written.clear();
        loaded.clear();
        uisnapshot_machine machine;
        machine.save = [](const char *path, int, int, int) {
            written.emplace_back(path);
            std::ofstream(path) << "new";
            return 0;
        };
        machine.load = [](const char *path, int) {
            loaded.emplace_back(path);
            return 0;
        };
        uisnapshot_set_machine(machine);
    }
    void TearDown() override
    {
        uisnapshot_set_machine({});
        // The program folder points into the temporary directory, which is removed once the
        // fixture goes away, so it is reset first.
        winhost_set_program_folder(nullptr);
    }
    // Each file holds its own name as text, so after a rotation the content tells which file was
    // moved into a slot.
    void make(std::initializer_list<const char *> names)
    {
        std::filesystem::create_directories(folder);
        for (const char *name : names) {
            std::ofstream(std::filesystem::path(folder) / name) << name;
        }
    }
    // A missing file reads as an empty string, so a comparison with an expected name fails instead
    // of stopping the test.
    std::string content(const std::string &name)
    {
        std::ifstream in(std::filesystem::path(folder) / name);
        std::string text;
        std::getline(in, text);
        return text;
    }
    test::TempDir dir;
    std::string folder;
    static inline std::vector<std::string> written;
    static inline std::vector<std::string> loaded;
};

TEST_F(Quicksnap, TheFolderBelongsToTheMachineBesideTheSettingsFile)
{
    EXPECT_EQ(std::filesystem::path(folder), dir.path() / "C64");
    ASSERT_FALSE(std::filesystem::exists(folder));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(uiwin_quicksnap_save_now(), 0);
    }
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(std::filesystem::path(written[static_cast<std::size_t>(d)]).filename(),
                  "quicksnap" + std::to_string(d) + ".zsf");
    }
    // Loading takes the newest quicksnapshot, which is the highest number: after three saves,
    // quicksnap2.zsf.
    ASSERT_EQ(uiwin_quicksnap_load_now(), 0);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(std::filesystem::path(loaded[0]).filename(), "quicksnap2.zsf");
}

TEST_F(Quicksnap, RotationDropsTheOldestAndClosesGaps)
{
    // The files present at the start, the slot the rotation must hand out, and for some files the
    // name they had before it.
    struct row {
        std::vector<const char *> files;
        std::string slot;
        std::vector<std::pair<std::string, std::string>> after;  // file, what it holds
    };
    // Two files give slot 2, and the name with an x is neither counted nor touched. With all ten
    // present, 0 is deleted, 1 to 9 move down by one and slot 9 is free. Files 2, 5 and 9 close up
    // to 0, 1 and 2, so the next slot is 3.
    const row rows[] = {
        {{"quicksnap0.zsf", "quicksnap1.zsf", "quicksnapx.zsf"}, "quicksnap2.zsf", {{"quicksnapx.zsf", "quicksnapx.zsf"}}},
        {{"quicksnap0.zsf", "quicksnap1.zsf", "quicksnap2.zsf", "quicksnap3.zsf", "quicksnap4.zsf", "quicksnap5.zsf",
          "quicksnap6.zsf", "quicksnap7.zsf", "quicksnap8.zsf", "quicksnap9.zsf"},
         "quicksnap9.zsf",
         {{"quicksnap0.zsf", "quicksnap1.zsf"}, {"quicksnap8.zsf", "quicksnap9.zsf"}}},
        {{"quicksnap2.zsf", "quicksnap5.zsf", "quicksnap9.zsf"},
         "quicksnap3.zsf",
         {{"quicksnap0.zsf", "quicksnap2.zsf"}, {"quicksnap1.zsf", "quicksnap5.zsf"}, {"quicksnap2.zsf", "quicksnap9.zsf"}}},
    };
    for (const row &r : rows) {
        // The rows share one folder, so it is emptied before each. The checks after the loop rely
        // on the row with the gaps being the last.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const char *name : r.files) {
            make({name});
        }
        quicksnap_table t = uiwin_quicksnap_scan(folder);
        std::string error;
        std::string file;
        uiwin_quicksnap_rotate(folder, t, &file, &error);
        EXPECT_EQ(std::filesystem::path(file).filename(), r.slot) << error;
        for (const auto &[name, holds] : r.after) {
            EXPECT_EQ(content(name), holds) << r.slot << ": " << name;
        }
    }
    // Files 2, 5, 9 moved down: nothing is left above the new slot.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "quicksnap9.zsf"));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(folder) / "quicksnap5.zsf"));
}

TEST_F(Quicksnap, AFailedDeleteStopsTheRotationAndIsReported)
{
    hostui_reset();
    auto backend = std::make_unique<hostui_script_backend>();
    // Taken before ownership moves to the host interface. The pointer stays good until the
    // hostui_reset() at the end of the test, so the boxes have to be read before that.
    hostui_script_backend *script = backend.get();
    hostui_set_backend(std::move(backend));
    for (int d = 1; d <= 9; ++d) {
        make({("quicksnap" + std::to_string(d) + ".zsf").c_str()});
    }
    // A folder in the oldest slot cannot be deleted as a file.
    std::filesystem::create_directories(std::filesystem::path(folder) / "quicksnap0.zsf" / "inside");
    EXPECT_EQ(uiwin_quicksnap_save_now(), -1);
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(content("quicksnap9.zsf"), "quicksnap9.zsf");
    EXPECT_EQ(content("quicksnap1.zsf"), "quicksnap1.zsf");
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_NE(script->boxes()[0].text.find("Cannot delete"), std::string::npos) << script->boxes()[0].text;
    EXPECT_NE(script->boxes()[0].text.find("quicksnap0.zsf"), std::string::npos);
    hostui_reset();
}

TEST_F(Quicksnap, LoadingWithoutQuicksnapshotsDoesNothing)
{
    // The folder does not exist yet, and having nothing to load counts as success.
    EXPECT_EQ(uiwin_quicksnap_load_now(), 0);
    make({"quicksnapx.zsf"});
    maincpu_interrupts->trap_func = nullptr;
    // With just an unnumbered file in the folder, the load command must not even set a trap, so
    // the machine is not interrupted for nothing.
    uiwin_snapshot_command(0, 217);
    EXPECT_EQ(maincpu_interrupts->trap_func, nullptr);
    EXPECT_TRUE(loaded.empty());
}

} // namespace
} // namespace ktr
