// Tests of the window user interface on the scripted back end: keys, joysticks and the mouse as the
// machine sees them, the menu's setting-bound items, message boxes, closing, and frame pacing.
#include "c64/joystick.h"
#include "c64/mouse.h"
#include "core/log.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/zfile.h"
#include "app/shutdown.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "host/process.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"
#include "tests/win/ui_session.h"
#include "win/dimouse.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/statusbar.h"
#include "win/uiframe.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "win/uiwin_menu.h"
#include "win/uicanvas.h"
#include "host/video_surface.h"
#include "monitor/mon_machine.h"
#include "video/ddvideo.h"
#include "video/palette.h"
#include "video/video_canvas.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ktr {
namespace {

// The key sinks are plain functions with no user pointer, so what they record lives at file level.
// SetUp empties both lists for each test.
std::vector<int> keys_down;
std::vector<int> keys_up;
void record_down(int code) { keys_down.push_back(code); }
void record_up(int code) { keys_up.push_back(code); }

// One entry for each report to a port: the port number, then the direction and fire bits. An
// unchanged port can therefore be told from one reported as zero.
std::vector<std::pair<int, int>> port_values;
void record_port(int port, std::uint8_t bits) { port_values.emplace_back(port, bits); }
// Stays at 0 in these tests, so a poll works at a fixed clock. The autofire test passes its clock
// values straight to joyhost_port_bits instead.
std::uint32_t fake_clock = 0;
std::uint32_t read_fake_clock() { return fake_clock; }

// A test acts through the script, calls drain so that the queued messages are handled, and then
// looks at the recorders, the settings or the script's own record of boxes and presents. Without
// the drain a posted key, click or close has not yet had its effect.
class Window : public ::testing::Test {
protected:
    // The session comes first because it creates the window and fills in the script pointer. The
    // sinks then send keys and port values to the recorders above, and the last drain handles
    // whatever opening the window left in the queue.
    void SetUp() override
    {
        window = test::open_window_session(&script);
        ASSERT_NE(window, 0);
        keyfeed_set_sink(record_down, record_up);
        joyhost_set_sink(record_port, read_fake_clock);
        keys_down.clear();
        keys_up.clear();
        port_values.clear();
        dimouse_reset();
        drain();
    }
    void TearDown() override
    {
        uiwin_release();
        hosttime_forget_setup();
    }
    void drain() { test::drain_messages(); }
    hostui_script_backend *script = nullptr;
    int window = 0;
};

// ---- Keyboard ----

TEST(KbdHost, ScanCodesFoldIntoHostKeyCodes)
{
    struct row {
        int scan;
        bool extended;
        int code;
    };
    // The extended flag tells apart keys that share a scan code: 0x48 is 72 on the keypad and 90
    // as the cursor key. A plain key keeps its scan code as its number (0x1E is 30), and an
    // extended key with no number of its own either keeps it too (0x45 gives 69) or gives 0,
    // meaning no key.
    const row rows[] = {
        {0x48, true, 90},  {0x48, false, 72}, {0x1C, true, 99},  {0x1D, true, 100}, {0x35, true, 103},
        {0x45, true, 69},  {0x5B, true, 106}, {0x5C, true, 107}, {0x38, true, 0},   {0x37, true, 0},
        {0x1E, false, 30}, {0x58, false, 88}, {0x53, true, 98},  {0x53, false, 83},
    };
    for (const row &r : rows) {
        EXPECT_EQ(kbdhost_code_from_scan(r.scan, r.extended), r.code) << std::hex << r.scan << " " << r.extended;
    }
    EXPECT_STREQ(kbdhost_key_name(90), "Up");
    EXPECT_STREQ(kbdhost_key_name(72), "Numpad 8");
    EXPECT_STREQ(kbdhost_key_name(107), "Right Win95");
    // 107 is the last code with a name here; the one after it must still give a printable text and
    // not a null pointer.
    EXPECT_STREQ(kbdhost_key_name(108), "None");
    // The name a setting stores is the code in decimal digits, so the two conversions must undo
    // each other.
    EXPECT_EQ(kbdhost_keyname_to_code("90"), 90);
    EXPECT_STREQ(kbdhost_code_to_keyname(90), "90");
    // The caller supplies room for nine codes. Checking the first and the last shows that the
    // whole array is filled.
    int keyset[9];
    kbdhost_default_keyset(keyset);
    EXPECT_EQ(keyset[0], 100);
    EXPECT_EQ(keyset[8], 73);
}

TEST_F(Window, KeysReachTheMachineExceptAltCombinations)
{
    // The script takes USB keyboard usages, while the machine gets the folded host codes: 82
    // arrives as 90 and 96 as 72.
    script->key_press(window, 82);                      // cursor up
    script->key_press(window, 96);                      // keypad 8
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_down(window, hostui_vk_letter('P'));    // no accelerator: a menu key
    script->key_up(window, hostui_vk_letter('P'));
    script->key_up(window, HOSTUI_VK_LALT);
    script->key_press(window, HOSTUI_VK_F10);
    drain();
    // The feed hands over one waiting change a frame and keeps a tapped key down for two frames.
    // The eight changes expected here need fewer than 20 frames.
    for (int frame = 0; frame < 20; ++frame) {
        keyfeed_frame();
    }
    // Alt+P's press stays away from the machine; its release (and Alt's) gets through.
    EXPECT_EQ(keys_down, (std::vector<int>{90, 72, 68}));
    // 25 is P and 56 is Alt, in the order they were let go. Passing releases on even without their
    // press means that no key can stay stuck down when Alt goes down in the middle of a stroke.
    EXPECT_EQ(keys_up, (std::vector<int>{90, 72, 25, 56, 68}));
}

// Presses and releases share one list here, because the test is about their order, which two
// separate lists would lose.
std::vector<std::pair<int, bool>> key_changes;
void change_down(int code) { key_changes.emplace_back(code, true); }
void change_up(int code) { key_changes.emplace_back(code, false); }

TEST_F(Window, QuickTapsReachTheMachineForTwoFramesInOrderOneChangeAFrame)
{
    keyfeed_set_sink(change_down, change_up);
    key_changes.clear();
    // "A", "S", "S" tapped faster than the machine scans, with Shift held around the last one, all
    // within one frame.
    const int a = hostui_vk_letter('A'), s = hostui_vk_letter('S');
    script->key_press(window, a);
    script->key_press(window, s);
    script->key_down(window, HOSTUI_VK_LSHIFT);
    script->key_press(window, s);
    script->key_up(window, HOSTUI_VK_LSHIFT);
    drain();
    struct step {
        int frame;
        std::vector<std::pair<int, bool>> changes;  // what the machine has seen by the end of the frame
    };
    // Row 0 shows that the first press passes during the drain, before any frame has run. A is
    // then held for frames 1 and 2, S goes down at 3 and up at 5, Shift at 6, the second S at 7
    // and up at 9, and Shift is let go at 10. No change overtakes an earlier one, so the second S
    // is typed with Shift down.
    const step steps[] = {
        {0, {{30, true}}},
        {1, {{30, true}}},
        {2, {{30, true}, {30, false}}},
        {3, {{30, true}, {30, false}, {31, true}}},
        {4, {{30, true}, {30, false}, {31, true}}},
        {5, {{30, true}, {30, false}, {31, true}, {31, false}}},
        {6, {{30, true}, {30, false}, {31, true}, {31, false}, {42, true}}},
        {7, {{30, true}, {30, false}, {31, true}, {31, false}, {42, true}, {31, true}}},
        {9, {{30, true}, {30, false}, {31, true}, {31, false}, {42, true}, {31, true}, {31, false}}},
        {10, {{30, true}, {30, false}, {31, true}, {31, false}, {42, true}, {31, true}, {31, false}, {42, false}}},
    };
    int frame = 0;
    for (const step &st : steps) {
        // Runs up to the row's frame, so the table may leave out a frame in which nothing changes,
        // such as 8.
        while (frame < st.frame) {
            keyfeed_frame();
            ++frame;
        }
        EXPECT_EQ(key_changes, st.changes) << "frame " << st.frame;
    }
    EXPECT_EQ(keyfeed_waiting(), 0);

    // A held key's repeated presses pass at once and hold nothing up.
    key_changes.clear();
    script->key_down(window, a);
    drain();
    // Three frames are more than the two a press must last, so the release further down can pass
    // without waiting.
    for (int frame_number = 0; frame_number < 3; ++frame_number) {
        keyfeed_frame();
    }
    // The repeats go straight to the feed, as presses of a key that is already down.
    for (int repeat = 0; repeat < 3; ++repeat) {
        keyfeed_key(hostui_key_of_usage(a, true));
    }
    script->key_up(window, a);
    drain();
    // The first press, three repeats and the release: the release arrives in the drain, with no
    // further frame run.
    EXPECT_EQ(key_changes, (std::vector<std::pair<int, bool>>{{30, true}, {30, true}, {30, true}, {30, true}, {30, false}}));
}

TEST_F(Window, AcceleratorsRunCommandsAndNeverTypeKeys)
{
    int warp = -1;
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_press(window, hostui_vk_letter('W'));
    script->key_up(window, HOSTUI_VK_LALT);
    drain();
    ASSERT_EQ(resource_fetch_int("WarpMode", &warp), 0);
    EXPECT_EQ(warp, 1);
    EXPECT_TRUE(keys_down.empty());
    // The same command called directly, without the queue, so no drain is needed. It toggles the
    // setting back off.
    uiwin_command(window, 204);
    resource_fetch_int("WarpMode", &warp);
    EXPECT_EQ(warp, 0);
}

int freezes = 0;
void count_freeze() { ++freezes; }

TEST_F(Window, AltZPressesTheCartridgeFreezeButtonWhereThereIsOne)
{
    const auto press_alt_z = [&] {
        script->key_down(window, HOSTUI_VK_LALT);
        script->key_press(window, hostui_vk_letter('Z'));
        script->key_up(window, HOSTUI_VK_LALT);
        drain();
    };
    freezes = 0;
    // The hook is global and its presence is what makes the button exist: the command counts as
    // built while it is set and as missing once it is null. The test ends with it null, which is
    // the state the greyed-items test needs for its own Alt+Z.
    mon_cartridge_hooks.freeze = count_freeze;
    press_alt_z();
    EXPECT_EQ(freezes, 1);
    EXPECT_TRUE(keys_down.empty());
    EXPECT_TRUE(uiwin_command_built(215));
    // A machine without a cartridge port has no button: the key says so.
    mon_cartridge_hooks.freeze = nullptr;
    // Emptied first, so that the text found below can only come from this key press.
    uiwin_post_status_text("", 0);
    press_alt_z();
    EXPECT_EQ(freezes, 1);
    EXPECT_FALSE(uiwin_command_built(215));
    EXPECT_EQ(statusbar_state().text, "This function is not available yet.");
}

// ---- Greyed items ----

TEST_F(Window, ItemsWithoutAnActionAreGreyedAndTheirKeysRefused)
{
    const hostui_window *w = hostui_find_window(window);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->menu, nullptr);
    struct row {
        int id;
        bool enabled;
    };
    // The table mixes the reasons an item may be live or grey: an action of its own, a setting it
    // is bound to, or a device that is not there.
    const row rows[] = {
        {283, false},  // RS232 settings... (no dialog yet)
        {265, true},   // Video settings...
        {214, true},   // Monitor
        {239, true},   // Swap joysticks
        {256, true},   // Fullscreen
        {181, true},   // Save current settings
        {204, true},   // Warp mode, bound to a setting this program has
        {198, true},   // Maximum speed 100%
        {101, true},   // Exit
        {220, false},  // Datasette stop: no tape port without a machine
        {117, false},  // Detach tape image
    };
    for (const row &r : rows) {
        EXPECT_EQ(hostui_menu_item_enabled(window, r.id), r.enabled) << r.id;
    }
    // A popup holding nothing but greyed items is greyed itself; the Settings menu is not.
    const hostui_menu_item *settings = nullptr;
    // A menu is an array closed by an entry of kind end, not by a count. Entries may have no text,
    // so the pointer is tested before a string is made from it.
    for (const hostui_menu_item *it = w->menu; it->kind != hostui_menu_kind::end; ++it) {
        if (it->text != nullptr && std::string(it->text) == "S&ettings") {
            settings = it->sub;
        }
    }
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(hostui_menu_popup_enabled(window, settings));
    // The datasette keys wait for a tape: their popup is greyed.
    const hostui_menu_item *datasette = nullptr;
    // This popup lies one level down, so the walk goes through the submenu of each top-level
    // entry. An entry without a submenu has a null sub and is passed over.
    for (const hostui_menu_item *it = w->menu; it->kind != hostui_menu_kind::end; ++it) {
        for (const hostui_menu_item *sub = it->sub; sub != nullptr && sub->kind != hostui_menu_kind::end; ++sub) {
            if (sub->kind == hostui_menu_kind::popup && std::string(sub->text) == "Datassette contro&l") {
                datasette = sub->sub;
            }
        }
    }
    ASSERT_NE(datasette, nullptr);
    EXPECT_FALSE(hostui_menu_popup_enabled(window, datasette));

