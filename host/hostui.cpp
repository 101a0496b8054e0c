// Host user-interface layer: the model (windows, queue, timers, menus, accelerators, modal parts,
// key state) and the plain back end used when no other is installed.
#include "host/hostui.h"
#include "host/hostkeys.h"
#include "host/process.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <optional>

namespace ktr {

namespace {

// Serves programs without a display: the system clock, no windows shown, boxes answered with their
// default button (and written to standard error so the text is not lost).
class plain_backend final : public hostui_backend {
public:
    const char *name() const override { return "plain"; }
    std::uint64_t counter() override
    {
        // The monotonic clock does not jump when the system time is set, which timers and waits
        // rely on. The value is in nanoseconds and so has to agree with the 1000000000 that
        // counter_frequency reports.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
    }
    std::uint64_t counter_frequency() override { return 1000000000u; }
    void sleep_ms(int ms) override
    {
        // nanosleep wants whole seconds and a nanosecond part below one second, so 1500 ms becomes
        // 1 s and 500000000 ns. A signal can end the sleep early; hosttime_sleep checks the
        // counter after it and sleeps again if needed.
        const timespec t{ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&t, nullptr);
    }
    void pump(int timeout_ms) override
    {
        // No input comes from outside, so waiting is just sleeping. The 10 ms cap brings
        // hostui_get back to its exit poll and idle work soon, even when it asked for 1000 ms; the
        // 0 from hostui_peek returns at once.
        if (timeout_ms > 0) {
            sleep_ms(std::min(timeout_ms, 10));
        }
    }
    int message_box(int, const std::string &text, const std::string &caption, unsigned type) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return hostui_box_default(type);
    }
    // Nobody can answer, so the dialog is cancelled without further events. The procedure has had
    // its init event from hostui_run_dialog by then.
    int run_dialog(hostui_dialog &, hostui_dialog_proc, void *) override { return HOSTUI_IDCANCEL; }
    void set_clipboard(const std::string &text) override { clip = text; }
    std::string clipboard() override { return clip; }

private:
    std::string clip;
};

// A timer is identified by window and id together; hostui_set_timer keeps that pair unique in the
// list.
struct timer_entry {
    int window;
    int id;
    int interval_ms;
    std::uint64_t due;  // counter value
};

// The whole state behind the hostui functions except the installed callbacks. Windows live in a
// map, so a pointer from hostui_find_window survives the creation or removal of other windows and
// goes stale when its own window is erased.
struct model_state {
    std::unique_ptr<hostui_backend> backend;
    std::map<std::string, hostui_proc> classes;
    std::map<int, hostui_window> windows;
    // Ids start at 1 because 0 means "no window": the failure result of hostui_create_window, no
    // active window, and the target of the quit message.
    int next_window = 1;
    int active = 0;
    std::deque<hostui_message> queue;
    std::vector<timer_entry> timers;
    bool held[HOSTUI_VK_COUNT] = {};
    hostui_key held_key[HOSTUI_VK_COUNT] = {};  // the press of each held key, for its release
    int modal_depth = 0;
    std::optional<hostui_popup> popup;
};

model_state &model()
{
    // Built on the first call, so the order in which other files' static objects are set up does
    // not matter.
    static model_state state;
    return state;
}

std::uint64_t ms_to_counter(int ms)
{
    // Multiplies before dividing to keep the precision: 5 ms at 1000000000 ticks a second is
    // 5000000 ticks. The time must not be negative, since the cast would make it huge.
    return hostui_counter_frequency() * static_cast<std::uint64_t>(ms) / 1000u;
}

// Due timers become messages at the end of the queue (one per timer, as a PC coalesces them).
void queue_due_timers()
{
    model_state &m = model();
    if (m.timers.empty()) {
        return;
    }
    const std::uint64_t now = hostui_counter();
    for (timer_entry &t : m.timers) {
        if (now >= t.due) {
            // A timer whose last message is still in the queue adds no second one, so a slow
            // window procedure does not face a growing backlog. The id is compared with wparam,
            // where the message carries it.
            bool waiting = std::any_of(m.queue.begin(), m.queue.end(), [&](const hostui_message &q) {
                return q.kind == hostui_msg::timer && q.window == t.window && q.wparam == static_cast<unsigned>(t.id);
            });
            if (!waiting) {
                hostui_message msg;
                msg.window = t.window;
                msg.kind = hostui_msg::timer;
                msg.wparam = static_cast<std::uintptr_t>(t.id);
                m.queue.push_back(msg);
            }
            // The next due time counts from now, not from the missed one, so late ticks are
            // dropped rather than made up. A 10 ms timer looked at after 35 ms gives one message
            // and is next due at 45 ms.
            t.due = now + ms_to_counter(t.interval_ms);
        }
    }
}

void changed(hostui_window &w)
{
    // Call this after the window's fields are updated, because the back end gets the window itself
    // and reads the new values from it.
    hostui_get_backend().window_changed(w);
}

} // namespace

// ---- Layout of the user interface's parts ------------------------------------------------------

