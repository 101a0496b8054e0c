// TPI core: the 6525 Tri-Port Interface (three ports, CA/CB handshake outputs and, with port C in
// interrupt mode, a five-input priority interrupt controller), reached through a context of hooks.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "core/types.h"

namespace ktr {

struct snapshot_file;

// Register map (address AND 7):
//   0 PRA   1 PRB   2 PRC (interrupt mode: latches, bits 0-4)   3 DDRA
//   4 DDRB  5 DDRC (interrupt mode: the mask)   6 CREG   7 AIR (active interrupt)
enum : int { TPI_PRA = 0, TPI_PRB = 1, TPI_PRC = 2, TPI_DDRA = 3, TPI_DDRB = 4, TPI_DDRC = 5, TPI_CREG = 6, TPI_AIR = 7 };

// CREG bits: MC (port C is the interrupt controller), IP (priority mode with stacking), the active
// edges of inputs 3 and 4 (set = on release), and the CA and CB modes (00 handshake, 01 pulse,
// 1x manual with the low bit as the level).
enum : std::uint8_t {
    TPI_CREG_MC = 0x01, TPI_CREG_IP = 0x02, TPI_CREG_IE3 = 0x04, TPI_CREG_IE4 = 0x08,
    TPI_CREG_CA_MODE = 0x30, TPI_CREG_CA_LEVEL = 0x10, TPI_CREG_CA_MANUAL = 0x20,
    TPI_CREG_CB_MODE = 0xc0, TPI_CREG_CB_LEVEL = 0x40, TPI_CREG_CB_MANUAL = 0x80,
};

// The record a user fills ("user" fields). Allocated by the user with heap_alloc_zeroed (name text
// on the heap); tpi_context_free releases the name, the private data and the record.
struct tpi_context {
    std::uint8_t registers[8];     // core
    std::uint8_t input_levels;     // core; bit n = input n is high (not asserted)
    std::uint8_t irq_stack;        // core; latched while unmasked and not yet acknowledged
    std::uint8_t last_read;        // core; written again by a read-modify-write store
    void *irq_context;             // user; first argument of the interrupt hooks
    std::uint8_t old_port_a;       // core; last values handed to the port write hooks
    std::uint8_t old_port_b;
    std::uint8_t old_port_c;
    std::uint8_t ca_state;         // core; 0 = low
    std::uint8_t cb_state;
    log_handle log;                // user; opened under the chip's name
    char *name;                    // user; names the log and the snapshot module
    int irq_line_value;            // user; the level passed while an interrupt is active
    CLOCK *clock;                  // user; the owning processor's clock
    int *rmw_flag;                 // user; the owning processor's read-modify-write flag
    void *priv;                    // user; released with the context
    void *owner;                   // user

    // Hooks, in slot order; any may be null.
    void (*port_a_write)(tpi_context *ctx, std::uint8_t value);
    void (*port_b_write)(tpi_context *ctx, std::uint8_t value);
    void (*port_c_write)(tpi_context *ctx, std::uint8_t value);
    std::uint8_t (*port_a_input)(tpi_context *ctx);
    std::uint8_t (*port_b_input)(tpi_context *ctx);
    std::uint8_t (*port_c_input)(tpi_context *ctx);
    void (*port_a_restore)(tpi_context *ctx, std::uint8_t value);
    void (*port_b_restore)(tpi_context *ctx, std::uint8_t value);
    void (*port_c_restore)(tpi_context *ctx, std::uint8_t value);
    void (*on_reset)(tpi_context *ctx);
    void (*ca_output)(tpi_context *ctx, int level);
    void (*cb_output)(tpi_context *ctx, int level);
    void (*irq_line_set)(void *irq_context, int level);
    void (*irq_line_restore)(void *irq_context, int level);
};

void tpi_fill_defaults(tpi_context *ctx);
void tpi_reset(tpi_context *ctx);
void tpi_context_free(tpi_context *ctx);

void tpi_register_write(tpi_context *ctx, int address, std::uint8_t byte);
std::uint8_t tpi_register_read(tpi_context *ctx, int address);

// An interrupt input (0-4) changes; asserted non-zero = pulled low. Inputs above 4 are ignored.
void tpi_set_input(tpi_context *ctx, int input, int asserted);
// Sets the remembered level of an input (non-zero = high) without any other effect.
void tpi_restore_input(tpi_context *ctx, int input, int level);

int tpi_snapshot_save(tpi_context *ctx, snapshot_file *file);
int tpi_snapshot_load(tpi_context *ctx, snapshot_file *file);

} // namespace ktr
