// Test helper: a whole program started in a child process on the scripted window back end, its
// start-up and shutdown steps recorded in order; the child ends by SIGTERM once the machine runs.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/session.h"
#include "app/shutdown.h"
#include "host/hostui.h"
#include "host/hostui_script.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace ktr::test {

// The start-up steps of a program with windows, in their order; the shutdown list follows.
inline const std::vector<std::string> windowed_startup_steps = {
    "host start-up", "exit handler", "interrupt status", "chip contexts", "alarm queue and clock guard",
    "system-file search path", "settings", "options", "factory values", "user interface early set-up",
    "language", "screenshot drivers and settings file", "logging", "command line", "banner",
    "user interface completion", "video completion", "modules", "signal handling", "ROM set log", "palette log",
    "graphics output log", "screenshot set-up", "serial device table", "monitor binding", "event history",
    "video set-up", "file-system device buffers and attach layer", "machine init", "console class", "keyboard",
    "joystick, disk images and virtual drives", "user interface final hook", "attach images",
};

inline int order_fd = -1;

inline void write_order_line(const std::string &line)
{
    const std::string text = line + "\n";
    ssize_t n = write(order_fd, text.data(), text.size());
    (void)n;
}

inline void record_startup_step(const char *label)
{
    write_order_line(std::string("start ") + label);
    // The last step: the machine is about to run; the termination ends it at the next poll.
    if (std::string(label) == "attach images") {
        kill(getpid(), SIGTERM);
    }
}

inline void record_shutdown_step(int n, const char *label)
{
    write_order_line(std::to_string(n) + " " + label);
}

using order_result = ktr::test::child_output;

// Runs the program's main around the machine in a child on the scripted back end, with the
// shared folder's ROMs.
inline order_result run_program_in_order(const machine_ops &machine, const std::string &roms,
                                         const std::filesystem::path &folder)
{
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        order_fd = fds[1];
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        winhost_set_program_folder(folder.c_str());
        hostui_set_backend(std::make_unique<hostui_script_backend>(1000000u));
        session_set_trace(record_startup_step);
        shutdown_set_trace(record_shutdown_step);
        std::vector<std::string> args = {"ktr", "-directory", roms + "/C64;" + roms + "/DRIVES;$$", "-sounddev",
                                         "dummy", "+sound"};
        std::vector<char *> argv;
        for (std::string &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::exit(main_program(machine, static_cast<int>(args.size()), argv.data()));
    }
    close(fds[1]);
    return ktr::test::collect_child(fds[0], pid);
}

// The whole expected record: every start-up step, then every shutdown step.
inline std::vector<std::string> expected_windowed_order()
{
    std::vector<std::string> out;
    for (const std::string &s : windowed_startup_steps) {
        out.push_back("start " + s);
    }
    int n = 0;
    for (const shutdown_step &s : shutdown_steps()) {
        out.push_back(std::to_string(++n) + " " + s.label);
    }
    return out;
}

} // namespace ktr::test
