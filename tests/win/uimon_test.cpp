// The monitor window on the scripted back end: Alt+M in the main window stops the machine at the
// next instruction boundary, the session runs in a console window titled "Monitor" that takes
// typed commands, and "x" closes it and lets the machine go on; its disassembly and register views
// follow the processor, and the windows' places are kept in the settings and checked when read.
#include "core/bringup.h"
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
            bringup_harness_processor();
            bringup_settings("C64");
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
        const auto key = [d](int vk) { hostui_dispatch(hostui_key_message(d, hostui_key_of_usage(vk, true))); };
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

TEST_F(MonitorWindow, TheFrameMenuAndToolbarOpenViewsToggleTheConsoleAndGiveCommands)
{
    std::string title;
    std::vector<std::pair<int, bool>> enabled;
    std::size_t views_before = 0, views_after = 0;
    bool console_gone = false, checked_off = true, checked_on = false;
    std::string console_text_again;
    script->at(script->now() + 1000, [&] {
        const int f = uimon_frame();
        ASSERT_NE(f, 0);
        title = hostui_title(f);
        for (int id : {UIMON_CMD_OPEN, UIMON_CMD_MEMORY_WINDOW, UIMON_CMD_ARRANGE_ICONS, UIMON_CMD_STEP_INTO,
                       UIMON_CMD_REGISTER_WINDOW, UIMON_CMD_DISASSEMBLY_WINDOW, UIMON_CMD_CONSOLE_WINDOW}) {
            enabled.emplace_back(id, hostui_menu_item_enabled(f, id));
        }
        views_before = uimon_views().size();
        // The toolbar's register button and the menu's disassembly item each open a view; a click
        // on the greyed Open button gives nothing.
        int x_register = -1, x_open = -1, x = 0;
        for (int id : uimon_toolbar_items()) {
            if (id == UIMON_CMD_REGISTER_WINDOW) {
                x_register = x;
            } else if (id == UIMON_CMD_OPEN) {
                x_open = x;
            }
            x += id == 0 ? UIMON_SEPARATOR_WIDTH : UIMON_BUTTON_WIDTH;
        }
        hostui_send(f, hostui_msg::mouse_down, 0, console_mouse_lparam(x_register + 3, 5));
        hostui_send(f, hostui_msg::mouse_down, 0, console_mouse_lparam(x_open + 3, 5));
        EXPECT_TRUE(hostui_choose_menu_item(f, UIMON_CMD_DISASSEMBLY_WINDOW));
        EXPECT_FALSE(hostui_choose_menu_item(f, UIMON_CMD_MEMORY_WINDOW));
        EXPECT_TRUE(hostui_choose_menu_item(f, UIMON_CMD_CONSOLE_WINDOW));
    });
    script->at(script->now() + 1500, [&] {
        const int f = uimon_frame();
        views_after = uimon_views().size();
        console_gone = uimon_console() == nullptr;
        checked_off = hostui_menu_item_checked(f, UIMON_CMD_CONSOLE_WINDOW);
        hostui_choose_menu_item(f, UIMON_CMD_CONSOLE_WINDOW);
    });
    script->at(script->now() + 2000, [&] {
        checked_on = hostui_menu_item_checked(uimon_frame(), UIMON_CMD_CONSOLE_WINDOW);
        ASSERT_NE(uimon_console(), nullptr);
        for (int y = 0; y < 5; ++y) {
            console_text_again += console_row(uimon_console(), y);
        }
        // Step into, from the menu: the monitor takes "z" at its prompt.
        hostui_choose_menu_item(uimon_frame(), UIMON_CMD_STEP_INTO);
    });
    enter();
    EXPECT_EQ(title, "ZELKplus monitor");
    const std::vector<std::pair<int, bool>> want = {
        {UIMON_CMD_OPEN, false},           {UIMON_CMD_MEMORY_WINDOW, false},   {UIMON_CMD_ARRANGE_ICONS, false},
        {UIMON_CMD_STEP_INTO, true},       {UIMON_CMD_REGISTER_WINDOW, true},  {UIMON_CMD_DISASSEMBLY_WINDOW, true},
        {UIMON_CMD_CONSOLE_WINDOW, true}};
    EXPECT_EQ(enabled, want);
    EXPECT_EQ(views_after, views_before + 2);
    EXPECT_TRUE(console_gone);
    EXPECT_FALSE(checked_off);
    EXPECT_TRUE(checked_on);
    // The console came back with its old text.
    EXPECT_NE(console_text_again.find("** Monitor"), std::string::npos) << console_text_again;
    // The step keeps the window open; the frame's close box then ends the session.
    ASSERT_NE(uimon_frame(), 0);
    EXPECT_EQ(views_after, uimon_views().size());
    script->at(script->now() + 1000, [&] { hostui_post_simple(uimon_frame(), hostui_msg::close); });
    enter();
    EXPECT_EQ(uimon_frame(), 0);
    EXPECT_EQ(uimon_console(), nullptr);
}

