// Interactive back end of the host user-interface layer on SDL2 and Dear ImGui.
#include "host/hostui_sdl.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <unistd.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "host/imgui_sdlrender.h"
#include "host/process.h"

namespace ktr {

namespace {

// What a window of the model has on the display.
struct sdl_window {
    SDL_Window *window = nullptr;
    SDL_Renderer *renderer = nullptr;
    SDL_Texture *canvas = nullptr;
    int canvas_width = 0;
    int canvas_height = 0;
    int vsync = -1;  // as last set on the renderer
    bool vsync_refused = false;  // the renderer cannot wait for the vertical blank
    bool keys_down[HOSTUI_VK_COUNT] = {};  // keys whose press reached the model
    bool fullscreen = false;  // the display's size and placement are SDL's until it is left
    bool placed_by_hand = false;  // fullscreen without a window manager: a borderless window over the display
    std::uint64_t snapped_at = 0;  // when a size the window manager gave a normal window was last undone
};

struct open_controller {
    SDL_GameController *controller = nullptr;
    SDL_Joystick *joystick = nullptr;  // a joystick SDL knows no controller mapping for
    SDL_JoystickID instance = -1;
};

// One modal part on screen: a message box or a dialog.
struct modal_box {
    std::string text;
    std::string caption;
    std::vector<int> buttons;
    int result = 0;
};

class sdl_backend final : public hostui_backend {
public:
    sdl_backend() = default;
    ~sdl_backend() override;
    bool open(std::string *error);

    const char *name() const override { return "sdl"; }
    std::uint64_t counter() override { return SDL_GetPerformanceCounter(); }
    std::uint64_t counter_frequency() override { return SDL_GetPerformanceFrequency(); }
    void sleep_ms(int ms) override { SDL_Delay(static_cast<Uint32>(std::max(ms, 0))); }
    void pump(int timeout_ms) override;
    int window_created(hostui_window &w) override { return 0; }
    void window_destroyed(hostui_window &w) override;
    void window_changed(hostui_window &w) override;
    void upload(hostui_window &w, const std::uint8_t *pixels, int pitch, int width, int height) override;
    int present(hostui_window &w, bool vsync) override;
    double display_refresh(hostui_window &w) override;
    int message_box(int owner, const std::string &text, const std::string &caption, unsigned type) override;
    int run_dialog(hostui_dialog &dialog, hostui_dialog_proc proc, void *user) override;
    void set_clipboard(const std::string &text) override { SDL_SetClipboardText(text.c_str()); }
    std::string clipboard() override;
    std::vector<hostui_display_mode> display_modes() override;
    int set_fullscreen(hostui_window &w, bool on, const hostui_display_mode *mode, std::string *error) override;
    void show_cursor(bool on) override { SDL_ShowCursor(on ? SDL_ENABLE : SDL_DISABLE); }
    int joystick_count() override { return static_cast<int>(controllers_.size()); }
    std::string joystick_name(int index) override;
    int joystick_read(int index, hostui_joystick_state *state) override;
    int mouse_read(int *dx, int *dy, int *buttons) override;
    int mouse_capture(int window, bool on) override;

private:
    int window_of(Uint32 sdl_id) const;
    sdl_window *ui_window();  // the window ImGui draws on
    void handle(const SDL_Event &e, bool modal);
    void handle_key(const SDL_Event &e, bool modal);
    void handle_window_event(const SDL_Event &e, bool modal);
    void post_mouse(Uint32 sdl_id, hostui_msg kind, int button, int x, int y, bool modal);
    void render(int id, sdl_window &s, bool vsync);
    void draw_menu_bar(hostui_window &w);
    void draw_overlay(hostui_window &w, int top);
    void draw_panels();
    void draw_menu(int window, const hostui_menu_item *items);
    bool draw_menu_titles(int window, const hostui_menu_item *menu, float bar_bottom);
    void draw_popup();
    void trace_ui_state();
    void open_controllers();
    void close_controller(SDL_JoystickID instance);
    // Runs frames with draw inside each until it gives true; after (when given) runs between frames,
    // where a procedure may open a modal part of its own.
    int run_modal(const std::function<bool()> &draw, const std::function<void()> &after = nullptr);
    // Takes SDL's pending events into the inbox, with the key releases SDL drops put back.
    void fetch_events();
    void repair_raw_key(const SDL_Event &raw);
    // Follows the window manager's maximised state of the window, from the window's own property.
    void follow_maximised(int id);
    void release_dropped_key();
    // Serves inbox events in order until one is answered false, or until a key released that was
    // pressed since the interface's last frame: its release waits for the next frame.
    void serve_events(const std::function<bool(const SDL_Event &)> &serve);
    void start_imgui(int id, sdl_window &s);
    bool open_box_window(const std::string &caption);
    void close_box_window();
    int cover_display(sdl_window &s, const hostui_display_mode *mode, std::string *error);
    SDL_Rect shown_rect(const hostui_window &w, const sdl_window &s) const;
    // What the open menus, boxes and dialogs of the last frame need, in client coordinates.
    void lend_room_for_popups(hostui_window &w, const sdl_window &s, int top);

    // A box shown before any window of the model is on the display gets a window of its own.
    static constexpr int BOX_WINDOW = -1;

    std::map<int, sdl_window> windows_;
    int imgui_window_ = 0;  // model id of the window ImGui lives on, 0: none yet
    bool imgui_ready_ = false;
    bool menu_open_ = false;
    int menu_height_ = 0;
    float menu_bar_bottom_ = 0.0f;  // lower edge of the menu bar in the last frame
    std::vector<open_controller> controllers_;
    int mouse_dx_ = 0;
    int mouse_dy_ = 0;
    std::uint64_t last_render_ = 0;
    int panel_button_ = -1;  // the mouse button held down on a panel, and that panel's window
    int panel_window_ = 0;
    bool alt_key_text_ = false;  // the last key went with the left Alt
    bool popup_shown_ = false;  // the model's popup menu has been opened in ImGui
    std::map<int, std::pair<int, int>> panel_pos_;  // where each panel was last put or moved to
    int modal_ = 0;
    std::function<void()> modal_draw_;
    // The key presses a dialog without controls takes (their usages), while it runs.
    std::function<void(int usage)> dialog_key_;
    std::deque<SDL_Event> inbox_;
    std::vector<SDL_Scancode> pressed_since_frame_;
    std::map<unsigned, SDL_Scancode> x_keys_;  // X key codes and the scan codes SDL gave them
    unsigned x_last_press_ = 0;        // the X key code of the last raw press, until SDL's event for it
    unsigned x_release_ = 0;           // a raw release whose SDL event has not come (yet)
    std::uint32_t x_release_window_ = 0;
    bool released_here_[SDL_NUM_SCANCODES] = {};
    bool held_[SDL_NUM_SCANCODES] = {};  // keys down as the served events have it  // releases put back, whose next press SDL calls a repeat
    // KTR_UI_TRACE set: what the interface shows is written to the error output (see trace_ui_state).
    bool trace_ui_ = std::getenv("KTR_UI_TRACE") != nullptr;
    std::string ui_state_seen_;
    int ui_state_frames_ = 0;
    std::string ui_state_told_;
    // Where the open dialog's controls (and its open list's lines) were drawn in this frame, and the
    // places last written.
    std::string ui_places_;
    std::string ui_places_told_;
};

// When the display goes away (the X server ends, the connection is killed from outside) or a window
// of ours is destroyed from outside, Xlib ends the process with exit() from inside whichever call
// noticed it. The program must still end through its own exit handler, and from then on nothing
// may touch the display: a second fatal error inside exit() would never return.
std::atomic<bool> display_lost{false};

[[noreturn]] void end_without_display()
{
    if (display_lost.exchange(true)) {
        _exit(1);
    }
    winhost_exit(1);
}

int display_io_error(void *)
{
    end_without_display();
}

int display_error(void *, void *)
{
    end_without_display();
}

void watch_for_display_loss()
{
    // The X library is there only when SDL loaded it for an X display.
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return;
    }
    using io_error_handler = int (*)(void *);
    using set_io_handler = io_error_handler (*)(io_error_handler);
    if (auto set = reinterpret_cast<set_io_handler>(dlsym(x11, "XSetIOErrorHandler")); set != nullptr) {
        set(display_io_error);
    }
    // Errors SDL expects it catches with handlers of its own around the calls concerned.
    using error_handler = int (*)(void *, void *);
    using set_error_handler = error_handler (*)(error_handler);
    if (auto set = reinterpret_cast<set_error_handler>(dlsym(x11, "XSetErrorHandler")); set != nullptr) {
        set(display_error);
    }
    dlclose(x11);
}

// The window's renderer, then the window shown. An accelerated renderer that needs OpenGL makes the
// library create the window's X window again: created hidden, the window appears once, as it
// stays, and not first as a window that vanishes at once (which a window manager would place and
// a user see twice).
void create_renderer_then_show(sdl_window &s)
{
    s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_ACCELERATED);
    if (s.renderer == nullptr) {
        s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    }
    SDL_ShowWindow(s.window);
}

// Whether a window manager looks after the window's X display: it is the one that takes a
// fullscreen window over the whole display. Displays other than X are trusted to do it.
bool window_manager_present(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return true;
    }
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return true;
    }
    using intern_atom = unsigned long (*)(void *, const char *, int);
    using get_property = int (*)(void *, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long *,
                                 int *, unsigned long *, unsigned long *, unsigned char **);
    using free_data = int (*)(void *);
    using root_window = unsigned long (*)(void *);
    auto intern = reinterpret_cast<intern_atom>(dlsym(x11, "XInternAtom"));
    auto property = reinterpret_cast<get_property>(dlsym(x11, "XGetWindowProperty"));
    auto release = reinterpret_cast<free_data>(dlsym(x11, "XFree"));
    auto root = reinterpret_cast<root_window>(dlsym(x11, "XDefaultRootWindow"));
    bool present = true;
    void *display = info.info.x11.display;
    if (intern != nullptr && property != nullptr && release != nullptr && root != nullptr) {
        // A compliant window manager names its check window on the root window.
        const unsigned long check = intern(display, "_NET_SUPPORTING_WM_CHECK", 1);
        unsigned long type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        present = check != 0 && property(display, root(display), check, 0, 1, 0, 0, &type, &format, &items, &after,
                                         &data) == 0 && items > 0;
        if (data != nullptr) {
            release(data);
        }
    }
    dlclose(x11);
    return present;
}

