// Draws Dear ImGui's draw lists with an SDL_Renderer.
#include "host/imgui_sdlrender.h"

#include <SDL.h>
#include <imgui.h>

namespace ktr {

namespace {

SDL_Renderer *target = nullptr;
SDL_Texture *font_texture = nullptr;

} // namespace

bool imgui_sdlrender_init(SDL_Renderer *renderer)
{
    target = renderer;
    ImGuiIO &io = ImGui::GetIO();
    io.BackendRendererName = "ktr_sdlrender";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char *pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // RGBA bytes in memory are ABGR8888 as a little-endian 32-bit value.
    font_texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, width, height);
    if (font_texture == nullptr) {
        return false;
    }
    SDL_UpdateTexture(font_texture, nullptr, pixels, width * 4);
    SDL_SetTextureBlendMode(font_texture, SDL_BLENDMODE_BLEND);
    // Text drawn smaller than the font (a label fitted to its place) keeps its thin strokes.
    SDL_SetTextureScaleMode(font_texture, SDL_ScaleModeLinear);
    io.Fonts->SetTexID(static_cast<ImTextureID>(font_texture));
    // The texture holds the glyphs now: the pixels and the font files they came from (the
    // system's scalable font is most of a megabyte) are not needed again, as each context builds
    // its atlas once.
    io.Fonts->ClearTexData();
    io.Fonts->ClearInputData();
    return true;
}

void imgui_sdlrender_shutdown()
{
    if (font_texture != nullptr) {
        SDL_DestroyTexture(font_texture);
        font_texture = nullptr;
    }
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui::GetIO().Fonts->SetTexID(nullptr);
    }
    target = nullptr;
}

void imgui_sdlrender_draw(ImDrawData *data)
{
    if (target == nullptr || data == nullptr) {
        return;
    }
    const ImVec2 origin = data->DisplayPos;
    SDL_Rect old_clip;
    SDL_RenderGetClipRect(target, &old_clip);
    const SDL_bool had_clip = SDL_RenderIsClipEnabled(target);
    for (int n = 0; n < data->CmdListsCount; ++n) {
        const ImDrawList *list = data->CmdLists[n];
        const ImDrawVert *vertices = list->VtxBuffer.Data;
        const ImDrawIdx *indices = list->IdxBuffer.Data;
        for (int c = 0; c < list->CmdBuffer.Size; ++c) {
            const ImDrawCmd &cmd = list->CmdBuffer[c];
            if (cmd.UserCallback != nullptr) {
                cmd.UserCallback(list, &cmd);
                continue;
            }
            const ImVec2 lo(cmd.ClipRect.x - origin.x, cmd.ClipRect.y - origin.y);
            const ImVec2 hi(cmd.ClipRect.z - origin.x, cmd.ClipRect.w - origin.y);
            if (hi.x <= lo.x || hi.y <= lo.y) {
                continue;
            }
            const SDL_Rect clip{static_cast<int>(lo.x), static_cast<int>(lo.y), static_cast<int>(hi.x - lo.x),
                                static_cast<int>(hi.y - lo.y)};
            SDL_RenderSetClipRect(target, &clip);
            const ImDrawVert *v = vertices + cmd.VtxOffset;
            const float *xy = reinterpret_cast<const float *>(reinterpret_cast<const char *>(v) + offsetof(ImDrawVert, pos));
            const float *uv = reinterpret_cast<const float *>(reinterpret_cast<const char *>(v) + offsetof(ImDrawVert, uv));
            const SDL_Color *color =
                reinterpret_cast<const SDL_Color *>(reinterpret_cast<const char *>(v) + offsetof(ImDrawVert, col));
            SDL_RenderGeometryRaw(target, static_cast<SDL_Texture *>(cmd.GetTexID()), xy, sizeof(ImDrawVert), color,
                                  sizeof(ImDrawVert), uv, sizeof(ImDrawVert), list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset),
                                  indices + cmd.IdxOffset, static_cast<int>(cmd.ElemCount), sizeof(ImDrawIdx));
        }
    }
    SDL_RenderSetClipRect(target, had_clip ? &old_clip : nullptr);
}

} // namespace ktr
