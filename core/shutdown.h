// The shutdown list run by the exit handler.
#pragma once

namespace ktr {

// Releases every module in a fixed order; each step accepts a module that never started.
void machine_release_all();

} // namespace ktr
