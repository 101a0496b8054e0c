// Tests of the host user-interface layer with the scripted back end: queue and timers, keys and
// accelerators, modal parts, dropped files, and the keyboard-usage table.
#include "core/log.h"
#include "host/hostkeys.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ktr {
namespace {

// Drives the window layer through a scripted back end with a fake clock, so keys, timers, drops
// and answers come from the test itself. The fixture resets the layer, installs the back end and
// opens one window, whose procedure records what it is given in seen and then passes it to the
// default procedure. A test feeds the script, takes messages from the queue by hand or lets
// drain() dispatch them, and checks the result. seen is shared by the whole file, so SetUp()
// empties it once the window exists.
std::vector<hostui_message> seen;

std::intptr_t recording_proc(int window, const hostui_message &m)
{
    seen.push_back(m);
    return hostui_default_proc(window, m);
}

class HostUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        hostui_reset();
        auto backend = std::make_unique<hostui_script_backend>(1000000u);
        // The plain pointer is taken before the move, because the layer owns the back end from
        // then on and the fixture only borrows it.
        script = backend.get();
        hostui_set_backend(std::move(backend));
        hostui_register_class("test", recording_proc);
        window = hostui_create_window("test", "Title", HOSTUI_DEFAULT_POS, HOSTUI_DEFAULT_POS, 320, 200);
        seen.clear();
    }
    void TearDown() override { hostui_reset(); }

    // Dispatches everything waiting.
    void drain()
    {
        hostui_message m;
        // Passing true takes the message off the queue. With false the same message would be found
        // again and the loop would not end.
        while (hostui_peek(&m, true)) {
            hostui_dispatch(m);
        }
    }

    hostui_script_backend *script = nullptr;
    int window = 0;
};

TEST_F(HostUi, QueueKeepsOrderAndQuitEndsGet)
{
    hostui_post_simple(window, hostui_msg::command, 5);
    hostui_post_quit(3);
    hostui_message m;
    ASSERT_TRUE(hostui_get(&m));
    EXPECT_EQ(m.kind, hostui_msg::command);
    EXPECT_EQ(m.wparam, 5u);
    // The quit message makes hostui_get() return false but still fills m, so a message loop can
    // read the exit code, here 3, after it has ended.
    EXPECT_FALSE(hostui_get(&m));
    EXPECT_EQ(m.kind, hostui_msg::quit);
    EXPECT_EQ(m.wparam, 3u);
}

TEST_F(HostUi, TimersFireOnTheFakeClockAndStopWhenKilled)
{
    hostui_set_timer(window, 7, 100);
    hostui_message m;
    EXPECT_FALSE(hostui_peek(&m, false));
    // The clock counts microseconds and the timer's interval milliseconds, so this lands exactly
    // on the due time: a timer fires on reaching it, not only once past it.
    script->advance(100000);  // 100 ms
    ASSERT_TRUE(hostui_peek(&m, true));
    EXPECT_EQ(m.kind, hostui_msg::timer);
    EXPECT_EQ(m.wparam, 7u);
    // A blocking get waits (in fake time) for the next one.
    ASSERT_TRUE(hostui_get(&m));
    EXPECT_EQ(m.kind, hostui_msg::timer);
    // The get moved the clock itself: from 100000 the next 100 ms period ends at 200000.
    EXPECT_GE(script->now(), 200000u);
    hostui_kill_timer(window, 7);
    // Ten more periods pass, and none may leave a message once the timer is killed.
    script->advance(1000000);
    EXPECT_FALSE(hostui_peek(&m, false));
}

