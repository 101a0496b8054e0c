// Serial bus lines for true drives: the line record of the computer and the units, the roles of the units, the
// computer-side routines chosen for what is on the bus, ATN edges to the drives and the drives' catch-up before
// every access of the computer.
#pragma once

#include <cstdint>

#include "core/interrupt.h"
#include "core/types.h"
#include "drive/drive.h"
#include "drive/drivecpu.h"

namespace ktr {

// Line bytes: bit 4 ATN, bit 6 CLK, bit 7 DATA; 1 = released, $FF = nothing pulled.
struct iec_line_record {
    std::uint8_t unit_bus[16];
    std::uint8_t unit_port[16]; // a drive's inverted serial port: bit 1 DATA out, bit 3 CLK out, bit 4 ATN ack
    std::uint8_t drive_view;    // bit 7 ATN, bit 2 CLK, bit 0 DATA
    std::uint8_t cpu_bus;
    std::uint8_t combined;
};

// Hands the line-level devices their view of the bus lines.
void iecbus_init();

// The bus's lines (owned here; the machine's routines store the computer's byte and recombine them).
extern iec_line_record iecbus_line_record;
inline iec_line_record *iecbus_lines()
{
    return &iecbus_line_record;
}
void iecbus_reset_lines();
// Combined byte and device-side view from the computer's and the units' bus bytes.
void iecbus_update_lines();
// The computer's bus byte from CIA2's inverted port A (bit 3 ATN, bit 4 CLK, bit 5 DATA; 1 = released).
void iecbus_store_cpu_byte(std::uint8_t value);

// The ATN level (bus bit 4) the drives' edge detection last saw.
extern std::uint8_t iec_last_atn;

enum iecbus_config_kind : int {
    IECBUS_TRUE_DRIVE = 0, // the whole bus: true drive emulation on or off
    IECBUS_DRIVE_PRESENT = 1,
    IECBUS_DEVICE_PRESENT = 2,
    IECBUS_TRAPS = 3,
};
void iecbus_configure_units(int kind, unsigned unit, int on);
// 0 absent, 1 true drive, 2 line-level device.
int iecbus_unit_role(unsigned unit);

// value: CIA2's port A output inverted (bit 3 ATN, bit 4 CLK, bit 5 DATA; 1 = released).
void serial_bus_cpu_write(std::uint8_t value, CLOCK clk);
// The routine serial_bus_cpu_read goes through, chosen for what is on the bus.
extern std::uint8_t (*iecbus_cpu_read_routine)(CLOCK clk);
// While one true drive alone is on the bus (unit 8 or 9), its slot in drive_contexts, else a slot holding null: the
// computer's reads, the commonest access of a load, take that routine's answer in line while the slot holds a drive.
extern drive_context *const *iecbus_single_drive_slot;

// The lines' CLK and DATA as the computer reads them.
inline std::uint8_t iecbus_read_lines()
{
    return iecbus_line_record.combined & 0xC0;
}

// One true drive alone on the bus: only it is caught up (as its writes do), the others keep their own pace.
// A drive sitting in a poll that only an interrupt, an alarm or a change of the lines ends need not be caught up to
// be read: its lines stay as they are.
// ctx is not null. The window is asked first, as most reads fall inside it; every context in drive_contexts has its
// interrupt status.
inline bool iecbus_read_catches_up(const drive_context *ctx, CLOCK clk)
{
    return (static_cast<std::int32_t>(clk - ctx->cpu.quiet_until_main_clock) > 0 ||
            (ctx->cpu.interrupts->global_pending_int & ctx->cpu.quiet_pending_mask)) &&
           ctx->record.enabled;
}

inline std::uint8_t iecbus_read_after_catch_up(drive_context *ctx, CLOCK clk)
{
    drivecpu_run_until(ctx, clk);
    return iecbus_read_lines();
}

// Bits 6 (CLK) and 7 (DATA) are 1 while the line is released.
inline std::uint8_t serial_bus_cpu_read(CLOCK clk)
{
    if (drive_context *ctx = *iecbus_single_drive_slot) [[likely]] {
        return iecbus_read_catches_up(ctx, clk) ? iecbus_read_after_catch_up(ctx, clk) : iecbus_read_lines();
    }
    return iecbus_cpu_read_routine(clk);
}

// A drive's serial port changed: its bus byte follows (DATA also pulled while ATN acknowledge differs from ATN).
void iecbus_drive_port_store(unsigned unit_index, std::uint8_t inverted_port);
// Releases the unit's lines.
void iecbus_release_unit(unsigned unit_index);

} // namespace ktr
