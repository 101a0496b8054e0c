// The monitor window on the scripted back end: Alt+M in the main window stops the machine at the
// next instruction boundary, the session runs in a console window titled "Monitor" that takes
// typed commands, and "x" closes it and lets the machine go on.
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "monitor/mon.h"
#include "monitor/mon_cpu.h"
#include "tests/support/test_support.h"
#include "tests/win/ui_session.h"
#include "win/console.h"
#include "win/uimon.h"
#include "win/uires.h"
#include "win/uiwin.h"

#include <gtest/gtest.h>

namespace ktr {
namespace {

std::uint8_t memory[0x10000];

class MonitorWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool registered = false;
        if (!registered) {
            registered = true;
            maincpu_create_int_status();
            maincpu_create_alarm_queue_and_guard();
            resource_setup("C64");
            ASSERT_EQ(uires_register(), 0);
            resource_apply_factory_all();
        }
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>(1000000u);
        script = backend.get();
        // Time passes as the program looks at the clock, so the console's timers leave room
        // for the typing below.
        script->set_ticks_per_read(100);
        hostui_set_backend(std::move(backend));
        hosttime_forget_setup();
        ASSERT_EQ(uiwin_early_setup(), 0);
        ASSERT_EQ(console_register_class(), 0);
        window = uiwin_create_canvas_window("ZELKplus: C64 emulator", 384, 272, 0);
        ASSERT_NE(window, 0);
        monitor_binding *b = maincpu_monitor_binding();
        b->mem_bank_read = [](int, std::uint16_t a) { return memory[a]; };
        b->mem_bank_write = [](int, std::uint16_t a, std::uint8_t v) { memory[a] = v; };
        static mon_cpu_support cpu;
        mon_6502_fill_support(&cpu);
        static const mon_cpu_support *const list[] = {&cpu, nullptr};
        monitor_binding *const drives[4] = {};
        mon_setup(b, drives, list);
        uimon_install();
        maincpu_registers.pc = 0xE5CD;
        memory[0xE5CD] = 0xA5;
        memory[0xE5CE] = 0xC6;
    }
    void TearDown() override
    {
        mon_set_ui_hooks({});
        console_destroy_all();
        uiwin_release();
        hosttime_forget_setup();
    }
    void drain() { test::drain_messages(); }
    // Types into the monitor console once it is open.
    void type_later(std::uint64_t at, const std::string &text)
    {
        script->at(at, [text] {
            ASSERT_NE(uimon_console(), nullptr);
            const int w = console_get_view(uimon_console()).window;
            for (char ch : text) {
                hostui_post_simple(w, hostui_msg::char_input, static_cast<unsigned char>(ch));
            }
        });
    }
    hostui_script_backend *script = nullptr;
    int window = 0;
};

TEST_F(MonitorWindow, AltMOpensTheMonitorWhichTakesTypedCommandsUntilX)
{
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_press(window, hostui_vk_letter('M'));
    script->key_up(window, HOSTUI_VK_LALT);
    drain();
    ASSERT_NE(maincpu_interrupts->global_pending_int & INT_REQ_TRAP, 0u);
    EXPECT_EQ(uimon_console(), nullptr);

    type_later(script->now() + 1000, "r\r");
    type_later(script->now() + 2000, "> 1000 42;m 1000 1000\r");
    console_handle *seen = nullptr;
    script->at(script->now() + 2500, [&] { seen = uimon_console(); });
    type_later(script->now() + 3000, "x\r");
    // The processor's next instruction boundary.
    interrupt_run_trap(maincpu_interrupts, 0xE5CD);

    EXPECT_EQ(memory[0x1000], 0x42);
    ASSERT_NE(seen, nullptr);
    std::string shown;
    for (int y = 0; y < 40; ++y) {
        shown += console_row(seen, y) + "\n";
    }
    EXPECT_NE(shown.find("** Monitor"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(C:$e5cd) r"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  ADDR AC XR YR SP 00 01 NV-BDIZC"), std::string::npos) << shown;
    EXPECT_NE(shown.find(".;e5cd 00 00 00"), std::string::npos) << shown;
    EXPECT_NE(shown.find(">C:1000  42"), std::string::npos) << shown;
    // "x" leaves the session and closes the window; the machine goes on.
    EXPECT_EQ(uimon_console(), nullptr);
    EXPECT_EQ(mon_state.running, 0);
    EXPECT_FALSE(script->starved());
}

} // namespace
} // namespace ktr