TEST_F(HostUi, AltKeysBecomeSystemKeysAndAcceleratorsCommands)
{
    const hostui_accel table[] = {{HOSTUI_MOD_ALT, hostui_vk_letter('W'), 204},
                                  {HOSTUI_MOD_ALT | HOSTUI_MOD_CTRL, hostui_vk_letter('R'), 106}};
    script->key_down(window, HOSTUI_VK_LALT);
    script->key_down(window, hostui_vk_letter('W'));
    script->key_up(window, hostui_vk_letter('W'));
    script->key_up(window, HOSTUI_VK_LALT);
    script->key_press(window, hostui_vk_letter('W'));
    std::vector<hostui_message> keys;
    hostui_message m;
    while (hostui_peek(&m, true)) {
        // A match sends the command straight to the window's procedure and returns true. That is
        // why seen fills up although this loop dispatches nothing, and why the W press is missing
        // from keys.
        if (!hostui_translate_accelerator(table, m)) {
            keys.push_back(m);
        }
    }
    // Alt down, W up (with Alt), Alt up, then a plain W press and release; Alt+W became 204.
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys[0].kind, hostui_msg::syskey_down);
    EXPECT_EQ(keys[1].kind, hostui_msg::syskey_up);
    // Alt is no longer held when its own release is reported, so this is a plain key_up, unlike
    // the W release just before it.
    EXPECT_EQ(keys[2].kind, hostui_msg::key_up);
    EXPECT_EQ(keys[3].kind, hostui_msg::key_down);
    EXPECT_EQ(keys[3].key.usage, hostui_vk_letter('W'));
    EXPECT_EQ(keys[3].key.scan, 0x11);
    EXPECT_TRUE(keys[3].key.down);
    EXPECT_FALSE(keys[2].key.down);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, hostui_msg::command);
    // The flag is or-ed into the command number, so an accelerator's wparam is not equal to a
    // plain 204.
    EXPECT_EQ(seen[0].wparam, static_cast<unsigned>(204 | HOSTUI_ACCEL_FLAG));
    // Ctrl+Alt+R needs exactly both modifiers.
    seen.clear();
    script->key_down(window, HOSTUI_VK_LCTRL);
    // The right Alt key satisfies HOSTUI_MOD_ALT just as the left one did above.
    script->key_down(window, HOSTUI_VK_RALT);
    script->key_down(window, hostui_vk_letter('R'));
    while (hostui_peek(&m, true)) {
        hostui_translate_accelerator(table, m);
    }
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].wparam, static_cast<unsigned>(106 | HOSTUI_ACCEL_FLAG));
}

TEST_F(HostUi, ReleasingHeldKeysSendsTheirScanCodes)
{
    script->key_down(window, 82);  // cursor up: extended 0x48
    // Makes a release for a key that is still down, as if the user had let go. It goes through the
    // queue, so drain() must run before seen shows it after the key_down.
    hostui_release_keys(window);
    drain();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].kind, hostui_msg::key_up);
    EXPECT_EQ(seen[1].key.usage, 82);
    EXPECT_EQ(seen[1].key.scan, 0x48);
    // Keypad 8 has the same scan code 0x48, so only this flag tells the two keys apart.
    EXPECT_TRUE(seen[1].key.extended);
    EXPECT_FALSE(seen[1].key.down);
    EXPECT_FALSE(hostui_key_held(82));
}

TEST_F(HostUi, MessageBoxesTakeScriptedAnswersOrTheirDefault)
{
    // One answer for three boxes: the first takes it and the others fall back to their default
    // button, which is No for the second because of HOSTUI_MB_DEFBUTTON2.
    script->answer_boxes({HOSTUI_IDYES});
    EXPECT_EQ(hostui_message_box(window, "Sure?", "Q", HOSTUI_MB_YESNO), HOSTUI_IDYES);
    EXPECT_EQ(hostui_message_box(window, "Sure?", "Q", HOSTUI_MB_YESNO | HOSTUI_MB_DEFBUTTON2), HOSTUI_IDNO);
    EXPECT_EQ(hostui_message_box(window, "Done", "I", HOSTUI_MB_OK), HOSTUI_IDOK);
    ASSERT_EQ(script->boxes().size(), 3u);
    EXPECT_EQ(script->boxes()[0].text, "Sure?");
    EXPECT_EQ(script->boxes()[2].caption, "I");
    EXPECT_EQ(hostui_modal_depth(), 0);
}

