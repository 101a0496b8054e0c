// DTV video modes on the whole machine: small programs draw with the counter-fed modes, the border-off
// control on a blank screen, and the frame ktr_run dtv writes is compared pixel by pixel with a model
// of the mode computed here.
#include "dtv/video/c64dtvvicii.h"
#include "tests/support/pgm_frame.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using ktr::DTV_VICII_RESET_PALETTE;

using frame = ktr::test::pgm_frame;


std::string roms()
{
    auto kernal = ktr::test::shared_file("roms/cbm/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

// The colour table after reset with some palette registers written.
struct colour_table {
    std::array<int, 256> t{};
    explicit colour_table(std::initializer_list<std::pair<int, int>> palette = {})
    {
        for (int i = 0; i < 256; ++i) {
            t[static_cast<size_t>(i)] = i < 16 ? DTV_VICII_RESET_PALETTE[i] : i;
        }
        for (auto [reg, value] : palette) {
            t[static_cast<size_t>(reg)] = value;
        }
    }
    int operator[](int i) const { return t[static_cast<size_t>(i & 0xFF)]; }
};

// The fixtures' fill: every byte of a filled bank is its address's low byte XOR a constant.
int plane(unsigned offset, int xor_value)
{
    return static_cast<int>(offset & 0xFF) ^ xor_value;
}

struct frame_case {
    const char *fixture;
    int border;  // palette index of the border
    // Palette index of graphics pixel x (0-319), y (0-199).
    std::function<int(unsigned x, unsigned y)> pixel;
};

bool run_fixture(const std::string &fixture, const std::string &frame_path, const std::string &extra, frame *f,
                 std::string *out)
{
    const std::string prg = ktr::test::asm_fixture(fixture).string();
    ktr::test::command_result r = ktr::test::ktr_run("dtv --roms '" + roms() + "' --warp --prg '" + prg +
                                                     "' --type 'RUN\\r' --frame '" + frame_path + "' " + extra);
    *out = r.out;
    return r.exit_code == 0 && ktr::test::read_pgm_frame(frame_path, f);
}

// Every pixel of the 384 x 272 frame (display lines 16-287) against the model.
void expect_whole_frame(const frame &f, const char *fixture, const std::function<int(unsigned, unsigned)> &model)
{
    ASSERT_EQ(f.width, 384u);
    ASSERT_EQ(f.height, 272u);
    int bad = 0;
    for (unsigned y = 0; y < f.height && bad < 10; ++y) {
        for (unsigned x = 0; x < f.width && bad < 10; ++x) {
            const int expected = model(x, y);
            if (f.at(x, y) != expected) {
                ADD_FAILURE() << fixture << ": pixel " << x << "," << y << " is " << f.at(x, y) << ", expected "
                              << expected;
                ++bad;
            }
        }
    }
}

// Graphics at x 32-351 and lines 35-234 of the frame (display lines 51-250), the border around.
void expect_frame(const frame &f, const frame_case &c)
{
    expect_whole_frame(f, c.fixture, [&](unsigned x, unsigned y) {
        const bool inside = x >= 32 && x < 352 && y >= 35 && y < 235;
        return inside ? c.pixel(x - 32, y - 35) : c.border;
    });
}

TEST(DtvVideoFrame, CounterModesDrawTheirPlanesPixelExact)
{
    if (roms().empty()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const colour_table plain({{2, 0xC3}});
    const colour_table planes({{7, 0xC3}});
    constexpr int colour = 0x3B;
    // Plane bytes of column c on graphics line y: step 1, 40 bytes a line.
    const auto a_byte = [](unsigned x, unsigned y) { return plane(y * 40 + x / 8, 0x00); };
    const auto b_byte = [](unsigned x, unsigned y) { return plane(y * 40 + x / 8, 0x5A); };
    const auto pair_of = [](int byte, unsigned x) { return (byte >> (6 - 2 * ((x % 8) / 2))) & 3; };
    const std::vector<frame_case> cases = {
        // 8 bits per pixel: every one of the 256 colours on every line.
        {"dtv_mode13", plain[2], [&](unsigned x, unsigned y) { return plain[plane(y * 320 + x, 0)]; }},
        {"dtv_mode14", planes[2],
         [&](unsigned x, unsigned y) {
             const int bit = 7 - static_cast<int>(x % 8);
             const int v = (((b_byte(x, y) >> bit) & 1) << 1) | ((a_byte(x, y) >> bit) & 1);
             const int colours[4] = {planes[6], planes[colour & 0x0F], planes[colour >> 4], planes[7]};
             return colours[v];
         }},
        {"dtv_mode15", planes[2],
         [&](unsigned x, unsigned y) {
             return planes[((colour << 4) & 0xFF) + pair_of(a_byte(x, y), x) + 4 * pair_of(b_byte(x, y), x)];
         }},
        {"dtv_mode16", planes[2],
         [&](unsigned x, unsigned y) {
             return planes[(colour & 0x33) + 4 * pair_of(a_byte(x, y), x) + 64 * pair_of(b_byte(x, y), x)];
         }},
        // 8 x 8-byte characters: code = VC's low byte, data at code x 64 + row x 8 + pixel.
        {"dtv_mode17", plain[2],
         [&](unsigned x, unsigned y) {
             const unsigned code = (y / 8 * 40 + x / 8) & 0xFF;
             return plain[plane(code * 64 + (y % 8) * 8 + x % 8, 0x5A)];
         }},
    };
    ktr::test::TempDir tmp;
    for (const frame_case &c : cases) {
        SCOPED_TRACE(c.fixture);
        frame f;
        std::string out;
        ASSERT_TRUE(run_fixture(c.fixture, tmp.file(std::string(c.fixture) + ".pgm"), "--frames 300", &f, &out))
            << out;
        expect_frame(f, c);
    }
}

TEST(DtvVideoFrame, TextWithEightBitColourDrawsThroughTheColourTable)
{
    auto chargen_path = ktr::test::shared_file("roms/cbm/C64/chargen");
    if (roms().empty() || !chargen_path) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const std::vector<unsigned char> chargen = ktr::test::read_file_bytes(*chargen_path);
    ASSERT_EQ(chargen.size(), 4096u);
    ktr::test::TempDir tmp;
    frame f;
    std::string out;
    ASSERT_TRUE(run_fixture("dtv_text8", tmp.file("text8.pgm"), "--frames 250", &f, &out)) << out;
    const colour_table t;
    expect_frame(f, {"dtv_text8", t[2], [&](unsigned x, unsigned y) {
                         const unsigned code = (y / 8 * 40 + x / 8) & 0xFF;
                         const bool set = ((chargen[code * 8 + y % 8] >> (7 - x % 8)) & 1) != 0;
                         return set ? t[0x3B] : t[0x26];
                     }});
}

// 48 columns from the frame's left edge: columns 45-47 repeat the bytes after column 44 and end in the
// border pattern on a character's last line; the idle lines above and below show the pattern.
TEST(DtvVideoFrame, OverscanModeThirteenFillsTheWholeFrameWithoutBorder)
{
    if (roms().empty()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    ktr::test::TempDir tmp;
    frame f;
    std::string out;
    ASSERT_TRUE(run_fixture("dtv_mode13_overscan", tmp.file("over.pgm"), "--frames 300", &f, &out)) << out;
    const colour_table t;
    const int pattern[8] = {0x40, 0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30};
    expect_whole_frame(f, "dtv_mode13_overscan", [&](unsigned x, unsigned fy) {
        const unsigned line = 16 + fy;
        if (line < 51 || line > 250) {
            return pattern[x % 8];
        }
        const unsigned y = line - 51;
        const unsigned c = x / 8;
        const unsigned j = x % 8;
        if (c < 45) {
            return t[plane(384 * y + 24 + x, 0)];
        }
        if (y % 8 == 7 && (c > 45 || j >= 4)) {
            return pattern[j];
        }
        return t[plane(384 * y + 384 + j, 0)];
    });
}

TEST(DtvVideoFrame, BorderOffOnABlankScreenShowsTheBackgroundEverywhere)
{
    if (roms().empty()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    ktr::test::TempDir tmp;
    frame f;
    std::string out;
    ASSERT_TRUE(run_fixture("dtv_border_off", tmp.file("off.pgm"), "--frames 250", &f, &out)) << out;
    const colour_table t;
    // Every displayed pixel, the vertical border area included, is background 6: none is the border's 2.
    expect_frame(f, {"dtv_border_off", t[6], [&](unsigned, unsigned) { return t[6]; }});
}

} // namespace
