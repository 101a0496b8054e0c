// Tests of the cycle-exact SID chip: combined waveforms, oscillators, envelopes, filter curves, the
// equality of single-cycle and run clocking, and the sampling methods.
#include <gtest/gtest.h>

#include <algorithm>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "sound/sidchip.h"
#include "sound/sidcombined.h"
#include "tests/sound/sound_dft.h"

namespace ktr {
namespace {

constexpr double PAL_CLOCK = 985248;

struct chip_fixture {
    sidchip chip{};
    explicit chip_fixture(int model = SID_CHIP_MOS6581)
    {
        sidchip_create(chip);
        sidchip_set_chip_model(chip, model);
    }
    ~chip_fixture() { sidchip_destroy(chip); }
    void write(std::initializer_list<std::pair<int, int>> regs)
    {
        for (const auto &r : regs) {
            sidchip_write(chip, r.first, static_cast<std::uint8_t>(r.second));
        }
    }
    void run(int cycles)
    {
        for (int i = 0; i < cycles; i++) {
            sidchip_clock_cycle(chip);
        }
    }
};

TEST(SidCombinedWaveforms, TellingEntriesAndCountsOfEveryTable)
{
    const struct {
        const char *name;
        const std::array<std::uint8_t, 4096> &table;
        std::vector<std::pair<int, int>> entries;
        int nonzero;
    } cases[] = {
        {"6581 saw+tri", sidcombined_6581().st, {{504, 3}, {4092, 63}}, 46},
        {"6581 pulse+tri", sidcombined_6581().pt, {{2036, 32}, {2044, 63}, {4092, 127}}, 51},
        {"6581 pulse+saw", sidcombined_6581().ps, {{1020, 7}, {4092, 63}}, 21},
        {"6581 pulse+saw+tri", sidcombined_6581().pst, {{4092, 63}}, 1},
        {"8580 saw+tri", sidcombined_8580().st, {{504, 3}, {1008, 7}, {4092, 31}}, 41},
        {"8580 pulse+tri", sidcombined_8580().pt, {{1020, 7}, {2028, 28}, {4092, 127}}, 89},
        {"8580 pulse+saw", sidcombined_8580().ps, {{508, 3}, {1020, 15}, {4092, 63}}, 27},
        {"8580 pulse+saw+tri", sidcombined_8580().pst, {{4092, 31}}, 1},
    };
    for (const auto &c : cases) {
        for (const auto &[index, value] : c.entries) {
            EXPECT_EQ(c.table[index], value) << c.name << " entry " << index;
        }
        int nonzero = 0;
        for (int i = 0; i < 4096; i++) {
            if (c.table[i] != 0) {
                nonzero++;
                EXPECT_EQ(i % 4, 0) << c.name << " entry " << i << " is off the grid of the recordings";
            }
        }
        EXPECT_EQ(nonzero, c.nonzero) << c.name;
    }
}

TEST(SidVoice, OscillatorWaveformsAndTestBit)
{
    chip_fixture f;
    sidwave &w = f.chip.voice[0].wave;
    // Frequency 0x1000: the sawtooth steps by one every cycle.
    f.write({{0x00, 0x00}, {0x01, 0x10}, {0x04, 0x20}});
    const int before = sidwave_output(w);
    f.run(1);
    EXPECT_EQ(sidwave_output(w), before + 1);

    // Pulse width 0 is always high; 0xFFF is high only in the last 1/4096 of the period.
    f.write({{0x02, 0x00}, {0x03, 0x00}, {0x04, 0x40}});
    EXPECT_EQ(sidwave_output(w), 0xFFF);
    f.write({{0x02, 0xFF}, {0x03, 0x0F}});
    w.accumulator = 0xFFE000;
    EXPECT_EQ(sidwave_output(w), 0);
    w.accumulator = 0xFFF000;
    EXPECT_EQ(sidwave_output(w), 0xFFF);

    // The test bit clears accumulator and noise; clearing it reloads the noise register's starting value.
    f.write({{0x04, 0x88}});
    EXPECT_EQ(w.accumulator, 0u);
    EXPECT_EQ(w.shift_register, 0u);
    f.run(100);
    EXPECT_EQ(w.accumulator, 0u) << "the test bit freezes the oscillator";
    f.write({{0x04, 0x80}});
    EXPECT_EQ(w.shift_register, 0x7FFFF8u);
    // Noise shows register bits 22, 20, 16, 13, 11, 7, 4, 2 as output bits 11-4.
    w.shift_register = (1u << 22) | (1u << 13) | (1u << 2);
    EXPECT_EQ(sidwave_output(w), (1 << 11) | (1 << 8) | (1 << 4));
}

TEST(SidVoice, SyncIsSkippedWhenTheSourceIsSyncedInTheSameCycle)
{
    chip_fixture f;
    sidwave &v1 = f.chip.voice[0].wave;
    sidwave &v2 = f.chip.voice[1].wave;
    sidwave &v3 = f.chip.voice[2].wave;
    // Voice 3 (the source of voice 1) passes bit 23 while voice 2 syncs voice 3 in the same cycle.
    f.write({{0x04, 0x22}, {0x0B, 0x20}, {0x12, 0x22}});
    f.write({{0x07, 0x01}, {0x0E, 0x01}, {0x00, 0x01}});
    v1.accumulator = 0x123456;
    v2.accumulator = 0x7FFFFF;
    v3.accumulator = 0x7FFFFF;
    f.run(1);
    EXPECT_EQ(v3.accumulator, 0u) << "voice 2 syncs voice 3";
    EXPECT_EQ(v1.accumulator, 0x123457u) << "voice 3 was synced itself and does not sync voice 1";

    // Without the chain voice 3 syncs voice 1.
    f.write({{0x12, 0x20}});
    v1.accumulator = 0x123456;
    v3.accumulator = 0x7FFFFF;
    v2.accumulator = 0;
    f.run(1);
    EXPECT_EQ(v1.accumulator, 0u);
}

TEST(SidVoice, DtvUsesThe6581WaveformsAndVoiceDc)
{
    chip_fixture f(SID_CHIP_DTV);
    EXPECT_EQ(f.chip.voice[0].wave.wave_st, sidcombined_6581().st.data());
    EXPECT_EQ(sidvoice_output(f.chip.voice[0]), 522240) << "a voice at level 0 outputs its DC";
    chip_fixture n(SID_CHIP_MOS8580);
    EXPECT_EQ(n.chip.voice[0].wave.wave_st, sidcombined_8580().st.data());
    EXPECT_EQ(sidvoice_output(n.chip.voice[0]), 0);
}

// Runs until the envelope level of voice 1 changes; the cycles it took.
int cycles_to_next_step(chip_fixture &f, int limit)
{
    const int level = f.chip.voice[0].env.envelope_counter;
    for (int n = 1; n <= limit; n++) {
        f.run(1);
        if (f.chip.voice[0].env.envelope_counter != level) {
            return n;
        }
    }
    return -1;
}

TEST(SidEnvelope, AttackAndReleaseTimesFollowTheRateTable)
{
    // Cycles per step by rate value; release from full level takes 756 steps with the exponential
    // slow-down (162 x 1 + 39 x 2 + 28 x 4 + 12 x 8 + 8 x 16 + 6 x 30).
    const int periods[16] = {9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};
    for (int rate : {0, 1, 7, 8, 12, 15}) {
        chip_fixture f;
        f.write({{0x05, rate << 4}, {0x06, 0xF0 | rate}, {0x04, 0x01}});
        sidchip_clock_cycles(f.chip, 255 * periods[rate] - 1);
        EXPECT_EQ(f.chip.voice[0].env.envelope_counter, 0xFE) << "attack " << rate;
        sidchip_clock_cycles(f.chip, 1);
        EXPECT_EQ(f.chip.voice[0].env.envelope_counter, 0xFF) << "attack " << rate;

        f.write({{0x04, 0x00}});
        sidchip_clock_cycles(f.chip, 756 * periods[rate] - 1);
        EXPECT_EQ(f.chip.voice[0].env.envelope_counter, 1) << "release " << rate;
        sidchip_clock_cycles(f.chip, 1);
        EXPECT_EQ(f.chip.voice[0].env.envelope_counter, 0) << "release " << rate;
        sidchip_clock_cycles(f.chip, 40 * periods[rate]);
        EXPECT_EQ(f.chip.voice[0].env.envelope_counter, 0) << "the level freezes at 0";
        EXPECT_TRUE(f.chip.voice[0].env.hold_zero);
    }
}

TEST(SidEnvelope, ExponentialStepsLoweredRateDelayAndSustain)
{
    chip_fixture f;
    f.write({{0x05, 0x00}, {0x06, 0x00}, {0x04, 0x01}});
    f.run(255 * 9);
    ASSERT_EQ(f.chip.voice[0].env.envelope_counter, 0xFF);
    f.write({{0x04, 0x00}});
    // Release with period 9: every step at full rate above 0x5D, every second step below it.
    f.chip.voice[0].env.envelope_counter = 0x5E;
    EXPECT_EQ(cycles_to_next_step(f, 100), 9);
    EXPECT_EQ(cycles_to_next_step(f, 100), 18);
    f.chip.voice[0].env.envelope_counter = 0x07;
    cycles_to_next_step(f, 1000);
    EXPECT_EQ(cycles_to_next_step(f, 1000), 30 * 9);

    // Lowering the rate below the running counter: it runs through 0x7FFF and on from 1 first.
    chip_fixture g;
    g.write({{0x06, 0x0F}, {0x04, 0x01}, {0x04, 0x00}});
    g.chip.voice[0].env.envelope_counter = 0x80;
    g.chip.voice[0].env.hold_zero = false;
    g.run(1000);
    g.write({{0x06, 0x00}});
    // The counter before the run: the run moves it.
    const int counter = g.chip.voice[0].env.rate_counter;
    EXPECT_EQ(cycles_to_next_step(g, 40000), 0x7FFF - counter + 9);

    // Decay stops at exactly the sustain level; a sustain raised above the level lets it fall to 0.
    chip_fixture h;
    h.write({{0x05, 0x00}, {0x06, 0x80}, {0x04, 0x01}});
    h.run(255 * 9 + 756 * 9);
    EXPECT_EQ(h.chip.voice[0].env.envelope_counter, 0x88);
    h.write({{0x06, 0xA0}});
    h.run(756 * 9);
    EXPECT_EQ(h.chip.voice[0].env.envelope_counter, 0);
    // Gate off and on at the frozen 0 starts a new attack from 0.
    h.write({{0x04, 0x00}, {0x04, 0x01}});
    h.run(9 * 10);
    EXPECT_EQ(h.chip.voice[0].env.envelope_counter, 10);
}

TEST(SidFilter, CutoffTablesAndCoefficients)
{
    const int *t6581 = sidfilter_cutoff_table(SID_CHIP_MOS6581);
    const int *t8580 = sidfilter_cutoff_table(SID_CHIP_MOS8580);
    EXPECT_EQ(t6581[0], 220);
    EXPECT_EQ(t6581[1023], 6000);
    EXPECT_EQ(t6581[1024], 4600);
    EXPECT_EQ(t6581[2047], 18000);
    EXPECT_EQ(t8580[0], 0);
    EXPECT_EQ(t8580[2047], 12500);
    for (int i = 1; i < 2048; i++) {
        EXPECT_GE(t8580[i], t8580[i - 1]) << "the 8580 curve rises everywhere, at " << i;
    }

    chip_fixture f;
    f.write({{0x15, 0x07}, {0x16, 0xFF}});
    EXPECT_EQ(f.chip.filter.w0, 118591);
    EXPECT_EQ(f.chip.filter.w0_ceil_1, 105414);
    EXPECT_EQ(f.chip.filter.w0_ceil_dt, 26353);
    f.write({{0x17, 0xF0}});
    EXPECT_EQ(f.chip.filter.q_1024_div, static_cast<int>(1024.0 / (0.707 + 1.0)));
}

// The -3 dB point of the low-pass on white noise: output power of the filtered voice over that of the
// same noise unfiltered, by frequency, averaged over segments.
double measured_cutoff(int model, int cutoff)
{
    chip_fixture filtered(model), plain(model);
    for (chip_fixture *f : {&filtered, &plain}) {
        sidchip_enable_external_filter(f->chip, false);
        f->write({{0x00, 0xFF}, {0x01, 0xFF}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x81},
                  {0x15, cutoff & 7}, {0x16, cutoff >> 3}});
    }
    filtered.write({{0x17, 0x01}, {0x18, 0x1F}});
    plain.write({{0x17, 0x00}, {0x18, 0x0F}});
    filtered.run(20000);
    plain.run(20000);