namespace {

// The width of a text in the interface's font (7 pixels a character), "&" marks not counted.
int text_width(const std::string &text)
{
    int longest = 0;
    int n = 0;
    // Each line is measured on its own and the longest counts: "&Load\nSave as" has lines of 4 and
    // 7 characters, which makes 49 pixels. The last line has no newline after it and is therefore
    // compared once more in the return.
    for (char c : text) {
        if (c == '\n') {
            longest = std::max(longest, n);
            n = 0;
        } else if (c != '&') {
            ++n;
        }
    }
    return std::max(longest, n) * 7;
}

int text_lines(const std::string &text)
{
    // An empty text is one line high, and a newline at the end adds an empty line.
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

hostui_extent hostui_dialog_extent(const hostui_dialog &dialog)
{
    hostui_extent e;
    int width = HOSTUI_FIELD_WIDTH;
    int height = 0;
    int columns_width = 0;  // the columns before this one, with their gaps
    int tallest = 0;
    // values[i] belongs to controls[i], as hostui_run_dialog fills them in template order. The
    // smaller size guards a dialog whose values are not filled in, and a dialog without a template
    // measures as empty.
    const std::size_t n = dialog.tmpl != nullptr ? std::min(dialog.tmpl->controls.size(), dialog.values.size()) : 0;
    for (std::size_t i = 0; i < n; ++i) {
        const hostui_control &c = dialog.tmpl->controls[i];
        const hostui_dialog::value &v = dialog.values[i];
        switch (c.kind) {
        case hostui_control_kind::column:
            // A column entry closes the column built so far: its width and gap move into
            // columns_width, its height competes for the tallest, and the running pair starts
            // afresh for the controls that follow.
            columns_width += width + HOSTUI_COLUMN_GAP;
            tallest = std::max(tallest, height);
            width = HOSTUI_FIELD_WIDTH;
            height = 0;
            break;
        case hostui_control_kind::text:
        case hostui_control_kind::group:
            height += text_lines(v.text) * HOSTUI_LINE_HEIGHT;
            width = std::max(width, text_width(v.text));
            break;
        case hostui_control_kind::list:
            // The caption takes a line only when there is one. The rows are a fixed number, so the
            // extent does not change with the items in the list.
            height += (v.text.empty() ? 0 : HOSTUI_LINE_HEIGHT) + HOSTUI_LIST_ROWS * HOSTUI_LINE_HEIGHT + 4;
            e.list_rows = std::max(e.list_rows, HOSTUI_LIST_ROWS);
            break;
        case hostui_control_kind::text_box:
            height += 300 + 4;
            break;
        case hostui_control_kind::button:
        case hostui_control_kind::default_button:
            // Cancel sits beside the button before it.
            if (!(c.id == HOSTUI_IDCANCEL && i > 0)) {
                height += HOSTUI_CONTROL_HEIGHT;
            }
            break;
        default:
            height += HOSTUI_CONTROL_HEIGHT;
            width = std::max(width, text_width(v.text) + 30);
            break;
        }
    }
    // The last column has no column entry after it, so its width and height are still in the
    // running values and join the totals here.
    e.width = columns_width + width + 2 * HOSTUI_PADDING;
    e.height = std::max(tallest, height) + HOSTUI_TITLE_HEIGHT + 2 * HOSTUI_PADDING;
    return e;
}

hostui_extent hostui_box_extent(const std::string &text, unsigned)
{
    hostui_extent e;
    e.width = std::clamp(text_width(text), 200, HOSTUI_FIELD_WIDTH) + 2 * HOSTUI_PADDING;
    // Lines longer than the field wrap.
    int lines = 0;
    std::size_t start = 0;
    // The loop body runs before the test for the end, so an empty text still counts as one line.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Divides rounding up, so a line one pixel wider than the field takes two rows. A blank
        // line has width 0 and would vanish without the minimum of 1.
        lines += std::max(1, (text_width(line) + HOSTUI_FIELD_WIDTH - 1) / HOSTUI_FIELD_WIDTH);
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    e.height = lines * HOSTUI_LINE_HEIGHT + HOSTUI_CONTROL_HEIGHT + HOSTUI_TITLE_HEIGHT + 2 * HOSTUI_PADDING + 5;
    return e;
}

hostui_extent hostui_menu_extent(const hostui_menu_item *items)
{
    hostui_extent e;
    int width = 0;
    int height = 0;
    int deepest = 0;  // the tallest sub-menu, opened beside its row
    // The item array has no length; an entry of kind end closes it. A null array is accepted and
    // leaves just the padding.
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        if (it->kind == hostui_menu_kind::separator) {
            height += 5;
            continue;
        }
        width = std::max(width, text_width(it->text != nullptr ? it->text : "") + 40);
        if (it->kind == hostui_menu_kind::popup) {
            const hostui_extent sub = hostui_menu_extent(it->sub);
            // The sub-menu opens level with its own row, so it reaches down to that row's offset
            // plus its own height. With 40 pixels of rows above and a sub-menu of 100, the menu
            // needs at least 140. This must come before the row's height is added.
            deepest = std::max(deepest, height + sub.height);
            e.width = std::max(e.width, width + sub.width);
        }
        height += HOSTUI_LINE_HEIGHT;
    }
    e.width = std::max(e.width, width + 2 * HOSTUI_PADDING);
    e.height = std::max(height + 2 * HOSTUI_PADDING, deepest);
    return e;
}

// ---- Small helpers ------------------------------------------------------------------------------

hostui_key hostui_key_of_usage(int usage, bool down)
{
    // The usage is kept even when the PC keyboard has no such key; scan is then 0 and the extended
    // flag false.
    const hostkeys_scan physical = hostkeys_from_usage(usage);
    return {usage, physical.scan, physical.extended, down};
}

std::vector<int> hostui_box_buttons(unsigned type)
{
    // The low four bits choose the button set, and an unknown set becomes a lone OK. The order of
    // the ids matters, since hostui_box_default picks from it by position.
    switch (type & 0xF) {
    case HOSTUI_MB_OKCANCEL:
        return {HOSTUI_IDOK, HOSTUI_IDCANCEL};
    case HOSTUI_MB_YESNOCANCEL:
        return {HOSTUI_IDYES, HOSTUI_IDNO, HOSTUI_IDCANCEL};
    case HOSTUI_MB_YESNO:
        return {HOSTUI_IDYES, HOSTUI_IDNO};
    default:
        return {HOSTUI_IDOK};
    }
}

int hostui_box_default(unsigned type)
{
    std::vector<int> buttons = hostui_box_buttons(type);
    // Bits 8 to 11 hold the position of the default button. Position 1 in a yes/no box is No;
    // position 2 does not exist there and falls back to the first button, Yes.
    const unsigned index = (type >> 8) & 0xF;
    return index < buttons.size() ? buttons[index] : buttons[0];
}

const char *hostui_button_text(int result)
{
    switch (result) {
    case HOSTUI_IDOK:
        return "OK";
    case HOSTUI_IDCANCEL:
        return "Cancel";
    case HOSTUI_IDYES:
        return "Yes";
    case HOSTUI_IDNO:
        return "No";
    default:
        return "?";
    }
}

hostui_dialog::value *hostui_dialog::find(int id)
{
    // The first value with the id wins. The pointer is good until the values vector changes. The
    // setters below ignore an id that is not found, and the getters answer with a neutral value:
    // empty text, 0, -1 or false.
    for (value &v : values) {
        if (v.id == id) {
            return &v;
        }
    }
    return nullptr;
}

void hostui_dialog::set_text(int id, const std::string &t)
{
    if (value *v = find(id)) {
        v->text = t;
    }
}

std::string hostui_dialog::text(int id)
{
    value *v = find(id);
    return v != nullptr ? v->text : std::string();
}

void hostui_dialog::set_check(int id, int c)
{
    if (value *v = find(id)) {
        v->check = c;
    }
}

int hostui_dialog::check(int id)
{
    value *v = find(id);
    return v != nullptr ? v->check : 0;
}

void hostui_dialog::set_items(int id, std::vector<std::string> items, int selection)
{
    if (value *v = find(id)) {
        v->items = std::move(items);
        // The selection is stored as given, without a check against the items; -1 can stand for
        // none. selected_text does the range check when it reads.
        v->selection = selection;
    }
}

void hostui_dialog::set_selection(int id, int selection)
{
    if (value *v = find(id)) {
        v->selection = selection;
    }
}

int hostui_dialog::selection(int id)
{
    value *v = find(id);
    return v != nullptr ? v->selection : -1;
}

std::string hostui_dialog::selected_text(int id)
{
    value *v = find(id);
    // Covers an unknown id, no selection, and a selection left over from a longer list, so the
    // index below stays within the items.
    if (v == nullptr || v->selection < 0 || v->selection >= static_cast<int>(v->items.size())) {
        return {};
    }
    return v->items[static_cast<std::size_t>(v->selection)];
}

void hostui_dialog::set_enabled(int id, bool on)
{
    if (value *v = find(id)) {
        v->enabled = on;
    }
}

bool hostui_dialog::enabled(int id)
{
    value *v = find(id);
    return v != nullptr && v->enabled;
}

void hostui_dialog::end(int code)
{
    // This just records the result; the procedure still runs to its end. When it happens during
    // the init event, hostui_run_dialog returns the result without showing the dialog.
    ended = true;
    result = code;
}

// ---- Back end -----------------------------------------------------------------------------------

namespace {
hostui_display_opener display_opener = nullptr;
} // namespace

void hostui_set_display_opener(hostui_display_opener open)
{
    display_opener = open;
}

std::unique_ptr<hostui_backend> hostui_open_display(std::string *error)
{
    // Without an installed opener there is no display to try, and the caller gets the reason if it
    // passed a place for it.
    if (display_opener == nullptr) {
        if (error != nullptr) {
            *error = "this program has no display back end";
        }
        return nullptr;
    }
    // The opened back end is handed to the caller and not put in use; that takes a call of
    // hostui_set_backend.
    return display_opener(error);
}

void hostui_set_backend(std::unique_ptr<hostui_backend> backend)
{
    // The previous back end is destroyed here, and windows already in the model are not announced
    // to the new one, so install it before creating windows. Null brings the plain back end on the
    // next use. hosttime keeps the scaling of the old counter until hosttime_forget_setup.
    model().backend = std::move(backend);
}

hostui_backend &hostui_get_backend()
{
    model_state &m = model();
    // The plain back end is made on first need, and even reading the clock is such a need. From
    // then on hostui_has_backend answers true, so a caller that wants to know whether one was
    // installed must ask before that.
    if (!m.backend) {
        m.backend = std::make_unique<plain_backend>();
    }
    return *m.backend;
}

bool hostui_has_backend()
{
    return model().backend != nullptr;
}

void hostui_reset()
{
    model_state &m = model();
    // Windows vanish without a destroy message or a window_destroyed call. held_key may keep old
    // presses because it is read just for held keys, and a new press overwrites it. The callbacks
    // for idle work, menu reasons and opening a display stay installed, being outside the model.
    m.windows.clear();
    m.classes.clear();
    m.queue.clear();
    m.timers.clear();
    std::fill(std::begin(m.held), std::end(m.held), false);
    m.active = 0;
    m.next_window = 1;
    m.modal_depth = 0;
    m.popup.reset();
    m.backend.reset();
}

// ---- Windows ------------------------------------------------------------------------------------

int hostui_register_class(const char *name, hostui_proc proc)
{
    if (name == nullptr || proc == nullptr) {
        return -1;
    }
    // Registering a name again replaces the procedure for windows created later. Existing windows
    // hold their own copy and keep the old one.
    model().classes[name] = proc;
    return 0;
}

int hostui_create_window(const char *class_name, const char *title, int x, int y, int client_width,
                         int client_height)
{
    model_state &m = model();
    auto cls = m.classes.find(class_name != nullptr ? class_name : "");
    if (cls == m.classes.end()) {
        return 0;
    }
    // The number is used up even if creation fails below, and ids are not reused before
    // hostui_reset, so a stale id finds no window rather than a wrong one.
    const int id = m.next_window++;
    hostui_window &w = m.windows[id];
    w.id = id;
    w.class_name = cls->first;
    w.title = title != nullptr ? title : "";
    w.proc = cls->second;
    // A default position is the system's choice; this host places new windows at the origin.
    w.default_position = x == HOSTUI_DEFAULT_POS || y == HOSTUI_DEFAULT_POS;
    // The two coordinates are resolved separately: a default x with y 50 gives the position 0, 50,
    // and the window still counts as placed by default.
    w.placement.x = x == HOSTUI_DEFAULT_POS ? 0 : x;
    w.placement.y = y == HOSTUI_DEFAULT_POS ? 0 : y;
    w.placement.width = w.client_width = std::max(client_width, 1);
    w.placement.height = w.client_height = std::max(client_height, 1);
    // A window the back end refuses is taken out again before any message, so its procedure does
    // not hear of it.
    if (hostui_get_backend().window_created(w) < 0) {
        m.windows.erase(id);
        return 0;
    }
    // Sent directly rather than queued, so the procedure has done its setup when the caller gets
    // the id. The window is already in the map and can be looked up from the handler. The
    // handler's answer is not used.
    hostui_send(id, hostui_msg::create);
    return id;
}

void hostui_destroy_window(int window)
{
    model_state &m = model();
    auto it = m.windows.find(window);
    if (it == m.windows.end()) {
        return;
    }
    hostui_send(window, hostui_msg::destroy);
    // The procedure may have changed the window map while handling the message, even removed this
    // window, so the iterator from before the send cannot be trusted and the window is looked up
    // again.
    it = m.windows.find(window);
    if (it == m.windows.end()) {
        return;
    }
    // The back end is told while the window object still exists, since it receives a reference to
    // it; the erase has to come after.
    hostui_get_backend().window_destroyed(it->second);
    m.windows.erase(it);
    std::erase_if(m.timers, [&](const timer_entry &t) { return t.window == window; });
    // Messages for the window would find no target any more. A quit posted by the destroy handler
    // survives, because it is addressed to window 0.
    std::erase_if(m.queue, [&](const hostui_message &q) { return q.window == window; });
    if (m.active == window) {
        m.active = 0;
    }
    if (m.popup && m.popup->window == window) {
        m.popup.reset();
    }
}

hostui_window *hostui_find_window(int window)
{
    model_state &m = model();
    auto it = m.windows.find(window);
    return it == m.windows.end() ? nullptr : &it->second;
}

std::vector<int> hostui_windows()
{
    // The ids are copied in ascending order, so a caller may create or destroy windows while going
    // through the list.
    std::vector<int> ids;
    for (const auto &[id, w] : model().windows) {
        ids.push_back(id);
    }
    return ids;
}

void hostui_set_title(int window, const std::string &title)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->title = title;
        changed(*w);
    }
}

