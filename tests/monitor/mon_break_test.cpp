// Monitor checkpoints: which checkpoints a hit examines, what stops, ignore counts, conditions
// with their precedence, temporary breakpoints, watch bookkeeping and the listing commands.
#include "tests/monitor/mon_fixture.h"

namespace ktr::test {
namespace {

using MonitorBreak = Monitor;

// Acts as the processor reaching an address: pc and the tested address are kept the same, and only
// the computer's breakpoint list is searched. The result is 1 to stop and 0 to run on. Watchpoints
// take another path, through mon_test_watch_hits_impl.
int hit(unsigned address)
{
    computer.regs.pc = address;
    return mon_test_checkpoints_impl(MON_SPACE_COMPUTER, static_cast<std::uint16_t>(address),
                                     mon_breakpoint_lists[MON_SPACE_COMPUTER]);
}

TEST_F(MonitorBreak, EveryCheckpointCoveringTheAddressIsExamined)
{
    struct row {
        const char *first;
        const char *second;
        int stops;
    };
    // Overlapping ranges and tracepoints in either order: all hit; any breakpoint stops.
    const row rows[] = {
        {"break 1000 1010", "break 1005", 1}, {"break 1005", "break 1000 1010", 1},
        {"trace 1005", "break 1005", 1},      {"break 1005", "trace 1005", 1},
        {"trace 1000 1010", "trace 1005", 0}, {"break 0ff0 1005", "break 1004 2000", 1},
    };
    for (const row &r : rows) {
        // Starts each row with a fresh monitor, so that its checkpoints are numbered 1 and 2
        // again.
        SetUp();
        run(r.first);
        run(r.second);
        mon_output.clear();
        EXPECT_EQ(hit(0x1005), r.stops) << r.first << " / " << r.second;
        // Both must be reported once even when the first already stops; the search may not end at
        // the first match.
        EXPECT_EQ(count_of(mon_output, "#1 ("), 1) << r.first << " / " << r.second;
        EXPECT_EQ(count_of(mon_output, "#2 ("), 1) << r.first << " / " << r.second;
    }
    SetUp();
    run("trace 1000");
    computer.ram[0x1000] = 0xA9;
    mon_output.clear();
    EXPECT_EQ(hit(0x1000), 0);
    // A trace returns 0 just as a miss does, so the printed line is what proves the hit. The
    // operand 00 is the untouched byte at 1001.
    EXPECT_EQ(mon_output, "#1 (Trace) .C:1000   A9 00      LDA #$00\n");
    EXPECT_EQ(hit(0x1001), 0);
}

TEST_F(MonitorBreak, IgnoreCountsSkipCrossings)
{
    run("break 1000");
    EXPECT_EQ(run("ignore 1 2"), "Ignoring the next 2 crossings of breakpoint #1\n");
    EXPECT_EQ(hit(0x1000), 0);
    EXPECT_EQ(hit(0x1000), 0);
    // The count of 2 is used up by the two crossings above, so the third stops. Without a number,
    // ignore skips one.
    EXPECT_EQ(hit(0x1000), 1);
    EXPECT_EQ(run("ignore 1"), "Ignoring the next 1 crossings of breakpoint #1\n");
    EXPECT_EQ(hit(0x1000), 0);
    EXPECT_EQ(hit(0x1000), 1);
    EXPECT_EQ(run("ignore 5"), "#5 not a valid breakpoint\n");
    EXPECT_EQ(run("disable 1"), "Set breakpoint #1 to state: disabled\n");
    EXPECT_EQ(hit(0x1000), 0);
    run("enable 1");
    EXPECT_EQ(hit(0x1000), 1);
}

TEST_F(MonitorBreak, ConditionsFollowNormalPrecedence)
{
    struct row {
        const char *condition;
        int a, x, y;
        int stops;
    };
    // The row with A = 5 and X = Y = 0 tells the precedences apart: && binding first gives true ||
    // false, so 1, while plain left to right would give 0. The bracketed form with the same
    // registers gives that 0.
    const row rows[] = {
        {".A == 1 && .X == 2", 1, 2, 0, 1},         {".A == 1 && .X == 2", 1, 3, 0, 0},
        {".A == 1 && .X == 2", 0, 2, 0, 0},         {".A == 5 || .X == 2 && .Y == 3", 5, 0, 0, 1},
        {".A == 5 || .X == 2 && .Y == 3", 0, 2, 3, 1}, {".A == 5 || .X == 2 && .Y == 3", 0, 2, 4, 0},
        {"(.A == 5 || .X == 2) && .Y == 3", 5, 0, 0, 0}, {".X == .Y", 9, 7, 7, 1},
        {".A >= 3 && .A <= 4", 4, 0, 0, 1},         {".A != 0", 0, 0, 0, 0},
        {".A > 2 && .A < 2", 2, 0, 0, 0},           {"c:.A == 1", 1, 0, 0, 1},
    };
    for (const row &r : rows) {
        SetUp();
        run(std::string("break 1000 if ") + r.condition);
        // The registers are set after the breakpoint, since the condition is evaluated at the hit
        // and not when it is entered.
        computer.regs.a = static_cast<std::uint8_t>(r.a);
        computer.regs.x = static_cast<std::uint8_t>(r.x);
        computer.regs.y = static_cast<std::uint8_t>(r.y);
        EXPECT_EQ(hit(0x1000), r.stops) << r.condition << " a=" << r.a << " x=" << r.x << " y=" << r.y;
    }
    SetUp();
    run("break 1000");
    // The text is put together again from the parsed condition, which is why the brackets come
    // back with spaces around them.
    EXPECT_EQ(run("cond 1 if (.A == 1) && .X == 2"), "Setting breakpoint 1 condition to: ( .A == 1 ) && .X == 2\n");
    EXPECT_EQ(run("break"), "BREAK: 1 C:$1000   enabled\n\tCondition: ( .A == 1 ) && .X == 2\n");
}

TEST_F(MonitorBreak, ListingDeletingAndTemporaryBreakpoints)
{
    EXPECT_EQ(run("break"), "No breakpoints are set\n");
    EXPECT_EQ(run("delete"), "Deleting all breakpoints\n");
    EXPECT_EQ(run("break 1000 1010"), "BREAK: 1 C:$1000-$1010   enabled\n");
    EXPECT_EQ(run("watch load 2000"), "WATCH: 2 C:$2000 load   enabled\n");
    EXPECT_EQ(computer.watching, 1);
    EXPECT_EQ(run("w 3000 3001"), "WATCH: 3 C:$3000-$3001 load store   enabled\n");
    EXPECT_EQ(run("trace 4000"), "TRACE: 4 C:$4000   enabled\n");
    EXPECT_EQ(run("command 4 \"m 0 1\""), "Setting breakpoint 4 command to: m 0 1\n");
    EXPECT_EQ(run("break 9:1000"), "BREAK: 5 9:$1000   enabled\n");
    EXPECT_EQ(run("disable 5"), "Set breakpoint #5 to state: disabled\n");
    EXPECT_NE(mon_request_mask[MON_SPACE_COMPUTER], 0);
    mon_output.clear();
    // A trace does not stop, but its attached command still runs.
    EXPECT_EQ(hit(0x4000), 0);
    EXPECT_NE(mon_output.find("Executing: m 0 1\n>C:0000 "), std::string::npos);
    run("del 2");
    // Watch 3 is still set, so the computer must go on reporting accesses; only deleting the last
    // watchpoint turns that off.
    EXPECT_EQ(computer.watching, 1);
    run("del 3");
    EXPECT_EQ(computer.watching, 0);
    // Breakpoint 1 and trace 4 remain, so only the watchpoint bit has to be clear here. The whole
    // mask is 0 only after everything is deleted.
    EXPECT_EQ(mon_request_mask[MON_SPACE_COMPUTER] & MON_MASK_WATCHPOINTS, 0);
    EXPECT_EQ(run("del 3"), "#3 not a valid breakpoint\n");
    run("del");
    EXPECT_EQ(mon_request_mask[MON_SPACE_COMPUTER], 0);
    EXPECT_EQ(run("break"), "No breakpoints are set\n");
    // Numbers are never reused; an "until" leaves the session and goes with its first hit.
    EXPECT_EQ(run("until 1000"), "UNTIL: 6 C:$1000   enabled\n");
    EXPECT_EQ(mon_state.exit_request, 1);
    // Cleared by hand, because no session is running here to act on the request.
    mon_state.exit_request = 0;
    EXPECT_EQ(hit(0x1000), 1);
    EXPECT_EQ(run("break"), "No breakpoints are set\n");
}

TEST_F(MonitorBreak, AtMostNineAccessesPerInstructionAreWatched)
{
    run("watch load 1000 10ff");
    // As a memory layer reports them, through the processor loops' side of the monitor.
    for (unsigned a = 0; a < 11; ++a) {
        // Loads are only recorded here; they are matched and reported later, in
        // mon_test_watch_hits_impl. All eleven, 1000 to 100a, lie in the watched range.
        mon_watch_load(static_cast<std::uint16_t>(0x1000 + a), MON_SPACE_COMPUTER);
    }
    mon_output.clear();
    // The hits open a monitor session, and this is the one line it gets to read.
    script.lines = {"x"};
    script.next = 0;
    mon_test_watch_hits_impl(0);
    EXPECT_EQ(count_of(mon_output, "#1 (Watch-load)"), 9);
    // The nine hits share one session instead of opening one each.
    EXPECT_EQ(count_of(mon_output, "** Monitor"), 1);
    // Accesses the monitor makes itself are not watched.
    mon_state.running = 1;
    mon_note_load_access(0x1000, MON_SPACE_COMPUTER);
    mon_state.running = 0;
    mon_output.clear();
    // The empty output also shows that the nine accesses from before were used up by the first
    // call.
    mon_test_watch_hits_impl(0);
    EXPECT_EQ(mon_output, "");
}

TEST_F(MonitorBreak, WindowBreakpointOperationsAtAnAddress)
{
    const mon_addr a = mon_make_addr(MON_SPACE_COMPUTER, 0x1234);
    // The state is 0 for no breakpoint, 1 for a disabled one and 2 for an enabled one.
    EXPECT_EQ(mon_breakpoint_state_at(a), 0);
    mon_set_breakpoint_at(a);
    EXPECT_EQ(mon_output, "");
    EXPECT_EQ(mon_breakpoint_state_at(a), 2);
    mon_disable_breakpoint_at(a);
    EXPECT_EQ(mon_breakpoint_state_at(a), 1);
    // Setting again enables the existing breakpoint and adds no second one: a single unset brings
    // the state back to 0 and empties the mask.
    mon_set_breakpoint_at(a);
    EXPECT_EQ(mon_breakpoint_state_at(a), 2);
    mon_unset_breakpoint_at(a);
    EXPECT_EQ(mon_breakpoint_state_at(a), 0);
    EXPECT_EQ(mon_request_mask[MON_SPACE_COMPUTER], 0);
}

} // namespace
} // namespace ktr::test