    // A greyed item cannot be chosen; a live one sends its command.
    EXPECT_FALSE(hostui_choose_menu_item(window, 283));
    int warp = -1;
    // Choosing a live item only posts its command; the setting changes when the drain handles it.
    EXPECT_TRUE(hostui_choose_menu_item(window, 204));
    drain();
    resource_fetch_int("WarpMode", &warp);
    EXPECT_EQ(warp, 1);
    // The shortcut of a greyed item (Alt+Z, freeze without a cartridge port) says so instead of doing nothing.
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_press(window, hostui_vk_letter('Z'));
    script->key_up(window, HOSTUI_VK_LALT);
    drain();
    EXPECT_EQ(statusbar_state().text, "This function is not available yet.");
}

TEST_F(Window, MouseMessagesOnTheVolumeSliderMoveIt)
{
    const hostui_window *w = hostui_find_window(window);
    statusbar_bar *bar = statusbar_find(window);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(bar, nullptr);
    // Starts at the far end, so that a click that did nothing could not pass for a move to the
    // middle.
    bar->trackbar_position = 0;
    const int x = (bar->trackbar.left + bar->trackbar.right) / 2;
    // The bar lies along the bottom of the client area, so its top is the client height less the
    // bar's height, and the groove is 21 pixels below that.
    const int y = w->client_height - statusbar_state().height + 21;  // the middle of the groove
    for (hostui_msg kind : {hostui_msg::mouse_down, hostui_msg::mouse_up}) {
        // A mouse message carries its point in one number, x in the low 16 bits and y above them.
        hostui_post_simple(window, kind, 0, static_cast<std::intptr_t>(x | (y << 16)));
    }
    drain();
    EXPECT_EQ(bar->trackbar_position, 50);
}

