// The real program's window on a private X display, as a desktop user meets it: maximised by the
// window manager (the test plays that part) and restored, a menu and a file dialog whole at the
// factory size, and keys tapped within one frame reaching the machine, an accelerator and the
// monitor's console.
#include "tests/win/program_window.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ktr {
namespace {

using test::count_of;
using test::eventually;
using test::geometry;
using test::ProgramWindow;
namespace fs = std::filesystem;

// What a window manager does to a window it maximises or restores: the window's _NET_WM_STATE
// property and its place and size, through the X library itself (no window manager runs here).
class WindowManager {
public:
    explicit WindowManager(const std::string &display)
    {
        x11_ = dlopen("libX11.so.6", RTLD_LAZY);
        if (x11_ == nullptr) {
            return;
        }
        open_ = reinterpret_cast<void *(*)(const char *)>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<int (*)(void *)>(dlsym(x11_, "XCloseDisplay"));
        intern_ = reinterpret_cast<unsigned long (*)(void *, const char *, int)>(dlsym(x11_, "XInternAtom"));
        change_ = reinterpret_cast<int (*)(void *, unsigned long, unsigned long, unsigned long, int, int,
                                           const unsigned char *, int)>(dlsym(x11_, "XChangeProperty"));
        delete_ = reinterpret_cast<int (*)(void *, unsigned long, unsigned long)>(dlsym(x11_, "XDeleteProperty"));
        move_resize_ = reinterpret_cast<int (*)(void *, unsigned long, int, int, unsigned, unsigned)>(
            dlsym(x11_, "XMoveResizeWindow"));
        flush_ = reinterpret_cast<int (*)(void *)>(dlsym(x11_, "XFlush"));
        if (open_ && close_ && intern_ && change_ && delete_ && move_resize_ && flush_) {
            display_ = open_(display.c_str());
        }
    }
    ~WindowManager()
    {
        if (display_ != nullptr) {
            close_(display_);
        }
        if (x11_ != nullptr) {
            dlclose(x11_);
        }
    }
    bool available() const { return display_ != nullptr; }
    void maximise(const std::string &id, int width, int height)
    {
        const unsigned long window = std::stoul(id);
        const unsigned long states[2] = {intern_(display_, "_NET_WM_STATE_MAXIMIZED_VERT", 0),
                                         intern_(display_, "_NET_WM_STATE_MAXIMIZED_HORZ", 0)};
        change_(display_, window, intern_(display_, "_NET_WM_STATE", 0), 4 /* XA_ATOM */, 32, 0 /* replace */,
                reinterpret_cast<const unsigned char *>(states), 2);
        move_resize_(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
        flush_(display_);
    }
    // A restore: the state goes; the window's own size comes back from the program.
    void restore(const std::string &id)
    {
        delete_(display_, std::stoul(id), intern_(display_, "_NET_WM_STATE", 0));
        flush_(display_);
    }

private:
    void *x11_ = nullptr;
    void *display_ = nullptr;
    void *(*open_)(const char *) = nullptr;
    int (*close_)(void *) = nullptr;
    unsigned long (*intern_)(void *, const char *, int) = nullptr;
    int (*change_)(void *, unsigned long, unsigned long, unsigned long, int, int, const unsigned char *, int) = nullptr;
    int (*delete_)(void *, unsigned long, unsigned long) = nullptr;
    int (*move_resize_)(void *, unsigned long, int, int, unsigned, unsigned) = nullptr;
    int (*flush_)(void *) = nullptr;
};

// The disassembly view's current line is white on pure blue, a colour of no machine palette.
constexpr long CURRENT_LINE = 0x0000FF;

class DesktopWindow : public ProgramWindow {
protected:
    // ktr with a file-system drive on unit 9 (served without the true drive's processor), up until
    // BASIC takes typed text: keys typed while the machine still tests its memory reach no program,
    // as on the real machine.
    void SetUp() override
    {
        const std::string why = prepare("ktr", "C64", "DriveTrueEmulation=0\r\n", {"xdotool", "import"});
        if (!why.empty()) {
            GTEST_SKIP() << why;
        }
        fs::create_directory(drive());
        std::vector<std::string> args{"-sounddev", "dummy", "-directory", rom_path(), "-fs9", drive().string()};
        const std::vector<std::string> probe = ready_probe(9);
        args.insert(args.end(), probe.begin(), probe.end());
        ASSERT_NO_FATAL_FAILURE(start(args, "ZELKplus"));
        ASSERT_TRUE(wait_basic_ready(drive()));
    }
    fs::path drive() const { return dir.path() / "fs"; }
    // Opens the monitor and saves memory (the range given) to the file with a line typed into its
    // console, its Return pressed and let go at once; then leaves the monitor. False when no file
    // came.
    bool monitor_saves(const fs::path &file, const std::string &range)
    {
        key("alt+m");
        // The console takes the keyboard with a click once it is there.
        if (!eventually([&] { return pixels_of_colour(CURRENT_LINE) > 200; }, 20000)) {
            return false;
        }
        x.xdotool({"mousemove", "--window", id, "30", "160"});
        x.xdotool({"click", "1"});
        // (xdotool types a newline on a borrowed key code, which SDL knows no key for: Return is
        // pressed as the key itself, down and up at once.)
        x.xdotool({"type", "--delay", "0", "bsave \"" + file.string() + "\" 0 " + range});
        x.xdotool({"key", "--delay", "0", "Return"});
        return eventually([&] { return fs::exists(file); }, 10000);
    }
};

TEST_F(ProgramWindow, MaximisedThePictureIsCentredOnBlackAndARestoreGivesTheWindowBack)
{
    WindowManager wm(x.display());
    if (!wm.available()) {
        GTEST_SKIP() << "the X library cannot be loaded";
    }
    const geometry before = window_geometry();
    ASSERT_EQ(before.width, 384);
    wm.maximise(id, 1024, 768);
    ASSERT_TRUE(eventually([&] { return window_geometry().width == 1024 && window_geometry().height == 768; }, 10000))
        << errors();
    // The picture stays at its size in the middle, black around it; the window keeps that size.
    EXPECT_TRUE(eventually([&] { return bluish(pixel_at(512, 384)) && pixel_at(100, 384) == 0; }, 10000))
        << std::hex << pixel_at(512, 384) << " " << pixel_at(100, 384);
    EXPECT_EQ(window_geometry().width, 1024);

    wm.restore(id);
    ASSERT_TRUE(eventually([&] { return window_geometry().width == before.width; }, 10000)) << errors();
    const geometry after = window_geometry();
    EXPECT_EQ(after.height, before.height);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_TRUE(eventually([&] { return bluish(pixel_at(after.x + after.width / 2, after.y + after.height / 2)); },
                           10000));
}

TEST_F(ProgramWindow, AMenuAndAFileDialogAreWholeInTheFactoryWindow)
{
    const geometry before = window_geometry();
    ASSERT_EQ(before.width, 384);
    // The Options menu: its nineteen items below the bar do not fit the factory window, which grows
    // for them.
    x.xdotool({"mousemove", "--window", id, "150", "8"});
    x.xdotool({"click", "1"});
    ASSERT_TRUE(eventually([&] { return window_geometry().height > before.height; }, 10000))
        << window_geometry().height;
    // A second click on the title closes it, and the room goes back.
    x.xdotool({"click", "1"});
    ASSERT_TRUE(eventually([&] { return window_geometry().height == before.height; }, 10000));

    // A file dialog: fifteen rows of files, with the image's contents beside them, all on the display.
    key("alt+8");
    ASSERT_TRUE(eventually([&] { return window_geometry().width >= 2 * 440 + 16 && window_geometry().height >= 15 * 17 + 150; },
                           10000))
        << window_geometry().width << "x" << window_geometry().height;
    const geometry open = window_geometry();
    EXPECT_GE(open.x, 0);
    EXPECT_GE(open.y, 0);
    EXPECT_LE(open.x + open.width, 1024);
    EXPECT_LE(open.y + open.height, 768);
    key("Escape");
    ASSERT_TRUE(eventually([&] { return window_geometry().width == before.width; }, 10000));
    const geometry closed = window_geometry();
    EXPECT_EQ(closed.height, before.height);
    EXPECT_EQ(closed.x, before.x);
    EXPECT_EQ(closed.y, before.y);
}

TEST_F(DesktopWindow, KeysTappedWithinOneFrameReachTheMachineAndTheMonitorsConsole)
{
    // Typed text with shifted keys as a key tool sends them ("X$Y" on the C64's positional layout:
    // Shift+4 is "$", Shift+2 the quote), Shift let go at once each time; then a SAVE typed the same
    // way: the machine takes a key change every other frame, and once the file is on the drive it has
    // taken the whole line before it. Then the monitor, given a line with its Return at once, saves
    // the screen to show what the machine got.
    x.xdotool({"key", "--window", id, "--delay", "0", "Return", "p", "r", "i", "n", "t", "shift+2", "x", "shift+4", "y",
               "shift+2", "Return", "s", "a", "v", "e", "shift+2", "d", "o", "n", "e", "shift+2", "comma", "9",
               "Return"});
    ASSERT_TRUE(test::wait_for("the tapped SAVE\"DONE\",9 (a file DONE on the drive)",
                               [&] { return !test::file_named(drive(), "DONE").empty(); },
                               [&] { return errors(); }));
    const fs::path screen_file = dir.path() / "screen.bin";
    ASSERT_TRUE(monitor_saves(screen_file, "0400 07e7")) << "the monitor did not run the line typed at once\n"
                                                         << errors();
    const std::string screen = test::read_text_file(screen_file);
    // Screen codes: the quote 0x22, X 0x18, $ 0x24, Y 0x19; the line, then what it printed.
    std::string shown;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(screen[i]);
        shown += c == 0x20 ? ' ' : c >= 1 && c <= 26 ? static_cast<char>('A' + c - 1) : c >= 0x21 && c <= 0x3F ? static_cast<char>(c) : '.';
        if (i % 40 == 39) {
            shown += '\n';
        }
    }
    EXPECT_NE(screen.find("\x22\x18\x24\x19\x22"), std::string::npos) << "the typed line lost a key\n" << shown;
    EXPECT_NE(screen.find("\x18\x24\x19\x20"), std::string::npos) << "PRINT\"X$Y\" did not print X$Y";
    x.xdotool({"key", "--delay", "0", "x", "Return"});
    ASSERT_TRUE(eventually([&] { return pixels_of_colour(CURRENT_LINE) == 0; }, 10000)) << "x did not leave the monitor";
}

TEST_F(ProgramWindow, AnAcceleratorTappedWithinOneFrameRuns)
{
    const int resets = count_of(errors(), "Main CPU: RESET.");
    x.xdotool({"key", "--window", id, "--delay", "0", "alt+r"});
    EXPECT_TRUE(eventually([&] { return count_of(errors(), "Main CPU: RESET.") > resets; }, 10000))
        << "Alt+R tapped did not reset the machine";
}

} // namespace
} // namespace ktr
