// IEEE-488 interface cartridge: its 6525 TPI in the IO2 area, wired to the IEEE-488 bus lines (port
// A handshake, ATN and direction bits, port B data) and to the memory map's EXROM line (port C bit 3).
#pragma once

#include <cstdint>

namespace ktr {

struct tpi_context;

// Port A bits of the cartridge. All bus lines are active low: 0 asserts (or shows asserted).
enum : std::uint8_t {
    IEEECART_PA_ATN_INPUT = 0x01, // set: ATN released, the bus's ATN shows on bit 3
    IEEECART_PA_TALK = 0x02,      // set: the computer drives data, DAV and EOI
    IEEECART_PA_ATN = 0x08,
    IEEECART_PA_DAV = 0x10,
    IEEECART_PA_EOI = 0x20,
    IEEECART_PA_NDAC = 0x40,
    IEEECART_PA_NRFD = 0x80,
};

// Allocates and fills the cartridge's TPI context (name "TPI", the main processor's clock and
// read-modify-write flag, owner = the machine's chip-context record) and installs its hooks. The
// machine owns the returned context: it resets it with tpi_reset and frees it with tpi_context_free.
tpi_context *ieeecart_tpi_create(void *machine_record);
// Opens the log "TPI".
void ieeecart_tpi_init();

// Register entry points for the cartridge layer's IO2 dispatch (register = address AND 7).
void ieeecart_tpi_write(int reg, std::uint8_t byte);
std::uint8_t ieeecart_tpi_read(int reg);

} // namespace ktr
