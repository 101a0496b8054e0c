// Host time: a monotonic tick counter scaled below 2^29 ticks per second, and short waits.
#pragma once

namespace ktr {

// Finds the scaling once; later calls do nothing.
void hosttime_setup();
// Ticks per second of hosttime_now (computed once), or -1 when the host has no monotonic clock.
int hosttime_ticks_per_second();
// The current tick count (low 32 bits), or 0 when the clock cannot be read.
int hosttime_now();
// Returns at once for at most a millisecond's worth of ticks; otherwise sleeps 1 ms at a time
// until that many ticks have passed.
void hosttime_wait_ticks(int ticks);

} // namespace ktr
