// Tests of the VIC-II's mid-line changes as plain values: fetch bases held as a memory and an offset, a
// base change queued at a cell that takes effect there, and a copy of the whole chip taken mid-frame that
// keeps lists, line cache and sprites of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_fake_machine;

// The chip under test is the global vicii, so every test starts from the harness reset and hands
// it back without pointers to its own arrays.
class ViciiChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        // A fatal assertion inside a called function leaves only that function, so the failure is
        // looked up here; googletest then skips the test body.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        // The first test stores the address of a local pointer here. An ASSERT that leaves it
        // early would otherwise let that address outlive the variable.
        vicii.view.romh_data = nullptr;
        vicii_set_ram_base(vic_fake_machine::ram);
    }
};

TEST_F(ViciiChanges, FetchBasesTravelAsMemoryAndOffsetInEveryMemoryTheChipSees)
{
    static std::uint8_t romh[0x4000];
    // Static, because the chip's RAM base still points here after the test body returns, until
    // TearDown sets it back.
    static std::uint8_t bank[0x10000];
    std::uint8_t *romh_ptr = romh;
    vicii.view.romh_data = &romh_ptr;
    vicii_set_ram_base(bank);
    struct base_case {
        std::uint8_t *p;
        vicii_memory memory;
        std::uint32_t offset;
    };
    // Offsets count from the start of the memory they lie in. With the RAM base moved to bank,
    // bank + 0x3000 must come out as window_phi1 at 0x3000, while addresses in the machine's own
    // ram are still named ram.
    const base_case cases[] = {
        {vic_fake_machine::ram + 0x2C00, vicii_memory::ram, 0x2C00},
        {vic_fake_machine::ram + 0xFFFF, vicii_memory::ram, 0xFFFF},
        {vic_fake_machine::chargen + 0x800, vicii_memory::chargen, 0x800},
        {bank + 0x3000, vicii_memory::window_phi1, 0x3000},
        {romh + 0x3123, vicii_memory::romh, 0x3123},
    };
    for (const base_case &c : cases) {
        vicii_base_ref ref{};
        ASSERT_TRUE(vicii_base_ref_of(c.p, &ref)) << c.offset;
        EXPECT_EQ(ref.memory, c.memory) << c.offset;
        EXPECT_EQ(ref.offset, c.offset);
        // The full round trip, pointer to reference to packed value and back, must end at the very
        // address it began with.
        const vicii_base_ref back = vicii_base_ref_unpack(vicii_base_ref_pack(ref));
        EXPECT_EQ(vicii_base_pointer(back), c.p) << c.offset;
    }
    vicii.view.romh_data = nullptr;
    vicii_base_ref ref{};
    EXPECT_FALSE(vicii_base_ref_of(romh, &ref)) << "no cartridge: its ROM is no memory of the chip";
    EXPECT_FALSE(vicii_base_ref_of(nullptr, &ref));
}

TEST_F(ViciiChanges, ABaseChangeAtACellWaitsForItsCellAndANamelessBaseTakesEffectAtOnce)
{
    std::uint8_t *const before = vicii.matrix_base;
    std::uint8_t *const target = vic_fake_machine::ram + 0x0C00;
    raster_state &r = vicii.raster;
    // Emptied so that the change queued next is entries[0].
    r.changes.foreground.count = 0;
    vicii_change_fetch_base(12, vicii_field::matrix_base, target);
    ASSERT_EQ(r.changes.foreground.count, 1u);
    EXPECT_EQ(vicii.matrix_base, before);
    const raster_change c = r.changes.foreground.entries[0];
    EXPECT_EQ(c.position, 12);
    EXPECT_EQ(c.field, raster_field::chip);
    // Applied by hand in place of the raster reaching cell 12; only now may matrix_base move.
    raster_change_apply(&r, c);
    EXPECT_EQ(vicii.matrix_base, target);
    r.changes.foreground.count = 0;

    // A stack array lies in none of the chip's memories, so no reference can name it and nothing
    // can be queued.
    std::uint8_t elsewhere[16];
    vicii_change_fetch_base(12, vicii_field::charset_base, elsewhere);
    EXPECT_EQ(r.changes.foreground.count, 0u);
    EXPECT_EQ(vicii.charset_base, elsewhere);
    // charset_base still points into the local array, which ends with this test, so the bases are
    // worked out anew.
    vicii_recompute_fetch_bases(0);
}

