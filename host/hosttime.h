// Host time: the back end's counter scaled below 2^29 ticks a second, waits in 1 ms sleeps, the
// vertical-blank synchroniser and the measurement of a display's refresh rate.
#pragma once

#include <cstdint>

namespace ktr {

// Finds the scaling once (the smallest right shift that brings the counter frequency below 2^29);
// later calls do nothing. Also reachable for tests that install another clock.
void hosttime_setup();
void hosttime_forget_setup();
// The shift in use (after setup).
int hosttime_shift();
// The shift a counter frequency needs.
int hosttime_shift_for(std::uint64_t frequency);
// Ticks per second of hosttime_now, or -1 when the host has no counter.
int hosttime_ticks_per_second();
// The current tick count (low 32 bits of the scaled counter), or 0 when it cannot be read.
int hosttime_now();
// Returns at once for at most a millisecond's worth of ticks; otherwise sleeps 1 ms at a time
// until that many ticks have passed since the call began.
void hosttime_sleep(int ticks);
// The same wait under the name frame synchronisation uses.
void hosttime_wait_ticks(int ticks);

// Vertical-blank sync on a window of the user-interface layer, for a display of `rate` frames per
// second showing every n-th blank: waits (each wait is a vsynced present) until 7/8 of a frame
// length passed since the last sync point; a late frame passes without waiting, up to 16 in a row.
void hosttime_vblank_sync(int window, float rate, int n);
// The last sync point becomes now, the late-frame count 0.
void hosttime_sync_reset();
// Late frames counted since the last sync point (0 to 16).
int hosttime_late_frames();

// Measures the refresh rate of the window's display over 16 vertical blanks (the largest and the
// smallest four intervals left out), at raised process priority when the host grants it; 0 when
// the window has no vertical blank.
float hosttime_measure_refresh(int window);
// The rate from 16 intervals (ticks), as the measurement computes it: 0 when none is left.
float hosttime_rate_from_intervals(const std::uint32_t intervals[16], int ticks_per_second, double *mean = nullptr);

} // namespace ktr
