// The canvas on screen: every video chip's canvas gets a canvas window; its surface is uploaded and
// presented once per drawn frame (with the vertical blank when frame sync asks for it).
#pragma once

namespace ktr {

struct display_canvas;

// Makes canvases open their windows from now on.
void uicanvas_install();
void uicanvas_uninstall();

// The canvas of a window, and the window of a canvas (0: none).
display_canvas *ddvideo_canvas_of_window(int window);
int uicanvas_window_of(const display_canvas *canvas);
// WM_PAINT: shows the canvas's current picture.
void ddvideo_paint_window(int window);
// Uploads a window's new picture when there is one; with present also shows it (no vertical blank).
void uicanvas_flush(int window, bool present);
// Every canvas with a new picture: uploaded and shown.
void uicanvas_present_pending();

// "-fullscreen" sets "FullscreenEnabled".
int ddvideo_register_options();
void ddvideo_init();
void ddvideo_shutdown();

} // namespace ktr
