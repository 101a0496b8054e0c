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


namespace ktr {

namespace {

volatile std::sig_atomic_t pending_signal = 0;
volatile int crash_log_fd = -1;
void (*termination_notice)(int signo) = nullptr;
bool priority_refusal_logged = false;
std::atomic<bool> exit_handler_ran{false};
// What the program runs at exit: its shutdown list.
void (*exit_action)() = nullptr;

void termination_handler(int signo)
{
    if (pending_signal != 0) {
        // Asked twice: the first request was not served, end now without the shutdown list.
        _exit(128 + signo);
    }
    pending_signal = signo;
}

// What a crash can still do safely: one line to standard error and the log file, then the system's own
// way of ending (a core dump where allowed). No dialog, no exit handlers: the state is not to be
// trusted, and saving settings from it could spoil them.
void crash_handler(int signo)
{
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
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(signo, &sa, nullptr);
}

} // namespace

void ui_show_help(int count, const option_row *rows, const char *(*text_of)(lang_text_ref))
{
    std::fputs("\n", stdout);
    std::fputs(text_of(lang_text_ref("Available command-line options:")), stdout);
    std::fputs("\n\n", stdout);
    for (int i = 0; i < count; ++i) {
        const option_row &row = rows[i];
        std::fputs(row.name, stdout);
        const char *param = text_of(row.param_text_id);
        if (row.need_arg && param != nullptr && *param != '\0') {
            std::fputc(' ', stdout);
            std::fputs(param, stdout);
        }
        const char *desc = text_of(row.description_id);
        std::fputs("\n\t", stdout);
        std::fputs(desc != nullptr ? desc : "<NULL>", stdout);
        std::fputc('\n', stdout);
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void winhost_exit_handler()
{
    if (exit_handler_ran.exchange(true)) {
        return;
    }
    std::signal(SIGINT, SIG_IGN);
    hostlog_write("\nExiting...");
    if (exit_action != nullptr) {
        exit_action();
    }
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
    install(SIGINT, termination_handler);
    install(SIGTERM, termination_handler);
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
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

int winhost_exit_requested()
{
    return pending_signal;
}

void winhost_poll_exit()
{
    int signo = pending_signal;
    if (signo != 0) {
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
    sigprocmask(SIG_BLOCK, &block, &old);
    sigset_t wait_mask = old;
    sigdelset(&wait_mask, SIGINT);
    sigdelset(&wait_mask, SIGTERM);
    while (pending_signal == 0) {
        sigsuspend(&wait_mask);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    winhost_poll_exit();
    winhost_exit(1);
}

} // namespace ktr