std::string hostui_title(int window)
{
    hostui_window *w = hostui_find_window(window);
    return w != nullptr ? w->title : std::string();
}

int hostui_get_placement(int window, hostui_placement *placement)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr || placement == nullptr) {
        return -1;
    }
    *placement = w->placement;
    return 0;
}

int hostui_set_placement(int window, const hostui_placement &placement)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return -1;
    }
    // Compared before the new placement overwrites the old one; afterwards there would be no
    // difference to see.
    const bool moved = w->placement.x != placement.x || w->placement.y != placement.y;
    w->placement = placement;
    // The placement's size is that of the normal state. For a window shown otherwise it is just
    // stored, and the client size stays what is on the screen.
    if (placement.show == HOSTUI_SHOW_NORMAL) {
        w->client_width = placement.width;
        w->client_height = placement.height;
    }
    changed(*w);
    if (moved) {
        hostui_post_simple(window, hostui_msg::move);
    }
    return 0;
}

int hostui_move_window(int window, int x, int y, int client_width, int client_height)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return -1;
    }
    hostui_placement p = w->placement;
    p.x = x;
    p.y = y;
    p.width = std::max(client_width, 1);
    p.height = std::max(client_height, 1);
    // Must be worked out before hostui_set_placement, which brings the client size up to the new
    // one. That call also posts the move message, so a move arrives ahead of the size message.
    const bool sized = p.width != w->client_width || p.height != w->client_height;
    hostui_set_placement(window, p);
    if (sized && p.show == HOSTUI_SHOW_NORMAL) {
        hostui_post_simple(window, hostui_msg::size);
    }
    return 0;
}

