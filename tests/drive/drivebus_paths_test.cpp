// The 1541's VIA page handlers take a short path for the accesses the drive's code repeats most (port B reads and
// stores, timer 1's high byte); the chip's general register access stays for every other state. Each case puts a
// VIA into a state, makes the access through the page handler and, from the same state again, through the general
// access, and the two must leave the same byte, the same chip, the same interrupt line and the same bus lines. The
// states are those where the short path would go wrong: a flag the access must clear, a handshake output it must
// drive, PB7 from timer 1, an underflow due before the read, the dummy write of a read-modify-write, a port wired to
// other pins.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "chips/via.h"
#include "core/interrupt.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"
#include "drive/drivevia.h"
#include "drive/iecbus.h"
#include "media/gcr.h"
#include "tests/drive/drive_unit_support.h"

namespace ktr {
namespace {

CLOCK host_clock = 0;

// What an access can change, besides its byte.
struct outcome {
    std::uint8_t value = 0;
    std::vector<std::uint8_t> registers;
    int ifr = 0, ier = 0, ca2 = 0, cb2 = 0, pb7 = 0;
    CLOCK read_clock = 0, t1_alarm = 0, t2_alarm = 0;
    int read_offset = 0, rmw_flag = 0, nirq = 0;
    std::uint8_t last_read = 0, last_a = 0, last_b = 0, old_a = 0, old_b = 0;
    std::vector<std::uint8_t> bus;
    bool operator==(const outcome &) const = default;
};

outcome take(drive_context *c, via_context *v, std::uint8_t value)
{
    outcome o;
    o.value = value;
    o.registers.assign(v->registers, v->registers + 16);
    o.ifr = v->ifr;
    o.ier = v->ier;
    o.ca2 = v->ca2_state;
    o.cb2 = v->cb2_state;
    o.pb7 = v->pb7_toggle | v->pb7_oneshot_high << 1 | v->pb7_at_underflow << 2;
    o.read_clock = v->read_clock;
    o.read_offset = v->read_offset;
    o.t1_alarm = v->t1_alarm_clock;
    o.t2_alarm = v->t2_alarm_clock;
    o.rmw_flag = c->cpu.rmw_flag;
    o.nirq = c->cpu.interrupts->nirq;
    o.last_read = v->last_read;
    o.last_a = v->last_port_a_input;
    o.last_b = v->last_port_b_input;
    o.old_a = v->old_port_a;
    o.old_b = v->old_port_b;
    const iec_line_record *l = iecbus_lines();
    o.bus.assign(l->unit_bus, l->unit_bus + 16);
    o.bus.insert(o.bus.end(), l->unit_port, l->unit_port + 16);
    o.bus.push_back(l->combined);
    o.bus.push_back(l->drive_view);
    return o;
}

std::string describe(const outcome &o)
{
    char text[200];
    std::snprintf(text, sizeof text,
                  "byte $%02X IFR $%02X CB2 %d PB7 %d read at %u+%d T1 alarm %u T2 alarm %u rmw %d IRQ %d last $%02X/$%02X "
                  "port B $%02X bus $%02X",
                  o.value, static_cast<unsigned>(o.ifr), o.cb2, o.pb7, static_cast<unsigned>(o.read_clock),
                  o.read_offset, static_cast<unsigned>(o.t1_alarm), static_cast<unsigned>(o.t2_alarm), o.rmw_flag, o.nirq,
                  o.last_read, o.last_b, o.old_b, o.bus.empty() ? 0 : o.bus[32]);
    return text;
}

std::uint8_t other_pins(via_context *)
{
    return 0x5A;
}

enum class access { read, store };

struct path_case {
    const char *name;
    int via;          // 1 or 2
    int reg;
    access kind;
    std::uint8_t byte; // stored
    std::function<void(drive_context *, via_context *)> set_up;
};

class DriveVia : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::set_up_true_drive_unit(&host_clock);
    }
    void TearDown() override
    {
        iecbus_reset_lines();
        iecbus_release_unit(0);
    }

    // Unit 8 as a 1541 just reset, its VIAs wired as the DOS leaves them (VIA 1's DDRB $1A, VIA 2 reading), the
    // computer pulling ATN.
    static drive_context *fresh_drive()
    {
        drive_context *c = drive_contexts[0];
        drive_record &rec = c->record;
        rec.type = DRIVE_TYPE_1541;
        rec.clock_mhz = 1;
        rec.enabled = 0;
        drivecpu_build_sync_tables(c);
        drivemem_build_tables(c);
        drive_set_half_track(36, &rec);
        host_clock = 0;
        iecbus_reset_lines();
        iecbus_release_unit(0);
        drivecpu_reset(c);
        *c->clock = 100'000;
        c->cpu.rmw_flag = 0;
        via_chip_reset(c->via1);
        via_chip_reset(c->via2);
        via_register_write(c->via1, VIA_DDRB, 0x1A);
        via_register_write(c->via1, VIA_PRB, 0x00);
        via_register_write(c->via2, VIA_DDRB, 0x6F);
        via_register_write(c->via2, VIA_PRB, 0x04);
        iecbus_store_cpu_byte(0x30); // ATN pulled, CLK and DATA released
        return c;
    }
};

