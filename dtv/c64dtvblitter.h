// DTV blitter: combines source streams A and B from RAM with one of eight minterms into a
// destination stream in RAM, with a bit shift of A, transparency by the value of A, and a
// fractional step (1/16 byte), direction, modulo and line length per stream. Addresses are 22.4
// fixed point. RAM is read in aligned 32-bit words, and the last word of A and of B is kept.
//
// Registers ($D320 + offset; only $1F reads back, as the status):
//   $00-$02 A address      $03/$04 A modulo    $05/$06 A line length    $07 A step (4.4)
//   $08-$0A B address      $0B/$0C B modulo    $0D/$0E B line length    $0F B step
//   $10-$12 dest address   $13/$14 dest modulo $15/$16 dest line length $17 dest step
//   $18/$19 length (0 transfers nothing)
//   $1A bit 0 start, bits 1-3 A/B/dest forward, bits 4-6 start conditions ($10 raster-interrupt
//       line, $20 after the blitter, $40 frame start), bit 7 IRQ enable
//   $1B bit 0 B off (reads 0), bit 1 write only where A is 0, bit 2 write only where A is not 0
//   $1C/$1D stored only   $1E bits 0-2 shift, bits 3-5 minterm
//   $1F bit 0 acknowledge IRQ, bits 1-3 A/B/dest continue
// Minterms: 0 A&B, 1 ~(A&B), 2 ~(A|B), 3 A|B, 4 A^B, 5 ~(A^B), 6 A+B, 7 A-B.
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

enum : int {
    BLIT_REG_A_STEP = 0x07,
    BLIT_REG_B_STEP = 0x0F,
    BLIT_REG_DEST_STEP = 0x17,
    BLIT_REG_LENGTH_LO = 0x18,
    BLIT_REG_CONTROL = 0x1A,
    BLIT_REG_TRANSPARENCY = 0x1B,
    BLIT_REG_OPERATION = 0x1E,
    BLIT_REG_CONTROL_EXTRA = 0x1F,
};

enum : std::uint8_t {
    BLIT_START = 0x01,
    BLIT_A_FORWARD = 0x02,
    BLIT_B_FORWARD = 0x04,
    BLIT_DEST_FORWARD = 0x08,
    BLIT_START_CONDITIONS = 0x70,
    BLIT_ON_RASTER_IRQ = 0x10,
    BLIT_ON_FRAME_START = 0x40,
    BLIT_IRQ_ENABLE = 0x80,

    BLIT_B_OFF = 0x01,
    BLIT_WRITE_IF_A_ZERO = 0x02,
    BLIT_WRITE_IF_A_NONZERO = 0x04,

    BLIT_ACK_IRQ = 0x01,
    BLIT_A_CONTINUE = 0x02,
    BLIT_B_CONTINUE = 0x04,
    BLIT_DEST_CONTINUE = 0x08,

    BLIT_STATUS_BUSY = 0x01,
    BLIT_STATUS_IRQ = 0x02,
};

enum : int {
    BLIT_STATE_IDLE = 0,
    BLIT_STATE_READ_A = 1,
    BLIT_STATE_READ_B = 2,
    BLIT_STATE_WRITE = 3,
};

// Fields in the order of the snapshot module.
struct dtv_blitter_state {
    std::uint8_t registers[32] = {};
    std::int32_t a_address = 0; // 22.4 fixed point
    std::int32_t b_address = 0;
    std::int32_t dest_address = 0;
    std::int32_t status = 0;
    std::int32_t irq_enable = 0;
    std::int32_t start_conditions = 0; // $D33A AND $70 at the last register write
    std::int32_t active = 0;
    std::uint8_t a_word[4] = {};
    std::int32_t a_word_address = -1;
    std::int32_t a_fetched = 0;
    std::uint8_t b_word[4] = {};
    std::int32_t b_word_address = -1;
    std::uint8_t a_data = 0;
    std::uint8_t b_data = 0;
    std::int32_t count = 0;
    std::int32_t state = BLIT_STATE_IDLE;
    std::int32_t a_line_counter = 0;
    std::int32_t b_line_counter = 0;
    std::int32_t dest_line_counter = 0;
    std::uint8_t previous_a = 0;
};
extern dtv_blitter_state c64dtvblitter;

// A write to $D320 + offset (0-31).
void c64dtvblitter_store(std::uint16_t offset, std::uint8_t value);
// The status byte that $D33F reads.
std::uint8_t c64dtvblitter_read_status();
// Starts a transfer now (nothing while one runs).
void c64dtvblitter_trigger();
// One processor cycle: 1 when a transfer was active at entry, 0 when idle.
int perform_blitter_cycle();
// Completion; also the callback of the "C64DTVBLITTERIrq" alarm. Starts the DMA engine when it
// waits for the blitter.
void c64dtvblitter_done();

void c64dtvblitter_init();
void c64dtvblitter_reset();
void c64dtvblitter_shutdown();

int c64dtvblitter_snapshot_write_module(snapshot_file *s);
int c64dtvblitter_snapshot_read_module(snapshot_file *s);

int c64dtvblitter_resources_init();
int c64dtvblitter_cmdline_options_init();
void c64dtvblitter_resources_shutdown();

} // namespace ktr
