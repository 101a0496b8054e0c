// Test helper: the whole C64 brought up in-process as the program does (settings, options, factory values,
// the shared folder's ROMs, no window, no sound device), and runs of whole frames.
#pragma once

#include <string>

#include "c64/c64.h"
#include "c64/c64resources.h"
#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "core/translate.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace ktr::test {

struct c64_machine_run {
    static inline unsigned frames_left = 0;
    static inline int state = 0;  // 0 not tried, 1 running, -1 failed or no ROMs

    static void count_frame()
    {
        if (frames_left > 0 && --frames_left == 0) {
            maincpu_loop_request_exit();
        }
    }

    // Runs until n frames have ended (the run stops at the instruction after the last frame end).
    static void frames(unsigned n)
    {
        frames_left = n;
        while (frames_left > 0) {
            maincpu_loop_run();
        }
    }

    // Brings the machine up once per test program; false when the ROMs are missing or it cannot start.
    static bool up()
    {
        if (state != 0) {
            return state > 0;
        }
        state = -1;
        auto kernal = shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            return false;
        }
        const std::string roms = kernal->parent_path().parent_path().string();
        static char name[] = "ktr_test";
        char *argv0[] = {name, nullptr};
        int argc0 = 1;
        winhost_startup(&argc0, argv0);
        machine_current = &c64_machine_ops;
        maincpu_create_int_status();
        maincpu_create_alarm_queue_and_guard();
        sysfile_setup(C64_MACHINE_NAME);
        c64_create_chip_contexts();
        if (resource_setup(C64_MACHINE_NAME) < 0 || log_register_resources() < 0 ||
            sysfile_register_resources() < 0 || lang_register_resources() < 0 || c64_register_all_resources() < 0 ||
            joystick_register_resources() < 0 || ram_init_register_resources() < 0 || option_registry_open() < 0 ||
            c64_register_all_options() < 0 || resource_apply_factory_all() < 0) {
            return false;
        }
        const std::string path = roms + "/C64;" + roms + "/DRIVES;$$";
        resource_assign_string("Directory", path.c_str());
        resource_assign_string("SoundDeviceName", "dummy");
        resource_assign_int("WarpMode", 1);
        maincpu_alloc_monitor_binding();
        c64_console_mode = 1;
        if (c64_machine_init() < 0) {
            return false;
        }
        keyboard_module_init();
        joystick_module_init();
        framesync_host host = framesync_get_host();
        host.pump_messages = count_frame;
        framesync_set_host(host);
        maincpu_loop_start();
        state = 1;
        return true;
    }
};

} // namespace ktr::test