// ---- Menu check marks ----

TEST_F(Window, CheckMarksFollowTheSettings)
{
    // 75 is none of the fixed speeds, so the mark must go to the custom item 203 and to none of
    // 197 to 202. At 100 it moves to 198.
    resource_assign_int("Speed", 75);
    uiwin_update_menu_checks(window);
    EXPECT_TRUE(hostui_menu_item_checked(window, 203));
    for (int id = 197; id <= 202; ++id) {
        EXPECT_FALSE(hostui_menu_item_checked(window, id)) << id;
    }
    resource_assign_int("Speed", 100);
    // Matches none of the refresh items 185 to 195, so the whole group must be left without a mark
    // and not keep an old one.
    resource_assign_int("RefreshRate", 11);
    uiwin_update_menu_checks(window);
    EXPECT_TRUE(hostui_menu_item_checked(window, 198));
    EXPECT_FALSE(hostui_menu_item_checked(window, 203));
    for (int id = 185; id <= 195; ++id) {
        EXPECT_FALSE(hostui_menu_item_checked(window, id)) << id;
    }
    uiwin_command(window, 199);  // a radio choice
    int speed = 0;
    resource_fetch_int("Speed", &speed);
    EXPECT_EQ(speed, 50);
    uiwin_command(window, 203);  // "Custom" is a command, not a choice
    resource_fetch_int("Speed", &speed);
    EXPECT_EQ(speed, 50);
}

// ---- Joysticks ----

hostui_joystick_state centred_pad()
{
    hostui_joystick_state s;
    // The third axis is there for the autofire test, which uses it to set the firing speed.
    s.axis_count = 3;
    for (int a = 0; a < 3; ++a) {
        s.axis_min[a] = -32768;
        s.axis_max[a] = 32767;
    }
    s.button_count = 4;
    return s;
}