// The last test copy-constructs the whole chip; a member that cannot be copied stops the build
// here.
static_assert(std::is_copy_constructible_v<raster_state>);
static_assert(std::is_copy_constructible_v<vicii_state>);

// What a copy of the chip must keep for itself: the queued changes, one line of the line cache, the
// sprites and their data, the sprite bits of the line.
constexpr unsigned kCachedLine = 100;

// The vectors hold values, not pointers into the chip, so a snapshot stays fixed while the chip
// runs on.
struct chip_values {
    std::vector<int> changes;
    std::vector<std::uint8_t> cache_data;
    std::vector<std::uint8_t> cache_mask;
    std::vector<int> sprites;
    std::vector<std::uint32_t> sprite_data;
    std::vector<std::uint8_t> occupancy;
    bool operator==(const chip_values &) const = default;
};

chip_values values_of(vicii_state &v)
{
    chip_values out;
    const raster_change_lists &c = v.raster.changes;
    // Each list is written as its count and then four numbers per entry, so an entry that moves to
    // another list also changes the result.
    for (const raster_change_list *l : {&c.background, &c.foreground, &c.border, &c.sprites, &c.next_line}) {
        out.changes.push_back(static_cast<int>(l->count));
        for (unsigned i = 0; i < l->count; ++i) {
            const raster_change &e = l->entries[i];
            out.changes.insert(out.changes.end(), {e.position, e.value, static_cast<int>(e.field), e.index});
        }
    }
    const raster_line_cache_entry &e = v.raster.line_cache.at(kCachedLine);
    // Using sizeof as the end relies on these members being arrays of bytes; for a pointer it
    // would give the pointer's size.
    out.cache_data.assign(e.chip_data, e.chip_data + sizeof e.chip_data);
    out.cache_mask.assign(e.mask, e.mask + sizeof e.mask);
    raster_sprite_status &s = *v.raster.sprite_status;
    for (const raster_sprite_record &r : s.sprites) {
        out.sprites.insert(out.sprites.end(), {r.x, r.y, r.dma, r.sprite_data_pos, r.color, r.x_expanded});
    }
    out.sprites.push_back(s.fetch_mask);
    out.sprite_data.assign(s.sprite_data(), s.sprite_data() + s.count);
    out.occupancy = v.sprite_occupancy_line;
    return out;
}

// Text on the whole screen and two solid sprites, one of them on the lines around kCachedLine.
void screen_with_sprites()
{
    std::uint8_t *ram = vic_fake_machine::ram;
    for (int i = 0; i < 1000; ++i) {
        // The cast wraps at 256: cell 40 gets 280 - 256 = 24. Colours run from 1 to 15, never 0.
        ram[0x0400 + i] = static_cast<std::uint8_t>(i * 7);
        vic_fake_machine::color_ram[i] = static_cast<std::uint8_t>(i % 15 + 1);
    }
    std::memset(ram + 0x2000, 0xFF, 64);
    // A sprite pointer counts blocks of 64 bytes: 0x80 * 64 = 0x2000, the block of set bits filled
    // above, shared by both sprites.
    ram[0x07F8] = 0x80;
    ram[0x07F9] = 0x80;
    const std::uint8_t stores[][2] = {
        {0x11, 0x1B}, {0x16, 0x08}, {0x18, 0x14}, {0x20, 14}, {0x21, 6},  {0x00, 100},
        {0x01, 90},   {0x02, 60},   {0x03, 110},  {0x27, 1},  {0x28, 2}, {0x15, 0x03},
    };
    for (const auto &st : stores) {
        test::vic_store(static_cast<std::uint16_t>(0xD000 + st[0]), st[1]);
    }
}

