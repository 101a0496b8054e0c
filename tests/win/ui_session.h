// What the window tests on the scripted back end share: the settings the window, its menus and its
// devices read, registered once per test program, and the frame end's emptying of the queue.
#pragma once

#include <gtest/gtest.h>

#include "c64/joystick.h"
#include "c64/mouse.h"
#include "core/framesync.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/translate.h"
#include "host/hostui.h"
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
    maincpu_create_int_status();
    maincpu_create_alarm_queue_and_guard();
    resource_setup("C64");
    ASSERT_EQ(uires_register(), 0);
    ASSERT_EQ(joyhost_register_resources(), 0);
    ASSERT_EQ(framesync_register_resources(), 0);
    ASSERT_EQ(mouse_register_resources(), 0);
    ASSERT_EQ(joystick_register_resources(), 0);
    ASSERT_EQ(lang_register_resources(), 0);
    resource_apply_factory_all();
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
