// The program's main function: a session around the program's machine, then the main processor loop.
#include "app/main.h"

#include <cstdlib>

#include "app/session.h"
#include "core/alarm.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "host/process.h"
#include "video/raster.h"
#include "video/video_canvas.h"

namespace ktr {

namespace {

// A termination signal is only noted by its handler; the processor loop looks at it regularly
// between two instructions, where ending the process is safe.
constexpr CLOCK EXIT_POLL_CYCLES = 100000;
alarm *exit_poll_alarm = nullptr;

void exit_poll(CLOCK offset, void *)
{
    winhost_poll_exit();
    alarm_set(exit_poll_alarm, maincpu_clock + EXIT_POLL_CYCLES - (offset < EXIT_POLL_CYCLES ? offset : 0));
}

} // namespace

int main_run(const machine_ops &machine, int argc, char **argv)
{
    session_config config;
    config.machine = &machine;
    config.argc = argc;
    config.argv = argv;
    if (session_open(config) < 0) {
        return -1;
    }
    // With a window every reader of the frames asks for them (pictures, recordings, the window's updates).
    // Without one nothing is ever shown, yet the monitor's pictures read the frame as it stands: paint all.
    raster_skip_unseen_frames(video_canvas_headless() ? 0 : 1);
    // Without a machine there is no memory for the processor: wait for the end of the process.
    if (mem_map.read_tab == nullptr) {
        winhost_wait_for_exit();
    }
    log_write_default("Main CPU: starting at ($FFFC).");
    exit_poll_alarm = alarm_create(maincpu_alarm_queue, "ExitPoll", exit_poll, nullptr);
    alarm_set(exit_poll_alarm, maincpu_clock + EXIT_POLL_CYCLES);
    machine.run_loop();
    std::abort();
}

int main_program(const machine_ops &machine, int argc, char **argv)
{
    int r = main_run(machine, argc, argv);
    // The process ends when this returns: the exit handler must run before the destructors of what
    // start-up created.
    winhost_install_exit_handler();
    return r < 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}

} // namespace ktr
