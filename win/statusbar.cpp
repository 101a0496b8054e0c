// The status bar: stored peripheral state, the part layout for a bar's width, the drawing of each
// part as primitives, and the volume slider bound to "SoundVolume".
#include "win/statusbar.h"

#include <cstdio>
#include <cstring>

#include "core/resources.h"
#include "host/hostui.h"
#include "win/uiwin.h"

namespace ktr {

namespace {

// Keeps the last reported state of the drives, tape, joysticks, history and volume in one shared
// record and draws it as a bar along the bottom of each registered window. A report function
// stores its value in sb, runs the layout again where the set of parts can change, and asks for a
// repaint. At paint time draw_bar goes through the parts, gets each one's primitives from
// statusbar_draw_item and passes them to the host's drawing calls. Mouse input takes the opposite
// path: statusbar_mouse turns a pointer height into a slider position, and statusbar_volume_notify
// writes it to "SoundVolume". The layout must run before a repaint by part number, because it
// assigns those numbers.
status_bar_state sb;

// Parts 0 and 1 are fixed; drive pairs follow, then the history part while it is on, then the volume.
constexpr int PART_TEXT = 0;
// Holds the tape display on its upper line and both joystick crosses on its lower line.
constexpr int PART_TAPE_JOY = 1;

// Counts a repaint of one part in each bar and invalidates the windows. A negative part, such as
// part_of for a drive that is not shown or history_part while history is off, skips the counting
// but still invalidates.
void repaint_part(int part)
{
    for (statusbar_bar &bar : sb.bars) {
        if (part >= 0) {
            // The counter list grows on demand, so a part number past its end gets a counter
            // instead of being written out of range.
            if (bar.repaints.size() <= static_cast<std::size_t>(part)) {
                bar.repaints.resize(static_cast<std::size_t>(part) + 1, 0);
            }
            ++bar.repaints[static_cast<std::size_t>(part)];
            if (static_cast<std::size_t>(part) < bar.owner_drawn.size()) {
                bar.owner_drawn[static_cast<std::size_t>(part)] = true;
            }
        }
        hostui_invalidate(bar.window);
    }
}

// Each pass also rewrites the shared slots, part_of and history_part. These depend only on the
// drive mask and history mode, so the order of the bars does not matter.
void layout_all()
{
    for (statusbar_bar &bar : sb.bars) {
        statusbar_layout(bar);
    }
}

// Finds the text after the last separator of either kind, so "a\b/c.d64" gives "c.d64". The result
// points into name and lives only as long as name does.
const char *file_part(const char *name)
{
    const char *slash = std::strrchr(name, '\\');
    const char *forward = std::strrchr(name, '/');
    // Both pointers lie in the same string, so the larger one is the later separator.
    if (forward != nullptr && (slash == nullptr || forward > slash)) {
        slash = forward;
    }
    return slash != nullptr ? slash + 1 : name;
}

// For notices that clear themselves after a few calls of statusbar_speed_tick.
void post_fading(const char *text)
{
    uiwin_post_status_text(text, 1);
}

statusbar_prim text_prim(statusbar_rect r, std::string text)
{
    statusbar_prim p;
    p.kind = statusbar_prim_kind::text;
    p.rect = r;
    p.text = std::move(text);
    return p;
}

statusbar_prim fill_prim(statusbar_rect r, std::uint32_t colour)
{
    statusbar_prim p;
    p.kind = statusbar_prim_kind::fill;
    p.rect = r;
    p.colour = colour;
    return p;
}

statusbar_prim points_prim(statusbar_prim_kind kind, std::vector<std::pair<int, int>> pts, std::uint32_t colour)
{
    statusbar_prim p;
    p.kind = kind;
    p.points = std::move(pts);
    p.colour = colour;
    return p;
}

// The part's two labels are sized from their text: the interface font gives every character the same
// advance, and each label's box holds its text at the size the English one is drawn in its box (32
// pixels for "Tape:", 46 for "Joystick:"). A longer translation widens its box; what follows it on its
// line moves right by as much, and part 1 grows by the larger of the two.
constexpr int UI_CHAR_WIDTH = 7;

// Counts characters rather than bytes, as the label widths depend on what is drawn: an accented
// letter of two bytes counts once.
int characters(const std::string &text)
{
    int n = 0;
    for (unsigned char c : text) {
        n += (c & 0xC0) != 0x80;  // UTF-8 continuation bytes are not characters
    }
    return n;
}

// Scales the English box by the number of characters, rounding up, and never goes below the
// English width. Eight characters in the tape label give (8 * 32 + 4) / 5 = 52 pixels, 20 more
// than "Tape:" needs.
int label_width(const std::string &text, int english_box, int english_characters)
{
    const int needed = (characters(text) * english_box + english_characters - 1) / english_characters;
    return needed > english_box ? needed : english_box;
}

// A label is one line: a blank in a text wider than its box (a French " :") would let it wrap and be cut,
// so there the blanks become no-break spaces and the text is drawn smaller instead.
std::string one_line(const std::string &text, int box)
{
    // "Tape:" already counts as 5 * 7 = 35 pixels against a box of 32, so it takes the loop below,
    // but without a blank it comes out unchanged.
    if (characters(text) * UI_CHAR_WIDTH <= box) {
        return text;
    }
    std::string out;
    for (char c : text) {
        // Testing single bytes is enough: in UTF-8 the value of a blank never occurs inside a
        // longer character.
        if (c == ' ') {
            out += "\xC2\xA0";
        } else {
            out += c;
        }
    }
    return out;
}

// Both the layout and the drawing use these values, so the width reserved for part 1 matches what
// is drawn in it.
struct part1_labels {
    std::string tape, joystick;
    int tape_extra = 0;      // pixels the tape label's box is wider than the English one's
    int joystick_extra = 0;
};

// The texts are fetched anew on each call, so a language change shows at the next draw. The part
// edges are stored, however, and need a new layout.
part1_labels labels()
{
    part1_labels l;
    l.tape = uiwin_text(1205, "Tape:");
    l.joystick = uiwin_text(1213, "Joystick:");
    l.tape_extra = label_width(l.tape, 32, 5) - 32;
    l.joystick_extra = label_width(l.joystick, 46, 9) - 46;
    return l;
}

// Emits primitives relative to the top of the bar; draw_bar adds the bar's place in the window.
// Tape marks and joystick crosses move by separate amounts, since each line follows its own label.
void draw_tape_and_joysticks(const statusbar_rect &r, std::vector<statusbar_prim> &out)
{
    const part1_labels l = labels();
    const int y = r.top;
    if (sb.tape_present) {
        // The marks after the label start where the English layout has them, moved by the label's growth.
        const int x = r.left + l.tape_extra;
        out.push_back(text_prim({r.left + 2, y + 2, x + 34, y + 18}, one_line(l.tape, 32 + l.tape_extra)));
        out.push_back(fill_prim({x + 36, y + 1, x + 50, y + 15}, sb.tape_motor ? STATUSBAR_YELLOW : STATUSBAR_GREY));
        const std::vector<std::pair<int, int>> play = {{x + 39, y + 4}, {x + 43, y + 8}, {x + 39, y + 12}};
        const std::vector<std::pair<int, int>> back = {{x + 43, y + 4}, {x + 39, y + 8}, {x + 43, y + 12}};
        // Takes its points by value, so the first arrow stays where it is and the copy lands four
        // pixels to its right, making a double arrow.
        auto shifted = [](std::vector<std::pair<int, int>> pts) {
            for (auto &p : pts) {
                p.first += 4;
            }
            return pts;
        };
        // States 0 to 4 draw a square, a filled right arrow, a double right arrow, a double left
        // arrow, and a filled right arrow with a red dot beside it. A different value leaves the
        // square behind the symbol empty.
        switch (sb.tape_control) {
        case 0:
            out.push_back(fill_prim({x + 39, y + 4, x + 47, y + 12}, STATUSBAR_BLACK));
            break;
        case 1:
            out.push_back(points_prim(statusbar_prim_kind::polygon, play, STATUSBAR_BLACK));
            break;
        case 2:
            out.push_back(points_prim(statusbar_prim_kind::polyline, play, STATUSBAR_BLACK));
            out.push_back(points_prim(statusbar_prim_kind::polyline, shifted(play), STATUSBAR_BLACK));
            break;
        case 3:
            out.push_back(points_prim(statusbar_prim_kind::polyline, back, STATUSBAR_BLACK));
            out.push_back(points_prim(statusbar_prim_kind::polyline, shifted(back), STATUSBAR_BLACK));
            break;
        case 4: {
            out.push_back(points_prim(statusbar_prim_kind::polygon, play, STATUSBAR_BLACK));
            statusbar_prim dot;
            dot.kind = statusbar_prim_kind::ellipse;
            dot.rect = {x + 55, y + 5, x + 62, y + 12};
            dot.colour = STATUSBAR_RED;
            out.push_back(dot);
            break;
        }
        default:
            break;
        }
        char counter[16];
        // Shows the last three digits with leading zeros: 7 gives "007" and 1234 gives "234".
        std::snprintf(counter, sizeof counter, "%03i", sb.tape_counter % 1000);
        out.push_back(text_prim({x + 65, y + 2, x + 100, y + 18}, counter));
    }
    // The joystick line is drawn whether or not a tape unit is present, and stays on the lower
    // line in both cases.
    out.push_back(text_prim({r.left + 2, y + 22, r.left + l.joystick_extra + 48, y + 38}, one_line(l.joystick, 46 + l.joystick_extra)));
    const int x = r.left + l.joystick_extra;
    // Up, left, fire, right, down around the centre of each port's cross.
    struct box {
        int dx, dy, bit;
    };
    // Each row gives an offset from the centre and the port bit it shows. Squares are 3 pixels
    // wide and 5 apart, which leaves a gap of 2 between neighbours.
    constexpr box boxes[] = {{0, -5, 0}, {-5, 0, 2}, {0, 0, 4}, {5, 0, 3}, {0, 5, 1}};
    for (int port = 0; port < 2; ++port) {
        // The second port's cross starts 18 pixels to the right of the first.
        const int cx = x + 57 + 18 * port;
        const int cy = y + 27;
        for (const box &b : boxes) {
            std::uint32_t colour = STATUSBAR_GREY;
            if ((sb.joy[port] >> b.bit) & 1) {
                colour = b.bit == 4 ? STATUSBAR_RED : STATUSBAR_GREEN;
            }
            out.push_back(fill_prim({cx + b.dx, cy + b.dy, cx + b.dx + 3, cy + b.dy + 3}, colour));
        }
    }
}

// Draws one drive on the upper line (0) or the lower line (1) of its part. Drive 0 at track 18
// reads " 8: 18.0".
void draw_drive(const statusbar_rect &r, int drive, int line, std::vector<statusbar_prim> &out)
{
    const int x = r.left;
    const int y = r.top + 20 * line;
    char text[32];
    std::snprintf(text, sizeof text, "%2d: %.1f", drive + 8, sb.track[drive]);
    out.push_back(text_prim({x + 2, y + 2, x + 45, y + 18}, text));
    // Maps the intensity range 0 to 1000 onto 0 to 255: 500 gives 127. The product comes first, as
    // dividing first would leave 0 for values below 1000.
    const int index = sb.led[drive] * 255 / 1000;
    out.push_back(fill_prim({x + 47, y + 2, x + 63, y + 14}, statusbar_led_brush(sb.led_colour[drive], index)));
}

// Times are in seconds and are split into minutes and seconds, so 125 reads 02:05. The fetched
// texts serve as formats, so a translation must keep the same number conversions in the same
// order.
std::string history_text()
{
    char text[128];
    const int cur = sb.history_current;
    const int total = sb.history_total;
    if (sb.history_mode == 1) {
        std::snprintf(text, sizeof text, uiwin_text(1221, "Recording\n%02d:%02d"), cur / 60, cur % 60);
    } else if (sb.history_mode == 2) {
        std::snprintf(text, sizeof text, uiwin_text(1229, "Playback\n%02d:%02d (%02d:%02d)"), cur / 60, cur % 60,
                      total / 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%s", uiwin_text(1237, "Unknown"));
    }
    return text;
}

constexpr std::uint32_t BUTTON_FACE = 0xC8D0D4;
constexpr std::uint32_t MENU_TEXT = 0x000000;

// Draws every part of a window's bar at the bottom of its client area, the way the owner-draw
// requests would, and the volume slider at its position.
void draw_bar(int window, const hostui_draw_ops &ops)
{
    // The host calls this by window number, so both lookups are repeated at each paint, and a
    // window without a bar draws nothing.
    statusbar_bar *bar = statusbar_find(window);
    const hostui_window *w = hostui_find_window(window);
    if (bar == nullptr || w == nullptr) {
        return;
    }
    // The primitives count from the top of the bar; adding dy moves them to the bottom of the
    // client area.
    const int dy = w->client_height - sb.height;
    ops.fill(ops.context, 0, dy, bar->width, dy + sb.height, BUTTON_FACE);
    // Stops before the last part, which holds the volume slider drawn after the loop.
    for (std::size_t part = 0; part + 1 < bar->edges.size(); ++part) {
        // Parts are divided by a thin line, as on a status window.
        const int right = bar->edges[part];
        ops.fill(ops.context, right - 1, dy + 2, right, dy + sb.height - 2, STATUSBAR_GREY);
        for (const statusbar_prim &p : statusbar_draw_item(window, static_cast<int>(part))) {
            switch (p.kind) {
            case statusbar_prim_kind::text:
                ops.text(ops.context, p.rect.left, dy + p.rect.top, p.rect.right, dy + p.rect.bottom, p.text.c_str(),
                         MENU_TEXT);
                break;
            case statusbar_prim_kind::fill:
                ops.fill(ops.context, p.rect.left, dy + p.rect.top, p.rect.right, dy + p.rect.bottom, p.colour);
                break;
            case statusbar_prim_kind::ellipse:
                ops.ellipse(ops.context, p.rect.left, dy + p.rect.top, p.rect.right, dy + p.rect.bottom, p.colour);
                break;
            case statusbar_prim_kind::polygon:
            case statusbar_prim_kind::polyline: {
                // The host takes the points as one flat list of x and y in turn, while the count
                // passed is that of points, not of numbers.
                std::vector<int> xy;
                for (const auto &pt : p.points) {
                    xy.push_back(pt.first);
                    xy.push_back(dy + pt.second);
                }
                ops.polygon(ops.context, xy.data(), static_cast<int>(p.points.size()), p.colour,
                            p.kind == statusbar_prim_kind::polygon);
                break;
            }
            }
        }
    }
    // The slider: a groove and a knob at the trackbar position (0 at the top is full volume).
    const statusbar_rect &t = bar->trackbar;
    const int cx = (t.left + t.right) / 2;
    ops.fill(ops.context, cx - 1, dy + t.top + 2, cx + 1, dy + t.bottom - 2, STATUSBAR_GREY);
    // The 8 pixels taken off are a margin of 2 at each end and the knob's height of 4, so the knob
    // stays within the groove. With the slider from 3 to 39 the span is 28, and the knob's top
    // runs from 5 at full volume to 33 at silence.
    const int span = t.bottom - t.top - 8;
    const int knob = t.top + 2 + span * bar->trackbar_position / (bar->trackbar_max > 0 ? bar->trackbar_max : 100);
    ops.fill(ops.context, t.left + 4, dy + knob, t.right - 4, dy + knob + 4, MENU_TEXT);
}

} // namespace

// ---- Reports ------------------------------------------------------------------------------------

void statusbar_set_text(const char *text)
{
    // Longer notices are cut to what the part holds.
    std::string t = text != nullptr ? text : "";
    // The limit counts bytes and leaves room for a terminating zero. A null text has already
    // become an empty one, which clears the part.
    if (t.size() > STATUSBAR_TEXT_MAX - 1) {
        t.resize(STATUSBAR_TEXT_MAX - 1);
    }
    sb.text = std::move(t);
    repaint_part(PART_TEXT);
}

// A positive fade starts a countdown of five ticks. Zero or less cancels one already running, so
// the new text stays.
void uiwin_post_status_text(const char *text, int fade)
{
    statusbar_set_text(text);
    sb.fade = fade > 0 ? 5 : 0;
}

void statusbar_speed_tick()
{
    // The countdown acts once, on the step from 1 to 0; at 0 nothing more happens, so a lasting
    // text is not cleared.
    if (sb.fade > 0 && --sb.fade == 0) {
        statusbar_set_text("");
    }
}

// A null or empty name means the image was detached. Drive index 0 is shown as device 8, passed as
// text because the formats expect a string.
void uiwin_show_drive_image_name(unsigned drive_index, const char *name)
{
    char unit[16];
    std::snprintf(unit, sizeof unit, "%u", drive_index + 8);
    char text[STATUSBAR_TEXT_MAX];
    if (name != nullptr && *name != '\0') {
        std::snprintf(text, sizeof text, uiwin_text(109, "Attached %s to device#%s"), file_part(name), unit);
    } else {
        std::snprintf(text, sizeof text, uiwin_text(101, "Detached device %s"), unit);
    }
    post_fading(text);
}

void uiwin_show_tape_image_name(const char *name)
{
    char text[STATUSBAR_TEXT_MAX];
    if (name != nullptr && *name != '\0') {
        std::snprintf(text, sizeof text, uiwin_text(181, "Attached tape %s"), file_part(name));
    } else {
        std::snprintf(text, sizeof text, "%s", uiwin_text(117, "Detached tape"));
    }
    post_fading(text);
}

// Bit n of the mask shows drive n. A null colour list keeps the colours stored earlier, and a
// nonzero entry is stored as 1.
void uiwin_enable_drive_indicators(int mask, const int *led_colours)
{
    sb.drive_mask = mask;
    for (int i = 0; i < STATUSBAR_DRIVES; ++i) {
        if (led_colours != nullptr) {
            sb.led_colour[i] = led_colours[i] != 0 ? 1 : 0;
        }
    }
    // The layout comes first because a changed mask moves the parts. The repaint that follows
    // covers the whole bar, not a single part.
    layout_all();
    repaint_part(-1);
}

void uiwin_display_drive_led(int drive_index, int intensity)
{
    if (drive_index < 0 || drive_index >= STATUSBAR_DRIVES) {
        return;
    }
    // Limiting the value here keeps the brush index worked out in draw_drive between 0 and 255.
    sb.led[drive_index] = intensity < 0 ? 0 : intensity > 1000 ? 1000 : intensity;
    // For a drive that is not shown, part_of is -1 after a layout. The value is stored all the
    // same and appears once the drive is enabled.
    repaint_part(sb.part_of[drive_index]);
}

void uiwin_display_drive_track(int drive_index, int drive_base, int half_track)
{
    (void)drive_base;
    if (drive_index < 0 || drive_index >= STATUSBAR_DRIVES) {
        return;
    }
    // Half tracks are stored as tracks with a fraction: 35 becomes 17.5.
    sb.track[drive_index] = half_track / 2.0;
    repaint_part(sb.part_of[drive_index]);
}

void uiwin_set_tape_present(int flag)
{
    sb.tape_present = flag;
    repaint_part(PART_TAPE_JOY);
}

void uiwin_set_tape_motor(int flag)
{
    sb.tape_motor = flag;
    repaint_part(PART_TAPE_JOY);
}

void uiwin_set_tape_control(int state)
{
    sb.tape_control = state;
    repaint_part(PART_TAPE_JOY);
}

void uiwin_set_tape_counter(int counter)
{
    // An unchanged count causes no repaint.
    if (counter != sb.tape_counter) {
        sb.tape_counter = counter;
        repaint_part(PART_TAPE_JOY);
    }
}

// Ports 1 and 2 are read from elements 1 and 2, so the array must have at least three; element 0
// is not used. Equal values return early without a repaint.
void uiwin_display_joystick(const std::uint8_t *latch)
{
    if (latch == nullptr) {
        return;
    }
    if (latch[1] == sb.joy[0] && latch[2] == sb.joy[1]) {
        return;
    }
    sb.joy[0] = latch[1];
    sb.joy[1] = latch[2];
    repaint_part(PART_TAPE_JOY);
}

void uiwin_show_joystick_state(const std::uint8_t *latch)
{
    uiwin_display_joystick(latch);
}

// Recording and playback share one mode, so switching recording off also ends a playback display.
void uiwin_set_history_recording(int flag)
{
    sb.history_mode = flag != 0 ? 1 : 0;
    // This sets history_part, which the next line reads. Repainting first would use the part
    // number of the previous mode.
    layout_all();
    repaint_part(sb.history_part);
}

void uiwin_set_history_playback(int flag, const char *version)
{
    if (flag == 0) {
        sb.history_mode = 0;
        layout_all();
        // With history off there is no history part left to name, and the others have moved, so
        // the whole bar is redrawn.
        repaint_part(-1);
        return;
    }
    sb.history_mode = 2;
    layout_all();
    // The notice is formed in 256 bytes; a longer version text (it comes from the file) is cut.
    char text[256];
    if (version != nullptr && *version != '\0') {
        std::snprintf(text, sizeof text, uiwin_text(133, "History recorded with ZELK-%s"), version);
    } else {
        std::snprintf(text, sizeof text, "%s", uiwin_text(125, "History recorded with unknown release"));
    }
    post_fading(text);
    repaint_part(sb.history_part);
}

void uiwin_set_history_time(int current, int total)
{
    sb.history_current = current;
    sb.history_total = total;
    repaint_part(sb.history_part);
}

void uiwin_set_volume_display(int volume)
{
    for (statusbar_bar &bar : sb.bars) {
        // The slider runs from top to bottom while volume grows upwards: volume 75 is position 25.
        bar.trackbar_position = 100 - volume;
    }
}

void statusbar_set_volume(int volume)
{
    uiwin_set_volume_display(volume);
}

// ---- Bars ---------------------------------------------------------------------------------------

int statusbar_create(int window)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return -1;
    }
    // A second call for the same window succeeds and changes nothing, so a window has at most one
    // bar.
    if (statusbar_find(window) != nullptr) {
        return 0;
    }
    statusbar_create_brushes();
    statusbar_bar bar;
    bar.window = window;
    bar.width = w->client_width;
    int volume = 100;
    resource_fetch_int("SoundVolume", &volume);
    bar.trackbar_position = 100 - volume;
    bar.trackbar_max = 100;
    bar.tick_frequency = 25;
    if (sb.bars.empty()) {
        sb.height = STATUSBAR_MIN_HEIGHT;
    }
    // The bar needs its edges before it joins the list and the overlay is installed, since
    // draw_bar relies on them.
    statusbar_layout(bar);
    sb.bars.push_back(std::move(bar));
    hostui_set_overlay(window, draw_bar, sb.height);
    return 0;
}

