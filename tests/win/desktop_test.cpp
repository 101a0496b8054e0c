// The window on the desktop, on the scripted back end: menus, boxes and dialogs are never cut by the
// small factory window (it is lent the room they need), the window maximises and restores as the
// window manager says, keys tapped within one frame all arrive, and greyed items say why.
#include "core/maincpu.h"
#include "core/resources.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "media/tape.h"
#include "tests/win/ui_session.h"
#include "win/keyfeed.h"
#include "win/statusbar.h"
#include "win/uicart.h"
#include "win/uilang.h"
#include "win/uiwin.h"
#include "win/uiwin_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ktr {
namespace {

class Desktop : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = test::open_window_session(&script);
        ASSERT_NE(window, 0);
        drain();
    }
    void TearDown() override
    {
        keyfeed_set_sink(nullptr, nullptr);
        uiwin_release();
        hosttime_forget_setup();
    }
    void drain() { test::drain_messages(); }
    const hostui_window &w() const { return *hostui_find_window(window); }
    hostui_script_backend *script = nullptr;
    int window = 0;
};

int popup_count(const hostui_menu_item *menu)
{
    int n = 0;
    for (const hostui_menu_item *it = menu; it->kind != hostui_menu_kind::end; ++it) {
        n += it->kind == hostui_menu_kind::popup ? 1 : 0;
    }
    return n;
}

TEST_F(Desktop, EveryMenuOfBothProgramsAndTheFileDialogAreWholeInTheFactoryWindow)
{
    const int client_width = w().client_width;
    const int client_height = w().client_height;
    ASSERT_EQ(client_width, 384);
    // The factory window holds neither the longest menus nor a file dialog: it is lent the room.
    bool lent = false;
    for (machine_menu_set set : {machine_menu_set::c64, machine_menu_set::c64dtv}) {
        hostui_set_menu(window, lang_menu(uiwin_machine_menu(set)));
        const int titles = popup_count(w().menu);
        ASSERT_GE(titles, 5);
        for (int i = 0; i < titles; ++i) {
            ASSERT_TRUE(script->open_menu(window, i));
            const hostui_script_backend::shown_part &menu = script->shown_parts().back();
            EXPECT_GE(menu.shown_width, menu.extent.width) << static_cast<int>(set) << " " << menu.title;
            EXPECT_GE(menu.shown_height, menu.extent.height) << static_cast<int>(set) << " " << menu.title;
            lent = lent || w().lent_height > 0;
            script->close_menu(window);
            EXPECT_EQ(w().lent_width, 0);
            EXPECT_EQ(w().lent_height, 0);
            drain();
        }
    }
    EXPECT_TRUE(lent) << "no menu needed more than the factory window";
    // The canvas keeps its place and size meanwhile.
    EXPECT_EQ(w().client_width, client_width);
    EXPECT_EQ(w().client_height, client_height);

    hostui_set_menu(window, lang_menu(uiwin_machine_menu(machine_menu_set::c64)));
    bool asked = false;
    int lent_while_open = 0;
    script->answer_dialog([&](hostui_dialog &d, hostui_dialog_proc, void *) {
        asked = true;
        lent_while_open = w().lent_height;
        return HOSTUI_IDCANCEL;
    });
    ASSERT_TRUE(hostui_choose_menu_item(window, 112));  // Attach disk image, drive 8
    drain();
    ASSERT_TRUE(asked);
    const hostui_script_backend::shown_part &dialog = script->shown_parts().back();
    ASSERT_EQ(dialog.kind, hostui_script_backend::shown_part::dialog);
    EXPECT_GE(dialog.extent.list_rows, 15) << dialog.title;
    EXPECT_GT(lent_while_open, 0);
    EXPECT_GE(dialog.x, 0);
    EXPECT_GE(dialog.y, 0);
    EXPECT_LE(dialog.x + dialog.extent.width, dialog.shown_width);
    EXPECT_LE(dialog.y + dialog.extent.height, dialog.shown_height);
    // Closed: the room goes back.
    EXPECT_EQ(w().lent_width, 0);
    EXPECT_EQ(w().lent_height, 0);
    EXPECT_EQ(w().client_width, client_width);

    // A box too.
    uiwin_error_box("%s", "A message that is long enough to be wider than the window it is shown over, by far.");
    const hostui_script_backend::shown_part &box = script->shown_parts().back();
    EXPECT_EQ(box.kind, hostui_script_backend::shown_part::box);
    EXPECT_LE(box.x + box.extent.width, box.shown_width);
    EXPECT_GE(box.x, 0);
    EXPECT_EQ(w().lent_width, 0);
}

