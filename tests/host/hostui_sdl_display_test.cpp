// The SDL back end on a real X display (a private Xvfb): menus opened by a real click, and the
// start-up error box of the real program giving way to a termination request and to its window
// being destroyed from outside, the program then ending through its exit handler, leaving no
// process behind.
#include "host/hostui.h"
#include "host/hostui_sdl.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>
#include <SDL.h>
#include <imgui.h>
// GCC says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KTR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KTR_TEST_ASAN 1
#endif
#endif
#if defined(KTR_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

#include <dlfcn.h>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ktr {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<hostui_message> seen;

std::intptr_t recording_proc(int window, const hostui_message &m)
{
    seen.push_back(m);
    return hostui_default_proc(window, m);
}

// Thirty items, far more than the window has room for below its menu bar.
constexpr hostui_menu_item long_menu[] = {
    {hostui_menu_kind::item, 1001, "First", nullptr},  {hostui_menu_kind::item, 1002, "Second", nullptr},
    {hostui_menu_kind::item, 1003, "Third", nullptr},  {hostui_menu_kind::item, 1004, "Fourth", nullptr},
    {hostui_menu_kind::item, 1005, "Fifth", nullptr},  {hostui_menu_kind::item, 1006, "Sixth", nullptr},
    {hostui_menu_kind::item, 1007, "Seventh", nullptr}, {hostui_menu_kind::item, 1008, "Eighth", nullptr},
    {hostui_menu_kind::item, 1009, "Ninth", nullptr},  {hostui_menu_kind::item, 1010, "Tenth", nullptr},
    {hostui_menu_kind::item, 1011, "11", nullptr},     {hostui_menu_kind::item, 1012, "12", nullptr},
    {hostui_menu_kind::item, 1013, "13", nullptr},     {hostui_menu_kind::item, 1014, "14", nullptr},
    {hostui_menu_kind::item, 1015, "15", nullptr},     {hostui_menu_kind::item, 1016, "16", nullptr},
    {hostui_menu_kind::item, 1017, "17", nullptr},     {hostui_menu_kind::item, 1018, "18", nullptr},
    {hostui_menu_kind::item, 1019, "19", nullptr},     {hostui_menu_kind::item, 1020, "20", nullptr},
    {hostui_menu_kind::item, 1021, "21", nullptr},     {hostui_menu_kind::item, 1022, "22", nullptr},
    {hostui_menu_kind::item, 1023, "23", nullptr},     {hostui_menu_kind::item, 1024, "24", nullptr},
    {hostui_menu_kind::item, 1025, "25", nullptr},     {hostui_menu_kind::item, 1026, "26", nullptr},
    {hostui_menu_kind::item, 1027, "27", nullptr},     {hostui_menu_kind::item, 1028, "28", nullptr},
    {hostui_menu_kind::item, 1029, "29", nullptr},     {hostui_menu_kind::item, 1030, "30", nullptr},
    {hostui_menu_kind::end, 0, nullptr, nullptr},
};
constexpr hostui_menu_item menu_bar[] = {
    {hostui_menu_kind::popup, 0, "&Settings", long_menu},
    {hostui_menu_kind::end, 0, nullptr, nullptr},
};

// The X client libraries SDL loads for a real display keep allocations to the end that are not
// ours; the leak check leaves out what is allocated while this fixture runs (the dummy-driver
// tests of the back end keep ours checked).
#if defined(KTR_TEST_ASAN)
struct leak_check_pause {
    leak_check_pause() { __lsan_disable(); }
    ~leak_check_pause() { __lsan_enable(); }
};
#else
struct leak_check_pause {};
#endif

