// ktr_run dtv: the C64DTV as the headless runner sees it.
#include "c64/c64cia.h"
#include "dtv/c64dtv.h"
#include "c64/c64cia.h"
#include "dtv/c64dtv.h"
#include "dtv/c64dtvmem.h"
#include "tools/ktr_run_machine.h"
#include "vicii/vicii.h"

namespace ktr {

namespace {

// The text screen: its address from $D018 and the VIC bank, in the first 64 KB of RAM.
void screen_geometry(std::uint16_t *start, std::uint8_t *rows, std::uint8_t *cols)
{
    *start = static_cast<std::uint16_t>(((vicii_register_peek(0xD018) & 0xF0u) << 6) |
                                        (static_cast<unsigned>(cia2_vic_bank()) << 14));
    *rows = 25;
    *cols = 40;
}

// BASIC's pointers live in the zero page, which is RAM page 0 after the reset.
void set_basic_end(std::uint16_t end)
{
    for (int p : {0x2D, 0x2F, 0x31, 0xAE}) {
        c64dtvmem_ram[p] = static_cast<std::uint8_t>(end & 0xFF);
        c64dtvmem_ram[p + 1] = static_cast<std::uint8_t>(end >> 8);
    }
}

} // namespace

const ktr_run_profile ktr_run_dtv_profile = {"dtv", &c64dtv_machine_ops,
                                             [] { return static_cast<std::uint8_t *>(c64dtvmem_ram); },
                                             screen_geometry, set_basic_end};

} // namespace ktr