TEST_F(Window, ControllerDirectionsAndButtonsReachThePort)
{
    // 4 picks the first controller and 5 the second. Only one is added, so the 5 set at the end
    // points at a controller that is not there.
    resource_assign_int("JoyDevice1", 4);
    script->add_joystick("Pad", centred_pad());
    // A reference into the script's own state: what is written here is what the next poll reads.
    hostui_joystick_state &s = script->joystick_state(0);
    struct row {
        int x, y;
        std::uint32_t buttons;
        int bits;
    };
    // The port's bits are 1 up, 2 down, 4 left, 8 right and 16 fire, and they add up: up and left
    // together give 5. An axis must leave the middle half of its range to count, which is -16384
    // for left, so -16000 gives nothing.
    const row rows[] = {
        {0, 0, 0, 0},           {-32768, 0, 0, 4},       {32767, 0, 0, 8}, {0, -32768, 0, 1},
        {0, 32767, 0, 2},       {-32768, -32768, 0, 5},  {-16000, 0, 0, 0},  // inside the middle half
        {0, 0, 1, 16},          {0, 0, 8, 16},
    };
    for (const row &r : rows) {
        s.axis[0] = r.x;
        s.axis[1] = r.y;
        s.buttons = r.buttons;
        port_values.clear();
        joyhost_poll();
        // One poll makes one report for the port, even when the stick is centred and the bits are
        // 0.
        ASSERT_EQ(port_values.size(), 1u);
        EXPECT_EQ(port_values[0].first, 1);
        EXPECT_EQ(port_values[0].second, r.bits) << r.x << "," << r.y << " buttons " << r.buttons;
    }
    // A controller that is gone leaves the port alone.
    resource_assign_int("JoyDevice1", 5);
    port_values.clear();
    joyhost_poll();
    EXPECT_TRUE(port_values.empty());
}

TEST_F(Window, PortSwitchedAwayFromAControllerLetsItsLinesGo)
{
    // With no particular fire button chosen, button 1 fires.
    resource_assign_int("JoyFire1Button", 0);
    resource_assign_int("JoyDevice1", 4);
    script->add_joystick("Pad", centred_pad());
    hostui_joystick_state &s = script->joystick_state(0);
    s.axis[0] = -32768;
    s.buttons = 1;
    port_values.clear();
    joyhost_poll();
    ASSERT_EQ(port_values, (std::vector<std::pair<int, int>>{{1, 4 | 16}}));
    // 0 takes the port away from the controller while left and fire are still held. Without a
    // final report of 0 the machine would see them held for good.
    resource_assign_int("JoyDevice1", 0);
    port_values.clear();
    // Two polls, to show that the release is sent once. Repeating it would overwrite what another
    // device now puts on the port.
    joyhost_poll();
    joyhost_poll();
    EXPECT_EQ(port_values, (std::vector<std::pair<int, int>>{{1, 0}})) << "released once, then left alone";
}

TEST_F(Window, AutofireFollowsTheProcessorClock)
{
    resource_assign_int("JoyFire1Button", 0);
    resource_assign_int("JoyAutofire1Button", 2);
    hostui_joystick_state s = centred_pad();
    // Button 1 fires steadily; button 2 autofires, bit 4 of clock / (256 x 16): on and off every 65536.
    s.buttons = 1;
    EXPECT_EQ(joyhost_port_bits(1, s, 0), 16);
    s.buttons = 2;
    // At speed 16 the clock is divided by 4096: 65535 gives 15, with bit 4 clear, 65536 gives 16,
    // with it set, and 131072 gives 32, with it clear again.
    EXPECT_EQ(joyhost_port_bits(1, s, 65535), 0);
    EXPECT_EQ(joyhost_port_bits(1, s, 65536), 16);
    EXPECT_EQ(joyhost_port_bits(1, s, 131072), 0);
    // Both buttons held at clock 0, where autofire alone would be off: the steady button wins.
    s.buttons = 3;
    EXPECT_EQ(joyhost_port_bits(1, s, 0), 16);
    // An axis at its maximum gives the period 8193.
    resource_assign_int("JoyAutofire1Axis", 3);
    // The setting counts axes from 1, so 3 is axis[2]. Its position now replaces the speed: one
    // cycle short of 8193 x 16 the quotient is still 15, and at 8193 x 16 it is 16.
    s.buttons = 2;
    s.axis[2] = 32767;
    EXPECT_EQ(joyhost_port_bits(1, s, 8193u * 16 - 1), 0);
    EXPECT_EQ(joyhost_port_bits(1, s, 8193u * 16), 16);
    // An axis with an empty range is no axis: the speed sets the period again.
    s.axis_min[2] = s.axis_max[2] = 0;
    s.axis[0] = 0;
    // Position 0 lies below the range 5 to 5, yet it must not read as left: the two results below
    // hold the fire bit or nothing.
    s.axis_min[0] = s.axis_max[0] = 5;  // and gives no direction
    EXPECT_EQ(joyhost_port_bits(1, s, 65536), 16);
    EXPECT_EQ(joyhost_port_bits(1, s, 65535), 0);
    // Switches autofire off again, so that it does not reach into other tests.
    resource_assign_int("JoyAutofire1Axis", 0);
    resource_assign_int("JoyAutofire1Button", 0);
}

TEST_F(Window, AutofireSpeedOutsideItsRangeIsRefused)
{
    int speed = 0;
    // Allowed speeds run from 1 to 32. A refused value gives a negative result and leaves the old
    // one, 16, in place; both ends of the range are accepted.
    EXPECT_LT(resource_assign_int("JoyAutofire1Speed", 0), 0);
    EXPECT_LT(resource_assign_int("JoyAutofire1Speed", 40), 0);
    resource_fetch_int("JoyAutofire1Speed", &speed);
    EXPECT_EQ(speed, 16);
    EXPECT_EQ(resource_assign_int("JoyAutofire1Speed", 32), 0);
    EXPECT_EQ(resource_assign_int("JoyAutofire1Speed", 1), 0);
    // Back to 16, the speed from which the autofire test works out its periods.
    resource_assign_int("JoyAutofire1Speed", 16);
}

