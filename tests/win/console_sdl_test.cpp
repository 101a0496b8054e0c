// Tests of the console and the status bar on the SDL back end (dummy video driver): the console is a
// panel inside the main window that takes typed text, and the status bar band is drawn below the canvas.
#include "host/hostui.h"
#include "host/hostui_sdl.h"
#include "win/console.h"
#include "win/statusbar.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace ktr {
namespace {

std::intptr_t plain_proc(int window, const hostui_message &m)
{
    return hostui_default_proc(window, m);
}

TEST(ConsoleSdl, PanelTakesTypedTextAndEnter)
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    hostui_reset();
    std::string error;
    auto backend = hostui_sdl_create(&error);
    if (!backend) {
        GTEST_SKIP() << "SDL cannot start: " << error;
    }
    hostui_set_backend(std::move(backend));
    statusbar_reset();
    hostui_register_class("canvas", plain_proc);
    const int canvas = hostui_create_window("canvas", "C64", 10, 10, 384, 272 + STATUSBAR_MIN_HEIGHT);
    hostui_show_window(canvas, HOSTUI_SHOW_NORMAL);
    ASSERT_EQ(statusbar_create(canvas), 0);
    ASSERT_EQ(console_register_class(), 0);
    console_handle *con = console_open_window("Monitor", 0, 0, 0, 0, 0, 0);
    ASSERT_NE(con, nullptr);
    const int panel = console_get_view(con).window;
    EXPECT_TRUE(hostui_find_window(panel)->panel);

    // Two frames let the panel appear and take the focus; then the typed text arrives.
    for (int i = 0; i < 3; ++i) {
        hostui_present(canvas, false);
    }
    SDL_Window *sdl = nullptr;
    for (Uint32 id = 1; id < 16 && sdl == nullptr; ++id) {
        sdl = SDL_GetWindowFromID(id);
    }
    ASSERT_NE(sdl, nullptr) << "only the canvas has a window of its own";
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(sdl);
    std::strcpy(text.text.text, "r 1");
    SDL_PushEvent(&text);
    hostui_get_backend().pump(0);
    hostui_present(canvas, false);
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = SDL_GetWindowID(sdl);
    key.key.keysym.scancode = SDL_SCANCODE_RETURN;
    key.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&key);
    hostui_get_backend().pump(0);
    hostui_present(canvas, false);
    hostui_present(canvas, false);
    EXPECT_EQ(console_read_line(con, "> "), "r 1");

    console_destroy_all();
    statusbar_reset();
    hostui_reset();
}

} // namespace
} // namespace ktr