    const double f0 = sidfilter_cutoff_table(model)[cutoff];
    std::vector<double> freqs;
    for (double k = 0.5; k <= 2.0; k *= 1.02) {
        freqs.push_back(f0 * k);
    }
    std::vector<double> pf(freqs.size()), pu(freqs.size());
    constexpr int SEGMENT = 1 << 16;
    std::vector<double> a(SEGMENT), b(SEGMENT);
    for (int seg = 0; seg < 12; seg++) {
        for (int i = 0; i < SEGMENT; i++) {
            sidchip_clock_cycle(filtered.chip);
            sidchip_clock_cycle(plain.chip);
            const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * i / SEGMENT);
            a[i] = sidchip_output(filtered.chip) * hann;
            b[i] = sidchip_output(plain.chip) * hann;
        }
        for (std::size_t k = 0; k < freqs.size(); k++) {
            pf[k] += test::power_at(a, PAL_CLOCK, freqs[k]);
            pu[k] += test::power_at(b, PAL_CLOCK, freqs[k]);
        }
    }
    // The gain at the lowest frequency is the pass band's; the cutoff is where it falls to half.
    const double pass = pf[0] / pu[0];
    for (std::size_t k = 1; k < freqs.size(); k++) {
        const double r0 = pf[k - 1] / pu[k - 1] / pass;
        const double r1 = pf[k] / pu[k] / pass;
        if (r0 >= 0.5 && r1 < 0.5) {
            return freqs[k - 1] + (freqs[k] - freqs[k - 1]) * (r0 - 0.5) / (r0 - r1);
        }
    }
    return -1;
}

