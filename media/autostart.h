// Autostart: runs a disk image, tape image, snapshot or program file as a user would at the keyboard. It attaches
// the file, resets the machine, then once per frame reads the text screen until the Kernal's prompt appears and
// types LOAD and RUN into the keyboard buffer (log "AUTOSTART").
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

enum autostart_state_code : int {
    AUTOSTART_NONE = 0,
    AUTOSTART_ERROR = 1,
    AUTOSTART_HASTAPE = 2,
    AUTOSTART_PRESSPLAYONTAPE = 3,
    AUTOSTART_LOADINGTAPE = 4,
    AUTOSTART_HASDISK = 5,
    AUTOSTART_LOADINGDISK = 6,
    AUTOSTART_HASSNAPSHOT = 7,
    AUTOSTART_DONE = 8,
};

// Screen check results.
enum : int {
    AUTOSTART_SCREEN_FOUND = 0,
    AUTOSTART_SCREEN_OTHER = 1,
    AUTOSTART_SCREEN_NOT_YET = 2,
};

// line_length_location: negative gives the line length as its absolute value, else the byte there plus 1.
int autostart_module_init(CLOCK earliest_start, int handles_true_drive, uint16_t blink_address,
                          uint16_t line_pointer_address, uint16_t column_address, int line_length_location);
void autostart_module_shutdown();

// mode 0 runs the program, 1 only loads it. The program name is PETSCII (null: none); number 0 means none.
int autostart_detect_and_start(const char *file, const char *program, unsigned number, int run_mode);
void autostart_frame_step();
int autostart_cancel_on_reset();

// The probes; 0 when the file was taken.
int autostart_disk(const char *file, const char *program, unsigned number, int run_mode);
int autostart_tape(const char *file, const char *program, unsigned number, int run_mode);
int autostart_snapshot(const char *file);
// Set between autostart's own reset request and that reset: the datasette then keeps the tape's position.
bool autostart_ignores_next_reset();
int autostart_program(const char *file, int run_mode);

// Compares the text with the screen above the cursor (flag 0) or on the cursor's line (flag 1).
int autostart_check_screen(const char *text, int on_cursor_line);
int autostart_current_state();

} // namespace ktr
