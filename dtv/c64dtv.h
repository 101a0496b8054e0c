// C64DTV machine glue: what ktrdtv has beyond the machine interface it shares with ktr (c64/c64.h,
// c64/c64resources.h, c64/c64cia.h, c64/c64rom.h, whose functions the DTV build defines here under the
// same names): its machine name, its modules' settings and the bus kinds of its drives.
#pragma once

#include "c64/c64.h"

namespace ktr {

// The machine's name: settings section, snapshots, the system-file folder and its log.
inline constexpr const char *C64DTV_MACHINE_NAME = "C64DTV";

// The C64DTV as program start-up takes it.
extern const machine_ops c64dtv_machine_ops;

// The DTV's own modules' settings and options: blitter, DMA engine, flash chip (and the Hummer ADC
// with the DTV's devices). -1 as soon as one fails.
int c64dtv_register_module_resources();
int c64dtv_register_module_options();
void c64dtv_free_module_resources();

// The bus kinds drives may use: the serial bus only.
int c64_iec_available_buses();

} // namespace ktr
