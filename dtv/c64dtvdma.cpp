// DTV DMA engine: register writes, start conditions, the per-cycle transfer, completion, snapshot.
#include "dtv/c64dtvdma.h"

#include "core/alarm.h"
#include "core/cmdline.h"
#include "core/interrupt.h"
#include "core/log.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/resources.h"
#include "core/snapshot.h"
#include "dtv/c64dtvengine.h"
#include "dtv/c64dtvflash.h"
#include "dtv/c64dtvmem.h"
#include "dtv/c64dtvsnapshot_fields.h"

#include <cstring>

namespace ktr {

// Moves bytes between memory places, one access per call of perform_dma_cycle. A register write
// goes through the shared engine code, which may call c64dtvdma_trigger; that latches addresses,
// length and interrupt enable into c64dtvdma, and the state machine then runs until the count
// reaches 0 and c64dtvdma_done frees the engine. Step, modulo, direction and swap are not latched
// but read from the registers during the transfer. The shared code sets its own status bits in
// c64dtvdma.status while the code here tests the DMA_ ones, so the two sets must be equal.
static_assert(+DMA_STATUS_BUSY == +DTV_ENGINE_STATUS_BUSY && +DMA_STATUS_IRQ == +DTV_ENGINE_STATUS_IRQ);

dtv_dma_state c64dtvdma;

namespace {

int dma_log_enabled = 0;
log_handle dma_log = LOG_ERR;
// Meaningful once dma_int_registered is true; set_irq does nothing before that.
unsigned dma_int_num = 0;
bool dma_int_registered = false;
alarm *dma_alarm = nullptr;

constexpr const char *SNAP_MODULE_NAME = "C64DTVDMA";
constexpr std::uint8_t SNAP_MAJOR = 0;
constexpr std::uint8_t SNAP_MINOR = 0;

// Low byte first: registers $34, $12 at lo and lo + 1 give $1234.
inline unsigned reg16(int lo)
{
    return c64dtvdma.registers[lo] | (c64dtvdma.registers[lo + 1] << 8);
}

// The engine's accesses are plain ones at the current clock, also inside a read-modify-write
// instruction of the processor.
struct rmw_flag_clear {
    // The initialiser saves the flag before the constructor body zeroes it, and the destructor
    // puts it back on every way out of the scope.
    int saved = maincpu_rmw_active;
    rmw_flag_clear() { maincpu_rmw_active = 0; }
    ~rmw_flag_clear() { maincpu_rmw_active = saved; }
};

// The address counters are signed and may run below 0 or past the end, so each access wraps them
// with the mask: -1 becomes the highest physical address. Type $C0 falls to the default and reads
// 0.
std::uint8_t memory_read(std::uint8_t type, std::int32_t address)
{
    std::uint32_t a = static_cast<std::uint32_t>(address) & C64DTV_PHYSICAL_MASK;
    switch (type) {
    case 0x00:
        return flash_read(a);
    case 0x80:
        // The test is on the full physical address, so $0D020 goes through the current I/O
        // handlers, with whatever effects a read has there, while $1D020 is plain RAM.
        if (a >= 0xD000 && a <= 0xDFFF) {
            return mem_map.read_tab[a >> 8](static_cast<std::uint16_t>(a));
        }
        return c64dtvmem_ram[a];
    case 0x40:
        return c64dtvmem_ram[a];
    default:
        return 0;
    }
}

void memory_write(std::uint8_t type, std::int32_t address, std::uint8_t value)
{
    std::uint32_t a = static_cast<std::uint32_t>(address) & C64DTV_PHYSICAL_MASK;
    switch (type) {
    case 0x00:
        flash_store(a, value);
        break;
    case 0x80:
        if (a >= 0xD000 && a <= 0xDFFF) {
            mem_map.write_tab[a >> 8](static_cast<std::uint16_t>(a), value);
        } else {
            c64dtvmem_ram[a] = value;
        }
        break;
    case 0x40:
        c64dtvmem_ram[a] = value;
        break;
    default:
        break;
    }
}

// One side's address step: line length steps, then one modulo (when modulo is on).
void step_address(std::int32_t &address, std::int32_t &line_counter, int step_reg, int modulo_reg, int line_reg,
                  std::uint8_t modulo_bit, std::uint8_t forward_bit)
{
    int d = (c64dtvdma.registers[DMA_REG_CONTROL] & forward_bit) ? 1 : -1;
    bool modulo_on = (c64dtvdma.registers[DMA_REG_MODULO_ENABLE] & modulo_bit) != 0;
    if (modulo_on && line_counter >= static_cast<std::int32_t>(reg16(line_reg))) {
        line_counter = 0;
        address += static_cast<std::int32_t>(reg16(modulo_reg)) * d;
    } else {
        // Counts with modulo off as well, so switching modulo on in mid-transfer can take effect
        // at the very next move.
        line_counter++;
        address += static_cast<std::int32_t>(reg16(step_reg)) * d;
    }
}

void dma_alarm_handler(CLOCK, void *)
{
    c64dtvdma_done();
}

int set_dma_log(int value, void *)
{
    dma_log_enabled = value;
    return 0;
}

// The fields are references to the variables above, so init() can fill them through this const
// object, and a later change of the log resource is seen at once.
const dtv_engine_links links = {"C64DTVDMA", "C64DTVDMAIrq", dma_alarm_handler, dma_log_enabled,
                                dma_log,     dma_int_num,    dma_int_registered, dma_alarm};

const resource_int_decl int_resources[] = {
    {"DtvDMALog", 0, RES_EVENT_NO, 0, &dma_log_enabled, set_dma_log, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row options[] = {
    {"-dtvdmalog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvDMALog", 1, nullptr, "Enable DTV DMA logs"},
    {"+dtvdmalog", SET_RESOURCE, NO_ARG, nullptr, nullptr, "DtvDMALog", 0, nullptr, "Disable DTV DMA logs"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The index names the buffered byte: 0 is source_data, anything else dest_data. do_dma_write uses
// the same index and sends that byte to the opposite side.
void do_dma_read(int which)
{
    rmw_flag_clear plain;
    dtv_dma_state &d = c64dtvdma;
    if (which == 0) {
        d.source_data = memory_read(d.source_type, d.source_address);
    } else {
        d.dest_data = memory_read(d.dest_type, d.dest_address);
    }
}

void do_dma_write(int which)
{
    rmw_flag_clear plain;
    dtv_dma_state &d = c64dtvdma;
    if (which == 0) {
        memory_write(d.dest_type, d.dest_address, d.source_data);
    } else {
        memory_write(d.source_type, d.source_address, d.dest_data);
    }
}

void c64dtvdma_store(std::uint16_t offset, std::uint8_t value)
{
    // The true makes the acknowledgement of a raised interrupt also zero the control register $1F.
    static constexpr dtv_engine_register_layout layout = {
        DMA_REG_CONTROL, DMA_REG_CONTROL_EXTRA, DMA_START, DMA_START_CONDITIONS, DMA_ACK_IRQ, true,
        "Clear IRQ", "DMA", "."};
    dtv_engine_register_store(c64dtvdma, links, layout, offset, value, c64dtvdma_trigger);
}

std::uint8_t c64dtvdma_read_status()
{
    return static_cast<std::uint8_t>(c64dtvdma.status);
}

void c64dtvdma_trigger()
{
    dtv_dma_state &d = c64dtvdma;
    // Tests active and not the busy status, because a transfer waiting for its start condition is
    // already marked busy and must still be startable.
    if (d.active) {
        return;
    }
    const std::uint8_t *r = d.registers;
    if (!(r[DMA_REG_CONTROL_EXTRA] & DMA_SOURCE_CONTINUE)) {
        // Registers $00, $20, $41 give address $012000 and type $40: the top two bits of the third
        // byte select the memory and are masked out of the address.
        d.source_address = static_cast<std::int32_t>((r[0] | (r[1] << 8) | (r[2] << 16)) & 0x3FFFFF);
        d.source_type = r[2] & 0xC0;
    }
    if (!(r[DMA_REG_CONTROL_EXTRA] & DMA_DEST_CONTINUE)) {
        d.dest_address = static_cast<std::int32_t>((r[3] | (r[4] << 8) | (r[5] << 16)) & 0x3FFFFF);
        d.dest_type = r[5] & 0xC0;
    }
    d.count = static_cast<std::int32_t>(reg16(DMA_REG_LENGTH_LO));
    // The count is decremented before it is tested for the end, so a length of 0 has to be turned
    // into 65536 here.
    if (d.count == 0) {
        d.count = 0x10000;
    }
    if (dma_log_enabled && (r[DMA_REG_CONTROL_EXTRA] & (DMA_SOURCE_CONTINUE | DMA_DEST_CONTINUE))) {
        log_write_message(dma_log, "Source continue %s, dest continue %s",
                          (r[DMA_REG_CONTROL_EXTRA] & DMA_SOURCE_CONTINUE) ? "on" : "off",
                          (r[DMA_REG_CONTROL_EXTRA] & DMA_DEST_CONTINUE) ? "on" : "off");
    }
    // Line counters start afresh even when a continue bit keeps the old address, so a continued
    // transfer begins a new line.
    d.state = DMA_STATE_READ_SOURCE;
    d.source_line_counter = 0;
    d.dest_line_counter = 0;
    // Latched for the completion: a later write to the enable bit does not change whether this
    // transfer interrupts.
    d.irq_enable = (r[DMA_REG_CONTROL] & DMA_IRQ_ENABLE) ? 1 : 0;
    // A restart withdraws an interrupt still pending: the line goes down with the pending bit, so
    // that no interrupt is left that nothing can acknowledge.
    if (d.status & DMA_STATUS_IRQ) {
        links.set_irq(0);
    }
    d.status = DMA_STATUS_BUSY;
    d.active = 1;
    // The processor loop's short ways skip the engines' step, so they must be closed or the
    // transfer would not advance.
    dtv_fast_path_clear();
}

// A copied byte takes two calls (read source, write destination) and a swapped one four, so 3
// bytes need 6 or 12 calls. In a swap both bytes are buffered before the first write, so neither
// is lost.
void perform_dma_cycle()
{
    dtv_dma_state &d = c64dtvdma;
    if (!d.active) {
        return;
    }
    switch (d.state) {
    case DMA_STATE_READ_SOURCE:
        // The trigger never leaves a count of 0, but a restored snapshot may hold one.
        if (d.count == 0) {
            d.state = DMA_STATE_IDLE;
            break;
        }
        do_dma_read(0);
        d.state = (d.registers[DMA_REG_CONTROL] & DMA_SWAP) ? DMA_STATE_READ_DEST : DMA_STATE_WRITE_DEST;
        break;
    case DMA_STATE_READ_DEST:
        do_dma_read(1);
        d.state = DMA_STATE_WRITE_SOURCE;
        break;
    case DMA_STATE_WRITE_SOURCE:
        do_dma_write(1);
        d.state = DMA_STATE_WRITE_DEST;
        break;
    case DMA_STATE_WRITE_DEST:
        do_dma_write(0);
        // Both sides move after the last byte too, which leaves the addresses where a transfer
        // with the continue bits goes on.
        step_address(d.source_address, d.source_line_counter, 0x06, 0x0C, 0x10, 0x01, DMA_SOURCE_FORWARD);
        step_address(d.dest_address, d.dest_line_counter, 0x08, 0x0E, 0x12, 0x02, DMA_DEST_FORWARD);
        d.count--;
        d.state = d.count == 0 ? DMA_STATE_IDLE : DMA_STATE_READ_SOURCE;
        break;
    default:
        log_write_message(dma_log, "invalid state in perform_dma_cycle()");
        d.state = DMA_STATE_IDLE;
        break;
    }
    // Logged one call before the destination write, while the addresses still belong to this byte;
    // the count still includes it, hence the - 1.
    if (dma_log_enabled && d.state == DMA_STATE_WRITE_DEST) {
        log_write_message(dma_log, "%s from %x (%s) to %x (%s), %d to go",
                          (d.registers[DMA_REG_CONTROL] & DMA_SWAP) ? "Swapped" : "Copied",
                          static_cast<unsigned>(d.source_address), d.source_type ? "RAM" : "Flash",
                          static_cast<unsigned>(d.dest_address), d.dest_type ? "RAM" : "Flash", d.count - 1);
    }
    // Completion happens in the same call as the last write, and an invalid state ends the same
    // way, with the interrupt if it is enabled.
    if (d.state == DMA_STATE_IDLE) {
        c64dtvdma_done();
    }
}

void c64dtvdma_done()
{
    dtv_engine_finish(c64dtvdma, links);
}

void c64dtvdma_init()
{
    links.init();
}

void c64dtvdma_reset()
{
    if (dma_log_enabled) {
        log_write_message(dma_log, "reset");
    }
    // Clears registers and transfer state alike; the log, interrupt source and alarm live outside
    // the structure and stay registered.
    c64dtvdma = dtv_dma_state{};
}

void c64dtvdma_shutdown()
{
}

namespace {

// Snapshot module "C64DTVDMA" 0.0: the registers, then the engine's state in this order.
template <class Io>
void dma_fields(Io &io, dtv_dma_state &d)
{
    io.bytes(d.registers, sizeof d.registers);
    snapshot_field_i32(io, d.source_address);
    snapshot_field_i32(io, d.dest_address);
    snapshot_field_i32(io, d.status);
    snapshot_field_i32(io, d.irq_enable);
    snapshot_field_i32(io, d.start_conditions);
    snapshot_field_i32(io, d.active);
    io.u8(d.source_data);
    io.u8(d.dest_data);
    snapshot_field_i32(io, d.count);
    snapshot_field_i32(io, d.state);
    snapshot_field_i32(io, d.source_line_counter);
    snapshot_field_i32(io, d.dest_line_counter);
    io.u8(d.source_type);
    io.u8(d.dest_type);
}

} // namespace

int c64dtvdma_snapshot_write_module(snapshot_file *s)
{
    // dma_fields takes a non-const state because the reader fills it, so the writer hands it a
    // copy.
    dtv_dma_state d = c64dtvdma;
    return snapshot_write_module(s, SNAP_MODULE_NAME, SNAP_MAJOR, SNAP_MINOR,
                                 [&](snapshot_writer &w) { dma_fields(w, d); });
}

int c64dtvdma_snapshot_read_module(snapshot_file *s)
{
    snapshot_module *m = snapshot_find_exact_version(s, SNAP_MODULE_NAME, SNAP_MAJOR, SNAP_MINOR, dma_log);
    if (!m) {
        return -1;
    }
    // Read into a copy: a short module leaves the engine as it was.
    dtv_dma_state d;
    if (!snapshot_read_whole(m, SNAP_MINOR, [&](snapshot_reader &r) { dma_fields(r, d); }, SNAP_MODULE_NAME)) {
        return -1;
    }
    c64dtvdma = d;
    return snapshot_end_module(m);
}

int c64dtvdma_resources_init()
{
    return resource_declare_ints(int_resources);
}

int c64dtvdma_cmdline_options_init()
{
    return option_add_table(options);
}

void c64dtvdma_resources_shutdown()
{
}

} // namespace ktr
