// A private X server (Xvfb) for tests that need a real display, and running the programs on it.
#include "tests/support/xvfb.h"

#include "tests/support/program_run.h"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Starts a private X server, launches programs on it and watches them from outside, through
// xdotool, screenshots and the files that hold their output. Short-lived tools go through one
// helper that waits for them and captures what they print, while a tested program runs on in a
// process group of its own. The waits share one polling loop: a check takes a fresh look, stores
// it in a local variable, and the failure message reads that variable. The server's pid and
// display string are set and cleared together, so a stopped server counts as unavailable.
extern char **environ;

namespace ktr::test {

namespace {

// The pointers lead into the strings of args, so that vector must outlive the result and stay
// unchanged until the spawn call has returned. The closing null marks the end of the list for
// posix_spawn.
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
            // An inherited value is kept and ours goes behind it after a colon, where the later
            // setting wins: "ASAN_OPTIONS=a=1" becomes "ASAN_OPTIONS=a=1:detect_leaks=0". Without
            // one, the entry is just "ASAN_OPTIONS=detect_leaks=0".
            asan = entry + ":";
        } else if (entry.rfind("DISPLAY=", 0) != 0) {
            env.push_back(entry);
        }
    }
    env.push_back(asan + "detect_leaks=0");
    env.push_back("DISPLAY=" + display);
    // The programs tell what their interface shows, for the tests' waits.
    env.push_back("KTR_UI_TRACE=1");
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
    // Our copy of the write end has to go before the loop below, or read would never return 0.
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return -1;
    }
    char buffer[256];
    ssize_t n = 0;
    // The pipe is drained before waitpid, since a command with more output than the pipe holds
    // would block in its write and never end. Output is read even when nobody wants it.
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

// The check runs at least once, even with a limit of zero, and may run again right after it
// failed, so it must bear repeated calls.
bool poll_until(const std::function<bool()> &check, std::chrono::milliseconds limit, std::chrono::milliseconds step)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!check()) {
        if (std::chrono::steady_clock::now() >= until) {
            // The last pause or a slow check may have carried us past the limit, so one more look
            // decides and a condition met meanwhile still counts.
            return check();
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

::testing::AssertionResult wait_for(const std::string &what, const std::function<bool()> &check,
                                    const std::function<std::string()> &now, std::chrono::milliseconds limit)
{
    if (poll_until(check, limit)) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    // Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5 s.
    failure << "waited " << limit.count() / 1000.0 << " s for " << what;
    if (now) {
        // Called only after the last check, so variables shared by both functions hold what that
        // check saw.
        failure << "; " << now();
    }
    return failure;
}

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
    restart();
}

bool Xvfb::restart()
{
    // The old server is ended and reaped first; pid_ would otherwise be overwritten and the
    // process lost.
    stop();
    if (!have_program("Xvfb")) {
        return false;
    }
    // A server that said it is ready can still refuse its first clients on a busy machine; a program
    // started then falls back to a display nobody sees. Only a server that took a client is used.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (start() && accepts_clients()) {
            return true;
        }
        // A failed attempt can leave a live process behind, for one a server that never named its
        // display, so it is ended before the next try.
        stop();
    }
    return false;
}

