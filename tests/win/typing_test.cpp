// Input on the window reaches the C64: the real machine (warp) with the scripted back end pressing keys,
// steering a game controller and moving the mouse; screen memory, ports and pots show the result.
#include "c64/c64.h"
#include "c64/c64mem.h"
#include "c64/c64resources.h"
#include "c64/joystick.h"
#include "c64/keybuf.h"
#include "c64/keyboard.h"
#include "c64/mouse.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "host/winhost.h"
#include "tests/support/machine_session.h"
#include "tests/support/test_support.h"
#include "tests/support/xvfb.h"
#include "win/joyhost.h"
#include "win/kbdhost.h"
#include "win/uiframe.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "video/video_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace ktr {
namespace {

int frames_left = 0;
std::map<int, std::function<void()>> at_frame;
int frame_number = 0;

void frame_end()
{
    hosttime_dispatch_events();
    ++frame_number;
    auto it = at_frame.find(frame_number);
    if (it != at_frame.end()) {
        it->second();
    }
    if (--frames_left <= 0) {
        maincpu_loop_request_exit();
    }
}

std::string screen_text()
{
    std::uint16_t start = 0;
    std::uint8_t rows = 0;
    std::uint8_t cols = 0;
    c64mem_screen_geometry(&start, &rows, &cols);
    std::string text;
    for (int i = 0; i < rows * cols; ++i) {
        const std::uint8_t c = c64mem_ram[(start + i) & 0xFFFF] & 0x7F;
        text += c >= 1 && c <= 26 ? static_cast<char>('A' + c - 1) : c >= 0x20 && c < 0x40 ? static_cast<char>(c) : '.';
    }
    return text;
}

TEST(Typing, KeysControllersAndTheMouseOnTheWindowReachTheC64)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string data = (test::bin_program("ktr").parent_path() / "C64").string();

    // The program's start-up with its windows; the keymaps beside the program; the PC key in the C64
    // key's place.
    static test::window_machine machine;
    ASSERT_TRUE(machine.up(c64_machine_ops, roms, {"-directory", roms + "/C64;" + roms + "/DRIVES;" + data, "-keymap", "1"}));
    hostui_script_backend *script = machine.script;
    const int window = machine.window;
    frame_number = 0;
    at_frame.clear();
    framesync_host host = framesync_get_host();
    host.pump_messages = frame_end;
    framesync_set_host(host);

    // "PRINT 22" and RETURN once BASIC is up, each key held for three frames.
    const int keys[] = {hostui_vk_letter('P'), hostui_vk_letter('R'), hostui_vk_letter('I'), hostui_vk_letter('N'),
                        hostui_vk_letter('T'), 44 /* space */, hostui_vk_digit(2), hostui_vk_digit(2),
                        HOSTUI_VK_RETURN};
    int frame = 200;
    for (int vk : keys) {
        at_frame[frame] = [script, window, vk] { script->key_down(window, vk); };
        at_frame[frame + 3] = [script, window, vk] { script->key_up(window, vk); };
        frame += 6;
    }
    // Then "HELLO", each key tapped (pressed and released at once) one key every three frames, the
    // pace of fast typing: every letter reaches a keyboard scan, the doubled one twice.
    frame += 20;
    for (char c : std::string("HELLO")) {
        const int vk = hostui_vk_letter(c);
        at_frame[frame] = [script, window, vk] { script->key_press(window, vk); };
        frame += 3;
    }
    frame += 10;
    // Then a key set on port 2 (the keypad's 8 is north) and a game controller on port 1 (left).
    std::uint8_t port1 = 0;
    std::uint8_t port2 = 0;
    at_frame[frame + 10] = [script, window] {
        resource_assign_int("JoyDevice2", 1);
        resource_assign_int("JoyDevice1", 4);
        hostui_joystick_state pad;
        pad.axis_count = 2;
        pad.axis_min[0] = pad.axis_min[1] = -32768;
        pad.axis_max[0] = pad.axis_max[1] = 32767;
        pad.axis[0] = -32768;
        if (script->joystick_count() == 0) {
            script->add_joystick("Pad", pad);
        } else {
            script->joystick_state(0) = pad;
        }
        script->key_down(window, 96);
    };
    // And the mouse on the SID's pots while it is taken: 40 units right are 20 steps of the readout.
    std::uint8_t pot_before = 0;
    std::uint8_t pot_after = 0;
    at_frame[frame + 12] = [&, script, window] {
        resource_assign_int("Mouse", 1);
        hostui_set_active(window, true);
        pot_before = mouse_pot_x();
        script->mouse_move(40, 0);
    };
    at_frame[frame + 20] = [&] {
        port1 = joystick_latched.value[1];
        port2 = joystick_latched.value[2];
        pot_after = mouse_pot_x();
    };
    // Everything let go again (a port line held low would block the keyboard's rows), so that a
    // repeat starts with the keyboard alone.
    at_frame[frame + 30] = [script, window] {
        script->key_up(window, 96);
        script->joystick_state(0).axis[0] = 0;
    };
    at_frame[frame + 35] = [] {
        resource_assign_int("JoyDevice1", 0);
        resource_assign_int("JoyDevice2", 0);
        resource_assign_int("Mouse", 0);
    };
    frames_left = frame + 50;
    maincpu_loop_run();
    EXPECT_EQ(static_cast<std::uint8_t>(pot_after - pot_before), 20);
    EXPECT_EQ(pot_after & 0x81, 0);
    EXPECT_EQ(port1, JOYSTICK_LEFT);
    EXPECT_EQ(port2, JOYSTICK_UP);
    const std::string screen = screen_text();
    EXPECT_NE(screen.find("READY."), std::string::npos) << screen;
    EXPECT_NE(screen.find("PRINT 22"), std::string::npos) << screen;
    const std::size_t answer = screen.find("PRINT 22");
    ASSERT_NE(answer, std::string::npos);
    // The answer stands at the start of the next screen line.
    EXPECT_EQ(screen.substr((answer / 40 + 1) * 40, 3), " 22") << screen;
    EXPECT_NE(screen.find("HELLO", answer), std::string::npos) << screen;
    // The window shows the frame: light blue border around the blue background.
    const hostui_script_backend::frame *f = script->last_frame(window);
    ASSERT_NE(f, nullptr);
    ASSERT_GT(f->width, 200);
    const std::uint32_t corner = f->pixels[2 * static_cast<std::size_t>(f->width) + 2];
    const std::uint32_t middle = f->pixels[static_cast<std::size_t>(f->height / 2) * f->width + f->width / 2 + 60];
    EXPECT_NE(corner, middle);
    EXPECT_GT(corner & 0xFF, (corner >> 16) & 0xFF);  // bluish
    EXPECT_GT(middle & 0xFF, (middle >> 16) & 0xFF);
}

