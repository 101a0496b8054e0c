// The settings dialogs in the real program on a private X display, worked with xdotool as a person
// would: the SID, ROM, peripheral and video sheets' choices reach the settings file written at exit,
// a keyset learnt in the joystick dialog moves joystick 2 (its mark in the status bar lights up), the
// printers' form-feed keys finish their pages, and ktrdtv's own dialogs are reached through its menu.
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ktr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Places in a double-size window (client pixels; the built-in interface font).
constexpr int SETTINGS_MENU[] = {220, 9};
constexpr int JOYSTICK_ITEM[] = {240, 119};
constexpr int SID_ITEM[] = {240, 187};
constexpr int SID_MODEL_LIST[] = {380, 312};
constexpr int SID_MODEL_8580[] = {200, 354};
constexpr int SID_OK[] = {134, 442};
constexpr int PORT2_DEVICE_LIST[] = {380, 314};
constexpr int DEVICE_KEYSET_A[] = {160, 372};
constexpr int CONFIG_KEYSET_A[] = {180, 430};
constexpr int KEYSET_NORTH[] = {362, 171};
constexpr int KEYSET_OK[] = {351, 490};
constexpr int JOYSTICK_OK[] = {134, 516};
// The "up" mark of port 2 in the status bar.
constexpr int PORT2_UP_MARK[] = {733, 586};
// ktrdtv: its Settings menu's last dialog, and in it the revision list with its "DTV2" line.
constexpr int DTV_SETTINGS_ITEM[] = {250, 187};
constexpr int DTV_REVISION_LIST[] = {380, 257};
constexpr int DTV_REVISION_2[] = {160, 281};
constexpr int DTV_OK[] = {134, 381};
// The ROM sheet: the "Romset archive" choice on its first page, its "Computer" page and that page's OK.
constexpr int ROM_ITEM[] = {240, 204};
constexpr int DTV_ROM_ITEM[] = {240, 153};
constexpr int ROMSET_ARCHIVE[] = {127, 108};
constexpr int ROM_COMPUTER_PAGE[] = {148, 62};
constexpr int ROM_COMPUTER_OK[] = {134, 448};
// The peripheral sheet opens at drive 8: its "Hide non-P00 files" box and OK.
constexpr int PERIPHERAL_ITEM[] = {240, 51};
constexpr int HIDE_NON_P00[] = {133, 531};
constexpr int PERIPHERAL_OK[] = {134, 571};
// ktrdtv's ROM sheet: its drive page (five drives) and that page's OK.
constexpr int ROM_DRIVE_PAGE[] = {138, 85};
constexpr int DTV_ROM_DRIVE_OK[] = {134, 511};
// The video sheet opens at its fullscreen page: the VBLANK box and OK.
constexpr int VIDEO_ITEM[] = {240, 34};
constexpr int VBLANK_BOX[] = {133, 405};
constexpr int VIDEO_OK[] = {134, 468};

class SettingsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
        const fs::path bin = test::bin_program(program());
        if (!fs::exists(bin) || !fs::exists(bin.parent_path() / data_folder() / "host_sym_us.zkm")) {
            GTEST_SKIP() << "the " << program() << " program or its keymaps are not built";
        }
        for (const char *tool : {"xdotool", "import", "convert"}) {
            if (!test::have_program(tool)) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        x = std::make_unique<test::Xvfb>();
        if (!x->available()) {
            GTEST_SKIP() << "Xvfb is not installed or does not start";
        }
        roms = kernal->parent_path().parent_path().string();
        fs::copy_file(bin, dir.path() / program());
        fs::copy(bin.parent_path() / data_folder(), dir.path() / data_folder());
        std::ofstream(dir.path() / "zelk.ini", std::ios::binary)
            << "[" << data_folder() << "]\r\nDriveTrueEmulation=0\r\nConfirmOnExit=0\r\n";
        started = true;
    }
    virtual const char *program() const { return "ktr"; }
    virtual const char *data_folder() const { return "C64"; }
    void TearDown() override
    {
        if (started && p.pid > 0 && test::group_alive(p)) {
            kill(p.pid, SIGTERM);
            test::wait_for_end(p, 10000);
            test::kill_group(p);
        }
    }
    // Starts ktr in a double-size window with its settings saved at exit.
    void start(const std::vector<std::string> &more = {})
    {
        std::vector<std::string> args{"-saveres", "-VICIIdsize", "-sounddev", "dummy", "-directory",
                                      "$$;" + roms + "/C64;" + roms + "/DRIVES"};
        args.insert(args.end(), more.begin(), more.end());
        p = test::spawn_on_display((dir.path() / program()).string(), args, x->display(), dir.path().string());
        ASSERT_GT(p.pid, 0);
        std::string why;
        const std::vector<std::string> windows = x->wait_for_program_window(p, "ZELK", 90000, &why);
        if (windows.empty()) {
            const std::vector<unsigned char> err = test::read_file_bytes(dir.path() / "stderr");
            FAIL() << why << "\n" << std::string(err.begin(), err.end());
        }
        window = windows.front();
        x->xdotool({"windowfocus", window});
        std::this_thread::sleep_for(3s);
    }
    void click(const int (&at)[2])
    {
        x->xdotool({"mousemove", "--window", window, std::to_string(at[0]), std::to_string(at[1]), "click", "1"});
        std::this_thread::sleep_for(1s);
    }
    // Alt+X; the program saves its settings and ends.
    void quit()
    {
        x->xdotool({"windowfocus", window});
        std::this_thread::sleep_for(500ms);
        x->xdotool({"key", "alt+x"});
        EXPECT_TRUE(test::wait_for_end(p, 20000));
        EXPECT_EQ(p.exit_code, 0);
    }
    std::string settings_file()
    {
        const std::vector<unsigned char> b = test::read_file_bytes(dir.path() / "zelk.ini");
        return std::string(b.begin(), b.end());
    }
    // The colour of a window pixel as "srgb(r,g,b)".
    std::string pixel(const int (&at)[2])
    {
        const std::string shot = dir.file("shot.png");
        std::remove(shot.c_str());
        const std::string display = "DISPLAY=" + x->display();
        const std::string grab = display + " import -window " + window + " " + shot + " 2>/dev/null";
        if (std::system(grab.c_str()) != 0) {
            return {};
        }
        const std::string out = dir.file("pixel.txt");
        const std::string read = "convert " + shot + " -format '%[pixel:p{" + std::to_string(at[0]) + "," +
                                 std::to_string(at[1]) + "}]' info: > " + out;
        if (std::system(read.c_str()) != 0) {
            return {};
        }
        const std::vector<unsigned char> b = test::read_file_bytes(out);
        return std::string(b.begin(), b.end());
    }

    test::TempDir dir;
    std::unique_ptr<test::Xvfb> x;
    test::spawned p;
    std::string window;
    std::string roms;
    bool started = false;
};

TEST_F(SettingsWindow, TheSidSheetsModelChoiceIsSavedAtExit)
{
    start();
    EXPECT_EQ(settings_file().find("SidModel=1"), std::string::npos);
    click(SETTINGS_MENU);
    click(SID_ITEM);
    click(SID_MODEL_LIST);
    click(SID_MODEL_8580);
    click(SID_OK);
    quit();
    EXPECT_NE(settings_file().find("SidModel=1"), std::string::npos) << settings_file();
}

TEST_F(SettingsWindow, AKeysetLearntInTheJoystickDialogMovesJoystick2)
{
    start();
    click(SETTINGS_MENU);
    click(JOYSTICK_ITEM);
    click(PORT2_DEVICE_LIST);
    click(DEVICE_KEYSET_A);
    click(CONFIG_KEYSET_A);
    click(KEYSET_NORTH);
    x->xdotool({"key", "w"});
    std::this_thread::sleep_for(1s);
    click(KEYSET_OK);
    click(JOYSTICK_OK);
    const std::string idle = pixel(PORT2_UP_MARK);
    x->xdotool({"keydown", "w"});
    std::this_thread::sleep_for(1s);
    const std::string held = pixel(PORT2_UP_MARK);
    x->xdotool({"keyup", "w"});
    EXPECT_EQ(idle, "srgb(128,128,128)");
    EXPECT_EQ(held, "srgb(0,255,0)");
    quit();
    const std::string s = settings_file();
    EXPECT_NE(s.find("JoyDevice2=2"), std::string::npos) << s;
    EXPECT_NE(s.find("KeySet1North=17"), std::string::npos) << s;
}

