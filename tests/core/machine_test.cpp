// Tests of machine control: reset requests and the processor reset hooks; JAM answers.
#include "core/machine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/event.h"
#include "core/interrupt.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/network.h"
#include "host/winhost.h"

// The recorder and the netplay link are the real, idle modules here; what a reset request does
// while recording, playing back or linked is tested with those modules (event_test, network_test).
namespace {
// Swaps the machine's hooks for lambdas that append a name to one shared list, so a test can check
// which hooks ran and in what order. Debug output is gathered line by line in a second list. The
// fixture empties both lists before it installs the hooks, and the tests then call the reset and
// jam entry points directly. No processor loop runs here, so a requested reset shows as a pending
// bit in the interrupt status.
std::vector<std::string> calls;
} // namespace

namespace {

using namespace ktr;

std::vector<std::string> log_lines;

void sink(const char *line, void *)
{
    log_lines.emplace_back(line);
}

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        log_lines.clear();
        maincpu_create_int_status();
        mem_flat_install();
        mem_map.power_up_fill = [] { calls.push_back("fill"); };
        machine_hooks.clear_frame_counter = [] { calls.push_back("frames"); };
        machine_hooks.powerup = [] { calls.push_back("powerup"); };
        machine_hooks.reset = [] { calls.push_back("reset"); };
        machine_hooks.autostart_cancel = [] { calls.push_back("autostart"); };
        machine_hooks.build_tables = [] { calls.push_back("tables"); };
        machine_hooks.pause_speed_eval = [] { calls.push_back("pause"); };
        winhost_set_debug_sink(sink, nullptr);
    }
    void TearDown() override
    {
        winhost_set_debug_sink(nullptr, nullptr);
        machine_hooks = machine_reset_hooks{};
        maincpu_free_int_status();
    }
    bool reset_requested() { return (maincpu_interrupts->global_pending_int & INT_REQ_RESET) != 0; }
};

TEST_F(MachineTest, IdleRequestResetsAtOnce)
{
    ASSERT_EQ(event_is_replaying(), 0);
    ASSERT_EQ(network_link_active(), 0);
    // The request is carried out inside this call, in the order frame counter, RAM fill, power-up.
    // The "reset" hook is missing from the list because it belongs to the processor's own reset.
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    EXPECT_TRUE(reset_requested());
    EXPECT_EQ(calls, (std::vector<std::string>{"frames", "fill", "powerup"}));
}

TEST_F(MachineTest, SoftResetTouchesNeitherRamNorFrameCounterAndUnknownModesOnlyClearJamFlag)
{
    machine_reset_now(MACHINE_RESET_MODE_SOFT);
    EXPECT_TRUE(reset_requested());
    EXPECT_TRUE(calls.empty());

    // Drops the bit left by the soft reset; otherwise the check after the unknown mode would see
    // the old request.
    interrupt_status_clear_all(maincpu_interrupts);
    jam_never_ask = 1;
    machine_reset_now(2);
    EXPECT_EQ(jam_never_ask, 0);
    EXPECT_FALSE(reset_requested());
    EXPECT_TRUE(calls.empty());
}

TEST_F(MachineTest, ProcessorResetRunsTheMachineHooksAndLogsOnce)
{
    maincpu_reset();
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "autostart", "tables", "pause"}));
    int count = 0;
    for (const std::string &l : log_lines) {
        count += l.find("Main CPU: RESET.") != std::string::npos;
    }
    EXPECT_EQ(count, 1);
}

TEST_F(MachineTest, JamAnswersAndContinueSilencesUntilTheNextReset)
{
    // Static storage lets the lambda use both without a capture.
    static std::string shown;
    static int answer = 0;
    machine_jam_dialog = [](const char *text) {
        shown = text;
        return answer;
    };
    struct { int dialog; int result; } cases[] = {
        {0, JAM_RESET}, {1, JAM_HARD_RESET}, {2, JAM_MONITOR}, {3, JAM_CONTINUE},
    };
    for (const auto &c : cases) {
        // Asking is enabled again for each row. The last row answers 3, and the checks after the
        // loop rely on the silence it leaves behind.
        jam_never_ask = 0;
        answer = c.dialog;
        EXPECT_EQ(machine_report_jam("   Main CPU: JAM at $%04X   ", 0x1234), c.result);
    }
    EXPECT_EQ(shown, "   Main CPU: JAM at $1234   ");
    shown.clear();
    EXPECT_EQ(machine_report_jam("again"), JAM_CONTINUE);
    EXPECT_TRUE(shown.empty()) << "not reported after a continue";
    // Even a soft request ends the silence, so the next report reaches the dialog and its answer 2
    // comes back as JAM_MONITOR.
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    answer = 2;
    EXPECT_EQ(machine_report_jam("again"), JAM_MONITOR);
    machine_jam_dialog = nullptr;
}

} // namespace