// Whether the window manager has the window maximised (its _NET_WM_STATE holds both maximised
// states); empty when that cannot be read (not an X display). SDL does not report every change of
// it, nor always before the size the window manager gives.
std::optional<bool> window_maximised(SDL_Window *window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) {
        return std::nullopt;
    }
    void *x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr) {
        return std::nullopt;
    }
    using intern_atom = unsigned long (*)(void *, const char *, int);
    using get_property = int (*)(void *, unsigned long, unsigned long, long, long, int, unsigned long, unsigned long *,
                                 int *, unsigned long *, unsigned long *, unsigned char **);
    using free_data = int (*)(void *);
    auto intern = reinterpret_cast<intern_atom>(dlsym(x11, "XInternAtom"));
    auto property = reinterpret_cast<get_property>(dlsym(x11, "XGetWindowProperty"));
    auto release = reinterpret_cast<free_data>(dlsym(x11, "XFree"));
    std::optional<bool> maximised;
    if (intern != nullptr && property != nullptr && release != nullptr) {
        void *display = info.info.x11.display;
        const unsigned long state = intern(display, "_NET_WM_STATE", 0);
        const unsigned long vert = intern(display, "_NET_WM_STATE_MAXIMIZED_VERT", 0);
        const unsigned long horz = intern(display, "_NET_WM_STATE_MAXIMIZED_HORZ", 0);
        unsigned long type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        if (property(display, info.info.x11.window, state, 0, 64, 0, 4 /* XA_ATOM */, &type, &format, &items, &after,
                     &data) == 0) {
            int both = 0;
            if (data != nullptr && format == 32) {
                const auto *atoms = reinterpret_cast<const unsigned long *>(data);
                for (unsigned long i = 0; i < items; ++i) {
                    both |= atoms[i] == vert ? 1 : atoms[i] == horz ? 2 : 0;
                }
            }
            maximised = both == 3;
        }
        if (data != nullptr) {
            release(data);
        }
    }
    dlclose(x11);
    return maximised;
}

sdl_backend::~sdl_backend()
{
    if (display_lost) {
        return;
    }
    for (auto &[id, s] : windows_) {
        if (s.canvas != nullptr) {
            SDL_DestroyTexture(s.canvas);
        }
        if (id == imgui_window_ && imgui_ready_) {
            imgui_sdlrender_shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext();
            imgui_ready_ = false;
        }
        if (s.renderer != nullptr) {
            SDL_DestroyRenderer(s.renderer);
        }
        if (s.window != nullptr) {
            SDL_DestroyWindow(s.window);
        }
    }
    for (open_controller &c : controllers_) {
        if (c.controller != nullptr) {
            SDL_GameControllerClose(c.controller);
        } else if (c.joystick != nullptr) {
            SDL_JoystickClose(c.joystick);
        }
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
}

bool sdl_backend::open(std::string *error)
{
    // The program handles its own signals; SDL would turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error != nullptr) {
            *error = SDL_GetError();
        }
        return false;
    }
    // Without a reachable display SDL falls back to drivers that show nothing; a window nobody can
    // see is a failure to open the display, unless somebody asked for such a driver by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    const char *asked = std::getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || std::strstr(asked, driver) == nullptr)) {
        if (error != nullptr) {
            const char *display = std::getenv("DISPLAY");
            *error = std::string("no display is reachable (DISPLAY is ") +
                     (display != nullptr ? "\"" + std::string(display) + "\"" : std::string("not set")) + ")";
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // Game controllers are welcome but not needed.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK) == 0) {
        open_controllers();
    }
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The display's raw key events, to put back the releases SDL takes for auto-repeat.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    watch_for_display_loss();
    return true;
}

int sdl_backend::window_of(Uint32 sdl_id) const
{
    SDL_Window *win = SDL_GetWindowFromID(sdl_id);
    for (const auto &[id, s] : windows_) {
        if (s.window == win && win != nullptr) {
            return id;
        }
    }
    return 0;
}

sdl_window *sdl_backend::ui_window()
{
    auto it = windows_.find(imgui_window_);
    return it == windows_.end() ? nullptr : &it->second;
}

void sdl_backend::window_destroyed(hostui_window &w)
{
    panel_pos_.erase(w.id);
    auto it = windows_.find(w.id);
    if (it == windows_.end()) {
        return;
    }
    if (display_lost) {
        windows_.erase(it);
        return;
    }
    sdl_window &s = it->second;
    if (s.canvas != nullptr) {
        SDL_DestroyTexture(s.canvas);
    }
    if (w.id == imgui_window_ && imgui_ready_) {
        imgui_sdlrender_shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        imgui_ready_ = false;
        imgui_window_ = 0;
    }
    if (s.renderer != nullptr) {
        SDL_DestroyRenderer(s.renderer);
    }
    if (s.window != nullptr) {
        SDL_DestroyWindow(s.window);
    }
    windows_.erase(it);
}

void sdl_backend::window_changed(hostui_window &w)
{
    if (!w.visible || w.panel) {
        // Windows that are never shown (the hidden main window) need nothing on the display; panels
        // are drawn inside the main window.
        return;
    }
    sdl_window &s = windows_[w.id];
    if (s.fullscreen) {
        if (std::strcmp(SDL_GetWindowTitle(s.window), w.title.c_str()) != 0) {
            SDL_SetWindowTitle(s.window, w.title.c_str());
        }
        return;
    }
    if (s.window == nullptr) {
        const int px = w.default_position ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : w.placement.x;
        const int py = w.default_position ? static_cast<int>(SDL_WINDOWPOS_UNDEFINED) : w.placement.y;
        // Resizable, so that the window manager offers to maximise it; a size dragged by hand is
        // given back (shown_size).
        s.window = SDL_CreateWindow(w.title.c_str(), px, py, w.client_width,
                                    w.client_height + (w.menu != nullptr ? menu_height_ : 0),
                                    SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
        if (s.window == nullptr) {
            windows_.erase(w.id);
            return;
        }
        create_renderer_then_show(s);
        if (imgui_window_ == 0 && s.renderer != nullptr) {
            start_imgui(w.id, s);
        }
        const SDL_Rect r = shown_rect(w, s);
        SDL_SetWindowSize(s.window, r.w, r.h);
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(s.window, &x, &y);
        w.placement.x = x;
        w.placement.y = y;
        if (w.placement.show == HOSTUI_SHOW_MAXIMIZED) {
            SDL_MaximizeWindow(s.window);
        }
        return;
    }
    if (std::strcmp(SDL_GetWindowTitle(s.window), w.title.c_str()) != 0) {
        SDL_SetWindowTitle(s.window, w.title.c_str());
    }
    const Uint32 flags = SDL_GetWindowFlags(s.window);
    if (w.placement.show == HOSTUI_SHOW_NORMAL) {
        if ((flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) != 0) {
            SDL_RestoreWindow(s.window);
        }
        int cw = 0;
        int ch = 0;
        SDL_GetWindowSize(s.window, &cw, &ch);
        const SDL_Rect r = shown_rect(w, s);
        if (cw != r.w || ch != r.h) {
            SDL_SetWindowSize(s.window, r.w, r.h);
        }
        int x = 0;
        int y = 0;
        SDL_GetWindowPosition(s.window, &x, &y);
        if (x != r.x || y != r.y) {
            SDL_SetWindowPosition(s.window, r.x, r.y);
        }
    } else if (w.placement.show == HOSTUI_SHOW_MAXIMIZED && (flags & SDL_WINDOW_MAXIMIZED) == 0) {
        SDL_MaximizeWindow(s.window);
    }
    SDL_SetWindowAlwaysOnTop(s.window, w.topmost ? SDL_TRUE : SDL_FALSE);
}

namespace {

// The interface font: the built-in one (ASCII and Latin-1, drawn pixel for pixel, which the layouts
// are made for), with the letters of Latin Extended-A ("ő", "ł") and the typographic dashes and quotes
// merged in from a scalable font of the system when one is there.
void load_ui_font()
{
    static const ImWchar extra[] = {
        0x0100, 0x017F,  // Latin Extended-A
        0x2013, 0x2026,  // dashes, quotation marks, ellipsis
        0,
    };
    static const char *const candidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
        "/usr/share/fonts/truetype/freefont/FreeSans.ttf",
    };
    ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    atlas.AddFontDefault();
    for (const char *path : candidates) {
        std::FILE *f = std::fopen(path, "rb");
        if (f == nullptr) {
            continue;
        }
        std::fclose(f);
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.PixelSnapH = true;
        merge.GlyphOffset.y = 1.0f;
        if (atlas.AddFontFromFileTTF(path, 13.0f, &merge, extra) != nullptr) {
            return;
        }
    }
}

} // namespace

// Where a normal window is on the display: at its placement, its client area and menu bar, and the
// room lent to an open menu, box or dialog. A window that would then reach past the display's edge
// moves in for as long as it has the room (and no further than the display's corner).
SDL_Rect sdl_backend::shown_rect(const hostui_window &w, const sdl_window &s) const
{
    const int top = w.menu != nullptr ? menu_height_ : 0;
    SDL_Rect r{w.placement.x, w.placement.y, w.client_width + w.lent_width, w.client_height + top + w.lent_height};
    SDL_Rect usable{};
    if ((w.lent_width > 0 || w.lent_height > 0) && s.window != nullptr &&
        SDL_GetDisplayUsableBounds(std::max(SDL_GetWindowDisplayIndex(s.window), 0), &usable) == 0) {
        r.w = std::min(r.w, std::max(usable.w, w.client_width));
        r.h = std::min(r.h, std::max(usable.h, w.client_height + top));
        r.x = std::max(std::min(r.x, usable.x + usable.w - r.w), usable.x);
        r.y = std::max(std::min(r.y, usable.y + usable.h - r.h), usable.y);
    }
    return r;
}