void hostui_show_window(int window, int show)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->visible = true;
        w->placement.show = show;
        // Back in the normal state the window takes the size stored in its placement, including
        // one set while it was maximized.
        if (show == HOSTUI_SHOW_NORMAL) {
            w->client_width = w->placement.width;
            w->client_height = w->placement.height;
        }
        changed(*w);
        hostui_invalidate(window);
    }
}

void hostui_lend_room(int window, int width, int height)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    int lw = 0;
    int lh = 0;
    if (width > 0 || height > 0) {
        // The loan covers what the client area lacks and does not shrink between requests. With a
        // client width of 640, a request for 700 lends 60, and a later one for 680 keeps the 60.
        // Passing 0 for both sizes ends the loan.
        lw = std::max({width - w->client_width, w->lent_width, 0});
        lh = std::max({height - w->client_height, w->lent_height, 0});
    }
    // The back end hears about real changes alone, so the same request can be repeated every frame
    // at no cost.
    if (lw != w->lent_width || lh != w->lent_height) {
        w->lent_width = lw;
        w->lent_height = lh;
        changed(*w);
    }
}

void hostui_display_state(int window, int show, int client_width, int client_height)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    w->placement.show = show;
    w->lent_width = 0;
    w->lent_height = 0;
    // In the normal state the size comes from the placement and the arguments are ignored; in the
    // maximized state the arguments count if both are positive. In other states the client size
    // stays as it was. Lent room has ended in all of them.
    if (show == HOSTUI_SHOW_NORMAL) {
        w->client_width = w->placement.width;
        w->client_height = w->placement.height;
        changed(*w);
    } else if (show == HOSTUI_SHOW_MAXIMIZED && client_width > 0 && client_height > 0) {
        w->client_width = client_width;
        w->client_height = client_height;
    }
    hostui_invalidate(window);
    hostui_post_simple(window, hostui_msg::size);
}

