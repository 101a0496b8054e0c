// Serial bus lines for true drives: the unit roles, the computer-side routine for what is on the bus, the
// drives' catch-up before each CIA2 access, ATN edges to the drives and the drives' ATN acknowledge logic.
#include "drive/iecbus.h"

#include "core/interrupt.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"
#include "drive/iecdrive.h"
#include "media/iecdevice.h"

namespace ktr {

std::uint8_t iec_last_atn = 0x10;

iec_line_record iecbus_line_record = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    0xFF,
    0xFF,
    0xFF,
};

namespace {

constexpr iec_line_record &lines = iecbus_line_record;

enum role : int { ROLE_ABSENT = 0, ROLE_TRUE_DRIVE = 1, ROLE_DEVICE = 2 };

int true_drive_flag = 0;
int drive_present_flag[16] = {};
int device_present_flag[16] = {};
int traps_flag = 0;
int unit_role[16] = {};

// Role by true drive (8) | drive present (4) | device present (2) | traps (1): a line-level device always wins; a
// true drive counts only while emulation is on.
constexpr int role_table[16] = {0, 0, 2, 2, 0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 2, 2};

std::uint8_t cpu_value = 0xFF; // the computer's last CIA2 byte (inverted port A)

using read_routine = std::uint8_t (*)(CLOCK);
using write_routine = void (*)(std::uint8_t, CLOCK);

std::uint8_t read_none(CLOCK)
{
    return static_cast<std::uint8_t>(((cpu_value >> 4) & 3) * 64);
}

drive_context *const no_single_drive = nullptr;

} // namespace

std::uint8_t (*iecbus_cpu_read_routine)(CLOCK) = read_none;
drive_context *const *iecbus_single_drive_slot = &no_single_drive;

namespace {

void write_none(std::uint8_t value, CLOCK)
{
    cpu_value = value;
    iecbus_store_cpu_byte(value);
}

// The single drive's routine, for the callers that go through it; the rule is iecbus_read_catches_up.
[[gnu::noinline]] std::uint8_t read_after_catch_up(drive_context *ctx, CLOCK clk)
{
    return iecbus_read_after_catch_up(ctx, clk);
}

template <unsigned Unit>
std::uint8_t read_unit(CLOCK clk)
{
    if (drive_context *ctx = drive_contexts[Unit]; ctx && iecbus_read_catches_up(ctx, clk)) {
        return read_after_catch_up(ctx, clk);
    }
    return iecbus_read_lines();
}

// Line-level devices answer only on the general routines.
std::uint8_t read_general(CLOCK clk)
{
    drive_run_all_until(clk);
    iecdevice_run_bus(clk);
    return lines.combined & 0xC0;
}

// The unit's DATA and CLK from its port byte and the computer's ATN.
[[gnu::always_inline]] inline void recompute_unit_bus(unsigned unit_index)
{
    std::uint8_t p = lines.unit_port[DRIVE_FIRST_UNIT + unit_index];
    std::uint8_t clk_line = static_cast<std::uint8_t>((p << 3) & 0x40);
    // The 1581 pulls DATA for its ATN acknowledge while ATN is low; the 1541 family while the two differ.
    const bool ack_releases = drive_contexts[unit_index] && drive_contexts[unit_index]->record.type == DRIVE_TYPE_1581
                                  ? ((p | lines.cpu_bus) & 0x10) != 0
                                  : (((~p) ^ lines.cpu_bus) & 0x10) != 0;
    std::uint8_t data_line = (p & 0x02) && ack_releases ? 0x80 : 0x00;
    lines.unit_bus[DRIVE_FIRST_UNIT + unit_index] = static_cast<std::uint8_t>(clk_line | data_line);
}

// The combined byte and the drives' view from the computer's and the units' bus bytes.
[[gnu::always_inline]] inline void update_lines()
{
    std::uint8_t combined = lines.cpu_bus;
    for (int unit = 4; unit < 12; ++unit) {
        combined &= lines.unit_bus[unit];
    }
    lines.combined = combined;
    // A drive polling the lines must see this change (every store of a drive's serial port comes here). Only the
    // single drive's quiet window is ever asked; the routines' choice ends every window.
    if (drive_context *ctx = *iecbus_single_drive_slot) {
        ctx->cpu.quiet_until_main_clock = ctx->cpu.last_sync_main_clock;
    }
    lines.drive_view = static_cast<std::uint8_t>(((combined >> 4) & 4) | (combined >> 7) | ((lines.cpu_bus << 3) & 0x80));
}

void signal_atn_if_changed(unsigned first, unsigned last)
{
    std::uint8_t atn = lines.cpu_bus & 0x10;
    if (atn == iec_last_atn) {
        return;
    }
    iec_last_atn = atn;
    for (unsigned u = first; u <= last; ++u) {
        if (unit_role[DRIVE_FIRST_UNIT + u] == ROLE_TRUE_DRIVE && drive_contexts[u]) {
            iecdrive_signal_atn(drive_contexts[u], atn == 0);
        }
    }
}

void write_drives(std::uint8_t value, CLOCK clk, unsigned first, unsigned last)
{
    if (first == last && drive_contexts[first]) {
        drivecpu_run_until(drive_contexts[first], clk);
    } else {
        drive_run_all_until(clk);
    }
    cpu_value = value;
    lines.cpu_bus = static_cast<std::uint8_t>(((value << 2) & 0xC0) | ((value << 1) & 0x10));
    signal_atn_if_changed(first, last);
    for (unsigned u = first; u <= last; ++u) {
        if (unit_role[DRIVE_FIRST_UNIT + u] == ROLE_TRUE_DRIVE) {
            recompute_unit_bus(u);
        }
    }
    update_lines();
}

void write_unit8(std::uint8_t value, CLOCK clk)
{
    write_drives(value, clk, 0, 0);
}

void write_unit9(std::uint8_t value, CLOCK clk)
{
    write_drives(value, clk, 1, 1);
}

void write_general(std::uint8_t value, CLOCK clk)
{
    drive_run_all_until(clk);
    iecdevice_run_bus(clk);
    write_drives(value, clk, 0, DRIVE_NUM - 1);
}

write_routine cpu_write_routine = write_none;

void choose_routines()
{
    static constexpr unsigned order[] = {8, 9, 10, 11, 4, 5, 6, 7};
    int active = 0;
    int drives8 = 0;
    int drives9 = 0;
    for (unsigned u : order) {
        if (unit_role[u] != ROLE_ABSENT) {
            ++active;
            drives8 += (u == 8 && unit_role[u] == ROLE_TRUE_DRIVE);
            drives9 += (u == 9 && unit_role[u] == ROLE_TRUE_DRIVE);
        }
    }
    iecbus_single_drive_slot = &no_single_drive;
    // A drive that becomes the single one must not keep a quiet window from before.
    for (drive_context *ctx : drive_contexts) {
        if (ctx) {
            ctx->cpu.quiet_until_main_clock = ctx->cpu.last_sync_main_clock;
        }
    }
    if (active == 0) {
        iecbus_cpu_read_routine = read_none;
        cpu_write_routine = write_none;
    } else if (active == 1 && drives8) {
        iecbus_cpu_read_routine = read_unit<0>;
        iecbus_single_drive_slot = &drive_contexts[0];
        cpu_write_routine = write_unit8;
    } else if (active == 1 && drives9) {
        iecbus_cpu_read_routine = read_unit<1>;
        iecbus_single_drive_slot = &drive_contexts[1];
        cpu_write_routine = write_unit9;
    } else {
        iecbus_cpu_read_routine = read_general;
        cpu_write_routine = write_general;
    }
}

std::uint8_t device_read_lines()
{
    return lines.drive_view;
}

void device_drive_lines(unsigned device, std::uint8_t value)
{
    lines.unit_bus[device & 0x0F] = value;
    iecbus_update_lines();
}

void device_set_present(unsigned device, int on)
{
    iecbus_configure_units(IECBUS_DEVICE_PRESENT, device, on);
}

} // namespace

