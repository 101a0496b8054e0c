// Tests of the snapshot container: header bytes, module framing, typed fields and their bounds.
#include "core/snapshot.h"

#include "core/lib.h"
#include "core/log.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace ktr {
namespace {

using Bytes = std::vector<unsigned char>;

class SnapshotTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir.file("test.zsf");

    void write_bytes(const Bytes &bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A valid header for "C64", version 1.0.
    static Bytes header(const char *machine = "C64")
    {
        Bytes b = {'Z', 'E', 'L', 'K', ' ', 'S', 'n', 'a', 'p', 's', 'h', 'o', 't', ' ', 'F', 'i', 'l', 'e', 0x1A, 1, 0};
        Bytes name(16, 0);
        std::memcpy(name.data(), machine, std::min<std::size_t>(16, std::strlen(machine)));
        b.insert(b.end(), name.begin(), name.end());
        return b;
    }

    // A raw module: name, version 1.0, the given stored size, then the data.
    static Bytes module(const char *name, std::uint32_t stored_size, const Bytes &data)
    {
        Bytes b(16, 0);
        std::memcpy(b.data(), name, std::min<std::size_t>(16, std::strlen(name)));
        b.push_back(1);
        b.push_back(0);
        for (int i = 0; i < 4; i++) {
            b.push_back(static_cast<unsigned char>(stored_size >> (8 * i)));
        }
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

TEST_F(SnapshotTest, HeaderBytesAndEmptyModule)
{
    snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first_module_offset, 37u);
    snapshot_module *m = snapshot_begin_module(f, "EMPTY", 2, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->start, 37);
    ASSERT_EQ(snapshot_end_module(m), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);

    Bytes want = header();
    Bytes mod = module("EMPTY", 22, {});
    mod[16] = 2;
    mod[17] = 3;
    want.insert(want.end(), mod.begin(), mod.end());
    EXPECT_EQ(test::read_file_bytes(path), want);
    EXPECT_EQ(want[37 + 18], 0x16);
}

TEST_F(SnapshotTest, RoundTripOfEveryFieldType)
{
    const std::uint8_t bytes[3] = {9, 8, 7};
    const std::uint16_t words[2] = {0x1234, 0xFFFF};
    const std::uint32_t dwords[2] = {0xDEADBEEF, 1};
    {
        snapshot_file *f = snapshot_file_new(path.c_str(), 1, 0, "C64");
        ASSERT_NE(f, nullptr);
        snapshot_module *m = snapshot_begin_module(f, "FIRST", 1, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(snapshot_put_u8(m, 0xAB), 0);
        EXPECT_EQ(snapshot_put_u16(m, 0xBEEF), 0);
        EXPECT_EQ(snapshot_put_u32(m, 0x01020304), 0);
        EXPECT_EQ(snapshot_put_padded(m, "abc", 0x20, 6), 0);
        EXPECT_EQ(snapshot_put_padded(m, "abcdefgh", 0x20, 6), 0);
        EXPECT_EQ(snapshot_put_bytes(m, bytes, 3), 0);
        EXPECT_EQ(snapshot_put_bytes(m, bytes, 0), 0);
        EXPECT_EQ(snapshot_put_u16_array(m, words, 2), 0);
        EXPECT_EQ(snapshot_put_u32_array(m, dwords, 2), 0);
        EXPECT_EQ(snapshot_put_text(m, nullptr), 0);
        EXPECT_EQ(snapshot_put_text(m, "AB"), 0);
        EXPECT_EQ(snapshot_put_u32(m, 0xFFFFFFFF), 0);
        EXPECT_EQ(m->size, 22u + 1 + 2 + 4 + 6 + 6 + 3 + 4 + 8 + 2 + 5 + 4);
        ASSERT_EQ(snapshot_end_module(m), 0);
        m = snapshot_begin_module(f, "SECOND", 1, 0);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(snapshot_put_u8(m, 0x55), 0);
        ASSERT_EQ(snapshot_end_module(m), 0);
        ASSERT_EQ(snapshot_file_close(f), 0);
    }

    // The encodings on disk.
    Bytes file = test::read_file_bytes(path);
    const Bytes data_start(file.begin() + 37 + 22, file.begin() + 37 + 22 + 13);
    EXPECT_EQ(data_start, (Bytes{0xAB, 0xEF, 0xBE, 4, 3, 2, 1, 'a', 'b', 'c', ' ', ' ', ' '}));
    const std::size_t text_at = 37 + 22 + 1 + 2 + 4 + 6 + 6 + 3 + 4 + 8;
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(text_at), file.begin() + static_cast<long>(text_at) + 7),
              (Bytes{0, 0, 3, 0, 'A', 'B', 0}));

    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);

    // Modules can be read in any order.
    snapshot_module *m = snapshot_find_module(f, "SECOND", &major, &minor);
    ASSERT_NE(m, nullptr);
    int i = 0;
    EXPECT_EQ(snapshot_get_u8_int(m, &i), 0);
    EXPECT_EQ(i, 0x55);
    ASSERT_EQ(snapshot_end_module(m), 0);

