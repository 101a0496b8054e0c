// System ROMs: size rules, byte sums, the Kernal patcher (with a table of our own) and ROM traps in
// the Kernal's execution copy.
#include "tests/c64/c64_fixture.h"

#include <fstream>
#include <numeric>

#include "c64/c64rom.h"
#include "core/sysfile.h"
#include "core/traps.h"

namespace ktr::test {
namespace {

// Builds synthetic ROM images, writes them to a temporary folder and loads them by name through
// the ROM loader, then compares return values, log lines and the bytes left in memory. The fixture
// resets the loader's shared state before each test: the patch table, requested revision, buffer
// flag and trap switch. Tests then follow one path, from file to image to optional patch to
// execution copy, so a patch table or revision has to be set before the load that should use it.
std::vector<std::uint8_t> kernal_with(int revision, unsigned sum)
{
    // The revision byte sits at offset 0x1F80, which is $FF80 with the Kernal at $E000, and counts
    // towards the sum.
    std::vector<std::uint8_t> image(8192, 0);
    image[0x1F80] = static_cast<std::uint8_t>(revision);
    unsigned have = static_cast<unsigned>(revision);
    // Filler goes in from offset 0 in steps of at most 255. For revision 0 and sum 50955 that
    // gives 199 bytes of 255 and one of 210, so offsets from 0x00C8 up to the revision byte stay
    // zero and are free for test markers.
    for (std::size_t i = 0; have < sum; ++i) {
        unsigned add = std::min(255u, sum - have);
        image[i] = static_cast<std::uint8_t>(add);
        have += add;
    }
    return image;
}

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v)
{
    return std::vector<std::uint8_t>(n, v);
}

class Roms : public C64Machine {
protected:
    TempDir dir;

    // The base machine comes up first and goes down last. The buffer flag must be cleared here,
    // because a Kernal taken from a buffer makes later loads by name fail.
    void SetUp() override
    {
        C64Machine::SetUp();
        sysfile_setup("C64");
        sysfile_set_search_path(dir.path().string().c_str(), nullptr);
        c64rom_enable_loading(1);
        // A null table selects the shipped one, which one test relies on; tests that need real
        // patches install their own afterwards.
        c64rom_set_patch_table(nullptr);
        c64rom_set_kernal_rev(nullptr, nullptr);
        c64rom_kernal_clear_buffer_flag();
        trap_set_enabled(1);
    }

    void TearDown() override
    {
        trap_free_list();
        c64rom_free_names();
        c64rom_enable_loading(0);
        sysfile_teardown();
        C64Machine::TearDown();
    }

