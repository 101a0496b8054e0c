// The drives' side of the machine-language monitor: each unit's binding (registers, memory without side effects
// on its chips, its I/O areas) handed to the monitor's drive spaces.
#pragma once

namespace ktr {

struct drive_context;

// Registers the four units' bindings with the monitor; null again at shutdown.
void drivemon_register_all();
void drivemon_unregister_all();
// After a unit's page tables were built again: a watched unit's pages report to the monitor again.
void drivemon_map_rebuilt(drive_context *ctx);

} // namespace ktr
