// Draws Dear ImGui's draw lists with an SDL_Renderer (triangles through SDL_RenderGeometryRaw).
#pragma once

struct SDL_Renderer;
struct ImDrawData;

namespace ktr {

// Creates the font texture; false when the renderer cannot make it.
bool imgui_sdlrender_init(SDL_Renderer *renderer);
void imgui_sdlrender_shutdown();
void imgui_sdlrender_draw(ImDrawData *data);

} // namespace ktr
