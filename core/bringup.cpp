// The first start-up steps, shared by the session and the harnesses.
#include "core/bringup.h"

#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/sysfile.h"
#include "host/winhost.h"

namespace ktr {

namespace {

// Wraps the first start-up steps as thin calls into the host layer, the main processor, the
// system-file path and the settings registry. A step is named to the trace just before its work
// begins, so the last label seen belongs to the step that was running. The order between the
// functions is left to the caller; bringup_processor fixes its own three-part order inside.
void step(bringup_trace trace, const char *label)
{
    if (trace != nullptr) {
        trace(label);
    }
}

} // namespace

void bringup_host(int *argc, char **argv, bringup_trace trace)
{
    step(trace, "host start-up");
    winhost_startup(argc, argv);
}

void bringup_processor(const machine_ops *machine, bringup_trace trace)
{
    step(trace, "interrupt status");
    maincpu_create_int_status();
    if (machine != nullptr) {
        step(trace, "chip contexts");
        machine->create_chip_contexts();
    }
    step(trace, "alarm queue and clock guard");
    maincpu_create_alarm_queue_and_guard();
}

void bringup_system_file_path(const char *machine_name, bringup_trace trace)
{
    step(trace, "system-file search path");
    sysfile_setup(machine_name);
}

int bringup_settings(const char *machine_name, bringup_trace trace)
{
    step(trace, "settings");
    if (resource_setup(machine_name) < 0) {
        winhost_startup_error("Cannot initialize resource handling.\n");
        return -1;
    }
    return 0;
}

bool bringup_harness_processor(const machine_ops *machine)
{
    // The queue pointer doubles as the mark that the processor objects exist, so a second call
    // makes nothing twice.
    if (maincpu_alarm_queue != nullptr) {
        return false;
    }
    bringup_processor(machine);
    maincpu_alloc_monitor_binding();
    return true;
}

void bringup_release_processor()
{
    maincpu_free_alarm_queue_and_guard();
    maincpu_free_int_status();
}

} // namespace ktr