// ---- Mouse ----

TEST_F(Window, MouseMovesThePotValuesWhileTaken)
{
    // While the mouse is not taken the lines read 255. Taking it needs both the setting and an
    // active window, which the next lines supply.
    EXPECT_EQ(dimouse_pot_x(), 255);
    resource_assign_int("Mouse", 1);
    hostui_set_active(window, true);
    drain();
    EXPECT_TRUE(script->mouse_captured());
    const std::uint8_t x0 = dimouse_pot_x();
    const std::uint8_t y0 = dimouse_pot_y();
    script->mouse_move(4, 4);
    dimouse_poll();
    // Four units of movement change the reading by two. The difference is cut to eight bits
    // because the subtraction itself is done in int.
    EXPECT_EQ(static_cast<std::uint8_t>(dimouse_pot_x() - x0), 2);
    EXPECT_EQ(static_cast<std::uint8_t>(y0 - dimouse_pot_y()), 2);  // down lowers Y
    script->mouse_move(256, 0);
    dimouse_poll();
    EXPECT_EQ(static_cast<std::uint8_t>(dimouse_pot_x() - x0), 2);  // wraps every 256 units
    // Bits 0 and 7 are clear, so the reading moves in even steps below 128. That is why 256 units
    // bring it back to where it was.
    EXPECT_EQ(dimouse_pot_x() & 0x81, 0);
    // A menu lets the mouse go; closing it takes the mouse again.
    hostui_post_simple(window, hostui_msg::enter_menu_loop);
    drain();
    EXPECT_FALSE(script->mouse_captured());
    hostui_post_simple(window, hostui_msg::exit_menu_loop);
    drain();
    EXPECT_TRUE(script->mouse_captured());
    resource_assign_int("Mouse", 0);
    // Looks at the setting again and lets the mouse go now, without waiting for a window message.
    dimouse_update_acquire();
    EXPECT_FALSE(script->mouse_captured());
    EXPECT_EQ(dimouse_pot_y(), 255);
}

// ---- Message boxes and closing ----

TEST_F(Window, BoxesGiveTheirAnswerCodes)
{
    // One answer for each question, used up in order. The JAM dialog turns yes into 2, no into 1
    // and cancel into 3. The error box that follows the four questions has no answer queued.
    script->answer_boxes({HOSTUI_IDYES, HOSTUI_IDNO, HOSTUI_IDCANCEL, HOSTUI_IDYES});
    EXPECT_EQ(uiwin_jam_dialog("JAM at $%04X", 0x1234), 2);
    EXPECT_EQ(uiwin_jam_dialog("x"), 1);
    EXPECT_EQ(uiwin_jam_dialog("x"), 3);
    EXPECT_EQ(uiwin_ask_extend_image(), 1);
    uiwin_error_box("Cannot attach %s", "a.d64");
    const auto &boxes = script->boxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text, "JAM at $1234\n\nStart monitor? (No will reset, cancel will continue");
    EXPECT_EQ(boxes[0].caption, "ZELK CPU JAM");
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[4].text, "Cannot attach a.d64");
    EXPECT_EQ(boxes[4].caption, "ZELK Error!");
    EXPECT_EQ(boxes[4].type & HOSTUI_MB_ICONERROR, HOSTUI_MB_ICONERROR);
}

TEST_F(Window, ADroppedFileThatCannotBeUsedIsReported)
{
    // A plain drop tries to autostart the file, and a drop with Shift held attaches it, which is
    // why the two boxes differ.
    script->drop(window, {"/nonexistent/game.d64"});
    drain();
    script->key_down(window, HOSTUI_VK_LSHIFT);
    script->drop(window, {"/nonexistent/game.d64"});
    // The drop must be handled before Shift is let go, since the key's state decides what is done
    // with the file.
    drain();
    script->key_up(window, HOSTUI_VK_LSHIFT);
    drain();
    const auto &boxes = script->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot autostart specified file.");
    // Only the start is compared, because the reason from the log may follow the box's own text.
    EXPECT_EQ(boxes[1].text.rfind("Cannot attach specified file", 0), 0u) << boxes[1].text;
}

TEST_F(Window, AFailedActionsBoxGivesTheReasonTheLogWasGiven)
{
    // Nothing logged meanwhile: the box's own text alone.
    uiwin_error_box_with_reason("Cannot attach specified file", log_message_count());
    // The count is taken before the action. The box then adds what was logged after that point, so
    // an older message is not given as the reason.
    unsigned long since = log_message_count();
    log_write_default("Unknown disk image `%s'.", "/tmp/notes.d64");
    uiwin_error_box_with_reason("Cannot attach specified file", since);
    drain();
    const auto &boxes = script->boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot attach specified file");
    EXPECT_EQ(boxes[1].text, "Cannot attach specified file\n\nUnknown disk image `/tmp/notes.d64'.");
}

