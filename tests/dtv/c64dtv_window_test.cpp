// The C64DTV in its window: the machine comes up through the user interface's start-up as ktr's
// does, its canvas window is titled for the C64DTV, and keys pressed on the window reach BASIC.
#include "c64/c64.h"
#include "c64/c64resources.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvmem.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "host/winhost.h"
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

int frames_left = 0;
int frame_number = 0;
std::map<int, std::function<void()>> at_frame;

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
    unsigned start = (vicii_register_peek(0xD018) & 0xF0u) << 6;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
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

    auto backend = std::make_unique<hostui_script_backend>(1000000u);
    hostui_script_backend *script = backend.get();
    hostui_set_backend(std::move(backend));
    char name[] = "ktrdtv";
    char *argv[] = {name, nullptr};
    int argc = 1;
    winhost_startup(&argc, argv);
    maincpu_create_int_status();
    maincpu_create_alarm_queue_and_guard();
    sysfile_setup(C64DTV_MACHINE_NAME);
    c64_create_chip_contexts();
    ASSERT_EQ(resource_setup(C64DTV_MACHINE_NAME), 0);
    ASSERT_EQ(log_register_resources(), 0);
    ASSERT_EQ(sysfile_register_resources(), 0);
    ASSERT_EQ(uires_register(), 0);
    ASSERT_EQ(joyhost_register_resources(), 0);
    ASSERT_EQ(c64_register_all_resources(), 0);
    ASSERT_EQ(joystick_register_resources(), 0);
    ASSERT_EQ(ram_init_register_resources(), 0);
    ASSERT_EQ(resource_apply_factory_all(), 0);
    ASSERT_EQ(uiwin_early_setup(), 0);
    resource_assign_string("Directory", (roms + "/C64;" + roms + "/DRIVES;" + data).c_str());
    resource_assign_string("SoundDeviceName", "dummy");
    resource_assign_int("WarpMode", 1);
    resource_assign_int("KeymapIndex", 1); // positional: the PC key in the C64 key's place
    ASSERT_EQ(uiwin_init_finish(), 0);
    maincpu_alloc_monitor_binding();
    ASSERT_EQ(c64_machine_init(), 0);
    keyboard_module_init();
    joystick_module_init();
    const int window = uiwin_window_count() > 0 ? uiwin_slot(0)->window
                                                : uiwin_create_canvas_window("ZELKplus: C64DTV emulator", 384, 272, 0);
    ASSERT_NE(window, 0);
    EXPECT_NE(hostui_title(window).find("C64DTV"), std::string::npos) << hostui_title(window);
    framesync_host host = framesync_get_host();
    host.pump_messages = frame_end;
    framesync_set_host(host);

    const int keys[] = {hostui_vk_letter('P'), hostui_vk_letter('R'), hostui_vk_letter('I'), hostui_vk_letter('N'),
                        hostui_vk_letter('T'), 44 /* space */, hostui_vk_digit(7), HOSTUI_VK_RETURN};
    int frame = 200;
    for (int vk : keys) {
        at_frame[frame] = [script, window, vk] { script->key_down(window, vk); };
        at_frame[frame + 3] = [script, window, vk] { script->key_up(window, vk); };
        frame += 6;
    }
    frames_left = frame + 50;
    maincpu_loop_start();
    maincpu_loop_run();
    const std::string screen = screen_text();
    const std::size_t typed = screen.find("PRINT 7");
    ASSERT_NE(typed, std::string::npos) << screen;
    EXPECT_EQ(screen.substr((typed / 40 + 1) * 40, 2), " 7") << screen;
}

} // namespace
} // namespace ktr