void iecbus_init()
{
    iecdevice_install_bus_hooks({device_read_lines, device_drive_lines, device_set_present});
}

void iecbus_reset_lines()
{
    for (int i = 0; i < 16; ++i) {
        lines.unit_bus[i] = 0xFF;
        lines.unit_port[i] = 0xFF;
    }
    lines.drive_view = 0xFF;
    lines.cpu_bus = 0xFF;
    lines.combined = 0xFF;
}

void iecbus_update_lines()
{
    update_lines();
}

void iecbus_store_cpu_byte(std::uint8_t value)
{
    lines.cpu_bus = static_cast<std::uint8_t>(((value << 2) & 0xC0) | ((value << 1) & 0x10));
    for (unsigned u = 0; u < DRIVE_NUM; ++u) {
        if (unit_role[DRIVE_FIRST_UNIT + u] == ROLE_TRUE_DRIVE) {
            recompute_unit_bus(u);
        }
    }
    iecbus_update_lines();
}

void iecbus_configure_units(int kind, unsigned unit, int on)
{
    if (unit > 15) {
        return;
    }
    switch (kind) {
    case IECBUS_TRUE_DRIVE: true_drive_flag = on ? 8 : 0; break;
    case IECBUS_DRIVE_PRESENT: drive_present_flag[unit] = on ? 4 : 0; break;
    case IECBUS_DEVICE_PRESENT: device_present_flag[unit] = on ? 2 : 0; break;
    case IECBUS_TRAPS: traps_flag = on ? 1 : 0; break;
    default: return;
    }
    for (unsigned u = 0; u < 16; ++u) {
        unit_role[u] = role_table[true_drive_flag | drive_present_flag[u] | device_present_flag[u] | traps_flag];
    }
    choose_routines();
}

int iecbus_unit_role(unsigned unit)
{
    return unit < 16 ? unit_role[unit] : ROLE_ABSENT;
}

void serial_bus_cpu_write(std::uint8_t value, CLOCK clk)
{
    cpu_write_routine(value, clk);
}

void iecbus_drive_port_store(unsigned unit_index, std::uint8_t inverted_port)
{
    lines.unit_port[DRIVE_FIRST_UNIT + unit_index] = inverted_port;
    recompute_unit_bus(unit_index);
    update_lines();
}

void iecbus_release_unit(unsigned unit_index)
{
    lines.unit_bus[DRIVE_FIRST_UNIT + unit_index] = 0xFF;
    lines.unit_port[DRIVE_FIRST_UNIT + unit_index] = 0xFF;
    iecbus_update_lines();
}

} // namespace ktr