constexpr hostui_control name_controls[] = {
    {10, hostui_control_kind::edit, "initial"},
    {11, hostui_control_kind::check, "Keep"},
    {1, hostui_control_kind::default_button, "OK"},
};
constexpr hostui_dialog_template name_dialog{500, "Name", name_controls};

// What name_proc() saw, handed to it through the user pointer. inits adds up over several dialogs,
// while the other two fields keep the latest value.
struct dialog_trace {
    int inits = 0;
    int inner_result = 0;
    int depth_inside = 0;
};

// Ticks control 11 at the start, then lets the nested box decide the outcome when control 1 is
// pressed: Yes ends the dialog with HOSTUI_IDOK, any other answer with HOSTUI_IDCANCEL.
void name_proc(hostui_dialog &d, hostui_dialog_event event, int control, void *user)
{
    auto *t = static_cast<dialog_trace *>(user);
    if (event == hostui_dialog_event::init) {
        ++t->inits;
        d.set_check(11, 1);
        return;
    }
    if (control == 1) {
        // A box from inside the dialog nests.
        t->depth_inside = hostui_modal_depth();
        t->inner_result = hostui_message_box(d.owner, "Really?", "Q", HOSTUI_MB_YESNO);
        d.end(t->inner_result == HOSTUI_IDYES ? HOSTUI_IDOK : HOSTUI_IDCANCEL);
    }
}

TEST_F(HostUi, DialogsRunTheirProcedureAndNest)
{
    std::string typed;
    script->answer_boxes({HOSTUI_IDYES});
    // Plays the user. It runs after the init event, so the tick is already set, and presses OK by
    // calling the procedure itself; d.end() then leaves the value returned here in d.result.
    script->answer_dialog([&](hostui_dialog &d, hostui_dialog_proc proc, void *user) {
        EXPECT_EQ(d.text(10), "initial");
        EXPECT_EQ(d.check(11), 1);
        d.set_text(10, "typed");
        proc(d, hostui_dialog_event::command, 1, user);
        typed = d.text(10);
        return d.result;
    });
    dialog_trace t;
    EXPECT_EQ(hostui_run_dialog(window, name_dialog, name_proc, &t), HOSTUI_IDOK);
    EXPECT_EQ(t.inits, 1);
    // The depth was read before the nested box opened, so 1 counts the dialog alone.
    EXPECT_EQ(t.depth_inside, 1);
    EXPECT_EQ(t.inner_result, HOSTUI_IDYES);
    EXPECT_EQ(typed, "typed");
    // Without a script the dialog is cancelled.
    EXPECT_EQ(hostui_run_dialog(window, name_dialog, name_proc, &t), HOSTUI_IDCANCEL);
}

