// A private X server (Xvfb) for tests that need a real display, and running the programs on it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace ktr::test {

struct spawned;

class Xvfb {
public:
    // Starts the server on a free display; available() is false when Xvfb is not installed or fails.
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    bool available() const { return pid_ > 0 && !display_.empty(); }
    // Whether the server process is still there.
    bool running() const;
    const std::string &display() const { return display_; }  // e.g. ":5"

    // Ids of the server's windows whose name contains the text (xdotool); empty when none or no xdotool.
    std::vector<std::string> find_windows(const std::string &name) const;
    // The same, waiting at most timeout_ms for such a window to appear.
    std::vector<std::string> wait_for_windows(const std::string &name, int timeout_ms) const;
    // Waits at most timeout_ms for a window of the started program; when none appears, *why says
    // whether the program or the server ended meanwhile.
    std::vector<std::string> wait_for_program_window(spawned &p, const std::string &name, int timeout_ms,
                                                     std::string *why) const;
    // Runs xdotool with the arguments on this display; its exit code.
    int xdotool(const std::vector<std::string> &args) const;

private:
    bool start();
    bool accepts_clients() const;
    void stop();

    pid_t pid_ = -1;
    std::string display_;
};

// A program started in a process group of its own, with DISPLAY set, output to files of the folder.
struct spawned {
    pid_t pid = -1;
    int exit_code = -1;  // once ended: the exit code, or -1 when a signal ended it
    int signal = 0;      // the signal that ended it
};
spawned spawn_on_display(const std::string &program, const std::vector<std::string> &args, const std::string &display,
                         const std::string &folder);
// Waits at most timeout_ms for the program to end; false when it is still running.
bool wait_for_end(spawned &p, int timeout_ms);
// True when a process of the program's group still exists (a helper it left behind).
bool group_alive(const spawned &p);
// Ends what is left of the program's group.
void kill_group(const spawned &p);
// Whether a program is on the PATH.
bool have_program(const std::string &name);

} // namespace ktr::test
