// Tests of the SID register layer: fallback reads, chip routing, the double write of RMW instructions,
// settings, engine selection and the snapshot modules.
#include <gtest/gtest.h>

#include <tuple>

#include "core/snapshot.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/sound/sound_test_env.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::fake_rt;
using test::world;

// Two recording chips in place of the SID engines, so the test sees every access the layer passes on.
struct fake_chip : sound_chip_state {
    // Set by fake_open and read back by fake_read and fake_store, which cast the base pointer down
    // to fake_chip. The casts hold because fake_open hands out nothing but elements of chips.
    int number = 0;
};
// Static storage, so fake_close has nothing to free. The array has two elements and fake_open does
// no range check: n must be 0 or 1.
fake_chip chips[2];
// Shared by the tests of this process and kept in call order. SetUp empties it, and tests that
// count stores case by case clear it again themselves.
std::vector<std::tuple<int, int, int, CLOCK>> stores; // chip, register, byte, clock

sound_chip_state *fake_open(int n)
{
    chips[n].number = n;
    return &chips[n];
}
int fake_init(sound_chip_state *, int, int) { return 1; }
void fake_close(sound_chip_state *) {}
std::uint8_t fake_read(sound_chip_state *s, std::uint16_t addr)
{
    // The value names both chip and register: register 5 reads 0x45 on chip 0 and 0x65 on chip 1.
    // With 32 registers the two chips' ranges, 0x40-0x5F and 0x60-0x7F, do not overlap.
    return static_cast<std::uint8_t>(0x40 + 0x20 * static_cast<fake_chip *>(s)->number + addr);
}
void fake_store(sound_chip_state *s, std::uint16_t addr, std::uint8_t val)
{
    // The address is recorded as the layer passed it, so an expected 0x18 also proves that $D418
    // was reduced to a register number first. The clock is sampled during the call, which shows
    // the time the sound core had at the store.
    stores.emplace_back(static_cast<fake_chip *>(s)->number, addr, val, sound_clock_now());
}
void fake_reset(sound_chip_state *, CLOCK) {}
// Fills one channel with silence, stepping by interleave so that the other channels' slots stay
// untouched. It claims the full nr samples whatever the cycle count says, and leaves that count as
// it was.
int fake_calc(sound_chip_state *, std::int16_t *buf, int nr, int interleave, int *)
{
    for (int i = 0; i < nr; i++) {
        buf[i * interleave] = 0;
    }
    return nr;
}
void fake_overflow(sound_chip_state *, CLOCK) {}
char *fake_dump(sound_chip_state *) { return heap_copy_string(""); }
int fake_cycle_based() { return 0; }

// The initializer is positional, so the order has to follow the members of sound_chip_hooks. The
// channel count and the enable switch stay the real layer's functions; the chip accesses go to the
// fakes.
const sound_chip_hooks fake_hooks = {
    fake_open, fake_init, fake_close, fake_read, fake_store, fake_reset, fake_calc, fake_overflow, fake_dump,
    sid_channel_count, fake_cycle_based, sid_set_enabled, nullptr,
};

class SidLayerTest : public test::SoundTest {
protected:
    void SetUp() override
    {
        // The base fixture sets up the sound environment first; the list is cleared after it, so a
        // store made during that setup would not be counted by a test.
        SoundTest::SetUp();
        stores.clear();
    }
    // Call this before the accesses a test wants recorded. Tests that leave it out run on the real
    // engines.
    void use_fake_chips() { sound_set_chip_hooks(&fake_hooks); }
    int setting(const char *name)
    {
        // The result of the fetch is dropped. A failed fetch that leaves v alone returns -12345,
        // which no expectation here equals, so the comparison fails instead of passing by chance.
        int v = -12345;
        resource_fetch_int(name, &v);
        return v;
    }
};

TEST_F(SidLayerTest, PlaybackOffReadsFallbackValuesOneCycleOn)
{
    ASSERT_EQ(resource_assign_int("Sound", 0), 0);
    maincpu_clock = 0x1234;
    // The clock is 0x1234; one cycle on is 0x1235, and its low byte is 0x35. Registers $19 and $1A
    // read 0xFF, and the remaining ones tried here read 0.
    EXPECT_EQ(sid_io_read(0xD41B), 0x35);
    EXPECT_EQ(sid_io_read(0xD41C), 0x35);
    EXPECT_EQ(sid_io_read(0xD419), 0xFF);
    EXPECT_EQ(sid_io_read(0xD41A), 0xFF);
    EXPECT_EQ(sid_io_read(0xD400), 0x00);
    EXPECT_EQ(sid_io_read(0xD418), 0x00);
}

