// The CIAs of the 1570/1571 (at $4000: fast-serial shift register, parallel cable on port B and PC) and of the
// 1581 (at $4000: the whole serial bus on port B; side select, LED, device jumpers and disk change on port A).
//
//   1581 bit  port A                          port B
//   0         disk side (out)                 DATA IN (in, 1 = line low)
//   1         -                               DATA OUT (1 pulls DATA)
//   2         -                               CLK IN (in)
//   3         device-number jumper low (in)   CLK OUT (1 pulls CLK)
//   4         device-number jumper high (in)  ATN acknowledge
//   5         -                               fast-serial direction
//   6         activity LED (out)              write protect (in, 0 = protected)
//   7         disk change (in, 1 = settled)   ATN IN (in, 1 = line low)
#pragma once

#include <cstdint>

namespace ktr {

struct cia_context;
struct drive_context;

cia_context *cia1571_build_context(drive_context *ctx);
cia_context *cia1581_build_context(drive_context *ctx);
void drivecia_core_init(drive_context *ctx);
std::uint8_t cia1571_read(drive_context *ctx, std::uint16_t address);
void cia1571_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
std::uint8_t cia1571_peek(drive_context *ctx, std::uint16_t address);
std::uint8_t cia1581_read(drive_context *ctx, std::uint16_t address);
void cia1581_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
std::uint8_t cia1581_peek(drive_context *ctx, std::uint16_t address);

// Where a drive's parallel cable meets the computer (the machine installs it; absent: the cable is not there).
struct drive_parallel_hooks {
    void (*drive_write)(std::uint8_t value, int handshake, int unit_index) = nullptr;
    std::uint8_t (*drive_read)(int pulse) = nullptr;
    void (*cable_changed)(int unit_index, int plugged) = nullptr;
};
// Installs the hooks and reports every unit's cable through cable_changed.
void drive_set_parallel_hooks(const drive_parallel_hooks &hooks);
// The unit's `Drive%iParallelCable` changed.
void drive_parallel_cable_changed(int unit_index);
// The computer's strobe (CIA2's PC): a 1570/1571 sees it on its CIA's FLAG, a 1541 as an edge on VIA1's CA1.
void drive_parallel_strobe();
// The Dolphin DOS 3 port's side of the cable (cable type 2).
void drive_dolphin_cable_write(const drive_context *ctx, std::uint8_t value, int handshake);
std::uint8_t drive_dolphin_cable_read(const drive_context *ctx, int pulse);
// 1 when the unit's standard parallel cable is plugged and the machine has its end.
int drive_parallel_cable_active(const drive_context *ctx);
void drive_parallel_write(const drive_context *ctx, std::uint8_t value, int handshake);
std::uint8_t drive_parallel_read(const drive_context *ctx, int pulse);

} // namespace ktr
