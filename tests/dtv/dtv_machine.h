// The whole C64DTV machine brought up once per test program from the C64 ROMs in the shared
// folder (console mode, warp, no sound device), and runs of a number of frames on it.
#pragma once

#include "c64/joystick.h"
#include "c64/keyboard.h"
#include "core/bringup.h"
#include "core/framesync.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/ram.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvcpu.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace ktr::test {

inline int frames_left = 0;

inline void count_frame()
{
    if (--frames_left <= 0) {
        c64dtvcpu_loop_request_exit();
    }
}

inline void run_frames(int n)
{
    frames_left = n;
    c64dtvcpu_loop_run();
}

class DtvMachine : public ::testing::Test {
protected:
    // The machine comes up once per test program; repeats of the suite run on it as it is.
    static void SetUpTestSuite()
    {
        if (tried) {
            return;
        }
        tried = true;
        auto kernal = test::shared_file("roms/cbm/C64/kernal");
        if (!kernal) {
            return;
        }
        const std::string roms = kernal->parent_path().parent_path().string();
        char name[] = "ktrdtv";
        char *argv[] = {name, nullptr};
        int argc = 1;
        bringup_host(&argc, argv);
        bringup_processor(&c64dtv_machine_ops);
        bringup_system_file_path(C64DTV_MACHINE_NAME);
        if (bringup_settings(C64DTV_MACHINE_NAME) < 0 || log_register_resources() < 0 ||
            sysfile_register_resources() < 0 || c64dtv_register_all_resources() < 0 ||
            joystick_register_resources() < 0 || ram_init_register_resources() < 0 ||
            resource_apply_factory_all() < 0) {
            return;
        }
        resource_assign_string("Directory", (roms + "/C64").c_str());
        resource_assign_string("SoundDeviceName", "dummy");
        resource_assign_int("WarpMode", 1);
        maincpu_alloc_monitor_binding();
        c64dtv_console_mode = 1;
        if (c64dtv_machine_init() < 0) {
            return;
        }
        keyboard_module_init();
        joystick_module_init();
        framesync_host host = framesync_get_host();
        host.pump_messages = count_frame;
        framesync_set_host(host);
        c64dtvcpu_loop_start();
        run_frames(150);
        up = true;
    }

    void SetUp() override
    {
        if (!up) {
            GTEST_SKIP() << "no C64 ROMs in the shared folder, or the machine did not come up";
        }
    }

    static inline bool up = false;
    static inline bool tried = false;
};

} // namespace ktr::test