TEST_F(SidLayerTest, FailingSoundCoreReadsFallbackValuesAtTheAccessClock)
{
    // Assigning an unknown device name succeeds; the name is looked up when the first access opens
    // the sound core.
    ASSERT_EQ(resource_assign_string("SoundDeviceName", "nosuchdevice"), 0);
    maincpu_clock = 0x1234;
    // This read has to come first. It triggers the failed opening, which turns Sound off, and with
    // Sound off the same register would read one cycle on, 0x35 instead of 0x34. The later reads
    // do not depend on the clock.
    EXPECT_EQ(sid_io_read(0xD41B), 0x34);
    EXPECT_TRUE(world().boxed("Sound: device 'nosuchdevice' not found or not supported."));
    EXPECT_EQ(setting("Sound"), 0);
    EXPECT_EQ(sid_io_read(0xD419), 0xFF);
    EXPECT_EQ(sid_io_read(0xD405), 0x00);
}

TEST_F(SidLayerTest, StoresReachTheEngineAndTheLatchReadsReachTheEngine)
{
    use_fake_chips();
    maincpu_clock = 500;
    sid_io_store(0xD418, 0x0F);
    // 0xD5E4 & 31 is 4, so the mirror lands in register 4 of the same chip.
    sid_io_store(0xD5E4, 0x21); // mirror of $D404
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0], std::make_tuple(0, 0x18, 0x0F, CLOCK{500}));
    EXPECT_EQ(stores[1], std::make_tuple(0, 0x04, 0x21, CLOCK{500}));
    EXPECT_EQ(sid_get_latch(0)[0x18], 0x0F);
    EXPECT_EQ(sid_get_latch(0)[0x04], 0x21);
    // Nothing was stored at $D405, so 0x45 can come only from fake_read, not from the latch.
    EXPECT_EQ(sid_io_read(0xD405), 0x45);

    sid_reset_chips();
    EXPECT_EQ(sid_get_latch(0)[0x18], 0x00);
}

TEST_F(SidLayerTest, SecondChipAnswersInItsRangeOnly)
{
    use_fake_chips();
    ASSERT_EQ(resource_assign_int("SidStereo", 1), 0);
    ASSERT_EQ(resource_assign_int("SidStereoAddressStart", 0xD420), 0);
    // The addresses sit on both sides of each edge of $D420-$D43F. Outside that range the first
    // chip answers, up to its last mirror at $D7FF.
    const struct {
        std::uint16_t addr;
        int chip;
    } cases[] = {{0xD400, 0}, {0xD41F, 0}, {0xD420, 1}, {0xD43F, 1}, {0xD440, 0}, {0xD7FF, 0}};
    for (const auto &c : cases) {
        // Cleared for each address, so that a size of 1 shows the store went to one chip and not
        // to both.
        stores.clear();
        sid_io_store(c.addr, 0x77);
        ASSERT_EQ(stores.size(), 1u) << std::hex << c.addr;
        EXPECT_EQ(std::get<0>(stores[0]), c.chip) << std::hex << c.addr;
        EXPECT_EQ(sid_get_latch(c.chip)[c.addr & 31], 0x77);
        // For $D43F this is 0x40 + 0x20 + 31 = 0x7F, the last register of the second chip.
        EXPECT_EQ(sid_io_read(c.addr), 0x40 + 0x20 * c.chip + (c.addr & 31)) << std::hex << c.addr;
    }
    stores.clear();
    // $DE05 lies outside the configured range at $D420. These two calls address the second chip
    // directly, with the low five bits as the register, so the read gives 0x65.
    sid_write_second_chip(0xDE05, 0x12);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(std::get<0>(stores[0]), 1);
    EXPECT_EQ(sid_read_second_at_expansion(0xDE05), 0x40 + 0x20 + 5);
}

