// RAMCART in the running machine: its registers and window on both sizes, the ROML area with and
// without the window page, the EXROM line it holds, and its claim on ROML.
#include "cart/ramcart.h"

#include <gtest/gtest.h>

#include "c64/c64io.h"
#include "c64/c64mem.h"
#include "tests/cart/expansion_fixture.h"
#include "tests/support/log_capture.h"

namespace ktr {
namespace {

using test::peek;
using test::poke;

class Ramcart : public test::ExpansionTest {
protected:
    void on(int kb, int read_only = 0)
    {
        ASSERT_EQ(resource_assign_int("RAMCARTsize", kb), 0);
        ASSERT_EQ(resource_assign_int("RAMCART_RO", read_only), 0);
        ASSERT_EQ(resource_assign_int("RAMCART", 1), 0);
        ASSERT_TRUE(ramcart_enabled());
    }
};

TEST_F(Ramcart, PageAndBankSelectTheWindowOnEachSize)
{
    struct row {
        int kb;
        int bank_after;  // what a write of 1 to $DE01 leaves
        std::size_t at;  // the RAM byte behind $DF05 with page 2
    };
    const row rows[] = {{64, 0, 2 * 256 + 5}, {128, 1, 65536 + 2 * 256 + 5}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.kb);
        on(r.kb);
        poke(0xDE00, 2);
        poke(0xDE01, 1);
        EXPECT_EQ(peek(0xDE03), r.bank_after);
        EXPECT_EQ(peek(0xDE02), 2);
        EXPECT_EQ(peek(0xDEF1), r.bank_after) << "the registers repeat through $DE00-$DEFF";
        ramcart_ram()[r.at] = 0x5A;
        EXPECT_EQ(peek(0xDF05), 0x5A);
        poke(0xDFFF, 0x77);
        EXPECT_EQ(ramcart_ram()[r.at - 5 + 0xFF], 0x77);
        ramcart_reset();
        EXPECT_EQ(peek(0xDE00), 0);
        EXPECT_EQ(peek(0xDE01), 0);
        ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
    }
}

TEST_F(Ramcart, TheRomlAreaShowsTheRamBeneathAndWithTheSwitchTheWindowPage)
{
    struct row {
        int kb;
        int read_only;
        bool window_at_8000;
    };
    const row rows[] = {{128, 1, true}, {128, 0, false}, {128, 2, false}, {64, 1, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.kb << " KB, RAMCART_RO " << r.read_only);
        on(r.kb, r.read_only);
        EXPECT_EQ(c64mem_exrom_asserted, 1);
        EXPECT_EQ(c64mem.config & 8, 8);
        poke(0xDE00, 3);
        ramcart_ram()[3 * 256 + 7] = 0xA7;
        c64mem_ram[0x8007] = 0x18;
        c64mem_ram[0x8100] = 0x81;
        EXPECT_EQ(peek(0x8007), r.window_at_8000 ? 0xA7 : 0x18);
        EXPECT_EQ(peek(0x8100), 0x81);
        // A store goes to the RAM beneath, never into the window.
        poke(0x8007, 0x99);
        EXPECT_EQ(c64mem_ram[0x8007], 0x99);
        EXPECT_EQ(ramcart_ram()[3 * 256 + 7], 0xA7);
        ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
        EXPECT_EQ(c64mem_exrom_asserted, 0);
    }
}

TEST_F(Ramcart, HoldsRomlAndAnotherClaimIsRefused)
{
    on(128);
    EXPECT_STREQ(expport_roml_owner(), "RAMCART");
    static const expport_claim_record other = {"OTHER", 1, 0};
    test::start_log_capture();
    EXPECT_EQ(expport_claim(&other), -1);
    test::stop_log_capture();
    EXPECT_TRUE(test::logged("Resource ROML blocked by RAMCART."));
    ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
    EXPECT_EQ(expport_roml_owner(), nullptr);
    EXPECT_EQ(resource_assign_int("RAMCARTsize", 96), -1);
}

} // namespace
} // namespace ktr
