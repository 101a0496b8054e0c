// The status bar under each canvas window: a notice text, the datasette and joystick ports, the
// drive LEDs with their tracks, the event-history time and a volume slider. Reports only store the
// value and ask for the part to be repainted; drawing makes a list of primitives per part, which a
// back end renders and tests read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

inline constexpr int STATUSBAR_CONTROL_ID = 213;
inline constexpr int STATUSBAR_VOLUME_ID = 715;
inline constexpr int STATUSBAR_MIN_HEIGHT = 40;
inline constexpr int STATUSBAR_TEXT_MAX = 1024;
inline constexpr int STATUSBAR_DRIVES = 4;

// Colour values with red in the low byte, as the LED tables are given.
inline constexpr std::uint32_t STATUSBAR_GREEN = 0x00FF00;
inline constexpr std::uint32_t STATUSBAR_RED = 0x0000FF;
inline constexpr std::uint32_t STATUSBAR_BLACK = 0x000000;
inline constexpr std::uint32_t STATUSBAR_YELLOW = 0x00FFFF;
inline constexpr std::uint32_t STATUSBAR_GREY = 0x808080;

struct statusbar_rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const statusbar_rect &) const = default;
};

enum class statusbar_prim_kind : int { text, fill, polygon, polyline, ellipse };

// One drawing step: text (wrapped in its rectangle), a filled rectangle, a filled polygon, an open
// line through points, or a filled ellipse in its rectangle.
struct statusbar_prim {
    statusbar_prim_kind kind = statusbar_prim_kind::text;
    statusbar_rect rect;
    std::vector<std::pair<int, int>> points;
    std::uint32_t colour = 0;
    std::string text;
};

// One bar: the canvas window it belongs to, its width, the right edges of its parts and the
// volume trackbar.
struct statusbar_bar {
    int window = 0;
    int width = 0;
    std::vector<int> edges;
    std::vector<bool> owner_drawn;
    statusbar_rect trackbar;
    int trackbar_position = 0;
    int trackbar_max = 100;
    int tick_frequency = 25;
    std::vector<int> repaints;  // paint requests per part, for those who count them
};

struct status_bar_state {
    std::vector<statusbar_bar> bars;
    int height = 0;
    std::string text;
    int fade = 0;

    int drive_mask = 0;
    int slots[STATUSBAR_DRIVES] = {-1, -1, -1, -1};
    int shown = 0;
    int part_of[STATUSBAR_DRIVES] = {};
    int led[STATUSBAR_DRIVES] = {};
    double track[STATUSBAR_DRIVES] = {};
    int led_colour[STATUSBAR_DRIVES] = {};

    int tape_present = 0;
    int tape_motor = 0;
    int tape_control = 0;
    int tape_counter = 0;

    int joy[2] = {};

    int history_mode = 0;
    int history_current = 0;
    int history_total = 0;
    int history_part = -1;

    bool brushes = false;
};

// ---- Reports from the rest of the program -------------------------------------------------------

void uiwin_post_status_text(const char *text, int fade);
void uiwin_show_drive_image_name(unsigned drive_index, const char *name);
void uiwin_show_tape_image_name(const char *name);
void uiwin_enable_drive_indicators(int mask, const int *led_colours);
void uiwin_display_drive_led(int drive_index, int intensity);
void uiwin_display_drive_track(int drive_index, int drive_base, int half_track);
void uiwin_set_tape_present(int flag);
void uiwin_set_tape_motor(int flag);
void uiwin_set_tape_control(int state);
void uiwin_set_tape_counter(int counter);
// The latched joystick record: port 1 in its second byte, port 2 in its third.
void uiwin_display_joystick(const std::uint8_t *latch);
void uiwin_show_joystick_state(const std::uint8_t *latch);
void uiwin_set_history_recording(int flag);
void uiwin_set_history_playback(int flag, const char *version);
void uiwin_set_history_time(int current, int total);
void uiwin_set_volume_display(int volume);
void statusbar_set_volume(int volume);

// ---- Inside the user interface ------------------------------------------------------------------

int statusbar_create(int window);
void statusbar_destroy_all();
void statusbar_layout(statusbar_bar &bar);
// The canvas window's size changed: the bar follows its width and is laid out again.
void statusbar_forward_size(int window);
// The language changed: the parts are laid out again for the labels' new widths.
void statusbar_language_changed();
// The primitives of one part of a window's bar (the button-face background is the back end's).
std::vector<statusbar_prim> statusbar_draw_item(int window, int part);
// The volume trackbar of a window moved to a position (notify code 0), was released (-16) or is
// drawn (-12, the item state loses its focus bit).
void statusbar_volume_notify(int window, int position, int code, unsigned *item_state);
// Mouse messages of a canvas window (client coordinates): a press on the volume slider takes its knob,
// moves drag it and the release lets it go. True when the message was the slider's.
bool statusbar_mouse(int window, hostui_msg kind, int x, int y);
int statusbar_height();
void statusbar_set_text(const char *text);
// Every speed display counts a fading notice down.
void statusbar_speed_tick();
void statusbar_create_brushes();
void uiwin_delete_brushes();
// The LED brush colour of a colour (0 red, 1 green) and an index 0..255.
std::uint32_t statusbar_led_brush(int colour, int index);

const status_bar_state &statusbar_state();
statusbar_bar *statusbar_find(int window);
// Forgets every bar and value (tests, shutdown).
void statusbar_reset();

} // namespace ktr
