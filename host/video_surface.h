// Host side: a pixel surface that a video canvas is shown on. By itself it is a block of memory owned by
// the surface; a window layer backs it with a real window by installing a backend.
#pragma once

#include <cstdint>
#include <vector>

namespace ktr {

struct video_surface;

// What a window layer provides to stand behind a surface. Every function may be null.
struct video_surface_backend {
    // The surface got a new size; `pixels`, `pitch` and the masks may be replaced by the backend. 0 or -1.
    int (*resize)(video_surface *surface, void *user);
    // A rectangle of the pixels changed and should be shown.
    void (*present)(video_surface *surface, int x, int y, int width, int height, void *user);
    // The surface goes away.
    void (*destroy)(video_surface *surface, void *user);
    void *user;
};

struct video_surface {
    unsigned width = 0;
    unsigned height = 0;
    int depth = 32;  // bits per pixel: 8, 16, 24 or 32
    unsigned pitch = 0;  // bytes from one line to the next
    uint8_t *pixels = nullptr;
    // Pixel format of deeper surfaces; 8-bit surfaces hold palette indices.
    uint32_t red_mask = 0;
    uint32_t green_mask = 0;
    uint32_t blue_mask = 0;
    // Screen palette of an 8-bit surface (0x00RRGGBB per index).
    uint32_t screen_palette[256] = {};
    // Number of rectangles presented so far.
    unsigned presented = 0;
    std::vector<uint8_t> memory;  // the pixels while no backend replaced them
    video_surface_backend backend{};
};

// The depth of surfaces created from now on (8, 16, 24 or 32; 32 at start). Other values are refused: -1.
int video_surface_set_preferred_depth(int depth);
int video_surface_preferred_depth();

// A memory surface of the given size and the preferred depth; freed with video_surface_destroy.
video_surface *video_surface_create(unsigned width, unsigned height);
int video_surface_resize(video_surface *surface, unsigned width, unsigned height);
void video_surface_present(video_surface *surface, int x, int y, int width, int height);
void video_surface_set_backend(video_surface *surface, const video_surface_backend &backend);
void video_surface_destroy(video_surface *surface);  // null is allowed

}  // namespace ktr