TEST_F(SidLayerTest, StereoBaseAddressMustLieInTheChipAreas)
{
    // A chip takes 32 addresses, and the whole block must fit: $D7E0 ends at $D7FF and $DFE0 at
    // $DFFF, while one address higher would run past the area. $D41F is refused because it still
    // belongs to the first chip's own registers.
    const struct {
        int address;
        bool accepted;
    } cases[] = {{0xD000, false}, {0xE000, false}, {0xD41F, false}, {0xD420, true}, {0xD421, true},
                 {0xD7E0, true},  {0xD7E1, false}, {0xDE00, true},  {0xDFE0, true}, {0xDFE1, false}};
    for (const auto &c : cases) {
        // Sets a known accepted address before each case, so that a refusal can be seen to keep
        // the old value.
        ASSERT_EQ(resource_assign_int("SidStereoAddressStart", 0xDE00), 0);
        int r = resource_assign_int("SidStereoAddressStart", c.address);
        EXPECT_EQ(r == 0, c.accepted) << std::hex << c.address;
        EXPECT_EQ(setting("SidStereoAddressStart"), c.accepted ? c.address : 0xDE00);
    }
    // $D421 covers $D421-$D440.
    use_fake_chips();
    ASSERT_EQ(resource_assign_int("SidStereo", 1), 0);
    ASSERT_EQ(resource_assign_int("SidStereoAddressStart", 0xD421), 0);
    // $D420 now falls just below the second chip and goes to the first. $D440, which belonged to
    // the first chip with the base at $D420, is now the last address of the second.
    sid_io_store(0xD420, 1);
    sid_io_store(0xD440, 2);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(std::get<0>(stores[0]), 0);
    EXPECT_EQ(std::get<0>(stores[1]), 1);
}

// The layer times its accesses by the processor the machine gave the sound core, makes one store for
// each store it is given (the memory map makes the first write of a read-modify-write), and leaves every
// processor's clock where it is.
TEST_F(SidLayerTest, AccessesFollowTheProcessorOfTheView)
{
    use_fake_chips();
    CLOCK own_clock = 500;
    // Without the guard: the bench's processor keeps the one hook the core has on it.
    sound_setup(test::PAL_CYCLES_PER_SEC, test::PAL_CYCLES_PER_FRAME, {&own_clock, nullptr});
    // A value unlike own_clock's, so a store timed by the wrong processor would show 7 instead of
    // 500 or 510.
    maincpu_clock = 7;
    // The flag is set to show that the layer adds no store of its own for it: two stores go in and
    // two come out.
    maincpu_rmw_active = 1;
    // Reads 0x45 from the fake chip, so the second store below carries 0x46.
    const std::uint8_t old = sid_io_read(0xD405);
    sid_io_store(0xD405, 0x11);
    own_clock = 510;
    sid_io_store(0xD405, static_cast<std::uint8_t>(old + 1));
    // The sound core keeps the address of the clock, and own_clock is a local variable. The
    // pointer has to go back to maincpu_clock before the function returns, and before the first
    // ASSERT, which would return early.
    sound_setup(test::PAL_CYCLES_PER_SEC, test::PAL_CYCLES_PER_FRAME, {&maincpu_clock, nullptr});
    maincpu_rmw_active = 0;
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[0], std::make_tuple(0, 5, 0x11, CLOCK{500}));
    EXPECT_EQ(stores[1], std::make_tuple(0, 5, old + 1, CLOCK{510}));
    EXPECT_EQ(maincpu_clock, 7u);
    EXPECT_EQ(own_clock, 510u);
}

TEST_F(SidLayerTest, MousePotsReplaceTheFirstChipsPotRegisters)
{
    use_fake_chips();
    // Static because the layer is given a pointer to it. The lambdas capture nothing, which lets
    // them convert to plain function pointers.
    static const sid_machine_hooks hooks = {
        nullptr, [] { return 1; }, [] { return std::uint8_t{0x12}; }, [] { return std::uint8_t{0x34}; }, nullptr,
        nullptr, nullptr,
    };
    sid_set_machine_hooks(&hooks);
    EXPECT_EQ(sid_io_read(0xD419), 0x12);
    EXPECT_EQ(sid_io_read(0xD41A), 0x34);
    EXPECT_EQ(sid_io_read(0xD41B), 0x40 + 0x1B);
    // Takes the hooks out again, both for the next line, where the chip's own 0x59 returns, and
    // for the tests that follow.
    sid_set_machine_hooks(nullptr);
    EXPECT_EQ(sid_io_read(0xD419), 0x40 + 0x19);
}

