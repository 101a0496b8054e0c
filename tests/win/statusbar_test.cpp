// Tests of the status bar on the scripted back end: part layout for a window width, drive LEDs and
// tracks, the datasette, joystick marks, the history part and notices, and the volume slider.
#include "core/resources.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "win/statusbar.h"

#include <gtest/gtest.h>

#include <memory>

namespace ktr {
namespace {

// Checks the status bar by driving the program's ordinary calls (drive, tape, joystick, history,
// volume) and reading back what the bar would draw as a list of primitives, so no display is
// needed. The fixture builds a fresh back end, resource table and 400 pixel wide window for each
// test, then creates one bar in that window. The bar's state outlives a single bar, so it is reset
// on both sides of a test. The volume is the one value that travels both ways: the slider reaches
// sound_volume through the SoundVolume resource and its setter.
int sound_volume = 100;
// Stores the value as it comes, with no clamping, so a test that sees 0 after an out-of-range
// position shows that the limit was applied before the setter ran.
int set_volume(int value, void *)
{
    sound_volume = value;
    return 0;
}

// Passes each message on to the default handling and never calls the status bar, which is why the
// tests call statusbar_forward_size and statusbar_mouse themselves.
std::intptr_t plain_proc(int window, const hostui_message &m)
{
    return hostui_default_proc(window, m);
}

class StatusBar : public ::testing::Test {
protected:
    // A failed ASSERT here makes the test framework skip the test body, but TearDown still runs,
    // possibly without a window or a bar.
    void SetUp() override
    {
        hostui_reset();
        hostui_set_backend(std::make_unique<hostui_script_backend>());
        resource_teardown();
        ASSERT_EQ(resource_setup("C64"), 0);
        // The empty row ends the table. The resource reads and writes sound_volume itself, so the
        // tests can look at either one.
        static const resource_int_decl rows[] = {
            {"SoundVolume", 100, RES_EVENT_NO, 0, &sound_volume, set_volume, nullptr},
            {},
        };
        ASSERT_EQ(resource_declare_ints(rows), 0);
        // This has to come before statusbar_create: the slider test expects a new bar to start at
        // position 0, which stands for volume 100.
        sound_volume = 100; // the factory value, whatever an earlier test left
        statusbar_reset();
        hostui_register_class("SBTEST", plain_proc);
        window = hostui_create_window("SBTEST", "canvas", 0, 0, 400, 300);
        ASSERT_NE(window, 0);
        ASSERT_EQ(statusbar_create(window), 0);
    }
    void TearDown() override
    {
        statusbar_reset();
        hostui_reset();
        resource_teardown();
    }
    // Needs a live bar: after statusbar_destroy_all the find gives null, and this helper and
    // repaints() would dereference it.
    std::vector<int> edges() { return statusbar_find(window)->edges; }
    // Draws the part anew from the present state at each call and keeps the texts in drawing
    // order. An empty text still counts as an entry, so a blank notice gives {""} and not {}.
    std::vector<std::string> texts(int part)
    {
        std::vector<std::string> out;
        for (const statusbar_prim &p : statusbar_draw_item(window, part)) {
            if (p.kind == statusbar_prim_kind::text) {
                out.push_back(p.text);
            }
        }
        return out;
    }
    std::vector<std::uint32_t> fills(int part)
    {
        std::vector<std::uint32_t> out;
        for (const statusbar_prim &p : statusbar_draw_item(window, part)) {
            if (p.kind == statusbar_prim_kind::fill) {
                out.push_back(p.colour);
            }
        }
        return out;
    }
    // A count since the bar was made, so tests compare it with an earlier reading. A part the bar
    // does not have makes at() throw, which fails the test.
    int repaints(int part) { return statusbar_find(window)->repaints.at(static_cast<std::size_t>(part)); }

