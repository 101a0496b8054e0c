// Tests of the fast SID engine: waveforms, envelopes, read-back, voice 3, filter, sync and chip models.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "sound/fastsid.h"
#include "sound/sidwaves.h"
#include "tests/sound/sound_test_env.h"

namespace ktr {
namespace {

using test::PAL_CYCLES_PER_SEC;

// The combined waveforms hold the levels the real chips give at the top of each octave.
constexpr auto ts = sidwave_8580_triangle_sawtooth();
constexpr auto pt = sidwave_8580_pulse_triangle();
constexpr auto ps = sidwave_8580_pulse_sawtooth();
constexpr auto pts = sidwave_8580_pulse_triangle_sawtooth();
constexpr auto pt6581 = sidwave_6581_pulse_triangle();
// The tables are constexpr, so a wrong entry at these points stops the build instead of failing a
// test at run time.
static_assert(ts[1023] == 31 && ts[2047] == 127 && ts[4095] == 255);
static_assert(pt[2047] == 255 && pt[3071] == 0);
static_assert(ps[2047] == 127 && ps[3071] == 191 && ps[4095] == 255);
static_assert(pts[2047] == 127 && pts[3583] == 159 && pts[4095] == 255);

// The sum of non-zero entries is bounded rather than exact: 4096 / 6 is 682 in integer division,
// so fewer than 682 of a table's entries may sound.
TEST(SidWaves, CombinedWaveformsAreMostlySilent)
{
    for (unsigned j = 0; j < 512; j++) {
        if (j < 123 || j > 399) {
            EXPECT_EQ(pt6581[j], 0) << "6581 pulse+triangle entry " << j;
        }
    }
    for (const auto *table : {&ts, &pt, &ps, &pts}) {
        auto nonzero = std::count_if(table->begin(), table->end(), [](std::uint8_t v) { return v != 0; });
        EXPECT_LT(nonzero, 4096 / 6);
    }
}

// Drives one engine directly through its own functions, not through the sound core. A test calls
// open_engine() before poke(), run() or play(), and makes its resource settings before that call.
// The fixture owns st and closes it in TearDown().
class FastSidTest : public test::SoundTest {
protected:
    std::uint8_t latch[32] = {};
    sid_engine_state *st = nullptr;

