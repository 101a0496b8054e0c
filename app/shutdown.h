// The shutdown list run when the session closes (at the latest by the exit handler).
#pragma once

#include <span>

namespace ktr {

// One step of the shutdown list; a step whose module is not part of this build has no action.
struct shutdown_step {
    const char *label;
    void (*action)();
};

// Releases every module in a fixed order; each step accepts a module that never started.
void machine_release_all();

// While held, the end saves no settings even when SaveResourcesOnExit asks for it: a start-up that failed
// (an option refused) is no normal end, and its half-applied settings must not replace the user's file.
void shutdown_hold_settings(bool hold);

// The list, in order.
std::span<const shutdown_step> shutdown_steps();
// Called before each step with its number (from 1) and label; lets tests follow the order.
void shutdown_set_trace(void (*trace)(int step, const char *label));

} // namespace ktr