void hostui_set_topmost(int window, bool on)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->topmost = on;
        changed(*w);
    }
}

void hostui_set_overlay(int window, hostui_overlay_fn overlay, int bottom_band)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->overlay = overlay;
        w->bottom_band = bottom_band;
        changed(*w);
    }
}

void hostui_set_panel(int window, bool on)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->panel = on;
        changed(*w);
    }
}

void hostui_set_menu(int window, const hostui_menu_item *menu)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->menu = menu;
        changed(*w);
    }
}

void hostui_check_menu_item(int window, int id, bool checked)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    for (auto &c : w->checks) {
        if (c.first == id) {
            c.second = checked;
            return;
        }
    }
    // An item without an entry counts as unchecked, so the list grows only with items that have
    // been set at least once.
    w->checks.emplace_back(id, checked);
}

void hostui_enable_menu_item(int window, int id, bool enabled)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return;
    }
    auto it = std::find(w->greyed.begin(), w->greyed.end(), id);
    // The list holds the disabled ids. Looking first keeps each id in it at most once, so a single
    // erase is enough to enable an item however often it was disabled.
    if (enabled && it != w->greyed.end()) {
        w->greyed.erase(it);
    } else if (!enabled && it == w->greyed.end()) {
        w->greyed.push_back(id);
    }
}

namespace {
hostui_reason_fn menu_reasons = nullptr;
} // namespace

void hostui_set_menu_reasons(hostui_reason_fn reasons)
{
    menu_reasons = reasons;
}

std::string hostui_menu_item_reason(int window, int id)
{
    // An enabled item has no reason to give, so the callback is asked about disabled ones alone.
    if (hostui_menu_item_enabled(window, id) || menu_reasons == nullptr) {
        return {};
    }
    return menu_reasons(window, id);
}

std::string hostui_menu_popup_reason(int window, const hostui_menu_item *items)
{
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        // Goes down into sub-menus in order and returns the first reason found. Separators and
        // items without a reason are passed over.
        std::string reason = it->kind == hostui_menu_kind::popup ? hostui_menu_popup_reason(window, it->sub)
                             : it->kind == hostui_menu_kind::item ? hostui_menu_item_reason(window, it->id)
                                                                   : std::string();
        if (!reason.empty()) {
            return reason;
        }
    }
    return {};
}

bool hostui_menu_item_enabled(int window, int id)
{
    const hostui_window *w = hostui_find_window(window);
    // An unknown window reports its items as enabled, so a caller that acts on the answer must
    // check the window too, as hostui_choose_menu_item does.
    return w == nullptr || std::find(w->greyed.begin(), w->greyed.end(), id) == w->greyed.end();
}

bool hostui_menu_popup_enabled(int window, const hostui_menu_item *items)
{
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        // A popup is usable as soon as one item at any depth below it is. One that is empty or
        // holds just separators counts as disabled.
        if ((it->kind == hostui_menu_kind::item && hostui_menu_item_enabled(window, it->id)) ||
            (it->kind == hostui_menu_kind::popup && hostui_menu_popup_enabled(window, it->sub))) {
            return true;
        }
    }
    return false;
}

bool hostui_choose_menu_item(int window, int id)
{
    if (hostui_find_window(window) == nullptr || !hostui_menu_item_enabled(window, id)) {
        return false;
    }
    // The command is posted, not sent, so it runs when the message loop gets to it and not inside
    // the back end's menu handling.
    hostui_post_simple(window, hostui_msg::command, static_cast<std::uintptr_t>(id));
    return true;
}

bool hostui_menu_item_checked(int window, int id)
{
    hostui_window *w = hostui_find_window(window);
    if (w == nullptr) {
        return false;
    }
    for (const auto &c : w->checks) {
        if (c.first == id) {
            return c.second;
        }
    }
    return false;
}

void hostui_open_popup(hostui_popup popup)
{
    // A popup already open is replaced. A request for an unknown window leaves the open one in
    // place.
    if (hostui_find_window(popup.window) != nullptr) {
        model().popup = std::move(popup);
    }
}

const hostui_popup *hostui_current_popup()
{
    const model_state &m = model();
    return m.popup ? &*m.popup : nullptr;
}

