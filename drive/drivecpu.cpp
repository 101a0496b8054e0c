// Drive processors, least form: until the true drive processors exist no drive is enabled, so the
// catch-up has nothing to run.
#include "drive/drivecpu.h"

namespace ktr {

void drive_run_all_until(CLOCK /*main_clock*/)
{
}

} // namespace ktr
