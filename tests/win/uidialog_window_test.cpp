// The dialogs in the real program on a private X display, worked with xdotool as a person would: the
// disk chooser attaches a cbmconvert image that LOAD"$",8 then lists, a snapshot saved and loaded
// through the Snapshot menu brings the program back, and the media dialog writes a PNG screenshot.
// Results leave the machine through SAVE to a file-system drive (unit 9).
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Places in the window (client pixels of a double-size window; the built-in interface font): the
// Snapshot menu's title and its first two items, and in the media dialog the driver list, its
// "PNG screenshot" line and the file name field.
constexpr int SNAPSHOT_MENU[] = {84, 9};
constexpr int LOAD_SNAPSHOT_ITEM[] = {130, 33};
constexpr int SAVE_SNAPSHOT_ITEM[] = {130, 50};
constexpr int MEDIA_DRIVER_LIST[] = {372, 364};
constexpr int MEDIA_PNG_LINE[] = {190, 456};
constexpr int MEDIA_NAME_FIELD[] = {372, 284};

class DialogWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder";
        }
        const fs::path bin = test::bin_program("ktr");
        if (!fs::exists(bin) || !fs::exists(bin.parent_path() / "C64" / "host_sym_us.zkm")) {
            GTEST_SKIP() << "the ktr program or its keymaps are not built";
        }
        if (!test::have_program("xdotool")) {
            GTEST_SKIP() << "xdotool is not installed";
        }
        x = std::make_unique<test::Xvfb>();
        if (!x->available()) {
            GTEST_SKIP() << "Xvfb is not installed or does not start";
        }
        roms = kernal->parent_path().parent_path().string();
        fs::copy_file(bin, dir.path() / "ktr");
        fs::copy(bin.parent_path() / "C64", dir.path() / "C64");
        // The disk goes to the virtual drive, served without the true drive's processor.
        std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64]\r\nDriveTrueEmulation=0\r\n";
        fs::create_directory(dir.path() / "fs");
        started = true;
    }
    void TearDown() override
    {
        if (!started) {
            return;
        }
        if (p.pid > 0) {
            kill(p.pid, SIGTERM);
            const bool ended = test::wait_for_end(p, 10000);
            test::kill_group(p);
            EXPECT_TRUE(ended);
            EXPECT_EQ(p.exit_code, 128 + SIGTERM);
        }
    }
    // Starts ktr in a double-size window, waits for BASIC in warp and leaves warp.
    void start()
    {
        p = test::spawn_on_display((dir.path() / "ktr").string(),
                                   {"-warp", "-VICIIdsize", "-sounddev", "dummy", "-keymap", "0", "-directory",
                                    "$$;" + roms + "/C64;" + roms + "/DRIVES", "-fs9", dir.file("fs")},
                                   x->display(), dir.path().string());
        ASSERT_GT(p.pid, 0);
        // A sanitizer build on a busy machine takes a while to put its window up.
        std::string why;
        const std::vector<std::string> windows = x->wait_for_program_window(p, "ZELKplus", 90000, &why);
        if (windows.empty()) {
            const std::vector<unsigned char> err = test::read_file_bytes(dir.path() / "stderr");
            FAIL() << why << "\n" << std::string(err.begin(), err.end());
        }
        window = windows.front();
        x->xdotool({"windowfocus", window});
        std::this_thread::sleep_for(3s);
        key("alt+w");
    }
    void key(const std::string &k)
    {
        x->xdotool({"key", k});
        std::this_thread::sleep_for(300ms);
    }
    // Types the text and Return; on a busy machine the emulated keyboard scan may be slower than
    // the keys come, so they come 150 ms apart.
    void type(const std::string &text, bool end_line = true)
    {
        x->xdotool({"type", "--delay", "150", text});
        if (end_line) {
            key("Return");
        }
    }
    // A shifted key held down around its key, so that no scan sees the key without Shift.
    void shifted(const std::string &k)
    {
        x->xdotool({"keydown", "shift"});
        std::this_thread::sleep_for(300ms);
        key(k);
        x->xdotool({"keyup", "shift"});
        std::this_thread::sleep_for(300ms);
    }
    void click(const int (&at)[2])
    {
        x->xdotool({"mousemove", "--window", window, std::to_string(at[0]), std::to_string(at[1]), "click", "1"});
        std::this_thread::sleep_for(1s);
    }
    // Waits until the check passes, at most 20 s.
    static bool wait_until(const std::function<bool()> &check)
    {
        for (int i = 0; i < 200; ++i) {
            if (check()) {
                return true;
            }
            std::this_thread::sleep_for(250ms);
        }
        return check();
    }
    // The bytes of a file the machine saved to unit 9 (as a P00 file), once it is whole: past its
    // 26-byte header and no longer growing.
    std::string saved(const std::string &prefix)
    {
        std::string bytes;
        std::uintmax_t last = 0;
        wait_until([&] {
            for (const auto &entry : fs::directory_iterator(dir.path() / "fs")) {
                if (entry.path().filename().string().rfind(prefix, 0) != 0) {
                    continue;
                }
                std::error_code ec;
                const std::uintmax_t size = fs::file_size(entry.path(), ec);
                if (ec || size <= 26 || size != last) {
                    last = ec ? 0 : size;
                    return false;
                }
                const std::vector<unsigned char> b = test::read_file_bytes(entry.path());
                bytes.assign(b.begin(), b.end());
                return true;
            }
            return false;
        });
        return bytes;
    }

    test::TempDir dir;
    std::unique_ptr<test::Xvfb> x;
    std::string roms;
    std::string window;
    test::spawned p;
    bool started = false;
};