TEST_F(SettingsWindow, TheRomAndPeripheralSheetsChoicesAreSavedAtExit)
{
    start();
    // The ROM set page writes when it is left for the computer page.
    click(SETTINGS_MENU);
    click(ROM_ITEM);
    click(ROMSET_ARCHIVE);
    click(ROM_COMPUTER_PAGE);
    click(ROM_COMPUTER_OK);
    click(SETTINGS_MENU);
    click(PERIPHERAL_ITEM);
    click(HIDE_NON_P00);
    click(PERIPHERAL_OK);
    quit();
    const std::string s = settings_file();
    EXPECT_NE(s.find("RomsetSourceFile=0"), std::string::npos) << s;
    EXPECT_NE(s.find("FSDevice8HideCBMFiles=1"), std::string::npos) << s;
}

TEST_F(SettingsWindow, TheFullscreenPageTakesTheDisplaysModeAndItsBoxes)
{
    start();
    click(SETTINGS_MENU);
    click(VIDEO_ITEM);
    click(VBLANK_BOX);
    click(VIDEO_OK);
    quit();
    // The private display has one mode, 1024x768 at 24 bits: the page's copies come to it.
    const std::string s = settings_file();
    EXPECT_NE(s.find("VBLANKSync=0"), std::string::npos) << s;
    EXPECT_NE(s.find("FullscreenWidth=1024"), std::string::npos) << s;
    EXPECT_NE(s.find("FullscreenHeight=768"), std::string::npos) << s;
}

// Lines written to a printer's text output so far.
int lines_in(const fs::path &file)
{
    const std::vector<unsigned char> b = test::read_file_bytes(file);
    return static_cast<int>(std::count(b.begin(), b.end(), '\n'));
}

TEST_F(SettingsWindow, AltDigitKeysFeedTheirPrintersPageOut)
{
    // A dot-matrix printer on units 4 and 5, each printing one line to its own file; a page is 3172 rows.
    constexpr int page_rows = 3172;
    const fs::path out4 = dir.path() / "printer4.txt";
    const fs::path out5 = dir.path() / "printer5.txt";
    start({"-device4", "1", "-pr4drv", "nl10", "-pr4output", "text", "-prtxtdev1", out4.string(), "-device5", "1",
           "-pr5drv", "nl10", "-pr5output", "text", "-pr5txtdev", "1", "-prtxtdev2", out5.string(), "-keybuf",
           "OPEN4,4:PRINT#4,\"A\":OPEN5,5:PRINT#5,\"B\"\\0d"});
    ASSERT_TRUE(test::eventually([&] { return lines_in(out4) > 0 && lines_in(out5) > 0; }, 60000))
        << "the printers printed nothing";
    EXPECT_LT(lines_in(out4), page_rows);
    EXPECT_LT(lines_in(out5), page_rows);
    x->xdotool({"windowfocus", window});
    x->xdotool({"key", "alt+4"});
    EXPECT_TRUE(test::eventually([&] { return lines_in(out4) == page_rows; }, 20000)) << lines_in(out4);
    EXPECT_LT(lines_in(out5), page_rows);
    x->xdotool({"key", "alt+5"});
    EXPECT_TRUE(test::eventually([&] { return lines_in(out5) == page_rows; }, 20000)) << lines_in(out5);
    EXPECT_EQ(lines_in(out4), page_rows);
    quit();
}

class DtvSettingsWindow : public SettingsWindow {
protected:
    const char *program() const override { return "ktrdtv"; }
    const char *data_folder() const override { return "C64DTV"; }
};

TEST_F(DtvSettingsWindow, TheDtvSettingsDialogSetsTheRevision)
{
    start();
    click(SETTINGS_MENU);
    click(DTV_SETTINGS_ITEM);
    click(DTV_REVISION_LIST);
    click(DTV_REVISION_2);
    click(DTV_OK);
    quit();
    EXPECT_NE(settings_file().find("DtvRevision=2"), std::string::npos) << settings_file();
}

TEST_F(DtvSettingsWindow, TheRomSheetsSourceChoiceIsSavedAtExit)
{
    start();
    click(SETTINGS_MENU);
    click(DTV_ROM_ITEM);
    click(ROMSET_ARCHIVE);
    click(ROM_DRIVE_PAGE);
    click(DTV_ROM_DRIVE_OK);
    quit();
    EXPECT_NE(settings_file().find("RomsetSourceFile=0"), std::string::npos) << settings_file();
}

} // namespace
} // namespace ktr
