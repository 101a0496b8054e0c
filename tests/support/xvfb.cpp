// A private X server (Xvfb) for tests that need a real display, and running the programs on it.
#include "tests/support/xvfb.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace ktr::test {

namespace {

std::vector<char *> argv_of(std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The environment with DISPLAY replaced. A program built with the address sanitizer leaves the
// leak check out: the X client libraries keep allocations to the end that are not ours to free.
std::vector<std::string> environment_with_display(const std::string &display)
{
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = entry + ":";
        } else if (entry.rfind("DISPLAY=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back(asan + "detect_leaks=0");
    env.push_back("DISPLAY=" + display);
    return env;
}

// Output of a command run with DISPLAY set, and its exit code.
int run_capture(std::vector<std::string> args, const std::string &display, std::string *output)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env = environment_with_display(display);
    std::vector<char *> envp = argv_of(env);
    std::vector<char *> argv = argv_of(args);
    pid_t pid = -1;
    const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        if (output != nullptr) {
            output->append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool have_program(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (access((folder + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

Xvfb::Xvfb()
{
    if (!have_program("Xvfb")) {
        return;
    }
    // A server that said it is ready can still refuse its first clients on a busy machine; a program
    // started then falls back to a display nobody sees. Only a server that took a client is used.
    for (int attempt = 0; attempt < 3 && !available(); ++attempt) {
        if (start() && accepts_clients()) {
            return;
        }
        stop();
    }
}

bool Xvfb::start()
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    // -displayfd: the server picks a free display and writes its number to the pipe once it is ready.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp"};
    std::vector<char *> argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int r = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (r != 0) {
        pid_ = -1;
        close(fds[0]);
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(fds[0]);
    if (!number.empty()) {
        display_ = ":" + number;
    }
    return available();
}

bool Xvfb::accepts_clients() const
{
    if (!have_program("xdotool")) {
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        if (run_capture({"xdotool", "getdisplaygeometry"}, display_, nullptr) == 0) {
            return true;
        }
        if (!running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool Xvfb::running() const
{
    return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void Xvfb::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    display_.clear();
}

Xvfb::~Xvfb()
{
    stop();
}

std::vector<std::string> Xvfb::find_windows(const std::string &name) const
{
    std::string out;
    run_capture({"xdotool", "search", "--name", name}, display_, &out);
    std::vector<std::string> ids;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty()) {
            ids.push_back(line);
        }
    }
    return ids;
}

std::vector<std::string> Xvfb::wait_for_windows(const std::string &name, int timeout_ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> ids = find_windows(name);
    while (ids.empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ids = find_windows(name);
    }
    return ids;
}

std::vector<std::string> Xvfb::wait_for_program_window(spawned &p, const std::string &name, int timeout_ms,
                                                     std::string *why) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<std::string> ids = find_windows(name);
    bool ended = false;
    while (ids.empty() && !ended && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ids = find_windows(name);
        ended = ids.empty() && wait_for_end(p, 0);
    }
    if (ids.empty() && why != nullptr) {
        *why = std::string("no window appeared") + (ended ? " (the program ended)" : "") +
               (running() ? "" : " (the X server ended)");
    }
    return ids;
}

int Xvfb::xdotool(const std::vector<std::string> &args) const
{
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return run_capture(all, display_, nullptr);
}

spawned spawn_on_display(const std::string &program, const std::vector<std::string> &args, const std::string &display,
                         const std::string &folder)
{
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv = argv_of(all);
    std::vector<std::string> env = environment_with_display(display);
    std::vector<char *> envp = argv_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    spawned p;
    if (posix_spawn(&p.pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) {
        p.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return p;
}

bool wait_for_end(spawned &p, int timeout_ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid) {
            p.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            p.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        }
        if (r < 0 || std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool group_alive(const spawned &p)
{
    return p.pid > 0 && kill(-p.pid, 0) == 0;
}

void kill_group(const spawned &p)
{
    if (p.pid > 0) {
        kill(-p.pid, SIGKILL);
        int status = 0;
        waitpid(p.pid, &status, WNOHANG);
    }
}

} // namespace ktr::test