    void open_engine(int rate = 44100)
    {
        // Overwrites st without closing it, so a test that opens several engines must close each
        // one first.
        st = fastsid_open(latch);
        ASSERT_EQ(fastsid_init(st, rate, PAL_CYCLES_PER_SEC), 1);
    }
    void TearDown() override
    {
        // st is null when no engine was opened or the test closed it itself.
        if (st != nullptr) {
            fastsid_close(st);
        }
        SoundTest::TearDown();
    }
    void poke(int reg, int value) { fastsid_store(st, static_cast<std::uint16_t>(reg), static_cast<std::uint8_t>(value)); }
    std::vector<std::int16_t> run(int n)
    {
        std::vector<std::int16_t> out(static_cast<std::size_t>(n));
        int cycles = 0;
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a vector cannot do.
        EXPECT_EQ(fastsid_calculate_samples(st, out.data(), n, 1, &cycles), n);
        return out;
    }
    // Counts the different sample values. Silence shows as 1, not as zero samples, because the
    // volume puts a constant offset on the output.
    static std::size_t distinct(const std::vector<std::int16_t> &v)
    {
        return std::set<std::int16_t>(v.begin(), v.end()).size();
    }
    // Root mean square after the mean is taken off, so the constant volume offset does not count
    // as loudness. The vector must not be empty, as its size is the divisor.
    static double ac_rms(const std::vector<std::int16_t> &v)
    {
        double mean = 0;
        for (auto s : v) {
            mean += s;
        }
        mean /= static_cast<double>(v.size());
        double sum = 0;
        for (auto s : v) {
            sum += (s - mean) * (s - mean);
        }
        return std::sqrt(sum / static_cast<double>(v.size()));
    }
    // Voice n (0-2) playing a waveform at a frequency register value with instant attack, full sustain.
    void play(int n, int control, int freq, int pw = 0x800)
    {
        // Each voice has seven registers, so voice 2 starts at register 14.
        const int base = 7 * n;
        poke(base + 0, freq & 0xFF);
        poke(base + 1, freq >> 8);
        poke(base + 2, pw & 0xFF);
        poke(base + 3, pw >> 8);
        poke(base + 5, 0x00);
        poke(base + 6, 0xF0);
        // The control register goes last: its bit 0 is the gate, and the envelope must find its
        // attack and sustain already set when the gate opens.
        poke(base + 4, control);
    }
};

TEST_F(FastSidTest, SilentVoicesGiveTheVolumeTimesTheOffset)
{
    ASSERT_EQ(resource_assign_int("SidFilters", 0), 0);
    open_engine();
    const struct {
        int volume;
        int expected;
    } cases[] = {{15, -0x600 * 15}, {0, 0}, {8, -0x600 * 8}, {1, -0x600}};
    for (const auto &c : cases) {
        poke(0x18, c.volume);
        auto out = run(64);
        for (auto s : out) {
            ASSERT_EQ(s, c.expected) << "volume " << c.volume;
        }
    }
}

// The bits go from the bottom up, (after - 1) / 13 of them: 14 cycles lose one (0xFE), 50 lose
// three (0xF8), and 105 lose all eight.
TEST_F(FastSidTest, WriteOnlyRegistersLoseABitEvery13Cycles)
{
    open_engine();
    const struct {
        CLOCK after;
        int expected;
    } cases[] = {{0, 0xFF}, {13, 0xFF}, {14, 0xFE}, {27, 0xFC}, {50, 0xF8}, {104, 0x80}, {105, 0x00}, {500, 0x00}};
    for (const auto &c : cases) {
        maincpu_clock = 1000;
        // Storing again at clock 1000 restarts the fading, so the cases do not depend on each
        // other.
        poke(0x02, 0xFF);
        maincpu_clock = 1000 + c.after;
        EXPECT_EQ(fastsid_read(st, 0x02), c.expected) << c.after << " cycles after the store";
    }
    EXPECT_EQ(fastsid_read(st, 0x19), 0xFF);
    EXPECT_EQ(fastsid_read(st, 0x1A), 0xFF);
}

TEST_F(FastSidTest, NoiseAloneSoundsAndNoiseWithAnotherWaveformLocksUntilTheTestBit)
{
    open_engine();
    poke(0x18, 0x0F);
    play(0, 0x81, 0x4000);
    EXPECT_GT(distinct(run(2000)), 20u) << "noise";

    poke(4, 0x91);
    // Throws away the samples around the change, so that only the settled output is counted.
    run(10);
    auto locked = run(2000);
    EXPECT_EQ(distinct(locked), 1u) << "noise+triangle is silent";

    poke(4, 0x81);
    EXPECT_EQ(distinct(run(2000)), 1u) << "the noise register stays cleared";

    // 0x89 is noise with the test bit (0x08) and the gate; the samples run next let the engine act
    // on it before the bit is cleared.
    poke(4, 0x89);
    run(10);
    poke(4, 0x81);
    EXPECT_GT(distinct(run(2000)), 20u) << "the test bit reseeds the noise";
}

TEST_F(FastSidTest, Voice3OffSilencesItUnlessItIsFiltered)
{
    open_engine();
    play(2, 0x21, 0x2000);
    poke(0x18, 0x1F);
    EXPECT_GT(distinct(run(2000)), 10u) << "voice 3 plays";
    // 0x9F adds bit 7, 3 OFF, to the low-pass mode and full volume already set.
    poke(0x18, 0x9F);
    run(10);
    EXPECT_EQ(distinct(run(2000)), 1u) << "3 OFF";
    poke(0x17, 0x04);
    run(10);
    EXPECT_GT(distinct(run(2000)), 10u) << "3 OFF does not silence a filtered voice 3";
}

TEST_F(FastSidTest, PulseSawtoothFollowsTheModel)
{
    const struct {
        int model;
        bool sounds;
    } cases[] = {{SID_MODEL_8580, true}, {SID_MODEL_8580D, true}, {SID_MODEL_6581, false}, {SID_MODEL_DTV, false}};
    for (const auto &c : cases) {
        ASSERT_EQ(resource_assign_int("SidModel", c.model), 0);
        ASSERT_EQ(resource_assign_int("SidFilters", 0), 0);
        open_engine();
        poke(0x18, 0x0F);
        play(0, 0x61, 0x1000, 0x100);
        run(10);
        EXPECT_EQ(distinct(run(4000)) > 1, c.sounds) << "SidModel " << c.model;
        // Closed and cleared here so that the next open_engine() loses no engine and TearDown()
        // does not close this one twice.
        fastsid_close(st);
        st = nullptr;
    }
}

TEST_F(FastSidTest, SawtoothPlaysAtTheFrequencyOfItsRegister)
{
    ASSERT_EQ(resource_assign_int("SidFilters", 0), 0);
    open_engine();
    poke(0x18, 0x0F);
    // The oscillator is 24 bits wide, so the register is hz * 2^24 / clock, rounded: 440 Hz at the
    // 985248 Hz PAL clock gives 7493.
    const int freq = static_cast<int>(440.0 * 16777216.0 / PAL_CYCLES_PER_SEC + 0.5);
    play(0, 0x21, freq);
    auto out = run(44100);
    std::vector<double> x(out.begin(), out.end());
    double f = test::dominant_frequency(x, 44100, 50, 2000);
    EXPECT_NEAR(f, 440.0, 440.0 * 0.005);
}

TEST_F(FastSidTest, HardSyncLocksVoice1ToVoice3)
{
    ASSERT_EQ(resource_assign_int("SidFilters", 0), 0);
    open_engine();
    poke(0x18, 0x0F);
    auto reg = [](double hz) { return static_cast<int>(hz * 16777216.0 / PAL_CYCLES_PER_SEC + 0.5); };
    poke(14, reg(200) & 0xFF);
    poke(15, reg(200) >> 8);
    poke(18, 0x20); // voice 3 runs its oscillator without sounding
    play(0, 0x21, reg(730));
    std::vector<double> free_running;
    for (auto s : run(22050)) {
        free_running.push_back(s);
    }
    // 0x23 is the same gated sawtooth plus the sync bit (0x02); the gate stays set, so the
    // envelope goes on undisturbed. 800 Hz is a multiple of voice 3's 200 Hz and 730 Hz is not, so
    // the stronger of the two tells which oscillator sets the pitch.
    poke(4, 0x23);
    std::vector<double> synced;
    for (auto s : run(22050)) {
        synced.push_back(s);
    }
    // Synced, the voice repeats at voice 3's rate: its spectrum sits on multiples of 200 Hz.
    EXPECT_GT(test::power_at(free_running, 44100, 730), 10 * test::power_at(free_running, 44100, 800));
    EXPECT_GT(test::power_at(synced, 44100, 800), 10 * test::power_at(synced, 44100, 730));
}

// Uses voice 3 because ENV3 (0x1C) shows that voice's envelope only, and sets the registers by
// hand because play() always asks for full sustain.
TEST_F(FastSidTest, EnvelopeRisesToTheSustainLevelAndReleasesToZero)
{
    open_engine();
    poke(0x18, 0x0F);
    poke(14, 0x00);
    poke(15, 0x10);
    poke(19, 0x00); // attack 0, decay 0
    poke(20, 0x80); // sustain 8, release 0
    poke(18, 0x21);
    run(400);
    // Sustain 8 of 15 is 0x44444440 of the 31-bit level: ENV3 reads its top bits.
    int env = fastsid_read(st, 0x1C);
    // 0x44444440 >> 23 is 0x88, the upper bound; the range also admits up to three steps below it.
    EXPECT_GE(env, 0x85);
    EXPECT_LE(env, 0x88);
    // Clears the gate but keeps the sawtooth selected, which starts the release.
    poke(18, 0x20);
    run(4000);
    EXPECT_EQ(fastsid_read(st, 0x1C), 0);
}

TEST_F(FastSidTest, LowPassFilterDampsAHighSawtooth)
{
    open_engine();
    play(0, 0x21, 0x8000);
    poke(0x15, 0x00);
    poke(0x16, 0x10);
    poke(0x18, 0x1F);
    poke(0x17, 0x00);
    run(100);
    double open_rms = ac_rms(run(4000));
    // Only the routing of voice 1 into the filter changes between the two measurements, so the
    // drop in level comes from the filter.
    poke(0x17, 0x01);
    run(100);
    double filtered_rms = ac_rms(run(4000));
    EXPECT_GT(open_rms, 1000);
    EXPECT_LT(filtered_rms, open_rms / 3);
}

TEST_F(FastSidTest, Oscillator3ReadsTheTopBitsOfTheWaveform)
{
    open_engine();
    // The gate stays closed: OSC3 follows the oscillator, whatever the envelope does.
    play(2, 0x20, 0x0100);
    run(1);
    // After one sample the phase holds one step; with a frequency of 256 the sawtooth is still near 0.
    EXPECT_EQ(fastsid_read(st, 0x1B), 0);
    run(10000);
    // The sawtooth index is the phase's top 12 bits; OSC3 shows its top 8.
    const std::uint32_t phase = static_cast<std::uint32_t>(10001ull * ((PAL_CYCLES_PER_SEC << 8) / 44100) * 0x100);
    // One sample steps the phase by 5719 * 0x100 = 1464064. After 10001 samples the 64-bit
    // product, cut to 32 bits as the phase itself wraps, is 1757202176, whose top byte is 104.
    EXPECT_EQ(fastsid_read(st, 0x1B), (phase >> 24) & 0xFF);
}

TEST_F(FastSidTest, DescriptionNamesClockVolumeAndEachVoice)
{
    open_engine();
    maincpu_clock = 1234;
    poke(0x18, 0x0C);
    play(1, 0x41, 0x1000, 0x800);
    run(1);
    char *text = fastsid_describe(st);
    std::string s = text;
    // The description is a heap string that the caller must release; it is copied into s first.
    heap_release(text);
    EXPECT_EQ(s.substr(0, s.find('\n') + 1), "#SID: clk=1234 v=12 s3=1\n");
    // Voices are numbered from 0 here, so V1 is the one play(1, ...) started. The 4 is the
    // waveform nibble of control 0x41, and a pulse width of 0x800 out of 4096 is 50.0%.
    std::regex voice(R"(#SID: V1: e=[ 0-9.]+%\([ADSRI]\) w=[ 0-9.]+Hz\(4\) f=[ 0-9.]+% p= 50\.0%)");
    EXPECT_TRUE(std::regex_search(s, voice)) << s;
    // One header line and one line for each of the three voices.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 4);
}

} // namespace
} // namespace ktr