bool hostui_choose_popup_item(int id)
{
    model_state &m = model();
    if (!m.popup || id == 0) {
        return false;
    }
    for (const hostui_popup_item &item : m.popup->items) {
        if (item.id == id && item.enabled) {
            // The window id is copied out first because reset destroys the popup, and with it the
            // item this loop is looking at. After the reset nothing but the copy and the argument
            // may be used.
            const int window = m.popup->window;
            m.popup.reset();
            hostui_post_simple(window, hostui_msg::command, static_cast<std::uintptr_t>(id));
            return true;
        }
    }
    return false;
}

void hostui_close_popup()
{
    model().popup.reset();
}

void hostui_accept_files(int window, bool on)
{
    if (hostui_window *w = hostui_find_window(window)) {
        w->accepts_files = on;
    }
}

void hostui_invalidate(int window)
{
    hostui_window *w = hostui_find_window(window);
    // One paint message at a time is enough, however often the window is invalidated.
    // hostui_dispatch clears the flag, so a paint message taken from the queue has to be
    // dispatched or later requests would be swallowed here.
    if (w == nullptr || w->paint_pending) {
        return;
    }
    w->paint_pending = true;
    hostui_post_simple(window, hostui_msg::paint);
}

int hostui_active_window()
{
    return model().active;
}

void hostui_set_active(int window, bool active)
{
    model_state &m = model();
    if (active) {
        if (m.active == window) {
            return;
        }
        // The window losing activity is told first: the inner call clears active and posts its
        // message, so switching from 1 to 2 queues "1 inactive" and then "2 active".
        if (m.active != 0) {
            hostui_set_active(m.active, false);
        }
        m.active = window;
    } else {
        if (m.active != window) {
            return;
        }
        m.active = 0;
    }
    if (hostui_window *w = hostui_find_window(window)) {
        w->active = active;
        hostui_post_simple(window, hostui_msg::activate, active ? 1 : 0);
    }
}

// ---- Messages -----------------------------------------------------------------------------------

void hostui_post(hostui_message message)
{
    model().queue.push_back(std::move(message));
}

void hostui_post_simple(int window, hostui_msg kind, std::uintptr_t wparam, std::intptr_t lparam)
{
    hostui_message m;
    m.window = window;
    m.kind = kind;
    m.wparam = wparam;
    m.lparam = lparam;
    hostui_post(std::move(m));
}

void hostui_post_quit(int code)
{
    // Quit joins the end of the queue, so messages posted earlier are still handled. The exit code
    // travels in wparam.
    hostui_post_simple(0, hostui_msg::quit, static_cast<std::uintptr_t>(code));
}

bool hostui_peek(hostui_message *message, bool remove)
{
    model_state &m = model();
    // Fresh input is collected first and due timers are queued behind it. Neither step waits, so a
    // loop can call this between frames. A quit message is returned like the others; recognising
    // it is up to the caller.
    hostui_get_backend().pump(0);
    queue_due_timers();
    if (m.queue.empty()) {
        return false;
    }
    if (message != nullptr) {
        *message = m.queue.front();
    }
    if (remove) {
        m.queue.pop_front();
    }
    return true;
}

namespace {
hostui_idle_fn idle_work = nullptr;
bool idle_running = false;
} // namespace

void hostui_set_idle(hostui_idle_fn idle)
{
    idle_work = idle;
}

void hostui_idle()
{
    // Idle work that itself waits for messages comes back here through hostui_get; the flag stops
    // it from starting a second time inside itself.
    if (idle_work == nullptr || idle_running) {
        return;
    }
    idle_running = true;
    idle_work();
    idle_running = false;
}

bool hostui_get(hostui_message *message)
{
    model_state &m = model();
    for (;;) {
        queue_due_timers();
        // Waiting messages are delivered before the back end is asked for more, so the pump below
        // runs only when the queue is empty.
        if (!m.queue.empty()) {
            break;
        }
        // Waiting (a pause, a console line) must not keep a termination request waiting, nor the
        // work that frames do when they run.
        winhost_poll_exit();
        hostui_idle();
        // Wake up for the next timer even when the host stays quiet.
        int timeout = -1;
        if (!m.timers.empty()) {
            const std::uint64_t now = hostui_counter();
            std::uint64_t next = UINT64_MAX;
            for (const timer_entry &t : m.timers) {
                next = std::min(next, t.due);
            }
            const std::uint64_t wait = next > now ? next - now : 0;
            // The division rounds down and the 1 makes up for it: a timer due in 2.5 ms gives 2 +
            // 1 = 3 ms, so the wait does not end just short of the due time and go round again.
            // One second is the limit, which also keeps the value within an int.
            timeout = static_cast<int>(std::min<std::uint64_t>(wait * 1000u / hostui_counter_frequency() + 1, 1000));
        }
        hostui_get_backend().pump(timeout);
    }
    hostui_message msg = std::move(m.queue.front());
    m.queue.pop_front();
    // The kind is read before the message is moved to the caller. False is returned for quit
    // alone, and the message is still delivered, so the exit code can be read.
    const bool quit = msg.kind == hostui_msg::quit;
    if (message != nullptr) {
        *message = std::move(msg);
    }
    return !quit;
}

std::intptr_t hostui_dispatch(const hostui_message &message)
{
    hostui_window *w = hostui_find_window(message.window);
    if (w == nullptr) {
        return 0;
    }
    if (message.kind == hostui_msg::paint) {
        // Cleared before the procedure runs, so a handler that invalidates its own window gets
        // another paint message instead of being ignored.
        w->paint_pending = false;
    }
    // The procedure may destroy the window, so w must not be used after this call.
    return w->proc(message.window, message);
}

