// ACIA RS232 cartridge: the 6551's registers, the byte-time alarm that sends and polls the host RS232 device,
// the three variants' baud clocks, the settings and the snapshot module "Acia1".
#include "cart/aciacart.h"

#include "cart/cart_cpu.h"
#include "cart/cartridge.h"
#include "cart/expport.h"
#include "core/alarm.h"
#include "core/clkguard.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/machine.h"
#include "core/maincpu.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "core/snapshot_fields.h"
#include "media/rs232dev.h"

namespace ktr {

namespace {

// Emulates a 6551 serial chip on the cartridge port, driven by the processor's register accesses
// and by one alarm per byte time. Stores change the shared acia state, open or close the host
// device and arm the alarm; the alarm handler sends the written byte, polls for a received one,
// raises the interrupt and arms itself again. Reads hand the results back and clear the receive
// flag or the interrupt. acia_init has to run before the alarm or the interrupt line has an
// effect, and shutdown gives both up again.
constexpr const char *MODULE_NAME = "Acia1";

constexpr std::uint8_t STATUS_IRQ = 0x80;
constexpr std::uint8_t STATUS_TX_EMPTY = 0x10;
constexpr std::uint8_t STATUS_RX_FULL = 0x08;
constexpr std::uint8_t STATUS_OVERRUN = 0x04;
constexpr std::uint8_t CMD_DTR = 0x01;
constexpr std::uint8_t CMD_RX_IRQ_OFF = 0x02;
constexpr std::uint8_t CMD_TX_IRQ_MASK = 0x0C;
constexpr std::uint8_t CMD_TX_IRQ = 0x04;

// Transmit states: a byte just written waits one byte time before it leaves.
enum : int { TX_IDLE = 0, TX_SENDING = 1, TX_WRITTEN = 2 };

constexpr double baud_table[16] = {10,   50,   75,   109.92, 134.58, 150,  300,  600,
                                   1200, 1800, 2400, 3600,   4800,   7200, 9600, 19200};
constexpr double turbo_table[4] = {230400, 115200, 57600, 28800};

struct acia_state {
    std::uint8_t txdata = 0;
    std::uint8_t rxdata = 0;
    std::uint8_t status = STATUS_TX_EMPTY;
    std::uint8_t command = 0;
    std::uint8_t control = 0;
    std::uint8_t ectrl = 0;
    int tx_state = TX_IDLE;
    // Kept apart from status: bit 7 is merged in when the status is read or saved, so acia.status
    // itself holds no interrupt bit.
    bool pending = false;
    int fd = -1;
    int cycles_per_byte = 1;
    alarm *byte_alarm = nullptr;
    // Absolute clock of the next byte time, meaningful only while alarm_armed is set. It is kept
    // beside the alarm so that a snapshot can store the cycles left, and shift_alarm_clock adjusts
    // it when the clock guard moves the clock.
    CLOCK alarm_clk = 0;
    bool alarm_armed = false;
    std::uint8_t last_read = 0;
    unsigned int_num = 0;
    bool source_registered = false;
    int device = 0;
    int irq_kind = ACIA_INT_NMI;
    int mode = ACIA_MODE_NORMAL;
    log_handle log = LOG_DEFAULT;
    bool log_open = false;
};
acia_state acia;
// The processor the chip times its bytes by, whose queue holds its alarm and whose interrupt status
// its line is registered with.
cart_processor_view cpu = cart_main_cpu_view();

// Divides the processor clock by the selected baud rate and truncates. At 1,000,000 cycles per
// second and control $0E, a plain ACIA gets 1000000 / 9600 = 104 cycles and a Swiftlink, at twice
// the rate, 52. An alarm already armed keeps its due clock, so a new rate shows from the next
// arming on.
void recompute_cycles()
{
    const double rate = machine_timing.cycles_per_second;
    double baud = 0;
    if (acia.mode == ACIA_MODE_TURBO232 && (acia.control & 0x0F) == 0) {
        baud = turbo_table[acia.ectrl & 3];
    } else {
        baud = baud_table[acia.control & 0x0F];
        if (acia.mode != ACIA_MODE_NORMAL) {
            baud *= 2;
        }
    }
    // At least one cycle: an alarm that re-arms at its own clock would never let the processor run.
    const int cycles = static_cast<int>(rate / baud);
    acia.cycles_per_byte = cycles > 0 ? cycles : 1;
}

void set_line(int kind, int active, CLOCK clk)
{
    if (!acia.source_registered || cpu.interrupts == nullptr) {
        return;
    }
    if (kind == ACIA_INT_IRQ) {
        interrupt_set_irq(cpu.interrupts, acia.int_num, active, clk);
    } else if (kind == ACIA_INT_NMI) {
        interrupt_set_nmi(cpu.interrupts, acia.int_num, active, clk);
    }
}

// The line changed now.
void set_line(int kind, int active)
{
    set_line(kind, active, *cpu.clk);
}

void raise_interrupt(CLOCK clk)
{
    set_line(acia.irq_kind, 1, clk);
    // Set even when the kind is ACIA_INT_NONE, so a program that polls the status still sees bit
    // 7.
    acia.pending = true;
}

void raise_interrupt()
{
    raise_interrupt(*cpu.clk);
}

void drop_interrupt(CLOCK clk)
{
    set_line(acia.irq_kind, 0, clk);
    acia.pending = false;
}

void arm(CLOCK clk)
{
    if (acia.byte_alarm == nullptr) {
        return;
    }
    acia.alarm_clk = clk;
    acia.alarm_armed = true;
    alarm_set(acia.byte_alarm, clk);
}

void cancel()
{
    if (acia.byte_alarm != nullptr) {
        alarm_cancel(acia.byte_alarm);
    }
    acia.alarm_armed = false;
}

void close_device()
{
    if (acia.fd >= 0) {
        rs232dev_close(acia.fd);
    }
    acia.fd = -1;
}

void open_device()
{
    acia.fd = rs232dev_open(acia.device);
}

// Runs one byte time. A byte written while idle at clock 1000 has its alarm at 1001: it is sent
// there if a device is open, the state goes from 2 to 1, and the next alarm brings it to 0. A byte
// written in state 1 leaves the alarm alone and goes out at that next alarm; one written in state
// 2 replaces the byte still waiting in txdata.
void byte_time(CLOCK offset, void *)
{
    const CLOCK now = *cpu.clk;
    if (acia.tx_state == TX_WRITTEN && acia.fd >= 0) {
        rs232dev_putc(acia.fd, acia.txdata);
    }
    if (acia.tx_state != TX_IDLE) {
        acia.tx_state--;
    }
    // While the receive register is full the device is not polled, so an unread byte is not
    // overwritten by the next one.
    if (acia.fd >= 0 && (acia.status & STATUS_RX_FULL) == 0) {
        // A failed read is no byte: neither the full flag nor an interrupt.
        std::uint8_t byte = 0;
        if (rs232dev_getc(acia.fd, &byte) > 0) {
            acia.rxdata = byte;
            acia.status |= STATUS_RX_FULL;
            if ((acia.command & CMD_RX_IRQ_OFF) == 0) {
                raise_interrupt(now);
            }
        }
    }
    if ((acia.command & CMD_TX_IRQ_MASK) == CMD_TX_IRQ) {
        raise_interrupt(now);
    }
    acia.status |= STATUS_TX_EMPTY;
    // Counts from the clock the alarm was due, not from the one it ran at: due at 1000 and run at
    // 1003 with offset 3, a 104-cycle byte time gives 1104, so delays do not add up.
    arm(now - offset + static_cast<CLOCK>(acia.cycles_per_byte));
}

void shift_alarm_clock(CLOCK amount, void *)
{
    if (acia.alarm_armed) {
        acia.alarm_clk -= amount;
    }
}

// Clears command bits 4-0, which include DTR, so the device is closed and the alarm stopped to
// match; a later command write with DTR set opens it again. Bits 7-5, the control register and the
// data registers survive.
void programmed_reset(CLOCK clk)
{
    close_device();
    acia.status &= static_cast<std::uint8_t>(~STATUS_OVERRUN);
    acia.command &= 0xE0;
    acia.tx_state = TX_IDLE;
    drop_interrupt(clk);
    cancel();
}

// Compares DTR with whether a device is open, not with the previous command. Rewriting the command
// with DTR still set thus leaves an open device and its alarm alone, whereas after a failed open
// it tries again and starts the byte time afresh.
void write_command(std::uint8_t byte, CLOCK clk)
{
    acia.command = byte;
    if ((byte & CMD_DTR) != 0 && acia.fd < 0) {
        open_device();
        arm(clk + static_cast<CLOCK>(acia.cycles_per_byte));
    } else if ((byte & CMD_DTR) == 0 && acia.fd >= 0) {
        close_device();
        cancel();
    }
}

// A register store in the cycle before clk.
void store(int reg, std::uint8_t byte, CLOCK clk)
{
    switch (reg) {
    case 0:
        acia.txdata = byte;
        if (acia.command & CMD_DTR) {
            if (acia.tx_state == TX_IDLE) {
                arm(clk + 1);
            }
            acia.tx_state = TX_WRITTEN;
            acia.status &= static_cast<std::uint8_t>(~STATUS_TX_EMPTY);
        }
        break;
    case 1:
        programmed_reset(clk);
        break;
    case 2:
        write_command(byte, clk);
        break;
    case 3:
        acia.control = byte;
        recompute_cycles();
        break;
    case 7:
        // Reached only in Turbo232 mode, as register_of masks the address to 0-3 otherwise. The
        // store is ignored while control bits 3-0 pick a rate of their own.
        if ((acia.control & 0x0F) == 0) {
            acia.ectrl = byte;
            recompute_cycles();
        }
        break;
    default:
        break;
    }
}

int register_of(std::uint16_t addr)
{
    return addr & (acia.mode == ACIA_MODE_TURBO232 ? 7 : 3);
}

int set_device(int value, void *)
{
    if (value < 0 || value >= RS232_DEVICES) {
        return -1;
    }
    if (acia.fd >= 0) {
        log_write_error(acia.log, "Device open, change effective only after close!");
    }
    acia.device = value;
    return 0;
}

int set_irq(int value, void *)
{
    if (value < ACIA_INT_NONE || value > ACIA_INT_NMI) {
        return -1;
    }
    // Moves an interrupt still pending from the old line to the new one. Without the release the
    // old line would stay active, since later drops go to the new kind.
    if (value != acia.irq_kind) {
        set_line(acia.irq_kind, 0);
        if (acia.pending) {
            set_line(value, 1);
        }
    }
    acia.irq_kind = value;
    return 0;
}

int set_mode(int value, void *)
{
    if (value < ACIA_MODE_NORMAL || value > ACIA_MODE_TURBO232) {
        return -1;
    }
    acia.mode = value;
    recompute_cycles();
    return 0;
}

const resource_int_decl int_settings[] = {
    {"Acia1Dev", 0, RES_EVENT_NO, 0, &acia.device, set_device, nullptr},
    {"Acia1Irq", ACIA_INT_NMI, RES_EVENT_NO, 0, &acia.irq_kind, set_irq, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const resource_int_decl mode_settings[] = {
    {"Acia1Mode", ACIA_MODE_NORMAL, RES_EVENT_NO, 0, &acia.mode, set_mode, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row acia_options[] = {
    {"-myaciadev", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "Acia1Dev", {}, "<0-3>",
     "Specify RS232 device this ACIA should work on"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, {}, {}, {}},
};

constexpr std::uint8_t SNAP_MAJOR = 1;
constexpr std::uint8_t SNAP_MINOR = 0;

// The module's fields, read in full before the chip changes so that a short module leaves it as it was.
struct acia_snapshot_fields {
    std::uint8_t txdata, rxdata, status, command, control, tx_state;
    std::uint32_t delay; // cycles to the next alarm, 0 when none is armed
};

template <class Io>
void acia_fields(Io &io, acia_snapshot_fields &f)
{
    // One template serves writer and reader, so the order here is the layout of the module; a
    // changed order would make stored modules read back into the wrong fields.
    for (std::uint8_t *b : {&f.txdata, &f.rxdata, &f.status, &f.command, &f.control}) {
        io.u8(*b);
    }
    io.u8(f.tx_state, {0, TX_WRITTEN, "transmit state"});
    io.u32(f.delay);
}

} // namespace

int acia_register_resources()
{
    if (resource_declare_ints(int_settings) < 0 || resource_declare_ints(mode_settings) < 0) {
        return -1;
    }
    return 0;
}

int acia_register_options()
{
    return option_add_table(acia_options);
}

void acia_init()
{
    cpu = cart_main_cpu_view();
    if (cpu.interrupts != nullptr) {
        acia.int_num = interrupt_register_source(cpu.interrupts, MODULE_NAME);
        acia.source_registered = true;
    }
    if (cpu.alarms != nullptr && acia.byte_alarm == nullptr) {
        acia.byte_alarm = alarm_create(cpu.alarms, MODULE_NAME, byte_time, nullptr);
        acia.alarm_armed = false;
        if (cpu.guard != nullptr) {
            clock_guard_add_hook(cpu.guard, shift_alarm_clock, nullptr);
        }
    }
    if (!acia.log_open) {
        acia.log = log_new_handle(MODULE_NAME);
        acia.log_open = true;
    }
}

void acia_shutdown()
{
    // Comes first because the reset cancels the alarm and drops the line, which needs the alarm
    // and the registered source that are given up below.
    acia_reset_chip();
    if (acia.byte_alarm != nullptr) {
        alarm_free(acia.byte_alarm);
    }
    acia.byte_alarm = nullptr;
    acia.source_registered = false;
}

void acia_reset_chip()
{
    acia.command = 0;
    acia.control = 0;
    acia.ectrl = 0;
    recompute_cycles();
    acia.tx_state = TX_IDLE;
    acia.status = STATUS_TX_EMPTY;
    close_device();
    cancel();
    drop_interrupt(*cpu.clk);
}

std::uint8_t acia_read_io(std::uint16_t addr)
{
    const int reg = register_of(addr);
    std::uint8_t value = 0;
    switch (reg) {
    case 0:
        value = acia.rxdata;
        // Frees the receiver, so that the next byte time can fetch another byte. The interrupt is
        // left pending, as it is the status read that drops it.
        acia.status &= static_cast<std::uint8_t>(~STATUS_RX_FULL);
        break;
    case 1:
        value = static_cast<std::uint8_t>(acia.status | (acia.pending ? STATUS_IRQ : 0));
        drop_interrupt(*cpu.clk);
        break;
    case 2:
        value = acia.command;
        break;
    case 3:
        value = acia.control;
        break;
    case 7:
        cart_machine.set_io_source(IO_SOURCE_ACIA);
        return ((acia.control & 0x0F) == 0 || acia.ectrl != 0) ? 4 : 0;
    default:
        return 0;
    }
    cart_machine.set_io_source(IO_SOURCE_ACIA);
    acia.last_read = value;
    return value;
}

void acia_write_register(std::uint16_t addr, std::uint8_t byte)
{
    const int reg = register_of(addr);
    store(reg, byte, *cpu.clk);
}

int acia_cycles_per_byte()
{
    return acia.cycles_per_byte;
}

int acia_snapshot_write(snapshot_file *s)
{
    const auto status = static_cast<std::uint8_t>(acia.status | (acia.pending ? STATUS_IRQ : 0));
    acia_snapshot_fields f{acia.txdata, acia.rxdata, status, acia.command, acia.control,
                           static_cast<std::uint8_t>(acia.tx_state), 0};
    // An alarm due at this very clock still counts as armed.
    if (acia.alarm_armed) {
        // 0 is reserved for no alarm, so a due or overdue alarm is stored as 1. An alarm at 5000
        // saved at clock 4900 is stored as 100.
        f.delay = acia.alarm_clk > maincpu_clock ? static_cast<std::uint32_t>(acia.alarm_clk - maincpu_clock) : 1;
    }
    return snapshot_write_module(s, MODULE_NAME, SNAP_MAJOR, SNAP_MINOR,
                                 [&](snapshot_writer &w) { acia_fields(w, f); });
}

int acia_snapshot_read(snapshot_file *s)
{
    // The alarm and both lines are quieted before the module is looked up, so this also holds on
    // the paths that return 1 or -1. The registers change only after the whole module has been
    // read.
    cancel();
    set_line(ACIA_INT_IRQ, 0);
    set_line(ACIA_INT_NMI, 0);
    acia.pending = false;
    std::uint8_t minor = 0;
    // Only the major version must match.
    std::uint8_t major = 0;
    snapshot_module *m = snapshot_find_module(s, MODULE_NAME, &major, &minor);
    if (m == nullptr) {
        return 1;
    }
    m = snapshot_keep_version(m, major, minor, SNAP_MAJOR, SNAP_MINOR, acia.log);
    if (m == nullptr) {
        return 1;
    }
    acia_snapshot_fields f{};
    if (!snapshot_read_whole(m, minor, [&](snapshot_reader &r) { acia_fields(r, f); }, MODULE_NAME)) {
        return -1;
    }
    snapshot_end_module(m);
    acia.txdata = f.txdata;
    acia.rxdata = f.rxdata;
    acia.status = static_cast<std::uint8_t>(f.status & ~STATUS_IRQ);
    if (f.status & STATUS_IRQ) {
        raise_interrupt();
    }
    acia.command = f.command;
    if ((f.command & CMD_DTR) != 0 && acia.fd < 0) {
        open_device();
    } else if ((f.command & CMD_DTR) == 0 && acia.fd >= 0) {
        close_device();
    }
    acia.control = f.control;
    recompute_cycles();
    acia.tx_state = f.tx_state;
    if (f.delay != 0) {
        arm(maincpu_clock + f.delay);
    }
    return 0;
}

} // namespace ktr
