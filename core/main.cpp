// Program start-up and shutdown.
#include "core/main.h"

#include "core/log.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// Brings up the host layer and then the log, writes the banner, and closes the log before the host
// layer goes down. The banner uses the default log, so no named log has to be opened for it.
constexpr const char *version_text = "0.1";
constexpr const char *revision_text = "1";

void log_banner()
{
    log_write_message(LOG_DEFAULT, "*** ZELKplus Version %s rev %s ***", version_text, revision_text);
    log_write_message(LOG_DEFAULT, " ");
    log_write_message(LOG_DEFAULT, "This is %s, emulating the %s.", winhost_program_name(), "C64");
    log_write_message(LOG_DEFAULT, " ");
    log_write_message(LOG_DEFAULT, "Written by the ZELKplus developers.");
    log_write_message(LOG_DEFAULT, " ");
    log_write_message(LOG_DEFAULT, "With thanks to everyone who documented the Commodore hardware.");
    log_write_message(LOG_DEFAULT, " ");
    log_write_message(LOG_DEFAULT, "This program is free software, distributed in the hope that it will be useful, "
                                   "but WITHOUT ANY WARRANTY.");
    log_write_message(LOG_DEFAULT, "See the \"About ZELKplus\" command for more info.");
    log_write_message(LOG_DEFAULT, " ");
}

} // namespace

int main_program(int argc, char **argv)
{
    winhost_startup(&argc, argv);
    // This fails when log_new_handle was called earlier, even if that log is closed again, or when
    // no log file can be opened.
    if (log_start() < 0) {
        winhost_startup_error("Cannot startup logging system.\n");
    }
    log_banner();
    // Also clears the mark that a name table exists, which would make a later log_start return -1.
    log_close_all();
    log_close_file();
    log_free_resources();
    winhost_shutdown();
    return 0;
}

} // namespace ktr