// Every modal part and every wait for a message serves a termination request that came meanwhile:
// the program ends through exit() (and so its exit handler) with the signal's exit code.
TEST_F(HostUi, ModalPartsAndWaitsEndTheProgramOnATerminationRequest)
{
    // Static, because the steps are plain function pointers and their lambdas therefore cannot
    // capture anything.
    static const hostui_control controls[] = {{1, hostui_control_kind::default_button, "OK"}};
    static const hostui_dialog_template dialog{100, "Dialog", controls};
    using step = void (*)(int window);
    const step steps[] = {
        [](int owner) { hostui_message_box(owner, "Text", "Caption", HOSTUI_MB_OK); },
        [](int owner) { hostui_run_dialog(owner, dialog, nullptr, nullptr); },
        [](int) {
            hostui_message m;
            hostui_get(&m);
        },
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // Each step gets a child of its own, since the expected outcome is the end of the process.
        const pid_t pid = fork();
        if (pid == 0) {
            // With a message still waiting, hostui_get() could return at once instead of having to
            // wait.
            drain();
            winhost_install_signals(1, log_file_descriptor());
            raise(SIGTERM);  // noted only, as a signal arriving while the box is up
            steps[i](window);
            // Reached only when a step returned in spite of the request. The code 0 then fails the
            // check for 128 + 15 = 143, and _exit() keeps the child from running the test
            // program's own exit handlers.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status)) << i;
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << i;
    }
}

TEST_F(HostUi, DroppedFilesReachOnlyWindowsThatAcceptThem)
{
    script->drop(window, {"/tmp/a.d64"});
    drain();
    EXPECT_TRUE(seen.empty());
    hostui_accept_files(window, true);
    script->drop(window, {"/tmp/a.d64", "/tmp/b.d64"});
    drain();
    // Two files dropped together make one message, and the drop refused earlier does not turn up
    // late.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, hostui_msg::drop_files);
    EXPECT_EQ(seen[0].files.front(), "/tmp/a.d64");
}

TEST_F(HostUi, PlacementAndInvalidation)
{
    hostui_move_window(window, 40, 50, 384, 272);
    hostui_placement p;
    ASSERT_EQ(hostui_get_placement(window, &p), 0);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.width, 384);
    hostui_invalidate(window);
    // Both requests come before any paint is taken, so they merge into the single paint counted
    // below.
    hostui_invalidate(window);
    drain();
    int paints = 0;
    int moves = 0;
    for (const hostui_message &m : seen) {
        paints += m.kind == hostui_msg::paint;
        moves += m.kind == hostui_msg::move;
    }
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(moves, 1);
    // The recording procedure passes close on to the default one, which destroys the window.
    hostui_post_simple(window, hostui_msg::close);
    drain();
    EXPECT_EQ(hostui_find_window(window), nullptr);
}

TEST_F(HostUi, VsyncedPresentWaitsForTheNextBlank)
{
    EXPECT_EQ(hostui_present(window, true), -1);  // no vertical blank yet
    script->set_refresh(50.0);
    script->advance(1000);
    EXPECT_EQ(hostui_present(window, true), 0);
    // At 50 Hz a blank comes every 20000 microseconds. The first call waits from 1000 to 20000;
    // the second starts exactly on a blank and still waits a full period, to 40000.
    EXPECT_EQ(script->now(), 20000u);
    EXPECT_EQ(hostui_present(window, true), 0);
    EXPECT_EQ(script->now(), 40000u);
}

TEST(HostKeys, UsagesGiveThePcScanCodes)
{
    struct row {
        int usage;
        int scan;
        bool extended;
    };
    // Several rows share a scan code and differ only in the extended flag: 40 and 88 (0x1C), 82
    // and 96 (0x48), 72 and 83 (0x45). The last two check that an unknown usage gives 0 instead of
    // reading outside the table.
    const row rows[] = {
        {4, 0x1E, false},   // A
        {26, 0x11, false},  // W
        {39, 0x0B, false},  // 0
        {40, 0x1C, false},  // Return
        {88, 0x1C, true},   // keypad Enter
        {82, 0x48, true},   // cursor up
        {96, 0x48, false},  // keypad 8
        {228, 0x1D, true},  // right Ctrl
        {230, 0x38, true},  // right Alt
        {70, 0x37, true},   // Print Screen
        {72, 0x45, false},  // Pause
        {83, 0x45, true},   // Num Lock
        {69, 0x58, false},  // F12
        {0, 0, false},      // no key
        {300, 0, false},    // outside the table
    };
    for (const row &r : rows) {
        const hostkeys_scan s = hostkeys_from_usage(r.usage);
        EXPECT_EQ(s.scan, r.scan) << r.usage;
        EXPECT_EQ(s.extended, r.extended) << r.usage;
    }
}

} // namespace
} // namespace ktr
