// The C64 machine as its VIC-II sees it.
#include "c64/c64.h"

#include "c64/c64mem.h"
#include "cart/cartridge.h"
#include "core/framesync.h"
#include "vicii/vicii_machine.h"

namespace ktr {

// Hands the VIC-II code its access to the machine: memory with the RAM size, the cartridge's
// Ultimax and ROMH entries by address, the frame-end and timing-change callbacks, and the CPU
// view.
vicii_machine_view c64_vicii_machine_view()
{
    vicii_machine_view v;
    v.ram = c64mem_ram;
    v.ram_size = C64_RAM_SIZE;
    v.chargen_rom = c64mem_chargen_rom;
    v.color_ram = c64mem_color_ram;
    v.ultimax_phi1 = &cart_ultimax_phi1;
    v.ultimax_phi2 = &cart_ultimax_phi2;
    v.romh_bank = &cart_romh_bank;
    v.romh_data = &cart_romh_data;
    v.frame_end = framesync_frame_end;
    v.change_timing = c64_change_timing;
    v.cpu = vicii_main_cpu_view();
    return v;
}

}  // namespace ktr