TEST(SidFilter, LowPassCutoffFollowsTheCurve)
{
    const struct {
        int model;
        int cutoff;
    } cases[] = {{SID_CHIP_MOS6581, 700}, {SID_CHIP_MOS6581, 1100}, {SID_CHIP_MOS6581, 1400},
                 {SID_CHIP_MOS8580, 200}, {SID_CHIP_MOS8580, 1024}, {SID_CHIP_MOS8580, 1700}};
    for (const auto &c : cases) {
        const double curve = sidfilter_cutoff_table(c.model)[c.cutoff];
        EXPECT_NEAR(measured_cutoff(c.model, c.cutoff), curve, curve * 0.10)
            << "model " << c.model << " cutoff " << c.cutoff;
    }
}

TEST(SidFilter, The6581MixerDcMakesTheVolumeAudibleThe8580HasNone)
{
    for (int model : {SID_CHIP_MOS6581, SID_CHIP_MOS8580}) {
        chip_fixture f(model);
        f.run(5000);
        const int silent = sidchip_output(f.chip);
        f.write({{0x18, 0x0F}});
        f.run(200);
        const int step = sidchip_output(f.chip) - silent;
        if (model == SID_CHIP_MOS6581) {
            EXPECT_GT(std::abs(step), 1000) << "the 6581's DC at volume 15";
        } else {
            EXPECT_EQ(step, 0) << "the 8580 has no DC to modulate";
        }
    }
    // With the filters off the external stage takes the 6581's full DC level away instead.
    chip_fixture off(SID_CHIP_MOS6581);
    sidchip_enable_filter(off.chip, false);
    sidchip_enable_external_filter(off.chip, false);
    off.write({{0x18, 0x0F}});
    off.run(1);
    EXPECT_EQ(off.chip.extfilt.output, (3 * (522240 >> 7) - 454) * 15 - 280065);
}

TEST(SidChip, RegistersReadBackAndDtvExtras)
{
    chip_fixture f;
    f.write({{0x05, 0x5A}});
    EXPECT_EQ(sidchip_read(f.chip, 0x05), 0x5A);
    sidchip_clock_cycles(f.chip, 16383);
    EXPECT_EQ(sidchip_read(f.chip, 0x00), 0x5A);
    sidchip_clock_cycles(f.chip, 1);
    EXPECT_EQ(sidchip_read(f.chip, 0x00), 0x00) << "the bus value decays after 16384 cycles";
    EXPECT_EQ(sidchip_read(f.chip, 0x19), 0xFF);
    f.chip.voice[0].wave.accumulator = 0x00ABCD;
    f.write({{0x1E, 0x12}});
    EXPECT_EQ(f.chip.voice[0].wave.accumulator, 0x00ABCDu) << "only the DTV knows register $1E";

    chip_fixture d(SID_CHIP_DTV);
    EXPECT_EQ(sidchip_read(d.chip, 0x19), 0x00);
    d.chip.voice[0].wave.accumulator = 0xFFABCD;
    d.write({{0x1E, 0x12}, {0x1F, 0x77}});
    EXPECT_EQ(d.chip.voice[0].wave.accumulator, 0x12ABCDu);
    EXPECT_EQ(d.chip.voice[1].env.envelope_counter, 0x77);
}

TEST(SidChip, SamplingParameters)
{
    chip_fixture f;
    EXPECT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_FAST, 44100, -1, 0.97));
    EXPECT_EQ(f.chip.cycles_per_sample, 1464154);
    EXPECT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, 19845, 0.97));
    EXPECT_FALSE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, 20000, 0.97));
    EXPECT_FALSE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE, 4000, -1, 0.97));
    EXPECT_FALSE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, -1, 0.8));
    EXPECT_EQ(f.chip.fir_n % 2, 1);
    // Each tap stays below 2^11, so that blocks of products cannot overflow.
    for (int i = 0; i < f.chip.fir_n * f.chip.fir_res; i++) {
        ASSERT_LT(std::abs(f.chip.fir[static_cast<std::size_t>(i)]), 2048) << i;
    }
}

// The convolution keeps partial sums of its 16-bit products in 32 bits, as many as the largest tap
// allows: at high output rates the taps grow and the groups shrink, so that no partial sum overflows.
TEST(SidChip, ConvolutionGroupsFitTheLargestTap)
{
    for (double rate : {22050.0, 44100.0, 96000.0, 192000.0}) {
        for (int method : {SID_SAMPLE_RESAMPLE_INTERPOLATE, SID_SAMPLE_RESAMPLE_FAST}) {
            chip_fixture f;
            ASSERT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, method, rate, -1, 1.0)) << rate;
            int largest = 0;
            for (int i = 0; i < f.chip.fir_n * f.chip.fir_res; i++) {
                largest = std::max(largest, std::abs(static_cast<int>(f.chip.fir[static_cast<std::size_t>(i)])));
            }
            ASSERT_GE(f.chip.fir_group, 1) << rate;
            EXPECT_LE(std::int64_t{f.chip.fir_group} * 2 * 32768 * largest, std::int64_t{0x7FFFFFFF}) << rate;
            if (rate == 192000.0) {
                EXPECT_GT(largest, 2048) << "the taps of this rate outgrow the fixed blocks of 32";
            }
        }
    }
}

// A random tune: register writes at random gaps, with every waveform, sync, ring, test and gate.
struct tune_event {
    int gap;
    int reg;
    int value;
};

std::vector<tune_event> random_tune(unsigned start, int count)
{
    std::mt19937 rng(start);
    std::vector<tune_event> tune;
    const int controls[] = {4, 11, 18};
    for (int i = 0; i < count; i++) {
        tune_event e{static_cast<int>(rng() % 3000) + 1, static_cast<int>(rng() % 25), static_cast<int>(rng() & 0xFF)};
        if (rng() % 3 == 0) {
            e.reg = controls[rng() % 3];
        }
        if (e.reg == 0x18) {
            e.value |= 0x0F;
        }
        tune.push_back(e);
    }
    return tune;
}

bool same_voices(const sidchip &a, const sidchip &b)
{
    for (int i = 0; i < 3; i++) {
        const sidwave &wa = a.voice[i].wave, &wb = b.voice[i].wave;
        const sidenv &ea = a.voice[i].env, &eb = b.voice[i].env;
        if (wa.accumulator != wb.accumulator || wa.shift_register != wb.shift_register ||
            ea.envelope_counter != eb.envelope_counter || ea.rate_counter != eb.rate_counter ||
            ea.exponential_counter != eb.exponential_counter || ea.exponential_period != eb.exponential_period ||
            ea.state != eb.state || ea.hold_zero != eb.hold_zero) {
            return false;
        }
    }
    return a.bus_value == b.bus_value && a.bus_value_ttl == b.bus_value_ttl;
}

