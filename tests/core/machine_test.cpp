// Tests of machine control: reset requests with recording, playback and netplay; JAM answers.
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

// Recorder and netplay link as these tests want them.
namespace {
bool recording = false;
bool replaying = false;
bool linked = false;
struct entry {
    unsigned type;
    std::vector<uint8_t> data;
};
std::vector<entry> recorded, queued;
std::vector<std::string> calls;
} // namespace

namespace ktr {
int event_is_recording() { return recording; }
int event_is_replaying() { return replaying; }
void event_log(unsigned type, const void *data, std::size_t size)
{
    if (recording) {
        auto *p = static_cast<const uint8_t *>(data);
        recorded.push_back({type, std::vector<uint8_t>(p, p + size)});
    }
}
void event_reset_hook() { calls.push_back("event"); }
int network_current_mode() { return linked ? NETWORK_CLIENT : NETWORK_IDLE; }
int network_link_active() { return linked; }
void network_queue_event(unsigned type, const void *data, std::size_t size)
{
    auto *p = static_cast<const uint8_t *>(data);
    queued.push_back({type, std::vector<uint8_t>(p, p + size)});
}
} // namespace ktr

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
        recording = replaying = linked = false;
        recorded.clear();
        queued.clear();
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

TEST_F(MachineTest, RequestWhileRecordingAddsOneEntryAndResets)
{
    recording = true;
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].type, 8u);
    EXPECT_EQ(recorded[0].data, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(reset_requested());
    EXPECT_EQ(calls, (std::vector<std::string>{"frames", "fill", "powerup"}));
}

TEST_F(MachineTest, NetplayQueuesTheResetAndPlaybackDropsIt)
{
    linked = true;
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    EXPECT_FALSE(reset_requested());
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].type, 8u);
    // Executing the frame's list performs it.
    machine_apply_reset_event(queued[0].data.data());
    EXPECT_TRUE(reset_requested());

    interrupt_status_clear_all(maincpu_interrupts);
    linked = false;
    replaying = true;
    recording = true;
    machine_request_reset(MACHINE_RESET_MODE_HARD);
    EXPECT_FALSE(reset_requested());
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(calls.empty());
}

TEST_F(MachineTest, SoftResetTouchesNeitherRamNorFrameCounterAndUnknownModesOnlyClearJamFlag)
{
    machine_reset_now(MACHINE_RESET_MODE_SOFT);
    EXPECT_TRUE(reset_requested());
    EXPECT_TRUE(calls.empty());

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
    EXPECT_EQ(calls, (std::vector<std::string>{"reset", "autostart", "tables", "event", "pause"}));
    int count = 0;
    for (const std::string &l : log_lines) {
        count += l.find("Main CPU: RESET.") != std::string::npos;
    }
    EXPECT_EQ(count, 1);
}

TEST_F(MachineTest, JamAnswersAndContinueSilencesUntilTheNextReset)
{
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
        jam_never_ask = 0;
        answer = c.dialog;
        EXPECT_EQ(machine_report_jam("   Main CPU: JAM at $%04X   ", 0x1234), c.result);
    }
    EXPECT_EQ(shown, "   Main CPU: JAM at $1234   ");
    shown.clear();
    EXPECT_EQ(machine_report_jam("again"), JAM_CONTINUE);
    EXPECT_TRUE(shown.empty()) << "not reported after a continue";
    machine_request_reset(MACHINE_RESET_MODE_SOFT);
    answer = 2;
    EXPECT_EQ(machine_report_jam("again"), JAM_MONITOR);
    machine_jam_dialog = nullptr;
}

} // namespace