void statusbar_destroy_all()
{
    // The stored values stay, so a bar made again shows the current state at once.
    for (const statusbar_bar &bar : sb.bars) {
        hostui_set_overlay(bar.window, nullptr, 0);
    }
    // The overlays are removed first, while the list still tells which windows have one.
    sb.bars.clear();
}

// Numbers the parts, then places their edges from right to left, so that the text part takes
// whatever width remains. Drives 0 and 2 alone share part 2, giving four parts: text, tape and
// joysticks, drives, volume. At width 400 with English labels the right edges are 220, 310, 380
// and 400.
void statusbar_layout(statusbar_bar &bar)
{
    for (int &s : sb.slots) {
        s = -1;
    }
    sb.shown = 0;
    int list = 0;
    int pairs = 0;
    for (int drive = 0; drive < STATUSBAR_DRIVES; ++drive) {
        sb.part_of[drive] = -1;
        if (!((sb.drive_mask >> drive) & 1)) {
            continue;
        }
        // An even place in the list opens a new part, since each drive part holds two lines. The
        // shown drives close up, so hidden ones leave no gap.
        if (list % 2 == 0) {
            ++pairs;
            if (list + 1 < STATUSBAR_DRIVES) {
                sb.slots[list + 1] = -1;
            }
        }
        sb.slots[list] = drive;
        // Parts 0 and 1 are fixed, so the first pair, counted as 1, becomes part 2.
        sb.part_of[drive] = 1 + pairs;
        ++list;
        ++sb.shown;
    }
    // Text, tape and joysticks, and volume are there in each layout; drive pairs and history come
    // on top.
    int parts = 3 + pairs;
    sb.history_part = -1;
    if (sb.history_mode != 0) {
        sb.history_part = 2 + pairs;
        ++parts;
    }

    const int w = bar.width;
    bar.edges.assign(static_cast<std::size_t>(parts), 0);
    bar.edges[static_cast<std::size_t>(parts - 1)] = w;
    int edge = w - 20;
    // The history part lies between the drives and the volume and takes 80 pixels, moving the
    // other edges left by as much.
    if (sb.history_mode != 0) {
        bar.edges[static_cast<std::size_t>(sb.history_part)] = edge;
        edge -= 80;
    }
    // Each right edge is set before its width of 70 is taken off, so what is left after the loop
    // is the left edge of a part 1 that is 70 wide. The last subtraction adds the missing 20.
    for (int p = 1 + pairs; p >= 1; --p) {
        bar.edges[static_cast<std::size_t>(p)] = edge;
        edge -= 70;
    }
    // Part 1 is 90 pixels wide, and wider by what its longer labels need.
    const part1_labels l = labels();
    bar.edges[0] = edge - 20 - (l.tape_extra > l.joystick_extra ? l.tape_extra : l.joystick_extra);

    bar.trackbar = {w - 20, 3, w, 39};
    bar.owner_drawn.assign(static_cast<std::size_t>(parts), false);
    bar.owner_drawn[static_cast<std::size_t>(1 + pairs)] = true;
    bar.owner_drawn[PART_TAPE_JOY] = true;
    bar.owner_drawn[static_cast<std::size_t>(parts - 1)] = true;
    // Resizing keeps the counts of the parts that remain, unlike the drawing flags above, which
    // start afresh.
    bar.repaints.resize(static_cast<std::size_t>(parts), 0);
}