class SdlMenus : public ::testing::Test {
protected:
    leak_check_pause pause;
    void SetUp() override
    {
        if (!test::have_program("xdotool")) {
            GTEST_SKIP() << "xdotool is not installed";
        }
        if (!x.available()) {
            GTEST_SKIP() << "Xvfb is not installed or does not start";
        }
        setenv("DISPLAY", x.display().c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        hostui_reset();
        std::string error;
        auto backend = hostui_sdl_create(&error);
        if (!backend) {
            GTEST_SKIP() << "SDL cannot open the display: " << error;
        }
        hostui_set_backend(std::move(backend));
        hostui_register_class("test", recording_proc);
        window = hostui_create_window("test", "ktr menu test", 0, 0, 384, 300);
        hostui_set_menu(window, menu_bar);
        hostui_show_window(window, HOSTUI_SHOW_NORMAL);
        std::vector<std::string> ids;
        // Mapped first: the focus can only go to a window on the screen.
        ASSERT_TRUE(frames_until("the window on the display",
                                 [&] { return !(ids = x.find_windows("ktr menu test", true)).empty(); }));
        id = ids.front();
        x.xdotool({"windowfocus", id});
        // The interface follows the pointer only in the window with the keyboard focus.
        ASSERT_TRUE(frames_until("the window to take the focus", [] { return SDL_GetKeyboardFocus() != nullptr; }));
        seen.clear();
    }
    void TearDown() override { hostui_reset(); }

    // One frame as the program's frame loop makes it: the messages taken, the window drawn.
    void frame()
    {
        hostui_message m;
        while (hostui_peek(&m, true)) {
            hostui_dispatch(m);
        }
        hostui_present(window, false);
    }
    // Draws frames until the check holds, then two more so that what the last one did is taken.
    ::testing::AssertionResult frames_until(const std::string &what, const std::function<bool()> &check)
    {
        ::testing::AssertionResult r = test::wait_for(
            what,
            [&] {
                frame();
                return check();
            },
            [] {
                const ImGuiIO &io = ImGui::GetIO();
                int mx = -1;
                int my = -1;
                SDL_GetMouseState(&mx, &my);
                return "the window sees the pointer at " + std::to_string(mx) + "," + std::to_string(my) +
                       ", the interface its button " + (io.MouseDown[0] ? "down" : "up");
            });
        frame();
        frame();
        return r;
    }
    std::vector<int> commands() const
    {
        std::vector<int> ids;
        for (const hostui_message &m : seen) {
            if (m.kind == hostui_msg::command) {
                ids.push_back(static_cast<int>(m.wparam));
            }
        }
        return ids;
    }
    bool menu_open() const
    {
        bool open = false;
        for (const hostui_message &m : seen) {
            open = m.kind == hostui_msg::enter_menu_loop ? true : m.kind == hostui_msg::exit_menu_loop ? false : open;
        }
        return open;
    }
    // The pointer moved there, its button pressed and let go, each step seen by the interface's frames.
    void press(int x_pos, int y_pos)
    {
        x.xdotool({"mousemove", "--window", id, std::to_string(x_pos), std::to_string(y_pos)});
        ASSERT_TRUE(frames_until("the pointer at " + std::to_string(x_pos) + "," + std::to_string(y_pos), [&] {
            int mx = -1;
            int my = -1;
            SDL_GetMouseState(&mx, &my);
            return mx == x_pos && my == y_pos;
        }));
        x.xdotool({"mousedown", "1"});
        ASSERT_TRUE(frames_until("the button down", [] { return ImGui::GetIO().MouseDown[0]; }));
        x.xdotool({"mouseup", "1"});
        ASSERT_TRUE(frames_until("the button up", [] { return !ImGui::GetIO().MouseDown[0]; }));
    }

    test::Xvfb x;
    int window = 0;
    std::string id;
};

TEST_F(SdlMenus, AClickOnATitleOpensItsMenuBelowTheBarAndPicksNothing)
{
    // A normal click on the title: the menu opens and stays open.
    ASSERT_NO_FATAL_FAILURE(press(20, 8));
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(menu_open());
    // Its first item lies just below the bar, where a click picks it.
    ASSERT_NO_FATAL_FAILURE(press(30, 30));
    EXPECT_EQ(commands(), std::vector<int>{1001});
}

TEST_F(SdlMenus, GreyedItemsCannotBeChosen)
{
    hostui_enable_menu_item(window, 1001, false);
    ASSERT_NO_FATAL_FAILURE(press(20, 8));
    ASSERT_NO_FATAL_FAILURE(press(30, 30));
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(menu_open());
}

// The real program started without ROMs beside it, in a folder of its own: start-up stops at the missing-ROM box.
// Empty boxes when none appeared (the failure recorded).
struct startup_box {
    test::TempDir dir;
    test::spawned p;
    std::vector<std::string> boxes;

