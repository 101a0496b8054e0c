// The cell the expansion-port devices set: the id of the device that drove an I/O read. Kept apart so
// that a device tested on its own can bring its own.
#include "c64/c64io.h"
#include "c64/c64mem.h"

namespace ktr {

std::uint32_t io_source_current = 0;

} // namespace ktr
