// Clock overflow guard: lowers a processor clock by whole frames before it can wrap.
#pragma once

#include "core/types.h"

namespace ktr {

// Called with the amount subtracted from the guarded clock; owners of stored clocks lower theirs.
using clock_guard_hook = void (*)(CLOCK amount, void *data);

struct clock_guard_hook_entry {
    clock_guard_hook hook = nullptr;
    void *data = nullptr;
    clock_guard_hook_entry *next = nullptr;
};

struct clock_guard {
    CLOCK *clk = nullptr;
    CLOCK step = 0;  // cycles per frame, 0 until the machine sets its timing
    CLOCK limit = 0;
    clock_guard_hook_entry *hooks = nullptr; // newest first
};

inline constexpr CLOCK CLOCK_GUARD_MIN_LIMIT = 0x2FFFFD; // 3 * 0xFFFFF

// 0, or -1 when the limit is below CLOCK_GUARD_MIN_LIMIT.
int clock_guard_setup(clock_guard *guard, CLOCK *clk, CLOCK limit);
// Null when the limit is below CLOCK_GUARD_MIN_LIMIT.
clock_guard *clock_guard_create(CLOCK *clk, CLOCK limit);
void clock_guard_free(clock_guard *guard);

void clock_guard_set_step(clock_guard *guard, CLOCK step);
void clock_guard_add_hook(clock_guard *guard, clock_guard_hook hook, void *data);

// The amount a check would subtract: limit - 0xFFFFF, rounded down to whole frames.
CLOCK clock_guard_amount(const clock_guard *guard);
// Subtracts the amount and runs the hooks once the clock has reached the limit; returns the
// amount subtracted, 0 when nothing happened.
CLOCK clock_guard_check(clock_guard *guard);

} // namespace ktr