TEST_F(SidLayerTest, SettingsClampAndRefuse)
{
    // Passband and gain are clamped and the assignment still succeeds: 95 becomes 90, and a gain
    // of 80 becomes 90. An unknown engine is refused and the old one stays. The order matters: the
    // refusals expect a stored 0, so the accepted engine 1 comes last.
    const struct {
        const char *name;
        int value;
        int result;
        int stored;
    } cases[] = {
        {"SidExactPassband", 95, 0, 90}, {"SidExactPassband", -5, 0, 0}, {"SidExactPassband", 45, 0, 45},
        {"SidExactGain", 80, 0, 90},     {"SidExactGain", 120, 0, 100},  {"SidExactGain", 95, 0, 95},
        {"SidEngine", 5, -1, 0},         {"SidEngine", -1, -1, 0},       {"SidEngine", 2, -1, 0},
        {"SidEngine", 3, -1, 0},         {"SidEngine", 1, 0, 1},
    };
    for (const auto &c : cases) {
        // Folds any negative result into -1, so the test does not depend on which error code is
        // returned.
        EXPECT_EQ(resource_assign_int(c.name, c.value) < 0 ? -1 : 0, c.result) << c.name << " " << c.value;
        EXPECT_EQ(setting(c.name), c.stored) << c.name << " " << c.value;
    }
}

TEST_F(SidLayerTest, FactoryEngineIsTheResamplingEngine)
{
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
    // Moves the clock on by a frame first, so that the delivery has cycles to turn into samples.
    maincpu_clock = test::PAL_CYCLES_PER_FRAME;
    sound_deliver_frame(100);
    EXPECT_FALSE(world().boxed("Cannot open SID engine"));
    EXPECT_TRUE(world().logged("ExactSID: MOS6581, filter on, sampling rate 22050Hz - fast"));
    EXPECT_EQ(setting("Sound"), 1);
    EXPECT_NE(sound_get_status().playdev, nullptr);
    EXPECT_EQ(sound_get_status().cycle_based, 1);
}

class SidSnapshotTest : public SidLayerTest {
protected:
    test::TempDir dir;
    // Initialized from dir, so dir must stay declared above it: members are initialized in order
    // of declaration.
    std::string path = dir.file("sid.zsf");

    snapshot_file *create() { return snapshot_file_new(path.c_str(), 1, 0, "C64"); }
    snapshot_file *open(std::uint8_t *major, std::uint8_t *minor)
    {
        return snapshot_file_open(path.c_str(), major, minor, "C64");
    }
    std::uint32_t module_size(const char *name)
    {
        // Shared by the file's and the module's version; neither is looked at here. A missing
        // module gives size 0, which the tests use to check for absence.
        std::uint8_t major, minor;
        snapshot_file *f = open(&major, &minor);
        // EXPECT rather than ASSERT: the fatal form returns without a value and does not compile
        // in a function that returns one. load has the same limit.
        EXPECT_NE(f, nullptr);
        snapshot_module *m = snapshot_find_module(f, name, &major, &minor);
        std::uint32_t size = m != nullptr ? m->size : 0;
        if (m != nullptr) {
            snapshot_end_module(m);
        }
        snapshot_file_close(f);
        return size;
    }
    // Writes a file with this one module. A failing ASSERT leaves only this helper, and the
    // calling test goes on.
    void write_module(const char *name, std::uint8_t major, std::uint8_t minor, const std::vector<std::uint8_t> &body)
    {
        snapshot_file *f = create();
        ASSERT_NE(f, nullptr);
        snapshot_module *m = snapshot_begin_module(f, name, major, minor);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(snapshot_put_bytes(m, body.data(), body.size()), 0);
        ASSERT_EQ(snapshot_end_module(m), 0);
        snapshot_file_close(f);
    }
    int load()
    {
        std::uint8_t major, minor;
        snapshot_file *f = open(&major, &minor);
        EXPECT_NE(f, nullptr);
        int r = sid_load_snapshot(f);
        snapshot_file_close(f);
        return r;
    }
};

