// Tests of the VIC-II's mid-line changes as plain values: fetch bases held as a memory and an offset, and
// a base change queued at a cell that takes effect there.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/vicii/vicii_harness.h"

namespace ktr {
namespace {

using test::vic_fake_machine;

class ViciiChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::vic_harness_reset();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        vicii.view.romh_data = nullptr;
        vicii_set_ram_base(vic_fake_machine::ram);
    }
};

TEST_F(ViciiChanges, FetchBasesTravelAsMemoryAndOffsetInEveryMemoryTheChipSees)
{
    static std::uint8_t romh[0x4000];
    static std::uint8_t bank[0x10000];
    std::uint8_t *romh_ptr = romh;
    vicii.view.romh_data = &romh_ptr;
    vicii_set_ram_base(bank);
    struct base_case {
        std::uint8_t *p;
        vicii_memory memory;
        std::uint32_t offset;
    };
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
    r.changes.foreground.count = 0;
    vicii_change_fetch_base(12, vicii_field::matrix_base, target);
    ASSERT_EQ(r.changes.foreground.count, 1u);
    EXPECT_EQ(vicii.matrix_base, before);
    const raster_change c = r.changes.foreground.entries[0];
    EXPECT_EQ(c.position, 12);
    EXPECT_EQ(c.field, raster_field::chip);
    raster_change_apply(&r, c);
    EXPECT_EQ(vicii.matrix_base, target);
    r.changes.foreground.count = 0;

    std::uint8_t elsewhere[16];
    vicii_change_fetch_base(12, vicii_field::charset_base, elsewhere);
    EXPECT_EQ(r.changes.foreground.count, 0u);
    EXPECT_EQ(vicii.charset_base, elsewhere);
    vicii_recompute_fetch_bases(0);
}

}  // namespace
}  // namespace ktr
