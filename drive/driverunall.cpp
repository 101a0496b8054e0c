// The catch-up of every enabled drive, alone in its file so that bus tests can put a recorder in its place.
#include "drive/drive.h"
#include "drive/drivecpu.h"

namespace ktr {

void drive_run_all_until(CLOCK main_clock)
{
    for (drive_context *ctx : drive_contexts) {
        if (ctx && ctx->record.enabled) {
            drivecpu_run_until(ctx, main_clock);
        }
    }
}

} // namespace ktr
