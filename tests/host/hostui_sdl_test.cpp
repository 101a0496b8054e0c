// Tests of the SDL back end on SDL's dummy video driver: host events become the model's messages.
#include "host/hostui.h"
#include "host/hostui_sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace ktr {
namespace {

std::vector<hostui_message> seen;

std::intptr_t recording_proc(int window, const hostui_message &m)
{
    seen.push_back(m);
    return hostui_default_proc(window, m);
}

class SdlBackend : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        hostui_reset();
        std::string error;
        auto backend = hostui_sdl_create(&error);
        if (!backend) {
            GTEST_SKIP() << "SDL cannot start: " << error;
        }
        hostui_set_backend(std::move(backend));
        hostui_register_class("test", recording_proc);
        window = hostui_create_window("test", "ZELKplus: C64 emulator", 10, 10, 384, 272);
        hostui_accept_files(window, true);
        hostui_show_window(window, HOSTUI_SHOW_NORMAL);
        sdl_window = SDL_GetWindowFromID(1);
        for (Uint32 id = 1; id < 16 && sdl_window == nullptr; ++id) {
            sdl_window = SDL_GetWindowFromID(id);
        }
        drain();
        seen.clear();
    }
    void TearDown() override { hostui_reset(); }
    void drain()
    {
        hostui_message m;
        while (hostui_peek(&m, true)) {
            hostui_dispatch(m);
        }
    }
    Uint32 window_id() const { return sdl_window != nullptr ? SDL_GetWindowID(sdl_window) : 0; }
    // A press and its release of one key on the window, queued for the back end.
    void push_key_tap(SDL_Scancode scancode) const
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = window_id();
        e.key.keysym.scancode = scancode;
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        SDL_PushEvent(&e);
    }
    int window = 0;
    SDL_Window *sdl_window = nullptr;
};

TEST_F(SdlBackend, KeysClosesAndDropsBecomeMessages)
{
    ASSERT_NE(sdl_window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "ZELKplus: C64 emulator");
    push_key_tap(SDL_SCANCODE_UP);
    SDL_Event d{};
    d.type = SDL_DROPFILE;
    d.drop.windowID = window_id();
    d.drop.file = static_cast<char *>(SDL_malloc(16));
    std::strcpy(d.drop.file, "/tmp/game.d64");
    SDL_PushEvent(&d);
    SDL_Event c{};
    c.type = SDL_WINDOWEVENT;
    c.window.windowID = window_id();
    c.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&c);
    drain();
    std::vector<hostui_msg> kinds;
    for (const hostui_message &m : seen) {
        if (m.kind != hostui_msg::paint && m.kind != hostui_msg::move) {
            kinds.push_back(m.kind);
        }
    }
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds[0], hostui_msg::key_down);
    EXPECT_EQ(kinds[1], hostui_msg::key_up);
    EXPECT_EQ(kinds[2], hostui_msg::drop_files);
    EXPECT_EQ(kinds[3], hostui_msg::close);
    for (const hostui_message &m : seen) {
        if (m.kind == hostui_msg::key_down) {
            EXPECT_EQ(m.key.usage, static_cast<int>(SDL_SCANCODE_UP));
            EXPECT_EQ(m.key.scan, 0x48);
            EXPECT_TRUE(m.key.extended);
            EXPECT_TRUE(m.key.down);
        }
        if (m.kind == hostui_msg::drop_files) {
            EXPECT_EQ(m.files.front(), "/tmp/game.d64");
        }
    }
    // The close message's default handling destroyed the window.
    EXPECT_EQ(hostui_find_window(window), nullptr);
}

TEST_F(SdlBackend, CanvasPixelsArePresentedAndTitlesFollow)
{
    ASSERT_NE(sdl_window, nullptr);
    std::vector<std::uint32_t> pixels(384 * 272, 0x00FF0000u);
    hostui_upload(window, reinterpret_cast<const std::uint8_t *>(pixels.data()), 384 * 4, 384, 272);
    EXPECT_EQ(hostui_present(window, false), 0);
    hostui_set_title(window, "ZELKplus: C64 emulator at 100% speed, 50 fps");
    EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "ZELKplus: C64 emulator at 100% speed, 50 fps");
    // A key that arrived while no press got through is not released to the machine either.
    SDL_Event e{};
    e.type = SDL_KEYUP;
    e.key.windowID = window_id();
    e.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&e);
    drain();
    for (const hostui_message &m : seen) {
        EXPECT_NE(m.kind, hostui_msg::key_up);
    }
}

