// Host side: memory pixel surfaces behind video canvases.
#include "host/video_surface.h"

#include <memory>

namespace ktr {

namespace {

int preferred_depth = 32;

// Rounds up to whole bytes: 8 bits give 1, 24 give 3.
unsigned bytes_per_pixel(int depth)
{
    return static_cast<unsigned>(depth + 7) / 8;
}

// 16-bit pixels are 5-6-5; 24 and 32 share the same masks. 8-bit surfaces get zero masks because
// their pixels are palette indices.
void set_standard_format(video_surface *s)
{
    switch (s->depth) {
    case 16:
        s->red_mask = 0xF800;
        s->green_mask = 0x07E0;
        s->blue_mask = 0x001F;
        break;
    case 24:
    case 32:
        s->red_mask = 0xFF0000;
        s->green_mask = 0x00FF00;
        s->blue_mask = 0x0000FF;
        break;
    default:
        s->red_mask = s->green_mask = s->blue_mask = 0;
        break;
    }
}

// Replaces the pixels with zeroed ones, so old contents are lost. At 24 bits a width of 5 needs 15
// bytes per line, which gives a pitch of 16.
void allocate_memory(video_surface *s)
{
    // Lines are kept 4-byte aligned, as a window system's surfaces are.
    s->pitch = (s->width * bytes_per_pixel(s->depth) + 3u) & ~3u;
    s->memory.assign(static_cast<size_t>(s->pitch) * s->height, 0);
    // A zero width or height leaves pixels null, and video_surface_resize then never takes its
    // same-size shortcut.
    s->pixels = s->memory.empty() ? nullptr : s->memory.data();
}

}  // namespace

// Surfaces that already exist keep their depth.
int video_surface_set_preferred_depth(int depth)
{
    if (depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        return -1;
    }
    preferred_depth = depth;
    return 0;
}

int video_surface_preferred_depth()
{
    return preferred_depth;
}

video_surface *video_surface_create(unsigned width, unsigned height)
{
    auto s = std::make_unique<video_surface>();
    s->width = width;
    s->height = height;
    s->depth = preferred_depth;
    set_standard_format(s.get());
    allocate_memory(s.get());
    return s.release();
}

int video_surface_resize(video_surface *surface, unsigned width, unsigned height)
{
    if (surface == nullptr) {
        return -1;
    }
    if (surface->width == width && surface->height == height && surface->pixels != nullptr) {
        return 0;
    }
    surface->width = width;
    surface->height = height;
    // The surface's own memory is set up first, so the backend sees the new size and valid fields
    // before it replaces any of them.
    allocate_memory(surface);
    if (surface->backend.resize != nullptr) {
        return surface->backend.resize(surface, surface->backend.user);
    }
    return 0;
}

void video_surface_present(video_surface *surface, int x, int y, int width, int height)
{
    if (surface == nullptr) {
        return;
    }
    ++surface->presented;
    if (surface->backend.present != nullptr) {
        surface->backend.present(surface, x, y, width, height, surface->backend.user);
    }
}

// The struct is copied, but whatever `user` points to must outlive its use by the callbacks. No
// callback runs here.
void video_surface_set_backend(video_surface *surface, const video_surface_backend &backend)
{
    if (surface != nullptr) {
        surface->backend = backend;
    }
}

void video_surface_destroy(video_surface *surface)
{
    // The surface is deleted only on return, so the backend's destroy still sees it whole.
    std::unique_ptr<video_surface> owned(surface);
    if (owned && owned->backend.destroy != nullptr) {
        owned->backend.destroy(owned.get(), owned->backend.user);
    }
}

}  // namespace ktr
