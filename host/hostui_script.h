// Scripted back end of the host user-interface layer: no display, a fake clock, and everything a
// person would do (answers to message boxes and dialogs, keys, joysticks, mouse moves, dropped files)
// given by the test in advance or at chosen clock times.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/hostui.h"

namespace ktr {

class hostui_script_backend final : public hostui_backend {
public:
    struct box_record {
        int owner;
        std::string text;
        std::string caption;
        unsigned type;
        int answer;
    };
    struct joystick {
        std::string name;
        hostui_joystick_state state;
    };
    using dialog_script = std::function<int(hostui_dialog &dialog, hostui_dialog_proc proc, void *user)>;

    explicit hostui_script_backend(std::uint64_t frequency = 1000000u) : frequency_(frequency) {}

    const char *name() const override { return "script"; }
    std::uint64_t counter() override;
    std::uint64_t counter_frequency() override { return frequency_; }
    void sleep_ms(int ms) override;
    void pump(int timeout_ms) override;
    void upload(hostui_window &w, const std::uint8_t *pixels, int pitch, int width, int height) override;
    int present(hostui_window &w, bool vsync) override;
    double display_refresh(hostui_window &w) override { return refresh_; }
    int message_box(int owner, const std::string &text, const std::string &caption, unsigned type) override;
    int run_dialog(hostui_dialog &dialog, hostui_dialog_proc proc, void *user) override;
    void set_clipboard(const std::string &text) override { clipboard_ = text; }
    std::string clipboard() override { return clipboard_; }
    std::vector<hostui_display_mode> display_modes() override { return modes_; }
    int set_fullscreen(hostui_window &w, bool on, const hostui_display_mode *mode, std::string *error) override;
    void show_cursor(bool on) override { cursor_shown_ = on; }
    int joystick_count() override { return static_cast<int>(joysticks_.size()); }
    std::string joystick_name(int index) override;
    int joystick_read(int index, hostui_joystick_state *state) override;
    int mouse_read(int *dx, int *dy, int *buttons) override;
    int mouse_capture(int window, bool on) override;

    // Clock: advance by hand; every counter read may also advance it (time the caller "spends").
    void advance(std::uint64_t ticks) { now_ += ticks; }
    void set_ticks_per_read(std::uint64_t ticks) { per_read_ = ticks; }
    std::uint64_t now() const { return now_; }
    // Vertical blank of the display: a present with vsync waits for the next multiple of the
    // period. 0 Hz: no vertical blank.
    void set_refresh(double hz) { refresh_ = hz; }

    // Things done at a clock time (run by the next pump at or after it, in time order).
    void at(std::uint64_t ticks, std::function<void()> action);
    // Answers for the next message boxes, in order; without one the default button answers.
    void answer_boxes(std::initializer_list<int> answers);
    const std::vector<box_record> &boxes() const { return boxes_; }
    void answer_dialog(dialog_script script) { dialogs_.push_back(std::move(script)); }

    // People at the keyboard: usages as hostui.h's virtual keys.
    void key_down(int window, int usage);
    void key_up(int window, int usage);
    void key_press(int window, int usage);
    void drop(int window, std::vector<std::string> files);
    void close(int window);
    void add_joystick(const std::string &name, const hostui_joystick_state &state);
    hostui_joystick_state &joystick_state(int index) { return joysticks_[static_cast<std::size_t>(index)].state; }
    void mouse_move(int dx, int dy) { mouse_dx_ += dx; mouse_dy_ += dy; }
    void mouse_buttons(int buttons) { mouse_buttons_ = buttons; }
    bool mouse_captured() const { return captured_; }

    // The display: its modes, whether it refuses every fullscreen request, and what was asked of it
    // (the mode's width, 0 for the display's own mode, -1 for leaving).
    void set_display_modes(std::vector<hostui_display_mode> modes) { modes_ = std::move(modes); }
    void refuse_fullscreen(bool refuse) { refuse_fullscreen_ = refuse; }
    const std::vector<int> &fullscreen_requests() const { return fullscreen_requests_; }
    bool cursor_shown() const { return cursor_shown_; }

    // The window manager: the user maximises (to this client size), minimises or restores a window.
    void maximise(int window, int client_width, int client_height);
    void minimise(int window);
    void restore(int window);

    // Boxes, dialogs and menus as the display shows them: each is laid out as the interactive back
    // end does (hostui_*_extent), centred over the window that shows it (menus below the bar, from
    // the left), which is lent the room it lacks while it is open.
    struct shown_part {
        enum kind_t { box, dialog, menu } kind = box;
        std::string title;
        int window = 0;
        hostui_extent extent;
        int x = 0, y = 0;                       // in the window's client coordinates
        int shown_width = 0, shown_height = 0;  // the window as shown meanwhile (client plus lent room)
    };
    const std::vector<shown_part> &shown_parts() const { return parts_; }
    // The user opens a menu of the window's menu bar (by its title's position), and closes it.
    bool open_menu(int window, int title_index);
    void close_menu(int window);

    // What was shown: the last uploaded frame of each window (0x00RRGGBB), and counts.
    struct frame {
        int width = 0;
        int height = 0;
        std::vector<std::uint32_t> pixels;
    };
    const frame *last_frame(int window) const;
    int presents() const { return presents_; }
    int vsync_presents() const { return vsync_presents_; }
    // True when a blocking wait found nothing scheduled (the run was then ended with quit 99).
    bool starved() const { return starved_; }

private:
    void run_due();
    int showing_window(int owner) const;
    void show_part(shown_part part, int window);

    std::uint64_t frequency_;
    std::uint64_t now_ = 0;
    std::uint64_t per_read_ = 0;
    double refresh_ = 0.0;
    std::multimap<std::uint64_t, std::function<void()>> scheduled_;
    std::deque<int> answers_;
    std::vector<box_record> boxes_;
    std::deque<dialog_script> dialogs_;
    std::string clipboard_;
    std::vector<hostui_display_mode> modes_{{640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}};
    std::vector<joystick> joysticks_;
    int mouse_dx_ = 0, mouse_dy_ = 0, mouse_buttons_ = 0;
    bool captured_ = false;
    bool refuse_fullscreen_ = false;
    std::vector<int> fullscreen_requests_;
    bool cursor_shown_ = true;
    std::map<int, frame> frames_;
    int presents_ = 0;
    int vsync_presents_ = 0;
    bool starved_ = false;
    std::vector<shown_part> parts_;
    int open_parts_ = 0;  // boxes and dialogs open, nested
};

} // namespace ktr