TEST(SidClocking, RunsOfCyclesEqualSingleCyclesForOscillatorsAndEnvelopes)
{
    for (int model : {SID_CHIP_MOS6581, SID_CHIP_MOS8580}) {
        for (unsigned start = 1; start <= 4; start++) {
            chip_fixture single(model), runs(model);
            std::mt19937 rng(start * 77);
            int at = 0;
            for (const tune_event &e : random_tune(start, 300)) {
                single.run(e.gap);
                for (int left = e.gap; left > 0;) {
                    const int n = std::min(left, static_cast<int>(rng() % 700) + 1);
                    sidchip_clock_cycles(runs.chip, n);
                    left -= n;
                }
                at++;
                ASSERT_TRUE(same_voices(single.chip, runs.chip)) << "model " << model << " start " << start
                                                                  << " after event " << at;
                sidchip_write(single.chip, e.reg, static_cast<std::uint8_t>(e.value));
                sidchip_write(runs.chip, e.reg, static_cast<std::uint8_t>(e.value));
            }
        }
    }
}

// The resampler's ring holds the chip's output of every cycle exactly as single-cycle clocking makes
// it, whatever stretches the resampler clocks in between envelope steps (random tunes with sync, ring
// modulation, test bits and gates, both filters on).
TEST(SidClocking, TheResamplersRingHoldsTheOutputOfEverySingleCycle)
{
    for (int model : {SID_CHIP_MOS6581, SID_CHIP_MOS8580}) {
        for (unsigned start = 1; start <= 3; start++) {
            chip_fixture resampled(model), single(model);
            ASSERT_TRUE(sidchip_set_sampling_parameters(resampled.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE,
                                                        44100, -1, 0.97));
            std::int16_t buf[4096];
            int at = 0;
            for (const tune_event &e : random_tune(start + 40, 150)) {
                std::vector<std::int16_t> expected;
                for (int i = 0; i < e.gap; i++) {
                    sidchip_clock_cycle(single.chip);
                    expected.push_back(sidchip_output(single.chip));
                }
                for (int dt = e.gap; dt > 0;) {
                    sidchip_generate(resampled.chip, dt, buf, 4096, 1);
                }
                at++;
                const int gap = std::min(e.gap, SIDCHIP_RINGSIZE);
                for (int i = 0; i < gap; i++) {
                    const int slot = (resampled.chip.sample_index - gap + i + SIDCHIP_RINGSIZE) & (SIDCHIP_RINGSIZE - 1);
                    ASSERT_EQ(resampled.chip.sample[static_cast<std::size_t>(slot)],
                              expected[static_cast<std::size_t>(e.gap - gap + i)])
                        << "model " << model << " start " << start << " event " << at << " cycle " << i;
                }
                ASSERT_TRUE(same_voices(single.chip, resampled.chip)) << "model " << model << " event " << at;
                sidchip_write(single.chip, e.reg, static_cast<std::uint8_t>(e.value));
                sidchip_write(resampled.chip, e.reg, static_cast<std::uint8_t>(e.value));
            }
        }
    }
}

// Generates a random tune in calls of one cycle and in calls of random sizes: the samples and the state
// must not depend on how the cycles were handed over.
TEST(SidClocking, SamplesDoNotDependOnHowTheCyclesArrive)
{
    for (int model : {SID_CHIP_MOS6581, SID_CHIP_MOS8580}) {
        for (int method : {SID_SAMPLE_FAST, SID_SAMPLE_INTERPOLATE, SID_SAMPLE_RESAMPLE_INTERPOLATE,
                           SID_SAMPLE_RESAMPLE_FAST}) {
            chip_fixture one(model), many(model);
            for (chip_fixture *f : {&one, &many}) {
                // The fast method clocks the filter in runs, whose steps depend on the run lengths.
                const bool filters = method != SID_SAMPLE_FAST;
                sidchip_enable_filter(f->chip, filters);
                sidchip_enable_external_filter(f->chip, filters);
                ASSERT_TRUE(sidchip_set_sampling_parameters(f->chip, PAL_CLOCK, method, 44100, 11025, 0.97));
            }
            std::vector<std::int16_t> a, b;
            std::int16_t buf[4096];
            std::mt19937 rng(static_cast<unsigned>(method * 10 + model));
            for (const tune_event &e : random_tune(static_cast<unsigned>(method + 5), 120)) {
                for (int i = 0; i < e.gap; i++) {
                    int dt = 1;
                    const int n = sidchip_generate(one.chip, dt, buf, 4096, 1);
                    a.insert(a.end(), buf, buf + n);
                }
                for (int left = e.gap; left > 0;) {
                    int dt = std::min(left, static_cast<int>(rng() % 2000) + 1);
                    left -= dt;
                    const int n = sidchip_generate(many.chip, dt, buf, 4096, 1);
                    b.insert(b.end(), buf, buf + n);
                }
                sidchip_write(one.chip, e.reg, static_cast<std::uint8_t>(e.value));
                sidchip_write(many.chip, e.reg, static_cast<std::uint8_t>(e.value));
            }
            ASSERT_EQ(a.size(), b.size()) << "model " << model << " method " << method;
            EXPECT_TRUE(a == b) << "model " << model << " method " << method;
            EXPECT_TRUE(same_voices(one.chip, many.chip)) << "model " << model << " method " << method;
            EXPECT_EQ(one.chip.filter.lp, many.chip.filter.lp);
            EXPECT_EQ(one.chip.extfilt.output, many.chip.extfilt.output);
        }
    }
}

// The output of a busy tune, three seconds of it in the chunks a machine hands over, as a checksum:
// the fast paths of the engine (runs of quiet cycles, vector units) must not change a single sample.
TEST(SidSampling, OutputOfABusyTuneKeepsItsChecksum)
{
    struct checksum_case {
        int model;
        int method;
        bool filters;
        double rate;
        std::uint64_t checksum;
    };
    const checksum_case cases[] = {
        {SID_CHIP_MOS6581, SID_SAMPLE_RESAMPLE_INTERPOLATE, true, 44100, 0xE916C6A09FA32B6u},
        {SID_CHIP_MOS8580, SID_SAMPLE_RESAMPLE_INTERPOLATE, true, 44100, 0xC89125A7A6A2386Fu},
        {SID_CHIP_MOS6581, SID_SAMPLE_RESAMPLE_FAST, true, 44100, 0x15FBE5CF412C4281u},
        {SID_CHIP_MOS8580, SID_SAMPLE_RESAMPLE_FAST, true, 44100, 0xE00749FC7D84868Fu},
        {SID_CHIP_MOS6581, SID_SAMPLE_RESAMPLE_INTERPOLATE, false, 44100, 0xB46FDB07938DE3D4u},
        {SID_CHIP_DTV, SID_SAMPLE_RESAMPLE_INTERPOLATE, false, 44100, 0xCF0832E575311D9Cu},
        {SID_CHIP_MOS6581, SID_SAMPLE_INTERPOLATE, true, 44100, 0x1A10A6024F066C2Bu},
        {SID_CHIP_MOS8580, SID_SAMPLE_FAST, true, 44100, 0x985272C3C0CAB918u},
        // At low rates a window spans most of the ring, and at high rates the taps outgrow the sums' groups.
        {SID_CHIP_MOS6581, SID_SAMPLE_RESAMPLE_INTERPOLATE, true, 8000, 0x42840F5C4C83CB28u},
        {SID_CHIP_MOS8580, SID_SAMPLE_RESAMPLE_FAST, true, 8000, 0xF47D94B828FA8DDBu},
        {SID_CHIP_MOS8580, SID_SAMPLE_RESAMPLE_INTERPOLATE, true, 192000, 0x1D7C4B7E529B2AB3u},
    };
    for (const checksum_case &c : cases) {
        chip_fixture f(c.model);
        sidchip_enable_filter(f.chip, c.filters);
        sidchip_enable_external_filter(f.chip, c.filters);
        ASSERT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, c.method, c.rate, c.rate * 90 / 200, 0.97));
        std::uint64_t hash = 0xCBF29CE484222325u;
        int samples = 0;
        std::int16_t buf[4096];
        for (const tune_event &e : random_tune(91, 2200)) {
            for (int dt = e.gap; dt > 0;) {
                const int n = sidchip_generate(f.chip, dt, buf, 4096, 1);
                for (int i = 0; i < n; i++) {
                    hash = (hash ^ static_cast<std::uint16_t>(buf[i])) * 0x100000001B3u;
                }
                samples += n;
            }
            sidchip_write(f.chip, e.reg, static_cast<std::uint8_t>(e.value));
        }
        EXPECT_GT(samples, 3 * c.rate) << "model " << c.model << " method " << c.method;
        EXPECT_EQ(hash, c.checksum) << "model " << c.model << " method " << c.method << " filters " << c.filters
                                    << " rate " << c.rate << ": 0x" << std::hex << hash;
    }
}

