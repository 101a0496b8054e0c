// A whole machine brought up in-process through the program's own start-up, for test harnesses and
// benchmarks: the shared folder's ROMs, no sound device, warp, no settings file.
#pragma once

#include <string>
#include <vector>

#include "app/session.h"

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

} // namespace ktr::test
