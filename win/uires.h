// Settings and options of the user interface: fullscreen mode, exit behaviour, processor affinity,
// vertical-blank sync, window positions, dialog start folders and the monitor window placement.
#pragma once

namespace ktr {

int uires_register();
int uires_register_options();
void uires_shutdown();
int uires_vblank_sync();
int uires_set_single_cpu(int value, void *param);

} // namespace ktr