// ---- Shortcuts where nothing changes ----

// A register write after a gap of cycles.
struct timed_write {
    int gap;
    int reg;
    int value;
};

struct register_program {
    const char *name;
    std::vector<int> models;
    int ext_input;
    std::vector<timed_write> writes;
    int tail;  // cycles after the last write
};

// Voice 1 at frequency f with the control byte, attack/decay and sustain/release given.
std::vector<timed_write> voice1(int f, int control, int ad, int sr)
{
    return {{0, 0x00, f & 0xFF}, {0, 0x01, f >> 8}, {0, 0x05, ad}, {0, 0x06, sr}, {0, 0x04, control}};
}

std::vector<timed_write> operator+(std::vector<timed_write> a, const std::vector<timed_write> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<int> both_models = {SID_CHIP_MOS6581, SID_CHIP_MOS8580};

const std::vector<register_program> &register_programs()
{
    static const std::vector<register_program> programs = {
        {"silent chip", both_models, 0, {}, 300000},
        {"volume step onto the mixer's DC", both_models, 0, {{100, 0x18, 0x0F}, {200000, 0x18, 0x08}}, 300000},
        {"held note", both_models, 0, voice1(0x1D4C, 0x21, 0x00, 0xF0) + std::vector<timed_write>{{0, 0x18, 0x0F}},
         250000},
        {"attack, decay, sustain and release to the frozen zero", both_models, 0,
         std::vector<timed_write>{{0, 0x02, 0x00}, {0, 0x03, 0x08}, {0, 0x18, 0x0F}} +
             voice1(0x0C00, 0x41, 0x35, 0x64) + std::vector<timed_write>{{300000, 0x04, 0x40}},
         700000},
        {"sustain raised, rate lowered below the counter, gate again at zero", both_models, 0,
         voice1(0x0800, 0x11, 0x00, 0x80) +
             std::vector<timed_write>{{0, 0x18, 0x0F}, {30000, 0x06, 0xA0}, {20000, 0x06, 0xAF},
                                      {3000, 0x04, 0x10}, {9000, 0x06, 0xA0}, {250000, 0x04, 0x11},
                                      {5000, 0x04, 0x10}},
         300000},
        {"decay to low sustain levels, where the exponential counter runs slow", both_models, 0,
         voice1(0x0500, 0x11, 0x02, 0x31) +
             std::vector<timed_write>{{0, 0x18, 0x0F}, {150000, 0x06, 0x11}, {150000, 0x06, 0x51}},
         150000},
        {"filter sweep, then release into silence", both_models, 0,
         voice1(0x1000, 0x21, 0x00, 0xF3) +
             std::vector<timed_write>{{0, 0x17, 0xF1}, {0, 0x18, 0x1F}, {5000, 0x16, 0x10}, {5000, 0x16, 0x40},
                                      {5000, 0x16, 0x80}, {5000, 0x16, 0xC0}, {5000, 0x15, 0x07},
                                      {5000, 0x16, 0xFF}, {0, 0x18, 0x7F}, {20000, 0x04, 0x20}},
         500000},
        {"band and high pass with resonance at rest after a note", both_models, 0,
         voice1(0x2200, 0x41, 0x00, 0xA0) +
             std::vector<timed_write>{{0, 0x03, 0x08}, {0, 0x17, 0x71}, {0, 0x16, 0x30}, {0, 0x18, 0x6F},
                                      {40000, 0x04, 0x40}},
         400000},
        {"sync and ring with muted running sources", both_models, 0,
         std::vector<timed_write>{{0, 0x0E, 0x00}, {0, 0x0F, 0x20}, {0, 0x12, 0x20}, {0, 0x07, 0x31},
                                  {0, 0x08, 0x05}, {0, 0x0B, 0x42}, {0, 0x18, 0x0F}} +
             voice1(0x0700, 0x17, 0x00, 0xF0) + std::vector<timed_write>{{60000, 0x04, 0x16}},
         400000},
        {"test bit holding an audible pulse", both_models, 0,
         voice1(0x1234, 0x49, 0x00, 0xF0) +
             std::vector<timed_write>{{0, 0x18, 0x0F}, {80000, 0x04, 0x41}, {30000, 0x04, 0x49}},
         200000},
        {"noise, released while it runs", both_models, 0,
         std::vector<timed_write>{{0, 0x0E, 0x77}, {0, 0x0F, 0x33}, {0, 0x13, 0x00}, {0, 0x14, 0xF2},
                                  {0, 0x12, 0x81}, {0, 0x18, 0x0F}, {50000, 0x12, 0x80}},
         200000},
        {"ring modulation from a slow running source onto a held triangle", both_models, 0,
         std::vector<timed_write>{{0, 0x0E, 0x40}, {0, 0x0F, 0x00}, {0, 0x12, 0x20}, {0, 0x18, 0x0F}} +
             voice1(0x0000, 0x15, 0x00, 0xF0),
         600000},
        {"sync from a slow running source resets a held sawtooth", both_models, 0,
         std::vector<timed_write>{{0, 0x0E, 0x40}, {0, 0x0F, 0x00}, {0, 0x12, 0x20}, {0, 0x18, 0x0F}} +
             voice1(0x1000, 0x23, 0x00, 0xF0) + std::vector<timed_write>{{5000, 0x01, 0x00}},
         600000},
        {"slow noise held at a sustained level", both_models, 0,
         std::vector<timed_write>{{0, 0x0E, 0x00}, {0, 0x0F, 0x01}, {0, 0x13, 0x00}, {0, 0x14, 0xF0},
                                  {0, 0x12, 0x81}, {0, 0x18, 0x0F}},
         100000},
        {"digi boost: the volume as a sample player, then still", {SID_CHIP_MOS8580}, -32768,
         std::vector<timed_write>{{100, 0x18, 0x0F}, {90, 0x18, 0x03}, {90, 0x18, 0x0B}, {90, 0x18, 0x06},
                                  {90, 0x18, 0x0F}},
         200000},
        {"the DTV's envelope register at a held level", {SID_CHIP_DTV}, 0,
         std::vector<timed_write>{{0, 0x07, 0x00}, {0, 0x08, 0x30}, {0, 0x0B, 0x20}, {0, 0x18, 0x0F},
                                  {1000, 0x1F, 0x80}, {50000, 0x08, 0x00}, {50000, 0x0B, 0x00},
                                  // Level 0 written in a slow decay to sustain 0: still a period to reset.
                                  {0, 0x0C, 0x05}, {0, 0x0D, 0x00}, {0, 0x0B, 0x21}, {60250, 0x1F, 0x00},
                                  // The same high in the decay: zero must still be held when the gate goes.
                                  {50000, 0x0B, 0x20}, {1000, 0x0B, 0x21}, {10000, 0x1F, 0x00}, {30000, 0x0B, 0x20}},
         150000},
    };
    return programs;
}

// Cycles to hand over at once: mostly what a machine hands over between register accesses, now and then
// a whole frame or more.
int random_split(std::mt19937 &rng)
{
    const unsigned r = rng() % 20;
    if (r < 10) {
        return static_cast<int>(rng() % 40) + 1;
    }
    if (r < 17) {
        return static_cast<int>(rng() % 3000) + 41;
    }
    return static_cast<int>(rng() % 40000) + 3001;
}

// What differs between two chips: the state a snapshot keeps, the registers a program reads, the
// filters' states and the output; empty when nothing does.
std::string chip_difference(const sidchip &a, const sidchip &b)
{
    if (!(sidchip_read_state(a) == sidchip_read_state(b))) {
        return "snapshot state";
    }
    for (int reg : {0x1B, 0x1C}) {
        if (sidchip_read(a, reg) != sidchip_read(b, reg)) {
            return "register " + std::to_string(reg);
        }
    }
    const sidfilter &fa = a.filter, &fb = b.filter;
    if (fa.hp != fb.hp || fa.bp != fb.bp || fa.lp != fb.lp || fa.unfiltered != fb.unfiltered) {
        return "filter";
    }
    if (a.extfilt.lp != b.extfilt.lp || a.extfilt.hp != b.extfilt.hp || a.extfilt.output != b.extfilt.output) {
        return "external filter";
    }
    if (a.sample_offset != b.sample_offset || a.sample_index != b.sample_index || a.sample_prev != b.sample_prev) {
        return "sampling position";
    }
    return {};
}

// Runs a program on two chips with the same splits, the second clocked the long way; the samples and
// the state must agree after every split.
void expect_program_matches_long_way(const register_program &p, int model, bool filters, int method, unsigned stream)
{
    chip_fixture fast(model), slow(model);
    for (chip_fixture *f : {&fast, &slow}) {
        sidchip_enable_filter(f->chip, filters);
        sidchip_enable_external_filter(f->chip, filters);
        sidchip_input(f->chip, p.ext_input);
        ASSERT_TRUE(sidchip_set_sampling_parameters(f->chip, PAL_CLOCK, method, 44100, -1, 0.97));
    }
    slow.chip.fast_paths = false;
    std::mt19937 rng(stream);
    std::int16_t buf_fast[4096], buf_slow[4096];
    std::vector<timed_write> writes = p.writes;
    writes.push_back({p.tail, -1, 0});
    int at = 0;
    for (const timed_write &w : writes) {
        for (int left = w.gap; left > 0;) {
            const int n = std::min(left, random_split(rng));
            left -= n;
            int dt_fast = n, dt_slow = n;
            while (dt_fast > 0 || dt_slow > 0) {
                const int made_fast = sidchip_generate(fast.chip, dt_fast, buf_fast, 4096, 1);
                const int made_slow = sidchip_generate(slow.chip, dt_slow, buf_slow, 4096, 1);
                ASSERT_EQ(made_fast, made_slow) << p.name << " model " << model << " filters " << filters << " write " << at;
                ASSERT_TRUE(std::equal(buf_fast, buf_fast + made_fast, buf_slow))
                    << p.name << " model " << model << " filters " << filters << " method " << method << " write " << at;
            }
            const std::string diff = chip_difference(fast.chip, slow.chip);
            ASSERT_EQ(diff, "") << p.name << " model " << model << " filters " << filters << " method " << method << " write " << at;
        }
        if (w.reg >= 0) {
            fast.write({{w.reg, w.value}});
            slow.write({{w.reg, w.value}});
        }
        at++;
    }
}

TEST(SidRestingChip, RegisterProgramsGiveWhatTheLongWayGives)
{
    unsigned stream = 1;
    for (const register_program &p : register_programs()) {
        for (int model : p.models) {
            for (bool filters : {true, false}) {
                for (int method : {SID_SAMPLE_FAST, SID_SAMPLE_RESAMPLE_INTERPOLATE}) {
                    expect_program_matches_long_way(p, model, filters, method, stream++);
                }
            }
        }
    }
}

// The shortcuts need the integer filters to come to an exact rest, not to a cycle of small values:
// after a loud note through each filter mode, the chip clocked the long way stops changing, and the
// chip with the shortcuts has noticed it.
TEST(SidRestingChip, FiltersComeToAnExactRestAfterSound)
{
    const struct {
        int model;
        int cutoff_hi;
        int resonance_routing;
        int mode_volume;
    } cases[] = {
        {SID_CHIP_MOS6581, 0x40, 0x01, 0x1F}, {SID_CHIP_MOS6581, 0xFF, 0xF1, 0x3F}, {SID_CHIP_MOS6581, 0x08, 0xF1, 0x4F},
        {SID_CHIP_MOS6581, 0x90, 0x81, 0x7F}, {SID_CHIP_MOS6581, 0x20, 0x00, 0x0F}, {SID_CHIP_MOS8580, 0x00, 0xF1, 0x1F},
        {SID_CHIP_MOS8580, 0x80, 0xF1, 0x2F}, {SID_CHIP_MOS8580, 0xFF, 0x71, 0x4F}, {SID_CHIP_MOS8580, 0x30, 0x01, 0x7F},
    };
    for (const auto &c : cases) {
        chip_fixture fast(c.model), slow(c.model);
        slow.chip.fast_paths = false;
        for (chip_fixture *f : {&fast, &slow}) {
            f->write({{0x00, 0x00}, {0x01, 0x30}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x21}, {0x16, c.cutoff_hi},
                      {0x17, c.resonance_routing}, {0x18, c.mode_volume}});
            for (int i = 0; i < 2000; i++) {
                sidchip_clock_cycles(f->chip, 22);
            }
            // Gate off, then the oscillator stopped once the release has reached zero.
            f->write({{0x04, 0x20}});
            for (int i = 0; i < 20000; i++) {
                sidchip_clock_cycles(f->chip, 22);
            }
            f->write({{0x00, 0x00}, {0x01, 0x00}});
        }
        const auto filters_of = [](const sidchip &chip) {
            return std::vector<int>{chip.filter.hp, chip.filter.bp, chip.filter.lp, chip.extfilt.lp,
                                    chip.extfilt.hp, chip.extfilt.output};
        };
        // A second of quiet: the long way stops changing somewhere in it and stays.
        std::vector<int> settled;
        int unchanged = 0;
        for (int i = 0; i < 45000 && unchanged < 5000; i++) {
            sidchip_clock_cycles(slow.chip, 22);
            sidchip_clock_cycles(fast.chip, 22);
            const std::vector<int> now = filters_of(slow.chip);
            unchanged = now == settled ? unchanged + 1 : 0;
            settled = now;
        }
        EXPECT_EQ(unchanged, 5000) << "model " << c.model << " cutoff " << c.cutoff_hi << ": no rest";
        EXPECT_EQ(filters_of(fast.chip), settled) << "model " << c.model << " cutoff " << c.cutoff_hi;
        EXPECT_TRUE(fast.chip.filter.rest && fast.chip.extfilt.rest)
            << "model " << c.model << " cutoff " << c.cutoff_hi << ": the rest went unnoticed";
    }
}

