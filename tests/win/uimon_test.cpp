// The monitor window on the scripted back end: Alt+M in the main window stops the machine at the
// next instruction boundary, the session runs in a console window titled "Monitor" that takes
// typed commands, and "x" closes it and lets the machine go on; its disassembly and register views
// follow the processor, and the windows' places are kept in the settings and checked when read.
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
#include "win/uimon_layout.h"
#include "win/uimon_views.h"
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
        maincpu_registers = {};
        maincpu_registers.pc = 0xE5CD;
        memory[0xE5CD] = 0xA5;
        memory[0xE5CE] = 0xC6;
        resource_assign_string("MonitorDimensions", "");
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
    // Enters a session at the next instruction boundary and runs it until it ends.
    void enter()
    {
        mon_request_entry_trap();
        interrupt_run_trap(maincpu_interrupts, maincpu_registers.pc);
    }
    static int view_of_kind(int kind)
    {
        for (int w : uimon_views()) {
            if (hostui_send(w, hostui_msg::user, UIMON_VIEW_KIND, 0) == kind) {
                return w;
            }
        }
        return 0;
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

TEST_F(MonitorWindow, ViewsFollowTheProcessorAtABreakAndAfterAStep)
{
    memory[0xE5CF] = 0xA2;  // LDX #$05
    memory[0xE5D0] = 0x05;
    std::vector<mon_view_line> lines_at_break, lines_after_step;
    uimon_register_rows regs_at_break, regs_after_step;
    script->at(script->now() + 1000, [&] {
        lines_at_break = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY));
        regs_at_break = uimon_register_text(view_of_kind(UIMON_KIND_REGISTERS));
    });
    type_later(script->now() + 1500, "z\r");
    enter();
    // A single step keeps the window and its views open.
    ASSERT_NE(uimon_console(), nullptr);
    ASSERT_EQ(uimon_views().size(), 2u);

    ASSERT_GE(lines_at_break.size(), 2u);
    EXPECT_EQ(lines_at_break[0].text, "E5CD: A5 C6      LDA $C6          ");
    EXPECT_EQ(lines_at_break[0].flags, MON_LINE_CURRENT);
    EXPECT_EQ(lines_at_break[1].text, "E5CF: A2 05      LDX #$05          ");
    EXPECT_EQ(lines_at_break[1].flags, 0);
    EXPECT_EQ(regs_at_break.names, " PC  AC XR YR SP 00 01 FL NV-BDIZC");
    EXPECT_EQ(regs_at_break.values, "E5CD 00 00 00 00 00 00 22 00100010");
    // The first look shows every value as changed.
    EXPECT_EQ(regs_at_break.changed, "**** ** ** ** ** ** ** ** ********");

    // The step ran LDA $C6 and loaded $42: the program counter and the accumulator moved and the
    // zero flag went off.
    maincpu_registers.pc = 0xE5CF;
    maincpu_registers.a = 0x42;
    maincpu_registers.z = 0x42;
    script->at(script->now() + 1000, [&] {
        lines_after_step = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY));
        regs_after_step = uimon_register_text(view_of_kind(UIMON_KIND_REGISTERS));
    });
    type_later(script->now() + 1500, "x\r");
    enter();
    ASSERT_GE(lines_after_step.size(), 2u);
    EXPECT_EQ(lines_after_step[0].flags, 0);
    EXPECT_EQ(lines_after_step[1].flags, MON_LINE_CURRENT);
    EXPECT_EQ(regs_after_step.values, "E5CF 42 00 00 00 00 00 20 00100000");
    EXPECT_EQ(regs_after_step.changed, "**** **                **       * ");
    // Leaving closes the views and keeps their places.
    EXPECT_TRUE(uimon_views().empty());
    EXPECT_EQ(uimon_console(), nullptr);
}

