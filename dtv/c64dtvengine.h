// What the DTV's DMA engine and blitter share: a log, an interrupt source and an alarm each, a
// status byte with the same busy and interrupt bits, the acknowledge and start rules of a register
// write, and the completion that raises the interrupt.
#pragma once

#include "core/alarm.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/maincpu.h"

#include <cstdint>

namespace ktr {

enum : std::uint8_t {
    DTV_ENGINE_STATUS_BUSY = 0x01,
    DTV_ENGINE_STATUS_IRQ = 0x02,
};

// An engine's links to the rest of the machine; the fields are the engine's own variables.
struct dtv_engine_links {
    const char *name;        // of the log and the interrupt source
    const char *alarm_name;
    alarm_callback alarm_handler;
    const int &log_enabled;
    log_handle &log;
    unsigned &int_num;
    bool &int_registered;
    alarm *&irq_alarm;

    void init() const
    {
        if (log == LOG_ERR) {
            log = log_new_handle(name);
        }
        if (maincpu_interrupts && !int_registered) {
            int_num = interrupt_register_source(maincpu_interrupts, name);
            int_registered = true;
        }
        if (maincpu_alarm_queue && !irq_alarm) {
            irq_alarm = alarm_create(maincpu_alarm_queue, alarm_name, alarm_handler, nullptr);
        }
    }

    void set_irq(int state) const
    {
        if (maincpu_interrupts && int_registered) {
            interrupt_set_irq(maincpu_interrupts, int_num, state, maincpu_clock);
        }
    }
};

// Where an engine keeps its control bits, and what its register write logs.
struct dtv_engine_register_layout {
    int control;             // start, start conditions
    int control_extra;       // acknowledge
    std::uint8_t start;
    std::uint8_t start_conditions;
    std::uint8_t acknowledge;
    bool acknowledge_clears_control;
    const char *cleared_text;
    const char *scheduled_name;
    const char *scheduled_tail;
};

// A write to register offset (0-31): an acknowledge of a raised interrupt takes it back; start
// conditions wait for their event while the engine is idle, else the start bit starts it now.
template <typename State>
void dtv_engine_register_store(State &e, const dtv_engine_links &links, const dtv_engine_register_layout &l,
                               std::uint16_t offset, std::uint8_t value, void (*trigger)())
{
    offset &= 0x1F;
    e.registers[offset] = value;
    e.start_conditions = e.registers[l.control] & l.start_conditions;

    if ((e.registers[l.control_extra] & l.acknowledge) && e.status == DTV_ENGINE_STATUS_IRQ) {
        if (links.log_enabled) {
            log_write_message(links.log, "%s", l.cleared_text);
        }
        if (l.acknowledge_clears_control) {
            e.registers[l.control] = 0;
        }
        e.status &= ~DTV_ENGINE_STATUS_IRQ;
        links.set_irq(0);
        e.registers[l.control_extra] &= static_cast<std::uint8_t>(~l.acknowledge);
        e.irq_enable = 0;
    }
    if (e.start_conditions != 0 && e.status == 0) {
        e.status = DTV_ENGINE_STATUS_BUSY;
        if (links.log_enabled) {
            log_write_message(links.log, "Scheduled %s (%02x)%s", l.scheduled_name,
                              static_cast<unsigned>(e.start_conditions), l.scheduled_tail);
        }
        return;
    }
    if (e.registers[l.control] & l.start) {
        trigger();
        e.registers[l.control] &= static_cast<std::uint8_t>(~l.start);
    }
}

// The end of a transfer: the interrupt when it is enabled, the alarm withdrawn, the engine idle.
template <typename State>
void dtv_engine_finish(State &e, const dtv_engine_links &links)
{
    if (e.irq_enable) {
        links.set_irq(IK_IRQ);
        e.status = DTV_ENGINE_STATUS_IRQ;
    }
    if (links.irq_alarm) {
        alarm_cancel(links.irq_alarm);
    }
    e.status &= ~DTV_ENGINE_STATUS_BUSY;
    e.active = 0;
}

} // namespace ktr
