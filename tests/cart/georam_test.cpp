// GEORAM in the running machine: the window and its page and block registers, the sizes, the
// snapshot module, and its check program through the headless runner.
#include "cart/georam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "c64/c64snapshot.h"
#include "cart/reu.h"
#include "tests/cart/crt_writer.h"
#include "tests/cart/expansion_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

using test::c64_machine_run;
using test::peek;
using test::poke;

// The fixture drives the GEORAM unit through the two resources and through machine addresses: a
// byte poked to $DFFF picks a 16 KB block, one to $DFFE a 256-byte page in it, and $DE00-$DEFF
// then shows that page. The tests check the window against the unit's RAM from georam_ram(), so an
// address worked out by hand must agree with what the machine sees.
class Georam : public test::ExpansionTest {
protected:
    // A failed ASSERT here leaves only this helper, so the calling test would go on with its next
    // line. The size is set before the unit is switched on.
    void on(int kb)
    {
        ASSERT_EQ(resource_assign_int("GEORAMsize", kb), 0);
        ASSERT_EQ(resource_assign_int("GEORAM", 1), 0);
        ASSERT_TRUE(georam_enabled());
    }
};

TEST_F(Georam, RegistersWrapAtTheUnitsSizeAndSelectTheWindow)
{
    struct row {
        int kb;
        std::uint8_t block_written, page_written;
        int block, page;
    };
    // A register keeps its value modulo the number of blocks or pages. 64 KB has 4 blocks, so
    // block 5 reads back as 1; a block has 64 pages at every size, so page 200 reads back as 8.
    const row rows[] = {
        {64, 5, 200, 1, 8}, {64, 3, 63, 3, 63}, {512, 31, 64, 31, 0}, {512, 40, 2, 8, 2}, {4096, 255, 1, 255, 1},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.kb);
        on(r.kb);
        poke(0xDFFF, r.block_written);
        poke(0xDFFE, r.page_written);
        EXPECT_EQ(peek(0xDFFF), r.block);
        EXPECT_EQ(peek(0xDFFE), r.page);
        // Every odd address is the block, every even address the page register.
        EXPECT_EQ(peek(0xDF81), r.block);
        EXPECT_EQ(peek(0xDF80), r.page);
        // For the first row this is 1 * 16384 + 8 * 256 + 16 = 18448, the byte seen at $DE10.
        const std::size_t at = static_cast<std::size_t>(r.block) * 16384 + r.page * 256 + 0x10;
        georam_ram()[at] = 0x5C;
        EXPECT_EQ(peek(0xDE10), 0x5C);
        poke(0xDEFF, 0x66);
        EXPECT_EQ(georam_ram()[at - 0x10 + 0xFF], 0x66);
        // The next row then sets its size with the unit off.
        ASSERT_EQ(resource_assign_int("GEORAM", 0), 0);
    }
}

TEST_F(Georam, ItsRegistersAnswerOverAnotherDeviceAndAResetClearsThem)
{
    on(512);
    ASSERT_EQ(resource_assign_int("REU", 1), 0);
    poke(0xDF80, 7);
    poke(0xDF81, 9);
    // The REU answers at $DF80 too (its register 0), yet the GEORAM register wins, without a collision.
    EXPECT_EQ(peek(0xDF80), 7);
    EXPECT_EQ(peek(0xDF81), 9);
    EXPECT_TRUE(georam_enabled());
    EXPECT_TRUE(reu_enabled());
    georam_reset();
    EXPECT_EQ(peek(0xDFFE), 0);
    EXPECT_EQ(peek(0xDFFF), 0);
}

TEST_F(Georam, EverySizeOfTheListWorksAndOthersAreRefused)
{
    // From the second pass on, the size changes while the unit is on. Nothing here writes to the
    // RAM, so it must read as zero after each change.
    for (int kb = 64; kb <= 4096; kb *= 2) {
        SCOPED_TRACE(kb);
        on(kb);
        EXPECT_EQ(georam_ram_size(), static_cast<std::uint32_t>(kb) * 1024);
        EXPECT_TRUE(std::all_of(georam_ram(), georam_ram() + georam_ram_size(), [](std::uint8_t b) { return b == 0; }));
    }
    // 32 lies below the list and 8192 above it; 96 lies within the range but is not a power of
    // two.
    for (int bad : {0, 32, 96, 8192}) {
        EXPECT_EQ(resource_assign_int("GEORAMsize", bad), -1) << bad;
    }
    // The refused values must leave the last size of the loop in place.
    int now = 0;
    resource_fetch_int("GEORAMsize", &now);
    EXPECT_EQ(now, 4096);
}

// The product repeats every 256 bytes, so the shifted term is what tells one kilobyte from
// another; the four pages within a kilobyte look alike. Offset 43792 gives 0x50 ^ 0x2A = 0x7A.
std::uint8_t ram_pattern(std::uint32_t i)
{
    return static_cast<std::uint8_t>(i * 5 ^ (i >> 10));
}