// A chip at rest saved and restored: the restored chip, with and without the shortcuts, goes on as the
// saved one, and saving it again gives the same state.
TEST(SidRestingChip, SnapshotOfAChipAtRestRoundTrips)
{
    chip_fixture saved;
    saved.write({{0x18, 0x0F}, {0x0E, 0x00}, {0x0F, 0x11}, {0x12, 0x80}, {0x05, 0x00}, {0x06, 0xF0}});
    saved.write({{0x00, 0x00}, {0x01, 0x20}, {0x04, 0x21}, {0x04, 0x20}});
    std::int16_t buf[4096];
    for (int i = 0; i < 100; i++) {
        int dt = 3000;
        sidchip_generate(saved.chip, dt, buf, 4096, 1);
    }
    ASSERT_TRUE(saved.chip.filter.rest && saved.chip.extfilt.rest);
    const sidchip_state state = sidchip_read_state(saved.chip);
    chip_fixture fast, slow;
    slow.chip.fast_paths = false;
    for (chip_fixture *f : {&fast, &slow}) {
        f->chip.filter = saved.chip.filter;
        f->chip.extfilt = saved.chip.extfilt;
        f->chip.filter.rest = f->chip.extfilt.rest = false;
        f->chip.sample_offset = saved.chip.sample_offset;
        sidchip_write_state(f->chip, state);
        EXPECT_TRUE(sidchip_read_state(f->chip) == state);
    }
    for (const timed_write &w : std::vector<timed_write>{{50000, 0x04, 0x21}, {30000, 0x04, 0x20}, {90000, -1, 0}}) {
        for (int left = w.gap; left > 0; left -= 700) {
            std::int16_t a[4096], b[4096], c[4096];
            int da = 700, db = 700, dc = 700;
            const int na = sidchip_generate(saved.chip, da, a, 4096, 1);
            ASSERT_EQ(sidchip_generate(fast.chip, db, b, 4096, 1), na);
            ASSERT_EQ(sidchip_generate(slow.chip, dc, c, 4096, 1), na);
            ASSERT_TRUE(std::equal(a, a + na, b) && std::equal(a, a + na, c));
            ASSERT_EQ(chip_difference(saved.chip, fast.chip), "");
            ASSERT_EQ(chip_difference(saved.chip, slow.chip), "");
        }
        for (chip_fixture *f : {&saved, &fast, &slow}) {
            if (w.reg >= 0) {
                f->write({{w.reg, w.value}});
            }
        }
    }
}

