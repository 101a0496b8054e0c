// Machine control: reset requests go through the event history and netplay; the JAM report.
#include "core/machine.h"

#include <cstdarg>

#include "core/event.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/network.h"

namespace ktr {

// Carries resets from a request to the emulated machine and answers processor jams. A request
// passes through the event history or the netplay queue; machine_reset_now then does the
// machine-level work and raises a reset on the interrupt status, and the processor's own reset
// calls maincpu_machine_reset_hook, which runs the installed hooks. The two halves share
// jam_never_ask: a jam answer can set it and machine_reset_now clears it.
int jam_never_ask = 0;
int (*machine_jam_dialog)(const char *text) = nullptr;
machine_reset_hooks machine_hooks;
const machine_ops *machine_current = nullptr;
machine_ui_boxes machine_ui;
// PAL until a machine sets its standard.
machine_timing_values machine_timing = {63, 19656, 985248, 50.124542124542124, 312};

namespace {

void call(void (*hook)())
{
    if (hook != nullptr) {
        hook();
    }
}

} // namespace

void machine_request_reset(int mode)
{
    // During playback the recording's own reset entries drive the machine.
    if (event_is_replaying()) {
        return;
    }
    // Low byte first, as machine_apply_reset_event reads it back: mode 1 becomes 1, 0, 0, 0.
    std::uint8_t data[4] = {
        static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(mode >> 8),
        static_cast<std::uint8_t>(mode >> 16), static_cast<std::uint8_t>(mode >> 24),
    };
    if (network_link_active()) {
        // Both sides reset when the frame's event lists are executed.
        network_queue_event(EVENT_RESET, data, sizeof data);
        return;
    }
    event_log(EVENT_RESET, data, sizeof data);
    machine_reset_now(mode);
}

void machine_reset_now(int mode)
{
    jam_never_ask = 0;
    if (mode == MACHINE_RESET_MODE_HARD) {
        call(machine_hooks.clear_frame_counter);
        if (mem_map.power_up_fill != nullptr) {
            mem_map.power_up_fill();
        }
        call(machine_hooks.powerup);
        mode = MACHINE_RESET_MODE_SOFT;
    }
    // A hard reset arrives here as soft, after its memory fill and power-up hook; any other mode
    // value requests no processor reset.
    if (mode == MACHINE_RESET_MODE_SOFT && maincpu_interrupts != nullptr) {
        interrupt_request_reset(maincpu_interrupts);
    }
}

void machine_apply_reset_event(const std::uint8_t *data)
{
    // Each byte is widened before the shift, since a top byte of 0x80 or more would overflow a
    // signed int.
    std::uint32_t mode = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                         (static_cast<std::uint32_t>(data[2]) << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
    machine_reset_now(static_cast<int>(mode));
}

void maincpu_machine_reset_hook()
{
    log_write_default("Main CPU: RESET.");
    call(machine_hooks.reset);
    call(machine_hooks.autostart_cancel);
    call(machine_hooks.build_tables);
    event_reset_hook();
    call(machine_hooks.pause_speed_eval);
}

int machine_report_jam(const char *format, ...)
{
    if (jam_never_ask) {
        return JAM_CONTINUE;
    }
    va_list ap;
    va_start(ap, format);
    char *text = heap_vformat(format, ap);
    va_end(ap);
    // Without a dialog the answer is -1, which continues and silences further reports until the
    // next reset. The text is released right afterwards, so a dialog must not keep the pointer.
    int answer = machine_jam_dialog != nullptr ? machine_jam_dialog(text) : -1;
    heap_release(text);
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