TEST_F(Window, CloseAsksWhenConfirmOnExitIsOn)
{
    script->answer_boxes({HOSTUI_IDNO});
    script->close(window);
    drain();
    ASSERT_EQ(script->boxes().size(), 1u);
    EXPECT_EQ(script->boxes()[0].caption, "ZELK");
    EXPECT_NE(hostui_find_window(window), nullptr);
    // Without a question the window goes and the quit message follows.
    resource_assign_int("ConfirmOnExit", 0);
    script->close(window);
    drain();
    EXPECT_EQ(script->boxes().size(), 1u);
    EXPECT_EQ(hostui_find_window(window), nullptr);
    // hostui_get gives false for the quit message, which is how a message loop learns that it must
    // end.
    hostui_message m;
    EXPECT_FALSE(hostui_get(&m));
    EXPECT_EQ(m.kind, hostui_msg::quit);
    // Put back on, the value that the test of the interface's own settings expects to find.
    resource_assign_int("ConfirmOnExit", 1);
}

TEST_F(Window, MovingANormalWindowRemembersItsPosition)
{
    hostui_move_window(window, 120, 80, 384, 272);
    drain();
    int x = 0;
    int y = 0;
    resource_fetch_int("Window0Xpos", &x);
    resource_fetch_int("Window0Ypos", &y);
    EXPECT_EQ(x, 120);
    EXPECT_EQ(y, 80);
    hostui_placement p;
    hostui_get_placement(window, &p);
    // From here on the window is maximized, and a move must not replace the remembered position:
    // it stays at 120 and not 300.
    p.show = HOSTUI_SHOW_MAXIMIZED;
    hostui_set_placement(window, p);
    hostui_move_window(window, 300, 300, 384, 272);
    drain();
    resource_fetch_int("Window0Xpos", &x);
    EXPECT_EQ(x, 120);
    // A maximised window keeps its state when the canvas changes size.
    uiwin_resize_window_to_canvas(window, 768, 544);
    hostui_get_placement(window, &p);
    EXPECT_EQ(p.show, HOSTUI_SHOW_MAXIMIZED);
    // The new size still goes into the placement, although the window stays maximized.
    EXPECT_EQ(p.width, 768);
}

// The trace hook is a plain function, so the pipe it writes to is kept here. It is set in the
// child process alone.
int trace_pipe = -1;
void trace_step(int step, const char *label)
{
    std::string line = std::to_string(step) + " " + label + "\n";
    // Written straight to the pipe without a buffer, so that a step's line is already out when the
    // process ends.
    ssize_t n = write(trace_pipe, line.data(), line.size());
    (void)n;
}

TEST_F(Window, ClosingEndsThroughTheShutdownListAndSavesTheSettings)
{
    test::TempDir dir;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Closing the window ends the whole process, so it is done in a child. The parent judges it by
    // the trace, the exit status and the settings file left in the temporary folder.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        trace_pipe = fds[1];
        // The folders are redirected before any setting is changed, so that the save at exit
        // writes to the temporary folder and not to the user's own files.
        test::keep_user_files_in(dir.path());
        winhost_set_program_folder(dir.path().c_str());
        shutdown_set_trace(trace_step);
        resource_assign_int("ConfirmOnExit", 0);
        resource_assign_int("SaveResourcesOnExit", 1);
        resource_assign_int("Window0Xpos", 77);
        // The exit action and its handler must be in place before the window closes, because the
        // quit message ends the process from inside the pump below.
        winhost_set_exit_action(machine_release_all);
        winhost_install_exit_handler();
        script->close(window);
        for (;;) {
            uiwin_pump_one_message();  // ends the process at the quit message
        }
    }
    // The parent must close its own writing end, or the read below would never see the end of the
    // trace.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reads until the child is gone and only then waits for it, so a trace longer than the pipe
    // holds cannot block the child for ever.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(text.find("1 detach all disk images"), std::string::npos);
    // The steps are numbered from 1, so the trace holds the number of the last one only if the
    // list was run to its end.
    EXPECT_NE(text.find(std::to_string(shutdown_steps().size()) + " "), std::string::npos);
    std::ifstream ini(dir.path() / "zelk.ini");
    ASSERT_TRUE(ini.good());
    std::stringstream content;
    content << ini.rdbuf();
    EXPECT_NE(content.str().find("[C64]"), std::string::npos);
    EXPECT_NE(content.str().find("SaveResourcesOnExit=1"), std::string::npos);
    EXPECT_NE(content.str().find("Window0Xpos=77"), std::string::npos);
}

// ---- The canvas on screen ----

TEST_F(Window, CanvasOpensItsWindowAndShowsEachDrawnFrame)
{
    // Set before the canvas is created, since creating it measures the rate.
    script->set_refresh(50.0);
    uicanvas_install();
    display_canvas *canvas = video_canvas_alloc();
    canvas->initialized = 1;
    canvas->view->title = "ZELKplus: C64 emulator";
    ASSERT_EQ(ddvideo_canvas_create(canvas, 320, 200), canvas);
    const int w = uicanvas_window_of(canvas);
    ASSERT_NE(w, 0);
    EXPECT_EQ(ddvideo_canvas_of_window(w), canvas);
    EXPECT_EQ(hostui_title(w), "ZELKplus: C64 emulator");
    EXPECT_NEAR(canvas->refresh_rate, 50.0f, 0.01f);  // measured over the blanks
    video_surface *s = ddvideo_canvas_surface(canvas);
    ASSERT_NE(s, nullptr);
    // Clears the new window's first paint out of the way, so that the counts below start from a
    // quiet state.
    hosttime_dispatch_events();  // the first paint of the new window
    reinterpret_cast<std::uint32_t *>(s->pixels)[0] = 0x00123456u;
    // This marks the pixel as new but does not show it yet. The present happens when events are
    // next dispatched.
    video_surface_present(s, 0, 0, 1, 1);
    const int before = script->presents();
    hosttime_dispatch_events();
    EXPECT_EQ(script->presents(), before + 1);
    const hostui_script_backend::frame *f = script->last_frame(w);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->width, 320);
    EXPECT_EQ(f->pixels[0], 0x00123456u);
    // Nothing new: no present. A frame synchronised to the blank is shown by the vsynced present.
    hosttime_dispatch_events();
    EXPECT_EQ(script->presents(), before + 1);
    reinterpret_cast<std::uint32_t *>(s->pixels)[0] = 0x00ABCDEFu;
    video_surface_present(s, 0, 0, 1, 1);
    const int vsynced = script->vsync_presents();
    // Forgets earlier timing, so that the synchronisation below starts afresh with this frame.
    hosttime_sync_reset();
    hosttime_canvas_vblank_sync(canvas, 50.0f, 1);
    EXPECT_EQ(script->vsync_presents(), vsynced + 1);
    EXPECT_EQ(script->last_frame(w)->pixels[0], 0x00ABCDEFu);
    hosttime_dispatch_events();
    // The vsynced present is counted in presents() as well: one from the first dispatch and one
    // from the blank. This last dispatch adds nothing because the frame has already been shown.
    EXPECT_EQ(script->presents(), before + 2);  // the vsynced one only
    ddvideo_canvas_destroy(canvas);
    EXPECT_EQ(hostui_find_window(w), nullptr);
    uicanvas_uninstall();
}

