// What the window tests on the scripted back end share: the settings the window, its menus and its
// devices read, registered once per test program, and the frame end's emptying of the queue.
#pragma once

#include <gtest/gtest.h>

#include "c64/joystick.h"
#include "c64/mouse.h"
#include "core/bringup.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/translate.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/hosttime.h"
#include "win/joyhost.h"
#include "win/uires.h"
#include "win/uiwin.h"

namespace ktr::test {

inline void register_window_settings_once()
{
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    bringup_harness_processor();
    bringup_settings("C64");
    ASSERT_EQ(uires_register(), 0);
    ASSERT_EQ(joyhost_register_resources(), 0);
    ASSERT_EQ(framesync_register_resources(), 0);
    ASSERT_EQ(mouse_register_resources(), 0);
    ASSERT_EQ(joystick_register_resources(), 0);
    ASSERT_EQ(lang_register_resources(), 0);
    resource_apply_factory_all();
}

// Factory settings, a fresh scripted back end (1 MHz clock) and the user interface started with one
// canvas window as the C64 opens it; the window's id (0 when it could not be made).
inline int open_window_session(hostui_script_backend **script)
{
    register_window_settings_once();
    resource_apply_factory_all();
    hostui_reset();
    auto backend = std::make_unique<hostui_script_backend>(1000000u);
    *script = backend.get();
    hostui_set_backend(std::move(backend));
    hosttime_forget_setup();
    if (uiwin_early_setup() != 0) {
        return 0;
    }
    return uiwin_create_canvas_window("ZELKplus: C64 emulator", 384, 272, 0);
}

// Empties the queue as the frame end does (the quit message is left for the test).
inline void drain_messages()
{
    hostui_message m;
    while (hostui_peek(&m, false) && m.kind != hostui_msg::quit) {
        uiwin_pump_one_message();
    }
}

} // namespace ktr::test