TEST_F(DialogWindow, AttachDiskChooserAttachesAnImageThatLoadDollarLists)
{
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cbmconvert is not installed";
    }
    std::ofstream(dir.path() / "hello.prg", std::ios::binary) << std::string("\x01\x08\x00\x00\x00", 5);
    const std::string d64 = dir.file("made.d64");
    ASSERT_EQ(std::system(("cd '" + dir.path().string() + "' && cbmconvert -D4 '" + d64 + "' hello.prg >/dev/null 2>&1").c_str()), 0);
    start();
    // File > Attach disk image > Drive 8 (Alt+8): the chooser takes the typed path. A busy machine may
    // open the chooser after the typing began: then the chooser is closed and opened again.
    const auto attached = [&] {
        return test::read_text_file(dir.path() / "stderr").find("Unit 8: D64 disk image attached") != std::string::npos;
    };
    for (int attempt = 0; attempt < 3 && !attached(); ++attempt) {
        if (attempt > 0) {
            key("Escape");
        }
        key("alt+8");
        std::this_thread::sleep_for(2s);
        type(d64);
        wait_until(attached);
    }
    ASSERT_TRUE(attached()) << "the chooser attached no image\n" << test::read_text_file(dir.path() / "stderr");
    type("load\"", false);
    shifted("4");  // $
    type("\",8");
    std::this_thread::sleep_for(3s);
    type("save\"dir\",9");
    const std::string listing = saved("DIR");
    EXPECT_NE(listing.find("\"HELLO\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("BLOCKS FREE."), std::string::npos) << listing;
}

TEST_F(DialogWindow, SnapshotSaveAndLoadThroughTheMenuBringTheProgramBack)
{
    start();
    type("10 print\"one\"");
    click(SNAPSHOT_MENU);
    click(SAVE_SNAPSHOT_ITEM);
    type(dir.file("state"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "state.zsf"); })) << "no snapshot was written";
    std::this_thread::sleep_for(500ms);
    type("10 print\"two\"");
    click(SNAPSHOT_MENU);
    click(LOAD_SNAPSHOT_ITEM);
    type(dir.file("state.zsf"));
    std::this_thread::sleep_for(2s);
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
    start();
    key("alt+c");
    std::this_thread::sleep_for(2s);
    click(MEDIA_DRIVER_LIST);
    click(MEDIA_PNG_LINE);
    click(MEDIA_NAME_FIELD);
    type(dir.file("screen"));
    const fs::path png = dir.path() / "screen.png";
    ASSERT_TRUE(wait_until([&] { return fs::exists(png) && fs::file_size(png) > 0; })) << "no screenshot was written";
    std::this_thread::sleep_for(500ms);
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