TEST_F(MonitorWindow, AClickOnADisassemblyLineSetsAndRemovesABreakpointAndKeysScroll)
{
    memory[0xE5CF] = 0xEA;  // NOP
    std::vector<mon_view_line> set, removed, down, page_down, up;
    const auto click_row_1 = [] {
        hostui_send(view_of_kind(UIMON_KIND_DISASSEMBLY), hostui_msg::mouse_down, 0,
                    console_mouse_lparam(4, CONSOLE_CELL_HEIGHT + 3));
    };
    script->at(script->now() + 1000, [&] {
        click_row_1();
        set = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY));
        click_row_1();
        removed = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY));
        const int d = view_of_kind(UIMON_KIND_DISASSEMBLY);
        const auto key = [d](int vk) { hostui_send(d, hostui_msg::key_down, static_cast<unsigned>(vk), 0); };
        key(81);  // Down
        down = uimon_disassembly_lines(d);
        key(78);  // Page Down
        page_down = uimon_disassembly_lines(d);
        key(82);  // Up
        up = uimon_disassembly_lines(d);
    });
    type_later(script->now() + 1500, "x\r");
    enter();
    ASSERT_GE(set.size(), 2u);
    EXPECT_EQ(set[1].flags, MON_LINE_BREAKPOINT | MON_LINE_BREAKPOINT_ENABLED);
    EXPECT_EQ(set[0].flags, MON_LINE_CURRENT);
    ASSERT_GE(removed.size(), 2u);
    EXPECT_EQ(removed[1].flags, 0);
    // Down moves one line, Page Down a page less one line (the last whole line stays in sight; the
    // last line built is the partly shown row at the bottom), Up one back.
    ASSERT_FALSE(down.empty());
    EXPECT_EQ(down[0].text.substr(0, 5), "E5CF:");
    ASSERT_FALSE(page_down.empty());
    ASSERT_FALSE(up.empty());
    ASSERT_GE(down.size(), 3u);
    EXPECT_EQ(page_down[0].text, down[down.size() - 2].text);
    EXPECT_EQ(up[0].text, down[down.size() - 3].text);
}

TEST_F(MonitorWindow, TheLayoutIsKeptAcrossSessionsAndClampedToTheScreen)
{
    // First session: the default layout, with one view moved before leaving.
    script->at(script->now() + 1000, [&] {
        const int d = view_of_kind(UIMON_KIND_DISASSEMBLY);
        hostui_move_window(d, 200, 150, 320, 240);
    });
    type_later(script->now() + 1500, "x\r");
    enter();
    const char *text = nullptr;
    ASSERT_EQ(resource_fetch_string("MonitorDimensions", &text), 0);
    const std::string stored = text;
    EXPECT_EQ(stored.size(), 4u + 4u * ((44u + 3u * 45u + 2u) / 3u));

    hostui_placement again{};
    std::size_t views_again = 0;
    script->at(script->now() + 1000, [&] {
        views_again = uimon_views().size();
        hostui_get_placement(view_of_kind(UIMON_KIND_DISASSEMBLY), &again);
    });
    type_later(script->now() + 1500, "x\r");
    enter();
    EXPECT_EQ(views_again, 2u);
    EXPECT_EQ(again.x, 200);
    EXPECT_EQ(again.y, 150);
    EXPECT_EQ(again.width, 320);

    // A stored register view far off the screen (the script's largest mode is 1024 x 768) comes
    // back wholly on it.
    uimon_layout far;
    far.frame = {HOSTUI_SHOW_NORMAL, 0, 0, 640, 80};
    far.windows.push_back({UIMON_KIND_CONSOLE, far.frame});
    far.windows.push_back({UIMON_KIND_DISASSEMBLY, {HOSTUI_SHOW_NORMAL, 5000, -7000, 300000, 300}});
    resource_assign_string("MonitorDimensions", uimon_layout_text(far).c_str());
    hostui_placement clamped{};
    script->at(script->now() + 1000, [&] { hostui_get_placement(view_of_kind(UIMON_KIND_DISASSEMBLY), &clamped); });
    type_later(script->now() + 1500, "x\r");
    enter();
    EXPECT_EQ(clamped.width, 1024);
    EXPECT_EQ(clamped.height, 300);
    EXPECT_EQ(clamped.x, 0);
    EXPECT_EQ(clamped.y, 0);

    // A damaged layout gives the default one: console, one disassembly and one register view.
    std::string damaged = stored;
    damaged[10] = ' ';
    resource_assign_string("MonitorDimensions", damaged.c_str());
    std::size_t views_damaged = 0;
    script->at(script->now() + 1000, [&] { views_damaged = uimon_views().size(); });
    type_later(script->now() + 1500, "x\r");
    enter();
    EXPECT_EQ(views_damaged, 2u);
}

} // namespace
} // namespace ktr
