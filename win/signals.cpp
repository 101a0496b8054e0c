// Signal handling of the user interface.
#include "win/signals.h"

#include <csignal>
#include <cstdio>

#include "host/process.h"
#include "core/log.h"

namespace ktr {

namespace {

void (*stop_output_hook)() = nullptr;
struct sigaction kept_interrupt {};
bool hooked = false;

// Runs from the program's own loop (not from the handler). A termination asked for by the system
// or a terminal must not wait for somebody to answer a box, so the text goes to the log only.
void termination_notice(int signo)
{
    char text[96];
    log_write_default("%s", signals_fatal_text(signo, text, sizeof text));
}

} // namespace

const char *signals_fatal_text(int signo, char *buffer, int size)
{
    const char *name = signo == SIGINT    ? "SIGINT"
                       : signo == SIGTERM ? "SIGTERM"
                       : signo == SIGHUP  ? "SIGHUP"
                                          : "signal";
    std::snprintf(buffer, static_cast<std::size_t>(size), "Received %s (%d), exiting.", name, signo);
    return buffer;
}

void signals_install(int keep_crashes)
{
    winhost_install_signals(keep_crashes, log_file_descriptor());
    winhost_set_termination_notice(termination_notice);
}

void signals_set_monitor_stop_hook(void (*stop_output)())
{
    stop_output_hook = stop_output;
}

void signals_monitor_break_handler(int)
{
    // Only a flag is raised: the listing ends at its next line. The handler stays installed.
    if (stop_output_hook != nullptr) {
        stop_output_hook();
    }
}

void signals_hook_monitor_break()
{
    if (hooked) {
        return;
    }
    struct sigaction sa {};
    sa.sa_handler = signals_monitor_break_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, &kept_interrupt) == 0) {
        hooked = true;
    }
}

void signals_unhook_monitor_break()
{
    if (hooked) {
        sigaction(SIGINT, &kept_interrupt, nullptr);
        hooked = false;
    }
}

} // namespace ktr
