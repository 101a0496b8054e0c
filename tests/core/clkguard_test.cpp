// Clock overflow guard: amounts per video standard, the check and its hooks.
#include "core/clkguard.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr {
namespace {

TEST(ClockGuard, AmountsAreWholeFramesOfTheMainGuard)
{
    CLOCK clk = 0;
    clock_guard *g = clock_guard_create(&clk, 0xFFF00000u);
    ASSERT_NE(g, nullptr);
    // Without a step there is no frame to round to, so the amount is the limit less 0xFFFFF,
    // 4292870145.
    EXPECT_EQ(clock_guard_amount(g), 0xFFF00000u - 0xFFFFFu) << "step 0: the whole base";
    const struct {
        CLOCK cycles_per_frame;
        CLOCK amount;
    } standards[] = {
        {19656, 4292850744u}, // PAL
        {17095, 4292862210u}, // NTSC
        {16768, 4292859520u}, // old NTSC
    };
    for (const auto &s : standards) {
        clock_guard_set_step(g, s.cycles_per_frame);
        // The base is rounded down to whole frames. For 19656 cycles that is 218399 frames, or
        // 4292850744; one more frame would exceed 4292870145.
        EXPECT_EQ(clock_guard_amount(g), s.amount) << s.cycles_per_frame;
        EXPECT_EQ(clock_guard_amount(g) % s.cycles_per_frame, 0u);
    }
    clock_guard_free(g);
}

struct hook_log {
    std::string order;
    CLOCK amount = 0;
};

void hook_a(CLOCK amount, void *data)
{
    auto *l = static_cast<hook_log *>(data);
    l->order += 'A';
    l->amount = amount;
}

void hook_b(CLOCK amount, void *data)
{
    static_cast<hook_log *>(data)->order += 'B';
}

TEST(ClockGuard, CheckSubtractsAtTheLimitAndRunsHooksNewestFirst)
{
    // One below the limit, so the first check must return 0, leave the clock alone and call no
    // hook.
    CLOCK clk = 0xFFEFFFFFu;
    clock_guard *g = clock_guard_create(&clk, 0xFFF00000u);
    clock_guard_set_step(g, 19656);
    hook_log log;
    clock_guard_add_hook(g, hook_a, &log);
    clock_guard_add_hook(g, hook_b, &log);

    EXPECT_EQ(clock_guard_check(g), 0u);
    EXPECT_EQ(clk, 0xFFEFFFFFu);
    EXPECT_EQ(log.order, "");

    clk = 0xFFF00000u;
    EXPECT_EQ(clock_guard_check(g), 4292850744u);
    // Leaves 1067976, just above 0x100000, so the clock does not fall near zero after the
    // subtraction.
    EXPECT_EQ(clk, 0xFFF00000u - 4292850744u);
    EXPECT_GT(clk, 0x100000u);
    // The hook added last runs first.
    EXPECT_EQ(log.order, "BA");
    EXPECT_EQ(log.amount, 4292850744u);
    clock_guard_free(g);
}

TEST(ClockGuard, RefusesLimitsBelowThreeMegacycles)
{
    CLOCK clk = 0;
    // The smallest accepted limit is 0x2FFFFD. Creation reports a refusal with a null pointer,
    // while setup on the caller's own guard returns -1.
    EXPECT_EQ(clock_guard_create(&clk, 0x2FFFFCu), nullptr);
    clock_guard *g = clock_guard_create(&clk, 0x2FFFFDu);
    EXPECT_NE(g, nullptr);
    clock_guard_free(g);
    clock_guard s;
    EXPECT_EQ(clock_guard_setup(&s, &clk, 0x2FFFFCu), -1);
    EXPECT_EQ(clock_guard_setup(&s, &clk, 0x2FFFFDu), 0);
    EXPECT_EQ(s.step, 0u);
    EXPECT_EQ(s.hooks, nullptr);
}

} // namespace
} // namespace ktr