    int window = 0;
};

TEST_F(StatusBar, PartEdgesFollowDrivesHistoryAndWidth)
{
    const int colours[4] = {0, 1, 0, 1};
    struct row {
        int mask;
        int history;
        std::vector<int> expected;
    };
    // Edges are the right ends of the parts, worked out from the right: slider 20, history 80,
    // each drive part 70, tape and joystick 90, and the rest for the text. Mask 0xF with history
    // gives 400, 380, 300, then 230 and 160 for two drive parts, and 70.
    const row rows[] = {
        {0, 0, {290, 380, 400}},
        {0x1, 0, {220, 310, 380, 400}},
        {0x5, 0, {220, 310, 380, 400}},   // units 8 and 10 share one part
        {0x7, 0, {150, 240, 310, 380, 400}},
        {0xF, 1, {70, 160, 230, 300, 380, 400}},
        {0, 1, {210, 300, 380, 400}},
    };
    for (const row &r : rows) {
        // Both settings are made for each row, so no row inherits the drives or history of the one
        // before.
        uiwin_set_history_recording(r.history);
        uiwin_enable_drive_indicators(r.mask, colours);
        EXPECT_EQ(edges(), r.expected) << "mask " << r.mask << " history " << r.history;
    }
    EXPECT_EQ(statusbar_find(window)->trackbar, (statusbar_rect{380, 3, 400, 39}));
    EXPECT_EQ(statusbar_height(), STATUSBAR_MIN_HEIGHT);

    // A wider window moves every edge with it.
    uiwin_set_history_recording(0);
    uiwin_enable_drive_indicators(0, colours);
    hostui_move_window(window, 0, 0, 640, 300);
    // The test's window procedure does not tell the bar about a new size, so it is told here. The
    // edges become 640, 640 - 20 = 620 and 620 - 90 = 530.
    statusbar_forward_size(window);
    EXPECT_EQ(edges(), (std::vector<int>{530, 620, 640}));
}

TEST_F(StatusBar, DriveLedsAndTracks)
{
    const int colours[4] = {0, 1, 1, 0};
    uiwin_enable_drive_indicators(0x5, colours);  // units 8 and 10
    // Tracks are given in half tracks: 36 shows as 18.0 and 71 as 35.5. The first argument counts
    // from unit 8, so 2 is unit 10.
    uiwin_display_drive_track(0, 0, 36);
    uiwin_display_drive_track(2, 0, 71);
    uiwin_display_drive_led(0, 500);
    uiwin_display_drive_led(2, 1000);
    EXPECT_EQ(texts(2), (std::vector<std::string>{" 8: 18.0", "10: 35.5"}));
    // Brightness goes from 0-1000 to 0-255 rounded down: 500 * 255 / 1000 = 127.5 gives 127. The
    // colour number comes from the array above, 0 for unit 8 and 1 for unit 10, and picks the byte
    // the level lands in.
    EXPECT_EQ(fills(2), (std::vector<std::uint32_t>{statusbar_led_brush(0, 127), statusbar_led_brush(1, 255)}));
    EXPECT_EQ(statusbar_led_brush(0, 127), 127u);
    EXPECT_EQ(statusbar_led_brush(1, 255), 0xFF00u);
    // The second drive's line sits 20 pixels lower.
    auto prims = statusbar_draw_item(window, 2);
    ASSERT_EQ(prims.size(), 4u);
    // Each drive draws two primitives, so 0 and 2 are the same item of the first and the second
    // drive.
    EXPECT_EQ(prims[2].rect.top - prims[0].rect.top, 20);

    // Three drives: the second part holds one drive.
    uiwin_enable_drive_indicators(0x7, colours);
    uiwin_display_drive_track(1, 0, 2);
    // Parts fill in pairs in unit order: 8 and 9 share part 2, and 10 moves to part 3 with the
    // track it was given before the layout changed.
    EXPECT_EQ(texts(2), (std::vector<std::string>{" 8: 18.0", " 9: 1.0"}));
    EXPECT_EQ(texts(3), (std::vector<std::string>{"10: 35.5"}));
    // A part number past the last one draws nothing and is not an error.
    EXPECT_TRUE(statusbar_draw_item(window, 9).empty());
}

TEST_F(StatusBar, TapeCounterMotorAndDeck)
{
    // Without a tape only the joystick ports are drawn.
    EXPECT_EQ(texts(1), (std::vector<std::string>{"Joystick:"}));
    uiwin_set_tape_present(1);
    uiwin_set_tape_motor(1);
    uiwin_set_tape_control(4);
    // Read after the tape, motor and control calls, so that the difference counts the counter's
    // repaint alone.
    const int before = repaints(1);
    uiwin_set_tape_counter(42);
    EXPECT_EQ(repaints(1), before + 1);
    uiwin_set_tape_counter(42);
    EXPECT_EQ(repaints(1), before + 1) << "an unchanged counter repaints nothing";
    EXPECT_EQ(texts(1), (std::vector<std::string>{"Tape:", "042", "Joystick:"}));
    auto prims = statusbar_draw_item(window, 1);
    const int x = 290;  // part 1 spans 290..380 without drives
    EXPECT_EQ(prims[1].kind, statusbar_prim_kind::fill);
    EXPECT_EQ(prims[1].colour, STATUSBAR_YELLOW);
    // The motor lamp, 14 pixels square at x 326 to 340; yellow while the motor runs and grey when
    // it is stopped.
    EXPECT_EQ(prims[1].rect, (statusbar_rect{x + 36, 1, x + 50, 15}));
    EXPECT_EQ(prims[2].kind, statusbar_prim_kind::polygon);  // record: the play triangle and a red dot
    EXPECT_EQ(prims[3].kind, statusbar_prim_kind::ellipse);
    EXPECT_EQ(prims[3].colour, STATUSBAR_RED);

    uiwin_set_tape_motor(0);
    uiwin_set_tape_control(3);
    prims = statusbar_draw_item(window, 1);
    EXPECT_EQ(prims[1].colour, STATUSBAR_GREY);
    EXPECT_EQ(prims[2].kind, statusbar_prim_kind::polyline);
    // Control 3 draws two open lines instead of filled shapes, the second starting 4 pixels right
    // of the first.
    EXPECT_EQ(prims[2].points.front(), (std::pair<int, int>{x + 43, 4}));
    EXPECT_EQ(prims[3].points.front(), (std::pair<int, int>{x + 47, 4}));
}

TEST_F(StatusBar, JoystickMarks)
{
    // Indexed by port number, so entry 0 belongs to neither port. Bit 0 is up, bit 3 right and bit
    // 4 fire: 0x11 is up and fire.
    const std::uint8_t latch[3] = {0, 0x11, 0x08};  // port 1 up and fire, port 2 right
    const int before = repaints(1);
    uiwin_display_joystick(latch);
    EXPECT_EQ(repaints(1), before + 1);
    uiwin_display_joystick(latch);
    EXPECT_EQ(repaints(1), before + 1) << "the same report repaints nothing";
    // Per port: up, left, fire, right, down.
    const std::vector<std::uint32_t> expected = {STATUSBAR_GREEN, STATUSBAR_GREY, STATUSBAR_RED, STATUSBAR_GREY,
                                                 STATUSBAR_GREY,  STATUSBAR_GREY, STATUSBAR_GREY, STATUSBAR_GREY,
                                                 STATUSBAR_GREEN, STATUSBAR_GREY};
    // Holds because no tape is present: the motor lamp is a fill too and would come before these
    // ten.
    EXPECT_EQ(fills(1), expected);
    auto prims = statusbar_draw_item(window, 1);
    EXPECT_EQ(prims[1].rect, (statusbar_rect{290 + 57, 22, 290 + 60, 25}));  // port 1 up
}

TEST_F(StatusBar, HistoryPartAndNotices)
{
    uiwin_set_history_recording(1);
    uiwin_set_history_time(75, 0);
    // Seconds are shown as minutes and seconds: 75 is 01:15. The total, here 0, appears only in
    // the playback text, where 130 becomes (02:10).
    EXPECT_EQ(texts(2), (std::vector<std::string>{"Recording\n01:15"}));
    // Recording is still switched on here, yet the part changes to its playback text. An empty
    // release name gets a wording of its own.
    uiwin_set_history_playback(1, "");
    EXPECT_EQ(statusbar_state().text, "History recorded with unknown release");
    uiwin_set_history_time(5, 130);
    EXPECT_EQ(texts(2), (std::vector<std::string>{"Playback\n00:05 (02:10)"}));
    uiwin_set_history_playback(1, "2.1");
    EXPECT_EQ(statusbar_state().text, "History recorded with ZELK-2.1");
    const std::string long_version(400, 'v');
    uiwin_set_history_playback(1, long_version.c_str());
    // The 400 character release name is cut so that the whole notice, prefix included, is 255
    // characters long.
    EXPECT_EQ(statusbar_state().text.size(), 255u);
    uiwin_set_history_playback(0, nullptr);
    // Ending playback takes the history part away, although this test never switched recording off
    // by a call of its own.
    EXPECT_EQ(edges().size(), 3u);

    // A fading notice goes after the fifth speed display; a new one restarts the count.
    uiwin_post_status_text("one", 1);
    for (int i = 0; i < 4; ++i) {
        statusbar_speed_tick();
    }
    uiwin_post_status_text("two", 1);
    for (int i = 0; i < 4; ++i) {
        statusbar_speed_tick();
    }
    EXPECT_EQ(texts(0), (std::vector<std::string>{"two"}));
    statusbar_speed_tick();
    EXPECT_EQ(texts(0), (std::vector<std::string>{""}));
    uiwin_post_status_text("stays", 0);
    for (int i = 0; i < 10; ++i) {
        statusbar_speed_tick();
    }
    EXPECT_EQ(statusbar_state().text, "stays");
    const std::string huge(3000, 'x');
    uiwin_post_status_text(huge.c_str(), 0);
    EXPECT_EQ(statusbar_state().text.size(), static_cast<std::size_t>(STATUSBAR_TEXT_MAX - 1));

    // The drive index counts from device 8, so 1 is device 9. The folder is dropped at a backslash
    // here and at a slash in the tape's name below.
    uiwin_show_drive_image_name(1, "C:\\games\\disk.d64");
    EXPECT_EQ(statusbar_state().text, "Attached disk.d64 to device#9");
    uiwin_show_drive_image_name(1, "");
    EXPECT_EQ(statusbar_state().text, "Detached device 9");
    uiwin_show_tape_image_name("/tapes/game.tap");
    EXPECT_EQ(statusbar_state().text, "Attached tape game.tap");
    uiwin_show_tape_image_name(nullptr);
    EXPECT_EQ(statusbar_state().text, "Detached tape");
}

TEST_F(StatusBar, TheVolumeKnobFollowsTheMouse)
{
    // The window is 400 wide, so the slider is x 380-399; its groove runs from y 3 to 39 of the bar.
    const hostui_window *w = hostui_find_window(window);
    ASSERT_NE(w, nullptr);
    // statusbar_mouse takes window coordinates, while the steps below count from the bar's top
    // edge.
    const int bar_top = w->client_height - statusbar_state().height;
    EXPECT_FALSE(statusbar_mouse(window, hostui_msg::mouse_down, 300, bar_top + 20)) << "not on the slider";
    EXPECT_FALSE(statusbar_mouse(window, hostui_msg::mouse_move, 390, bar_top + 20)) << "no drag without a press";
    EXPECT_EQ(sound_volume, 100);
    struct step {
        hostui_msg kind;
        int y;  // in the bar
        int volume;
    };
    // The steps build on each other: the press starts the drag that the moves need, and the
    // release sets a last volume before ending it. Volume falls evenly from 100 at y 7, with 28
    // pixels for the full range: y 21 is 14 down, so 50, and y 28 is 21 down, so 25.
    const step steps[] = {
        {hostui_msg::mouse_down, 7, 100},  // the knob's place at full volume
        {hostui_msg::mouse_move, 21, 50},  // the middle of the groove
        {hostui_msg::mouse_move, 200, 0},  // past the end: clamped
        {hostui_msg::mouse_up, 28, 25},
    };
    for (const step &s : steps) {
        EXPECT_TRUE(statusbar_mouse(window, s.kind, 390, bar_top + s.y)) << s.y;
        EXPECT_EQ(sound_volume, s.volume) << s.y;
    }
    EXPECT_FALSE(statusbar_mouse(window, hostui_msg::mouse_move, 390, bar_top + 7)) << "released";
    EXPECT_EQ(sound_volume, 25);
}

TEST_F(StatusBar, VolumeSliderSetsSoundVolume)
{
    EXPECT_EQ(statusbar_find(window)->trackbar_position, 0);
    // The slider runs from the loud end, so volume is 100 minus position: 30 gives 70, and 250 is
    // first limited to 100 and gives 0.
    statusbar_volume_notify(window, 30, 0, nullptr);
    EXPECT_EQ(sound_volume, 70);
    int v = 0;
    ASSERT_EQ(resource_fetch_int("SoundVolume", &v), 0);
    EXPECT_EQ(v, 70);
    statusbar_volume_notify(window, 250, -16, nullptr);
    EXPECT_EQ(sound_volume, 0) << "positions past the range are clamped";
    EXPECT_EQ(hostui_active_window(), window);
    unsigned state = 0x13;
    // With this code the call clears bit 0x10 of the state and leaves the volume alone; taken as a
    // position, 0 would have set it to 100.
    statusbar_volume_notify(window, 0, -12, &state);
    EXPECT_EQ(state, 0x03u);
    EXPECT_EQ(sound_volume, 0);
    // The other direction: a volume of 40 puts the knob at 100 - 40 = 60.
    uiwin_set_volume_display(40);
    EXPECT_EQ(statusbar_find(window)->trackbar_position, 60);

    // Bars made again (leaving fullscreen) show the stored state at once.
    uiwin_set_tape_present(1);
    // The bar goes but the state stays, so the tape set while the old bar existed is drawn by the
    // new one with no further call.
    statusbar_destroy_all();
    EXPECT_EQ(statusbar_find(window), nullptr);
    ASSERT_EQ(statusbar_create(window), 0);
    EXPECT_EQ(texts(1).front(), "Tape:");
}

// What the drawing callbacks collect; texts and text_tops grow together, so the same index in both
// is one drawn text.
struct recorded_draw {
    std::vector<std::string> texts;
    std::vector<int> text_tops;
    int fills = 0;
};

TEST_F(StatusBar, OverlayDrawsTheBarInTheBandBelowTheCanvas)
{
    const hostui_window *w = hostui_find_window(window);
    ASSERT_NE(w->overlay, nullptr);
    EXPECT_EQ(w->bottom_band, STATUSBAR_MIN_HEIGHT);
    uiwin_post_status_text("hello", 0);
    recorded_draw r;
    hostui_draw_ops ops{};
    // The callbacks capture nothing, so the recorder reaches them through this pointer, which they
    // cast back.
    ops.context = &r;
    ops.fill = [](void *c, int, int, int, int, std::uint32_t) { ++static_cast<recorded_draw *>(c)->fills; };
    ops.polygon = [](void *, const int *, int, std::uint32_t, bool) {};
    ops.ellipse = [](void *, int, int, int, int, std::uint32_t) {};
    ops.text = [](void *c, int, int top, int, int, const char *text, std::uint32_t) {
        static_cast<recorded_draw *>(c)->texts.emplace_back(text);
        static_cast<recorded_draw *>(c)->text_tops.push_back(top);
    };
    w->overlay(window, ops);
    EXPECT_EQ(r.texts, (std::vector<std::string>{"hello", "Joystick:"}));
    // The bar takes the lowest 40 rows of the 300 high window, so its top is 260 and the texts lie
    // at 262 and 282.
    EXPECT_EQ(r.text_tops, (std::vector<int>{300 - 40 + 2, 300 - 40 + 22}));
    // The ten joystick marks are fills, so more than ten means that something besides them was
    // filled as well.
    EXPECT_GT(r.fills, 10);
    statusbar_destroy_all();
    // Taking the bars down must also unhook the overlay, or the window would go on calling it with
    // no bar to draw.
    EXPECT_EQ(hostui_find_window(window)->overlay, nullptr);
}

} // namespace
} // namespace ktr