std::intptr_t hostui_send(int window, hostui_msg kind, std::uintptr_t wparam, std::intptr_t lparam)
{
    hostui_message m;
    m.window = window;
    m.kind = kind;
    m.wparam = wparam;
    m.lparam = lparam;
    // Bypasses the queue: the procedure runs inside this call and its answer comes back, 0 when
    // the window does not exist. Messages already waiting are overtaken.
    return hostui_dispatch(m);
}

std::intptr_t hostui_default_proc(int window, const hostui_message &message)
{
    if (message.kind == hostui_msg::close) {
        // A procedure that wants to ask first or keep the window must handle close itself and not
        // pass it on.
        hostui_destroy_window(window);
    }
    return 0;
}

std::size_t hostui_queue_length()
{
    return model().queue.size();
}

void hostui_set_timer(int window, int id, int interval_ms)
{
    model_state &m = model();
    // At least 1 ms, since with an interval of 0 the timer would be due at every look and
    // hostui_get would find a message each time.
    interval_ms = std::max(interval_ms, 1);
    const std::uint64_t due = hostui_counter() + ms_to_counter(interval_ms);
    for (timer_entry &t : m.timers) {
        // Setting an existing timer again restarts its period from now instead of adding a second
        // one.
        if (t.window == window && t.id == id) {
            t.interval_ms = interval_ms;
            t.due = due;
            return;
        }
    }
    m.timers.push_back({window, id, interval_ms, due});
}

void hostui_kill_timer(int window, int id)
{
    std::erase_if(model().timers, [&](const timer_entry &t) { return t.window == window && t.id == id; });
    // A tick may already be in the queue; removing it too means the window gets no timer message
    // after the kill.
    std::erase_if(model().queue, [&](const hostui_message &q) {
        return q.kind == hostui_msg::timer && q.window == window && q.wparam == static_cast<unsigned>(id);
    });
}

bool hostui_translate_accelerator(std::span<const hostui_accel> table, const hostui_message &message)
{
    if (message.kind != hostui_msg::key_down && message.kind != hostui_msg::syskey_down) {
        return false;
    }
    const int mods = message.modifiers;
    for (const hostui_accel &a : table) {
        // The modifiers must match exactly, so an entry for Ctrl+S does not fire on Ctrl+Shift+S.
        // The first match wins.
        if (a.vk == message.key.usage && a.modifiers == mods) {
            // Sent at once, with a flag in the id that tells the procedure the command came from
            // the keyboard. The true result lets the caller skip the normal dispatch of the key.
            hostui_send(message.window, hostui_msg::command, static_cast<std::uintptr_t>(a.command | HOSTUI_ACCEL_FLAG));
            return true;
        }
    }
    return false;
}

// ---- Keys ---------------------------------------------------------------------------------------

bool hostui_key_event(int window, const hostui_key &key)
{
    model_state &m = model();
    const int vk = key.usage;
    if (vk < 0 || vk >= HOSTUI_VK_COUNT) {
        return false;
    }
    // The key state is recorded even when there is no window to tell, so that held keys and
    // modifiers stay right. It must also precede the Alt test and the message below, which both
    // read it.
    m.held[vk] = key.down;
    if (key.down) {
        m.held_key[vk] = key;
    }
    if (hostui_find_window(window) == nullptr) {
        return false;
    }
    const bool alt = m.held[HOSTUI_VK_LALT] || m.held[HOSTUI_VK_RALT];
    // Keys pressed or released with Alt held, F10, and the press of Alt itself are system keys.
    // Alt+F4 gives syskey_down for both presses and syskey_up for F4; Alt, released last, gives a
    // plain key_up.
    const bool system = (alt && vk != HOSTUI_VK_LALT && vk != HOSTUI_VK_RALT) || vk == HOSTUI_VK_F10 ||
                        ((vk == HOSTUI_VK_LALT || vk == HOSTUI_VK_RALT) && key.down);
    hostui_message msg = hostui_key_message(window, key);
    if (system) {
        msg.kind = key.down ? hostui_msg::syskey_down : hostui_msg::syskey_up;
    }
    hostui_post(std::move(msg));
    return true;
}

hostui_message hostui_key_message(int window, const hostui_key &key)
{
    hostui_message msg;
    msg.window = window;
    msg.kind = key.down ? hostui_msg::key_down : hostui_msg::key_up;
    msg.key = key;
    // Taken from the state after this event was recorded, so the press of Ctrl carries the Ctrl
    // modifier and its release does not, unless the other Ctrl is down.
    msg.modifiers = hostui_modifiers();
    return msg;
}

bool hostui_key_held(int vk)
{
    return vk >= 0 && vk < HOSTUI_VK_COUNT && model().held[vk];
}

int hostui_modifiers()
{
    const bool *h = model().held;
    int mods = 0;
    if (h[HOSTUI_VK_LALT] || h[HOSTUI_VK_RALT]) {
        mods |= HOSTUI_MOD_ALT;
    }
    if (h[HOSTUI_VK_LCTRL] || h[HOSTUI_VK_RCTRL]) {
        mods |= HOSTUI_MOD_CTRL;
    }
    if (h[HOSTUI_VK_LSHIFT] || h[HOSTUI_VK_RSHIFT]) {
        mods |= HOSTUI_MOD_SHIFT;
    }
    return mods;
}

