// The two VIAs of a 1541 as the drive wires them: VIA1 (serial port) and VIA2 (mechanics), and their page handlers.
#pragma once

#include <cstdint>

#include "drive/rotation.h"

namespace ktr {

struct drive_context;
struct via_context;

// A drive VIA's interrupt output on its processor's interrupt status (the chip's own source).
void drivevia_irq_line_set(via_context *v, int source, int level);
void drivevia_irq_line_restore(via_context *v, int source, int value);
via_context *via1d_build_context(drive_context *ctx);
via_context *via2d_build_context(drive_context *ctx);
std::uint8_t via1d_read(drive_context *ctx, std::uint16_t address);
// The byte a read of VIA 1's port B returns now, when reading it again and again changes nothing a first read has
// not (no CB1/CB2 flag to clear, PB7 not driven by timer 1, the port's input the serial bus alone); false otherwise.
bool via1d_port_b_steady(drive_context *ctx, std::uint8_t *value);
// What a run of such reads leaves in the VIA.
void via1d_port_b_note_reads(drive_context *ctx, std::uint8_t value);
void via1d_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);
std::uint8_t via2d_read(drive_context *ctx, std::uint16_t address);
// A wait for SYNC on VIA 2's port B (gcr_sync_wait_passes) whose reads are plain, with PB7 an input: the passes
// run at once, what their reads leave in the VIA, and in *value the byte the last of them read.
unsigned via2d_sync_wait_passes(drive_context *ctx, CLOCK start, const gcr_sync_poll &poll, unsigned most,
                                std::uint8_t *value);
void via2d_store(drive_context *ctx, std::uint16_t address, std::uint8_t value);

} // namespace ktr
