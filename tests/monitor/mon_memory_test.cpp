// Monitor memory and file commands: listings, entering, filling, hunting, comparing and moving
// memory, and loading and saving it through host files with and without a load address.
#include "tests/monitor/mon_fixture.h"

#include "tests/support/test_support.h"

#include <fstream>

namespace ktr::test {
namespace {

using MonitorMemory = Monitor;

// Most of the expected texts come from the bytes entered first, $41 $42 $03; the bit pattern
// listings need $2000 and the cleared bytes after it.
TEST_F(MonitorMemory, ListingsInEveryDisplayType)
{
    // $03 has no printable character, so it appears as a dot in the text column.
    run("> 1000 41 42 03");
    // Short lines keep their columns; the characters follow the bytes shown.
    EXPECT_EQ(run("m 1000 1002"), ">C:1000  41 42 03 " + std::string(42, ' ') + "  AB.\n");
    EXPECT_EQ(run("m d 1000 1002"), ">C:1000  65  66   3 " + std::string(36, ' ') + "  AB.\n");
    EXPECT_EQ(first_line(run("m b 1000 1000")).substr(0, 17), ">C:1000 01000001 ");
    // $41 is 1*64 + 0*8 + 1, hence 101 in octal.
    EXPECT_EQ(first_line(run("m o 1000 1000")).substr(0, 12), ">C:1000 101 ");
    // Text lines are always 40 characters.
    EXPECT_EQ(first_line(run("i 1000 1009")).size(), 8u + 40u);
    // The bytes that "m" shows as AB read as ab here, because this listing uses the other
    // character case.
    EXPECT_EQ(run("i 1000 1009").substr(0, 10), ">C:1000 ab");
    EXPECT_EQ(run("ii 1000 1000").substr(0, 8), "*C:1000 ");
    // A listing continues from where the last one ended.
    run("m 1000 100f");
    EXPECT_EQ(run("m").rfind(">C:1010 ", 0), 0u);
    EXPECT_EQ(std::count(mon_output.begin(), mon_output.end(), '\n'), 9);
    // Bit patterns: set bits are dots.
    computer.ram[0x2000] = 0x81;
    const std::string chr = run("mc 2000");
    // $81 is %10000001, so the dots stand at both ends with six stars between them.
    EXPECT_EQ(first_line(chr), ">C:2000 .******.");
    EXPECT_EQ(std::count(chr.begin(), chr.end(), '\n'), 9);
    const std::string sprite = run("ms 2000");
    // A sprite row is three bytes wide: $81 gives the first eight characters and the two zero
    // bytes after it give sixteen stars.
    EXPECT_EQ(first_line(sprite), ">C:2000 .******.****************");
    EXPECT_EQ(std::count(sprite.begin(), sprite.end(), '\n'), 22);
}

// A line whose data or hunt list ends in a syntax error leaves nothing behind for the next command's list.
TEST_F(MonitorMemory, ASyntaxErrorEmptiesTheDataList)
{
    // Each line fails only after valid values have been read: at an unknown word, after a trailing
    // comma, or at a plus without a right-hand side.
    const char *bad_lines[] = {"f c000 c00f 1 2 zz", "h a000 bfff 1 2 zz", "> c000 1 2 zz", "f c000 c00f 1 2,",
                               "h a000 bfff \"AB\" 1 +"};
    for (const char *bad : bad_lines) {
        SCOPED_TRACE(bad);
        // Without this, the nines of the previous round would let a fill that does nothing pass.
        std::memset(computer.ram + 0xC100, 0, 8);
        run(bad);
        run("f c100 c107 9");
        const std::uint8_t nines[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        // Had 1 and 2 been left over, the fill would repeat 1 2 9 and the comparison would fail at
        // the first byte.
        EXPECT_EQ(std::memcmp(computer.ram + 0xC100, nines, 8), 0) << run("m c100 c107");
        // The bad line runs again because the hunt has to follow it directly; the fill in between
        // has already used the list. A leftover 1 2 in front of "BAS" would find nothing.
        run(bad);
        computer.ram[0x3000] = 'B';
        computer.ram[0x3001] = 'A';
        computer.ram[0x3002] = 'S';
        EXPECT_EQ(run("h 3000 30ff \"BAS\""), "3000\n");
    }
}

TEST_F(MonitorMemory, FillHuntCompareAndMove)
{
    run("f 1000 1007 1 2 3");
    const std::uint8_t filled[] = {1, 2, 3, 1, 2, 3, 1, 2};
    EXPECT_EQ(std::memcmp(computer.ram + 0x1000, filled, 8), 0);
    // The end address is inclusive, so $1007 is the last byte written, and the pattern is cut off
    // there after its 2.
    EXPECT_EQ(computer.ram[0x1008], 0);
    // Memory holds 1 2 3 1 2 3 1 2, and xx matches any byte, so 2 3 1 is found at $1001 and again
    // at $1004.
    EXPECT_EQ(run("h 1000 1007 02 xx 01"), "1001\n1004\n");
    EXPECT_EQ(run("h 1000 1002 01 02 03"), "1000\n");
    // Two bytes cannot hold a pattern of three, whereas the range above fits it exactly.
    EXPECT_EQ(run("h 1000 1001 01 02 03"), "Invalid range.\n");
    EXPECT_EQ(run("h 1000 2000 \"AB\""), "");
    // A four-digit value is stored as a word with its low byte first, and the text follows
    // directly after it.
    run("> 3000 1234 \"AB\"");
    EXPECT_EQ(computer.ram[0x3000], 0x34);
    EXPECT_EQ(computer.ram[0x3001], 0x12);
    EXPECT_EQ(computer.ram[0x3002], 'A');
    EXPECT_EQ(run("h 0000 ffff \"AB\""), "3002\n");
    EXPECT_EQ(run("c 1000 1002 1003"), "");
    // The compared ranges may overlap: $1000-$1001 is held against $1001-$1002, and both pairs
    // differ.
    EXPECT_EQ(run("c 1000 1001 1001"), "$1000 $1001: 01 02\n$1001 $1002: 02 03\n");
    for (int i = 0; i < 256; ++i) {
        computer.ram[0x4000 + i] = static_cast<std::uint8_t>(i);
    }
    // Source and target overlap by 255 bytes. Copying upwards from the lowest byte would spread
    // the 0 at $4000 over the whole target; the move back below has the same hazard in the other
    // direction.
    run("t 4000 40ff 4001");
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(computer.ram[0x4001 + i], i) << i;
    }
    run("t 4001 4100 4000");
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(computer.ram[0x4000 + i], i) << i;
    }
    EXPECT_EQ(run("t 8:1000 2000 3000"), "Invalid range.\n");
    // A range past $FFFF wraps and counts 32 bytes.
    run("f fff0 000f 77");
    EXPECT_EQ(computer.ram[0xFFF0], 0x77);
    EXPECT_EQ(computer.ram[0x000F], 0x77);
    EXPECT_EQ(computer.ram[0x0010], 0x00);
    // A drive's memory is reached through its own binding.
    run("> 9:0300 ea");
    EXPECT_EQ(drive9.ram[0x300], 0xEA);
    EXPECT_EQ(computer.ram[0x300], 0);
}

std::vector<unsigned char> file_bytes(const std::string &path)
{
    return read_file_bytes(path);
}

// The hooks set in the next test are lambdas without captures, so what they hand out and what they
// record has to live outside the test.
std::uint16_t basic_start = 0x0401, basic_end = 0;
std::uint16_t bounds_set_start = 0, bounds_set_end = 0;

TEST_F(MonitorMemory, SaveAndLoadWithAndWithoutLoadAddress)
{
    TempDir dir;
    const std::string prg = dir.file("p.prg"), bin = dir.file("p.bin");
    for (int i = 0; i < 256; ++i) {
        // XOR with a constant keeps all 256 values distinct, so a shifted or shortened copy shows
        // up; the first byte is $5A and the last $A5.
        computer.ram[0xC000 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
    }
    run("s \"" + prg + "\" 0 c000 c0ff");
    run("bs \"" + bin + "\" 0 c000 c0ff");
    const auto p = file_bytes(prg), b = file_bytes(bin);
    // The program file carries its load address in front, low byte first, which makes 258 bytes;
    // the "bs" file holds the 256 data bytes alone.
    ASSERT_EQ(p.size(), 258u);
    ASSERT_EQ(b.size(), 256u);
    EXPECT_EQ(p[0], 0x00);
    EXPECT_EQ(p[1], 0xC0);
    EXPECT_EQ(p[2], 0x5A);
    EXPECT_EQ(b[0], 0x5A);
    // Both refused saves name the existing file, which must stay whole because the loads below
    // still read it.
    EXPECT_EQ(run("s \"" + prg + "\" 0 c0ff c000"), "Start address must be below end address.\n");
    EXPECT_EQ(run("s \"" + prg + "\" 0 c000 8:c0ff"), "Invalid range.\n");

    std::memset(computer.ram + 0xC000, 0, 256);
    // The end shown is one past the last byte, and the count is hexadecimal: $C000 + $100 is
    // $C100.
    EXPECT_EQ(run("l \"" + prg + "\" 0"), "Loading " + prg + " from C000\nto C100 (100 bytes)\n");
    EXPECT_EQ(computer.ram[0xC0FF], 0xFF ^ 0x5A);
    // A given address replaces the one in the file, but the two header bytes are still skipped, so
    // $5A lands at $2000 and $2100 stays untouched.
    run("l \"" + prg + "\" 0 2000");
    EXPECT_EQ(computer.ram[0x2000], 0x5A);
    EXPECT_EQ(computer.ram[0x2100], 0x00);
    EXPECT_EQ(run("bl \"" + bin + "\" 0"), "No LOAD address given.\n");
    run("bl \"" + bin + "\" 0 3000");
    EXPECT_EQ(computer.ram[0x3000], 0x5A);
    EXPECT_EQ(computer.ram[0x30FF], 0xFF ^ 0x5A);
    EXPECT_EQ(run("l \"" + dir.file("none") + "\" 0"), "Cannot open " + dir.file("none") + ".\n");

    // A program for $0801 goes to the start of BASIC and sets its pointers.
    mon_machine_hooks.basic_bounds_get = [](std::uint16_t *start, std::uint16_t *end) {
        *start = basic_start;
        if (end) {
            *end = basic_end;
        }
    };
    mon_machine_hooks.basic_bounds_set = [](std::uint16_t start, std::uint16_t end) {
        bounds_set_start = start;
        bounds_set_end = end;
    };
    {
        std::ofstream f(dir.file("basic.prg"), std::ios::binary);
        // The length is explicit because the data contains a zero byte: two bytes for the address
        // $0801, then four of program.
        f.write("\x01\x08\x0b\x08\x0a\x00", 6);
    }
    EXPECT_EQ(run("l \"" + dir.file("basic.prg") + "\" 0"),
              "Loading " + dir.file("basic.prg") + " from 0401\nto 0405 (4 bytes)\n");
    EXPECT_EQ(computer.ram[0x0401], 0x0B);
    EXPECT_EQ(bounds_set_start, 0x0401);
    EXPECT_EQ(bounds_set_end, 0x0405);
    // Cleared so that the next check can tell that loading to $C000 leaves the BASIC pointers
    // alone.
    bounds_set_start = 0;
    run("l \"" + prg + "\" 0");
    EXPECT_EQ(bounds_set_start, 0);
}

} // namespace
} // namespace ktr::test
