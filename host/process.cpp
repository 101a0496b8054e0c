// Process-level host services on Linux: help output, exit handler, signals.
#include "host/process.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "core/shutdown.h"
#include "core/log.h"

namespace ktr {

namespace {

volatile std::sig_atomic_t pending_signal = 0;
std::atomic<bool> exit_handler_ran{false};

void termination_handler(int signo)
{
    if (pending_signal != 0) {
        // Asked twice: the first request was not served, end now without the shutdown list.
        _exit(128 + signo);
    }
    pending_signal = signo;
}

void crash_handler(int signo)
{
    // The program state cannot be trusted here: no shutdown list (it might save broken settings).
    static const char text[] = "\nktr: fatal signal, exiting.\n";
    ssize_t r = write(STDERR_FILENO, text, sizeof text - 1);
    (void)r;
    _exit(128 + signo);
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

void ui_show_help(int count, const option_row *rows)
{
    std::fputs("\nAvailable command-line options:\n\n", stdout);
    for (int i = 0; i < count; ++i) {
        const option_row &row = rows[i];
        std::fputs(row.name, stdout);
        const char *param = lang_text_of(row.param_text_id);
        if (row.need_arg && param != nullptr && *param != '\0') {
            std::fputc(' ', stdout);
            std::fputs(param, stdout);
        }
        const char *desc = lang_text_of(row.description_id);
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
    log_write_default("\nExiting...");
    machine_release_all();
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

void winhost_install_signals(int core_dump)
{
    install(SIGINT, termination_handler);
    install(SIGTERM, termination_handler);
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
        winhost_exit(128 + signo);
    }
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