TEST_F(Desktop, AMaximisedWindowKeepsItsPlaceSettingAndARestoreTakesTheSizeGivenMeanwhile)
{
    hostui_placement p;
    ASSERT_EQ(hostui_get_placement(window, &p), 0);
    const int normal_width = p.width;
    int x_before = 0;
    resource_fetch_int("Window0Xpos", &x_before);

    script->maximise(window, 1024, 700);
    drain();
    EXPECT_EQ(w().placement.show, HOSTUI_SHOW_MAXIMIZED);
    EXPECT_EQ(w().client_width, 1024);
    EXPECT_EQ(w().client_height, 700);
    // Moved while maximised: the kept position stays.
    ASSERT_EQ(hostui_get_placement(window, &p), 0);
    p.x += 55;
    hostui_set_placement(window, p);
    drain();
    int x_now = 0;
    resource_fetch_int("Window0Xpos", &x_now);
    EXPECT_EQ(x_now, x_before);
    // The canvas doubles while maximised: the window stays as it is, the size waits for the restore.
    uiwin_resize_window_to_canvas(window, 768, 544);
    drain();
    EXPECT_EQ(w().client_width, 1024);
    EXPECT_EQ(w().placement.show, HOSTUI_SHOW_MAXIMIZED);

    script->restore(window);
    drain();
    EXPECT_EQ(w().placement.show, HOSTUI_SHOW_NORMAL);
    EXPECT_EQ(w().client_width, 768);
    EXPECT_EQ(w().client_height, 544 + statusbar_height());
    EXPECT_NE(w().client_width, normal_width);
    // Shown normally, a move is kept again.
    hostui_move_window(window, 100, 120, w().client_width, w().client_height);
    drain();
    resource_fetch_int("Window0Xpos", &x_now);
    EXPECT_EQ(x_now, 100);
}

std::vector<std::pair<int, bool>> changes;
void change_down(int code) { changes.emplace_back(code, true); }
void change_up(int code) { changes.emplace_back(code, false); }

TEST_F(Desktop, KeysTappedWithinOneFrameAllArrive)
{
    // Shift+4 as a key tool sends it, Shift let go first, all within one frame: the machine sees
    // Shift and 4 down together for two whole frames, however late it latches the matrix.
    keyfeed_set_sink(change_down, change_up);
    changes.clear();
    script->key_down(window, HOSTUI_VK_LSHIFT);
    script->key_down(window, hostui_vk_digit(4));
    script->key_up(window, HOSTUI_VK_LSHIFT);
    script->key_up(window, hostui_vk_digit(4));
    drain();
    constexpr int SHIFT = 42, FOUR = 5;
    bool shift = false, four = false;
    int together = 0;
    for (int frame = 0; frame < 12; ++frame) {
        for (const auto &[code, down] : changes) {
            shift = code == SHIFT ? down : shift;
            four = code == FOUR ? down : four;
        }
        changes.clear();
        together += shift && four ? 1 : 0;
        keyfeed_frame();
    }
    EXPECT_GE(together, 2);
    EXPECT_FALSE(shift || four);
    EXPECT_EQ(keyfeed_waiting(), 0);

    // Alt+W tapped within one frame still turns warp on.
    int warp = -1;
    resource_fetch_int("WarpMode", &warp);
    ASSERT_EQ(warp, 0);
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_press(window, hostui_vk_letter('W'));
    script->key_up(window, HOSTUI_VK_LALT);
    drain();
    resource_fetch_int("WarpMode", &warp);
    EXPECT_EQ(warp, 1);
    resource_assign_int("WarpMode", 0);
}

TEST_F(Desktop, GreyedTapeAndCartridgeItemsSayWhy)
{
    // The deck is there (its slot made) without a tape in it.
    tape_init_t init{};
    ASSERT_EQ(tape_module_init(&init), 0);
    uiwin_update_menu_state(window);
    for (int id : {117, 219, 220, 225}) {
        EXPECT_FALSE(hostui_menu_item_enabled(window, id)) << id;
        EXPECT_EQ(hostui_menu_item_reason(window, id), "There is no tape in the datasette.") << id;
    }
    // An item that can act says nothing.
    EXPECT_TRUE(hostui_menu_item_enabled(window, 116));
    EXPECT_EQ(hostui_menu_item_reason(window, 116), "");
    tape_release_image_slot();

    // An empty cartridge port has nothing to detach.
    static int in_port;
    in_port = -1;
    uicart_set_machine({[](int, const char *) { return 0; }, [] { return 0; }, [] {}, [](int) { return true; },
                        [] { return in_port; }});
    uiwin_update_menu_state(window);
    EXPECT_FALSE(hostui_menu_item_enabled(window, 156));
    EXPECT_EQ(hostui_menu_item_reason(window, 156), "There is no cartridge in the port.");
    in_port = 0;
    uiwin_update_menu_state(window);
    EXPECT_TRUE(hostui_menu_item_enabled(window, 156));
    uicart_set_machine({});
}

} // namespace
} // namespace ktr
