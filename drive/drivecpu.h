// Drive processors: each unit's 6502 with its own clock, alarms and interrupts, kept in step with the main
// processor by converting elapsed machine cycles into drive cycles, and its "DRIVECPU%d" snapshot module.
#pragma once

#include "core/types.h"

namespace ktr {

struct drive_context;
struct snapshot_file;

// Runs every enabled drive processor up to the main clock, so that the drives' view of a bus is
// current before the computer reads or changes it.
void drive_run_all_until(CLOCK main_clock);
// Runs one drive up to the main clock.
void drivecpu_run_until(drive_context *ctx, CLOCK main_clock);

void drivecpu_setup_context(drive_context *ctx);
// Clock guard, alarm queue and interrupt status of every drive; before the chips are initialised.
void drivecpu_timing_init_all();
void drivecpu_shutdown(drive_context *ctx);
// Clock to 0, resynchronised, and a reset request that the instruction loop serves.
void drivecpu_reset(drive_context *ctx);
// Something a drive asleep in its idle loop could see changed outside its catch-up (its disk, its memory from the
// monitor): the loop runs again at the next catch-up.
void drivecpu_wake(drive_context *ctx);
// The computer's reads of the bus catch the drive up again (its bus lines or interrupts may have changed).
void drivecpu_end_quiet(drive_context *ctx);
// The drive's last synchronised main clock becomes the current one: the time since is not run.
void drivecpu_resync(drive_context *ctx);
void drivecpu_build_sync_tables(drive_context *ctx);
void drivecpu_set_sync_factor(unsigned cycles_per_second);
void drivecpu_refresh_fetch(drive_context *ctx);
// A drive far behind (and past its start) is not caught up: it continues from the present.
void drivecpu_check_lag(drive_context *ctx);
// After the main clock was lowered by amount.
void drive_rebase_clocks_all(CLOCK amount);
void drive_set_clock_mhz(drive_context *ctx, int mhz);

int drivecpu_snapshot_write(drive_context *ctx, snapshot_file *s);
int drivecpu_snapshot_read(drive_context *ctx, snapshot_file *s);

} // namespace ktr
