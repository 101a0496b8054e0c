// Cycle-exact SID chip: three voices (waveform and envelope generators), the two-integrator filter, the
// external filter of the audio stage, and the sampling of its output at any rate (decimation,
// interpolation or band-limited resampling).
//
// Registers as the chip sees them (offsets from its base):
//   $00-$06 voice 1: frequency lo/hi, pulse width lo/hi (4 bits), control, attack/decay, sustain/release
//   $07-$0D voice 2, $0E-$14 voice 3
//   $15 cutoff bits 0-2, $16 cutoff bits 3-10, $17 resonance (4-7) and filter routing (0-3),
//   $18 voice 3 off (7), filter mode (4-6), volume (0-3)
//   $19/$1A pots, $1B oscillator 3, $1C envelope 3 (read only)
//   $1E/$1F DTV only: voice 1 accumulator bits 16-23, voice 2 envelope level
#pragma once

#include <cstdint>
#include <memory>

namespace ktr {

enum sid_chip_model : int { SID_CHIP_MOS6581 = 0, SID_CHIP_MOS8580 = 1, SID_CHIP_DTV = 2 };

enum sid_sampling_method : int {
    SID_SAMPLE_FAST = 0,
    SID_SAMPLE_INTERPOLATE = 1,
    SID_SAMPLE_RESAMPLE_INTERPOLATE = 2,
    SID_SAMPLE_RESAMPLE_FAST = 3,
};

enum : std::uint8_t { SIDENV_ATTACK = 0, SIDENV_DECAY_SUSTAIN = 1, SIDENV_RELEASE = 2 };

struct sidenv {
    int rate_counter;        // 15 bits
    int rate_period;
    int exponential_counter;
    int exponential_period;
    std::uint8_t envelope_counter;
    bool hold_zero;
    std::uint8_t attack, decay, sustain, release;
    std::uint8_t gate;
    std::uint8_t state;
};

struct sidwave {
    sidwave *sync_source;
    sidwave *sync_dest;
    bool msb_rising;
    std::uint32_t accumulator;     // 24 bits
    std::uint32_t shift_register;  // 23 bits
    std::uint32_t frequency;       // 16 bits
    std::uint32_t pulse_width;     // 12 bits
    std::uint32_t waveform;        // 4 bits
    std::uint32_t test, ring_mod, sync;
    const std::uint8_t *wave_st, *wave_pt, *wave_ps, *wave_pst;
};

struct sidvoice {
    sidwave wave;
    sidenv env;
    int wave_zero;
    int voice_dc;
};

struct sidfilter {
    bool enabled;
    int cutoff;
    int resonance;
    int routing;
    int voice3_off;
    int mode;
    int volume;
    int mixer_dc;
    int hp, bp, lp, unfiltered;
    int w0, w0_ceil_1, w0_ceil_dt;
    int q_1024_div;
    const int *cutoff_table;
    // The input, state and coefficients at which a step of 8 cycles was seen to change nothing.
    bool rest;
    int rest_vi, rest_hp, rest_bp, rest_lp, rest_w0, rest_q;
};

struct sidextfilt {
    bool enabled;
    int mixer_dc;
    int lp, hp, output;
    // The input and state at which a step of 8 cycles was seen to change nothing.
    bool rest;
    int rest_vi, rest_lp, rest_hp;
};

// The chip's state as the snapshot keeps it.
struct sidchip_state {
    std::uint8_t sid_register[32];
    std::uint8_t bus_value;
    std::uint32_t bus_value_ttl;
    std::uint32_t accumulator[3];
    std::uint32_t shift_register[3];
    std::uint32_t rate_counter[3];
    std::uint32_t rate_counter_period[3];
    std::uint32_t exponential_counter[3];
    std::uint32_t exponential_counter_period[3];
    std::uint8_t envelope_counter[3];
    std::uint8_t envelope_state[3];
    bool hold_zero[3];
    bool operator==(const sidchip_state &) const = default;
};
sidchip_state sidchip_state_init();

struct sidchip {
    sidvoice voice[3];
    sidfilter filter;
    sidextfilt extfilt;
    std::uint8_t bus_value;
    int bus_value_ttl;
    double clock_frequency;
    int ext_in;
    bool dtv;
    int sampling;
    int cycles_per_sample;  // 16.16
    int sample_offset;      // 16.16
    std::int16_t sample_prev;
    int fir_n;
    int fir_res;
    int fir_group;  // products per 32-bit partial sum that cannot overflow
    std::unique_ptr<std::int16_t[]> fir;
    std::unique_ptr<std::int16_t[]> sample;  // ring of 2 x RINGSIZE
    int sample_index;
    // Off: every stretch is clocked step by step, even where the result is known (for comparisons).
    bool fast_paths;
};

inline constexpr int SIDCHIP_RINGSIZE = 16384;
// The longest sample step in cycles. The 16.16 step plus a sample offset (at most half a cycle
// ahead) must stay within 31 bits; a chip asked for a lower sample rate (a high speed limit scales
// the rate down, to 0 at the far end) samples at this step instead.
inline constexpr int SIDCHIP_MAX_CYCLES_PER_SAMPLE = 32766;

// Cutoff frequency in Hz of each 11-bit cutoff value, per curve.
const int *sidfilter_cutoff_table(int model);

void sidchip_create(sidchip &chip);
void sidchip_destroy(sidchip &chip);
void sidchip_set_chip_model(sidchip &chip, int model);
void sidchip_reset(sidchip &chip);
void sidchip_input(sidchip &chip, int sample);
void sidchip_enable_filter(sidchip &chip, bool enable);
void sidchip_enable_external_filter(sidchip &chip, bool enable);
std::int16_t sidchip_output(const sidchip &chip);
std::uint8_t sidchip_read(const sidchip &chip, int reg);
void sidchip_write(sidchip &chip, int reg, std::uint8_t value);
sidchip_state sidchip_read_state(const sidchip &chip);
void sidchip_write_state(sidchip &chip, const sidchip_state &state);
bool sidchip_set_sampling_parameters(sidchip &chip, double clock_freq, int method, double sample_freq,
                                     double pass_freq, double filter_scale);
double bessel_i0(double x);
void sidchip_clock_cycle(sidchip &chip);
void sidchip_clock_cycles(sidchip &chip, int delta_t);
// Up to n samples into buf (every interleave-th slot) from the cycles in delta_t, which keeps those not
// used; the count made. A null buf: the chip runs exactly as it would to make them, but none is made.
int sidchip_generate(sidchip &chip, int &delta_t, std::int16_t *buf, int n, int interleave);

// Voice parts, for tests.
int sidwave_output(const sidwave &wave);
std::uint8_t sidwave_read_osc(const sidwave &wave);
int sidvoice_output(const sidvoice &voice);

} // namespace ktr
