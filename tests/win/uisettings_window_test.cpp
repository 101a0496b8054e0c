// The settings dialogs reached through the program's menus: the SID, ROM, peripheral, video and
// joystick sheets' choices reach the settings file written at exit, on the scripted back end in a
// child process through the program's own start-up and shutdown; on a private X display a key set's
// key held lights port 2's mark in the status bar, and the printers' form-feed keys finish their
// pages. ktrdtv's own dialogs are tested beside its machine (tests/dtv).
#include "c64/c64.h"
#include "c64/c64resources.h"
#include "c64/c64snapshot.h"
#include "c64/joystick.h"
#include "cart/cartridge.h"
#include "tests/support/test_support.h"
#include "tests/win/program_window.h"
#include "tests/win/scripted_program.h"
#include "win/keyfeed.h"
#include "win/uicart.h"
#include "win/uisettings_sheets.h"
#include "win/uisnapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

namespace ktr {
namespace {

namespace fs = std::filesystem;

// What ktr's entry sets up for its machine before start-up.
void set_c64_machine()
{
    uisnapshot_set_machine({c64_snapshot_save_file, c64_snapshot_load_file});
    uicart_set_machine({cartridge_insert_image, cartridge_remove_image, cartridge_set_default, cartridge_type_loadable});
    uirom_set_machine({c64_romset_describe, c64_romset_load_file, c64_romset_save_file, c64_romset_archive_add});
}

// Menu items of the Settings menu.
constexpr int VIDEO_SETTINGS = 265;
constexpr int PERIPHERAL_SETTINGS = 184;
constexpr int JOYSTICK_SETTINGS = 211;
constexpr int SID_SETTINGS = 259;
constexpr int ROM_SETTINGS = 279;

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
    }
    // ktr with its settings saved at exit, the menu items chosen and their dialogs answered; the
    // settings file it left.
    test::scripted_result run(std::vector<int> items, std::vector<test::dialog_step> steps,
                              std::function<void(hostui_script_backend &)> prepare = nullptr,
                              std::function<void(hostui_script_backend &, int)> after = nullptr)
    {
        test::scripted_run r;
        r.machine = &c64_machine_ops;
        r.set_machine = set_c64_machine;
        r.section = "C64";
        r.settings = "DriveTrueEmulation=0\r\n";
        r.options = {"-saveres"};
        r.menu_items = std::move(items);
        r.steps = std::move(steps);
        r.prepare = std::move(prepare);
        r.after = std::move(after);
        test::scripted_result result = test::run_scripted(r, dir.path());
        EXPECT_EQ(result.exit_code, 0) << result.log;
        for (const std::string &f : result.failures) {
            ADD_FAILURE() << f;
        }
        return result;
    }
    test::TempDir dir;
};

TEST_F(SettingsWindow, TheSidSheetsModelChoiceIsSavedAtExit)
{
    const test::scripted_result r = run({SID_SETTINGS}, {{"SID settings", [](test::dialog_person &p) {
                                                              p.choose("SID Model", "8580 (new)");
                                                              p.press("OK");
                                                          }}});
    EXPECT_NE(r.settings.find("SidModel=1"), std::string::npos) << r.settings;
}

TEST_F(SettingsWindow, AKeysetLearntInTheJoystickDialogMovesJoystick2)
{
    // W held after the dialog: port 2 goes up; let go: it comes back.
    const auto hold_w = [](hostui_script_backend &script, int window) {
        const auto port2 = [] {
            joystick_latch_now();
            return static_cast<int>(joystick_latched.value[2]);
        };
        const int idle = port2();
        script.key_down(window, hostui_vk_letter('W'));
        test::serve_messages();
        keyfeed_frame();
        const int held = port2();
        script.key_up(window, hostui_vk_letter('W'));
        test::serve_messages();
        for (int frame = 0; frame < 3; ++frame) {
            keyfeed_frame();
        }
        test::scripted_report("PORT2 " + std::to_string(idle) + " " + std::to_string(held) + " " +
                              std::to_string(port2()));
    };
    const test::scripted_result r = run({JOYSTICK_SETTINGS},
                                        {{"Joystick Settings",
                                          [](test::dialog_person &p) {
                                              p.choose("Joystick in port #2", "Keyset A");
                                              p.press("Config Keyset A");
                                              p.press("OK");
                                          }},
                                         {"Configure Keyset A",
                                          [](test::dialog_person &p) {
                                              p.press("North");
                                              p.press("OK");
                                          }},
                                         {"", [](test::dialog_person &p) { p.key(hostui_vk_letter('W')); }}},
                                        nullptr, hold_w);
    EXPECT_EQ(r.reports, std::vector<std::string>{"PORT2 0 1 0"}) << "port 2 idle, held up, let go";
    EXPECT_NE(r.settings.find("JoyDevice2=2"), std::string::npos) << r.settings;
    EXPECT_NE(r.settings.find("KeySet1North=17"), std::string::npos) << r.settings;
}

