// IEEE-488 interface cartridge: the TPI's hooks drive and read the IEEE-488 bus lines and EXROM.
#include "cart/ieeecart.h"

#include "cart/cartridge.h"
#include "chips/tpi.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "drive/drivecpu.h"
#include "drive/ieee488.h"

namespace ktr {

namespace {

// Keeps one TPI context behind the register entry points and connects its ports to the bus. A
// register access goes into the TPI code, which calls the hooks stored in the context when a port
// is written, read or restored, or the chip is reset. Port A's two low bits set talking and
// atn_input_mode, and the port A and B hooks consult these flags to choose which lines the
// computer drives and which it senses. ieeecart_tpi_create must run first, because the other entry
// points use the pointer it stores.
constexpr int IO_SOURCE_IEEE488 = 14;
constexpr std::uint8_t CPU = IEEE488_OWNER_CPU;
constexpr std::uint8_t NOT_CPU = static_cast<std::uint8_t>(~IEEE488_OWNER_CPU);

tpi_context *tpi = nullptr;
int atn_input_mode = 1;
int talking = 1;

// Steps 1-3 of a port A change: direction flags, data bus and handshake lines.
void drive_port_a_lines(tpi_context *c, std::uint8_t value)
{
    atn_input_mode = (value & IEEECART_PA_ATN_INPUT) ? 1 : 0;
    talking = (value & IEEECART_PA_TALK) ? 1 : 0;
    // Turning to talk puts the stored port B value back on the data bus; 0xff releases the
    // active-low data lines for another talker.
    cpu_set_bus(talking ? c->old_port_b : 0xff);
    // A talker drives DAV and EOI, a listener NRFD and NDAC. Each direction also releases the
    // other pair, or a line claimed before the turn would stay asserted.
    if (talking) {
        clr_ndac(NOT_CPU);
        clr_nrfd(NOT_CPU);
        if (!(value & IEEECART_PA_DAV)) {
            set_dav(CPU);
        } else {
            clr_dav(NOT_CPU);
        }
        if (!(value & IEEECART_PA_EOI)) {
            set_eoi(CPU);
        } else {
            clr_eoi(NOT_CPU);
        }
    } else {
        if (!(value & IEEECART_PA_NRFD)) {
            set_nrfd(CPU);
        } else {
            clr_nrfd(NOT_CPU);
        }
        if (!(value & IEEECART_PA_NDAC)) {
            set_ndac(CPU);
        } else {
            clr_ndac(NOT_CPU);
        }
        clr_dav(NOT_CPU);
        clr_eoi(NOT_CPU);
    }
}

void ieeecart_port_a_write(tpi_context *c, std::uint8_t value)
{
    if (value == c->old_port_a) {
        return;
    }
    drive_port_a_lines(c, value);
    if (atn_input_mode) {
        ieee488_cpu_write_atn(0);
    } else {
        // A clear bit 3 asserts ATN: 0xf6 gives (~0xf6) & 0x08 = 0x08, while 0xfe gives 0.
        ieee488_cpu_write_atn((~value) & IEEECART_PA_ATN);
    }
}

// Unlike the write hook it has no early return for an unchanged value, so the lines are set in
// every case.
void ieeecart_port_a_restore(tpi_context *c, std::uint8_t value)
{
    drive_port_a_lines(c, value);
    // The computer's ATN claim follows the restored port without any bus event.
    if (!atn_input_mode && !(value & IEEECART_PA_ATN)) {
        set_atn_mask(CPU);
    } else {
        clr_atn_mask(NOT_CPU);
    }
}

void ieeecart_port_b_write(tpi_context * /*c*/, std::uint8_t value)
{
    cpu_set_bus(talking ? value : 0xff);
}

void ieeecart_port_c_write(tpi_context * /*c*/, std::uint8_t value)
{
    // Port C bit 3 set asserts EXROM; GAME stays as it is.
    cart_machine.set_lines(cart_machine.game_asserted(), (value & 0x08) ? 1 : 0);
    cart_machine.apply_pla_config();
}

std::uint8_t ieeecart_port_a_input(tpi_context *c)
{
    // The drives run up to the current clock first, so that the lines sampled below are up to
    // date.
    drive_run_all_until(maincpu_clock);
    const ieee488_bus_state &bus = ieee488_bus_lines;
    std::uint8_t v = 0xff;
    if (talking) {
        if (bus.nrfd) {
            v = 0x7f;
        }
        if (bus.ndac) {
            v &= static_cast<std::uint8_t>(~IEEECART_PA_NDAC);
        }
    } else {
        if (bus.dav) {
            v = 0xef;
        }
        if (bus.eoi) {
            v &= static_cast<std::uint8_t>(~IEEECART_PA_EOI);
        }
    }
    if (atn_input_mode && bus.atn) {
        v &= static_cast<std::uint8_t>(~IEEECART_PA_ATN);
    }
    // Output bits read back the port register, input bits the lines. With PRA 0x3a, DDRA 0x3f and
    // only NRFD asserted while talking, the result is 0x3a | (0x7f & 0xc0) = 0x7a.
    const std::uint8_t ddra = c->registers[TPI_DDRA];
    return static_cast<std::uint8_t>((c->registers[TPI_PRA] & ddra) | (v & ~ddra));
}

std::uint8_t ieeecart_port_b_input(tpi_context *c)
{
    drive_run_all_until(maincpu_clock);
    const std::uint8_t byte = talking ? 0xff : ieee488_bus_lines.bus;
    const std::uint8_t ddrb = c->registers[TPI_DDRB];
    return static_cast<std::uint8_t>((c->registers[TPI_PRB] & ddrb) | (byte & ~ddrb));
}

std::uint8_t ieeecart_port_c_input(tpi_context *c)
{
    // Nothing feeds the input pins, so they read as 1.
    return static_cast<std::uint8_t>(c->registers[TPI_PRC] | ~c->registers[TPI_DDRC]);
}

// Releases the lines the computer may hold and returns both flags to 1, which matches a port A
// with all bits high.
void ieeecart_tpi_reset_hook(tpi_context * /*c*/)
{
    ieee488_cpu_write_atn(0);
    clr_ndac(NOT_CPU);
    clr_nrfd(NOT_CPU);
    clr_dav(NOT_CPU);
    clr_eoi(NOT_CPU);
    cpu_set_bus(0xff);
    talking = 1;
    atn_input_mode = 1;
}

} // namespace

tpi_context *ieeecart_tpi_create(void *machine_record)
{
    auto *c = static_cast<tpi_context *>(heap_alloc_zeroed(1, sizeof(tpi_context)));
    c->name = heap_copy_string("TPI");
    c->clock = &maincpu_clock;
    c->rmw_flag = &maincpu_rmw_active;
    c->priv = nullptr;
    c->owner = machine_record;
    c->log = LOG_ERR;
    tpi_fill_defaults(c);
    c->port_a_write = ieeecart_port_a_write;
    c->port_b_write = ieeecart_port_b_write;
    c->port_c_write = ieeecart_port_c_write;
    c->port_a_input = ieeecart_port_a_input;
    c->port_b_input = ieeecart_port_b_input;
    c->port_c_input = ieeecart_port_c_input;
    c->port_a_restore = ieeecart_port_a_restore;
    c->port_b_restore = ieeecart_port_b_write;
    c->port_c_restore = nullptr;
    c->on_reset = ieeecart_tpi_reset_hook;
    // The cartridge does not wire the TPI's handshake outputs or its interrupt.
    c->ca_output = nullptr;
    c->cb_output = nullptr;
    c->irq_line_set = nullptr;
    c->irq_line_restore = nullptr;
    tpi = c;
    return c;
}

void ieeecart_tpi_init()
{
    tpi->log = log_new_handle(tpi->name);
}

void ieeecart_tpi_write(int reg, std::uint8_t byte)
{
    tpi_register_write(tpi, reg, byte);
}

std::uint8_t ieeecart_tpi_read(int reg)
{
    cart_machine.set_io_source(IO_SOURCE_IEEE488);
    return tpi_register_read(tpi, reg);
}

} // namespace ktr
