// Tests of the CRT reader: how a generic file's chips pick 8 KB, 16 KB or Ultimax and where they land in
// the image, and the malformed files that are refused with a message naming the file.
#include "cart/crt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64io.h"
#include "cart/cartridge.h"
#include "tests/cart/crt_writer.h"

namespace {

using ktr::test::crt_bytes;
using ktr::test::crt_chip;

// One value fills a whole chip, so a byte found in the image tells which chip it came from, and
// checking the first and last offsets is enough to show where that chip lies.
std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value)
{
    return std::vector<std::uint8_t>(size, value);
}

// What one run of the reader leaves behind. The log is kept beside the result so that a failed
// expectation can print the reader's own message.
struct loaded {
    int result;
    int type;
    std::vector<std::uint8_t> image;
    std::string log;
};

// Passes the bytes through a real file, because the reader takes a path. The folder lives only as
// long as this call, so everything a test checks is copied into the returned struct. The fixed
// name cart.crt is what the refusal tests look for in the log.
loaded load(const std::vector<std::uint8_t> &file)
{
    ktr::test::TempDir dir;
    const std::string name = dir.file("cart.crt");
    ktr::test::write_bytes(name, file);
    // No machine is up here: the reader claims straight through the line registry.
    ktr::cart_machine.claim = ktr::expport_claim;
    ktr::cart_machine.release = ktr::expport_release;
    // The claims are global and outlive a load. Clearing them here means that an owner seen
    // afterwards was set by this file, and that an earlier case's claim cannot stand in the way of
    // the next one.
    ktr::expport_reset_claims();
    // The image starts as zeros at full size and the type as -1, so neither can match an expected
    // value unless the reader wrote it. This is also why the chips whose bytes are checked are
    // filled with something other than 0.
    loaded r{0, -1, std::vector<std::uint8_t>(ktr::CARTRIDGE_IMAGE_SIZE, 0), {}};
    testing::internal::CaptureStderr();
    // Only the reader runs between the start and the end of the capture, so the log holds nothing
    // from the setup above.
    r.result = ktr::crt_load_file(name.c_str(), r.image, &r.type);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

// One generic file with the mapping it must produce. A null owner is a real expectation, not a
// value to skip: the Ultimax files without a chip at $8000 must leave ROML unclaimed.
struct generic_case {
    const char *what;
    std::vector<crt_chip> chips;
    int type;
    const char *roml_owner; // null: ROML not claimed
    std::size_t offset;     // where the last chip's first byte lands
};

TEST(CrtReader, GenericChipsChooseTheMappingAndThePlace)
{
    // An upper chip lands at 0x2000 plus its distance from $E000, so $F000 gives 0x2000 + 0x1000 =
    // 0x3000. The 9 KB row sits just past the 8 KB limit: any size above 0x2000 at $8000 already
    // selects 16 KB.
    const generic_case cases[] = {
        {"4 KB at $8000", {{0, 0x8000, filled(0x1000, 0x11)}}, ktr::CARTRIDGE_GENERIC_8KB, "Generic 8KB", 0},
        {"8 KB at $8000", {{0, 0x8000, filled(0x2000, 0x11)}}, ktr::CARTRIDGE_GENERIC_8KB, "Generic 8KB", 0},
        {"9 KB at $8000", {{0, 0x8000, filled(0x2400, 0x11)}}, ktr::CARTRIDGE_GENERIC_16KB, "Generic 16KB", 0},
        {"16 KB at $8000", {{0, 0x8000, filled(0x4000, 0x11)}}, ktr::CARTRIDGE_GENERIC_16KB, "Generic 16KB", 0},
        {"8 KB at $E000", {{0, 0xE000, filled(0x2000, 0x22)}}, ktr::CARTRIDGE_ULTIMAX, nullptr, 0x2000},
        {"4 KB at $F000", {{0, 0xF000, filled(0x1000, 0x22)}}, ktr::CARTRIDGE_ULTIMAX, nullptr, 0x3000},
        {"$8000 and $E000",
         {{0, 0x8000, filled(0x2000, 0x11)}, {0, 0xE000, filled(0x2000, 0x22)}},
         ktr::CARTRIDGE_ULTIMAX,
         "Generic Ultimax",
         0x2000},
    };
    for (const generic_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Hardware type 0 is the generic cartridge, for which the reader has to work out the
        // mapping from the addresses and sizes of the chips.
        loaded r = load(crt_bytes(0, c.chips));
        ASSERT_EQ(r.result, 0) << r.log;
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.image[c.offset], c.chips.back().data[0]);
        // The last byte is checked too, which catches a chip that was copied short. For 4 KB at
        // $F000 that is 0x3000 + 0x1000 - 1 = 0x3FFF, the end of the 16 KB.
        EXPECT_EQ(r.image[c.offset + c.chips.back().data.size() - 1], c.chips.back().data[0]);
        if (c.roml_owner) {
            ASSERT_NE(ktr::expport_roml_owner(), nullptr);
            EXPECT_STREQ(ktr::expport_roml_owner(), c.roml_owner);
        } else {
            EXPECT_EQ(ktr::expport_roml_owner(), nullptr);
        }
    }
}