TEST_F(SettingsWindow, TheRomAndPeripheralSheetsChoicesAreSavedAtExit)
{
    // The ROM set page writes when it is left for the computer page.
    const test::scripted_result r = run({ROM_SETTINGS, PERIPHERAL_SETTINGS},
                                        {{"ROM settings",
                                          [](test::dialog_person &p) {
                                              p.press("Romset archive");
                                              p.page("Computer");
                                          }},
                                         {"ROM settings", [](test::dialog_person &p) { p.press("OK"); }},
                                         {"Peripheral Settings", [](test::dialog_person &p) {
                                              p.press("Hide non-P00 files");
                                              p.press("OK");
                                          }}});
    EXPECT_NE(r.settings.find("RomsetSourceFile=0"), std::string::npos) << r.settings;
    EXPECT_NE(r.settings.find("FSDevice8HideCBMFiles=1"), std::string::npos) << r.settings;
}

TEST_F(SettingsWindow, TheFullscreenPageTakesTheDisplaysModeAndItsBoxes)
{
    // A display with one mode, 1024x768 at 24 bits: the page's copies come to it.
    const test::scripted_result r = run(
        {VIDEO_SETTINGS},
        {{"Video settings",
          [](test::dialog_person &p) {
              p.press("VBLANK synchronization");
              p.press("OK");
          }}},
        [](hostui_script_backend &script) { script.set_display_modes({{1024, 768, 24, 0}}); });
    EXPECT_NE(r.settings.find("VBLANKSync=0"), std::string::npos) << r.settings;
    EXPECT_NE(r.settings.find("FullscreenWidth=1024"), std::string::npos) << r.settings;
    EXPECT_NE(r.settings.find("FullscreenHeight=768"), std::string::npos) << r.settings;
}

// ---- On the display ----

// The "up" mark of port 2 in the status bar (client pixels of a double-size window).
constexpr int PORT2_UP_MARK[] = {733, 586};

class SettingsOnTheWindow : public test::WindowProgram {
protected:
    void SetUp() override
    {
        const std::string why = prepare("ktr", "C64", "DriveTrueEmulation=0\r\nConfirmOnExit=0\r\n" + extra_settings,
                                        {"xdotool", "import"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
    }
    void start_window(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args{"-VICIIdsize", "-sounddev", "dummy", "-directory", rom_path()};
        args.insert(args.end(), more.begin(), more.end());
        start(args, "ZELKplus");
    }
    // The window pixel at a client point.
    long window_pixel(const int (&at)[2]) const { return x.take_screen(dir.path(), id).at(at[0], at[1]); }
    ::testing::AssertionResult wait_mark(const std::string &what, long colour)
    {
        long seen = -1;
        return test::wait_for(
            what, [&] { return (seen = window_pixel(PORT2_UP_MARK)) == colour; },
            [&] {
                std::ostringstream s;
                s << "the mark is " << std::hex << seen;
                return s.str();
            });
    }
    std::string extra_settings;
};

class KeysetOnTheWindow : public SettingsOnTheWindow {
protected:
    void SetUp() override
    {
        // Key set A on port 2, W its north.
        extra_settings = "JoyDevice2=2\r\nKeySet1North=17\r\n";
        SettingsOnTheWindow::SetUp();
    }
};

TEST_F(KeysetOnTheWindow, AKeysetsKeyHeldLightsPort2sUpMarkInTheStatusBar)
{
    ASSERT_NO_FATAL_FAILURE(start_window());
    EXPECT_TRUE(wait_mark("port 2's up mark grey while no key is held", 0x808080));
    x.xdotool({"keydown", "w"});
    EXPECT_TRUE(wait_mark("port 2's up mark green while W is held", 0x00FF00));
    x.xdotool({"keyup", "w"});
    EXPECT_TRUE(wait_mark("port 2's up mark grey again once W is let go", 0x808080));
}

// Lines written to a printer's text output so far.
int lines_in(const fs::path &file)
{
    const std::vector<unsigned char> b = test::read_file_bytes(file);
    return static_cast<int>(std::count(b.begin(), b.end(), '\n'));
}

TEST_F(SettingsOnTheWindow, AltDigitKeysFeedTheirPrintersPageOut)
{
    // A dot-matrix printer on units 4 and 5, each printing one line to its own file; a page is 3172 rows.
    constexpr int page_rows = 3172;
    const fs::path out4 = dir.path() / "printer4.txt";
    const fs::path out5 = dir.path() / "printer5.txt";
    start_window({"-saveres", "-device4", "1", "-pr4drv", "nl10", "-pr4output", "text", "-prtxtdev1", out4.string(), "-device5", "1",
           "-pr5drv", "nl10", "-pr5output", "text", "-pr5txtdev", "1", "-prtxtdev2", out5.string(), "-keybuf",
           "OPEN4,4:PRINT#4,\"A\":OPEN5,5:PRINT#5,\"B\"\\0d"});
    ASSERT_TRUE(test::wait_for("a line from each printer",
                               [&] { return lines_in(out4) > 0 && lines_in(out5) > 0; }, nullptr,
                               std::chrono::seconds(60)));
    EXPECT_LT(lines_in(out4), page_rows);
    EXPECT_LT(lines_in(out5), page_rows);
    press("alt+4");
    EXPECT_TRUE(test::wait_for("printer 4's page fed out", [&] { return lines_in(out4) == page_rows; }))
        << lines_in(out4);
    EXPECT_LT(lines_in(out5), page_rows);
    press("alt+5");
    EXPECT_TRUE(test::wait_for("printer 5's page fed out", [&] { return lines_in(out5) == page_rows; }))
        << lines_in(out5);
    EXPECT_EQ(lines_in(out4), page_rows);
    quit();
}

} // namespace
} // namespace ktr
