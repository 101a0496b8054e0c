// Scripted back end of the host user-interface layer.
#include "host/hostui_script.h"

#include <cmath>
#include <cstring>


namespace ktr {

// Each read moves the clock on by per_read_ after the value is taken, so a loop that polls the
// clock sees time pass when that step is not zero. The read itself runs no scheduled action; that
// waits for the next sleep, pump or vsync present.
std::uint64_t hostui_script_backend::counter()
{
    const std::uint64_t t = now_;
    now_ += per_read_;
    return t;
}

void hostui_script_backend::sleep_ms(int ms)
{
    // A sleep of zero or less passes no time but still runs what is due. At a frequency of
    // 1000000, 16 ms adds 16000 ticks; the division drops any fraction.
    if (ms > 0) {
        now_ += frequency_ * static_cast<std::uint64_t>(ms) / 1000u;
    }
    run_due();
}

void hostui_script_backend::run_due()
{
    while (!scheduled_.empty() && scheduled_.begin()->first <= now_) {
        // The action leaves the schedule before it runs, because it may schedule more or come back
        // here through a sleep or pump. The loop then looks at the first entry afresh, against a
        // clock the action may have moved.
        auto action = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        action();
    }
}

void hostui_script_backend::pump(int timeout_ms)
{
    run_due();
    // A queued message ends the pump before any time passes, so simulated time moves in here only
    // when the program would really have to wait.
    if (timeout_ms == 0 || hostui_queue_length() > 0) {
        return;
    }
    if (timeout_ms > 0) {
        // Waiting passes time; what falls due meanwhile happens.
        const std::uint64_t until = now_ + frequency_ * static_cast<std::uint64_t>(timeout_ms) / 1000u;
        // The wait stops early at the first action that falls inside it: with now at 1000, an end
        // at 5000 and an action at 3000, the clock goes to 3000. An action exactly at the end
        // takes the other branch and still runs, since run_due includes the current tick.
        if (!scheduled_.empty() && scheduled_.begin()->first < until) {
            now_ = std::max(now_, scheduled_.begin()->first);
        } else {
            now_ = until;
        }
        run_due();
        return;
    }
    // A wait without limit jumps straight to the next action. It returns even if that action
    // posted nothing, so the caller has to pump again for a message.
    if (!scheduled_.empty()) {
        now_ = std::max(now_, scheduled_.begin()->first);
        run_due();
        return;
    }
    // Nobody will ever act again: end the run instead of waiting forever.
    starved_ = true;
    hostui_post_quit(99);
}

void hostui_script_backend::upload(hostui_window &w, const std::uint8_t *pixels, int pitch, int width, int height)
{
    // Each window keeps only its latest frame, with the rows packed. The pitch is the source's
    // distance between rows in bytes and may exceed width * 4, so rows are copied one by one.
    frame &f = frames_[w.id];
    f.width = width;
    f.height = height;
    f.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(&f.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)],
                    pixels + static_cast<std::ptrdiff_t>(y) * pitch, static_cast<std::size_t>(width) * 4u);
    }
}

int hostui_script_backend::present(hostui_window &, bool vsync)
{
    ++presents_;
    if (!vsync) {
        return 0;
    }
    if (refresh_ <= 0.0) {
        return -1;
    }
    ++vsync_presents_;
    // The next vertical blank strictly after now.
    const double period = static_cast<double>(frequency_) / refresh_;
    // Adding one after the floor makes a call exactly on a blank wait for the following one: with
    // a period of 20000 and now at 40000, the clock goes to 60000.
    const double blanks = std::floor(static_cast<double>(now_) / period) + 1.0;
    // Rounding up keeps the clock from stopping just short of a blank with a fractional period,
    // which would make the next call wait for the same blank again.
    now_ = static_cast<std::uint64_t>(std::ceil(blanks * period));
    run_due();
    return 0;
}

