// Cells the expansion-port devices set: the id of the device that drove an I/O read, and EXROM as
// the IEEE-488 interface cartridge drives it. Kept apart so that a device tested on its own can
// bring its own.
#include "c64/c64io.h"
#include "c64/c64mem.h"

namespace ktr {

std::uint32_t io_source_current = 0;

void c64mem_set_exrom_from_tpi(int flag)
{
    c64mem_exrom_asserted = flag ? 0 : 1;
    c64mem_apply_pla_config();
}

} // namespace ktr
