// Interactive back end of the host user-interface layer: SDL2 windows, renderer and input, with the
// menu bar, message boxes and dialogs drawn by Dear ImGui.
#pragma once

#include <memory>
#include <string>

#include "host/hostui.h"

namespace ktr {

// The back end, or null (with the reason in *error) when the display cannot be opened.
std::unique_ptr<hostui_backend> hostui_sdl_create(std::string *error);

} // namespace ktr