// Returns once the server has written its display number, closed the pipe, or stayed silent for 30
// seconds. On failure the process may still run; restart() cleans it up.
bool Xvfb::start()
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    // -displayfd: the server picks a free display and writes its number to the pipe once it is ready.
    // -noreset: a server resets when its last client leaves, and for that moment refuses new ones; the probe
    // below is such a client, and the program started right after it would find no display.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24",
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char *> argv = argv_of(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only the read end is closed in the child. The write end must stay open there under the same
    // number, because -displayfd names it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int r = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With our write end closed, a server that dies early ends the pipe, and the loop below stops
    // at once instead of waiting out its time.
    close(fds[1]);
    if (r != 0) {
        pid_ = -1;
        close(fds[0]);
        return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 30 seconds apply to each byte, not to the whole number. The digits end at the line
    // break, so "5\n" gives the display ":5".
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
    // Without xdotool there is nothing to probe with, so the server's own word that it is ready
    // has to do.
    if (!have_program("xdotool")) {
        return true;
    }
    bool accepted = false;
    poll_until([&] {
        accepted = run_capture({"xdotool", "getdisplaygeometry"}, display_, nullptr) == 0;
        // A server that has ended will not take clients any more, so the wait stops early and the
        // result stays false.
        return accepted || !running();
    }, std::chrono::seconds(30), std::chrono::milliseconds(100));
    return accepted;
}

// An ended child still answers signal 0 until it is reaped, so waitpid has the last word: 0 means
// it is still running. If it has ended, this call reaps it, and later calls find no such process.
bool Xvfb::running() const
{
    return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

void Xvfb::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Waits without a limit for the server to end, which also reaps it.
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    display_.clear();
}

Xvfb::~Xvfb()
{
    stop();
}

// xdotool reads the name as a regular expression, so characters such as "(" or "." have their
// special meaning. Its exit code is not looked at: no match simply leaves the output, and so the
// list, empty.
std::vector<std::string> Xvfb::find_windows(const std::string &name, bool visible_only) const
{
    std::string out;
    std::vector<std::string> args = {"xdotool", "search"};
    if (visible_only) {
        args.push_back("--onlyvisible");
    }
    args.insert(args.end(), {"--name", name});
    run_capture(args, display_, &out);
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
    std::vector<std::string> ids;
    // The list is assigned inside the check, so what is returned is the result of the last search.
    poll_until([&] { return !(ids = find_windows(name)).empty(); }, std::chrono::milliseconds(timeout_ms));
    return ids;
}

std::vector<std::string> Xvfb::wait_for_program_window(spawned &p, const std::string &name, int timeout_ms,
                                                     std::string *why) const
{
    std::vector<std::string> ids;
    bool ended = false;
    poll_until([&] {
        ids = find_windows(name);
        // The program is looked at only when no window was found, so a window wins over an end.
        // Zero milliseconds makes this a look without a pause; if the program has ended, it is
        // reaped here and p receives its exit code or signal.
        ended = ids.empty() && wait_for_end(p, 0);
        return !ids.empty() || ended;
    }, std::chrono::milliseconds(timeout_ms));
    if (ids.empty() && why != nullptr) {
        *why = std::string("no window appeared") + (ended ? " (the program ended)" : "") +
               (running() ? "" : " (the X server ended)");
    }
    return ids;
}

// Gives -1 when xdotool could not be started or was ended by a signal.
int Xvfb::xdotool(const std::vector<std::string> &args) const
{
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return run_capture(all, display_, nullptr);
}

std::string Xvfb::xdotool_output(const std::vector<std::string> &args) const
{
    std::vector<std::string> all = {"xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    std::string out;
    run_capture(all, display_, &out);
    return out;
}

std::string Xvfb::title_of(const std::string &id) const
{
    std::string title = xdotool_output({"getwindowname", id});
    // xdotool ends the name with a line break, which would spoil an exact comparison.
    while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) {
        title.pop_back();
    }
    return title;
}

::testing::AssertionResult Xvfb::wait_for_title(const std::string &id, const std::string &text,
                                                std::chrono::milliseconds limit) const
{
    std::string title;
    return wait_for(
        "the window's title to hold \"" + text + "\"",
        [&] { return (title = title_of(id)).find(text) != std::string::npos; },
        [&] { return "it is \"" + title + "\""; }, limit);
}

// With --shell, xdotool prints NAME=value lines. "WIDTH=640" splits at the "=" into the name WIDTH
// and the value 640; lines with other names are passed over, and a field that no line names keeps
// its -1.
window_geometry Xvfb::geometry_of(const std::string &id) const
{
    std::stringstream lines(xdotool_output({"getwindowgeometry", "--shell", id}));
    window_geometry g;
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (name == "X") {
            g.x = value;
        } else if (name == "Y") {
            g.y = value;
        } else if (name == "WIDTH") {
            g.width = value;
        } else if (name == "HEIGHT") {
            g.height = value;
        }
    }
    return g;
}

::testing::AssertionResult Xvfb::wait_for_geometry(const std::string &id, const std::string &what,
                                                   const std::function<bool(const window_geometry &)> &check,
                                                   std::chrono::milliseconds limit) const
{
    window_geometry g;
    return wait_for(
        what, [&] { return check(g = geometry_of(id)); },
        [&] {
            return "the window is " + std::to_string(g.width) + "x" + std::to_string(g.height) + " at " +
                   std::to_string(g.x) + "," + std::to_string(g.y);
        },
        limit);
}

screen_shot Xvfb::take_screen(const std::filesystem::path &folder, const std::string &window) const
{
    const std::filesystem::path shot = folder / "shot.ppm";
    std::error_code ignored;
    // An earlier screenshot must not stay, or a failed import would go unnoticed and the old
    // picture would be read as the new one.
    std::filesystem::remove(shot, ignored);
    run_capture({"import", "-window", window, "-depth", "8", "ppm:" + shot.string()}, display_, nullptr);
    std::ifstream in(shot, std::ios::binary);
    std::string magic;
    screen_shot s;
    int max = 0;
    in >> magic >> s.width >> s.height >> max;
    // Exactly one whitespace byte separates the header from the pixel data. Skipping more could
    // swallow pixels whose value happens to look like a space.
    in.get();
    // Only binary PPM with one byte per channel is read. This also catches a missing file, where
    // the header fields stay empty or zero.
    if (magic != "P6" || max != 255 || s.width <= 0 || s.height <= 0) {
        return {};
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(s.width) * s.height * 3);
    // A file cut short gives an empty screenshot, not a partly filled one.
    if (!in.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        return {};
    }
    s.pixels.reserve(rgb.size() / 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        // Red goes to the top: the bytes 0x12, 0x34, 0x56 become 0x123456.
        s.pixels.push_back((static_cast<long>(rgb[i]) << 16) | (rgb[i + 1] << 8) | rgb[i + 2]);
    }
    return s;
}