TEST_F(SdlBackend, MouseButtonsAndDragsBecomeMessagesInClientCoordinates)
{
    ASSERT_NE(sdl_window, nullptr);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = window_id();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 370;
    e.button.y = 250;
    SDL_PushEvent(&e);
    SDL_Event move{};
    move.type = SDL_MOUSEMOTION;
    move.motion.windowID = window_id();
    move.motion.state = SDL_BUTTON_LMASK;
    move.motion.x = 371;
    move.motion.y = 260;
    SDL_PushEvent(&move);
    move.motion.state = 0;  // moves without a button held are nobody's business here
    SDL_PushEvent(&move);
    e.type = SDL_MOUSEBUTTONUP;
    e.button.y = 262;
    SDL_PushEvent(&e);
    drain();
    struct expected {
        hostui_msg kind;
        int x, y;
    };
    const expected want[] = {{hostui_msg::mouse_down, 370, 250}, {hostui_msg::mouse_move, 371, 260},
                             {hostui_msg::mouse_up, 370, 262}};
    std::vector<expected> got;
    for (const hostui_message &m : seen) {
        if (m.kind == hostui_msg::mouse_down || m.kind == hostui_msg::mouse_move || m.kind == hostui_msg::mouse_up) {
            EXPECT_EQ(m.wparam, 0u);
            got.push_back({m.kind, static_cast<int>(m.lparam & 0xFFFF), static_cast<int>((m.lparam >> 16) & 0xFFFF)});
        }
    }
    ASSERT_EQ(got.size(), std::size(want));
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << i;
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].y, want[i].y) << i;
    }
}

// A dialog without controls waits for one key: the press reaches it as the key's usage and never
// the window behind it, nor does the release that follows.
TEST_F(SdlBackend, ADialogThatWaitsForAKeyGetsItsUsageAndTheWindowNothing)
{
    ASSERT_NE(sdl_window, nullptr);
    static constexpr hostui_dialog_template grab{193, "Press key", {}};
    struct taken {
        std::vector<int> keys;
    } got;
    const auto proc = [](hostui_dialog &d, hostui_dialog_event event, int control, void *user) {
        if (event == hostui_dialog_event::key) {
            static_cast<taken *>(user)->keys.push_back(control);
            d.end(HOSTUI_IDOK);
        }
    };
    push_key_tap(SDL_SCANCODE_RCTRL);
    // Should the key go astray, closing the window ends the dialog instead of leaving it waiting.
    SDL_Event c{};
    c.type = SDL_WINDOWEVENT;
    c.window.windowID = window_id();
    c.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&c);
    EXPECT_EQ(hostui_run_dialog(window, grab, proc, &got), HOSTUI_IDOK);
    EXPECT_EQ(got.keys, std::vector<int>{HOSTUI_VK_RCTRL});
    drain();
    for (const hostui_message &m : seen) {
        EXPECT_NE(m.kind, hostui_msg::key_down);
        EXPECT_NE(m.kind, hostui_msg::key_up);
    }
}

// The status bar's labels are laid out for a small font: one that does not fit its rectangle is
// drawn smaller, every letter of it, instead of being cut.
void draw_label(int, const hostui_draw_ops &ops)
{
    ops.text(ops.context, 2, 22, 48, 38, "Joystick:", 0);
}

TEST_F(SdlBackend, ALabelWiderThanItsRectangleIsDrawnWhole)
{
    ASSERT_NE(sdl_window, nullptr);
    hostui_set_overlay(window, draw_label, 40);
    std::vector<std::uint32_t> pixels(384 * 272, 0);
    hostui_upload(window, reinterpret_cast<const std::uint8_t *>(pixels.data()), 384 * 4, 384, 272);
    hostui_present(window, false);
    const ImDrawData *data = ImGui::GetDrawData();
    ASSERT_NE(data, nullptr);
    int vertices = 0;
    float right = 0.0f;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList *list = data->CmdLists[i];
        vertices += list->VtxBuffer.Size;
        for (const ImDrawVert &v : list->VtxBuffer) {
            right = std::max(right, v.pos.x);
        }
    }
    EXPECT_EQ(vertices, 9 * 4) << "one quad per letter of \"Joystick:\"";
    EXPECT_LE(right, 48.0f);
}

// The atlas gives up its pixels and font files once the texture is made (they are most of a
// megabyte), and the interface still draws its text from what is kept: the glyphs and their places.
TEST_F(SdlBackend, TheFontAtlasKeepsOnlyWhatDrawingNeeds)
{
    ASSERT_NE(sdl_window, nullptr);
    ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
    const ImFontAtlas &atlas = *ImGui::GetIO().Fonts;
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_TRUE(atlas.ConfigData.empty()) << "the font files are still held";
    EXPECT_TRUE(atlas.IsBuilt());
    EXPECT_NE(atlas.TexID, nullptr);
    ASSERT_FALSE(atlas.Fonts.empty());
    const ImFont &font = *atlas.Fonts[0];
    for (ImWchar c : {ImWchar{'A'}, ImWchar{'z'}, ImWchar{0xE9}}) {
        EXPECT_NE(font.FindGlyphNoFallback(c), nullptr) << "no glyph for " << c;
    }
    hostui_set_overlay(window, draw_label, 40);
    std::vector<std::uint32_t> pixels(384 * 272, 0);
    for (int frame = 0; frame < 3; ++frame) {
        hostui_upload(window, reinterpret_cast<const std::uint8_t *>(pixels.data()), 384 * 4, 384, 272);
        hostui_present(window, false);
        const ImDrawData *data = ImGui::GetDrawData();
        ASSERT_NE(data, nullptr);
        int vertices = 0;
        for (int i = 0; i < data->CmdListsCount; ++i) {
            vertices += data->CmdLists[i]->VtxBuffer.Size;
        }
        EXPECT_EQ(vertices, 9 * 4) << "frame " << frame;
    }
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr) << "a frame built the atlas again";
}

} // namespace
} // namespace ktr
