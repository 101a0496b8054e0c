// The 256K RAM expansion: 256 KB in sixteen 16 KB segments replacing the computer's RAM, one segment
// per quarter of the address space chosen by four registers in the I/O area, and the 64 KB the
// VIC-II sees chosen by them and CIA2. No snapshot module.
#pragma once

#include <cstdint>

#include "core/mem.h"

namespace ktr {

// Settings "C64_256Kfilename", "C64_256K", "C64_256Kbase" and the options -256k, +256k, -256kimage,
// -256kbase.
int c64_256k_register_resources();
void c64_256k_free_resources();
int c64_256k_register_options();
void c64_256k_init();
void c64_256k_reset();
int c64_256k_save_at_exit();

bool c64_256k_enabled();
// The register base ($DE00, $DE80, $DF00 or $DF80); the registers repeat through base to base + 127.
int c64_256k_base();
std::uint8_t *c64_256k_ram();

// Registers 0-3 at base + (address AND 3).
std::uint8_t c64_256k_read_register(std::uint16_t addr);
void c64_256k_write_register(std::uint16_t addr, std::uint8_t value);

// CIA2's VIC-II bank (0-3) while the expansion is on.
void c64_256k_select_video_bank(int bank);

// The window handlers of the four quarters, and where the processor's stack and zero page are.
extern const mem_read_func c64_256k_read_window[4];
extern const mem_store_func c64_256k_write_window[4];
std::uint8_t *c64_256k_low_ram();

} // namespace ktr
