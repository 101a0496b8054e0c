// I/O expansion area: open reads show the VIC-II's bus value, the identification block answers in
// IO2, two devices driving one read are both switched off, and the ROML/ROMH claims.
#include "tests/c64/c64_fixture.h"

#include "c64/c64io.h"
#include "c64/c64resources.h"
#include "core/cmdline.h"
#include "core/resources.h"
#include "core/translate.h"

namespace ktr::test {
namespace {

// Runs a C64 with its settings registered, switches I/O devices on through those settings, and
// looks at the bytes that reads of $DE00-$DFFF return. Device state and settings affect each other
// both ways: a collision seen during a read turns the settings of the devices involved back to 0.
// The expansion port test needs no machine; it works on the global table of line claims and resets
// it at both ends.
class IoArea : public C64Machine {
protected:
    void SetUp() override
    {
        C64Machine::SetUp();
        // The registries are opened before the C64 adds its settings, and the factory values come
        // last because they apply to what is registered by then.
        ASSERT_EQ(resource_setup("C64"), 0);
        ASSERT_EQ(option_registry_open(), 0);
        ASSERT_EQ(c64_register_all_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
    }

    void TearDown() override
    {
        c64_free_all_resources();
        option_registry_free();
        resource_teardown();
        C64Machine::TearDown();
    }

    static int setting(const char *name)
    {
        // Stays -1, which no test expects, if the fetch stores nothing.
        int v = -1;
        resource_fetch_int(name, &v);
        return v;
    }
};

TEST_F(IoArea, AReadNoDeviceDrivesShowsTheVicBusValue)
{
    // With the same byte all over RAM, the expected bus value does not depend on which address the
    // VIC-II fetches at the chosen clock.
    std::memset(c64mem_ram, 0x5C, sizeof c64mem_ram);
    maincpu_clock = 63 * 10 + 5;
    EXPECT_EQ(vicii_bus_value_now(), 0x5C);
    EXPECT_EQ(c64mem_read_byte(0xDE00), 0x5C);
    EXPECT_EQ(c64mem_read_byte(0xDFA0), 0x5C) << "the identification block is off";
}

TEST_F(IoArea, TheIdentificationBlockAnswersWhenOn)
{
    ASSERT_EQ(resource_assign_int("EmuID", 1), 0);
    EXPECT_EQ(c64mem_read_byte(0xDFA0), 'K');
    EXPECT_EQ(c64mem_read_byte(0xDFA1), 'T');
    EXPECT_EQ(io_source_current, 0u);
}

TEST_F(IoArea, TwoDevicesDrivingOneReadAreBothSwitchedOff)
{
    std::memset(c64mem_ram, 0x5C, sizeof c64mem_ram);
    maincpu_clock = 63 * 10 + 5;
    ASSERT_EQ(resource_assign_int("EmuID", 1), 0);
    // The address is set first, so the second SID already sits on the identification block when it
    // is switched on.
    ASSERT_EQ(resource_assign_int("SidStereoAddressStart", 0xDFA0), 0);
    ASSERT_EQ(resource_assign_int("SidStereo", 1), 0);
    log_capture log;
    EXPECT_EQ(c64mem_read_byte(0xDFA1), 0x5C);
    EXPECT_TRUE(log.contains("I/O read collision at DFA1 from STEREO SID and EMU ID."));
    EXPECT_EQ(setting("EmuID"), 0);
    EXPECT_EQ(setting("SidStereo"), 0);
}

TEST_F(IoArea, TheSecondSidOnlySitsInItsRanges)
{
    EXPECT_EQ(c64_sid_stereo_address_valid(0xD400), -1);
    EXPECT_EQ(c64_sid_stereo_address_valid(0xD420), 0);
    EXPECT_EQ(c64_sid_stereo_address_valid(0xDFE0), 0);
    EXPECT_EQ(c64_sid_stereo_address_valid(0xDFE1), -1);
    // A refused address must also leave the setting at its previous value.
    EXPECT_LT(resource_assign_int("SidStereoAddressStart", 0xD400), 0);
    EXPECT_EQ(setting("SidStereoAddressStart"), 0xDE00);
}

TEST_F(IoArea, DeviceNamesComeFromTheTable)
{
    EXPECT_STREQ(c64io_source_name(IO_SOURCE_REU), "REU");
    EXPECT_STREQ(c64io_source_name(IO_SOURCE_RETRO_REPLAY), "RETRO REPLAY");
    EXPECT_STREQ(c64io_source_name(99), "Unknown");
}

TEST(ExpansionPort, LinesHaveOneOwnerEach)
{
    expport_reset_claims();
    const expport_claim_record a = {"CART A", 1, 1};
    // Same name but fewer lines: ownership goes by the name, and claiming again gives nothing up,
    // as the conflict with CART H below shows.
    const expport_claim_record a_again = {"CART A", 1, 0};
    const expport_claim_record b = {"CART B", 1, 0};
    const expport_claim_record h = {"CART H", 0, 1};
    EXPECT_EQ(expport_claim(&a), 0);
    EXPECT_EQ(expport_claim(&a_again), 0) << "the same owner may claim again";
    EXPECT_EQ(expport_claim(&b), -1);
    EXPECT_STREQ(expport_roml_owner(), "CART A");
    EXPECT_EQ(expport_check_conflict(&h), -1);
    EXPECT_EQ(expport_release(&a), 0);
    EXPECT_EQ(expport_release(&a), -1) << "nobody owns the lines any more";
    EXPECT_EQ(expport_claim(&b), 0);
    // CART B holds only the first line, so CART H can take the second beside it.
    EXPECT_EQ(expport_claim(&h), 0);
    expport_reset_claims();
    EXPECT_EQ(expport_roml_owner(), nullptr);
}

} // namespace
} // namespace ktr::test