// The module's bytes: the size in KB, the page, the block, then the unit's RAM, as files already written
// hold them; read back, they give the same unit.
TEST_F(Georam, TheSnapshotModuleKeepsItsLayout)
{
    on(64);
    for (std::uint32_t i = 0; i < georam_ram_size(); i++) {
        georam_ram()[i] = ram_pattern(i);
    }
    poke(0xDFFF, 2);
    poke(0xDFFE, 0x2B);
    // The size is four bytes, low byte first, and the page comes before the block, though the
    // block was poked first.
    std::vector<unsigned char> body = {64, 0, 0, 0, 0x2B, 2};
    for (std::uint32_t i = 0; i < 64 * 1024; i++) {
        body.push_back(ram_pattern(i));
    }
    const std::vector<unsigned char> layout = test::module_bytes("GEORAM", 0, 0, body);
    const auto bytes = test::saved_module_bytes([](snapshot_file *f) { return georam_snapshot_write(f); });
    ASSERT_EQ(bytes.size(), layout.size());
    // The start is compared apart so that a mismatch prints the bytes; the full comparison below
    // only says yes or no.
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 40),
              std::vector<unsigned char>(layout.begin(), layout.begin() + 40))
        << test::bytes_as_initializer({bytes.begin(), bytes.begin() + 40});
    EXPECT_TRUE(bytes == layout);

    // RAM and registers are cleared so that the values checked below can only come from the
    // module.
    for (std::uint32_t i = 0; i < georam_ram_size(); i++) {
        georam_ram()[i] = 0;
    }
    poke(0xDFFF, 0);
    poke(0xDFFE, 0);
    ASSERT_EQ(test::load_module_bytes(layout, [](snapshot_file *f) { return georam_snapshot_read(f); }), 0);
    EXPECT_EQ(peek(0xDFFF), 2);
    EXPECT_EQ(peek(0xDFFE), 0x2B);
    EXPECT_EQ(peek(0xDE10), ram_pattern(2 * 16384 + 0x2B * 256 + 0x10));
    EXPECT_EQ(georam_ram()[64 * 1024 - 1], ram_pattern(64 * 1024 - 1));
}

TEST_F(Georam, ASnapshotCarriesTheUnitAndResumesExactly)
{
    test::TempDir tmp;
    const std::string path = tmp.file("georam.zsf");
    on(128);
    for (std::uint32_t i = 0; i < georam_ram_size(); i += 61) {
        georam_ram()[i] = static_cast<std::uint8_t>(i >> 4);
    }
    poke(0xDFFF, 6);
    poke(0xDFFE, 33);
    const std::vector<std::uint8_t> ram_at_save(georam_ram(), georam_ram() + georam_ram_size());
    c64_machine_run::frames(1);
    ASSERT_EQ(c64_snapshot_save_file(path.c_str(), 0, 0, 0), 0);
    // These 20 frames after the save are the reference that the resumed run must match in picture,
    // RAM and clock.
    c64_machine_run::frames(20);
    const test::machine_picture on_picture = test::picture();

    // Both resources are moved away from the saved state, so the load has to bring back the size
    // as well as the switch.
    ASSERT_EQ(resource_assign_int("GEORAM", 0), 0);
    ASSERT_EQ(resource_assign_int("GEORAMsize", 2048), 0);
    ASSERT_EQ(c64_snapshot_load_file(path.c_str(), 0), 0);
    int size = 0;
    resource_fetch_int("GEORAMsize", &size);
    EXPECT_EQ(size, 128);
    ASSERT_TRUE(georam_enabled());
    EXPECT_TRUE(std::equal(ram_at_save.begin(), ram_at_save.end(), georam_ram()));
    EXPECT_EQ(peek(0xDFFF), 6);
    EXPECT_EQ(peek(0xDFFE), 33);
    c64_machine_run::frames(20);
    const test::machine_picture again = test::picture();
    EXPECT_TRUE(again.frame == on_picture.frame);
    EXPECT_TRUE(again.ram == on_picture.ram);
    EXPECT_EQ(again.clock, on_picture.clock);

    // A snapshot without the module switches the unit off.
    ASSERT_EQ(resource_assign_int("GEORAM", 0), 0);
    const std::string plain = tmp.file("plain.zsf");
    ASSERT_EQ(c64_snapshot_save_file(plain.c_str(), 0, 0, 0), 0);
    ASSERT_EQ(resource_assign_int("GEORAM", 1), 0);
    ASSERT_EQ(c64_snapshot_load_file(plain.c_str(), 0), 0);
    EXPECT_FALSE(georam_enabled());

    // A size the unit cannot take fails the load and leaves the size alone.
    auto bytes = test::file_bytes(path);
    const std::string name = "GEORAM";
    auto at = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
    ASSERT_NE(at, bytes.end());
    // The size field follows the module's header: a 16-byte name, two version bytes and a
    // four-byte length.
    const std::size_t size_field = static_cast<std::size_t>(at - bytes.begin()) + 16 + 2 + 4;
    ASSERT_EQ(bytes[size_field] | bytes[size_field + 1] << 8, 128);
    // Changing the low byte turns 128 into 100, which is not a size in the list.
    bytes[size_field] = 100;
    const std::string bad = tmp.file("bad.zsf");
    test::write_bytes(bad, bytes);
    EXPECT_NE(c64_snapshot_load_file(bad.c_str(), 0), 0);
    resource_fetch_int("GEORAMsize", &size);
    EXPECT_EQ(size, 128);
}

} // namespace
} // namespace ktr