    m = snapshot_find_module(f, "FIRST", &major, &minor);
    ASSERT_NE(m, nullptr);
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint8_t padded[12];
    std::uint8_t got_bytes[3];
    std::uint16_t got_words[2];
    std::uint32_t got_dwords[2];
    char *text = heap_copy_string("old");
    EXPECT_EQ(snapshot_get_u8(m, &u8), 0);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(snapshot_get_u16(m, &u16), 0);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(snapshot_get_u32(m, &u32), 0);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(snapshot_get_bytes(m, padded, 12), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(padded), 12), "abc   abcdef");
    EXPECT_EQ(snapshot_get_bytes(m, got_bytes, 3), 0);
    EXPECT_EQ(got_bytes[2], 7);
    EXPECT_EQ(snapshot_get_bytes(m, got_bytes, 0), 0);
    EXPECT_EQ(snapshot_get_u16_array(m, got_words, 2), 0);
    EXPECT_EQ(got_words[0], 0x1234);
    EXPECT_EQ(got_words[1], 0xFFFF);
    EXPECT_EQ(snapshot_get_u32_array(m, got_dwords, 2), 0);
    EXPECT_EQ(got_dwords[0], 0xDEADBEEFu);
    EXPECT_EQ(snapshot_get_text(m, &text), 0);
    EXPECT_EQ(text, nullptr); // the stored null text
    EXPECT_EQ(snapshot_get_text(m, &text), 0);
    EXPECT_STREQ(text, "AB");
    heap_release(text);
    long as_long = 0;
    EXPECT_EQ(snapshot_get_u32_long(m, &as_long), 0);
    EXPECT_EQ(as_long, -1);
    EXPECT_EQ(snapshot_get_u8(m, &u8), -1); // the module is used up
    ASSERT_EQ(snapshot_end_module(m), 0);

    // The widened reads, on the same data again.
    m = snapshot_find_module(f, "FIRST", &major, &minor);
    ASSERT_NE(m, nullptr);
    int v = 0;
    unsigned int uv = 0;
    EXPECT_EQ(snapshot_get_u8_int(m, &v), 0);
    EXPECT_EQ(v, 0xAB);
    EXPECT_EQ(snapshot_get_u16_int(m, &v), 0);
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_EQ(snapshot_get_u32_uint(m, &uv), 0);
    EXPECT_EQ(uv, 0x01020304u);
    ASSERT_EQ(snapshot_end_module(m), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);
}

TEST_F(SnapshotTest, ReadPastModuleEndFailsWithoutMoving)
{
    Bytes b = header();
    Bytes exact = module("EXACT", 22 + 7, {1, 2, 3, 4, 5, 6, 7});
    Bytes short_module = module("SHORT", 22 + 3, {1, 2, 3});
    Bytes next = module("NEXT", 22 + 4, {9, 9, 9, 9});
    for (const Bytes &mod : {exact, short_module, next}) {
        b.insert(b.end(), mod.begin(), mod.end());
    }
    write_bytes(b);

    std::uint8_t major;
    std::uint8_t minor;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);

    // Exactly 4 bytes left: a dword still fits.
    snapshot_module *m = snapshot_find_module(f, "EXACT", &major, &minor);
    ASSERT_NE(m, nullptr);
    std::uint8_t three[3];
    EXPECT_EQ(snapshot_get_bytes(m, three, 3), 0);
    std::uint32_t u32 = 0;
    EXPECT_EQ(snapshot_get_u32(m, &u32), 0);
    EXPECT_EQ(u32, 0x07060504u);
    ASSERT_EQ(snapshot_end_module(m), 0);

    // 3 bytes left: every wider read fails, nothing is consumed, the next module's bytes stay unread.
    m = snapshot_find_module(f, "SHORT", &major, &minor);
    ASSERT_NE(m, nullptr);
    long before = std::ftell(f->stream);
    u32 = 99;
    EXPECT_EQ(snapshot_get_u32(m, &u32), -1);
    EXPECT_EQ(u32, 99u);
    EXPECT_EQ(std::ftell(f->stream), before);
    std::uint16_t words[2];
    EXPECT_EQ(snapshot_get_u16_array(m, words, 2), -1); // checked as a whole before the first element
    EXPECT_EQ(std::ftell(f->stream), before);
    std::uint32_t dwords[1];
    EXPECT_EQ(snapshot_get_u32_array(m, dwords, 1), -1);
    EXPECT_EQ(snapshot_get_bytes(m, three, 3), 0);
    EXPECT_EQ(three[2], 3);
    std::uint8_t u8;
    EXPECT_EQ(snapshot_get_u8(m, &u8), -1);
    ASSERT_EQ(snapshot_end_module(m), 0);
    ASSERT_EQ(snapshot_file_close(f), 0);
}

