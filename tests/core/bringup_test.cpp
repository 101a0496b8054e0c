// The first start-up steps as harnesses take them: the processor objects in the session's order, made once
// for a harness and made anew after they were freed, and the settings registry under the machine's section.
#include "core/bringup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"

namespace ktr {
namespace {

std::vector<std::string> steps;
bool contexts_out_of_order = true;
int probe = 0;

void note(const char *step)
{
    steps.emplace_back(step);
}

void make_contexts()
{
    steps.emplace_back("(contexts made)");
    // The session's order: the chips' contexts see the interrupt status, not yet the alarm queue.
    contexts_out_of_order = maincpu_alarm_queue != nullptr || maincpu_interrupts == nullptr;
}

TEST(Bringup, TheProcessorStepsComeInTheSessionsOrderAndAHarnessMakesThemOnce)
{
    bringup_release_processor();
    machine_ops machine{};
    machine.name = "C64";
    machine.create_chip_contexts = make_contexts;
    steps.clear();
    bringup_processor(&machine, note);
    EXPECT_EQ(steps, (std::vector<std::string>{"interrupt status", "chip contexts", "(contexts made)",
                                               "alarm queue and clock guard"}));
    EXPECT_FALSE(contexts_out_of_order);
    ASSERT_NE(maincpu_interrupts, nullptr);
    ASSERT_NE(maincpu_alarm_queue, nullptr);
    ASSERT_NE(maincpu_clock_guard, nullptr);
    bringup_release_processor();
    steps.clear();
    bringup_processor(nullptr, note);
    EXPECT_EQ(steps, (std::vector<std::string>{"interrupt status", "alarm queue and clock guard"}));
    bringup_release_processor();
    EXPECT_EQ(maincpu_interrupts, nullptr);
    EXPECT_EQ(maincpu_alarm_queue, nullptr);

    // A harness: made by the first call, kept by the next, made anew once freed.
    EXPECT_TRUE(bringup_harness_processor());
    alarm_queue *const queue = maincpu_alarm_queue;
    interrupt_status *const status = maincpu_interrupts;
    EXPECT_FALSE(bringup_harness_processor());
    EXPECT_EQ(maincpu_alarm_queue, queue);
    EXPECT_EQ(maincpu_interrupts, status);
    maincpu_clock = 1234;
    bringup_release_processor();
    EXPECT_EQ(maincpu_clock, 0u) << "the clock is back at power-on";
    EXPECT_TRUE(bringup_harness_processor());
    EXPECT_NE(maincpu_alarm_queue, nullptr);
}

TEST(Bringup, TheSettingsRegistryOpensUnderTheMachinesSection)
{
    steps.clear();
    bringup_system_file_path("C64", note);
    ASSERT_EQ(bringup_settings("C64", note), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"system-file search path", "settings"}));
    const resource_int_decl rows[] = {
        {"BringupProbe", 7, RES_EVENT_NO, 0, &probe,
         [](int v, void *) {
             probe = v;
             return 0;
         },
         nullptr},
        {},
    };
    ASSERT_EQ(resource_declare_ints(rows), 0);
    ASSERT_EQ(resource_apply_factory_all(), 0);
    EXPECT_EQ(probe, 7);
    resource_teardown();
}

} // namespace
} // namespace ktr
