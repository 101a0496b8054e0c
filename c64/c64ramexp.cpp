// Mutual exclusion and switching of the RAM expansions on the processor's lines.
#include "c64/c64ramexp.h"

#include "c64/c64_256k.h"
#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "c64/plus256k.h"
#include "c64/plus60k.h"
#include "core/machine.h"
#include "core/maincpu.h"

namespace ktr {

namespace {

// The name shown for the expansion that blocks `self`.
const char *blocker(cpu_lines_user self)
{
    switch (self) {
    case cpu_lines_user::c64_256k:
        return plus60k_enabled() ? "PLUS60K" : plus256k_enabled() ? "PLUS256K" : nullptr;
    case cpu_lines_user::plus60k:
        return c64_256k_enabled() ? "256K" : plus256k_enabled() ? "PLUS256K" : nullptr;
    case cpu_lines_user::plus256k:
        return plus60k_enabled() ? "PLUS60K" : c64_256k_enabled() ? "256K" : nullptr;
    }
    return nullptr;
}

// Once the machine exists; before that its start-up builds them.
void rebuild_tables()
{
    if (maincpu_interrupts != nullptr) {
        c64mem_build_tables();
    }
}

} // namespace

int c64ramexp_switch(cpu_lines_user self, int *enabled, int value, int (*activate)(), int (*deactivate)())
{
    const int on = value != 0 ? 1 : 0;
    if (on == *enabled) {
        return 0;
    }
    if (on != 0) {
        if (const char *other = blocker(self)) {
            expport_report_blocked("CPU-LINES", other);
            return -1;
        }
        if (activate() < 0) {
            return -1;
        }
    } else if (deactivate() < 0) {
        return -1;
    }
    *enabled = on;
    // The tables follow at once (no handler may reach freed RAM); the hard reset completes the change.
    rebuild_tables();
    machine_request_reset(1);
    return 0;
}

void c64ramexp_after_reactivation(bool enabled, bool on)
{
    if (enabled && !on) {
        rebuild_tables();
    }
}

} // namespace ktr