// Samples nobody hears are not made, but the chip must run exactly as it does to make them: the counts,
// the state and the samples made after the unheard stretch agree, for each sampling method.
TEST(SidSampling, UnheardSamplesRunTheChipAsMadeOnesDo)
{
    for (int method : {SID_SAMPLE_FAST, SID_SAMPLE_INTERPOLATE, SID_SAMPLE_RESAMPLE_INTERPOLATE,
                       SID_SAMPLE_RESAMPLE_FAST}) {
        chip_fixture made, unheard;
        for (chip_fixture *f : {&made, &unheard}) {
            ASSERT_TRUE(sidchip_set_sampling_parameters(f->chip, PAL_CLOCK, method, 44100, -1, 0.97));
        }
        std::mt19937 rng(static_cast<unsigned>(method) + 3);
        std::int16_t buf[4096], other[4096];
        int at = 0;
        for (const tune_event &e : random_tune(static_cast<unsigned>(method) + 17, 300)) {
            // The second half of the tune is heard again.
            const bool heard = at++ > 150;
            for (int left = e.gap; left > 0;) {
                const int n = std::min(left, random_split(rng));
                left -= n;
                int dt_made = n, dt_unheard = n;
                while (dt_made > 0) {
                    const int count = sidchip_generate(made.chip, dt_made, buf, 4096, 1);
                    ASSERT_EQ(sidchip_generate(unheard.chip, dt_unheard, heard ? other : nullptr, 4096, 1), count)
                        << "method " << method;
                    ASSERT_EQ(dt_unheard, dt_made);
                    if (heard) {
                        ASSERT_TRUE(std::equal(buf, buf + count, other)) << "method " << method << " event " << at;
                    }
                }
                ASSERT_EQ(chip_difference(made.chip, unheard.chip), "") << "method " << method << " event " << at;
            }
            made.write({{e.reg, e.value}});
            unheard.write({{e.reg, e.value}});
        }
    }
}

