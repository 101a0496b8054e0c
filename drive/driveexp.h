// Drive expansions: the Dolphin DOS 3 parallel port at $5000-$5FFF of a 1541-family drive and the
// Professional DOS ROM at $6000-$7FFF of a 1570/1571 with its address-nibble latch, and their settings.
#pragma once

#include <cstdint>

namespace ktr {

struct drive_context;

// "Drive%iProfDOS" (8-11) and "DriveProfDOS1571Name"; -1 when a registration fails.
int driveexp_resources_register();
void driveexp_resources_free();
int driveexp_cmdline_register();
// Gives the unit's drive record its Professional DOS setting.
void driveexp_init_drive(drive_context *ctx);
// Clears the unit's port registers and latch.
void driveexp_reset_drive(drive_context *ctx);
// After the family's map: the Dolphin port for cable type 2, then Professional DOS where enabled.
void driveexp_map_memory(drive_context *ctx);
// The computer's strobe reaches the Dolphin port: 0 sets CRA bit 7, 1 CRA bit 6, 2 CRB bit 7, 3 CRB
// bit 6. The port's interrupt outputs are not wired.
void parcable_ppi_signal(drive_context *ctx, int kind);

// 0, or -1 when the named ROM cannot be read (8192 bytes, a 2-byte start address skipped); an
// empty name loads nothing.
int profdos_load_rom(const char *name);
std::uint8_t profdos_read(drive_context *ctx, std::uint16_t address);
std::uint8_t dolphin_read(drive_context *ctx, std::uint16_t address);
void dolphin_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);

} // namespace ktr