TEST_F(MonitorWindow, TheToolbarsStepRunsItsCommandAndLeavesTheTypedTextOnThePromptUnrun)
{
    // "m 1000 1000" is typed but not entered when the toolbar's step button is clicked: the step
    // runs, the half-typed line does not, and it waits on the next prompt for its Return.
    const auto screen = [] {
        std::string shown;
        for (int y = 0; y < 40; ++y) {
            shown += console_row(uimon_console(), y) + "\n";
        }
        return shown;
    };
    type_later(script->now() + 1000, "m 1000 1000");
    script->at(script->now() + 1500, [&] {
        int x_step = -1, x = 0;
        for (int id : uimon_toolbar_items()) {
            if (id == UIMON_CMD_STEP_INTO) {
                x_step = x;
            }
            x += id == 0 ? UIMON_SEPARATOR_WIDTH : UIMON_BUTTON_WIDTH;
        }
        hostui_send(uimon_frame(), hostui_msg::mouse_down, 0, console_mouse_lparam(x_step + 3, 5));
    });
    memory[0x1000] = 0x77;
    enter();
    // The step leaves the session for one instruction (the machine here does not run it).
    ASSERT_NE(uimon_console(), nullptr);
    std::string shown = screen();
    EXPECT_NE(shown.find("(C:$e5cd) z"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("m 1000 1000"), std::string::npos) << shown;

    type_later(script->now() + 1000, "\r");
    script->at(script->now() + 1500, [&] { shown = screen(); });
    type_later(script->now() + 2000, "x\r");
    enter();
    EXPECT_NE(shown.find("(C:$e5cd) z"), std::string::npos) << shown;
    EXPECT_NE(shown.find("(C:$e5cd) m 1000 1000"), std::string::npos) << shown;
    std::size_t dumps = 0;
    for (std::size_t at = shown.find(">C:1000  77"); at != std::string::npos; at = shown.find(">C:1000  77", at + 1)) {
        ++dumps;
    }
    EXPECT_EQ(dumps, 1u) << shown;
}

int true_drive_emulation = 0;

TEST_F(MonitorWindow, TheMemorySpaceItemsFollowTheActiveViewAndTrueDriveEmulation)
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        static const resource_int_decl rows[] = {
            {"DriveTrueEmulation", 0, RES_EVENT_NO, 0, &true_drive_emulation,
             [](int v, void *) {
                 true_drive_emulation = v;
                 return 0;
             },
             nullptr},
            {nullptr, 0, 0, 0, nullptr, nullptr, nullptr}};
        ASSERT_EQ(resource_declare_ints(rows), 0);
    }
    struct item_state {
        bool computer_enabled, computer_checked, drive8_enabled, drive8_checked;
    };
    const auto items = [] {
        const int f = uimon_frame();
        return item_state{hostui_menu_item_enabled(f, UIMON_SPACE_COMPUTER),
                          hostui_menu_item_checked(f, UIMON_SPACE_COMPUTER),
                          hostui_menu_item_enabled(f, UIMON_SPACE_DRIVE8), hostui_menu_item_checked(f, UIMON_SPACE_DRIVE8)};
    };
    item_state off{}, on{}, drive8{};
    std::string title;
    resource_assign_int("DriveTrueEmulation", 0);
    script->at(script->now() + 1000, [&] {
        off = items();
        resource_assign_int("DriveTrueEmulation", 1);
        uimon_new_disassembly_view();
        on = items();
        hostui_choose_menu_item(uimon_frame(), UIMON_SPACE_DRIVE8);
    });
    script->at(script->now() + 1500, [&] {
        drive8 = items();
        title = hostui_title(uimon_active_view());
    });
    type_later(script->now() + 2000, "x\r");
    enter();
    resource_assign_int("DriveTrueEmulation", 0);
    // Off: only the computer, checked whatever view is active.
    EXPECT_FALSE(off.computer_enabled);
    EXPECT_TRUE(off.computer_checked);
    EXPECT_FALSE(off.drive8_enabled);
    // On: the spaces can be chosen, the active view's is checked and named in its title.
    EXPECT_TRUE(on.computer_enabled);
    EXPECT_TRUE(on.computer_checked);
    EXPECT_TRUE(on.drive8_enabled);
    EXPECT_FALSE(on.drive8_checked);
    EXPECT_FALSE(drive8.computer_checked);
    EXPECT_TRUE(drive8.drive8_checked);
    EXPECT_EQ(title, "Disassembly:Drive 8");
}

