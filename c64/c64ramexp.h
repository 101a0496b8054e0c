// The RAM expansions inside the computer (256K, PLUS60K, PLUS256K) share the processor's address
// lines: at most one of them is on. Switching one on or off goes through here.
#pragma once

namespace ktr {

enum class cpu_lines_user { c64_256k, plus60k, plus256k };

// The enable setting's setter: a value equal to *enabled changes nothing; switching on while another
// of the three is on shows "Resource CPU-LINES blocked by ..." and gives -1; otherwise the expansion
// is activated or deactivated and a hard reset is requested (its tables are rebuilt by it).
int c64ramexp_switch(cpu_lines_user self, int *enabled, int value, int (*activate)(), int (*deactivate)());

// After the expansion was switched off and on again (a new image file or base): when it could not
// come back, the memory tables give the computer its own RAM again.
void c64ramexp_after_reactivation(bool enabled, bool on);

} // namespace ktr