// Picks the window that a box or dialog appears over: the owner if it is visible and no panel,
// otherwise the first visible non-panel window with a menu. With 0 the part is neither recorded
// nor lent room, but it is still answered.
int hostui_script_backend::showing_window(int owner) const
{
    const hostui_window *w = hostui_find_window(owner);
    if (w != nullptr && w->visible && !w->panel) {
        return owner;
    }
    for (int id : hostui_windows()) {
        const hostui_window *c = hostui_find_window(id);
        if (c != nullptr && c->visible && !c->panel && c->menu != nullptr) {
            return id;
        }
    }
    return 0;
}

// A part centred over the window, which is lent what it lacks (with a margin all round).
void hostui_script_backend::show_part(shown_part part, int window)
{
    constexpr int MARGIN = 10;
    // Counts nested boxes and dialogs. The caller takes its count off again when its part closes,
    // and the one that reaches zero gives the room back.
    ++open_parts_;
    hostui_lend_room(window, part.extent.width + 2 * MARGIN, part.extent.height + 2 * MARGIN);
    const hostui_window *w = hostui_find_window(window);
    if (w != nullptr) {
        part.window = window;
        // Read after the lending, so the size includes the new room. A part 300 wide asks for 320;
        // over a client area 200 wide with 120 lent, it sits at x = 10.
        part.shown_width = w->client_width + w->lent_width;
        part.shown_height = w->client_height + w->lent_height;
        part.x = (part.shown_width - part.extent.width) / 2;
        part.y = (part.shown_height - part.extent.height) / 2;
    }
    parts_.push_back(std::move(part));
}

bool hostui_script_backend::open_menu(int window, int title_index)
{
    const hostui_window *w = hostui_find_window(window);
    if (w == nullptr || w->menu == nullptr) {
        return false;
    }
    int index = 0;
    for (const hostui_menu_item *it = w->menu; it->kind != hostui_menu_kind::end; ++it) {
        // The index advances only on popup rows, so title_index counts popups from 0 and skips
        // plain items in the bar.
        if (it->kind != hostui_menu_kind::popup || index++ != title_index) {
            continue;
        }
        shown_part part;
        part.kind = shown_part::menu;
        part.title = it->text != nullptr ? it->text : "";
        part.extent = hostui_menu_extent(it->sub);
        hostui_lend_room(window, part.extent.width, part.extent.height);
        part.window = window;
        part.shown_width = w->client_width + w->lent_width;
        part.shown_height = w->client_height + w->lent_height;
        parts_.push_back(std::move(part));
        hostui_post_simple(window, hostui_msg::enter_menu_loop);
        return true;
    }
    return false;
}

void hostui_script_backend::close_menu(int window)
{
    hostui_lend_room(window, 0, 0);
    hostui_post_simple(window, hostui_msg::exit_menu_loop);
}

void hostui_script_backend::maximise(int window, int client_width, int client_height)
{
    hostui_display_state(window, HOSTUI_SHOW_MAXIMIZED, client_width, client_height);
}

void hostui_script_backend::minimise(int window)
{
    hostui_display_state(window, HOSTUI_SHOW_MINIMIZED, 0, 0);
}

void hostui_script_backend::restore(int window)
{
    hostui_display_state(window, HOSTUI_SHOW_NORMAL, 0, 0);
}

int hostui_script_backend::message_box(int owner, const std::string &text, const std::string &caption, unsigned type)
{
    const int window = showing_window(owner);
    if (window != 0) {
        shown_part part;
        part.kind = shown_part::box;
        part.title = caption;
        part.extent = hostui_box_extent(text, type);
        show_part(std::move(part), window);
    }
    int answer = hostui_box_default(type);
    // Prepared answers are used up in order, one per box, without a check against the box's
    // buttons; once they run out, the default button answers.
    if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
    }
    boxes_.push_back({owner, text, caption, type, answer});
    if (window != 0 && --open_parts_ == 0) {
        hostui_lend_room(window, 0, 0);
    }
    return answer;
}