void sdl_backend::start_imgui(int id, sdl_window &s)
{
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // window layout is not kept between runs
    ImGui::StyleColorsDark();
    load_ui_font();
    ImGui_ImplSDL2_InitForSDLRenderer(s.window);
    imgui_ready_ = imgui_sdlrender_init(s.renderer);
    imgui_window_ = id;
    // The font is known only from the first frame on; the built-in one is 13 pixels high.
    menu_height_ = static_cast<int>(13.0f + ImGui::GetStyle().FramePadding.y * 2.0f);
}

bool sdl_backend::open_box_window(const std::string &caption)
{
    sdl_window &s = windows_[BOX_WINDOW];
    s.window = SDL_CreateWindow(caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 640, 360,
                                SDL_WINDOW_HIDDEN);
    if (s.window != nullptr) {
        create_renderer_then_show(s);
    }
    if (s.renderer == nullptr) {
        close_box_window();
        return false;
    }
    start_imgui(BOX_WINDOW, s);
    return imgui_ready_;
}

void sdl_backend::close_box_window()
{
    hostui_window box;
    box.id = BOX_WINDOW;
    window_destroyed(box);
}

void sdl_backend::upload(hostui_window &w, const std::uint8_t *pixels, int pitch, int width, int height)
{
    auto it = windows_.find(w.id);
    if (it == windows_.end() || it->second.renderer == nullptr || width <= 0 || height <= 0) {
        return;
    }
    sdl_window &s = it->second;
    if (s.canvas == nullptr || s.canvas_width != width || s.canvas_height != height) {
        if (s.canvas != nullptr) {
            SDL_DestroyTexture(s.canvas);
        }
        s.canvas = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
        s.canvas_width = width;
        s.canvas_height = height;
        if (s.canvas == nullptr) {
            return;
        }
    }
    SDL_UpdateTexture(s.canvas, nullptr, pixels, pitch);
}

// A greyed item says why while the pointer is over it.
static void show_reason(const std::string &reason)
{
    if (!reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", reason.c_str());
    }
}

static void note_place(std::string *places, const std::string &key);

void sdl_backend::draw_menu(int window, const hostui_menu_item *items)
{
    for (const hostui_menu_item *it = items; it != nullptr && it->kind != hostui_menu_kind::end; ++it) {
        // Mnemonic marks are for keyboard menus, which this host does not draw.
        std::string text;
        std::string shortcut;
        for (const char *p = it->text != nullptr ? it->text : ""; *p != '\0'; ++p) {
            if (*p == '\t') {
                shortcut = p + 1;
                break;
            }
            if (*p != '&') {
                text += *p;
            }
        }
        text += "##" + std::to_string(it->id) + "_" + std::to_string(it - items);
        switch (it->kind) {
        case hostui_menu_kind::separator:
            ImGui::Separator();
            break;
        case hostui_menu_kind::popup: {
            const bool enabled = hostui_menu_popup_enabled(window, it->sub);
            if (ImGui::BeginMenu(text.c_str(), enabled)) {
                draw_menu(window, it->sub);
                ImGui::EndMenu();
            }
            // (After the menu's end the last item is its title again.)
            note_place(trace_ui_ ? &ui_places_ : nullptr, "menu:" + text.substr(0, text.find("##")));
            if (!enabled) {
                show_reason(hostui_menu_popup_reason(window, it->sub));
            }
            break;
        }
        case hostui_menu_kind::item: {
            const bool enabled = hostui_menu_item_enabled(window, it->id);
            if (ImGui::MenuItem(text.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(),
                                hostui_menu_item_checked(window, it->id), enabled) &&
                ImGui::GetIO().MousePos.y >= menu_bar_bottom_) {
                // (A release over the bar, on the menu's own title, picks nothing.)
                hostui_choose_menu_item(window, it->id);
            }
            note_place(trace_ui_ ? &ui_places_ : nullptr, "item:" + std::to_string(it->id));
            if (!enabled) {
                show_reason(hostui_menu_item_reason(window, it->id));
            }
            break;
        }
        case hostui_menu_kind::end:
            break;
        }
    }
}

// The titles of a menu bar's popups; true while one of them is open.
bool sdl_backend::draw_menu_titles(int window, const hostui_menu_item *menu, float bar_bottom)
{
    bool open = false;
    for (const hostui_menu_item *it = menu; it->kind != hostui_menu_kind::end; ++it) {
        if (it->kind != hostui_menu_kind::popup) {
            continue;
        }
        std::string text;
        for (const char *p = it->text; *p != '\0'; ++p) {
            if (*p != '&') {
                text += *p;
            }
        }
        // A menu longer than the room below the bar scrolls instead of being pushed up over the bar,
        // where the release of the click that opened it would land on one of its items.
        const ImGuiViewport *view = ImGui::GetMainViewport();
        const float room = view->Pos.y + view->Size.y - ImGui::GetStyle().DisplaySafeAreaPadding.y - bar_bottom - 1.0f;
        ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, std::max(room, ImGui::GetFrameHeight())));
        if (ImGui::BeginMenu(text.c_str(), hostui_menu_popup_enabled(window, it->sub))) {
            open = true;
            draw_menu(window, it->sub);
            ImGui::EndMenu();
        }
        // For tests that work the menus from outside, the title's place ("menu:<title>", items "item:<id>").
        note_place(trace_ui_ ? &ui_places_ : nullptr, "menu:" + text);
    }
    return open;
}

void sdl_backend::draw_popup()
{
    const hostui_popup *p = hostui_current_popup();
    if (p == nullptr) {
        popup_shown_ = false;
        return;
    }
    if (!popup_shown_) {
        // It opens under the pointer, where the click that asked for it was.
        ImGui::OpenPopup("##hostpopup");
        popup_shown_ = true;
    }
    if (!ImGui::BeginPopup("##hostpopup")) {
        hostui_close_popup();
        popup_shown_ = false;
        return;
    }
    int chosen = 0;
    for (const hostui_popup_item &item : p->items) {
        if (item.id == 0) {
            ImGui::Separator();
            continue;
        }
        std::string text;
        for (char c : item.text) {
            if (c != '&') {
                text += c;
            }
        }
        text += "##" + std::to_string(item.id);
        // The default item carries the mark.
        if (ImGui::MenuItem(text.c_str(), nullptr, item.id == p->default_id, item.enabled)) {
            chosen = item.id;
        }
    }
    ImGui::EndPopup();
    if (chosen != 0) {
        hostui_choose_popup_item(chosen);
        popup_shown_ = false;
    }
}

void sdl_backend::draw_menu_bar(hostui_window &w)
{
    if (w.menu == nullptr) {
        return;
    }
    bool open = false;
    if (ImGui::BeginMainMenuBar()) {
        const float bar_bottom = ImGui::GetWindowPos().y + ImGui::GetWindowSize().y;
        menu_bar_bottom_ = bar_bottom;
        open = draw_menu_titles(w.id, w.menu, bar_bottom);
        ImGui::EndMainMenuBar();
    }
    // The menu loop messages tell the window that a menu is open (pacing and the mouse pause).
    if (open != menu_open_) {
        menu_open_ = open;
        hostui_post_simple(w.id, open ? hostui_msg::enter_menu_loop : hostui_msg::exit_menu_loop);
    }
}

namespace {

// The overlay's drawing goes to ImGui's background list, over the canvas and under ImGui's windows.
struct overlay_context {
    ImDrawList *list;
    float top;
    float left = 0.0f;
};

ImU32 overlay_colour(std::uint32_t bgr)
{
    return static_cast<ImU32>(bgr & 0xFFFFFFu) | 0xFF000000u;
}

void overlay_fill(void *c, int l, int t, int r, int b, std::uint32_t colour)
{
    auto *o = static_cast<overlay_context *>(c);
    o->list->AddRectFilled(ImVec2(o->left + static_cast<float>(l), o->top + static_cast<float>(t)),
                           ImVec2(o->left + static_cast<float>(r), o->top + static_cast<float>(b)), overlay_colour(colour));
}

void overlay_polygon(void *c, const int *xy, int points, std::uint32_t colour, bool filled)
{
    auto *o = static_cast<overlay_context *>(c);
    ImVec2 pts[16];
    const int n = std::min(points, 16);
    for (int i = 0; i < n; ++i) {
        pts[i] = ImVec2(o->left + static_cast<float>(xy[2 * i]) + 0.5f, o->top + static_cast<float>(xy[2 * i + 1]) + 0.5f);
    }
    if (filled) {
        o->list->AddConvexPolyFilled(pts, n, overlay_colour(colour));
    } else {
        o->list->AddPolyline(pts, n, overlay_colour(colour), 0, 1.0f);
    }
}

void overlay_ellipse(void *c, int l, int t, int r, int b, std::uint32_t colour)
{
    auto *o = static_cast<overlay_context *>(c);
    const ImVec2 centre(o->left + (static_cast<float>(l) + static_cast<float>(r)) / 2.0f,
                        o->top + (static_cast<float>(t) + static_cast<float>(b)) / 2.0f);
    o->list->AddCircleFilled(centre, static_cast<float>(std::min(r - l, b - t)) / 2.0f, overlay_colour(colour));
}

void overlay_text(void *c, int l, int t, int r, int b, const char *text, std::uint32_t colour)
{
    auto *o = static_cast<overlay_context *>(c);
    const ImVec4 clip(o->left + static_cast<float>(l), o->top + static_cast<float>(t), o->left + static_cast<float>(r),
                      o->top + static_cast<float>(b));
    // Rectangles are laid out for a small system font: a single word (a label) wider than its
    // rectangle is drawn smaller rather than cut off. Texts with blanks wrap instead.
    float size = ImGui::GetFontSize();
    const float room = static_cast<float>(r - l);
    if (text != nullptr && std::strpbrk(text, " \n") == nullptr && room > 0.0f) {
        const float need = ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text).x;
        if (need > room) {
            size = std::max(size * room / need, size / 2.0f);
        }
    }
    o->list->AddText(ImGui::GetFont(), size, ImVec2(clip.x, clip.y), overlay_colour(colour), text, nullptr, room, &clip);
}

} // namespace

