// Machine control: the one way to reset the emulated machine, and the JAM report.
#include "core/machine.h"

#include "core/maincpu.h"
#include "core/mem.h"

#include <cstdarg>
#include <cstdio>

namespace ktr {

int jam_never_ask = 0;
int (*machine_jam_dialog)(const char *text) = nullptr;

namespace {

void machine_log_message(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

void machine_request_reset(int mode)
{
    machine_reset_now(mode);
}

void machine_reset_now(int mode)
{
    jam_never_ask = 0;
    if (mode == MACHINE_RESET_MODE_HARD) {
        if (mem_map.power_up_fill) {
            mem_map.power_up_fill();
        }
        mode = MACHINE_RESET_MODE_SOFT;
    }
    if (mode == MACHINE_RESET_MODE_SOFT) {
        interrupt_request_reset(maincpu_interrupts);
    }
}

void machine_apply_reset_event(const std::uint8_t *data)
{
    int mode = static_cast<int>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24));
    machine_reset_now(mode);
}

void maincpu_machine_reset_hook()
{
    machine_log_message("Main CPU: RESET.");
}

int machine_report_jam(const char *format, ...)
{
    if (jam_never_ask) {
        return JAM_CONTINUE;
    }
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    int answer = machine_jam_dialog ? machine_jam_dialog(text) : -1;
    switch (answer) {
    case 0:
        return JAM_RESET;
    case 1:
        return JAM_HARD_RESET;
    case 2:
        return JAM_MONITOR;
    default:
        jam_never_ask = 1;
        return JAM_CONTINUE;
    }
}

} // namespace ktr
