// Sprite-sprite collisions read within the line on the whole machine: sprite_collision_read.s run by
// ktr_run reads $D01E in the sprites' first line at a sweep of cycles and times each read with the light
// pen; a read sees the collision exactly from the cycle after the first colliding pixel came out.
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "vicii/vicii.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string roms(const char *set)
{
    auto kernal = ktr::test::shared_file(std::string("roms/") + set + "/C64/kernal");
    return kernal ? kernal->parent_path().parent_path().string() : std::string();
}

constexpr int CYCLES = 63;

// The program's cases after the calibration: the X coordinate of the first colliding pixel of the pair
// and the pair's bits.
struct program_case {
    int first_x;
    int bits;
};
constexpr program_case CASES[] = {
    {24, 0x03},  // hires $FF at 24
    {168, 0x03}, // hires $55 at 167: its first pixel is the second
    {167, 0x03}, // multicolour $55 at 167
    {168, 0x03}, // x-expanded hires $55 at 166
    {165, 0x03}, // x-expanded multicolour $55 at 165
    {300, 0xC0}, // sprites 6 and 7, hires $FF at 300
    {304, 0xC0}, // sprites 6 and 7, x-expanded multicolour $FF at 304
};

// The cycle of the line in which a read first sees a pixel at X coordinate x (X 24 is the display's left
// edge, which the beam reaches at cycle 17).
int seen_from_cycle(int x)
{
    return (x + 112 + ktr::VICII_COLLISION_PIXEL_OFFSET) / 8 + 1;
}

// The cycle a light pen X register value was latched in (PAL: X = (cycle x 8 - 104) / 2 + 2, with the
// line's 504 pixels added when negative).
int pen_cycle(int pen_x)
{
    return pen_x >= 202 ? (pen_x - 202) / 4 : (pen_x + 50) / 4;
}

// The 16 bytes after "<letter><mark>" on the screen.
std::optional<std::vector<int>> row(const std::string &screen, char letter, char mark)
{
    const std::string label = std::string(1, letter) + mark;
    const size_t at = screen.find(label);
    if (at == std::string::npos || at + 2 + 32 > screen.size()) {
        return std::nullopt;
    }
    std::vector<int> bytes;
    for (int i = 0; i < 16; ++i) {
        bytes.push_back(std::stoi(screen.substr(at + 2 + 2 * static_cast<size_t>(i), 2), nullptr, 16));
    }
    return bytes;
}

TEST(ViciiCollisionProgram, ReadsInTheLineSeeTheCollisionFromTheCycleAfterItsFirstPixel)
{
    const std::string dir = roms("cbm");
    if (dir.empty()) {
        GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
    }
    const std::string prg = ktr::test::asm_fixture("sprite_collision_read").string();
    const auto r = ktr::test::ktr_run("c64 --roms " + dir + " --prg " + prg +
                                      " --type 'RUN\\r' --frames 1500 --until DONE --warp --screen");
    ASSERT_EQ(r.exit_code, 0) << r.out;

    // The calibration: $D012 read at the end of line 120; the light pen latches a fixed number of
    // cycles after the read. That number is the one that puts every read returning 121 in cycle 0 on.
    const auto pens = row(r.out, 'A', ':');
    const auto lines = row(r.out, 'A', '=');
    ASSERT_TRUE(pens && lines) << r.out;
    int delay = -1;
    for (int k = 0; k < 20 && delay < 0; ++k) {
        bool fits = true;
        bool both = false;
        for (int i = 0; i < 16; ++i) {
            const int read = pen_cycle((*pens)[i]) - k;
            fits = fits && ((*lines)[i] == (read >= 0 ? 121 : 120));
            both = both || (*lines)[i] != (*lines)[0];
        }
        if (fits && both) {
            delay = k;
        }
    }
    ASSERT_GE(delay, 0) << "the calibration reads do not straddle the line's start\n" << r.out;

    for (size_t c = 0; c < std::size(CASES); ++c) {
        const char letter = static_cast<char>('B' + c);
        SCOPED_TRACE(std::string("case ") + letter);
        const auto x = row(r.out, letter, ':');
        const auto v = row(r.out, letter, '=');
        ASSERT_TRUE(x && v) << r.out;
        const int from = seen_from_cycle(CASES[c].first_x);
        int before = 0;
        int after = 0;
        for (int i = 0; i < 16; ++i) {
            const int read = (pen_cycle((*x)[i]) - delay + CYCLES) % CYCLES;
            const int want = read >= from ? CASES[c].bits : 0;
            EXPECT_EQ((*v)[i], want) << "read in cycle " << read << ", seen from cycle " << from;
            (read >= from ? after : before)++;
        }
        EXPECT_GT(before, 0) << "no read before the first pixel was seen";
        EXPECT_GT(after, 0) << "no read after it";
    }
}

} // namespace