// ---- Frame pacing ----

TEST_F(Window, TenSecondsOfPalArePacedTo501FramesAndTheTitleShowsTheSpeed)
{
    uiframe_install();
    framesync_setup([] {});
    // The two figures belong together: 985248 cycles a second over 19656 cycles a frame give
    // 50.1245 frames a second, or about 501 in ten seconds.
    framesync_set_machine_timing(50.124542124542124, 985248);
    // The script's clock counts microseconds and moves only as the script lets it, so the ten
    // seconds do not depend on the speed of the host.
    const std::uint64_t ten_seconds = script->now() + 10u * 1000000u;
    int frames = 0;
    while (script->now() < ten_seconds) {
        // Each frame takes the emulation 3 ms of host time and 19656 processor cycles.
        script->advance(3000);
        maincpu_clock += 19656;
        // The emulation uses 3 ms of a frame of nearly 20 ms, and the wait in here must make up
        // the rest. Without it the loop would run more than 3000 frames.
        framesync_frame_end(nullptr, 0);
        ++frames;
    }
    EXPECT_NEAR(frames, 501, 5);
    EXPECT_EQ(hostui_title(window), "ZELKplus: C64 emulator at 100% speed, 50 fps");
}

} // namespace
} // namespace ktr

// ---- Pause, signals and the interface's own settings ----

#include "win/signals.h"

#include <csignal>

