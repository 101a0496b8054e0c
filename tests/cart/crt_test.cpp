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

std::vector<std::uint8_t> filled(std::size_t size, std::uint8_t value)
{
    return std::vector<std::uint8_t>(size, value);
}

struct loaded {
    int result;
    int type;
    std::vector<std::uint8_t> image;
    std::string log;
};

loaded load(const std::vector<std::uint8_t> &file)
{
    ktr::test::TempDir dir;
    const std::string name = dir.file("cart.crt");
    ktr::test::write_bytes(name, file);
    // No machine is up here: the reader claims straight through the line registry.
    ktr::cart_machine.claim = ktr::expport_claim;
    ktr::cart_machine.release = ktr::expport_release;
    ktr::expport_reset_claims();
    loaded r{0, -1, std::vector<std::uint8_t>(ktr::CARTRIDGE_IMAGE_SIZE, 0), {}};
    testing::internal::CaptureStderr();
    r.result = ktr::crt_load_file(name.c_str(), r.image, &r.type);
    r.log = testing::internal::GetCapturedStderr();
    return r;
}

struct generic_case {
    const char *what;
    std::vector<crt_chip> chips;
    int type;
    const char *roml_owner; // null: ROML not claimed
    std::size_t offset;     // where the last chip's first byte lands
};

TEST(CrtReader, GenericChipsChooseTheMappingAndThePlace)
{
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
        loaded r = load(crt_bytes(0, c.chips));
        ASSERT_EQ(r.result, 0) << r.log;
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.image[c.offset], c.chips.back().data[0]);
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
    file[19] = 0x20; // header length 0x20: still read from offset 64
    loaded r = load(file);
    ASSERT_EQ(r.result, 0) << r.log;
    EXPECT_EQ(r.image[0], 0x33);
}

struct malformed_case {
    const char *what;
    std::vector<std::uint8_t> file;
    const char *message; // a part of the logged message besides the file name
};

TEST(CrtReader, MalformedFilesAreRefusedWithAMessage)
{
    auto ok = crt_bytes(0, {{0, 0x8000, filled(0x2000, 0x44)}});
    auto cut_data = ok;
    cut_data.resize(64 + 16 + 0x1000);
    auto bad_sig = ok;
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
        {"a type not built", crt_bytes(5, {{0, 0x8000, filled(0x2000, 1)}}), "type 5"},
    };
    for (const malformed_case &c : cases) {
        SCOPED_TRACE(c.what);
        loaded r = load(c.file);
        EXPECT_EQ(r.result, -1);
        EXPECT_NE(r.log.find("cart.crt"), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
    }
}

TEST(CrtReader, AMissingFileIsRefused)
{
    std::vector<std::uint8_t> image(ktr::CARTRIDGE_IMAGE_SIZE);
    int type = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ktr::crt_load_file("/nonexistent/cart.crt", image, &type), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/cart.crt"), std::string::npos);
}

} // namespace