// The real program in a window on a private X display, typed at by xdotool the way a fast typist
// does: each key pressed and released within 30 ms, 60 ms apart, quotes with Shift. The typed SAVE
// command writes a file through the file-system drive, so every letter of it must have reached BASIC.
TEST(TypingOnTheWindow, FastTypingLosesNoKey)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::filesystem::path bin = test::bin_program("ktr");
    if (!std::filesystem::exists(bin) || !std::filesystem::exists(bin.parent_path() / "C64" / "host_sym_us.zkm")) {
        GTEST_SKIP() << "the ktr program or its keymaps are not built";
    }
    if (!test::have_program("xdotool")) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    test::Xvfb x;
    if (!x.available()) {
        GTEST_SKIP() << "Xvfb is not installed or does not start";
    }
    test::TempDir dir;
    std::filesystem::copy_file(bin, dir.path() / "ktr");
    std::filesystem::copy(bin.parent_path() / "C64", dir.path() / "C64");
    // The SAVE goes to the file-system drive, served without the true drive's processor.
    std::ofstream(dir.path() / "zelk.ini", std::ios::binary) << "[C64]\r\nDriveTrueEmulation=0\r\n";
    std::filesystem::create_directory(dir.path() / "fs");
    const std::string roms = kernal->parent_path().parent_path().string();
    test::spawned p = test::spawn_on_display(
        (dir.path() / "ktr").string(),
        {"-warp", "-sounddev", "dummy", "-keymap", "0", "-directory", "$$;" + roms + "/C64;" + roms + "/DRIVES", "-fs8", dir.file("fs")},
        x.display(), dir.path().string());
    ASSERT_GT(p.pid, 0);
    // A sanitizer build on a busy machine takes a while to put its window up.
    std::string why;
    const std::vector<std::string> windows = x.wait_for_program_window(p, "ZELKplus", 90000, &why);
    if (windows.empty()) {
        test::kill_group(p);
        const std::vector<unsigned char> err = test::read_file_bytes(dir.path() / "stderr");
        FAIL() << why << "\n" << std::string(err.begin(), err.end());
    }
    x.xdotool({"windowfocus", windows.front()});
    // BASIC starts in warp mode, however busy the host is; then back to real speed (Alt+W), where a
    // quick tap lasts less than two of the machine's keyboard scans.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    x.xdotool({"key", "alt+w"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    x.xdotool({"type", "--delay", "60", "save\"hello\",8"});
    x.xdotool({"key", "Return"});
    bool saved = false;
    for (int tries = 0; tries < 100 && !saved; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (const auto &entry : std::filesystem::directory_iterator(dir.path() / "fs")) {
            saved = saved || entry.path().filename().string().rfind("HELLO", 0) == 0;
        }
    }
    kill(p.pid, SIGTERM);
    const bool ended = test::wait_for_end(p, 10000);
    test::kill_group(p);
    EXPECT_TRUE(saved) << "SAVE\"HELLO\",8 did not arrive whole";
    EXPECT_TRUE(ended);
    EXPECT_EQ(p.exit_code, 128 + SIGTERM);
}

} // namespace
} // namespace ktr