void sdl_backend::draw_overlay(hostui_window &w, int top)
{
    overlay_context context{ImGui::GetBackgroundDrawList(), static_cast<float>(top)};
    const hostui_draw_ops ops{&context, overlay_fill, overlay_polygon, overlay_ellipse, overlay_text};
    w.overlay(w.id, ops);
}

void sdl_backend::draw_panels()
{
    for (int id : hostui_windows()) {
        hostui_window *w = hostui_find_window(id);
        if (w == nullptr || !w->panel || !w->visible || w->overlay == nullptr) {
            continue;
        }
        const ImVec2 pad = ImGui::GetStyle().WindowPadding;
        // A panel with a menu has its menu bar under its title bar.
        const float bars = ImGui::GetFrameHeight() * (w->menu != nullptr ? 2.0f : 1.0f);
        ImGui::SetNextWindowSize(ImVec2(static_cast<float>(w->client_width) + 2.0f * pad.x,
                                        static_cast<float>(w->client_height) + 2.0f * pad.y + bars),
                                 ImGuiCond_Appearing);
        // A panel appears at its placement and goes where the program moves it; where the user drags
        // it becomes its placement.
        auto pos = panel_pos_.find(id);
        if (pos == panel_pos_.end() || pos->second != std::make_pair(w->placement.x, w->placement.y)) {
            // (Never over the main window's menu bar.)
            ImGui::SetNextWindowPos(ImVec2(static_cast<float>(w->placement.x),
                                           static_cast<float>(std::max(w->placement.y, menu_height_))),
                                    pos == panel_pos_.end() ? ImGuiCond_Appearing : ImGuiCond_Always);
        }
        bool open = true;
        const std::string label = w->title + "###panel" + std::to_string(id);
        if (ImGui::Begin(label.c_str(), &open,
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                             (w->menu != nullptr ? ImGuiWindowFlags_MenuBar : 0))) {
            const ImVec2 where = ImGui::GetWindowPos();
            w->placement.x = static_cast<int>(where.x);
            w->placement.y = static_cast<int>(where.y);
            panel_pos_[id] = {w->placement.x, w->placement.y};
            if (w->menu != nullptr && ImGui::BeginMenuBar()) {
                draw_menu_titles(id, w->menu, ImGui::GetWindowPos().y + bars);
                ImGui::EndMenuBar();
            }
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            const int aw = std::max(static_cast<int>(avail.x), 1);
            const int ah = std::max(static_cast<int>(avail.y), 1);
            if (!ImGui::IsWindowAppearing() && (aw != w->client_width || ah != w->client_height)) {
                w->client_width = aw;
                w->client_height = ah;
                w->placement.width = aw;
                w->placement.height = ah;
                hostui_post_simple(id, hostui_msg::size);
            }
            ImGui::InvisibleButton("grid", ImVec2(static_cast<float>(aw), static_cast<float>(ah)),
                                   ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
            // Without a pointer on the display ImGui's position is -FLT_MAX, which no int holds.
            const ImVec2 mouse = ImGui::IsMousePosValid() ? ImGui::GetIO().MousePos : origin;
            const std::intptr_t at = static_cast<std::intptr_t>((static_cast<int>(mouse.x - origin.x) & 0xFFFF) |
                                                                ((static_cast<int>(mouse.y - origin.y) & 0xFFFF) << 16));
            for (int button = 0; button < 2; ++button) {
                if (panel_button_ < 0 && ImGui::IsItemHovered() && ImGui::IsMouseClicked(button)) {
                    panel_button_ = button;
                    panel_window_ = id;
                    hostui_post_simple(id, hostui_msg::mouse_down, static_cast<std::uintptr_t>(button), at);
                }
            }
            if (panel_button_ >= 0 && panel_window_ == id) {
                if (ImGui::IsMouseReleased(panel_button_)) {
                    hostui_post_simple(id, hostui_msg::mouse_up, static_cast<std::uintptr_t>(panel_button_), at);
                    panel_button_ = -1;
                } else if (ImGui::GetIO().MouseDelta.x != 0.0f || ImGui::GetIO().MouseDelta.y != 0.0f) {
                    hostui_post_simple(id, hostui_msg::mouse_move, static_cast<std::uintptr_t>(panel_button_), at);
                }
            }
            if (ImGui::IsWindowFocused()) {
                // Keys typed here belong to the panel, not to the machine.
                ImGui::CaptureKeyboardFromApp(true);
                const ImGuiIO &io = ImGui::GetIO();
                for (ImWchar ch : io.InputQueueCharacters) {
                    if (ch >= 0x20 && ch < 0x80) {
                        hostui_post_simple(id, hostui_msg::char_input, ch);
                    }
                }
                struct control_key {
                    int key;
                    int ch;
                    bool ctrl;
                };
                const control_key controls[] = {
                    {ImGui::GetKeyIndex(ImGuiKey_Enter), 0x0D, false},
                    {ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), 0x0D, false},
                    {ImGui::GetKeyIndex(ImGuiKey_Backspace), 0x08, false},
                    {ImGui::GetKeyIndex(ImGuiKey_Escape), 0x1B, false},
                    {SDL_SCANCODE_C, 0x03, true},
                    {SDL_SCANCODE_L, 0x0C, true},
                };
                for (const control_key &k : controls) {
                    if (k.ctrl == io.KeyCtrl && ImGui::IsKeyPressed(k.key)) {
                        hostui_post_simple(id, hostui_msg::char_input, static_cast<std::uintptr_t>(k.ch));
                    }
                }
                const ImGuiKey_ editing[] = {ImGuiKey_Insert,    ImGuiKey_Home,      ImGuiKey_Delete,
                                             ImGuiKey_End,       ImGuiKey_RightArrow, ImGuiKey_LeftArrow,
                                             ImGuiKey_DownArrow, ImGuiKey_UpArrow};
                for (ImGuiKey_ k : editing) {
                    const int usage = ImGui::GetKeyIndex(k);
                    if (ImGui::IsKeyPressed(usage)) {
                        hostui_post(hostui_key_message(id, hostui_key_of_usage(usage, true)));
                    }
                }
            }
            overlay_context context{ImGui::GetWindowDrawList(), origin.y, origin.x};
            const hostui_draw_ops ops{&context, overlay_fill, overlay_polygon, overlay_ellipse, overlay_text};
            w->overlay(id, ops);
        }
        ImGui::End();
        if (!open) {
            hostui_post_simple(id, hostui_msg::close);
        }
    }
}

// Fullscreen shows the canvas as large as it fits whole, its shape kept, centred.
SDL_Rect fullscreen_rect(const sdl_window &s, int width, int height)
{
    if (s.canvas_width <= 0 || s.canvas_height <= 0 || width <= 0 || height <= 0) {
        return SDL_Rect{0, 0, s.canvas_width, s.canvas_height};
    }
    const double scale = std::min(static_cast<double>(width) / s.canvas_width,
                                  static_cast<double>(height) / s.canvas_height);
    const int w = std::max(1, static_cast<int>(s.canvas_width * scale));
    const int h = std::max(1, static_cast<int>(s.canvas_height * scale));
    return SDL_Rect{(width - w) / 2, (height - h) / 2, w, h};
}

void sdl_backend::render(int id, sdl_window &s, bool vsync)
{
    if (s.renderer == nullptr) {
        return;
    }
    const int want = vsync && !s.vsync_refused ? 1 : 0;
    if (s.vsync != want) {
        if (SDL_RenderSetVSync(s.renderer, want) != 0 && want == 1) {
            s.vsync_refused = true;
        }
        s.vsync = want;
    }
    hostui_window *w = hostui_find_window(id);
    const int top = (w != nullptr && w->menu != nullptr) ? menu_height_ : 0;
    SDL_SetRenderDrawColor(s.renderer, 0, 0, 0, 255);
    SDL_RenderClear(s.renderer);
    if (s.canvas != nullptr) {
        int ww = 0;
        int wh = 0;
        SDL_GetRendererOutputSize(s.renderer, &ww, &wh);
        // A client area larger than the canvas (maximised) shows it centred, black around it, above
        // the band its status bar takes. Room lent to a menu or dialog is outside the client area.
        const int band = w != nullptr ? w->bottom_band : 0;
        const int cw = w != nullptr ? w->client_width : ww;
        const int ch = w != nullptr ? w->client_height : wh - top;
        const SDL_Rect dst = s.fullscreen ? fullscreen_rect(s, ww, wh - band)
                                          : SDL_Rect{std::max((cw - s.canvas_width) / 2, 0),
                                                     top + std::max((ch - band - s.canvas_height) / 2, 0),
                                                     s.canvas_width, s.canvas_height};
        SDL_RenderCopy(s.renderer, s.canvas, nullptr, &dst);
    }
    if (id == imgui_window_ && imgui_ready_ && (w != nullptr || id == BOX_WINDOW)) {
        ImGui_ImplSDL2_NewFrame();
        // The pointer where SDL's events put it: the platform part reads the display's global
        // pointer, which SDL on X keeps only as fresh as its raw input events (a pointer moved by a
        // tool leaves it behind).
        if (s.window != nullptr && SDL_GetMouseFocus() == s.window) {
            int mx = 0;
            int my = 0;
            SDL_GetMouseState(&mx, &my);
            ImGui::GetIO().MousePos = ImVec2(static_cast<float>(mx), static_cast<float>(my));
        }
        ImGui::NewFrame();
        // This frame has seen every key pressed so far.
        pressed_since_frame_.clear();
        if (w != nullptr) {
            draw_menu_bar(*w);
            if (w->overlay != nullptr) {
                draw_overlay(*w, top);
            }
            draw_panels();
            draw_popup();
        }
        if (modal_draw_) {
            modal_draw_();
        }
        ImGui::Render();
        imgui_sdlrender_draw(ImGui::GetDrawData());
        if (w != nullptr) {
            lend_room_for_popups(*w, s, top);
        }
        trace_ui_state();
    }
    SDL_RenderPresent(s.renderer);
    last_render_ = SDL_GetPerformanceCounter();
}

