// Process-level host services on Linux: help output, exit handler, signals.
#include "host/process.h"

#include "host/hostlog.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <system_error>
#include <thread>
#include <ctime>


namespace ktr {

namespace {

// Set by the signal handler, read by the main loop and the watchdog thread.
std::atomic<int> pending_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile int crash_log_fd = -1;
void (*termination_notice)(int signo) = nullptr;
bool priority_refusal_logged = false;
// What the program runs at exit: its shutdown list.
void (*exit_action)() = nullptr;

// The exit handler runs once, in one thread; a second caller waits until it is done.
enum exit_state : int { EXIT_NOT_RUN = 0, EXIT_RUNNING = 1, EXIT_DONE = 2 };
std::atomic<int> exit_handler_state{EXIT_NOT_RUN};
std::atomic<pthread_t> exit_handler_thread{};
// The watchdog runs the exit handler and ends the process itself (with _exit, skipping the static destructors).
std::atomic<bool> watchdog_runs_exit{false};

// When the shutdown began (the first termination signal, or the exit handler), on the monotonic clock;
// 0 while the program runs. The signal handler reads and sets it, so it must be lock-free.
std::atomic<long long> shutdown_began_ns{0};
static_assert(std::atomic<long long>::is_always_lock_free);
std::atomic<bool> termination_handlers_installed{false};

constexpr long long NS_PER_SECOND = 1000000000LL;
// A further signal while the shutdown runs is ignored: ending then would lose the disk tracks and printer
// pages still to be written. Only a shutdown that has run this long may be cut short by one.
constexpr long long HARD_EXIT_AFTER_NS = 5 * NS_PER_SECOND;
// The main loop notices a termination within a fraction of a second; one that has not after this long is stuck
// (a device looping on its own), and the watchdog runs the shutdown list itself.
constexpr int WATCHDOG_GRACE_MS = 2000;
// A shutdown after a signal that has not ended the process after this long ends it without the rest.
constexpr unsigned SHUTDOWN_DEADLINE_S = 30;

// Async-signal-safe.
long long monotonic_ns()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * NS_PER_SECOND + ts.tv_nsec;
}

// Marks the start of the shutdown unless it has begun already; async-signal-safe.
void mark_shutdown_begun()
{
    long long expected = 0;
    const long long now = monotonic_ns();
    shutdown_began_ns.compare_exchange_strong(expected, now != 0 ? now : 1);
}

void write_text(const char *text)
{
    std::size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    ssize_t r = write(STDERR_FILENO, text, n);
    if (crash_log_fd >= 0) {
        r = write(crash_log_fd, text, n);
    }
    (void)r;
}

// The watchdog thread sleeps on this until a termination signal posts it (sem_post is async-signal-safe).
sem_t watchdog_wake;
std::atomic<bool> watchdog_started{false};

void termination_handler(int signo)
{
    const long long began = shutdown_began_ns.load();
    if (began == 0) {
        mark_shutdown_begun();
        pending_signal = signo;
        if (watchdog_started.load()) {
            sem_post(&watchdog_wake);
        }
        return;
    }
    if (monotonic_ns() - began >= HARD_EXIT_AFTER_NS) {
        write_text("The shutdown takes too long: ending at once, what it has not written is lost.\n");
        _exit(128 + signo);
    }
    // Asked again while the shutdown runs: it goes on and writes what the program holds.
}

void deadline_handler(int)
{
    write_text("The shutdown did not end in time: ending at once, what it has not written is lost.\n");
    const int signo = pending_signal.load();
    _exit(128 + (signo != 0 ? signo : SIGTERM));
}

bool wait_for_state(int at_least, int ms)
{
    for (int waited = 0; waited < ms; waited += 20) {
        if (exit_handler_state.load() >= at_least) {
            return true;
        }
        timespec pause{0, 20 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return exit_handler_state.load() >= at_least;
}

// After a termination signal: when the main loop does not begin the shutdown in time (stuck in a loop that
// never reaches a point where it looks), the shutdown list runs here, and the process ends. Either way a
// shutdown that hangs ends the process at the deadline.
void watchdog_main()
{
    for (;;) {
        while (sem_wait(&watchdog_wake) != 0) {
        }
        if (pending_signal == 0) {
            continue;
        }
        signal(SIGALRM, deadline_handler);
        alarm(SHUTDOWN_DEADLINE_S);
        if (wait_for_state(EXIT_RUNNING, WATCHDOG_GRACE_MS)) {
            return;
        }
        const int signo = pending_signal;
        write_text("The program does not answer the termination request: saving its files and ending.\n");
        watchdog_runs_exit.store(true);
        winhost_exit_handler();
        std::fflush(nullptr);
        _exit(128 + signo);
    }
}

void start_watchdog()
{
    if (watchdog_started.load() || sem_init(&watchdog_wake, 0, 0) != 0) {
        return;
    }
    // The watchdog takes no signals: they belong to the main loop's thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        std::thread(watchdog_main).detach();
        watchdog_started.store(true);
    } catch (const std::system_error &) {
        // Without the thread the main loop's polling still serves every termination that reaches it.
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// What a crash can still do safely: one line to standard error and the log file, then the system's own
// way of ending (a core dump where allowed). No dialog, no exit handlers: the state is not to be
// trusted, and saving settings from it could spoil them.
void crash_handler(int signo)
{
    if (watchdog_runs_exit.load() && !pthread_equal(exit_handler_thread.load(), pthread_self())) {
        // The stuck loop tripped over what the watchdog's shutdown list released: this thread stops here, and
        // the watchdog ends the process once the list is done.
        for (;;) {
            pause();
        }
    }
    char line[96];
    static const char head[] = "Fatal signal ";
    std::size_t n = 0;
    for (const char *p = head; *p != '\0'; ++p) {
        line[n++] = *p;
    }
    char digits[8];
    int d = 0;
    int v = signo;
    do {
        digits[d++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && d < 8);
    while (d > 0) {
        line[n++] = digits[--d];
    }
    static const char tail[] = ", exiting.\n";
    for (const char *p = tail; *p != '\0'; ++p) {
        line[n++] = *p;
    }
    ssize_t r = write(STDERR_FILENO, line, n);
    if (crash_log_fd >= 0) {
        r = write(crash_log_fd, line, n);
    }
    (void)r;
    signal(signo, SIG_DFL);
    raise(signo);
}

void install(int signo, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    // No termination signal runs inside another's handler: with two already pending (sent while the process
    // was not running) the nested one would finish first and be taken for the first request.
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sa.sa_flags = 0;
    sigaction(signo, &sa, nullptr);
}

} // namespace

void winhost_exit_handler()
{
    int expected = EXIT_NOT_RUN;
    if (!exit_handler_state.compare_exchange_strong(expected, EXIT_RUNNING)) {
        // Running in another thread (the watchdog's, or the main loop's while the watchdog runs it): the
        // process must not go on to its static destructors under the list.
        if (expected == EXIT_RUNNING && !pthread_equal(exit_handler_thread.load(), pthread_self())) {
            // After the watchdog's run the watchdog ends the process: this thread must not go on to the static
            // destructors meanwhile.
            while (exit_handler_state.load() != EXIT_DONE || watchdog_runs_exit.load()) {
                timespec pause{0, 20 * 1000000L};
                nanosleep(&pause, nullptr);
            }
        }
        return;
    }
    exit_handler_thread.store(pthread_self());
    mark_shutdown_begun();
    if (!termination_handlers_installed.load()) {
        std::signal(SIGINT, SIG_IGN);
    }
    hostlog_write("\nExiting...");
    if (exit_action != nullptr) {
        exit_action();
    }
    exit_handler_state.store(EXIT_DONE);
}

void winhost_set_exit_action(void (*action)())
{
    exit_action = action;
}

int winhost_install_exit_handler()
{
    return std::atexit(winhost_exit_handler) == 0 ? 0 : -1;
}

void winhost_exit(int code)
{
    winhost_install_exit_handler();
    std::exit(code);
}

void winhost_install_signals(int core_dump, int log_fd)
{
    crash_log_fd = log_fd;
    start_watchdog();
    install(SIGINT, termination_handler);
    install(SIGTERM, termination_handler);
    install(SIGHUP, termination_handler);
    termination_handlers_installed.store(true);
    // A closed display connection or peer shows as a failed write, handled where it happens; the signal
    // would end the program without its exit handler.
    std::signal(SIGPIPE, SIG_IGN);
    if (core_dump == 0) {
        install(SIGSEGV, crash_handler);
        install(SIGILL, crash_handler);
        install(SIGFPE, crash_handler);
    }
    // A termination asked for earlier in start-up (held back while blocked) is now delivered.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int winhost_exit_requested()
{
    return pending_signal;
}

void winhost_poll_exit()
{
    int signo = pending_signal;
    // Once the shutdown runs, a part of it that polls must not begin another exit.
    if (signo != 0 && exit_handler_state.load() == EXIT_NOT_RUN) {
        if (termination_notice != nullptr) {
            termination_notice(signo);
        }
        winhost_exit(128 + signo);
    }
}

void winhost_set_termination_notice(void (*notice)(int signo))
{
    termination_notice = notice;
}

int winhost_raise_priority(winhost_priority *saved)
{
    saved->policy = sched_getscheduler(0);
    sched_getparam(0, &saved->param);
    errno = 0;
    saved->nice = getpriority(PRIO_PROCESS, 0);
    sched_param rt{};
    rt.sched_priority = sched_get_priority_min(SCHED_RR);
    if (sched_setscheduler(0, SCHED_RR, &rt) == 0) {
        return 2;
    }
    if (setpriority(PRIO_PROCESS, 0, -10) == 0) {
        return 1;
    }
    if (!priority_refusal_logged) {
        priority_refusal_logged = true;
        hostlog_write("Cannot raise the process priority (%s); timing goes on at normal priority.",
                          std::strerror(errno));
    }
    return -1;
}

void winhost_restore_priority(const winhost_priority *saved)
{
    sched_setscheduler(0, saved->policy, &saved->param);
    setpriority(PRIO_PROCESS, 0, saved->nice);
}

void winhost_wait_for_exit()
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    sigset_t wait_mask = old;
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    sigdelset(&wait_mask, SIGHUP);
    while (pending_signal == 0) {
        sigsuspend(&wait_mask);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    winhost_poll_exit();
    winhost_exit(1);
}

namespace {
std::string input_held;  // read past the last line taken
} // namespace

bool winhost_read_input_line(std::string *line, int nap_ms, void (*between)())
{
    line->clear();
    bool ended = false;
    for (;;) {
        const std::size_t end = input_held.find('\n');
        if (end != std::string::npos || (ended && !input_held.empty())) {
            line->assign(input_held, 0, end);
            input_held.erase(0, end != std::string::npos ? end + 1 : end);
            if (!line->empty() && line->back() == '\r') {
                line->pop_back();
            }
            return true;
        }
        if (ended) {
            return false;
        }
        pollfd wait{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&wait, 1, nap_ms);
        if (ready <= 0) {
            if (ready < 0 && errno != EINTR) {
                ended = true;
            } else if (between != nullptr) {
                between();
            }
            continue;
        }
        char block[4096];
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n > 0) {
            input_held.append(block, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ended = true;
        }
    }
}

} // namespace ktr