TEST_F(DriveVia, PageHandlersAgreeWithTheGeneralAccess)
{
    const std::vector<path_case> cases = {
        {"VIA 1 port B, nothing pending", 1, VIA_PRB, access::read, 0, nullptr},
        {"VIA 1 port B with the CB1 flag to clear", 1, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) { v->ifr |= VIA_IM_CB1; }},
        {"VIA 1 port B with the CB2 flag to clear", 1, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) { v->ifr |= VIA_IM_CB2; }},
        {"VIA 1 port B with an enabled CB1 interrupt holding the line", 1, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) {
             via_register_write(v, VIA_IER, 0x80 | VIA_IM_CB1);
             via_signal_line(v, VIA_SIG_CB1, 0);
         }},
        {"VIA 1 port B with PB7 from timer 1", 1, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) {
             via_register_write(v, VIA_ACR, 0x80);
             via_register_write(v, VIA_T1CL, 0x20);
             via_register_write(v, VIA_T1CH, 0x00);
         }},
        {"VIA 1 port B wired to other pins", 1, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) { v->port_b_input = other_pins; }},
        {"VIA 2 port B, nothing pending", 2, VIA_PRB, access::read, 0, nullptr},
        {"VIA 2 port B with the CB1 flag to clear", 2, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) { v->ifr |= VIA_IM_CB1; }},
        {"VIA 2 port B with PB7 from timer 1", 2, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) {
             via_register_write(v, VIA_ACR, 0x80);
             via_register_write(v, VIA_T1CL, 0x20);
             via_register_write(v, VIA_T1CH, 0x00);
         }},
        {"VIA 2 port B wired to other pins", 2, VIA_PRB, access::read, 0,
         [](drive_context *, via_context *v) { v->port_b_input = other_pins; }},
        {"timer 1 high byte running", 1, VIA_T1CH, access::read, 0,
         [](drive_context *, via_context *v) {
             via_register_write(v, VIA_T1CL, 0x34);
             via_register_write(v, VIA_T1CH, 0x12);
         }},
        {"timer 1 high byte with its underflow due", 1, VIA_T1CH, access::read, 0,
         [](drive_context *c, via_context *v) {
             via_register_write(v, VIA_T1CL, 0x05);
             via_register_write(v, VIA_T1CH, 0x00);
             *c->clock += 40; // past the underflow, its alarm not yet served
         }},
        {"timer 1 high byte with timer 2's underflow due", 1, VIA_T1CH, access::read, 0,
         [](drive_context *c, via_context *v) {
             via_register_write(v, VIA_T1CL, 0xFF);
             via_register_write(v, VIA_T1CH, 0xFF);
             via_register_write(v, VIA_T2CL, 0x05);
             via_register_write(v, VIA_T2CH, 0x00);
             *c->clock += 40;
         }},
        {"VIA 1 port B store, nothing pending", 1, VIA_PRB, access::store, 0x0A, nullptr},
        {"VIA 1 port B store that changes nothing", 1, VIA_PRB, access::store, 0x00, nullptr},
        {"VIA 1 port B store with the CB1 flag to clear", 1, VIA_PRB, access::store, 0x02,
         [](drive_context *, via_context *v) { v->ifr |= VIA_IM_CB1; }},
        {"VIA 1 port B store with CB2 a handshake output", 1, VIA_PRB, access::store, 0x08,
         [](drive_context *, via_context *v) { via_register_write(v, VIA_PCR, 0x80); }},
        {"VIA 1 port B store as a read-modify-write", 1, VIA_PRB, access::store, 0x10,
         [](drive_context *c, via_context *v) {
             v->last_read = 0x08;
             c->cpu.rmw_flag = 1;
         }},
    };
    auto *const via1_pins = drive_contexts[0]->via1->port_b_input;
    auto *const via2_pins = drive_contexts[0]->via2->port_b_input;
    for (const path_case &k : cases) {
        SCOPED_TRACE(k.name);
        drive_context *c = fresh_drive();
        via_context *v = k.via == 1 ? c->via1 : c->via2;
        if (k.set_up) {
            k.set_up(c, v);
        }
        // The same state twice: the chip's record, the drive's clock and interrupt line, the bus.
        const via_context chip = *v;
        const CLOCK clock = *c->clock;
        const int rmw = c->cpu.rmw_flag;
        const interrupt_status irq = *c->cpu.interrupts;
        const iec_line_record lines = *iecbus_lines();
        const auto address = static_cast<std::uint16_t>((k.via == 1 ? 0x1800 : 0x1C00) + k.reg);

        std::uint8_t value = 0;
        if (k.kind == access::read) {
            value = k.via == 1 ? via1d_read(c, address) : via2d_read(c, address);
        } else {
            via1d_store(c, address, k.byte);
        }
        const outcome handler = take(c, v, value);

        *v = chip;
        *c->clock = clock;
        c->cpu.rmw_flag = rmw;
        *c->cpu.interrupts = irq;
        *iecbus_lines() = lines;
        if (k.kind == access::store) {
            via_register_write(v, k.reg, k.byte);
        } else if (k.reg == VIA_T1CH) {
            // The short path lives in the general read itself: the reference serves the due underflows first, as
            // the general read does for every timer register, and reads the counter then.
            value = via_register_peek(v, k.reg);
        } else {
            value = via_register_read(v, k.reg);
        }
        const outcome general = take(c, v, value);
        EXPECT_TRUE(handler == general) << "page handler: " << describe(handler) << "\ngeneral:      "
                                        << describe(general);
        v->port_b_input = k.via == 1 ? via1_pins : via2_pins;
    }
}

} // namespace
} // namespace ktr
