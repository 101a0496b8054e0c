// Screenshot front end: saves one picture of a machine's screen through a graphics output driver, or starts,
// feeds and stops a recording; keeps a recording going into its file over a rebuild of the sound state.
#pragma once

#include "video/gfxoutput.h"

namespace ktr {

struct display_canvas;

void screenshot_setup();
int screenshot_register_resources();
int screenshot_register_options();

// Saves a picture (or starts a recording with a driver that records). 0 or -1.
int screenshot_write(const char *driver_name, const char *filename, display_canvas *canvas);
// Once per frame from the machine's frame hook.
int screenshot_add_frame();
void screenshot_end_recording();
int screenshot_recording_active();
// Around a rebuild of the sound state (a snapshot load): the recording running before goes on into the same
// file afterwards. While noted, the movie's sound device closing does not end it.
void screenshot_note_reopen();
int screenshot_reopen_noted();
void screenshot_reopen_if_noted();

// Completes a source the machine filled (picture size, colour map, line callback) and runs the driver's
// save, or the recording driver's record when `driver` is null. 0 or -1.
int screenshot_run_driver(screenshot_source *source, gfxoutput_driver *driver, const char *filename);

// The line callback: line `line` of the picture into `destination` in the mode.
void screenshot_fetch_line(screenshot_source *source, uint8_t *destination, int line, int mode);

}  // namespace ktr