// The sound core hands a cycle-exact chip the output rate x 100 / speed, so that a sped-up machine
// still fills the device in real time: at the far end of the speed limit that rate is a few Hz or 0, at
// the slowest speeds a hundred times the output rate, above the machine's clock.
// Every speed the setting takes must leave a chip that keeps sampling, at its asked-for step while
// the step fits, else at the longest one; the resamplers, whose window would not fit, refuse instead.
TEST(SidSampling, ExtremeSpeedsKeepTheChipSampling)
{
    struct speed_case {
        int speed;
        int rate;
    };
    const speed_case cases[] = {
        // The low end: at 1-2% the chip rate passes the machine's clock, several samples to a cycle.
        {1, 8000},       {1, 22050},       {1, 44100},       {1, 96000},      {2, 22050},
        {2, 48000},      {3, 96000},       {5, 44100},       {100, 22050},    {70000, 22050},
        {75000, 22050},  {75000, 44100},   {1000000, 22050}, {2205001, 22050}, {4410001, 44100},
        {INT_MAX, 22050}, {INT_MAX, 44100},
    };
    constexpr int FRAME = 19656;
    constexpr int FRAMES = 50;
    for (const speed_case &c : cases) {
        const int chip_rate = static_cast<int>(static_cast<long long>(c.rate) * 100 / c.speed);
        const double asked = chip_rate > 0 ? PAL_CLOCK / chip_rate : HUGE_VAL;
        const double step = std::min(asked, static_cast<double>(SIDCHIP_MAX_CYCLES_PER_SAMPLE));
        for (int method : {SID_SAMPLE_FAST, SID_SAMPLE_INTERPOLATE}) {
            SCOPED_TRACE("speed " + std::to_string(c.speed) + " at " + std::to_string(c.rate) + " Hz (chip rate " +
                         std::to_string(chip_rate) + "), method " + std::to_string(method));
            chip_fixture f;
            ASSERT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, method, chip_rate, -1, 0.97));
            EXPECT_EQ(f.chip.cycles_per_sample, static_cast<int>(step * 65536 + 0.5));
            // A sawtooth at full volume, so that the samples have something to show.
            f.write({{0x00, 0x00}, {0x01, 0x1D}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x21}, {0x18, 0x0F}});
            std::vector<std::int16_t> buf(static_cast<std::size_t>(FRAME / step) + 16);
            std::vector<std::int16_t> kept;
            long long made = 0;
            for (int frame = 0; frame < FRAMES; frame++) {
                int dt = FRAME;
                const int n = sidchip_generate(f.chip, dt, buf.data(), static_cast<int>(buf.size()), 1);
                ASSERT_EQ(dt, 0) << "frame " << frame;
                made += n;
                if (kept.size() < 1000) {
                    kept.insert(kept.end(), buf.begin(), buf.begin() + std::min(n, 1000));
                }
            }
            const double expected = FRAMES * FRAME * 65536.0 / f.chip.cycles_per_sample;
            EXPECT_NEAR(static_cast<double>(made), expected, 2.0 + expected * 1e-6);
            ASSERT_GE(kept.size(), 20u);
            EXPECT_NE(*std::min_element(kept.begin(), kept.end()), *std::max_element(kept.begin(), kept.end()))
                << "the samples follow the tone";
        }
        for (int method : {SID_SAMPLE_RESAMPLE_INTERPOLATE, SID_SAMPLE_RESAMPLE_FAST}) {
            SCOPED_TRACE("speed " + std::to_string(c.speed) + " at " + std::to_string(c.rate) + " Hz, method " +
                         std::to_string(method));
            chip_fixture f;
            const bool fits = chip_rate > 0 && 125.0 * PAL_CLOCK / chip_rate < SIDCHIP_RINGSIZE;
            ASSERT_EQ(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, method, chip_rate, -1, 0.97), fits);
            if (!fits || c.speed >= 100) {
                continue;
            }
            // A resampler that takes the rate makes its samples too: at the low end its window has more
            // phases than 16-bit arithmetic reaches.
            f.write({{0x00, 0x00}, {0x01, 0x1D}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x21}, {0x18, 0x0F}});
            std::vector<std::int16_t> buf(static_cast<std::size_t>(FRAME / step) + 16);
            long long made = 0;
            for (int frame = 0; frame < 2; frame++) {
                int dt = FRAME;
                made += sidchip_generate(f.chip, dt, buf.data(), static_cast<int>(buf.size()), 1);
                ASSERT_EQ(dt, 0) << "frame " << frame;
            }
            // (Give or take one cycle's samples where the resampler's first window falls.)
            const double per_cycle = 65536.0 / f.chip.cycles_per_sample;
            EXPECT_NEAR(static_cast<double>(made), 2 * FRAME * per_cycle, 2.0 + per_cycle);
            EXPECT_NE(*std::min_element(buf.begin(), buf.begin() + 1000), *std::max_element(buf.begin(), buf.begin() + 1000))
                << "the samples follow the tone";
        }
    }
}

TEST(SidClocking, GenerateStopsAtTheBufferAndKeepsTheCyclesLeft)
{
    chip_fixture f;
    int dt = 985248 / 10;
    std::int16_t buf[1000];
    EXPECT_EQ(sidchip_generate(f.chip, dt, buf, 1000, 1), 1000);
    EXPECT_GT(dt, 0);
    const int left = dt;
    std::vector<std::int16_t> rest(10000);
    const int n = sidchip_generate(f.chip, dt, rest.data(), 10000, 1);
    EXPECT_EQ(dt, 0);
    EXPECT_NEAR(1000 + n, 4410, 1);
    EXPECT_NEAR(n, left / 22.34, 2);
}

// Level in dB of the strongest alias of a sawtooth's harmonics, relative to its fundamental.
double worst_alias_db(int method)
{
    chip_fixture f;
    EXPECT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, method, 44100, 19845, 0.97));
    // A sawtooth that steps by exactly 4 every cycle (962 Hz): its period is 1024 cycles, so everything
    // the chip makes lies on its harmonics, and any other line is an alias of the output sampling.
    const int freq = 16384;
    const double f1 = freq * PAL_CLOCK / (1 << 24);
    f.write({{0x00, freq & 0xFF}, {0x01, freq >> 8}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x21}, {0x18, 0x0F}});
    std::vector<std::int16_t> s(44100 + 4410);
    int dt = 1100000;
    const int n = sidchip_generate(f.chip, dt, s.data(), static_cast<int>(s.size()), 1);
    EXPECT_EQ(n, static_cast<int>(s.size()));
    std::vector<double> x(s.begin() + 4410, s.end());
    double mean = 0;
    for (double v : x) {
        mean += v;
    }
    mean /= static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); i++) {
        x[i] = (x[i] - mean) * (0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(x.size())));
    }
    const double fundamental = test::power_at(x, 44100, f1);
    // Harmonics in the stop band (above 44100 - 19845 Hz); those in the transition band alias less damped.
    double worst = 0;
    for (int k = 26; k < 400; k++) {
        double alias = std::fmod(k * f1, 44100);
        if (alias > 22050) {
            alias = 44100 - alias;
        }
        const double nearest = std::round(alias / f1) * f1;
        if (std::fabs(alias - nearest) < 20 || alias < 50) {
            continue;
        }
        worst = std::max(worst, test::power_at(x, 44100, alias));
    }
    return 10 * std::log10(worst / fundamental);
}

TEST(SidSampling, ResamplingLeavesNoAliasesAboveThePassBand)
{
    // The filter's 16-bit taps set the floor of its stop band near 80 dB.
    EXPECT_LT(worst_alias_db(SID_SAMPLE_RESAMPLE_INTERPOLATE), -78.0);
    EXPECT_LT(worst_alias_db(SID_SAMPLE_RESAMPLE_FAST), -78.0);
    EXPECT_GT(worst_alias_db(SID_SAMPLE_FAST), -60.0) << "plain decimation aliases: the check must see it";
}

TEST(SidSampling, GainScalesTheResampledOutput)
{
    double peak[2] = {};
    const double gains[2] = {0.9, 1.0};
    for (int g = 0; g < 2; g++) {
        chip_fixture f;
        ASSERT_TRUE(sidchip_set_sampling_parameters(f.chip, PAL_CLOCK, SID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, -1, gains[g]));
        f.write({{0x00, 0x00}, {0x01, 0x08}, {0x05, 0x00}, {0x06, 0xF0}, {0x04, 0x11}, {0x18, 0x0F}});
        std::vector<std::int16_t> s(22050);
        int dt = 1000000;
        sidchip_generate(f.chip, dt, s.data(), static_cast<int>(s.size()), 1);
        for (std::size_t i = 11025; i < s.size(); i++) {
            peak[g] = std::max(peak[g], std::fabs(static_cast<double>(s[i])));
        }
    }
    EXPECT_NEAR(peak[0] / peak[1], 0.9, 0.01);
}

} // namespace
} // namespace ktr
