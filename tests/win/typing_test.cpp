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
#include "tests/win/program_window.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/uiframe.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "video/video_render.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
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
class TypingOnTheWindow : public test::WindowProgram {};

TEST_F(TypingOnTheWindow, FastTypingLosesNoKey)
{
    // The SAVE goes to the file-system drive, served without the true drive's processor.
    const std::string why = prepare("ktr", "C64", "DriveTrueEmulation=0\r\n");
    if (!why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::filesystem::path fs = dir.path() / "fs";
    std::filesystem::create_directory(fs);
    // BASIC starts in warp mode, however busy the host is; then back to real speed (Alt+W), where a
    // quick tap lasts less than two of the machine's keyboard scans.
    std::vector<std::string> args{"-warp", "-sounddev", "dummy", "-keymap", "0", "-directory", rom_path(), "-fs8",
                                  fs.string()};
    const std::vector<std::string> probe = ready_probe(8);
    args.insert(args.end(), probe.begin(), probe.end());
    ASSERT_NO_FATAL_FAILURE(start(args, "ZELKplus"));
    ASSERT_TRUE(wait_basic_ready(fs));
    ASSERT_TRUE(leave_warp());
    type("save\"hello\",8");
    EXPECT_TRUE(test::wait_for("SAVE\"HELLO\",8 to arrive whole (a file HELLO on the drive)",
                               [&] { return !test::file_named(fs, "HELLO").empty(); }))
        << errors();
}

} // namespace
} // namespace ktr