int hostui_script_backend::run_dialog(hostui_dialog &dialog, hostui_dialog_proc proc, void *user)
{
    const int window = showing_window(dialog.owner);
    if (window != 0) {
        shown_part part;
        part.kind = shown_part::dialog;
        part.title = dialog.caption;
        part.extent = hostui_dialog_extent(dialog);
        show_part(std::move(part), window);
    }
    int result = HOSTUI_IDCANCEL;
    if (!dialogs_.empty()) {
        // The script is taken off the queue before it runs, so a dialog opened from inside it gets
        // the next script. Without a script the dialog is cancelled and its procedure is never
        // called.
        dialog_script script = std::move(dialogs_.front());
        dialogs_.pop_front();
        result = script(dialog, proc, user);
    }
    if (window != 0 && --open_parts_ == 0) {
        hostui_lend_room(window, 0, 0);
    }
    return result;
}

std::string hostui_script_backend::joystick_name(int index)
{
    if (index < 0 || index >= joystick_count()) {
        return {};
    }
    return joysticks_[static_cast<std::size_t>(index)].name;
}

int hostui_script_backend::joystick_read(int index, hostui_joystick_state *state)
{
    if (index < 0 || index >= joystick_count() || state == nullptr) {
        return -1;
    }
    *state = joysticks_[static_cast<std::size_t>(index)].state;
    return 0;
}

int hostui_script_backend::mouse_read(int *dx, int *dy, int *buttons)
{
    *dx = mouse_dx_;
    *dy = mouse_dy_;
    *buttons = mouse_buttons_;
    // Movement is handed out once and then starts again from zero; the buttons are a state and
    // stay as they are.
    mouse_dx_ = mouse_dy_ = 0;
    return 0;
}

int hostui_script_backend::mouse_capture(int, bool on)
{
    captured_ = on;
    return 0;
}

// The time is an absolute clock value, not a delay. An action whose time has already passed runs
// at the next run_due, not here.
void hostui_script_backend::at(std::uint64_t ticks, std::function<void()> action)
{
    scheduled_.emplace(ticks, std::move(action));
}

void hostui_script_backend::answer_boxes(std::initializer_list<int> answers)
{
    answers_.insert(answers_.end(), answers.begin(), answers.end());
}

void hostui_script_backend::key_down(int window, int usage)
{
    hostui_key_event(window, hostui_key_of_usage(usage, true));
}

void hostui_script_backend::key_up(int window, int usage)
{
    hostui_key_event(window, hostui_key_of_usage(usage, false));
}

void hostui_script_backend::key_press(int window, int usage)
{
    key_down(window, usage);
    key_up(window, usage);
}

void hostui_script_backend::drop(int window, std::vector<std::string> files)
{
    hostui_drop_files(window, std::move(files));
}

void hostui_script_backend::close(int window)
{
    hostui_post_simple(window, hostui_msg::close);
}

void hostui_script_backend::add_joystick(const std::string &name, const hostui_joystick_state &state)
{
    joysticks_.push_back({name, state});
}

// Null when nothing was uploaded for the window. The frame belongs to the back end, and the
// window's next upload overwrites it.
const hostui_script_backend::frame *hostui_script_backend::last_frame(int window) const
{
    auto it = frames_.find(window);
    return it == frames_.end() ? nullptr : &it->second;
}

int hostui_script_backend::set_fullscreen(hostui_window &, bool on, const hostui_display_mode *mode,
                                          std::string *error)
{
    // Every request is logged, refused ones too: -1 for leaving fullscreen, 0 for the display's
    // own mode, otherwise the width asked for.
    fullscreen_requests_.push_back(!on ? -1 : mode != nullptr ? mode->width : 0);
    if (!on) {
        return 0;
    }
    // Without a mode this starts true, and the short circuit below then never reads the null
    // pointer. A refresh of 0 in the request matches a listed mode of any refresh.
    bool listed = mode == nullptr;
    for (const hostui_display_mode &m : modes_) {
        listed = listed || (mode->width == m.width && mode->height == m.height && mode->bits == m.bits &&
                            (mode->refresh == 0 || mode->refresh == m.refresh));
    }
    if (refuse_fullscreen_ || !listed) {
        *error = "the display refuses the mode";
        return -1;
    }
    return 0;
}

} // namespace ktr
