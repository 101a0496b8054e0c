// Fast SID engine: one output sample at a time from the register values, with table-driven waveforms,
// piecewise-exponential envelopes and a single-precision filter.
#pragma once

#include <cstdint>

#include "sound/sid.h"

namespace ktr {

sid_engine_state *fastsid_open(std::uint8_t *sidstate);
int fastsid_init(sid_engine_state *psid, int speed, int cycles_per_sec);
void fastsid_close(sid_engine_state *psid);
std::uint8_t fastsid_read(sid_engine_state *psid, std::uint16_t addr);
void fastsid_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte);
void fastsid_reset(sid_engine_state *psid, CLOCK cpu_clk);
int fastsid_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
void fastsid_clock_overflow(sid_engine_state *psid, CLOCK sub);
char *fastsid_describe(sid_engine_state *psid);

extern const sid_engine_table fastsid_hooks;

} // namespace ktr
