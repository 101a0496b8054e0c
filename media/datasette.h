// The datasette: plays the pulses of the attached TAP image into the computer's cassette read line in emulated
// time (each expiry of its alarm in PLAY is one FLAG edge at CIA1) and records the gaps between rising edges of
// the cassette write line. Keys PLAY, FORWARD, REWIND, RECORD, STOP, RESET and counter reset; the computer
// switches the motor through its processor port; the counter follows a model of tape wound on two reels.
#pragma once

#include <cstdint>

#include "core/types.h"

namespace ktr {

struct snapshot_file;
struct tap_image;

int datasette_register_resources();
int datasette_register_options();
// Opens the log, creates the alarm on the main processor's queue and keeps the machine's cycles per second.
void datasette_module_init(double cycles_per_second);
void datasette_module_shutdown();
// The tape layer hands the attached TAP record over (null on detach).
void datasette_set_tape_image(tap_image *image);
// The front door of the deck keys (DATASETTE_CONTROL_*): recorded, sent to the netplay peer or applied.
int datasette_issue_command(int command);
// Applies a command of a replayed or netplay event.
void datasette_replay_command(CLOCK late, const std::uint32_t *command);
void datasette_machine_reset();
void datasette_reset_tape();
// From the processor-port glue.
void datasette_set_motor(int on);
void datasette_write_line(int level);

int datasette_snapshot_write(snapshot_file *s);
int datasette_snapshot_read(snapshot_file *s);

// What a status bar and tests read of the deck.
struct datasette_view {
    int motor = 0;
    int mode = 0;
    int counter = 0;
    int alarm_pending = 0;
    CLOCK alarm_clock = 0;
    CLOCK motor_stop_clock = 0;
};
datasette_view datasette_state();
// One gap of the attached image in cycles (direction +1 or -1); 0 at either end. Moves the tape.
std::uint32_t datasette_read_gap(int direction);
// The counter value the mechanics give for a tape position in units of 8 cycles.
int datasette_raw_counter(std::uint32_t units, double cycles_per_second);

} // namespace ktr