    void write(const std::string &name, const std::vector<std::uint8_t> &bytes)
    {
        // Binary mode keeps sizes and sums exact where text mode would expand newline bytes. An
        // existing file is truncated, and the stream closes on return, so a load can follow at
        // once.
        std::ofstream f(dir.file(name), std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

TEST_F(Roms, EachImageLoadsOnlyAtItsSize)
{
    write("kernal", kernal_with(0, 50955));
    write("short", filled(4000, 1));
    write("basic", filled(8192, 2));
    write("chargen", filled(4096, 3));
    write("halfchar", filled(2048, 3));
    EXPECT_EQ(c64rom_kernal_load("kernal", nullptr), 0);
    EXPECT_EQ(c64mem_kernal_rom[0x1F80], 0);
    {
        log_capture log;
        EXPECT_EQ(c64rom_kernal_load("short", nullptr), -1);
        EXPECT_TRUE(log.contains("Couldn't load kernal ROM `short'."));
    }
    // 255 is the first filler byte of the good image; the rejected file would have put 1 here.
    EXPECT_EQ(c64mem_kernal_rom[0], 255) << "a failed load keeps the Kernal in place";
    EXPECT_EQ(c64rom_kernal_load("missing", nullptr), -1);
    EXPECT_EQ(c64rom_basic_load("basic"), 0);
    EXPECT_EQ(c64mem_basic_rom[0x1FFF], 2);
    EXPECT_EQ(c64rom_basic_load("short"), -1);
    EXPECT_EQ(c64rom_chargen_load("chargen"), 0);
    EXPECT_EQ(c64mem_chargen_rom[0xFFF], 3);
    {
        log_capture log;
        EXPECT_EQ(c64rom_chargen_load("halfchar"), -1);
        EXPECT_TRUE(log.contains("Couldn't load character ROM `halfchar'."));
    }
}

TEST_F(Roms, ByteSumsNameKnownImagesAndWarnAboutOthers)
{
    write("known", kernal_with(3, 50633));
    write("unknown", kernal_with(3, 1234));
    // A single non-zero byte makes the sum easy to predict: 255, logged as $00FF.
    std::vector<std::uint8_t> basic = filled(8192, 0);
    basic[0] = 255;
    write("odd_basic", basic);
    {
        log_capture log;
        ASSERT_EQ(c64rom_kernal_load("known", nullptr), 0);
        EXPECT_TRUE(log.contains("Kernal rev #3."));
        EXPECT_FALSE(log.contains("Unknown Kernal"));
    }
    {
        log_capture log;
        ASSERT_EQ(c64rom_kernal_load("unknown", nullptr), 0) << "an unknown image still loads";
        EXPECT_TRUE(log.contains("Warning: Unknown Kernal image.  Sum: 1234 ($04D2)."));
    }
    {
        log_capture log;
        ASSERT_EQ(c64rom_basic_load("odd_basic"), 0);
        EXPECT_TRUE(log.contains("Warning: Unknown Basic image.  Sum: 255 ($00FF)."));
    }
}

TEST_F(Roms, TheSharedRomsAreRecognised)
{
    auto kernal = shared_file("roms/cbm/C64/kernal");
    auto basic = shared_file("roms/cbm/C64/basic");
    if (!kernal || !basic) {
        GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
    }
    // The capture has to exist before both loads, since their warnings are what is being ruled
    // out.
    log_capture log;
    ASSERT_EQ(c64rom_kernal_load(kernal->string().c_str(), nullptr), 0);
    ASSERT_EQ(c64rom_basic_load(basic->string().c_str()), 0);
    EXPECT_FALSE(log.contains("Unknown"));
    EXPECT_EQ(c64rom_byte_sum(c64mem_basic_rom, 8192), 15702);
}

// A table of our own: two rows, with a byte per revision column.
const std::uint16_t row1_rev0[] = {0x10, 0x11}, row1_rev3[] = {0x30, 0x31}, row1_rev67[] = {0x60, 0x61},
                    row1_rev100[] = {0xA0, 0xA1};
// Each value is the revision number itself. The row is written to $FF80, so a patched image also
// reports its new revision.
const std::uint16_t row2_rev0[] = {0}, row2_rev3[] = {3}, row2_rev67[] = {67}, row2_rev100[] = {100};
// Rows hold a byte count, an address and one column per revision. The table is passed without a
// length, so the all-zero row marks its end.
const c64rom_patch_row test_table[] = {
    {2, 0xE123, {row1_rev0, row1_rev3, row1_rev67, row1_rev100}},
    {1, 0xFF80, {row2_rev0, row2_rev3, row2_rev67, row2_rev100}},
    {0, 0, {}},
};

TEST_F(Roms, PatcherPicksTheColumnOfTheRequestedRevision)
{
    struct patch_case {
        const char *text;
        int result;
        std::uint8_t first_byte; // at $E123 afterwards
        const char *message;
    };
    // Names work in either case and map to numbers: "sx" is 67 and "4064" is 100, while "-1"
    // selects revision 0. Empty text succeeds without touching the ROM.
    const patch_case cases[] = {
        {"sx", 0, 0x60, "Installing ROM patch for revision #67:"},
        {"SX", 0, 0x60, "Patch installed."},
        {"4064", 0, 0xA0, "E123 (2 bytes)"},
        {"100", 0, 0xA0, "FF80 (1 byte)"},
        {"-1", 0, 0x10, "Installing ROM patch for revision #0:"},
        {"2", -1, 0xEE, "Cannot patch ROM to revision #2."},
        {"x1", -1, 0xEE, "Invalid ROM revision `x1'."},
        {"", 0, 0xEE, nullptr},
    };
    c64rom_set_patch_table(test_table);
    for (const patch_case &c : cases) {
        SCOPED_TRACE(c.text);
        // Both bytes are reset for every case. 0xEE shows whether the patch ran, and 0xAA matches
        // no revision in the table; without it, "SX" would find the 67 left by "sx" and be
        // reported as already patched.
        c64mem_kernal_rom[0x0123] = 0xEE;
        c64mem_kernal_rom[0x1F80] = 0xAA;
        log_capture log;
        EXPECT_EQ(c64rom_kernal_patch(c.text), c.result);
        EXPECT_EQ(c64mem_kernal_rom[0x0123], c.first_byte);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message));
        }
    }
}

TEST_F(Roms, PatchingToThePresentRevisionChangesNothing)
{
    c64rom_set_patch_table(test_table);
    c64mem_kernal_rom[0x1F80] = 3;
    c64mem_kernal_rom[0x0123] = 0xEE;
    log_capture log;
    EXPECT_EQ(c64rom_kernal_patch("3"), 0);
    EXPECT_TRUE(log.contains("ROM not patched: Already revision #3."));
    // A patch would have written 0x30 here.
    EXPECT_EQ(c64mem_kernal_rom[0x0123], 0xEE);
}

TEST_F(Roms, TheShippedTableHasNoKernalBytesSoNothingIsPatched)
{
    c64mem_kernal_rom[0x042D] = 0xEE;
    log_capture log;
    EXPECT_EQ(c64rom_kernal_patch("sx"), -1);
    EXPECT_TRUE(log.contains("Cannot patch ROM to revision #67."));
    EXPECT_EQ(c64mem_kernal_rom[0x042D], 0xEE);
}

TEST_F(Roms, KernalRevIsAppliedAtTheNextLoadOfAKnownImage)
{
    c64rom_set_patch_table(test_table);
    write("known", kernal_with(0, 50955));
    write("unknown", kernal_with(0, 1000));
    // This only records the request; the ROM changes during the next load.
    c64rom_set_kernal_rev("sx", nullptr);
    ASSERT_EQ(c64rom_kernal_load("known", nullptr), 0);
    EXPECT_EQ(c64mem_kernal_rom[0x1F80], 67);
    EXPECT_EQ(c64mem_kernal_trap_rom[0x0123], 0x60) << "the execution copy is taken after the patch";
    ASSERT_EQ(c64rom_kernal_load("unknown", nullptr), 0);
    // The request for "sx" is still set, so the 0 comes from the unrecognised sum of 1000 and not
    // from a missing request.
    EXPECT_EQ(c64mem_kernal_rom[0x1F80], 0) << "unknown images are never patched";
}

TEST_F(Roms, ACartridgeKernalBlocksLoadingByName)
{
    write("kernal", kernal_with(0, 50955));
    std::vector<std::uint8_t> cart = filled(8192, 0x77);
    // 2 differs from the 1 set by the fixture, so the last check can tell a preserved value from
    // one forced back to on.
    trap_set_enabled(2);
    ASSERT_EQ(c64rom_kernal_load(nullptr, cart.data()), 0);
    EXPECT_EQ(c64rom_kernal_from_buffer(), 1);
    EXPECT_EQ(c64rom_kernal_load("kernal", nullptr), -1);
    EXPECT_EQ(c64mem_kernal_rom[0x100], 0x77);
    EXPECT_EQ(c64mem_kernal_trap_rom[0x100], 0x77);
    EXPECT_EQ(virtual_devices_enabled, 2) << "VirtualDevices keeps its value";
}

// Fills the handler slot of the trap record; the test plants and lifts the trap without running
// the processor.
int declining_trap()
{
    return 0;
}

TEST_F(Roms, ATrapLandsInTheExecutionCopyWhileDataReadsSeeTheImage)
{
    std::vector<std::uint8_t> image = kernal_with(0, 50955);
    // These three bytes are JSR $FFD2 at $E200 and match the check bytes in the trap record. They
    // also raise the sum by 497, so the image is an unknown one, which still loads.
    image[0x0200] = 0x20;
    image[0x0201] = 0xD2;
    image[0x0202] = 0xFF;
    write("kernal", image);
    ASSERT_EQ(c64rom_kernal_load("kernal", nullptr), 0);
    static const trap_record trap = {"TestTrap", 0xE200, 0xE203, {0x20, 0xD2, 0xFF}, declining_trap,
                                     c64rom_trap_read, c64rom_trap_store};
    ASSERT_EQ(trap_insert(&trap), 0);
    // The planted opcode is 0x00, BRK, replacing the first byte of the JSR in this copy alone.
    EXPECT_EQ(c64mem_kernal_trap_rom[0x0200], 0x00);
    EXPECT_EQ(c64rom_kernal_read(0xE200), 0x20);
    EXPECT_EQ(c64rom_trap_read(0xE200), 0x00);
    // Through the memory map: a data read sees the image, an opcode fetch the BRK.
    EXPECT_EQ(c64mem_read_byte(0xE200), 0x20);
    // The returned base is indexed with the full 16-bit address, not with an offset into the ROM.
    EXPECT_EQ(mem_fetch_base_for(0xE200)[0xE200], 0x00);

    // A new Kernal: the trap is lifted from the old image and planted into the new one.
    image[0x0300] = 0x99;
    write("kernal", image);
    ASSERT_EQ(c64rom_kernal_load("kernal", nullptr), 0);
    // 0x99 exists only in the second image, so it proves the execution copy was refreshed and the
    // trap planted again afterwards.
    EXPECT_EQ(c64mem_kernal_trap_rom[0x0300], 0x99);
    EXPECT_EQ(c64mem_kernal_trap_rom[0x0200], 0x00);
    EXPECT_EQ(c64mem_kernal_rom[0x0200], 0x20);
    // Deleting the trap puts the original 0x20 back into the execution copy.
    trap_delete(&trap);
    EXPECT_EQ(c64mem_kernal_trap_rom[0x0200], 0x20);
}

} // namespace
} // namespace ktr::test
