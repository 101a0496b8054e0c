// IEEE-488 bus: owner bytes per line, participants' data bytes, the bus byte, and the seven-state
// handshake machine through which the emulated devices listen and talk.
#include "drive/ieee488.h"

#include "core/log.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/ieeebridge.h"
#include "drive/ieeedrive.h"

namespace ktr {

// Models the bus as an owner byte per control line and a data byte per participant, and answers
// for the emulated devices. The set_ and clr_ functions go through line_set and line_clr, which
// pass real level changes to run_event; that picks a handler by the current state. Handlers move
// lines themselves, so events nest, and they reach the devices through ParallelAttention,
// SerialSendByte and receive. ATN going low starts listening from any state; when it rises, the
// last status chooses between listening, talking and idling.
ieee488_bus_state ieee488_bus_lines = {0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, IEEE488_WAIT_ATN, 0, 0, 1, 0};

namespace {

constexpr std::uint8_t EMU = IEEE488_OWNER_EMU;
constexpr std::uint8_t NOT_EMU = static_cast<std::uint8_t>(~IEEE488_OWNER_EMU);

// The values index event_names and the handler columns of state_table, so all three keep one
// order.
enum event : int {
    ATN_LOW = 0, ATN_HIGH, DAV_LOW, DAV_HIGH, NDAC_LOW, NDAC_HIGH, NRFD_LOW, NRFD_HIGH,
};

constexpr const char *event_names[8] = {"ATN low", "ATN high", "DAV low", "DAV high",
                                        "NDAC low", "NDAC high", "NRFD low", "NRFD high"};

ieee488_bus_state &bus = ieee488_bus_lines;

bool tracing() { return bus.trace != 0; }

// Data lines are active low, so a released participant's 0xFF leaves the others' bits alone: 0xD7
// from the computer and 0xFF from the rest give 0xD7.
void recompute_bus()
{
    bus.bus = bus.cpu_byte & bus.emu_byte & bus.drv0_byte & bus.drv1_byte;
}

void set_data(std::uint8_t &slot, std::uint8_t byte, const char *name)
{
    slot = byte;
    recompute_bus();
    if (tracing()) {
        log_write_default("%s(%02x) -> %02x (%02x)", name, byte, bus.bus, bus.bus ^ 0xff);
    }
}

// ---- Handlers of the emulated devices' side --------------------------------------------------

using handler = void (*)(int ev);

void run_event(int ev);

// Drops the emulated devices' claims alone; a line someone else holds stays low. Clearing status
// keeps an old answer from deciding a later ATN rise.
void release_all()
{
    clr_dav(NOT_EMU);
    clr_eoi(NOT_EMU);
    clr_nrfd(NOT_EMU);
    clr_ndac(NOT_EMU);
    emu_set_bus(0xff);
    bus.status = 0;
}

void ignore_event(int) {}

void report_unexpected(int ev)
{
    if (tracing()) {
        log_write_default("IEEE488: unexpected line transition in state %s: %s.", ieee488_state_name(bus.state),
                          event_names[ev]);
    }
}

// Some transitions are normal while the computer holds ATN (it addresses other devices meanwhile).
void unexpected_unless_atn(int ev)
{
    if (!bus.atn) {
        report_unexpected(ev);
    }
}

// The state changes last, so events raised by these calls are still handled by the row of the
// state being left.
void atn_went_low(int)
{
    set_ndac(EMU);
    clr_dav(NOT_EMU);
    clr_eoi(NOT_EMU);
    emu_set_bus(0xff);
    clr_nrfd(NOT_EMU);
    bus.state = IEEE488_IN1;
}

// NRFD goes low before the byte is read and NDAC is released after, since a sender may change its
// data once the byte is accepted. Levels are inverted: LISTEN for device 8 stands on the bus as
// 0xD7 and becomes 0x28.
void in1_dav_low(int)
{
    set_nrfd(EMU);
    bus.last_byte = bus.bus;
    clr_ndac(NOT_EMU);
    const std::uint8_t data = static_cast<std::uint8_t>(bus.last_byte ^ 0xff);
    bus.status = bus.atn ? ParallelAttention(data) : SerialSendByte(data);
    if (tracing()) {
        log_write_default("IEEE488: sendbyte returns %04x", static_cast<unsigned>(bus.status));
    }
    bus.state = IEEE488_IN2;
}

// NDAC is pulled before NRFD is let go; both lines high would look like a bus without a listener.
void in2_dav_high(int)
{
    set_ndac(EMU);
    clr_nrfd(NOT_EMU);
    bus.state = IEEE488_IN1;
}

void out1_nrfd_high(int);

void oldpet_ndac_low(int)
{
    if (bus.nrfd) {
        bus.state = IEEE488_OUT1;
    } else {
        out1_nrfd_high(NRFD_HIGH);
    }
}

// The last answer decides. 0x2800, LISTEN for device 8 without error, stays in In1; 0x4800, TALK
// without error, makes the devices the talker; 0x0000 after UNLISTEN or an error such as 0x2883
// lets go of the bus.
void in1_atn_high(int ev)
{
    if ((bus.status & 0xff) == 0 && (bus.status & 0xf000) == 0x2000) {
        return; // listening: stay for the data bytes
    }
    if ((bus.status & 0xff) == 0 && (bus.status & 0xf000) == 0x4000) {
        release_all();
        // If another participant already holds NDAC no edge will come, so the handler is called
        // directly; the devices' own claim is gone by now.
        if (bus.ndac) {
            oldpet_ndac_low(NDAC_LOW);
        } else {
            bus.state = IEEE488_OLD_PET;
        }
        return;
    }
    if (tracing()) {
        log_write_default("IEEE488: Ouch, something weird happened: %s got %s", "In1", event_names[ev]);
    }
    release_all();
    bus.state = IEEE488_WAIT_ATN;
}

void in2_atn_high(int)
{
    release_all();
    bus.state = IEEE488_WAIT_ATN;
}

void opet_nrfdlo(int)
{
    if (tracing()) {
        log_write_default("OPet_nrfdlo()");
    }
    out1_nrfd_high(NRFD_HIGH);
}

// Offers a byte without consuming it, so it can be offered again if the handshake breaks off. EOI
// is settled before DAV, because the listener reads both once DAV falls.
void out1_nrfd_high(int)
{
    std::uint8_t byte = 0xff;
    bus.status = receive(&byte, 1);
    emu_set_bus(static_cast<std::uint8_t>(byte ^ 0xff));
    if (bus.status & 0x40) {
        set_eoi(EMU);
    } else {
        clr_eoi(NOT_EMU);
    }
    set_dav(EMU);
    bus.state = IEEE488_OUT1A;
}

void out1a_nrfd_low(int)
{
    bus.state = IEEE488_OUT2;
}

void out1a_ndac_high(int)
{
    release_all();
    bus.state = IEEE488_WAIT_ATN;
}

void out2_ndac_high(int)
{
    clr_dav(NOT_EMU);
    clr_eoi(NOT_EMU);
    emu_set_bus(0xff);
    std::uint8_t byte = 0xff;
    // keep 0 returns the byte and status already offered, then drops them so that the next call
    // fetches anew. Any status ends the talk, such as 0x40 with the last byte.
    bus.status = receive(&byte, 0);
    if (bus.status & 0xff) {
        release_all();
        bus.state = IEEE488_WAIT_ATN;
    } else {
        bus.state = IEEE488_OUT1;
    }
}

struct state_row {
    const char *name;
    handler on[8];
};

constexpr handler I = ignore_event;
constexpr handler U = report_unexpected;
constexpr handler UA = unexpected_unless_atn;
constexpr handler A = atn_went_low;

const state_row state_table[7] = {
    {"WaitATN", {A, I, I, I, I, I, I, I}},
    {"In1", {A, in1_atn_high, in1_dav_low, U, UA, I, I, UA}},
    {"In2", {A, in2_atn_high, U, in2_dav_high, I, UA, U, I}},
    {"OldPet", {A, U, U, U, oldpet_ndac_low, U, opet_nrfdlo, U}},
    {"Out1", {A, U, I, U, I, U, U, out1_nrfd_high}},
    {"Out1a", {A, U, U, U, U, out1a_ndac_high, out1a_nrfd_low, U}},
    {"Out2", {A, U, U, I, U, out2_ndac_high, U, U}},
};

void run_event(int ev)
{
    if (bus.active) {
        state_table[bus.state].on[ev](ev);
    }
}

// One control line: a first owner runs the low event, the last owner letting go the high event. The trace
// names the line's transition ("lo"/"hi") or the new owner byte.
void line_set(std::uint8_t &line, std::uint8_t owners, const char *op, const char *low, int ev)
{
    const std::uint8_t before = line;
    line |= owners;
    if (tracing()) {
        if (before == 0) {
            log_write_default("%s(%02x) -> %s", op, owners, low);
        } else if (line != before) {
            log_write_default("%s(%02x) -> %02x", op, owners, line);
        }
    }
    // The line is stored first, so a handler sees the new level. Owner 0x02 and then 0x01 take the
    // byte from 00 to 02 to 03, with one event at the first step.
    if (before == 0 && line != 0 && ev >= 0) {
        run_event(ev);
    }
}

void line_clr(std::uint8_t &line, std::uint8_t mask, const char *op, const char *high, int ev)
{
    const std::uint8_t before = line;
    line &= mask;
    if (tracing()) {
        if (before != 0 && line == 0) {
            log_write_default("%s(%02x) -> %s", op, static_cast<std::uint8_t>(~mask), high);
        } else if (line != before) {
            log_write_default("%s(%02x) -> %02x", op, static_cast<std::uint8_t>(~mask), line);
        }
    }
    // Mask 0xFD turns 0x03 into 0x01 without an event; mask 0xFE then empties the byte and runs
    // it.
    if (before != 0 && line == 0 && ev >= 0) {
        run_event(ev);
    }
}

// The line operations of the two drive positions.
template <std::uint8_t Owner>
struct drive_position {
    static constexpr std::uint8_t mask = static_cast<std::uint8_t>(~Owner);
    static void eoi(int level) { level ? set_eoi(Owner) : clr_eoi(mask); }
    static void dav(int level) { level ? set_dav(Owner) : clr_dav(mask); }
    static void ndac(int level) { level ? set_ndac(Owner) : clr_ndac(mask); }
    static void nrfd(int level) { level ? set_nrfd(Owner) : clr_nrfd(mask); }
};

const ieee488_line_hooks position_ops[2] = {
    {drv0_set_bus, drive_position<IEEE488_OWNER_DRIVE0>::eoi, drive_position<IEEE488_OWNER_DRIVE0>::dav,
     drive_position<IEEE488_OWNER_DRIVE0>::ndac, drive_position<IEEE488_OWNER_DRIVE0>::nrfd},
    {drv1_set_bus, drive_position<IEEE488_OWNER_DRIVE1>::eoi, drive_position<IEEE488_OWNER_DRIVE1>::dav,
     drive_position<IEEE488_OWNER_DRIVE1>::ndac, drive_position<IEEE488_OWNER_DRIVE1>::nrfd},
};

} // namespace

const char *ieee488_state_name(int state)
{
    return state >= 0 && state < 7 ? state_table[state].name : "?";
}

const ieee488_line_hooks &ieee488_drive_line_ops(int position)
{
    return position_ops[position == 0 ? 0 : 1];
}

void cpu_set_bus(std::uint8_t byte) { set_data(bus.cpu_byte, byte, "cpu_set_bus"); }
void emu_set_bus(std::uint8_t byte) { set_data(bus.emu_byte, byte, "emu_set_bus"); }
void drv0_set_bus(std::uint8_t byte) { set_data(bus.drv0_byte, byte, "drv0_set_bus"); }
void drv1_set_bus(std::uint8_t byte) { set_data(bus.drv1_byte, byte, "drv1_set_bus"); }

void set_atn(std::uint8_t owners)
{
    const bool was_high = bus.atn == 0;
    line_set(bus.atn, owners, "set_atn", "ATNlo", ATN_LOW);
    // The drives are told after the handshake machine has run, and not again when a second owner
    // joins.
    if (was_high && bus.atn) {
        ieee488_notify_drives_atn(1);
    }
}

void clr_atn(std::uint8_t mask)
{
    const bool was_low = bus.atn != 0;
    line_clr(bus.atn, mask, "clr_atn", "ATNhi", ATN_HIGH);
    if (was_low && !bus.atn) {
        ieee488_notify_drives_atn(0);
    }
}

void set_dav(std::uint8_t owners) { line_set(bus.dav, owners, "set_dav", "DAVlo", DAV_LOW); }
void clr_dav(std::uint8_t mask) { line_clr(bus.dav, mask, "clr_dav", "DAVhi", DAV_HIGH); }
void set_nrfd(std::uint8_t owners) { line_set(bus.nrfd, owners, "set_nrfd", "NRFDlo", NRFD_LOW); }
void clr_nrfd(std::uint8_t mask) { line_clr(bus.nrfd, mask, "clr_nrfd", "NRFDhi", NRFD_HIGH); }
void set_ndac(std::uint8_t owners) { line_set(bus.ndac, owners, "set_ndac", "NDAClo", NDAC_LOW); }
void clr_ndac(std::uint8_t mask) { line_clr(bus.ndac, mask, "clr_ndac", "NDAChi", NDAC_HIGH); }
void set_eoi(std::uint8_t owners) { line_set(bus.eoi, owners, "set_eoi", "EOIlo", -1); }
void clr_eoi(std::uint8_t mask) { line_clr(bus.eoi, mask, "clr_eoi", "EOIhi", -1); }

void ieee488_cpu_write_atn(int level)
{
    // Catching up first lets the drives spend their past cycles under the old ATN level.
    drive_run_all_until(drive_host_clock());
    if (level) {
        set_atn(IEEE488_OWNER_CPU);
    } else {
        clr_atn(static_cast<std::uint8_t>(~IEEE488_OWNER_CPU));
    }
}

void set_atn_mask(std::uint8_t owners)
{
    line_set(bus.atn, owners, "set_atn", "ATNlo", -1);
}

void clr_atn_mask(std::uint8_t mask)
{
    line_clr(bus.atn, mask, "clr_atn", "ATNhi", -1);
}

void ieee488_notify_drives_atn(int level)
{
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.enabled) {
            ieeedrive_notify_atn(level, ctx);
        }
    }
}

void ieee488_set_active(int flag)
{
    bus.active = flag ? 1 : 0;
}

} // namespace ktr
