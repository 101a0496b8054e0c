// The canvas on screen: canvas windows backing the canvases' surfaces.
#include "win/uicanvas.h"

#include <vector>

#include "core/cmdline.h"
#include "core/resources.h"
#include "host/hostui.h"
#include "host/hosttime.h"
#include "host/video_surface.h"
#include "host/winhost.h"
#include "video/ddvideo.h"
#include "video/video_canvas.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Ties canvases to their host windows and moves finished pictures from surface to screen. The
// ddvideo layer creates and destroys windows through window_host; creation adds a record and hooks
// the surface's callbacks. Those callbacks just mark the record dirty, and the paint, flush and
// present functions later upload the pixels and clear the mark. The shared list of records is what
// links a window, its canvas and its surface.
struct canvas_window {
    display_canvas *canvas = nullptr;
    int window = 0;
    bool dirty = false;
};
std::vector<canvas_window> records;

// Window 0 means no window and never matches. The pointer is into the vector, so it must not be
// kept across an insertion or removal.
canvas_window *record_of_window(int window)
{
    for (canvas_window &r : records) {
        if (r.window == window && window != 0) {
            return &r;
        }
    }
    return nullptr;
}

canvas_window *record_of_surface(const video_surface *surface)
{
    for (canvas_window &r : records) {
        if (r.canvas != nullptr && r.canvas->surface == surface) {
            return &r;
        }
    }
    return nullptr;
}

// The window follows the new surface size, and the dirty mark makes the next flush upload the
// picture again. A surface without a record is ignored and still gives 0.
int surface_resized(video_surface *surface, void *)
{
    if (canvas_window *r = record_of_surface(surface)) {
        uiwin_resize_window_to_canvas(r->window, static_cast<int>(surface->width), static_cast<int>(surface->height));
        r->dirty = true;
    }
    return 0;
}

void surface_presented(video_surface *surface, int, int, int, int, void *)
{
    // The picture is shown once per frame, at the frame's end; here it is only noted.
    if (canvas_window *r = record_of_surface(surface)) {
        r->dirty = true;
    }
}

// Uploads 32-bit surfaces that have pixels; for any other surface the call does nothing.
void upload(const canvas_window &r)
{
    const video_surface *s = r.canvas->surface;
    if (s != nullptr && s->pixels != nullptr && s->depth == 32) {
        hostui_upload(r.window, s->pixels, static_cast<int>(s->pitch), static_cast<int>(s->width),
                      static_cast<int>(s->height));
    }
}

int create_window(display_canvas *canvas)
{
    int fullscreen = 0;
    resource_fetch_int("FullscreenEnabled", &fullscreen);
    const int window = uiwin_create_canvas_window(canvas->title_copy.c_str(), static_cast<int>(canvas->window_width),
                                                  static_cast<int>(canvas->window_height), fullscreen);
    if (window == 0) {
        return -1;
    }
    // The record must exist before the callbacks are hooked up, since they find their window
    // through it. It starts dirty so that the first flush uploads without waiting for a presented
    // frame.
    records.push_back({canvas, window, true});
    video_surface_set_backend(canvas->surface, {surface_resized, surface_presented, nullptr, nullptr});
    canvas->refresh_rate = hosttime_measure_refresh(window);
    // The window has drawn its first frames: what its start-up freed goes back to the system.
    winhost_release_free_memory();
    return 0;
}

void destroy_window(display_canvas *canvas)
{
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->canvas == canvas) {
            // The id is copied because erasing ends the record's life. The record goes before the
            // window does, so lookups during the window's destruction find nothing.
            const int window = it->window;
            records.erase(it);
            hostui_destroy_window(window);
            return;
        }
    }
}

// Has static lifetime because ddvideo is handed its address rather than a copy.
const ddvideo_window_host window_host{create_window, destroy_window};

const option_row options[] = {
    {"-fullscreen", SET_RESOURCE, NO_ARG, nullptr, nullptr, "FullscreenEnabled", 1, 0, "Start ZELK in fullscreen mode"},
    {},
};

} // namespace

void uicanvas_install()
{
    ddvideo_set_window_host(&window_host);
}

// Drops the records without destroying windows; surface callbacks that still arrive find no record
// and do nothing.
void uicanvas_uninstall()
{
    ddvideo_set_window_host(nullptr);
    records.clear();
}

display_canvas *ddvideo_canvas_of_window(int window)
{
    canvas_window *r = record_of_window(window);
    return r != nullptr ? r->canvas : nullptr;
}

int uicanvas_window_of(const display_canvas *canvas)
{
    for (const canvas_window &r : records) {
        if (r.canvas == canvas && canvas != nullptr) {
            return r.window;
        }
    }
    return 0;
}

// Uploads whether or not the picture is dirty, since the window system asked for a repaint, and
// presents even a window that has no record.
void ddvideo_paint_window(int window)
{
    canvas_window *r = record_of_window(window);
    if (r == nullptr) {
        hostui_present(window, false);
        return;
    }
    upload(*r);
    r->dirty = false;
    hostui_present(window, false);
}

// With present false the dirty mark is cleared all the same, so the caller must show the window
// itself: uicanvas_present_pending will then skip it.
void uicanvas_flush(int window, bool present)
{
    canvas_window *r = record_of_window(window);
    if (r == nullptr || !r->dirty) {
        return;
    }
    upload(*r);
    r->dirty = false;
    if (present) {
        hostui_present(window, false);
    }
}

void uicanvas_present_pending()
{
    for (canvas_window &r : records) {
        if (r.dirty) {
            upload(r);
            r.dirty = false;
            hostui_present(r.window, false);
        }
    }
}

int ddvideo_register_options()
{
    return option_add_table(options);
}

void ddvideo_init() {}

void ddvideo_shutdown() {}

} // namespace ktr