::testing::AssertionResult Xvfb::wait_for_pixel(const std::filesystem::path &folder, int px, int py,
                                                const std::string &what, const std::function<bool(long)> &check,
                                                std::chrono::milliseconds limit) const
{
    // A failed screenshot or a point outside it gives -1, and the check is called with that too,
    // so it should accept only real colours.
    long colour = -1;
    return wait_for(
        what + " at " + std::to_string(px) + "," + std::to_string(py),
        [&] { return check(colour = take_screen(folder).at(px, py)); },
        [&] {
            std::ostringstream s;
            s << "the pixel is " << std::hex << colour;
            return s.str();
        },
        limit);
}

// Searches from the end for "ui: " at the start of a line. A hit in the middle of a line is cut
// off together with all that follows, and the search goes on in the text before it: "ui: -\nx ui:
// y" gives "-".
std::string ui_state(const std::string &error_output)
{
    const std::size_t at = error_output.rfind("ui: ");
    if (at == std::string::npos || (at > 0 && error_output[at - 1] != '\n')) {
        return at == std::string::npos ? std::string() : ui_state(error_output.substr(0, at));
    }
    const std::size_t end = error_output.find('\n', at);
    // The state starts after the four characters of "ui: " and runs to the line break, or to the
    // end of the text when the last line has none yet.
    return error_output.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

::testing::AssertionResult wait_for_ui(const std::filesystem::path &error_output, const std::string &what,
                                       const std::function<bool(const std::string &)> &check,
                                       std::chrono::milliseconds limit)
{
    std::string state;
    return wait_for(
        what, [&] { return check(state = ui_state(read_text_file(error_output))); },
        [&] { return "the interface shows \"" + state + "\""; }, limit);
}

::testing::AssertionResult wait_for_text(const std::filesystem::path &file, const std::string &text,
                                         std::chrono::milliseconds limit)
{
    return wait_for(
        "\"" + text + "\" in " + file.filename().string(),
        [&] { return read_text_file(file).find(text) != std::string::npos; },
        [&] { return "it holds:\n" + read_text_file(file); }, limit);
}

::testing::AssertionResult wait_for_file(const std::filesystem::path &file, const std::string &what,
                                         const std::function<bool(std::uintmax_t)> &size_ok,
                                         std::chrono::milliseconds limit)
{
    // No real file has this size, so the first look can never count as steady and two looks are
    // needed.
    std::uintmax_t last = static_cast<std::uintmax_t>(-1);
    std::uintmax_t size = 0;
    bool there = false;
    return wait_for(
        what,
        [&] {
            std::error_code ec;
            size = std::filesystem::file_size(file, ec);
            there = !ec;
            // Sizes of 0, 4096, 8192 and 8192 on successive looks succeed at the fourth, provided
            // size_ok accepts 8192. A file that vanishes in between starts the comparison afresh.
            const bool steady = there && size == last && size_ok(size);
            last = there ? size : static_cast<std::uintmax_t>(-1);
            return steady;
        },
        [&] { return there ? file.filename().string() + " has " + std::to_string(size) + " bytes" : "there is no " + file.filename().string(); },
        limit);
}

// Returns without waiting for the program. It is started by its path, with no search of PATH, and
// stdout and stderr in the folder are emptied first, so two programs running at once need separate
// folders.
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
    // Group 0 means a new group whose id is the child's own pid. group_alive and kill_group rely
    // on this when they address -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    // A child inherits the blocked signals of its parent; the empty mask lets signals such as
    // SIGTERM reach it whatever the test has blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    // The group and the mask set above take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    spawned p;
    if (posix_spawn(&p.pid, program.c_str(), &actions, &attr, argv.data(), envp.data()) != 0) {
        // A pid of -1 marks a failed start, which group_alive and kill_group check for.
        p.pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return p;
}

// Reaps the program when it has ended and notes how: after SIGKILL, exit_code is -1 and signal is
// 9. A timeout of 0 looks without sleeping.
bool wait_for_end(spawned &p, int timeout_ms)
{
    bool ended = false;
    poll_until([&] {
        int status = 0;
        const pid_t r = waitpid(p.pid, &status, WNOHANG);
        if (r == p.pid) {
            p.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            p.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            ended = true;
        }
        // An error from waitpid, as when there is no such child, ends the polling too, but the
        // result is then false and p stays unchanged.
        return ended || r < 0;
    }, std::chrono::milliseconds(timeout_ms), std::chrono::milliseconds(20));
    return ended;
}

bool group_alive(const spawned &p)
{
    // Signal 0 only tests for existence. The guard matters because negating -1 would address
    // process 1, and 0 would address the caller's own group.
    return p.pid > 0 && kill(-p.pid, 0) == 0;
}

void kill_group(const spawned &p)
{
    if (p.pid > 0) {
        kill(-p.pid, SIGKILL);
        int status = 0;
        // Reaps the program if it is already gone, without blocking when it is not.
        waitpid(p.pid, &status, WNOHANG);
    }
}

} // namespace ktr::test