// For tests that work the program from outside: the open menus, lists and dialogs (ImGui's popup
// windows, innermost last), whether a text field takes the keyboard and which panel has it, as one
// line "ui: ..." on the error output once it has changed and stayed so for two drawn frames, so that
// what a click aims at is laid out and on the screen.
void sdl_backend::trace_ui_state()
{
    if (!trace_ui_) {
        return;
    }
    std::string state;
    for (const ImGuiPopupData &popup : GImGui->OpenPopupStack) {
        state += state.empty() ? "" : " > ";
        state += popup.Window != nullptr ? popup.Window->Name : "?";
    }
    if (state.empty()) {
        state = "-";
    }
    if (ImGui::GetIO().WantTextInput) {
        state += " [text]";
    }
    const ImGuiWindow *focused = GImGui->NavWindow;
    if (focused != nullptr && std::strstr(focused->Name, "###panel") != nullptr) {
        state += std::string(" @") + focused->Name;
    }
    // Where the dialog's controls are goes out first ("ui-at: <key>@x,y,w,h; ..." in client pixels,
    // a control by its id, a line of its open list by "#" and its text, a menu title by "menu:" and its
    // text, a menu item by "item:" and its id), so that it is there once the state that it belongs to is.
    std::string places;
    places.swap(ui_places_);
    const std::string seen = state + '\n' + places;
    ui_state_frames_ = seen == ui_state_seen_ ? ui_state_frames_ + 1 : 1;
    ui_state_seen_ = seen;
    if (ui_state_frames_ >= 2 && state.find('?') == std::string::npos) {
        if (!places.empty() && places != ui_places_told_) {
            ui_places_told_ = places;
            std::fprintf(stderr, "ui-at: %s\n", places.c_str());
        }
        if (state != ui_state_told_) {
            ui_state_told_ = state;
            std::fprintf(stderr, "ui: %s\n", state.c_str());
        }
    }
}

void sdl_backend::lend_room_for_popups(hostui_window &w, const sdl_window &s, int top)
{
    if (s.fullscreen || w.placement.show != HOSTUI_SHOW_NORMAL) {
        hostui_lend_room(w.id, 0, 0);
        return;
    }
    // Each open menu, popup, box and dialog at the size its contents ask for (not the size it was
    // squeezed to): a menu from its place below the bar (or beside its row), a centred box or
    // dialog with a margin all round.
    constexpr float MARGIN = 10.0f;
    float need_w = 0.0f;
    float need_h = 0.0f;
    for (ImGuiWindow *p : ImGui::GetCurrentContext()->Windows) {
        if (!p->WasActive || (p->Flags & (ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal)) == 0 ||
            (p->Flags & ImGuiWindowFlags_Tooltip) != 0 || (p->Flags & ImGuiWindowFlags_ChildWindow) != 0) {
            continue;
        }
        const float full_w = p->ContentSizeIdeal.x + p->WindowPadding.x * 2.0f;
        const float full_h = p->ContentSizeIdeal.y + p->WindowPadding.y * 2.0f + p->TitleBarHeight() + p->MenuBarHeight();
        if ((p->Flags & ImGuiWindowFlags_Modal) != 0) {
            need_w = std::max(need_w, full_w + 2.0f * MARGIN);
            need_h = std::max(need_h, full_h + 2.0f * MARGIN + static_cast<float>(top));
        } else {
            // (ImGui keeps popups this far inside the display's edge.)
            const ImVec2 edge = ImGui::GetStyle().DisplaySafeAreaPadding;
            need_w = std::max(need_w, p->Pos.x + full_w + edge.x + 2.0f);
            need_h = std::max(need_h, p->Pos.y + full_h + edge.y + 2.0f);
        }
    }
    if (need_w <= 0.0f && need_h <= 0.0f) {
        hostui_lend_room(w.id, 0, 0);
        return;
    }
    hostui_lend_room(w.id, static_cast<int>(std::ceil(need_w)), static_cast<int>(std::ceil(need_h)) - top);
}

int sdl_backend::present(hostui_window &w, bool vsync)
{
    auto it = windows_.find(w.id);
    if (it == windows_.end()) {
        return vsync ? -1 : 0;
    }
    render(w.id, it->second, vsync);
    return vsync && it->second.vsync_refused ? -1 : 0;
}

double sdl_backend::display_refresh(hostui_window &w)
{
    auto it = windows_.find(w.id);
    if (it == windows_.end() || it->second.window == nullptr) {
        return 0.0;
    }
    SDL_DisplayMode mode;
    const int display = SDL_GetWindowDisplayIndex(it->second.window);
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) {
        return 0.0;
    }
    return mode.refresh_rate > 0 ? static_cast<double>(mode.refresh_rate) : 0.0;
}

void sdl_backend::handle(const SDL_Event &e, bool modal)
{
    // A key pressed with the left Alt is an accelerator (Alt+M opens the monitor): the text it also
    // makes is no one's input.
    if (e.type == SDL_KEYDOWN) {
        alt_key_text_ = (e.key.keysym.mod & KMOD_LALT) != 0;
    } else if (e.type == SDL_TEXTINPUT && alt_key_text_) {
        alt_key_text_ = false;
        return;
    }
    if (imgui_ready_) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            // The modifiers as they were at this key, not as SDL's state has them after the whole batch
            // (nor as SDL keeps them after a release it dropped).
            const SDL_Scancode code = e.key.keysym.scancode;
            if (code >= 0 && code < SDL_NUM_SCANCODES) {
                held_[code] = e.type == SDL_KEYDOWN;
            }
            ImGuiIO &io = ImGui::GetIO();
            io.KeyShift = held_[SDL_SCANCODE_LSHIFT] || held_[SDL_SCANCODE_RSHIFT];
            io.KeyCtrl = held_[SDL_SCANCODE_LCTRL] || held_[SDL_SCANCODE_RCTRL];
            io.KeyAlt = held_[SDL_SCANCODE_LALT] || held_[SDL_SCANCODE_RALT];
            io.KeySuper = held_[SDL_SCANCODE_LGUI] || held_[SDL_SCANCODE_RGUI];
        }
    }
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        handle_key(e, modal);
        break;
    case SDL_MOUSEMOTION:
        mouse_dx_ += e.motion.xrel;
        mouse_dy_ += e.motion.yrel;
        if ((e.motion.state & (SDL_BUTTON_LMASK | SDL_BUTTON_RMASK)) != 0) {
            post_mouse(e.motion.windowID, hostui_msg::mouse_move, (e.motion.state & SDL_BUTTON_LMASK) != 0 ? 0 : 1,
                       e.motion.x, e.motion.y, modal);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT) {
            post_mouse(e.button.windowID, e.type == SDL_MOUSEBUTTONDOWN ? hostui_msg::mouse_down : hostui_msg::mouse_up,
                       e.button.button == SDL_BUTTON_LEFT ? 0 : 1, e.button.x, e.button.y, modal);
        }
        break;
    case SDL_DROPFILE: {
        if (e.drop.file != nullptr) {
            if (!modal) {
                hostui_drop_files(window_of(e.drop.windowID), {e.drop.file});
            }
            SDL_free(e.drop.file);
        }
        break;
    }
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_JOYDEVICEADDED:
        open_controllers();
        break;
    case SDL_JOYDEVICEREMOVED:
        close_controller(e.jdevice.which);
        break;
    case SDL_WINDOWEVENT:
        handle_window_event(e, modal);
        break;
    default:
        break;
    }
}

void sdl_backend::handle_key(const SDL_Event &e, bool modal)
{
    const int id = window_of(e.key.windowID);
    auto it = windows_.find(id);
    const int usage = static_cast<int>(e.key.keysym.scancode);
    if (it == windows_.end() || usage < 0 || usage >= HOSTUI_VK_COUNT) {
        return;
    }
    const bool down = e.type == SDL_KEYDOWN;
    bool &delivered = it->second.keys_down[usage];
    // Keys the user interface wants (a text field, a modal box) stay away from the machine;
    // a release still follows every press that got through.
    const bool ui_wants = modal || (imgui_ready_ && ImGui::GetIO().WantCaptureKeyboard);
    if (down && modal && dialog_key_) {
        dialog_key_(usage);
        return;
    }
    if (down && ui_wants) {
        return;
    }
    if (!down && !delivered) {
        return;
    }
    delivered = down;
    hostui_key_event(id, hostui_key_of_usage(usage, down));
}