void hostui_release_keys(int window)
{
    model_state &m = model();
    for (int vk = 0; vk < HOSTUI_VK_COUNT; ++vk) {
        if (m.held[vk]) {
            // The stored press supplies the scan code and extended flag, so the release matches
            // what went down. Going through hostui_key_event clears the held state as well as
            // posting the message.
            hostui_key release = m.held_key[vk];
            release.down = false;
            hostui_key_event(window, release);
        }
    }
}

void hostui_drop_files(int window, std::vector<std::string> files)
{
    hostui_window *w = hostui_find_window(window);
    // Files dropped on a window that has not asked for them are ignored, and an empty list makes
    // no message, so a handler can count on at least one file.
    if (w == nullptr || !w->accepts_files || files.empty()) {
        return;
    }
    hostui_message m;
    m.window = window;
    m.kind = hostui_msg::drop_files;
    m.files = std::move(files);
    hostui_post(std::move(m));
}

// ---- Modal parts --------------------------------------------------------------------------------

int hostui_message_box(int owner, const std::string &text, const std::string &caption, unsigned type)
{
    model_state &m = model();
    // A counter rather than a flag, since a box can open while a dialog is running; the outer part
    // is still counted when the inner one closes.
    ++m.modal_depth;
    const int r = hostui_get_backend().message_box(owner, text, caption, type);
    --m.modal_depth;
    // A termination asked for while the box was up ends the program now, not after the caller's
    // next step.
    winhost_poll_exit();
    return r;
}

int hostui_run_dialog(int owner, const hostui_dialog_template &tmpl, hostui_dialog_proc proc, void *user)
{
    model_state &m = model();
    hostui_dialog dialog;
    dialog.tmpl = &tmpl;
    dialog.owner = owner;
    dialog.caption = tmpl.title != nullptr ? winhost_translate(tmpl.title) : "";
    for (const hostui_control &c : tmpl.controls) {
        hostui_dialog::value v;
        v.id = c.id;
        // The text of edit fields and text boxes is content, not wording of the interface, and so
        // stays untranslated.
        const bool data = c.kind == hostui_control_kind::edit || c.kind == hostui_control_kind::text_box;
        v.text = c.text == nullptr ? "" : data ? c.text : winhost_translate(c.text);
        dialog.values.push_back(std::move(v));
    }
    if (proc != nullptr) {
        // The procedure fills in the values before anything is shown, and still at the outer modal
        // depth. The values exist by now, one per control, so the setters find their ids.
        proc(dialog, hostui_dialog_event::init, 0, user);
    }
    if (dialog.ended) {
        return dialog.result;
    }
    ++m.modal_depth;
    const int r = hostui_get_backend().run_dialog(dialog, proc, user);
    --m.modal_depth;
    winhost_poll_exit();
    return r;
}

int hostui_modal_depth()
{
    return model().modal_depth;
}

void hostui_set_clipboard(const std::string &text)
{
    hostui_get_backend().set_clipboard(text);
}

std::string hostui_clipboard()
{
    return hostui_get_backend().clipboard();
}

std::vector<hostui_display_mode> hostui_display_modes()
{
    return hostui_get_backend().display_modes();
}

int hostui_set_fullscreen(int window, bool on, const hostui_display_mode *mode, std::string *error)
{
    std::string reason;
    hostui_window *w = hostui_find_window(window);
    int result = -1;
    if (w == nullptr) {
        reason = "no such window";
    } else if (hostui_get_backend().set_fullscreen(*w, on, mode, &reason) == 0) {
        w->fullscreen = on;
        result = 0;
    }
    if (error != nullptr) {
        *error = reason;
    }
    return result;
}

void hostui_show_cursor(bool on)
{
    hostui_get_backend().show_cursor(on);
}

// ---- Clock, pixels, devices ----------------------------------------------------------------------

std::uint64_t hostui_counter()
{
    // The unit is the back end's own. Code that needs time must pair this with
    // hostui_counter_frequency or use hosttime, which scales it.
    return hostui_get_backend().counter();
}

std::uint64_t hostui_counter_frequency()
{
    return hostui_get_backend().counter_frequency();
}

void hostui_sleep_ms(int ms)
{
    hostui_get_backend().sleep_ms(ms);
}

void hostui_upload(int window, const std::uint8_t *pixels, int pitch, int width, int height)
{
    if (hostui_window *w = hostui_find_window(window)) {
        hostui_get_backend().upload(*w, pixels, pitch, width, height);
    }
}

int hostui_present(int window, bool vsync)
{
    hostui_window *w = hostui_find_window(window);
    // An unknown window answers like a failed present. hosttime_vblank_sync stops waiting on a
    // negative result, so a window closed in the meantime does not hang it.
    return w != nullptr ? hostui_get_backend().present(*w, vsync) : -1;
}

double hostui_display_refresh(int window)
{
    hostui_window *w = hostui_find_window(window);
    // 0.0 means the rate is not known, so check it before dividing by it.
    return w != nullptr ? hostui_get_backend().display_refresh(*w) : 0.0;
}

int hostui_joystick_count()
{
    return hostui_get_backend().joystick_count();
}

std::string hostui_joystick_name(int index)
{
    return hostui_get_backend().joystick_name(index);
}

int hostui_joystick_read(int index, hostui_joystick_state *state)
{
    // The index and the pointer go to the back end unchecked; what happens beyond
    // hostui_joystick_count is its decision.
    return hostui_get_backend().joystick_read(index, state);
}

int hostui_mouse_read(int *dx, int *dy, int *buttons)
{
    return hostui_get_backend().mouse_read(dx, dy, buttons);
}

int hostui_mouse_capture(int window, bool on)
{
    return hostui_get_backend().mouse_capture(window, on);
}

} // namespace ktr
