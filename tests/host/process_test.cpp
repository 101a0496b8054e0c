// Termination signals in a child process: a second signal while the shutdown list runs does not cut it short,
// one after five seconds of shutdown ends the process at once, and a main loop that never looks at the request
// still has its shutdown list run (by the watchdog) and ends with the signal's code.
#include "host/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace ktr;

int report_fd = -1;
int control_fd = -1;

void report(char c)
{
    ssize_t n = write(report_fd, &c, 1);
    (void)n;
}

// The shutdown list of the child: says it began, waits for the parent's go (or the end of the pipe), says it
// ended.
void waiting_shutdown()
{
    report('S');
    char c = 0;
    while (read(control_fd, &c, 1) < 0 && errno == EINTR) {
    }
    report('D');
}

void quick_shutdown()
{
    report('D');
}

struct child {
    pid_t pid = -1;
    int reports = -1;
    int control = -1;
};

enum class child_loop { waits_for_signal, never_looks };

child start_child(void (*action)(), child_loop loop)
{
    int to_parent[2];
    int to_child[2];
    if (pipe(to_parent) != 0 || pipe(to_child) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    child c;
    c.pid = fork();
    if (c.pid == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        report_fd = to_parent[1];
        control_fd = to_child[0];
        winhost_set_exit_action(action);
        winhost_install_signals(1, -1);
        winhost_install_exit_handler();
        report('R');
        if (loop == child_loop::waits_for_signal) {
            winhost_wait_for_exit();
        }
        // A loop of the program's own that never reaches a point where the request is looked at.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    close(to_parent[1]);
    close(to_child[0]);
    c.reports = to_parent[0];
    c.control = to_child[1];
    return c;
}

// The next report of the child, or 0 when it ended (or nothing came for a minute).
char next_report(const child &c)
{
    pollfd p{c.reports, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) {
        return 0;
    }
    char r = 0;
    return read(c.reports, &r, 1) == 1 ? r : 0;
}

// The exit code, -1 when a signal ended it.
int finish(child &c)
{
    int status = 0;
    waitpid(c.pid, &status, 0);
    close(c.reports);
    close(c.control);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationSignals, ASecondSignalWhileTheShutdownRunsIsIgnored)
{
    for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        child c = start_child(waiting_shutdown, child_loop::waits_for_signal);
        ASSERT_GT(c.pid, 0);
        ASSERT_EQ(next_report(c), 'R');
        kill(c.pid, signo);
        ASSERT_EQ(next_report(c), 'S');
        kill(c.pid, signo);
        kill(c.pid, SIGTERM);
        char go = 1;
        ASSERT_EQ(write(c.control, &go, 1), 1);
        EXPECT_EQ(next_report(c), 'D') << "the shutdown list was cut short";
        EXPECT_EQ(finish(c), 128 + signo);
    }
}

// Requests that are both pending when the process next runs (sent while it was stopped or not scheduled) are one
// request: the first one taken is not overtaken by the other's handler, and the code and the message agree.
TEST(TerminationSignals, TwoRequestsPendingAtOnceEndWithTheFirstTaken)
{
    const struct {
        int first, second, code;
    } cases[] = {{SIGINT, SIGTERM, 128 + SIGINT}, {SIGHUP, SIGTERM, 128 + SIGHUP}, {SIGHUP, SIGINT, 128 + SIGHUP}};
    for (const auto &k : cases) {
        SCOPED_TRACE(std::to_string(k.first) + " then " + std::to_string(k.second));
        child c = start_child(quick_shutdown, child_loop::waits_for_signal);
        ASSERT_GT(c.pid, 0);
        ASSERT_EQ(next_report(c), 'R');
        kill(c.pid, SIGSTOP);
        kill(c.pid, k.first);
        kill(c.pid, k.second);
        kill(c.pid, SIGCONT);
        EXPECT_EQ(next_report(c), 'D');
        EXPECT_EQ(finish(c), k.code);
    }
}

TEST(TerminationSignals, ASignalAfterFiveSecondsOfShutdownEndsAtOnce)
{
    child c = start_child(waiting_shutdown, child_loop::waits_for_signal);
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(next_report(c), 'R');
    kill(c.pid, SIGTERM);
    ASSERT_EQ(next_report(c), 'S');
    std::this_thread::sleep_for(std::chrono::milliseconds(5200));
    kill(c.pid, SIGINT);
    EXPECT_EQ(next_report(c), 0) << "the stuck shutdown went on";
    EXPECT_EQ(finish(c), 128 + SIGINT);
}

TEST(TerminationSignals, AMainLoopThatNeverLooksStillRunsTheShutdownList)
{
    child c = start_child(quick_shutdown, child_loop::never_looks);
    ASSERT_GT(c.pid, 0);
    ASSERT_EQ(next_report(c), 'R');
    kill(c.pid, SIGTERM);
    EXPECT_EQ(next_report(c), 'D') << "the shutdown list did not run";
    EXPECT_EQ(finish(c), 128 + SIGTERM);
}

} // namespace
