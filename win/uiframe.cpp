// The frame services of the user interface.
#include "win/uiframe.h"

#include "host/hosttime.h"
#include "win/dimouse.h"
#include "win/joyhost.h"
#include "win/keyfeed.h"
#include "win/uicanvas.h"
#include "win/uires.h"
#include "win/uiwin.h"
#include "c64/keybuf.h"
#include "core/framesync.h"
#include "core/machine.h"
#include "core/network.h"
#include "video/video_canvas.h"

namespace ktr {

namespace {

// Fits hosttime_presync to the argument-free poll_input entry of the host table; null and 0 will
// do, since hosttime_presync ignores both arguments.
void poll_input()
{
    hosttime_presync(nullptr, 0);
}

// The new value is dropped here, so dimouse_update has to find the present state for itself.
void mouse_enabled_changed(int)
{
    dimouse_update();
}

float canvas_refresh_rate(const display_canvas *canvas)
{
    return canvas->refresh_rate;
}

} // namespace

void hosttime_presync(display_canvas *, int)
{
    dimouse_poll();
    keyfeed_frame();
    keybuf_flush_to_machine();
    joyhost_poll();
}

void hosttime_dispatch_events()
{
    uicanvas_present_pending();
    uiwin_dispatch_events();
}

void hosttime_display_speed(double speed_percent, double frames_per_second, int warp)
{
    uiwin_display_speed(speed_percent, frames_per_second, warp);
}

int hosttime_vblank_enabled()
{
    return uires_vblank_sync();
}

void hosttime_canvas_vblank_sync(display_canvas *canvas, float rate, int n)
{
    // Flush and sync both work on windows, so the canvas is resolved to its window once. The flush
    // comes first, so the sync that follows acts on a window whose picture was already handed on.
    const int window = uicanvas_window_of(canvas);
    uicanvas_flush(window, false);
    hosttime_vblank_sync(window, rate, n);
}

// Fills the table of frame services, then links the host mouse to the machine. The second half
// depends on machine_current, so the machine has to be chosen before this call.
void uiframe_install()
{
    framesync_host host;
    host.ticks_per_second = hosttime_ticks_per_second;
    host.now = hosttime_now;
    host.wait_ticks = hosttime_sleep;
    host.show_speed = hosttime_display_speed;
    host.vblank_sync_enabled = hosttime_vblank_enabled;
    host.vblank_sync = hosttime_canvas_vblank_sync;
    host.canvas_refresh_rate = canvas_refresh_rate;
    host.vblank_reset = hosttime_sync_reset;
    host.poll_input = poll_input;
    host.pump_messages = hosttime_dispatch_events;
    framesync_set_host(host);
    // A netplay exchange that waits for its peer keeps the windows served (and closable).
    network_set_wait_hook(hosttime_dispatch_events);
    // The mouse of the running machine's ports hears the host mouse.
    const machine_ops *m = machine_current;
    // Without a current machine only the timing and message services are installed, and nothing
    // here links the mouse later.
    if (m != nullptr) {
        dimouse_set_button_sink(m->mouse_left_button, m->mouse_right_button);
        mouse_host mouse;
        mouse.pot_x = dimouse_pot_x;
        mouse.pot_y = dimouse_pot_y;
        mouse.set_enabled = mouse_enabled_changed;
        // This entry may be null in a machine's table; the button sinks above are set either way.
        if (m->mouse_set_host != nullptr) {
            m->mouse_set_host(mouse);
        }
    }
}

} // namespace ktr
