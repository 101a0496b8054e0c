// IEEE-488 bus lines (least form): owner bytes per line, participants' data bytes, the bus byte.
#include "drive/ieee488.h"

#include "core/log.h"
#include "core/maincpu.h"
#include "drive/drivecpu.h"

namespace ktr {

ieee488_bus_state ieee488_bus_lines = {0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0};

namespace {

void recompute_bus()
{
    ieee488_bus_state &b = ieee488_bus_lines;
    b.bus = b.cpu_byte & b.emu_byte & b.drv0_byte & b.drv1_byte;
}

void set_data(std::uint8_t &slot, std::uint8_t byte, const char *name)
{
    slot = byte;
    recompute_bus();
    if (ieee488_bus_lines.trace) {
        log_write_default("%s(%02x) -> %02x (%02x)", name, byte, ieee488_bus_lines.bus,
                          ieee488_bus_lines.bus ^ 0xff);
    }
}

// One control line: the trace names the line's first transition ("lo"/"hi") or the new owner byte.
void line_set(std::uint8_t &line, std::uint8_t owners, const char *op, const char *low)
{
    const std::uint8_t before = line;
    line |= owners;
    if (ieee488_bus_lines.trace) {
        if (before == 0) {
            log_write_default("%s(%02x) -> %s", op, owners, low);
        } else if (line != before) {
            log_write_default("%s(%02x) -> %02x", op, owners, line);
        }
    }
}

void line_clr(std::uint8_t &line, std::uint8_t mask, const char *op, const char *high)
{
    const std::uint8_t before = line;
    line &= mask;
    if (ieee488_bus_lines.trace) {
        if (before != 0 && line == 0) {
            log_write_default("%s(%02x) -> %s", op, static_cast<std::uint8_t>(~mask), high);
        } else if (line != before) {
            log_write_default("%s(%02x) -> %02x", op, static_cast<std::uint8_t>(~mask), line);
        }
    }
}

} // namespace

void cpu_set_bus(std::uint8_t byte) { set_data(ieee488_bus_lines.cpu_byte, byte, "cpu_set_bus"); }
void emu_set_bus(std::uint8_t byte) { set_data(ieee488_bus_lines.emu_byte, byte, "emu_set_bus"); }
void drv0_set_bus(std::uint8_t byte) { set_data(ieee488_bus_lines.drv0_byte, byte, "drv0_set_bus"); }
void drv1_set_bus(std::uint8_t byte) { set_data(ieee488_bus_lines.drv1_byte, byte, "drv1_set_bus"); }

void set_atn(std::uint8_t owners) { line_set(ieee488_bus_lines.atn, owners, "set_atn", "ATNlo"); }
void clr_atn(std::uint8_t mask) { line_clr(ieee488_bus_lines.atn, mask, "clr_atn", "ATNhi"); }
void set_dav(std::uint8_t owners) { line_set(ieee488_bus_lines.dav, owners, "set_dav", "DAVlo"); }
void clr_dav(std::uint8_t mask) { line_clr(ieee488_bus_lines.dav, mask, "clr_dav", "DAVhi"); }
void set_nrfd(std::uint8_t owners) { line_set(ieee488_bus_lines.nrfd, owners, "set_nrfd", "NRFDlo"); }
void clr_nrfd(std::uint8_t mask) { line_clr(ieee488_bus_lines.nrfd, mask, "clr_nrfd", "NRFDhi"); }
void set_ndac(std::uint8_t owners) { line_set(ieee488_bus_lines.ndac, owners, "set_ndac", "NDAClo"); }
void clr_ndac(std::uint8_t mask) { line_clr(ieee488_bus_lines.ndac, mask, "clr_ndac", "NDAChi"); }
void set_eoi(std::uint8_t owners) { line_set(ieee488_bus_lines.eoi, owners, "set_eoi", "EOIlo"); }
void clr_eoi(std::uint8_t mask) { line_clr(ieee488_bus_lines.eoi, mask, "clr_eoi", "EOIhi"); }

void ieee488_cpu_write_atn(int level)
{
    drive_run_all_until(maincpu_clock);
    if (level) {
        set_atn(IEEE488_OWNER_CPU);
    } else {
        clr_atn(static_cast<std::uint8_t>(~IEEE488_OWNER_CPU));
    }
}

void set_atn_mask(std::uint8_t owners)
{
    line_set(ieee488_bus_lines.atn, owners, "set_atn", "ATNlo");
}

void clr_atn_mask(std::uint8_t mask)
{
    line_clr(ieee488_bus_lines.atn, mask, "clr_atn", "ATNhi");
}

} // namespace ktr
