// Resampling SID engine: one cycle-exact chip per SID as a software engine of the SID layer.
#pragma once

#include <cstdint>

#include "sound/sid.h"
#include "sound/sidchip.h"

namespace ktr {

// The engine state of one chip.
struct cyclesid_state : sound_chip_state {
    sidchip chip;
};

sid_engine_state *cyclesid_open(std::uint8_t *sidstate);
int cyclesid_init(sid_engine_state *psid, int speed, int cycles_per_sec);
void cyclesid_close(sid_engine_state *psid);
std::uint8_t cyclesid_read(sid_engine_state *psid, std::uint16_t addr);
void cyclesid_store(sid_engine_state *psid, std::uint16_t addr, std::uint8_t byte);
void cyclesid_reset(sid_engine_state *psid, CLOCK cpu_clk);
int cyclesid_calculate_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
int cyclesid_skip_samples(sid_engine_state *psid, std::int16_t *pbuf, int nr, int interleave, int *delta_t);
void cyclesid_clock_overflow(sid_engine_state *psid, CLOCK sub);
char *cyclesid_describe(sid_engine_state *psid);
void cyclesid_get_state_image(sid_engine_state *psid, sid_engine_state_image *image);
void cyclesid_set_state_image(sid_engine_state *psid, sid_engine_state_image *image);

extern const sid_engine_table cyclesid_hooks;

} // namespace ktr