void sdl_backend::handle_window_event(const SDL_Event &e, bool modal)
{
    const int id = window_of(e.window.windowID);
    hostui_window *w = hostui_find_window(id);
    if (w == nullptr) {
        return;
    }
    switch (e.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
        if (!modal) {
            hostui_post_simple(id, hostui_msg::close);
        }
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        hostui_set_active(id, true);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        hostui_set_active(id, false);
        {
            auto it = windows_.find(id);
            if (it != windows_.end()) {
                std::fill(std::begin(it->second.keys_down), std::end(it->second.keys_down), false);
            }
        }
        hostui_release_keys(id);
        break;
    case SDL_WINDOWEVENT_MOVED:
        // A fullscreen window's place is the display's, not the one to remember.
        if (auto it = windows_.find(id); it != windows_.end() && it->second.fullscreen) {
            break;
        }
        // (Nor is the place a window moved in to while it lends room to a menu or a dialog.)
        if (w->placement.show == HOSTUI_SHOW_NORMAL && w->lent_width == 0 && w->lent_height == 0) {
            w->placement.x = e.window.data1;
            w->placement.y = e.window.data2;
        }
        hostui_post_simple(id, hostui_msg::move);
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        hostui_display_state(id, HOSTUI_SHOW_MINIMIZED, 0, 0);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED: {
        if (w->placement.show == HOSTUI_SHOW_MAXIMIZED) {
            break;
        }
        int ww = 0;
        int wh = 0;
        if (auto it = windows_.find(id); it != windows_.end() && it->second.window != nullptr) {
            SDL_GetWindowSize(it->second.window, &ww, &wh);
        }
        hostui_display_state(id, HOSTUI_SHOW_MAXIMIZED, ww, std::max(wh - (w->menu != nullptr ? menu_height_ : 0), 1));
        break;
    }
    case SDL_WINDOWEVENT_RESTORED:
        if (w->placement.show != HOSTUI_SHOW_NORMAL) {
            hostui_display_state(id, HOSTUI_SHOW_NORMAL, 0, 0);
        }
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        auto it = windows_.find(id);
        if (it == windows_.end()) {
            break;
        }
        sdl_window &s = it->second;
        const int top = w->menu != nullptr ? menu_height_ : 0;
        if (s.fullscreen || w->placement.show == HOSTUI_SHOW_MAXIMIZED) {
            const int cw = e.window.data1;
            const int ch = std::max(e.window.data2 - top, 1);
            if (cw != w->client_width || ch != w->client_height) {
                w->client_width = cw;
                w->client_height = ch;
                hostui_post_simple(id, hostui_msg::size);
            }
        } else if (w->placement.show == HOSTUI_SHOW_NORMAL && window_maximised(s.window).value_or(false)) {
            // The window manager maximised it and tells so only now.
            follow_maximised(id);
            if (w->placement.show == HOSTUI_SHOW_MAXIMIZED) {
                w->client_width = e.window.data1;
                w->client_height = std::max(e.window.data2 - top, 1);
            }
        } else if (w->placement.show == HOSTUI_SHOW_NORMAL) {
            // A normal window has the size of its canvas (and any lent room): a size dragged at
            // the border goes back, unless the window manager insists.
            const SDL_Rect r = shown_rect(*w, s);
            const int width = r.w;
            const int height = r.h;
            const std::uint64_t now = SDL_GetPerformanceCounter();
            if ((e.window.data1 != width || e.window.data2 != height) &&
                now - s.snapped_at > SDL_GetPerformanceFrequency()) {
                s.snapped_at = now;
                SDL_SetWindowSize(s.window, width, height);
            }
        }
        hostui_invalidate(id);
        break;
    }
    case SDL_WINDOWEVENT_EXPOSED:
        hostui_invalidate(id);
        break;
    default:
        break;
    }
}

void sdl_backend::post_mouse(Uint32 sdl_id, hostui_msg kind, int button, int x, int y, bool modal)
{
    // The mouse belongs to the user interface while a box or a menu is up or the pointer is over one
    // of its windows, and to the emulated mouse while that has it (relative mode).
    if (modal || SDL_GetRelativeMouseMode() == SDL_TRUE ||
        (kind == hostui_msg::mouse_down && imgui_ready_ && ImGui::GetIO().WantCaptureMouse)) {
        return;
    }
    const int id = window_of(sdl_id);
    const hostui_window *w = hostui_find_window(id);
    if (w == nullptr || w->panel) {
        return;
    }
    const int top = w->menu != nullptr ? menu_height_ : 0;
    const std::intptr_t at = static_cast<std::intptr_t>((x & 0xFFFF) | (((y - top) & 0xFFFF) << 16));
    hostui_post_simple(id, kind, static_cast<std::uintptr_t>(button), at);
}

void sdl_backend::pump(int timeout_ms)
{
    if (timeout_ms != 0 && inbox_.empty() && SDL_PollEvent(nullptr) == 0) {
        // Wait in short steps so the menus keep being drawn while nothing else happens.
        const int step = timeout_ms < 0 ? 50 : std::min(timeout_ms, 50);
        SDL_WaitEventTimeout(nullptr, step);
    }
    serve_events([&](const SDL_Event &event) {
        handle(event, modal_ > 0);
        return true;
    });
    // While no frames are shown (pause, a blocking wait, no canvas yet), the user interface is drawn
    // from here, at least 20 times a second; sooner when a key waits for the next frame.
    const std::uint64_t now = SDL_GetPerformanceCounter();
    const bool stale = now - last_render_ > SDL_GetPerformanceFrequency() / 20 || !inbox_.empty();
    if (stale) {
        if (sdl_window *s = ui_window()) {
            render(imgui_window_, *s, false);
        }
    }
}

// SDL on X takes a key's release followed within 2 ms by a press of the same key for the display's
// auto-repeat and drops the release, wherever the press is in the queue (a key tool typing "shift+2 a
// shift+2" loses the releases of Shift and 2, and "a" lands while both seem held). The display's
// auto-repeat sends presses only (SDL asks for that), so a raw release that SDL does not pass on was
// real: it is put back where it happened, and the next press of that key is a press again.
void sdl_backend::repair_raw_key(const SDL_Event &raw)
{
    const SDL_SysWMmsg *msg = raw.syswm.msg;
    if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) {
        return;
    }
    const XEvent &x = msg->msg.x11.event;
    if (x.type == PropertyNotify) {
        for (const auto &[id, sw] : windows_) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (sw.window != nullptr && SDL_GetWindowWMInfo(sw.window, &info) == SDL_TRUE &&
                info.subsystem == SDL_SYSWM_X11 && info.info.x11.window == x.xproperty.window) {
                follow_maximised(id);
            }
        }
        return;
    }
    if (x.type != KeyPress && x.type != KeyRelease) {
        return;
    }
    release_dropped_key();
    if (x.type == KeyPress) {
        x_last_press_ = x.xkey.keycode;
    } else {
        x_release_ = x.xkey.keycode;
        x_release_window_ = 0;
        for (const auto &[id, s] : windows_) {
            if (s.window != nullptr && SDL_GetWindowFlags(s.window) & SDL_WINDOW_INPUT_FOCUS) {
                x_release_window_ = SDL_GetWindowID(s.window);
            }
        }
    }
}

void sdl_backend::follow_maximised(int id)
{
    hostui_window *w = hostui_find_window(id);
    auto it = windows_.find(id);
    if (w == nullptr || it == windows_.end() || it->second.window == nullptr || it->second.fullscreen) {
        return;
    }
    const std::optional<bool> maximised = window_maximised(it->second.window);
    if (!maximised || *maximised == (w->placement.show == HOSTUI_SHOW_MAXIMIZED)) {
        return;
    }
    if (*maximised) {
        int ww = 0;
        int wh = 0;
        SDL_GetWindowSize(it->second.window, &ww, &wh);
        hostui_display_state(id, HOSTUI_SHOW_MAXIMIZED, ww, std::max(wh - (w->menu != nullptr ? menu_height_ : 0), 1));
    } else if (w->placement.show == HOSTUI_SHOW_MAXIMIZED) {
        hostui_display_state(id, HOSTUI_SHOW_NORMAL, 0, 0);
    }
}

void sdl_backend::release_dropped_key()
{
    if (x_release_ == 0) {
        return;
    }
    const auto known = x_keys_.find(x_release_);
    x_release_ = 0;
    if (known == x_keys_.end()) {
        return;
    }
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.timestamp = SDL_GetTicks();
    up.key.windowID = x_release_window_;
    up.key.state = SDL_RELEASED;
    up.key.keysym.scancode = known->second;
    up.key.keysym.sym = SDL_GetKeyFromScancode(known->second);
    up.key.keysym.mod = static_cast<Uint16>(SDL_GetModState());
    released_here_[known->second] = true;
    inbox_.push_back(up);
}

void sdl_backend::fetch_events()
{
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_SYSWMEVENT) {
            repair_raw_key(e);
            continue;
        }
        if (e.type == SDL_KEYUP && x_release_ != 0) {
            // SDL passed the release on itself.
            const auto known = x_keys_.find(x_release_);
            if (known == x_keys_.end() || known->second == e.key.keysym.scancode) {
                x_release_ = 0;
            }
        }
        release_dropped_key();
        if (e.type == SDL_KEYDOWN) {
            const SDL_Scancode code = e.key.keysym.scancode;
            if (x_last_press_ != 0) {
                x_keys_[x_last_press_] = code;
                x_last_press_ = 0;
            }
            if (code >= 0 && code < SDL_NUM_SCANCODES && released_here_[code]) {
                released_here_[code] = false;
                e.key.repeat = 0;
            }
        } else if (e.type == SDL_KEYUP) {
            const SDL_Scancode code = e.key.keysym.scancode;
            if (code >= 0 && code < SDL_NUM_SCANCODES && released_here_[code]) {
                // SDL's own release of a key whose release was put back already.
                released_here_[code] = false;
                continue;
            }
        }
        inbox_.push_back(e);
    }
    release_dropped_key();
}

// The interface sees key states once per frame: a key released in the same batch of events as it
// was pressed (a quick tap, a key sent by a tool) would never be seen down. Its release, and what
// came after it, wait for the next frame.
void sdl_backend::serve_events(const std::function<bool(const SDL_Event &)> &serve)
{
    fetch_events();
    while (!inbox_.empty()) {
        const SDL_Event e = inbox_.front();
        if (imgui_ready_ && e.type == SDL_KEYUP &&
            std::find(pressed_since_frame_.begin(), pressed_since_frame_.end(), e.key.keysym.scancode) !=
                pressed_since_frame_.end()) {
            return;
        }
        inbox_.pop_front();
        if (e.type == SDL_KEYDOWN) {
            pressed_since_frame_.push_back(e.key.keysym.scancode);
        }
        if (!serve(e)) {
            return;
        }
    }
}

int sdl_backend::run_modal(const std::function<bool()> &draw, const std::function<void()> &after)
{
    sdl_window *s = ui_window();
    if (s == nullptr || !imgui_ready_) {
        return -1;
    }
    ++modal_;
    bool done = false;
    // A box opened from inside another modal part replaces it on screen until it is answered.
    std::function<void()> outer = std::move(modal_draw_);
    modal_draw_ = [&]() { done = draw(); };
    while (!done) {
        if (winhost_exit_requested() != 0) {
            // Nobody is going to answer: the box goes and the caller ends the program.
            modal_draw_ = std::move(outer);
            --modal_;
            return 1;
        }
        bool closed = false;
        serve_events([&](const SDL_Event &event) {
            handle(event, true);
            closed = event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE;
            return !closed;
        });
        if (closed) {
            modal_draw_ = std::move(outer);
            --modal_;
            return 1;
        }
        if ((s = ui_window()) == nullptr) {
            break;
        }
        render(imgui_window_, *s, false);
        if (after) {
            after();
        }
        // No frame runs while the box waits for its answer.
        hostui_idle();
        SDL_Delay(15);
    }
    modal_draw_ = std::move(outer);
    --modal_;
    return 0;
}

