// Tests of the memory and text library: the formatter, the text helpers and integer parsing.
#include "core/lib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ktr {
namespace {

// Deliberately without the printf format check: the cases include formats the check rejects.
std::string fmt(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = heap_vformat(format, args);
    va_end(args);
    // The text is copied before its block is released, so a row of the table can keep its result
    // without owning heap memory.
    std::string result = text;
    heap_release(text);
    return result;
}

// One row per layout rule of the formatter.
TEST(HeapFormat, TableOfCases)
{
    // The result is a string of its own because every row is formatted while the table is built,
    // before the first comparison.
    struct Row {
        std::string got;
        const char *want;
    };
    // Several rows differ from standard printf on purpose, so the formatter cannot simply be
    // replaced by it. In C a precision switches off zero padding, %.0d prints nothing for zero and
    // a negative precision counts as absent. The plain %p row fills to eight digits with zeros,
    // yet with a width of 8 the value ab gets six blanks instead. For %hd, 0x18000 is cut to its
    // low 16 bits, 0x8000, which reads as -32768 signed and 32768 unsigned.
    const Row rows[] = {
        {fmt("%5.2s|", "abc"), "   ab|"},
        {fmt("%-4d|", 7), "7   |"},
        {fmt("%04x", 255), "00ff"},
        {fmt("%#o", 8), "010"},
        {fmt("%p", reinterpret_cast<void *>(0x1234)), "00001234"},
        {fmt("%s", static_cast<const char *>(nullptr)), "<NULL>"},
        {fmt("%d%%", 50), "50%"},
        {fmt("%c|%3c|%-3c|", 'a', 'b', 'c'), "a|  b|c  |"},
        {fmt("%i %d", -12, 0), "-12 0"},
        {fmt("%u", 4294967295u), "4294967295"},
        {fmt("%X %x", 0xBEEFu, 0xBEEFu), "BEEF beef"},
        {fmt("%#x %#X", 255u, 255u), "0xff 0XFF"},
        {fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5"},
        {fmt("%08.3d|", -42), "-0000042|"},       // zero padding applies with a precision too
        {fmt("%-08d|", 42), "42      |"},         // left-justify cancels zero padding
        {fmt("%.0d|%.3d", 0, 0), "0|000"},        // zero always prints a digit
        {fmt("%*d|%-*d|", 4, 1, 3, 2), "   1|2  |"},
        {fmt("%*d|", -4, 1), "1   |"},            // negative '*' width left-justifies
        {fmt("%.*s|", 2, "abcdef"), "ab|"},
        {fmt("%.*s|", -1, "abc"), "|"},           // a negative precision counts as 0
        {fmt("%#06x", 0x1f), "0x001f"},           // prefix and zeros count in the width
        {fmt("%hd %hu", 0x18000, 0x18000), "-32768 32768"},
        {fmt("%ld %lu", 123L, 456UL), "123 456"},
        {fmt("%zu %lld", static_cast<std::size_t>(99), -7LL), "99 -7"},
        {fmt("%d", -2147483647 - 1), "-2147483648"},
        {fmt("%8p", reinterpret_cast<void *>(0xab)), "      ab"},
        {fmt("%s=%d", "x", 3), "x=3"},
        {fmt("end%"), "end%"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(HeapFormat, FloatConversionTakesNoArgument)
{
    // The number is not consumed, so the next conversion still sees the integer.
    EXPECT_EQ(fmt("%f %d", 1.5, 3), "%f 3");
    // Here %n is printed as it stands and nothing is written through a pointer, so no argument is
    // needed.
    EXPECT_EQ(fmt("%n"), "%n");
}

TEST(HeapFormat, LongTextGrowsBuffer)
{
    // The result has 5002 characters, so the buffer must grow while a single argument is being
    // copied.
    std::string big(5000, 'q');
    EXPECT_EQ(fmt("<%s>", big.c_str()), "<" + big + ">");
    // Padding has to grow the buffer too: 299 blanks and one digit.
    EXPECT_EQ(fmt("%300d", 1).size(), 300u);
}

TEST(Heap, ZeroSizeDoesNotEndProgram)
{
    // Whatever a request for zero bytes returns, releasing it must work, as must releasing null.
    void *block = heap_alloc(0);
    heap_release(block);
    heap_release(nullptr);
    // 16 items of 4 bytes make the 64 bytes checked below.
    auto *zeroed = static_cast<unsigned char *>(heap_alloc_zeroed(16, 4));
    for (int i = 0; i < 64; i++) {
        ASSERT_EQ(zeroed[i], 0);
    }
    zeroed = static_cast<unsigned char *>(heap_resize(zeroed, 128));
    // Byte 63 is the last of the old block and must survive the resize. The added bytes from 64 on
    // are not checked, since nothing here says they are cleared.
    EXPECT_EQ(zeroed[63], 0);
    heap_release(zeroed);
}

TEST(HeapDeath, NullCopyEndsProgramWithMinusOne)
{
    // The call runs in a child process, so its exit does not end the test run. An exit code of -1
    // arrives as 255 because only the low eight bits are kept.
    EXPECT_EXIT(heap_copy_string(nullptr), ::testing::ExitedWithCode(255), "");
}

TEST(TextHelpers, JoinAndAppend)
{
    // The first null ends the list, so the text after it is not joined. The empty part adds
    // nothing.
    char *joined = util_join_strings("a", "bc", "", "d", nullptr, "ignored", nullptr);
    EXPECT_STREQ(joined, "abcd");
    // The address of the pointer is passed because the longer text may need a new block.
    util_append_string(&joined, "ef");
    EXPECT_STREQ(joined, "abcdef");
    // The appended text is handed over and released by the call, so it must come from the heap and
    // must not be released again here.
    util_append_string_free(&joined, heap_copy_string("g"));
    EXPECT_STREQ(joined, "abcdefg");
    heap_release(joined);

    // A null start counts as empty text, so a loop can build a string without a first allocation.
    char *start = nullptr;
    util_append_string(&start, "x");
    EXPECT_STREQ(start, "x");
    heap_release(start);
}

TEST(TextHelpers, JoinUsesAtMost128Parts)
{
    const char *p = "x";
    // 1 + 127 parts are used; the 129th is not.
    char *joined = util_join_strings(
        p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
        p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
        p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p,
        p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, p, nullptr);
    // Each part is one character long, so the length is the number of parts used. The extra part
    // is dropped without an error.
    EXPECT_EQ(std::strlen(joined), 128u);
    heap_release(joined);
}

TEST(TextHelpers, ReplaceString)
{
    char *slot = nullptr;
    // Null over null returns 0, although nothing changes. The -1 for unchanged is tested with
    // equal texts.
    EXPECT_EQ(util_replace_string(&slot, nullptr), 0);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(util_replace_string(&slot, "abc"), 0);
    EXPECT_STREQ(slot, "abc");
    EXPECT_EQ(util_replace_string(&slot, "abc"), -1); // unchanged
    EXPECT_EQ(util_replace_string(&slot, "a much longer text"), 0);
    EXPECT_STREQ(slot, "a much longer text");
    // Null releases the old text and empties the slot, so nothing is left to release at the end.
    EXPECT_EQ(util_replace_string(&slot, nullptr), 0);
    EXPECT_EQ(slot, nullptr);
}

TEST(TextHelpers, ReplaceAllAndEmptyName)
{
    char *r = util_replace_all("$$;x;$$", "$$", "ab");
    EXPECT_STREQ(r, "ab;x;ab");
    heap_release(r);
    r = util_replace_all("aaa", "aa", "b"); // non-overlapping, from the left
    EXPECT_STREQ(r, "ba");
    heap_release(r);
    // The answer is -1 for empty and 0 for a real name, so it works as a truth value but must not
    // be compared with 1.
    EXPECT_EQ(util_is_empty_name(nullptr), -1);
    EXPECT_EQ(util_is_empty_name(""), -1);
    EXPECT_EQ(util_is_empty_name("a"), 0);
}

TEST(TextHelpers, BufferAppendGrowsInPages)
{
    std::uint8_t *buffer = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::uint8_t data[5000];
    for (std::size_t i = 0; i < sizeof data; i++) {
        // The values repeat every 256 bytes, so byte 4999 holds 135, not zero, and a tail that was
        // not copied would show.
        data[i] = static_cast<std::uint8_t>(i);
    }
    // Null with zero length and capacity is a valid start. The returned pointer must replace the
    // old one, since growing may move the block.
    buffer = util_buffer_append(buffer, &length, &capacity, data, 10);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(capacity, 4096u);
    // 10 + 5000 = 5010 bytes no longer fit in 4096, so the capacity rises to the next multiple,
    // 8192.
    buffer = util_buffer_append(buffer, &length, &capacity, data, 5000);
    EXPECT_EQ(length, 5010u);
    EXPECT_EQ(capacity, 8192u);
    EXPECT_EQ(buffer[10 + 4999], data[4999]);
    heap_release(buffer);
}

TEST(ParseInteger, Cases)
{
    struct Row {
        const char *text;
        int radix;
        int rc;
        long value;
        int end_offset;
    };
    // Blanks are accepted after the sign but not before it. The digit value is not checked against
    // the radix for 0 to 9: 19 in base 8 is 1 * 8 + 9 = 17. Letters beyond the radix end the
    // number, so 1fz in base 16 gives 31 and stops at offset 2. 4294967295 wraps to -1 even where
    // long is wider than 32 bits.
    const Row rows[] = {
        {"  -5", 10, -1, 0, 0},   // blanks before the sign
        {"-  5", 10, 0, -5, 4},
        {"1F", 16, 0, 31, 2},
        {"1fz", 16, 0, 31, 2},
        {"19", 8, 0, 17, 2},      // decimal digits count at any radix
        {"+12x", 10, 0, 12, 3},
        {"x12", 10, -1, 0, 0},
        {"-", 10, -1, 0, 0},
        {"z", 36, 0, 35, 1},
        {"4294967295", 10, 0, -1, 10}, // 32-bit arithmetic
    };
    for (const Row &row : rows) {
        const char *end = nullptr;
        long value = 12345;
        int rc = util_parse_integer(row.text, &end, row.radix, &value);
        EXPECT_EQ(rc, row.rc) << row.text;
        // After a failure neither the value nor the end is looked at, so the zeros in those rows
        // are only fillers.
        if (rc == 0) {
            EXPECT_EQ(value, row.value) << row.text;
            EXPECT_EQ(end - row.text, row.end_offset) << row.text;
        }
    }
    long v = 0;
    // The end pointer may be null when the caller does not need it.
    EXPECT_EQ(util_parse_integer("7", nullptr, 10, &v), 0);
    EXPECT_EQ(v, 7);
}

} // namespace
} // namespace ktr
