// A whole machine brought up in-process through the program's own start-up, for test harnesses and
// benchmarks: the shared folder's ROMs, no sound device, warp, no settings file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/session.h"
#include "core/machine.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "win/uiwin.h"

namespace ktr::test {

struct machine_session {
    std::vector<std::string> args;
    std::vector<char *> argv;

    // roms holds C64/ and DRIVES/; console false opens the windows. Extra options follow the
    // harness's own. False when a start-up step failed.
    bool open(const machine_ops &machine, const std::string &roms, bool console = true,
              const std::vector<std::string> &extra = {})
    {
        args = {"ktr", "-directory", roms + "/C64;" + roms + "/DRIVES;$$", "-sounddev", "dummy", "-warp",
                "-logfile", "/dev/null"};
        if (console) {
            args.insert(args.begin() + 1, "-console");
        }
        args.insert(args.end(), extra.begin(), extra.end());
        argv.clear();
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        session_config config;
        config.machine = &machine;
        config.argc = static_cast<int>(args.size());
        config.argv = argv.data();
        config.read_settings_file = false;
        config.exit_handler = false;
        return session_open(config) == 0;
    }
};

// A machine in its window on the scripted back end, brought up once per test program through the
// program's start-up with its windows; every later call hard-resets it, so that each repeat of a
// test starts from power-on (a second start-up of the windows in one process is not needed).
struct window_machine {
    machine_session session;
    hostui_script_backend *script = nullptr;
    int window = 0;
    int state = 0; // 0 not tried, 1 running, -1 failed

    bool up(const machine_ops &machine, const std::string &roms, const std::vector<std::string> &extra)
    {
        if (state > 0) {
            machine_request_reset(MACHINE_RESET_MODE_HARD);
            return true;
        }
        if (state < 0) {
            return false;
        }
        state = -1;
        auto backend = std::make_unique<hostui_script_backend>(1000000u);
        script = backend.get();
        hostui_set_backend(std::move(backend));
        if (!session.open(machine, roms, false, extra) || uiwin_window_count() == 0) {
            return false;
        }
        window = uiwin_slot(0)->window;
        machine.loop_start();
        state = 1;
        return window != 0;
    }
};

} // namespace ktr::test
