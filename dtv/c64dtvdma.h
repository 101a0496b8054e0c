// DTV DMA engine: copies or swaps bytes between any places of the 2 MB RAM and the flash, one
// byte access per processor cycle, with step, direction, modulo and line length per side.
//
// Registers ($D300 + offset; only $1F reads back, as the status):
//   $00-$02 source address bits 0-21 (bits 6-7 of $02: memory type)   $03-$05 destination
//   $06/$07 source step     $08/$09 destination step     $0A/$0B length (0: 65536)
//   $0C/$0D source modulo   $0E/$0F destination modulo
//   $10/$11 source line length                           $12/$13 destination line length
//   $1D bit 0 acknowledge IRQ, bit 1 source continue, bit 3 destination continue
//   $1E bit 0 source modulo on, bit 1 destination modulo on
//   $1F bit 0 start, bit 1 swap, bit 2/3 source/destination forward, bits 4-6 start conditions
//       ($10 raster-interrupt line, $20 after the blitter, $40 frame start), bit 7 IRQ enable
// Memory types: $00 flash (writes are flash commands), $40 RAM, $80 RAM with the I/O of the
// current configuration at $D000-$DFFF, $C0 nothing (reads 0).
#pragma once

#include <cstdint>

namespace ktr {

struct snapshot_file;

enum : int {
    DMA_REG_LENGTH_LO = 0x0A,
    DMA_REG_CONTROL_EXTRA = 0x1D,
    DMA_REG_MODULO_ENABLE = 0x1E,
    DMA_REG_CONTROL = 0x1F,
};

enum : std::uint8_t {
    DMA_START = 0x01,
    DMA_SWAP = 0x02,
    DMA_SOURCE_FORWARD = 0x04,
    DMA_DEST_FORWARD = 0x08,
    DMA_START_CONDITIONS = 0x70,
    DMA_ON_RASTER_IRQ = 0x10,
    DMA_ON_BLITTER = 0x20,
    DMA_ON_FRAME_START = 0x40,
    DMA_IRQ_ENABLE = 0x80,

    DMA_ACK_IRQ = 0x01,
    DMA_SOURCE_CONTINUE = 0x02,
    DMA_DEST_CONTINUE = 0x08,

    DMA_STATUS_BUSY = 0x01,
    DMA_STATUS_IRQ = 0x02,
};

enum : int {
    DMA_STATE_IDLE = 0,
    DMA_STATE_READ_SOURCE = 1,
    DMA_STATE_READ_DEST = 2,
    DMA_STATE_WRITE_SOURCE = 3,
    DMA_STATE_WRITE_DEST = 4,
};

// Fields in the order of the snapshot module.
struct dtv_dma_state {
    std::uint8_t registers[32] = {};
    std::int32_t source_address = 0;
    std::int32_t dest_address = 0;
    std::int32_t status = 0;
    std::int32_t irq_enable = 0;
    std::int32_t start_conditions = 0; // $D31F AND $70 at the last register write
    std::int32_t active = 0;
    std::uint8_t source_data = 0;
    std::uint8_t dest_data = 0;
    std::int32_t count = 0;
    std::int32_t state = DMA_STATE_IDLE;
    std::int32_t source_line_counter = 0;
    std::int32_t dest_line_counter = 0;
    std::uint8_t source_type = 0;
    std::uint8_t dest_type = 0;
};
extern dtv_dma_state c64dtvdma;

// A write to $D300 + offset (0-31).
void c64dtvdma_store(std::uint16_t offset, std::uint8_t value);
// The status byte that $D31F reads.
std::uint8_t c64dtvdma_read_status();
// Starts a transfer now (nothing while one runs).
void c64dtvdma_trigger();
// One processor cycle of the engine.
void perform_dma_cycle();
void do_dma_read(int which);
void do_dma_write(int which);
// Completion; also the callback of the "C64DTVDMAIrq" alarm.
void c64dtvdma_done();

void c64dtvdma_init();
void c64dtvdma_reset();
void c64dtvdma_shutdown();

int c64dtvdma_snapshot_write_module(snapshot_file *s);
int c64dtvdma_snapshot_read_module(snapshot_file *s);

int c64dtvdma_resources_init();
int c64dtvdma_cmdline_options_init();
void c64dtvdma_resources_shutdown();

} // namespace ktr