TEST(CrtReader, PacketsFollowTheHeaderWhateverItsLengthField)
{
    auto file = crt_bytes(0, {{0, 0x8000, filled(0x2000, 0x33)}});
    // The header length is a big-endian 32-bit field at offsets 16 to 19, so this changes its low
    // byte from the 0x40 that crt_bytes wrote. A reader that trusted the field would look for the
    // packet at offset 32, inside the header.
    file[19] = 0x20; // header length 0x20: still read from offset 64
    loaded r = load(file);
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_EQ(r.image[0], 0x33);
}

// One file to refuse, and a word that only the right complaint should contain, so that a file
// turned down for another reason still fails the test.
struct malformed_case {
    const char *what;
    std::vector<std::uint8_t> file;
    const char *message; // a part of the logged message besides the file name
};

TEST(CrtReader, MalformedFilesAreRefusedWithAMessage)
{
    auto ok = crt_bytes(0, {{0, 0x8000, filled(0x2000, 0x44)}});
    auto cut_data = ok;
    // Keeps the 64-byte header, the 16-byte packet header and half of the data. The packet still
    // announces 0x2000 bytes while 0x1000 remain.
    cut_data.resize(64 + 16 + 0x1000);
    auto bad_sig = ok;
    // Index 3 is the space between "C64" and "CARTRIDGE"; the rest of the file stays valid, so
    // only the signature can be the cause.
    bad_sig[3] = 'X';
    const malformed_case cases[] = {
        {"a short header", std::vector<std::uint8_t>(ok.begin(), ok.begin() + 40), "too short"},
        {"a wrong signature", bad_sig, "not a CRT"},
        {"no chip packet", crt_bytes(0, {}), "no chip"},
        {"a chip packet past the end", cut_data, "too short"},
        {"a $8000 chip larger than 16 KB", crt_bytes(0, {{0, 0x8000, filled(0x8000, 1)}}), "$8000"},
        {"an Ultimax chip that does not end at $FFFF", crt_bytes(0, {{0, 0xE000, filled(0x1000, 1)}}), "$FFFF"},
        {"a chip below $E000", crt_bytes(0, {{0, 0xA000, filled(0x2000, 1)}}), "$FFFF"},
        {"an unknown hardware type", crt_bytes(99, {{0, 0x8000, filled(0x2000, 1)}}), "type 99"},
        {"a bank switcher chip at $C000",
         crt_bytes(5, {{0, 0x8000, filled(0x2000, 1)}, {1, 0xC000, filled(0x2000, 1)}}), "$A000"},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        loaded r = load(c.file);
        EXPECT_EQ(r.result, -1);
        EXPECT_NE(r.log.find("cart.crt"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

// One file of a given hardware type with the bytes to find in the image. Offsets at both ends of a
// chip pin down its place and its length.
struct placement_case {
    const char *what;
    int type;
    std::vector<crt_chip> chips;
    std::vector<std::pair<std::size_t, std::uint8_t>> image; // offset in the work buffer, byte there
    const char *roml_owner;                                   // null: ROML not claimed
};

TEST(CrtReader, EachTypePlacesItsChipsWhereItsSetUpCopiesFrom)
{
    // Most offsets are bank * 0x2000: bank 63 starts at 0x7E000 and ends at 0x7FFFF. Bank switcher
    // B spreads its bank number over the field: bit 0 stays and bits 3 to 5 move down by two, so
    // 0x09 is 1 + 2 = 3 and 0x38 is 2 + 4 + 8 = 14. Magic Formel's bank 0 is filled with 9 because
    // 0 could not be told from the empty image.
    const placement_case cases[] = {
        {"bank switcher A: banks in bank order, at $8000 or $A000",
         ktr::CARTRIDGE_BANK_SWITCHER_A,
         {{63, 0xA000, filled(0x2000, 0x3F)}, {1, 0x8000, filled(0x2000, 0x01)}},
         {{0x7E000, 0x3F}, {0x7FFFF, 0x3F}, {0x2000, 0x01}, {0x3FFF, 0x01}},
         nullptr},
        {"bank switcher B: bank field 0x09 names bank 3",
         ktr::CARTRIDGE_BANK_SWITCHER_B,
         {{0x09, 0x8000, filled(0x2000, 0x09)}, {0x38, 0x8000, filled(0x2000, 0x38)}},
         {{3 * 0x2000, 0x09}, {14 * 0x2000, 0x38}},
         nullptr},
        {"Epyx Fastload: one 8 KB chip",
         ktr::CARTRIDGE_EPYX_FASTLOAD,
         {{7, 0xE000, filled(0x2000, 0xE7)}},
         {{0, 0xE7}, {0x1FFF, 0xE7}},
         nullptr},
        {"Westermann: 16 KB",
         ktr::CARTRIDGE_WESTERMANN,
         {{0, 0x8000, filled(0x4000, 0x5E)}},
         {{0x3FFF, 0x5E}},
         "Westermann"},
        {"Magic Formel: eight banks in any order",
         ktr::CARTRIDGE_MAGIC_FORMEL,
         {{7, 0xE000, filled(0x2000, 7)},
          {6, 0xE000, filled(0x2000, 6)},
          {5, 0xE000, filled(0x2000, 5)},
          {4, 0xE000, filled(0x2000, 4)},
          {3, 0xE000, filled(0x2000, 3)},
          {2, 0xE000, filled(0x2000, 2)},
          {1, 0xE000, filled(0x2000, 1)},
          {0, 0xE000, filled(0x2000, 9)}},
         {{0, 9}, {0xE000, 7}, {0xFFFF, 7}},
         "Magic Formel"},
        {"Zaxxon: a 4 KB first chip shows twice",
         ktr::CARTRIDGE_ZAXXON,
         {{0, 0x8000, filled(0x1000, 0x21)}, {1, 0xA000, filled(0x2000, 0x23)}, {0, 0xA000, filled(0x2000, 0x22)}},
         {{0, 0x21}, {0x1FFF, 0x21}, {0x2000, 0x22}, {0x4000, 0x23}, {0x5FFF, 0x23}},
         "Zaxxon"},
        {"Ross: a single 16 KB chip shows in both banks",
         ktr::CARTRIDGE_ROSS,
         {{0, 0x8000, filled(0x4000, 0x66)}},
         {{0, 0x66}, {0x4000, 0x66}, {0x7FFF, 0x66}},
         "Ross"},
        {"Structured Basic: two 8 KB banks",
         ktr::CARTRIDGE_STRUCTURED_BASIC,
         {{1, 0x8000, filled(0x2000, 0x51)}, {0, 0x8000, filled(0x2000, 0x50)}},
         {{0, 0x50}, {0x2000, 0x51}},
         "Structured Basic"},
        {"StarDOS: ROM then Kernal, whatever the headers say",
         ktr::CARTRIDGE_STARDOS,
         {{9, 0x1234, filled(0x2000, 0x5D)}, {9, 0x1234, filled(0x2000, 0x5E)}},
         {{0, 0x5D}, {0x2000, 0x5E}, {0x3FFF, 0x5E}},
         "StarDOS"},
    };
    for (const placement_case &c : cases) {
        SCOPED_TRACE(c.what);
        loaded r = load(crt_bytes(c.type, c.chips));
        // A refused file ends the whole test here, since the image of a failed load says nothing
        // about placement.
        ASSERT_EQ(r.result, 0) << r.log;
        EXPECT_EQ(r.type, c.type);
        for (const auto &[offset, byte] : c.image) {
            EXPECT_EQ(r.image[offset], byte) << "offset 0x" << std::hex << offset;
        }
        if (c.roml_owner) {
            ASSERT_NE(ktr::expport_roml_owner(), nullptr);
            EXPECT_STREQ(ktr::expport_roml_owner(), c.roml_owner);
        } else {
            EXPECT_EQ(ktr::expport_roml_owner(), nullptr);
        }
    }
}

TEST(CrtReader, EpromBoardsLoadIntoTheRomlAreaWithEmptySocketsAtFF)
{
    struct eprom_case {
        const char *what;
        int type;
        std::vector<crt_chip> chips;
        std::vector<std::pair<std::size_t, std::uint8_t>> roml;
    };
    // The Dela EP64 has an 8 KB base chip and then its sockets, so 32 KB socket 2 starts at 0x2000
    // + 0x8000 = 0xA000 and the unfilled socket 1 before it reads 0xFF. On the REX EP256 the order
    // in the file decides: 8 KB, then 16 KB at 0x2000, then 8 KB at 0x6000, although socket 3
    // comes before socket 1.
    const eprom_case cases[] = {
        {"Dela EP64 with 32 KB sockets",
         ktr::CARTRIDGE_DELA_EP64,
         {{0, 0x8000, filled(0x2000, 0xB0)}, {2, 0x8000, filled(0x8000, 0xB2)}},
         {{0, 0xB0}, {0x2000, 0xFF}, {0x9FFF, 0xFF}, {0xA000, 0xB2}, {0x11FFF, 0xB2}}},
        {"Dela EP7x8", ktr::CARTRIDGE_DELA_EP7X8, {{7, 0x8000, filled(0x2000, 0xC7)}},
         {{0, 0xFF}, {0xE000, 0xC7}, {0xFFFF, 0xC7}}},
        {"Dela EP256: bank 32 is the last", ktr::CARTRIDGE_DELA_EP256, {{32, 0x8000, filled(0x2000, 0xD2)}},
         {{0x3FFFF, 0xFF}, {0x40000, 0xD2}, {0x41FFF, 0xD2}}},
        {"REX EP256: the sockets follow one another",
         ktr::CARTRIDGE_REX_EP256,
         {{0, 0x8000, filled(0x2000, 0xE0)}, {3, 0x8000, filled(0x4000, 0xE3)}, {1, 0x8000, filled(0x2000, 0xE1)}},
         {{0, 0xE0}, {0x2000, 0xE3}, {0x5FFF, 0xE3}, {0x6000, 0xE1}, {0x8000, 0xFF}}},
    };
    for (const eprom_case &c : cases) {
        SCOPED_TRACE(c.what);
        // These boards load into a global array instead of the image. Zeroing it before each case
        // proves that the 0xFF of an empty socket was written by this load and not left by the
        // previous one.
        std::fill(std::begin(ktr::cartridge_roml), std::end(ktr::cartridge_roml), 0x00);
        loaded r = load(crt_bytes(c.type, c.chips));
        ASSERT_EQ(r.result, 0) << r.log;
        for (const auto &[offset, byte] : c.roml) {
            EXPECT_EQ(ktr::cartridge_roml[offset], byte) << "offset 0x" << std::hex << offset;
        }
    }
    // The REX EP256's socket table: socket 3 (bank field 3) holds 16 KB from ROML bank 1, socket 1
    // 8 KB from bank 3, the others keep their preset.
    EXPECT_EQ(ktr::rex_ep256_sockets[2].size, 0x4000);
    // The table counts banks from the end of the base chip. Offset 0x2000 is ROML bank 1 and is
    // stored as 0; offset 0x6000 is bank 3 and is stored as 2. The values come from the REX case,
    // which is the last one in the list above.
    EXPECT_EQ(ktr::rex_ep256_sockets[2].first_bank, 0);
    EXPECT_EQ(ktr::rex_ep256_sockets[0].size, 0x2000);
    EXPECT_EQ(ktr::rex_ep256_sockets[0].first_bank, 2);
    EXPECT_EQ(ktr::rex_ep256_sockets[7].first_bank, 31);
}

TEST(CrtReader, ChipsOutsideATypesBanksOrShapeAreRefused)
{
    std::vector<crt_chip> rex_overflow = {{0, 0x8000, filled(0x2000, 0)}};
    // Starts at 1 because bank field 0 is the base chip. After the loop the board holds 0x2000 + 8
    // * 0x8000 = 0x42000 bytes, with no room left.
    for (int s = 1; s <= 8; ++s) {
        rex_overflow.push_back({s, 0x8000, filled(0x8000, 0)}); // eight full sockets fill 256 KB
    }
    rex_overflow.push_back({1, 0x8000, filled(0x2000, 0)}); // a socket named twice runs past them
    // Several rows are one step past a value that the placement tests accept: bank 64 after 63,
    // EP7x8 bank 8 after 7, EP256 bank 33 after 32. If a limit changes, both sides have to move
    // together.
    const malformed_case cases[] = {
        {"bank switcher A bank 64", crt_bytes(5, {{64, 0x8000, filled(0x2000, 0)}}), "bank"},
        {"Magic Formel with seven chips", crt_bytes(14, std::vector<crt_chip>(7, {0, 0xE000, filled(0x2000, 0)})),
         "eight"},
        {"Magic Formel bank 8", crt_bytes(14, std::vector<crt_chip>(8, {8, 0xE000, filled(0x2000, 0)})), "bank"},
        {"Westermann of 8 KB", crt_bytes(11, {{0, 0x8000, filled(0x2000, 0)}}), "16 KB"},
        {"Zaxxon with one ROMH chip", crt_bytes(18, {{0, 0x8000, filled(0x2000, 0)}, {0, 0xA000, filled(0x2000, 0)}}),
         "$A000"},
        {"Zaxxon with a 16 KB first chip", crt_bytes(18, {{0, 0x8000, filled(0x4000, 0)}}), "$8000"},
        {"Structured Basic bank 2", crt_bytes(22, {{2, 0x8000, filled(0x2000, 0)}}), "bank"},
        {"Ross bank 2", crt_bytes(23, {{2, 0x8000, filled(0x4000, 0)}}), "bank"},
        {"Dela EP64 mixing socket sizes",
         crt_bytes(24, {{0, 0x8000, filled(0x2000, 0)}, {1, 0x8000, filled(0x2000, 0)}, {1, 0x8000, filled(0x8000, 0)}}),
         "all"},
        {"Dela EP64 32 KB socket 3", crt_bytes(24, {{0, 0x8000, filled(0x2000, 0)}, {3, 0x8000, filled(0x8000, 0)}}),
         "sockets"},
        {"Dela EP64 without its base chip", crt_bytes(24, {{1, 0x8000, filled(0x8000, 0)}}), "first chip"},
        {"Dela EP7x8 bank 8", crt_bytes(25, {{8, 0x8000, filled(0x2000, 0)}}), "sockets"},
        {"Dela EP256 bank 33", crt_bytes(26, {{33, 0x8000, filled(0x2000, 0)}}), "sockets"},
        {"REX EP256 socket 9", crt_bytes(27, {{0, 0x8000, filled(0x2000, 0)}, {9, 0x8000, filled(0x2000, 0)}}),
         "eight sockets"},
        {"REX EP256 past 256 KB", crt_bytes(27, rex_overflow), "does not fit"},
        {"StarDOS without its Kernal", crt_bytes(31, {{0, 0x8000, filled(0x2000, 0)}}), "two"},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        loaded r = load(c.file);
        EXPECT_EQ(r.result, -1);
        EXPECT_NE(r.log.find("cart.crt"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

// Calls the reader directly because load() always creates the file first.
TEST(CrtReader, AMissingFileIsRefused)
{
    std::vector<std::uint8_t> image(ktr::CARTRIDGE_IMAGE_SIZE);
    int type = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr::crt_load_file("/nonexistent/cart.crt", image, &type), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/cart.crt"), std::string::npos);
}

} // namespace