int sdl_backend::message_box(int owner, const std::string &text, const std::string &caption, unsigned type)
{
    const std::vector<int> buttons = hostui_box_buttons(type);
    const int fallback = std::find(buttons.begin(), buttons.end(), HOSTUI_IDCANCEL) != buttons.end() ? HOSTUI_IDCANCEL
                         : buttons.size() == 1                                                         ? buttons[0]
                                                                                                       : HOSTUI_IDNO;
    // No window of ours on the display yet (a start-up error): the box gets a window of its own. The
    // system's box is not used: it waits in a process of its own that no termination request reaches.
    bool own_window = false;
    if (ui_window() == nullptr || !imgui_ready_) {
        if (!open_box_window(caption)) {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            return fallback;
        }
        own_window = true;
    }
    int result = 0;
    bool opened = false;
    const std::string id = caption + "##box";
    const int closed = run_modal([&]() {
        if (!opened || !ImGui::IsPopupOpen(id.c_str())) {
            ImGui::OpenPopup(id.c_str());
            opened = true;
        }
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        if (ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            // Long lines wrap at the width of a field.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + static_cast<float>(HOSTUI_FIELD_WIDTH));
            ImGui::TextUnformatted(text.c_str());
            ImGui::PopTextWrapPos();
            ImGui::Separator();
            const int def = hostui_box_default(type);
            for (std::size_t i = 0; i < buttons.size(); ++i) {
                if (i > 0) {
                    ImGui::SameLine();
                }
                if (ImGui::Button(hostui_button_text(buttons[i]), ImVec2(80, 0))) {
                    result = buttons[i];
                }
            }
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter))) {
                result = def;
            }
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                result = fallback;
            }
            ImGui::EndPopup();
        }
        return result != 0;
    });
    (void)owner;
    if (own_window) {
        close_box_window();
    }
    return closed != 0 || result == 0 ? fallback : result;
}

// A control's text as shown: "&" marks the mnemonic and "&&" stands for "&".
static std::string without_mnemonic(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// Adds where the last item was drawn to the places the trace tells ("<key>@x,y,w,h; ").
static void note_place(std::string *places, const std::string &key)
{
    if (places == nullptr) {
        return;
    }
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    char at[64];
    std::snprintf(at, sizeof at, "@%d,%d,%d,%d; ", static_cast<int>(a.x), static_cast<int>(a.y),
                  static_cast<int>(b.x - a.x), static_cast<int>(b.y - a.y));
    *places += key + at;
}

// Draws one control of a running dialog; gives the event it caused (init: none). With places given,
// notes where the control (and an open list's lines) were drawn.
static hostui_dialog_event draw_dialog_control(const hostui_control &c, hostui_dialog::value &v, bool first_frame,
                                               std::string *places)
{
    hostui_dialog_event event = hostui_dialog_event::init;
    // Fields and lists at their full size: the window is lent the room when it is smaller.
    const float width = static_cast<float>(HOSTUI_FIELD_WIDTH);
    const float lines = static_cast<float>(HOSTUI_LIST_ROWS);
    ImGui::PushID(static_cast<int>(reinterpret_cast<std::uintptr_t>(&v) & 0x7FFFFFFF));
    ImGui::BeginDisabled(!v.enabled);
    if (first_frame && v.focus) {
        ImGui::SetKeyboardFocusHere();
    }
    switch (c.kind) {
    case hostui_control_kind::text:
        ImGui::TextUnformatted(v.text.c_str());
        break;
    case hostui_control_kind::group:
        ImGui::Separator();
        ImGui::TextUnformatted(v.text.c_str());
        break;
    case hostui_control_kind::edit: {
        // Long enough for any path the host gives.
        std::vector<char> buffer(std::max<std::size_t>(v.text.size() + 1, 4096), '\0');
        std::memcpy(buffer.data(), v.text.data(), v.text.size());
        ImGui::SetNextItemWidth(width);
        if (ImGui::InputText("", buffer.data(), buffer.size())) {
            v.text = buffer.data();
            event = hostui_dialog_event::change;
        }
        break;
    }
    case hostui_control_kind::column:
        // The next column starts beside this one, at the dialog's top.
        ImGui::EndGroup();
        ImGui::SameLine(0.0f, static_cast<float>(HOSTUI_COLUMN_GAP));
        ImGui::BeginGroup();
        break;
    case hostui_control_kind::text_box: {
        std::vector<char> buffer(v.text.begin(), v.text.end());
        buffer.push_back('\0');
        ImGui::InputTextMultiline("", buffer.data(), buffer.size(), ImVec2(width, 300.0f),
                                  ImGuiInputTextFlags_ReadOnly);
        break;
    }
    case hostui_control_kind::button:
    case hostui_control_kind::default_button:
        if (ImGui::Button(without_mnemonic(v.text).c_str())) {
            event = hostui_dialog_event::command;
        }
        break;
    case hostui_control_kind::check: {
        bool on = v.check != 0;
        if (ImGui::Checkbox(without_mnemonic(v.text).c_str(), &on)) {
            v.check = on ? 1 : 0;
            event = hostui_dialog_event::command;
        }
        break;
    }
    case hostui_control_kind::radio:
        if (ImGui::RadioButton(without_mnemonic(v.text).c_str(), v.check != 0)) {
            v.check = 1;
            event = hostui_dialog_event::command;
        }
        break;
    case hostui_control_kind::combo: {
        const char *preview = v.selection >= 0 && v.selection < static_cast<int>(v.items.size())
                                  ? v.items[static_cast<std::size_t>(v.selection)].c_str()
                                  : "";
        ImGui::SetNextItemWidth(c.text != nullptr && *c.text != '\0' ? width * 0.6f : width);
        if (ImGui::BeginCombo(without_mnemonic(v.text).c_str(), preview)) {
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                if (ImGui::Selectable(v.items[i].c_str(), static_cast<int>(i) == v.selection)) {
                    v.selection = static_cast<int>(i);
                    event = hostui_dialog_event::command;
                }
                note_place(places, "#" + v.items[i]);
            }
            ImGui::EndCombo();
        } else {
            note_place(places, std::to_string(c.id));
        }
        ImGui::EndDisabled();
        ImGui::PopID();
        return event;
    }
    case hostui_control_kind::list: {
        if (!v.text.empty()) {
            ImGui::TextUnformatted(v.text.c_str());
        }
        if (ImGui::BeginListBox("", ImVec2(width, lines * ImGui::GetTextLineHeightWithSpacing()))) {
            for (std::size_t i = 0; i < v.items.size(); ++i) {
                const bool selected = static_cast<int>(i) == v.selection;
                ImGui::PushID(static_cast<int>(i));
                if (ImGui::Selectable(v.items[i].c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                    v.selection = static_cast<int>(i);
                    event = ImGui::IsMouseDoubleClicked(0) ? hostui_dialog_event::double_click
                                                           : hostui_dialog_event::change;
                }
                if (static_cast<int>(i) == v.scroll_to) {
                    ImGui::SetScrollHereY();
                    v.scroll_to = -1;
                }
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }
        break;
    }
    }
    if (c.id != 0 && c.kind != hostui_control_kind::column) {
        note_place(places, std::to_string(c.id));
    }
    ImGui::EndDisabled();
    ImGui::PopID();
    return event;
}

int sdl_backend::run_dialog(hostui_dialog &dialog, hostui_dialog_proc proc, void *user)
{
    if (ui_window() == nullptr || !imgui_ready_) {
        return HOSTUI_IDCANCEL;
    }
    bool opened = false;
    bool first_frame = true;
    const std::string id = dialog.caption + "##dialog";
    auto deliver = [&](hostui_dialog_event event, int control) {
        if (proc != nullptr) {
            proc(dialog, event, control, user);
        } else if (event == hostui_dialog_event::command && (control == HOSTUI_IDOK || control == HOSTUI_IDCANCEL)) {
            dialog.end(control);
        }
    };
    // What the controls report inside a frame reaches the procedure between frames, so that it can
    // open a file chooser, a box or another dialog of its own.
    std::vector<std::pair<hostui_dialog_event, int>> pending;
    bool cancel_when_open = false;
    auto send = [&](hostui_dialog_event event, int control) { pending.emplace_back(event, control); };
    auto after = [&]() {
        std::vector<std::pair<hostui_dialog_event, int>> now;
        now.swap(pending);
        for (const auto &[event, control] : now) {
            if (!dialog.ended) {
                deliver(event, control);
            }
        }
        if (cancel_when_open && !dialog.ended) {
            dialog.end(HOSTUI_IDCANCEL);
        }
        cancel_when_open = false;
    };
    // A dialog without controls is there to take one key.
    std::function<void(int usage)> outer_key = std::move(dialog_key_);
    dialog_key_ = nullptr;
    if (dialog.tmpl->controls.empty()) {
        dialog_key_ = [&](int usage) {
            if (!dialog.ended) {
                deliver(hostui_dialog_event::key, usage);
            }
        };
    }
    // Inside a dialog the arrow keys and Space reach every control, not only the text fields.
    ImGuiIO &io = ImGui::GetIO();
    const ImGuiConfigFlags flags = io.ConfigFlags;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    const int closed = run_modal([&]() {
        if (dialog.ended) {
            return true;
        }
        // Opened again after a modal part of its own took the screen (which closed it there).
        if (!opened || !ImGui::IsPopupOpen(id.c_str())) {
            ImGui::OpenPopup(id.c_str());
            opened = true;
        }
        // Centred, also once the window has been lent the room the dialog needs.
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        bool open = true;
        if (ImGui::BeginPopupModal(id.c_str(), &open, ImGuiWindowFlags_AlwaysAutoResize)) {
            const std::size_t n = std::min(dialog.tmpl->controls.size(), dialog.values.size());
            // A dialog that only takes a key says what it waits for.
            if (n == 0) {
                ImGui::TextUnformatted(dialog.caption.c_str());
            }
            int default_id = 0;
            ImGui::BeginGroup();
            for (std::size_t i = 0; i < n && !dialog.ended; ++i) {
                const hostui_control &c = dialog.tmpl->controls[i];
                if (c.kind == hostui_control_kind::default_button && dialog.values[i].enabled) {
                    default_id = c.id;
                }
                const bool button = c.kind == hostui_control_kind::button || c.kind == hostui_control_kind::default_button;
                if (button && i > 0 && c.id == HOSTUI_IDCANCEL) {
                    ImGui::SameLine();
                }
                const hostui_dialog_event event =
                    draw_dialog_control(c, dialog.values[i], first_frame, trace_ui_ ? &ui_places_ : nullptr);
                if (event != hostui_dialog_event::init) {
                    send(event, c.id);
                }
            }
            ImGui::EndGroup();
            first_frame = false;
            // Enter presses the default button and Escape cancels, wherever the keyboard is.
            if (!dialog.ended && default_id != 0 &&
                (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                 ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))) {
                send(hostui_dialog_event::command, default_id);
            }
            if (!dialog.ended && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                send(hostui_dialog_event::command, HOSTUI_IDCANCEL);
                cancel_when_open = true;
            }
            ImGui::EndPopup();
        }
        if (!open && !dialog.ended) {
            send(hostui_dialog_event::close, 0);
            cancel_when_open = true;
        }
        return dialog.ended;
    }, after);
    io.ConfigFlags = flags;
    dialog_key_ = std::move(outer_key);
    return closed != 0 && !dialog.ended ? HOSTUI_IDCANCEL : dialog.result;
}

std::string sdl_backend::clipboard()
{
    char *text = SDL_GetClipboardText();
    std::string copy = text != nullptr ? text : "";
    SDL_free(text);
    return copy;
}

int sdl_backend::set_fullscreen(hostui_window &w, bool on, const hostui_display_mode *mode, std::string *error)
{
    auto it = windows_.find(w.id);
    if (it == windows_.end() || it->second.window == nullptr) {
        *error = "the window is not on the display";
        return -1;
    }
    sdl_window &s = it->second;
    if (!on) {
        if (s.placed_by_hand) {
            SDL_SetWindowBordered(s.window, SDL_TRUE);
            SDL_SetWindowAlwaysOnTop(s.window, w.topmost ? SDL_TRUE : SDL_FALSE);
            s.placed_by_hand = false;
        } else if (SDL_SetWindowFullscreen(s.window, 0) != 0) {
            *error = SDL_GetError();
            return -1;
        }
        s.fullscreen = false;
        return 0;
    }
    if (!window_manager_present(s.window)) {
        return cover_display(s, mode, error);
    }
    Uint32 flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
    if (mode != nullptr) {
        // Only a mode of the display's own list: SDL would otherwise pick a neighbour silently.
        const int display = std::max(SDL_GetWindowDisplayIndex(s.window), 0);
        SDL_DisplayMode found{};
        bool listed = false;
        for (int i = 0, n = SDL_GetNumDisplayModes(display); i < n && !listed; ++i) {
            listed = SDL_GetDisplayMode(display, i, &found) == 0 && found.w == mode->width && found.h == mode->height &&
                     static_cast<int>(SDL_BITSPERPIXEL(found.format)) == mode->bits &&
                     (mode->refresh == 0 || found.refresh_rate == mode->refresh);
        }
        if (!listed) {
            *error = "the display has no such mode";
            return -1;
        }
        if (SDL_SetWindowDisplayMode(s.window, &found) != 0) {
            *error = SDL_GetError();
            return -1;
        }
        flags = SDL_WINDOW_FULLSCREEN;
    }
    if (SDL_SetWindowFullscreen(s.window, flags) != 0) {
        *error = SDL_GetError();
        SDL_SetWindowFullscreen(s.window, 0);
        return -1;
    }
    s.fullscreen = true;
    return 0;
}

// Without a window manager nobody takes a fullscreen window over the display, so the window is laid
// over it by hand, borderless, at the display's own mode (switching modes is a window manager's job).
int sdl_backend::cover_display(sdl_window &s, const hostui_display_mode *mode, std::string *error)
{
    if (mode != nullptr) {
        *error = "display modes need a window manager; the display's own mode works without one";
        return -1;
    }
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(s.window), 0), &bounds) != 0) {
        *error = SDL_GetError();
        return -1;
    }
    SDL_SetWindowBordered(s.window, SDL_FALSE);
    SDL_SetWindowPosition(s.window, bounds.x, bounds.y);
    SDL_SetWindowSize(s.window, bounds.w, bounds.h);
    SDL_SetWindowAlwaysOnTop(s.window, SDL_TRUE);
    s.placed_by_hand = true;
    s.fullscreen = true;
    return 0;
}

