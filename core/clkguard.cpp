// Clock overflow guard: lowers a processor clock by whole frames before it can wrap.
#include "core/clkguard.h"

namespace ktr {

namespace {

// Keeps a running clock from overflowing: once it reaches the limit, clock_guard_check lowers it
// and passes the same amount to every hook, so stored clocks can follow. The clock belongs to the
// caller, while the hook entries belong to the guard and go with it.
void clock_guard_release_hooks(clock_guard *guard)
{
    clock_guard_hook_entry *e = guard->hooks;
    while (e) {
        clock_guard_hook_entry *next = e->next;
        delete e;
        e = next;
    }
    guard->hooks = nullptr;
}

} // namespace

int clock_guard_setup(clock_guard *guard, CLOCK *clk, CLOCK limit)
{
    if (limit < CLOCK_GUARD_MIN_LIMIT) {
        return -1;
    }
    guard->clk = clk;
    guard->step = 0;
    guard->limit = limit;
    guard->hooks = nullptr;
    return 0;
}

clock_guard *clock_guard_create(CLOCK *clk, CLOCK limit)
{
    if (limit < CLOCK_GUARD_MIN_LIMIT) {
        return nullptr;
    }
    auto *guard = new clock_guard;
    clock_guard_setup(guard, clk, limit);
    return guard;
}

void clock_guard_free(clock_guard *guard)
{
    if (!guard) {
        return;
    }
    clock_guard_release_hooks(guard);
    delete guard;
}

void clock_guard_set_step(clock_guard *guard, CLOCK step)
{
    guard->step = step;
}

void clock_guard_add_hook(clock_guard *guard, clock_guard_hook hook, void *data)
{
    guard->hooks = new clock_guard_hook_entry{hook, data, guard->hooks};
}

CLOCK clock_guard_amount(const clock_guard *guard)
{
    // Setup refuses limits under 0x2FFFFD, so this cannot go below zero. For that limit the base
    // is 2097150, and a step of 19656 rounds it down to 106 * 19656 = 2083536.
    CLOCK base = guard->limit - 0xFFFFFu;
    if (guard->step == 0) {
        return base;
    }
    return guard->step * (base / guard->step);
}

CLOCK clock_guard_check(clock_guard *guard)
{
    if (*guard->clk < guard->limit) {
        return 0;
    }
    CLOCK amount = clock_guard_amount(guard);
    *guard->clk -= amount;
    // Hooks run after the clock was lowered, so one that reads it sees the new value.
    for (clock_guard_hook_entry *e = guard->hooks; e; e = e->next) {
        e->hook(amount, e->data);
    }
    return amount;
}

} // namespace ktr