TEST_F(SidSnapshotTest, RoundTripOfTheRegistersWithAnEmptyExtendedImage)
{
    for (int r = 0; r < 32; r++) {
        // The highest value is 31 * 7 = 217, so none wraps and each register holds a different
        // byte.
        sid_io_store(static_cast<std::uint16_t>(0xD400 + r), static_cast<std::uint8_t>(r * 7));
    }
    snapshot_file *f = create();
    ASSERT_EQ(sid_save_snapshot(f), 0);
    snapshot_file_close(f);
    // The size counts the 22-byte module header. The 34 bytes after it are the sound flag, the
    // engine and 32 registers.
    EXPECT_EQ(module_size("SID"), 22u + 34u);
    EXPECT_EQ(module_size("SIDEXTENDED"), 22u + 94u);

    // Wipes the latches and changes the model, so that the values checked below must come from the
    // file.
    sid_reset_chips();
    ASSERT_EQ(resource_assign_int("SidModel", 1), 0);
    ASSERT_EQ(load(), 0);
    for (int r = 0; r < 32; r++) {
        EXPECT_EQ(sid_get_latch(0)[r], r * 7);
    }
    EXPECT_EQ(setting("Sound"), 1);
    EXPECT_EQ(setting("SidEngine"), 0);
    EXPECT_NE(sound_get_status().playdev, nullptr) << "the devices are opened again";
}

// The bytes both modules save: files already written hold exactly this layout.
TEST_F(SidSnapshotTest, SavedBytesKeepTheirLayout)
{
    const std::vector<unsigned char> layout = {
        0x53, 0x49, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x38, 0x00, 0x00, 0x00, 0x01, 0x01, 0x81, 0x88, 0x8F, 0x96, 0x9D, 0xA4, 0xAB, 0xB2,
        0xB9, 0xC0, 0xC7, 0xCE, 0xD5, 0xDC, 0xE3, 0xEA, 0xF1, 0xF8, 0xFF, 0x06, 0x0D, 0x14, 0x1B, 0x22,
        0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x49, 0x44, 0x45, 0x58, 0x54, 0x45, 0x4E,
        0x44, 0x45, 0x44, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x74, 0x00, 0x00, 0x00, 0x81, 0x88,
        0x8F, 0x06, 0x9D, 0xA4, 0xAB, 0xB2, 0xB9, 0xC0, 0x07, 0xCE, 0xD5, 0xDC, 0xE3, 0xEA, 0xF1, 0x08,
        0xFF, 0x06, 0x0D, 0x04, 0x1B, 0x22, 0x29, 0xFF, 0xFF, 0x00, 0xBE, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74, 0x00, 0x79, 0x00, 0x06,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0xBE, 0x00, 0x02, 0x01, 0x00, 0x01, 0x00,
        0xA2, 0x07, 0x43, 0x0F, 0x0B, 0x01, 0x1E, 0x00, 0x01, 0x00, 0x01, 0x00,
    };
    // The resampling engine keeps a full image: oscillators, noise and envelopes run for a frame.
    ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_RESAMPLING), 0);
    maincpu_clock = test::PAL_CYCLES_PER_FRAME;
    sound_deliver_frame(100);
    for (int r = 0; r < 25; r++) {
        // The values pass 0xFF and wrap: register 18 gets 0xFF, register 19 gets 0x06 and register
        // 24 gets 0x29.
        sid_io_store(static_cast<std::uint16_t>(0xD400 + r), static_cast<std::uint8_t>(0x81 + r * 7));
    }
    // A second frame runs after the writes, so the saved state includes what the chip made of
    // them. The first frame only had the engine started with its registers untouched.
    maincpu_clock += test::PAL_CYCLES_PER_FRAME;
    sound_deliver_frame(100);
    // The comparison is exact, so a change in field order, width or value fails it, and so does a
    // change in how the engine runs. On failure the new bytes are printed in the form of the table
    // above.
    const auto bytes = test::saved_module_bytes([](snapshot_file *f) { return sid_save_snapshot(f); });
    EXPECT_EQ(bytes, layout) << test::bytes_as_initializer(bytes);
}

TEST_F(SidSnapshotTest, SoundOffWritesOnlyTheFlag)
{
    ASSERT_EQ(resource_assign_int("Sound", 0), 0);
    snapshot_file *f = create();
    ASSERT_EQ(sid_save_snapshot(f), 0);
    snapshot_file_close(f);
    EXPECT_EQ(module_size("SID"), 22u + 1u);
    EXPECT_EQ(module_size("SIDEXTENDED"), 0u);
}

