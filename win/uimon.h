// Monitor window: the monitor's console in a window of its own, opened when a session starts and
// closed (or kept, across a single step) when it ends.
#pragma once

namespace ktr {

struct console_handle;

// Makes the monitor use this window for its sessions.
void uimon_install();
// The open monitor console, or null.
console_handle *uimon_console();

} // namespace ktr
