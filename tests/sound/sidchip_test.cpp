// Tests of the cycle-exact SID chip: combined waveforms, oscillators, envelopes, filter curves, the
// equality of single-cycle and run clocking, and the sampling methods.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <random>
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
    EXPECT_EQ(cycles_to_next_step(g, 40000), 0x7FFF - g.chip.voice[0].env.rate_counter + 9);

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
