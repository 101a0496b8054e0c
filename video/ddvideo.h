// Host side of the display canvas: the window a canvas is shown in. On this host the "window" is a
// memory surface (host/video_surface.h) owned by the canvas; a window layer can back that surface later.
#pragma once

#include "video/palette.h"
#include "video/video_canvas.h"

namespace ktr {

struct video_surface;

// What stands behind a canvas on screen: the user interface installs it to open a window for every
// canvas (and back its surface); without it a canvas is a memory surface only.
struct ddvideo_window_host {
    int (*create)(display_canvas *canvas);  // 0, or -1: the canvas cannot be shown
    void (*destroy)(display_canvas *canvas);
};
void ddvideo_set_window_host(const ddvideo_window_host *host);

// Completes a newly allocated canvas: no frame-buffer operations, so the frame buffer is a heap buffer.
void ddvideo_canvas_init_host(display_canvas *canvas);

// Creates the surface of a canvas (width x height, doubled per doubled axis) and its colours.
// The canvas, or null when its colours cannot be set up (the canvas is then destroyed).
display_canvas *ddvideo_canvas_create(display_canvas *canvas, unsigned width, unsigned height);

// Destroys the canvas's surface, then releases the canvas (video_canvas_release).
void ddvideo_canvas_destroy(display_canvas *canvas);

// Stores the palette in the canvas and rebuilds the colours for the surface's pixel format. 0.
int ddvideo_canvas_set_palette(display_canvas *canvas, color_palette *palette);

// New picture size in canvas pixels (doubled per doubled axis for the surface).
void ddvideo_canvas_set_size(display_canvas *canvas, unsigned width, unsigned height);

// Copies a rectangle of the frame buffer (source from the buffer's first column) to the surface at a
// target position in canvas pixels. Nothing unless the canvas has a surface.
void ddvideo_canvas_redraw_area(display_canvas *canvas, int source_x, int source_y, int target_x, int target_y,
                                int width, int height);

// Channel bits of the surface's pixel format and the physical colour of every palette entry. 0.
int ddvideo_canvas_build_colors(display_canvas *canvas);

// Fullscreen part of a chip's capabilities: this host offers no fullscreen devices.
void ddvideo_caps_init(video_chip_caps *caps);

// The host's video setting "DXPrimarySurfaceRendering".
int ddvideo_register_resources();
void ddvideo_release_resources();

// The surface a canvas is shown on, or null before it was created.
video_surface *ddvideo_canvas_surface(display_canvas *canvas);

}  // namespace ktr
