// The C64DTV in its window: the machine comes up through the user interface's start-up as ktr's
// does, its canvas window is titled for the C64DTV, and keys pressed on the window reach BASIC.
#include "c64/c64.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvcpu.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "dtv/c64dtvcpu.h"
#include "dtv/c64dtvmem.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "host/winhost.h"
#include "tests/support/machine_session.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"
#include "win/joyhost.h"
#include "win/uiwin.h"
#include "win/uiframe.h"
#include "win/uires.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace ktr {
namespace {

// Types keys into the running machine at chosen frames and reads the result back from its screen
// memory. The test fills at_frame and sets frames_left before it enters the processor loop. From
// then on frame_end, installed as the host's message pump, runs the action due at each call and
// asks the loop to exit when the frames are used up.
int frames_left = 0;
int frame_number = 0;
std::map<int, std::function<void()>> at_frame;

void frame_end()
{
    hosttime_dispatch_events();
    ++frame_number;
    // The count has already gone up, so the first call is frame 1 and an action stored at 0 would
    // not run.
    auto it = at_frame.find(frame_number);
    if (it != at_frame.end()) {
        it->second();
    }
    if (--frames_left <= 0) {
        c64dtvcpu_loop_request_exit();
    }
}

std::string screen_text()
{
    // The upper four bits of $D018 give the screen's place in 1K steps: $14 gives $10 << 6 =
    // $0400. No video bank is added.
    unsigned start = (vicii_register_peek(0xD018) & 0xF0u) << 6;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        // Dropping bit 7 makes a reversed character, such as the cursor, read as its plain one.
        const std::uint8_t c = c64dtvmem_ram[(start + i) & 0xFFFF] & 0x7F;
        text += c >= 1 && c <= 26 ? static_cast<char>('A' + c - 1) : c >= 0x20 && c < 0x40 ? static_cast<char>(c) : '.';
    }
    return text;
}

TEST(DtvWindow, TheMachineRunsInItsWindowAndTakesKeys)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    const std::string data = (test::bin_program("ktr").parent_path() / "C64DTV").string();

    // The program's start-up with its windows; the keymaps beside the program; the PC key in the C64
    // key's place.
    static test::window_machine machine;
    ASSERT_TRUE(machine.up(c64dtv_machine_ops, roms, {"-directory", roms + "/C64;" + roms + "/DRIVES;" + data, "-keymap", "1"}));
    hostui_script_backend *script = machine.script;
    const int window = machine.window;
    frame_number = 0;
    at_frame.clear();
    EXPECT_NE(hostui_title(window).find("C64DTV"), std::string::npos) << hostui_title(window);
    framesync_host host = framesync_get_host();
    host.pump_messages = frame_end;
    framesync_set_host(host);

    const int keys[] = {hostui_vk_letter('P'), hostui_vk_letter('R'), hostui_vk_letter('I'), hostui_vk_letter('N'),
                        hostui_vk_letter('T'), 44 /* space */, hostui_vk_digit(7), HOSTUI_VK_RETURN};
    int frame = 200;
    for (int vk : keys) {
        // Captured by value, since the action runs after this loop has ended.
        at_frame[frame] = [script, window, vk] { script->key_down(window, vk); };
        at_frame[frame + 3] = [script, window, vk] { script->key_up(window, vk); };
        frame += 6;
    }
    // Eight keys six frames apart end at 248, so the run lasts 298 frames and leaves BASIC time to
    // answer.
    frames_left = frame + 50;
    c64dtvcpu_loop_run();
    const std::string screen = screen_text();
    const std::size_t typed = screen.find("PRINT 7");
    ASSERT_NE(typed, std::string::npos) << screen;
    // Rows are 40 characters without separators, so a match at 240 puts the answer at 280; BASIC
    // prints a positive number with a leading space.
    EXPECT_EQ(screen.substr((typed / 40 + 1) * 40, 2), " 7") << screen;
}

} // namespace
} // namespace ktr