TEST_F(SnapshotTest, TextLongerThanItsModuleIsRefused)
{
    // A length word of 200 in a module with only 3 data bytes after it.
    Bytes b = header();
    Bytes mod = module("T", 22 + 5, {200, 0, 'a', 'b', 0});
    Bytes after = module("AFTER", 22 + 200, Bytes(200, 'x'));
    b.insert(b.end(), mod.begin(), mod.end());
    b.insert(b.end(), after.begin(), after.end());
    write_bytes(b);

    std::uint8_t major;
    std::uint8_t minor;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    snapshot_module *m = snapshot_find_module(f, "T", &major, &minor);
    ASSERT_NE(m, nullptr);
    long before = std::ftell(f->stream);
    char *text = nullptr;
    EXPECT_EQ(snapshot_get_text(m, &text), -1);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(std::ftell(f->stream), before);
    ASSERT_EQ(snapshot_end_module(m), 0);

    // A text at the very end of a module whose file ends early: an empty text and -1.
    ASSERT_EQ(snapshot_file_close(f), 0);
    b = header();
    mod = module("T", 22 + 6, {4, 0, 'a', 'b'}); // the file stops 2 bytes short
    b.insert(b.end(), mod.begin(), mod.end());
    write_bytes(b);
    f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    m = snapshot_find_module(f, "T", &major, &minor);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(snapshot_get_text(m, &text), -1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    heap_release(text);
    snapshot_end_module(m);
    snapshot_file_close(f);
}

TEST_F(SnapshotTest, ModuleSearch)
{
    // "CIA1X" must not match "CIA1"; a full 16-character name matches without a terminator;
    // a name that occurs twice finds the first; a size below 22 ends the list.
    Bytes b = header();
    for (const Bytes &mod : {module("CIA1X", 23, {1}), module("SIXTEEN_CHARS_AB", 23, {2}), module("CIA1", 23, {3}),
                             module("CIA1", 23, {4}), module("BROKEN", 0, {}), module("HIDDEN", 22, {})}) {
        b.insert(b.end(), mod.begin(), mod.end());
    }
    write_bytes(b);

    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    ASSERT_NE(f, nullptr);
    struct Row {
        const char *name;
        int value; // -1: not found
    };
    const Row rows[] = {{"CIA1", 3}, {"SIXTEEN_CHARS_AB", 2}, {"CIA1X", 1}, {"CIA", -1}, {"HIDDEN", -1},
                        {"MISSING", -1}};
    for (const Row &row : rows) {
        snapshot_module *m = snapshot_find_module(f, row.name, &major, &minor);
        if (row.value < 0) {
            EXPECT_EQ(m, nullptr) << row.name;
            EXPECT_EQ(std::ftell(f->stream), 37) << row.name;
            continue;
        }
        ASSERT_NE(m, nullptr) << row.name;
        std::uint8_t v = 0;
        EXPECT_EQ(snapshot_get_u8(m, &v), 0);
        EXPECT_EQ(v, row.value) << row.name;
        EXPECT_EQ(snapshot_end_module(m), 0);
    }
    snapshot_file_close(f);
}

TEST_F(SnapshotTest, RefusesShortHeaderWrongMagicAndMissingFile)
{
    std::uint8_t major;
    std::uint8_t minor;
    EXPECT_EQ(snapshot_file_open(dir.file("absent.zsf").c_str(), &major, &minor, "C64"), nullptr);

    Bytes short_header = header();
    short_header.resize(30);
    write_bytes(short_header);
    EXPECT_EQ(snapshot_file_open(path.c_str(), &major, &minor, "C64"), nullptr);

    Bytes bad_magic = header();
    bad_magic[0] = 'V';
    write_bytes(bad_magic);
    EXPECT_EQ(snapshot_file_open(path.c_str(), &major, &minor, "C64"), nullptr);

    Bytes no_eof_mark = header();
    no_eof_mark[18] = 0;
    write_bytes(no_eof_mark);
    EXPECT_EQ(snapshot_file_open(path.c_str(), &major, &minor, "C64"), nullptr);
}

struct Captured {
    std::vector<std::string> lines;
};

void capture(const char *line, void *context)
{
    static_cast<Captured *>(context)->lines.emplace_back(line);
}

TEST_F(SnapshotTest, OtherMachinesFileIsRefused)
{
    Captured debug;
    winhost_set_debug_sink(capture, &debug);
    std::uint8_t major;
    std::uint8_t minor;

    write_bytes(header("C64DTV"));
    EXPECT_EQ(snapshot_file_open(path.c_str(), &major, &minor, "C64"), nullptr);
    write_bytes(header("C64"));
    EXPECT_EQ(snapshot_file_open(path.c_str(), &major, &minor, "C64DTV"), nullptr);
    winhost_set_debug_sink(nullptr, nullptr);

    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[0], "***  SNAPSHOT: Wrong machine type.\n");

    // A 16-character machine name has no terminator and still matches.
    write_bytes(header("ABCDEFGHIJKLMNOP"));
    snapshot_file *f = snapshot_file_open(path.c_str(), &major, &minor, "ABCDEFGHIJKLMNOP");
    ASSERT_NE(f, nullptr);
    snapshot_file_close(f);
}

TEST_F(SnapshotTest, CannotCreateInMissingFolder)
{
    EXPECT_EQ(snapshot_file_new(dir.file("no/such/folder.zsf").c_str(), 1, 0, "C64"), nullptr);
}

} // namespace
} // namespace ktr