std::vector<hostui_display_mode> sdl_backend::display_modes()
{
    std::vector<hostui_display_mode> modes;
    const int count = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(0, i, &m) == 0) {
            modes.push_back({m.w, m.h, static_cast<int>(SDL_BITSPERPIXEL(m.format)), m.refresh_rate});
        }
    }
    return modes;
}

void sdl_backend::open_controllers()
{
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(i);
        if (std::any_of(controllers_.begin(), controllers_.end(),
                        [&](const open_controller &c) { return c.instance == instance; })) {
            continue;
        }
        open_controller c;
        c.instance = instance;
        if (SDL_IsGameController(i)) {
            c.controller = SDL_GameControllerOpen(i);
        } else {
            c.joystick = SDL_JoystickOpen(i);
        }
        if (c.controller != nullptr || c.joystick != nullptr) {
            controllers_.push_back(c);
        }
    }
}

void sdl_backend::close_controller(SDL_JoystickID instance)
{
    for (auto it = controllers_.begin(); it != controllers_.end(); ++it) {
        if (it->instance == instance) {
            if (it->controller != nullptr) {
                SDL_GameControllerClose(it->controller);
            } else if (it->joystick != nullptr) {
                SDL_JoystickClose(it->joystick);
            }
            controllers_.erase(it);
            return;
        }
    }
}

std::string sdl_backend::joystick_name(int index)
{
    if (index < 0 || index >= joystick_count()) {
        return {};
    }
    const open_controller &c = controllers_[static_cast<std::size_t>(index)];
    const char *n = c.controller != nullptr ? SDL_GameControllerName(c.controller) : SDL_JoystickName(c.joystick);
    return n != nullptr ? n : "Game controller";
}

int sdl_backend::joystick_read(int index, hostui_joystick_state *state)
{
    if (index < 0 || index >= joystick_count() || state == nullptr) {
        return -1;
    }
    const open_controller &c = controllers_[static_cast<std::size_t>(index)];
    *state = hostui_joystick_state{};
    if (c.controller != nullptr) {
        static constexpr SDL_GameControllerAxis axes[] = {
            SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
            SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT};
        state->axis_count = 6;
        for (int a = 0; a < 6; ++a) {
            state->axis[a] = SDL_GameControllerGetAxis(c.controller, axes[a]);
            state->axis_min[a] = a < 4 ? -32768 : 0;
            state->axis_max[a] = 32767;
        }
        // The direction pad steers like the stick.
        if (SDL_GameControllerGetButton(c.controller, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) {
            state->axis[0] = -32768;
        }
        if (SDL_GameControllerGetButton(c.controller, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) {
            state->axis[0] = 32767;
        }
        if (SDL_GameControllerGetButton(c.controller, SDL_CONTROLLER_BUTTON_DPAD_UP)) {
            state->axis[1] = -32768;
        }
        if (SDL_GameControllerGetButton(c.controller, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) {
            state->axis[1] = 32767;
        }
        static constexpr SDL_GameControllerButton buttons[] = {
            SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_X,
            SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
            SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_LEFTSTICK,
            SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE};
        state->button_count = static_cast<int>(std::size(buttons));
        for (int b = 0; b < state->button_count; ++b) {
            if (SDL_GameControllerGetButton(c.controller, buttons[b])) {
                state->buttons |= 1u << b;
            }
        }
        return 0;
    }
    state->axis_count = std::min(SDL_JoystickNumAxes(c.joystick), HOSTUI_JOY_AXES);
    for (int a = 0; a < state->axis_count; ++a) {
        state->axis[a] = SDL_JoystickGetAxis(c.joystick, a);
        state->axis_min[a] = -32768;
        state->axis_max[a] = 32767;
    }
    if (SDL_JoystickNumHats(c.joystick) > 0 && state->axis_count >= 2) {
        const Uint8 hat = SDL_JoystickGetHat(c.joystick, 0);
        if (hat & SDL_HAT_LEFT) {
            state->axis[0] = -32768;
        }
        if (hat & SDL_HAT_RIGHT) {
            state->axis[0] = 32767;
        }
        if (hat & SDL_HAT_UP) {
            state->axis[1] = -32768;
        }
        if (hat & SDL_HAT_DOWN) {
            state->axis[1] = 32767;
        }
    }
    state->button_count = std::min(SDL_JoystickNumButtons(c.joystick), HOSTUI_JOY_BUTTONS);
    for (int b = 0; b < state->button_count; ++b) {
        if (SDL_JoystickGetButton(c.joystick, b)) {
            state->buttons |= 1u << b;
        }
    }
    return 0;
}

int sdl_backend::mouse_read(int *dx, int *dy, int *buttons)
{
    const Uint32 state = SDL_GetMouseState(nullptr, nullptr);
    *dx = mouse_dx_;
    *dy = mouse_dy_;
    *buttons = ((state & SDL_BUTTON_LMASK) != 0 ? 1 : 0) | ((state & SDL_BUTTON_RMASK) != 0 ? 2 : 0);
    mouse_dx_ = mouse_dy_ = 0;
    return 0;
}

int sdl_backend::mouse_capture(int, bool on)
{
    mouse_dx_ = mouse_dy_ = 0;
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0 ? 0 : -1;
}

} // namespace

std::unique_ptr<hostui_backend> hostui_sdl_create(std::string *error)
{
    auto backend = std::make_unique<sdl_backend>();
    if (!backend->open(error)) {
        return nullptr;
    }
    return backend;
}

} // namespace ktr
