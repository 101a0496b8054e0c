// The monitor's views on the SDL back end (dummy video driver): the disassembly and register views
// are panels inside the main window and draw their lines frame after frame.
#include "core/bringup.h"
#include "core/maincpu.h"
#include "host/hostui.h"
#include "host/hostui_sdl.h"
#include "monitor/mon.h"
#include "monitor/mon_cpu.h"
#include "win/uimon_views.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace ktr {
namespace {

std::uint8_t ram[0x10000];

std::intptr_t plain_proc(int window, const hostui_message &m)
{
    return hostui_default_proc(window, m);
}

TEST(MonitorViewsSdl, ViewsArePanelsThatDrawEveryFrame)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    hostui_reset();
    std::string error;
    auto backend = hostui_sdl_create(&error);
    if (!backend) {
        GTEST_SKIP() << "SDL cannot start: " << error;
    }
    hostui_set_backend(std::move(backend));
    bringup_harness_processor();
    monitor_binding *b = maincpu_monitor_binding();
    b->mem_bank_read = [](int, std::uint16_t a) { return ram[a]; };
    static mon_cpu_support cpu;
    mon_6502_fill_support(&cpu);
    static const mon_cpu_support *const list[] = {&cpu, nullptr};
    monitor_binding *const drives[4] = {};
    mon_setup(b, drives, list);
    maincpu_registers.pc = 0x1000;
    ram[0x1000] = 0xA9;  // LDA #$01
    ram[0x1001] = 0x01;

    hostui_register_class("canvas", plain_proc);
    const int canvas = hostui_create_window("canvas", "C64", 10, 10, 384, 272);
    hostui_show_window(canvas, HOSTUI_SHOW_NORMAL);
    const int dis = uimon_new_disassembly_view();
    const int reg = uimon_new_register_view();
    ASSERT_NE(dis, 0);
    ASSERT_NE(reg, 0);
    EXPECT_TRUE(hostui_find_window(dis)->panel);
    EXPECT_TRUE(hostui_find_window(reg)->panel);
    for (int i = 0; i < 3; ++i) {
        hostui_present(canvas, false);
        hostui_get_backend().pump(0);
        uimon_refresh_views();
    }
    // The register view took the size of its two rows of text.
    EXPECT_EQ(hostui_find_window(reg)->client_height, 32);
    EXPECT_EQ(uimon_disassembly_lines(dis).front().text.substr(0, 20), "1000: A9 01      LDA");
    uimon_destroy_views();
    EXPECT_TRUE(uimon_views().empty());
    hostui_reset();
}

} // namespace
} // namespace ktr
