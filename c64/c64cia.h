// CIA1 and CIA2 of the C64: their contexts wired to the keyboard, joysticks, mouse, light pen, IRQ
// (CIA1) and to the VIC bank, serial bus, user port and NMI (CIA2).
#pragma once

#include <cstdint>

namespace ktr {

struct cia_context;

cia_context *cia1_create();
cia_context *cia2_create();
void cia1_init(cia_context *ctx);
void cia2_init(cia_context *ctx);

void cia1_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t cia1_read(std::uint16_t addr);
std::uint8_t cia1_register_peek(std::uint16_t addr);
void cia2_store(std::uint16_t addr, std::uint8_t value);
std::uint8_t cia2_read(std::uint16_t addr);
std::uint8_t cia2_register_peek(std::uint16_t addr);

void cia2_rs232_flag();
void cia2_rs232_byte(std::uint8_t byte);
void cia1_extra_rows_hook();

// The VIC bank CIA2 last selected (0-3).
int cia2_vic_bank();

} // namespace ktr
