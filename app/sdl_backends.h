// The display and live-sound back ends of the programs with windows.
#pragma once

namespace ktr {

// Installs the SDL display opener and the live playback devices; called first thing at each
// program's entry.
void sdl_backends_install();

} // namespace ktr
