// The drives' side of the machine-language monitor: each unit's binding (registers, memory without side effects
// on its chips, its I/O areas) handed to the monitor's drive spaces.
#pragma once

namespace ktr {

struct drive_context;

// Registers the four units' bindings with the monitor; null again at shutdown.
void drivemon_register_all();
void drivemon_unregister_all();

} // namespace ktr
