// The main processor's clock and interrupt status, defined apart from the processor: the interrupt lines and
// the chips time themselves by them, and a test of one chip then links neither the processor nor the machine
// behind it.
#include "core/maincpu.h"

namespace ktr {

CLOCK maincpu_clock = 0;
interrupt_status *maincpu_interrupts = nullptr;

} // namespace ktr