void statusbar_language_changed()
{
    // New labels may differ in width, which moves the edge between the text part and part 1.
    layout_all();
    repaint_part(PART_TAPE_JOY);
}

void statusbar_forward_size(int window)
{
    statusbar_bar *bar = statusbar_find(window);
    hostui_window *w = hostui_find_window(window);
    if (bar == nullptr || w == nullptr) {
        return;
    }
    // The edges are worked out from this stored width, so it has to be updated before the layout.
    bar->width = w->client_width;
    statusbar_layout(*bar);
}

// Turns the stored state into primitives without drawing. An unknown window, a part out of range
// and the volume part each give an empty list.
std::vector<statusbar_prim> statusbar_draw_item(int window, int part)
{
    std::vector<statusbar_prim> out;
    statusbar_bar *bar = statusbar_find(window);
    if (bar == nullptr || part < 0 || part >= static_cast<int>(bar->edges.size())) {
        return out;
    }
    statusbar_rect r;
    // A part begins where the one before it ends, and part 0 begins at the window's left side.
    r.left = part == 0 ? 0 : bar->edges[static_cast<std::size_t>(part - 1)];
    r.right = bar->edges[static_cast<std::size_t>(part)];
    r.top = 0;
    r.bottom = sb.height;
    // Rounds the number of drives up to whole pairs: one or two drives end at part 2, three or
    // four at part 3. This must agree with the numbering in statusbar_layout.
    const int last_drive_part = (sb.shown + 3) / 2;
    if (part == PART_TEXT) {
        out.push_back(text_prim({r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, sb.text));
    } else if (part == PART_TAPE_JOY) {
        draw_tape_and_joysticks(r, out);
    } else if (part >= 2 && part <= last_drive_part && sb.shown > 0) {
        // Part 2 shows slots 0 and 1, part 3 slots 2 and 3. With an odd number of drives the last
        // slot is -1 and its line stays blank.
        const int first = 2 * (part - 2);
        for (int line = 0; line < 2; ++line) {
            const int slot = first + line;
            if (slot < STATUSBAR_DRIVES && sb.slots[slot] >= 0) {
                draw_drive(r, sb.slots[slot], line, out);
            }
        }
    } else if (sb.history_mode != 0 && part == (sb.shown + 5) / 2) {
        out.push_back(text_prim({r.left + 2, r.top + 2, r.right - 2, r.bottom - 2}, history_text()));
    }
    return out;
}

void statusbar_volume_notify(int window, int position, int code, unsigned *item_state)
{
    statusbar_bar *bar = statusbar_find(window);
    if (bar == nullptr) {
        return;
    }
    // This code only clears a bit in the caller's item state and returns before the position is
    // looked at, so it cannot change the volume.
    if (code == -12) {
        if (item_state != nullptr) {
            *item_state &= ~0x10u;
        }
        return;
    }
    // A drag may carry the pointer beyond the groove, so positions outside the range stop at its
    // ends.
    position = position < 0 ? 0 : position > bar->trackbar_max ? bar->trackbar_max : position;
    bar->trackbar_position = position;
    resource_assign_int("SoundVolume", 100 - position);
    // The code statusbar_mouse passes when the button is released: the window becomes active only
    // once the drag is over.
    if (code == -16) {
        hostui_set_active(window, true);
    }
}

namespace {

int volume_drag_window = 0;  // the window whose volume knob the mouse holds, 0: none

} // namespace

// A press inside the slider starts a drag; moves and the release then count wherever the pointer
// is, but only for the window that started it. False means the event was not used here.
bool statusbar_mouse(int window, hostui_msg kind, int x, int y)
{
    statusbar_bar *bar = statusbar_find(window);
    const hostui_window *w = hostui_find_window(window);
    if (bar == nullptr || w == nullptr) {
        return false;
    }
    const statusbar_rect &t = bar->trackbar;
    // Converts the window height to one counted from the top of the bar, as the slider's rectangle
    // is.
    const int bar_y = y - (w->client_height - sb.height);
    if (kind == hostui_msg::mouse_down) {
        if (x < t.left || x >= t.right || bar_y < t.top || bar_y >= t.bottom) {
            return false;
        }
        volume_drag_window = window;
    } else if (volume_drag_window != window || (kind != hostui_msg::mouse_move && kind != hostui_msg::mouse_up)) {
        return false;
    }
    // The knob's centre follows the mouse along the groove (the inverse of draw_bar's placement).
    const int span = t.bottom - t.top - 8;
    const int max = bar->trackbar_max > 0 ? bar->trackbar_max : 100;
    // The 4 is the top margin of 2 plus half the knob's height, and adding half the span rounds to
    // the nearest position. With a span of 28, bar_y 21 gives (14 * 100 + 14) / 28 = 50, and the
    // knob drawn at 19 to 23 is centred there again.
    const int position = span > 0 ? ((bar_y - t.top - 4) * max + span / 2) / span : 0;
    statusbar_volume_notify(window, position, kind == hostui_msg::mouse_up ? -16 : 0, nullptr);
    hostui_invalidate(window);
    if (kind == hostui_msg::mouse_up) {
        volume_drag_window = 0;
    }
    return true;
}

int statusbar_height()
{
    // The stored height outlives statusbar_destroy_all, so it is still returned when no bar is
    // left.
    return sb.bars.empty() && sb.height == 0 ? 0 : sb.height;
}

void statusbar_create_brushes()
{
    sb.brushes = true;
}

void uiwin_delete_brushes()
{
    sb.brushes = false;
}

// Colour 1 places the brightness in the second byte, other values in the lowest one: index 127
// gives 0x7F00 or 0x7F.
std::uint32_t statusbar_led_brush(int colour, int index)
{
    index = index < 0 ? 0 : index > 255 ? 255 : index;
    return colour == 1 ? static_cast<std::uint32_t>(index) << 8 : static_cast<std::uint32_t>(index);
}

const status_bar_state &statusbar_state()
{
    return sb;
}

// A linear search that returns null when the window has no bar. The pointer leads into the list
// itself, so use it at once and do not keep it while bars are added or removed.
statusbar_bar *statusbar_find(int window)
{
    for (statusbar_bar &bar : sb.bars) {
        if (bar.window == window) {
            return &bar;
        }
    }
    return nullptr;
}

void statusbar_reset()
{
    // Drops the bars together with the stored values but leaves the windows' overlays installed;
    // draw_bar then finds no bar and draws nothing.
    sb = status_bar_state{};
    // The drag is kept outside sb, so it has to be cleared separately, or a later move could still
    // count as part of it.
    volume_drag_window = 0;
}

} // namespace ktr