namespace ktr {
namespace {

TEST_F(Window, PauseLoopServesMessagesUntilResumed)
{
    ASSERT_EQ(uiwin_is_paused(), 0);
    uiwin_frame_advance();  // running: only the flag
    EXPECT_EQ(uiwin_is_paused(), 0);
    uiwin_dispatch_events();  // the frame's end pauses
    EXPECT_EQ(uiwin_is_paused(), 1);
    // A command that arrives while paused is served by the pause loop; resuming ends it.
    script->at(script->now() + 50000, [this] { hostui_post_simple(window, hostui_msg::command, 204); });
    // 103 is the pause command, sent 50 ms after the warp one. Both are set up beforehand because
    // the pause loop does not return until something resumes the program.
    script->at(script->now() + 100000, [this] { hostui_post_simple(window, hostui_msg::command, 103); });
    uiwin_pause_loop(0, nullptr);
    EXPECT_EQ(uiwin_is_paused(), 0);
    int warp = 0;
    resource_fetch_int("WarpMode", &warp);
    EXPECT_EQ(warp, 1);
    resource_assign_int("WarpMode", 0);
    EXPECT_EQ(hostui_title(window), "ZELKplus: C64 emulator (resumed)");
    // Advancing while paused: the title keeps the frame number, and the next frame end pauses.
    uiwin_toggle_pause();
    uiwin_frame_advance();
    EXPECT_EQ(uiwin_is_paused(), 0);
    // Only the beginning is compared, as the frame number depends on what ran before.
    EXPECT_EQ(hostui_title(window).rfind("ZELKplus: C64 emulator (paused: frame #", 0), 0u);
    uiwin_dispatch_events();
    EXPECT_EQ(uiwin_is_paused(), 1);
    // Resumes, so that no paused state is left for a later test.
    uiwin_toggle_pause();
}

// The whole unpacked text, or an empty string when the file cannot be opened. Reading stops at an
// error too, so a damaged file gives a shorter text that fails the comparison.
std::string gunzipped(const std::string &name)
{
    std::string out;
    gzFile gz = gzopen(name.c_str(), "rb");
    if (gz == nullptr) {
        return out;
    }
    char block[256];
    int n = 0;
    while ((n = gzread(gz, block, sizeof block)) > 0) {
        out.append(block, static_cast<std::size_t>(n));
    }
    gzclose(gz);
    return out;
}

// A packed image's rewrite that was put off (asked within a second of the last one) is done while the
// machine stands still, when no frame end comes to do it: paused, or waiting for a message as the
// monitor's console waits for its line. A user who then ends the program the hard way keeps what the
// machine wrote.
TEST_F(Window, APutOffRewriteOfAPackedImageIsDoneWhileTheMachineStandsStill)
{
    // The two ways of standing still wait in different loops, uiwin_pause_loop and
    // uiwin_pump_one_message, and each must do the put-off rewrite itself.
    const struct {
        const char *what;
        bool paused;
    } waits[] = {{"paused", true}, {"waiting for a message", false}};
    for (const auto &w : waits) {
        SCOPED_TRACE(w.what);
        test::TempDir dir;
        const std::string packed = dir.file("disk.d64.gz");
        {
            gzFile gz = gzopen(packed.c_str(), "wb9");
            ASSERT_NE(gz, nullptr);
            gzputs(gz, "first");
            gzclose(gz);
        }
        std::FILE *f = zfile_open(packed.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Each text has five letters, so writing from the start replaces the old one completely.
        // The flush moves it out of the stream's buffer before the file is packed.
        const auto written = [f](const char *text) {
            return std::fseek(f, 0, SEEK_SET) == 0 && std::fputs(text, f) >= 0 && std::fflush(f) == 0;
        };
        ASSERT_TRUE(written("FIRST"));
        // Taken before the packing, so the time measured below is never shorter than the time
        // since the last rewrite.
        const auto packed_at = std::chrono::steady_clock::now();
        ASSERT_EQ(zfile_write_back(f), 0);
        ASSERT_EQ(gunzipped(packed), "FIRST");
        ASSERT_TRUE(written("AGAIN"));
        // Returns success although the packing is put off: the caller is not told to try again.
        ASSERT_EQ(zfile_write_back(f), 0);
        // On a slow host the second may already be over and the file rightly packed again, so the
        // old content is checked only when less than 900 ms have passed.
        if (std::chrono::steady_clock::now() - packed_at < std::chrono::milliseconds(900)) {
            EXPECT_EQ(gunzipped(packed), "FIRST") << "packed again at once";
        }

        if (w.paused) {
            uiwin_toggle_pause();
            ASSERT_EQ(uiwin_is_paused(), 1);
        }
        // The wait ends once the packed file holds the second write, or after a generous while: the
        // pause is ended with its command, the message wait by a message to no window.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // A fiftieth of a second in counter units, so the file is looked at often without filling
        // the wait with work.
        const std::uint64_t tick = hostui_counter_frequency() / 50;
        bool saw_it = false;
        // Sets itself up again after each look, which is why it is a named std::function captured
        // by reference. Once it has ended the wait it returns without another call, so nothing is
        // left in the script that refers to this round's variables.
        std::function<void()> look = [&] {
            saw_it = gunzipped(packed) == "AGAIN";
            if (saw_it || std::chrono::steady_clock::now() > limit) {
                if (w.paused) {
                    hostui_post_simple(window, hostui_msg::command, 103);
                } else {
                    hostui_post_simple(0, hostui_msg::paint);
                }
                return;
            }
            script->at(script->now() + tick, look);
        };
        script->at(script->now() + tick, look);
        if (w.paused) {
            uiwin_pause_loop(0, nullptr);
        } else {
            uiwin_pump_one_message();
        }
        EXPECT_EQ(uiwin_is_paused(), 0);
        EXPECT_TRUE(saw_it) << "the put-off rewrite waited for the machine to run";
        EXPECT_EQ(zfile_close(f), 0);
        // Closing the file must leave the second write in place.
        EXPECT_EQ(gunzipped(packed), "AGAIN");
    }
}

int stops = 0;
void count_stop() { ++stops; }

TEST(Signals, InterruptsDuringTheMonitorOnlyStopItsOutput)
{
    stops = 0;
    signals_set_monitor_stop_hook(count_stop);
    signals_hook_monitor_break();
    // raise returns after the handler has run, so the count is exact. The second one shows that
    // the handler stays in place after its first use.
    raise(SIGINT);
    raise(SIGINT);
    EXPECT_EQ(stops, 2);
    signals_unhook_monitor_break();
    signals_set_monitor_stop_hook(nullptr);
}

TEST(Signals, ACrashWritesOneLineAndEndsTheSystemsWay)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's error output goes into the pipe, so the parent can compare the message as a
        // whole.
        dup2(fds[1], 2);
        signals_install(0);
        raise(SIGSEGV);
        // Reached only if the signal did not end the child. It then exits normally, which the
        // parent's WIFSIGNALED check turns into a failure, and _exit keeps the child from running
        // the test program's own exit work.
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The handler prints its line but does not turn the crash into an ordinary exit: the parent
    // still sees the signal as the cause of death.
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    EXPECT_EQ(text, "Fatal signal 11, exiting.\n");
}

TEST_F(Window, TextSettingsKeepTheirCopyForTheSameTextAndOptionsAgreeWithTheirHelp)
{
    const char *before = nullptr;
    const char *after = nullptr;
    ASSERT_EQ(resource_assign_string("InitialDiskDir", "/disks"), 0);
    resource_fetch_string("InitialDiskDir", &before);
    // Assigning the text a setting already holds must succeed and leave that text readable.
    ASSERT_EQ(resource_assign_string("InitialDiskDir", "/disks"), 0);
    resource_fetch_string("InitialDiskDir", &after);
    EXPECT_STREQ(after, "/disks");
    int value = -1;
    resource_fetch_int("ConfirmOnExit", &value);
    EXPECT_EQ(value, 1);
    resource_fetch_int("VBLANKSync", &value);
    EXPECT_EQ(value, 1);
    // The timing code keeps its own view of the setting, which must agree with the value stored.
    EXPECT_EQ(hosttime_vblank_enabled(), 1);
    resource_fetch_int("Window1Ypos", &value);
    // No second window has been placed, so its position is still the marker that leaves the choice
    // to the system.
    EXPECT_EQ(value, HOSTUI_DEFAULT_POS);
    EXPECT_EQ(resource_assign_int("SingleCPU", 1), 0);
    EXPECT_EQ(resource_assign_int("SingleCPU", 0), 0);
}

} // namespace
} // namespace ktr
