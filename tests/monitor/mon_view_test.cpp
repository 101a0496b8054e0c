// Monitor views for the window: the disassembly lines of a view with the current line, labels
// and breakpoints marked, paging, and the breakpoint actions offered on a line.
#include "tests/monitor/mon_fixture.h"

#include "core/resources.h"
#include "monitor/mon_view.h"

namespace ktr::test {
namespace {

using MonitorView = Monitor;

int true_drive_setting = 0;

// Declares the setting once for the whole test process, however often it is called, but puts it
// back to 0 on every call so that a test starts from a known value.
void declare_true_drive_setting()
{
    static bool done = false;
    if (!done) {
        done = true;
        resource_setup("C64");
        // The table is static, so it stays valid after this function returns; the row with the
        // null name ends it.
        static const resource_int_decl rows[] = {
            {"DriveTrueEmulation", 0, RES_EVENT_NO, 0, &true_drive_setting,
             [](int value, void *) {
                 true_drive_setting = value;
                 return 0;
             },
             nullptr},
            {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
        };
        resource_declare_ints(rows);
    }
    resource_assign_int("DriveTrueEmulation", 0);
}

TEST_F(MonitorView, LinesStartAtTheProgramCounterWithLabelsAndBreakpoints)
{
    computer.regs.pc = 0xE5CD;
    const std::uint8_t code[] = {0xA5, 0xC6, 0x85, 0xCC, 0xEA};
    std::memcpy(computer.ram + 0xE5CD, code, sizeof code);
    auto view = mon_view_create();
    EXPECT_EQ(view->first_address, 0xE5CD);
    EXPECT_EQ(view->current_address, 0xE5CD);
    run("al e5cf .store");
    run("break e5d1");
    // A disabled breakpoint still marks its line, as the flags of the last line show.
    run("disable 1");
    // The label takes a line of its own, so four lines cover only three instructions, the last at
    // $E5D1.
    const std::vector<mon_view_line> lines = mon_view_lines(view.get(), 4, 4);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "E5CD: A5 C6      LDA $C6          ");
    EXPECT_EQ(lines[0].flags, MON_LINE_CURRENT);
    EXPECT_EQ(lines[1].text, ".store:");
    EXPECT_EQ(lines[2].text, "E5CF: 85 CC      STA $CC          ");
    EXPECT_EQ(lines[3].flags, MON_LINE_BREAKPOINT);
    EXPECT_EQ(view->last_address, 0xE5D1);
    // Paging down by a page (visible lines - 1) puts the last line at the top.
    EXPECT_EQ(mon_view_scroll(view.get(), 4), 0xE5D1u);
    // Each call starts from the top line the previous one left: this one goes back over the
    // two-byte STA, and the next stays where it is.
    EXPECT_EQ(mon_view_scroll(view.get(), 1), 0xE5CFu);
    EXPECT_EQ(mon_view_scroll(view.get(), 0), 0xE5CFu);
}

// The actions are a bit mask: 10 is 8 + 2 with an enabled breakpoint, 7 is 4 + 2 + 1 with a
// disabled one. The default is one of the bits offered.
TEST_F(MonitorView, LineActionsFollowTheBreakpointThere)
{
    declare_true_drive_setting();
    computer.regs.pc = 0x1000;
    auto view = mon_view_create();
    int actions = 0, def = 0;
    mon_view_line_actions(view.get(), 0, &actions, &def);
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(def, 1);
    // This call takes no line number; the line was selected by the mon_view_line_actions call
    // before it.
    mon_view_set_breakpoint_here(view.get());
    mon_view_line_actions(view.get(), 0, &actions, &def);
    EXPECT_EQ(actions, 10);
    EXPECT_EQ(def, 2);
    mon_view_disable_breakpoint_here(view.get());
    mon_view_line_actions(view.get(), 0, &actions, &def);
    EXPECT_EQ(actions, 7);
    EXPECT_EQ(def, 1);
    resource_assign_int("DriveTrueEmulation", 1);
    mon_view_enable_breakpoint_here(view.get());
    mon_view_line_actions(view.get(), 0, &actions, &def);
    // With the drive setting on, the bits $20 and $40 join the 10 of an enabled breakpoint.
    EXPECT_EQ(actions, 10 | 0x60);
    mon_view_unset_breakpoint_here(view.get());
    EXPECT_EQ(mon_breakpoint_state_at(mon_make_addr(MON_SPACE_COMPUTER, 0x1000)), 0);
    // Line 2 of the view lies two one-byte BRKs on.
    mon_view_line_actions(view.get(), 2, &actions, &def);
    EXPECT_EQ(view->selected, mon_make_addr(MON_SPACE_COMPUTER, 0x1002));
    // The setting outlives this test, so it is put back.
    resource_assign_int("DriveTrueEmulation", 0);
}

} // namespace
} // namespace ktr::test
