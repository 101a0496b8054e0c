// The dialogs in the real program on a private X display, worked with xdotool as a person would: the
// disk chooser attaches a cbmconvert image that LOAD"$",8 then lists, a snapshot saved and loaded
// through the Snapshot menu brings the program back, and the media dialog writes a PNG screenshot.
// Results leave the machine through SAVE to a file-system drive (unit 9).
#include "tests/win/program_window.h"
#include "win/uifilechooser.h"
#include "win/uimedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ktr {
namespace {

namespace fs = std::filesystem;

// The Snapshot menu's title and its first two items, found where the interface says it drew them.
const std::string SNAPSHOT_MENU = "menu:Snapshot";
const std::string LOAD_SNAPSHOT_ITEM = "item:168";
const std::string SAVE_SNAPSHOT_ITEM = "item:169";

class DialogWindow : public test::WindowProgram {
protected:
    void SetUp() override
    {
        // The disk goes to the virtual drive, served without the true drive's processor.
        const std::string why = prepare("ktr", "C64", "DriveTrueEmulation=0\r\n");
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        fs::create_directory(dir.path() / "fs");
    }
    // Starts ktr in a double-size window, waits for BASIC in warp and leaves warp.
    void start_basic()
    {
        std::vector<std::string> args{"-warp", "-VICIIdsize", "-sounddev", "dummy", "-keymap", "0",
                                      "-directory", rom_path(), "-fs9", dir.file("fs")};
        const std::vector<std::string> probe = ready_probe(9);
        args.insert(args.end(), probe.begin(), probe.end());
        ASSERT_NO_FATAL_FAILURE(start(args, "ZELKplus"));
        ASSERT_TRUE(wait_basic_ready(dir.path() / "fs"));
        ASSERT_TRUE(leave_warp());
    }
    // A shifted key held down around its key, so that no scan sees the key without Shift: the keys
    // reach the machine in the order they came, one change a frame.
    void shifted(const std::string &k)
    {
        x.xdotool({"keydown", "shift"});
        x.xdotool({"key", k});
        x.xdotool({"keyup", "shift"});
    }
    // The bytes of a file the machine saved to unit 9 (as a P00 file), once it is whole: past its
    // 26-byte header and no longer growing.
    std::string saved(const std::string &prefix)
    {
        fs::path file;
        ::testing::AssertionResult whole = test::wait_for("the file " + prefix + " on unit 9", [&] {
            file = test::file_named(dir.path() / "fs", prefix);
            return !file.empty();
        });
        if (whole) {
            whole = test::wait_for_file(file, "the file " + prefix + " written whole",
                                        [](std::uintmax_t n) { return n > 26; });
        }
        EXPECT_TRUE(whole) << errors();
        const std::vector<unsigned char> b = whole ? test::read_file_bytes(file) : std::vector<unsigned char>{};
        return std::string(b.begin(), b.end());
    }
    // A file chooser (or any dialog) open with its name field taking the keys.
    static bool chooser_typing(const std::string &state)
    {
        return state.find("##dialog") != std::string::npos && !test::ui_list_open(state) && test::ui_typing(state);
    }
};

TEST_F(DialogWindow, AttachDiskChooserAttachesAnImageThatLoadDollarLists)
{
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cbmconvert is not installed";
    }
    std::ofstream(dir.path() / "hello.prg", std::ios::binary) << std::string("\x01\x08\x00\x00\x00", 5);
    const std::string d64 = dir.file("made.d64");
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && cbmconvert -D4 '" + d64 + "' hello.prg >/dev/null 2>&1").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start_basic());
    // File > Attach disk image > Drive 8 (Alt+8): the chooser takes the typed path.
    press("alt+8");
    ASSERT_TRUE(wait_ui("the disk chooser with its name field", chooser_typing));
    type(d64);
    ASSERT_TRUE(wait_log("Unit 8: D64 disk image attached")) << "the chooser attached no image";
    ASSERT_TRUE(wait_ui("the chooser to close", test::ui_nothing_open));
    type("load\"", false);
    shifted("4");  // $
    // The virtual drive serves the LOAD at once: the next line waits in the keyboard's queue.
    type("\",8");
    type("save\"dir\",9");
    const std::string listing = saved("DIR");
    EXPECT_NE(listing.find("\"HELLO\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("BLOCKS FREE."), std::string::npos) << listing;
}

TEST_F(DialogWindow, SnapshotSaveAndLoadThroughTheMenuBringTheProgramBack)
{
    ASSERT_NO_FATAL_FAILURE(start_basic());
    // Each program line is saved once it is in: then BASIC has taken it and waits.
    type("10 print\"one\"");
    type("save\"one\",9");
    ASSERT_FALSE(saved("ONE").empty());
    ASSERT_TRUE(click_on_then(SNAPSHOT_MENU, "the Snapshot menu", test::ui_menu_open));
    ASSERT_TRUE(click_on_then(SAVE_SNAPSHOT_ITEM, "the snapshot save chooser", chooser_typing));
    type(dir.file("state"));
    ASSERT_TRUE(test::wait_for_file(dir.path() / "state.zsf", "the snapshot state.zsf",
                                    [](std::uintmax_t n) { return n > 65536; }));
    ASSERT_TRUE(wait_ui("the chooser to close", test::ui_nothing_open));
    type("10 print\"two\"");
    type("save\"two\",9");
    ASSERT_FALSE(saved("TWO").empty());
    ASSERT_TRUE(click_on_then(SNAPSHOT_MENU, "the Snapshot menu", test::ui_menu_open));
    ASSERT_TRUE(click_on_then(LOAD_SNAPSHOT_ITEM, "the snapshot load chooser", chooser_typing));
    type(dir.file("state.zsf"));
    // The load runs inside the dialog's turn: once the chooser is gone the machine is back.
    ASSERT_TRUE(wait_ui("the chooser to close", test::ui_nothing_open));
    type("save\"prog\",9");
    const std::string program = saved("PROG");
    EXPECT_NE(program.find("\"ONE\""), std::string::npos) << program;
    EXPECT_EQ(program.find("\"TWO\""), std::string::npos) << program;
}

TEST_F(DialogWindow, TheMediaDialogSavesAPngScreenshot)
{
    if (!test::have_program("identify")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    ASSERT_NO_FATAL_FAILURE(start_basic());
    press("alt+c");
    ASSERT_TRUE(wait_dialog("Save media image"));
    // The controls are found where the dialog says it drew them.
    ASSERT_TRUE(click_on_then(std::to_string(MEDIA_DRIVER), "the driver list", test::ui_list_open));
    ASSERT_TRUE(click_on_then("#PNG screenshot", "the driver list to close on its PNG line", [](const std::string &s) {
        return test::ui_dialog(s, "Save media image") && !test::ui_typing(s);
    }));
    ASSERT_TRUE(click_on_then(std::to_string(CHOOSER_NAME), "the name field to take the keys", test::ui_typing));
    type(dir.file("screen"));
    const fs::path png = dir.path() / "screen.png";
    ASSERT_TRUE(test::wait_for_file(png, "the screenshot screen.png", [](std::uintmax_t n) { return n > 0; }));
    const std::string command = "identify -format '%m %wx%h' '" + png.string() + "' 2>&1";
    std::FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::string(line), "PNG 384x272");
}

} // namespace
} // namespace ktr