TEST_F(SidSnapshotTest, OlderBodiesLoadWhatTheyHold)
{
    sid_io_store(0xD418, 0x0F);
    // Opens the device. The assertion below makes the later null playdev mean that the load closed
    // it.
    sound_deliver_frame(100);
    ASSERT_NE(sound_get_status().playdev, nullptr);

    // Only the sound flag: the devices close, the latch stays.
    write_module("SID", 1, 0, {0});
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(sound_get_status().playdev, nullptr);
    EXPECT_EQ(sid_get_latch(0)[0x18], 0x0F);

    // Only the registers.
    std::vector<std::uint8_t> regs(32, 0x5A);
    // The body's length decides how it is read: 1 byte is the flag alone, 32 bytes are registers
    // without flag and engine. Register 0x1F must be checked too, as the last one a shifted or
    // shortened read would miss.
    write_module("SID", 1, 0, regs);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(sid_get_latch(0)[0x00], 0x5A);
    EXPECT_EQ(sid_get_latch(0)[0x1F], 0x5A);
}

// Extended images written before the envelope periods were kept still load; one cut shorter does not.
TEST_F(SidSnapshotTest, ExtendedImagesWithoutPeriodsStillLoad)
{
    // The current image has 94 bytes, and 82 is the shortest that is applied. With 81 the load
    // still returns 0, but the engine's state does not take the image.
    const struct {
        std::size_t length;
        bool applied;
    } cases[] = {{94, true}, {82, true}, {81, false}};
    for (const auto &c : cases) {
        std::vector<std::uint8_t> body(34, 0);
        body[0] = 1;
        body[1] = SID_ENGINE_RESAMPLING;
        // Voice 1's accumulator follows the registers, the bus value and its time to live.
        const std::uint32_t accumulator = 0x100000 + static_cast<std::uint32_t>(c.length);
        std::vector<std::uint8_t> image(c.length, 0);
        // Low byte first: length 94 gives 0x10005E, stored as 5E 00 10. Because the length is part
        // of the value, the 0x100052 left by the 82-byte case cannot pass for the 0x100051 of the
        // 81-byte one.
        image[37] = static_cast<std::uint8_t>(accumulator);
        image[38] = static_cast<std::uint8_t>(accumulator >> 8);
        image[39] = static_cast<std::uint8_t>(accumulator >> 16);
        snapshot_file *f = create();
        ASSERT_NE(f, nullptr);
        snapshot_module *m = snapshot_begin_module(f, "SID", 1, 0);
        snapshot_put_bytes(m, body.data(), body.size());
        snapshot_end_module(m);
        m = snapshot_begin_module(f, "SIDEXTENDED", 1, 0);
        snapshot_put_bytes(m, image.data(), image.size());
        snapshot_end_module(m);
        snapshot_file_close(f);

        ASSERT_EQ(load(), 0) << c.length;
        // Zeroed first, so that an image left unfilled cannot match the accumulator by chance.
        sid_engine_state_image loaded{};
        sid_engine_get_state(0, &loaded);
        EXPECT_EQ(loaded.accumulator[0] == accumulator, c.applied) << c.length;
    }
}

TEST_F(SidSnapshotTest, NewerOrMissingModulesFail)
{
    write_module("SID", 2, 0, std::vector<std::uint8_t>(34, 0));
    EXPECT_EQ(load(), -1);
    EXPECT_TRUE(world().logged("SID: Snapshot module version (2.0) newer than 1.0."));
    EXPECT_TRUE(world().logged("Failed reading SID snapshot"));

    // Both failures log the same line. Without clearing, the message of the first would satisfy
    // the check of the second.
    world().log_lines.clear();
    // The file itself is valid but holds no SID module.
    write_module("OTHER", 1, 0, {1});
    EXPECT_EQ(load(), -1);
    EXPECT_TRUE(world().logged("Failed reading SID snapshot"));

    // A newer extended module is skipped without failing the load.
    snapshot_file *f = create();
    snapshot_module *m = snapshot_begin_module(f, "SID", 1, 0);
    std::vector<std::uint8_t> body(34, 0);
    body[0] = 1;
    snapshot_put_bytes(m, body.data(), body.size());
    snapshot_end_module(m);
    // A minor version one above 1.0 is enough to count as newer. The SID module before it is
    // complete, so the result depends on how the extended one is treated.
    m = snapshot_begin_module(f, "SIDEXTENDED", 1, 1);
    snapshot_put_u8(m, 0);
    snapshot_end_module(m);
    snapshot_file_close(f);
    EXPECT_EQ(load(), 0);
}

} // namespace
} // namespace ktr