TEST_F(ViciiChanges, ACopyTakenMidLineKeepsItsOwnChangesCacheAndSpritesWhileTheChipRunsOn)
{
    ASSERT_EQ(resource_assign_int("VICIIVideoCache", 1), 0);
    screen_with_sprites();
    test::vic_run_to(test::vic_clock_of(2, 0, 1));  // two frames through the cache
    // Changes for the rest of line 120, still waiting when the copy is taken.
    test::vic_store_at(2, 120, 30, 0xD020, 5);
    test::vic_store_at(2, 120, 32, 0xD021, 3);
    test::vic_store_at(2, 120, 34, 0xD002, 200);
    // Stopping at cycle 40 of the same line leaves the changes queued; the assertions below make
    // sure that there is something to copy.
    test::vic_run_to(test::vic_clock_of(2, 120, 40));
    const raster_change_lists &pending = vicii.raster.changes;
    ASSERT_NE(pending.have_on_this_line, 0);
    ASSERT_GT(pending.border.count, 0u);
    ASSERT_GT(pending.background.count, 0u);
    ASSERT_NE(vicii.raster.sprite_status->fetch_mask, 0);

    const auto copy = std::make_unique<vicii_state>(vicii);
    const chip_values at_copy = values_of(vicii);
    ASSERT_EQ(values_of(*copy), at_copy);
    raster_sprite_status &cs = *copy->raster.sprite_status;
    // Equal values would not reveal a copied pointer that still leads into the original's buffers,
    // so the address itself is checked.
    const std::uint32_t *drawn = cs.sprite_data();
    EXPECT_TRUE(drawn == cs.data_a.data() || drawn == cs.data_b.data()) << "the copy draws from its own data";

    // The chip runs on over other screen contents and sprite places.
    for (int i = 0; i < 1000; ++i) {
        // XOR with a nonzero value changes every screen code, so the cached text line cannot stay
        // the same.
        vic_fake_machine::ram[0x0400 + i] ^= 0x55;
    }
    test::vic_store_at(2, 130, 20, 0xD000, 40);
    test::vic_store_at(2, 130, 22, 0xD001, 95);
    test::vic_store_at(3, 120, 34, 0xD002, 120);
    // Same raster position two frames later, but with no stores on this line, so the pending
    // changes differ from the copy's.
    test::vic_run_to(test::vic_clock_of(4, 120, 40));
    const chip_values later = values_of(vicii);
    // Without these differences the copy's unchanged values would prove nothing.
    EXPECT_NE(later.changes, at_copy.changes);
    EXPECT_NE(later.cache_data, at_copy.cache_data);
    EXPECT_NE(later.cache_mask, at_copy.cache_mask);
    EXPECT_NE(later.sprites, at_copy.sprites);
    EXPECT_EQ(values_of(*copy), at_copy) << "the copy keeps what it had";

    // And the other way: scribbling over the copy leaves the chip alone.
    for (raster_line_cache_entry &e : copy->raster.line_cache) {
        std::memset(e.chip_data, 0xEE, sizeof e.chip_data);
        std::memset(e.mask, 0xEE, sizeof e.mask);
    }
    for (raster_change_list *l : {&copy->raster.changes.border, &copy->raster.changes.background}) {
        l->count = 3;
        l->entries[0] = raster_change{1, 2, raster_field::border_color, 0};
    }
    for (raster_sprite_record &r : cs.sprites) {
        r.x = -1;
    }
    // Both buffers are overwritten, so the one in use is hit whichever it is.
    std::fill(cs.data_a.begin(), cs.data_a.end(), 0xEEEEEEEEu);
    std::fill(cs.data_b.begin(), cs.data_b.end(), 0xEEEEEEEEu);
    std::fill(copy->sprite_occupancy_line.begin(), copy->sprite_occupancy_line.end(), std::uint8_t{0xEE});
    // The chip has not run since later was taken, so a difference could come only from the writes
    // to the copy.
    EXPECT_EQ(values_of(vicii), later);
}

}  // namespace
}  // namespace ktr