    void start(const fs::path &bin, const test::Xvfb &x)
    {
        const fs::path program = dir.path() / "ktr";
        fs::copy_file(bin, program);
        test::keep_user_files_in(dir.path());
        // A busy server can refuse a client for a moment; the program then says so and ends: start it again.
        for (int attempt = 0; attempt < 3 && boxes.empty(); ++attempt) {
            p = test::spawn_on_display(program.string(), {}, x.display(), dir.path().string());
            ASSERT_GT(p.pid, 0);
            std::string why;
            boxes = x.wait_for_program_window(p, "ZELK Error!", 30000, &why);
            if (boxes.empty() && slurp(dir.path() / "stderr").find("no display is reachable") == std::string::npos) {
                break;
            }
            if (boxes.empty()) {
                test::kill_group(p);
                test::wait_for_end(p, 5000);
            }
        }
        if (boxes.empty()) {
            test::kill_group(p);
            FAIL() << "no error box appeared\n" << slurp(dir.path() / "stderr");
        }
    }
};

// Why the program cannot be run on the display: empty when it can.
std::string missing_for_program(const fs::path &bin, const test::Xvfb &x)
{
    if (!fs::exists(bin)) {
        return "the ktr program is not built";
    }
    if (!test::have_program("xdotool")) {
        return "xdotool is not installed";
    }
    if (!x.available()) {
        return "Xvfb is not installed or does not start";
    }
    return "";
}

TEST(SdlDisplay, TheStartupErrorBoxEndsCleanlyWhateverEndsIt)
{
    const fs::path bin = test::bin_program("ktr");
    test::Xvfb x;
    if (const std::string why = missing_for_program(bin, x); !why.empty()) {
        GTEST_SKIP() << why;
    }

    struct {
        const char *what;
        int exit_code;
    } cases[] = {
        {"SIGTERM", 128 + SIGTERM},
        {"windowclose", 1},  // the window destroyed by another client
        {"windowkill", 1},   // the program's connection to the display killed
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startup_box box;
        ASSERT_NO_FATAL_FAILURE(box.start(bin, x));
        test::spawned &p = box.p;
        if (std::string(c.what) == "SIGTERM") {
            kill(p.pid, SIGTERM);
        } else {
            x.xdotool({c.what, box.boxes.front()});
        }
        const bool ended = test::wait_for_end(p, 30000);
        if (!ended) {
            test::kill_group(p);
        }
        ASSERT_TRUE(ended) << "the program kept running";
        EXPECT_EQ(p.signal, 0);
        EXPECT_EQ(p.exit_code, c.exit_code);
        EXPECT_FALSE(test::group_alive(p)) << "a process of the program was left behind";
        test::kill_group(p);
        const std::string log = slurp(box.dir.path() / "zelk.log");
        EXPECT_NE(log.find("Cannot find the system file `kernal'."), std::string::npos) << log;
        EXPECT_NE(log.find("\nExiting..."), std::string::npos) << log;
    }
}

template <typename F>
F x_symbol(void *lib, const char *name)
{
    return lib != nullptr ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

// The X library's calls this test makes, looked up at run time as the program's own display code does.
struct x_watch {
    union event {
        int type;
        long pad[24]; // the size of the library's event
    };
    void *lib = dlopen("libX11.so.6", RTLD_LAZY);
    void *(*open_display)(const char *) = x_symbol<void *(*)(const char *)>(lib, "XOpenDisplay");
    int (*close_display)(void *) = x_symbol<int (*)(void *)>(lib, "XCloseDisplay");
    unsigned long (*root_window)(void *) = x_symbol<unsigned long (*)(void *)>(lib, "XDefaultRootWindow");
    using select_input_func = int (*)(void *, unsigned long, long);
    select_input_func select_input = x_symbol<select_input_func>(lib, "XSelectInput");
    int (*sync)(void *, int) = x_symbol<int (*)(void *, int)>(lib, "XSync");
    int (*pending)(void *) = x_symbol<int (*)(void *)>(lib, "XPending");
    int (*next_event)(void *, event *) = x_symbol<int (*)(void *, event *)>(lib, "XNextEvent");
    void *display = nullptr;

    bool usable() const
    {
        return open_display && close_display && root_window && select_input && sync && pending && next_event;
    }
    ~x_watch()
    {
        if (display != nullptr) {
            close_display(display);
        }
        if (lib != nullptr) {
            dlclose(lib);
        }
    }
};

// The box's window appears once, as it stays. The renderer it needs may make SDL create its X window anew; a window
// shown before that vanishes at once: a window manager places it, a user sees it flash, and another client that
// found it acts on a window that is gone (which made the case above fail now and then).
TEST(SdlDisplay, TheStartupErrorBoxAppearsOnce)
{
    const fs::path bin = test::bin_program("ktr");
    test::Xvfb x;
    if (const std::string why = missing_for_program(bin, x); !why.empty()) {
        GTEST_SKIP() << why;
    }
    x_watch w;
    if (!w.usable() || (w.display = w.open_display(x.display().c_str())) == nullptr) {
        GTEST_SKIP() << "the X library is not there or does not reach the display";
    }
    constexpr long SUBSTRUCTURE_NOTIFY = 1L << 19;
    constexpr int MAP_NOTIFY = 19;
    w.select_input(w.display, w.root_window(w.display), SUBSTRUCTURE_NOTIFY);
    w.sync(w.display, 0); // from here on every window mapped on the display is reported

    startup_box box;
    ASSERT_NO_FATAL_FAILURE(box.start(bin, x));
    kill(box.p.pid, SIGTERM);
    ASSERT_TRUE(test::wait_for_end(box.p, 30000)) << "the program kept running";
    test::kill_group(box.p);

    // Everything the program did on the display was done before it ended.
    w.sync(w.display, 0);
    int maps = 0;
    while (w.pending(w.display) > 0) {
        x_watch::event e{};
        w.next_event(w.display, &e);
        maps += e.type == MAP_NOTIFY;
    }
    EXPECT_EQ(maps, 1);
}

} // namespace
} // namespace ktr