TEST_F(MonitorWindow, TheRightButtonOffersTheLinesBreakpointActions)
{
    memory[0xE5CF] = 0xEA;  // NOP
    const auto right_click_row_1 = [] {
        hostui_send(view_of_kind(UIMON_KIND_DISASSEMBLY), hostui_msg::mouse_down, 1,
                    console_mouse_lparam(4, CONSOLE_CELL_HEIGHT + 3));
    };
    struct offered {
        std::vector<int> ids;
        std::vector<bool> enabled;
        int default_id = 0;
    };
    const auto take = [] {
        offered o;
        const hostui_popup *p = hostui_current_popup();
        if (p != nullptr) {
            for (const auto &item : p->items) {
                o.ids.push_back(item.id);
                o.enabled.push_back(item.enabled);
            }
            o.default_id = p->default_id;
        }
        return o;
    };
    offered plain, with_break;
    bool greyed_refused = false;
    std::vector<mon_view_line> set, disabled;
    script->at(script->now() + 1000, [&] {
        right_click_row_1();
        plain = take();
        greyed_refused = !hostui_choose_popup_item(UIMON_POPUP_GOTO_ADDRESS);
        hostui_choose_popup_item(UIMON_POPUP_SET);
    });
    script->at(script->now() + 1500, [&] {
        set = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY));
        right_click_row_1();
        with_break = take();
        hostui_choose_popup_item(UIMON_POPUP_DISABLE);
    });
    script->at(script->now() + 2000, [&] { disabled = uimon_disassembly_lines(view_of_kind(UIMON_KIND_DISASSEMBLY)); });
    type_later(script->now() + 2500, "x\r");
    enter();
    EXPECT_EQ(plain.ids, (std::vector<int>{UIMON_POPUP_GOTO_PC, UIMON_POPUP_GOTO_ADDRESS, 0, UIMON_POPUP_SET}));
    EXPECT_EQ(plain.enabled, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(plain.default_id, UIMON_POPUP_SET);
    EXPECT_TRUE(greyed_refused);
    ASSERT_GE(set.size(), 2u);
    EXPECT_EQ(set[1].flags, MON_LINE_BREAKPOINT | MON_LINE_BREAKPOINT_ENABLED);
    ASSERT_GE(with_break.ids.size(), 4u);
    EXPECT_NE(std::find(with_break.ids.begin(), with_break.ids.end(), UIMON_POPUP_UNSET), with_break.ids.end());
    EXPECT_NE(std::find(with_break.ids.begin(), with_break.ids.end(), UIMON_POPUP_DISABLE), with_break.ids.end());
    EXPECT_EQ(std::find(with_break.ids.begin(), with_break.ids.end(), UIMON_POPUP_SET), with_break.ids.end());
    ASSERT_GE(disabled.size(), 2u);
    EXPECT_EQ(disabled[1].flags, MON_LINE_BREAKPOINT);
    EXPECT_EQ(hostui_current_popup(), nullptr);
}

} // namespace
} // namespace ktr
