// The frame services of the user interface: what frame synchronisation calls once per frame
// (input polling first, the message pump last), the speed display and vertical-blank sync of a
// canvas.
#pragma once

namespace ktr {

struct display_canvas;

// Start of the frame end: host mouse, keyboard-buffer feed, host joysticks.
void hosttime_presync(display_canvas *canvas, int unused);
// End of the frame end: the new picture is shown (unless the vertical blank showed it) and the
// message queue emptied.
void hosttime_dispatch_events();
void hosttime_display_speed(double speed_percent, double frames_per_second, int warp);
int hosttime_vblank_enabled();
// Vertical-blank sync on the canvas's window (the vsynced present shows the new picture).
void hosttime_canvas_vblank_sync(display_canvas *canvas, float rate, int n);

// Hands these to frame synchronisation.
void uiframe_install();

} // namespace ktr
