// Tests of the utility library: load/save rules, line reading, paths, path search, byte order, CRC-32.
#include "core/util.h"

#include "core/hostfs.h"
#include "core/lib.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace ktr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh fixture object and with it a new temporary folder, so a name such as
// f.bin used in one test can't meet a file left by another.
class UtilFiles : public ::testing::Test {
protected:
    test::TempDir dir;

    // Writes in binary mode, so CR, LF and zero bytes land unchanged. The stream closes when the
    // function returns, which means the data is on file before the caller opens the path. Calling
    // it again with the same name replaces the old content; LoadFileFlagRules relies on that for
    // f.bin.
    std::string make(const char *name, const Bytes &bytes)
    {
        std::string path = dir.file(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Byte i is i * 7 + salt modulo 256: with salt 0 the bytes run 0, 7, 14 and so on, and index
    // 37 gives 259, stored as 3. Data shifted by the two address bytes therefore no longer
    // matches. The values repeat after 256 bytes, so a shift by a multiple of 256 would go
    // unnoticed.
    static Bytes pattern(std::size_t n, std::uint8_t salt = 0)
    {
        Bytes b(n);
        for (std::size_t i = 0; i < n; i++) {
            b[i] = static_cast<std::uint8_t>(i * 7 + salt);
        }
        return b;
    }
};

TEST_F(UtilFiles, LoadFileFlagRules)
{
    const Bytes data = pattern(8192);
    // Two address bytes make the file 8194 bytes long. That leaves 2 when divided by 4, the case
    // in which the skip flag drops the first two bytes; the bare 8192 bytes leave 0 and keep them.
    Bytes with_address = {0x01, 0x08};
    with_address.insert(with_address.end(), data.begin(), data.end());

    struct Row {
        const char *what;
        Bytes file;
        std::size_t size;
        int flags;
        int rc;
    };
    // Without the repeat flag the data must fill the buffer exactly, which is why an empty file
    // succeeds for size 0. With it, at least one whole copy must fit: 9000 bytes into 8192 fails,
    // and so does a file with nothing left once its address is skipped.
    const Row rows[] = {
        {"exact size", data, 8192, 0, 0},
        {"too long without flags", with_address, 8192, 0, -1},
        {"load address skipped", with_address, 8192, LOAD_FILE_SKIP_ADDRESS, 0},
        {"length%4==0 keeps first bytes", data, 8192, LOAD_FILE_SKIP_ADDRESS, 0},
        {"short without repeat", pattern(4096), 8192, 0, -1},
        {"longer than buffer with repeat", pattern(9000), 8192, LOAD_FILE_REPEAT, -1},
        {"empty with repeat", Bytes{}, 8192, LOAD_FILE_REPEAT, -1},
        {"address only with both flags", Bytes{1, 8}, 16, LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT, -1},
        {"empty exact zero", Bytes{}, 0, 0, 0},
    };
    for (const Row &row : rows) {
        std::string path = make("f.bin", row.file);
        // The extra byte is a guard holding 0xEE. It also gives the row of size 0 a real buffer to
        // point to.
        Bytes buffer(row.size + 1, 0xEE);
        EXPECT_EQ(load_file(path.c_str(), buffer.data(), row.size, row.flags), row.rc) << row.what;
        // The successful rows of size 8192 must all yield the same data, whether or not an address
        // was skipped; the other successful row has no bytes to compare.
        if (row.rc == 0 && row.size == 8192) {
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8192), data) << row.what;
        }
        EXPECT_EQ(buffer[row.size], 0xEE) << row.what; // nothing written past the buffer
    }
    // A null name, an empty name and a missing file are reported by the same -1 as a wrong length.
    Bytes buffer(16);
    EXPECT_EQ(load_file(nullptr, buffer.data(), 16, 0), -1);
    EXPECT_EQ(load_file("", buffer.data(), 16, 0), -1);
    EXPECT_EQ(load_file(dir.file("absent").c_str(), buffer.data(), 16, 0), -1);
}

TEST_F(UtilFiles, LoadFileRepeatsWholeCopies)
{
    const Bytes half = pattern(4096, 3);
    std::string path = make("half.bin", half);
    Bytes buffer(8192, 0);
    ASSERT_EQ(load_file(path.c_str(), buffer.data(), 8192, LOAD_FILE_REPEAT), 0);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4096), half);
    EXPECT_EQ(Bytes(buffer.begin() + 4096, buffer.end()), half);

    // 3 bytes into 8: two copies, the last 2 bytes stay as they were.
    path = make("three.bin", Bytes{1, 2, 3});
    Bytes small(8, 0xAA);
    ASSERT_EQ(load_file(path.c_str(), small.data(), 8, LOAD_FILE_REPEAT), 0);
    EXPECT_EQ(small, (Bytes{1, 2, 3, 1, 2, 3, 0xAA, 0xAA}));

    // An address is skipped before repeating: 6 bytes (bit 1 set) give 4 data bytes.
    path = make("addr.bin", Bytes{0x00, 0xC0, 9, 8, 7, 6});
    // The buffer still holds the previous result. Four data bytes go into eight exactly twice, so
    // each old byte must be overwritten, including the two 0xAA left at the end.
    ASSERT_EQ(load_file(path.c_str(), small.data(), 8, LOAD_FILE_SKIP_ADDRESS | LOAD_FILE_REPEAT), 0);
    EXPECT_EQ(small, (Bytes{9, 8, 7, 6, 9, 8, 7, 6}));
}

TEST_F(UtilFiles, SaveFile)
{
    const Bytes data = pattern(100);
    std::string path = dir.file("out.bin");
    EXPECT_EQ(save_file(path.c_str(), data.data(), data.size()), 0);
    EXPECT_EQ(test::read_file_bytes(path), Bytes(data.begin(), data.end()));
    // A size of 0 is an error even with a valid path and pointer, and it must be caught before the
    // file is opened for writing, or the 100 bytes saved above would be cut to none.
    EXPECT_EQ(save_file(path.c_str(), data.data(), 0), -1);
    EXPECT_EQ(test::read_file_bytes(path).size(), 100u); // a refused empty save leaves the file alone
    EXPECT_EQ(save_file("", data.data(), 1), -1);
    EXPECT_EQ(save_file(nullptr, data.data(), 1), -1);
    // The parent folder doesn't exist, and saving doesn't create it.
    EXPECT_EQ(save_file(dir.file("no/folder/x").c_str(), data.data(), 1), -1);
}

TEST_F(UtilFiles, LengthReadableCreatable)
{
    std::string path = make("len.bin", pattern(1234));
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Measuring a length usually means seeking to the end, so the stream is first moved to 10 to
    // show that the caller's position is put back.
    std::fseek(f, 10, SEEK_SET);
    EXPECT_EQ(util_file_length(f), 1234);
    EXPECT_EQ(std::ftell(f), 10);
    std::fclose(f);

    EXPECT_EQ(util_file_readable(path.c_str()), 1);
    EXPECT_EQ(util_file_readable(dir.file("absent").c_str()), 0);
    // A file that already exists counts as creatable too.
    EXPECT_EQ(util_probe_file_creatable(path.c_str()), 0);
    std::string fresh = dir.file("fresh");
    EXPECT_EQ(util_probe_file_creatable(fresh.c_str()), 0);
    EXPECT_EQ(hostfs_access(fresh.c_str(), 0), -1); // created and removed again
    EXPECT_EQ(util_probe_file_creatable(dir.file("no/folder/x").c_str()), -1);
}

// The result is the length after spaces and line ends are trimmed from both sides: two spaces,
// abc, a space and CR LF give 3. A blank line gives 0, which a caller must keep apart from -1 at
// the end of the file. The last line counts although no newline follows it.
TEST_F(UtilFiles, ReadLine)
{
    std::string path = make("lines.txt", Bytes{' ', ' ', 'a', 'b', 'c', ' ', '\r', '\n', ' ', ' ', ' ', '\n',
                                                'l', 'a', 's', 't'});
    std::FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buffer[64];
    EXPECT_EQ(util_read_line(buffer, sizeof buffer, f), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(util_read_line(buffer, sizeof buffer, f), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(util_read_line(buffer, sizeof buffer, f), 4);
    EXPECT_STREQ(buffer, "last");
    EXPECT_EQ(util_read_line(buffer, sizeof buffer, f), -1);
    std::fclose(f);
}

TEST_F(UtilFiles, U32Arrays)
{
    const std::uint32_t values[3] = {0x04030201, 0xFFFFFFFF, 7};
    std::string path = dir.file("u32.bin");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The size is in bytes, not elements: three values of four bytes make 12.
    ASSERT_EQ(util_write_u32_array(f, values, 12), 0);
    std::fclose(f);
    Bytes bytes = test::read_file_bytes(path);
    ASSERT_EQ(bytes.size(), 12u);
    // The value 0x04030201 must appear in the file as 1, 2, 3, 4, lowest byte first.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{1, 2, 3, 4}));
    std::uint32_t back[3] = {};
    f = std::fopen(path.c_str(), "rb");
    ASSERT_EQ(util_read_u32_array(f, back, 12), 0);
    EXPECT_EQ(back[1], 0xFFFFFFFFu);
    EXPECT_EQ(util_read_u32_array(f, back, 4), -1); // end of file
    std::fclose(f);
}

// The calls share one buffer, so each result has to be checked before the next call overwrites it.
// The 16-bit calls are checked on the first two bytes alone.
TEST(UtilBytes, ByteOrder)
{
    std::uint8_t b[4];
    util_put_u32_le(b, 0x11223344);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(util_get_u32_le(b), 0x11223344u);
    util_put_u32_be(b, 0x11223344);
    EXPECT_EQ(Bytes(b, b + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    util_put_u16_le(b, 0xA1B2);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0xB2, 0xA1}));
    EXPECT_EQ(util_get_u16_le(b), 0xA1B2);
    util_put_u16_be(b, 0xA1B2);
    EXPECT_EQ(Bytes(b, b + 2), (Bytes{0xA1, 0xB2}));
}

TEST(UtilCrc32, StandardCheckValue)
{
    const char *check = "123456789";
    // The length 9 leaves out the string's terminating zero, which would change the checksum.
    EXPECT_EQ(crc32_of_buffer(reinterpret_cast<const std::uint8_t *>(check), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_of_buffer(nullptr, 0), 0u);
}

TEST(UtilPaths, SplitPath)
{
    char *folder = nullptr;
    char *file = nullptr;
    util_split_path("/a/b/c.d64", &folder, &file);
    EXPECT_STREQ(folder, "/a/b");
    EXPECT_STREQ(file, "c.d64");
    heap_release(folder);
    heap_release(file);
    // Both pointers still hold the released addresses from the first call. Finding a null folder
    // here shows that the function stores null itself rather than leaving the output alone; the
    // null path below shows the same for both outputs.
    util_split_path("plain", &folder, &file);
    EXPECT_EQ(folder, nullptr);
    EXPECT_STREQ(file, "plain");
    heap_release(file);
    util_split_path(nullptr, &folder, &file);
    EXPECT_EQ(folder, nullptr);
    EXPECT_EQ(file, nullptr);
    // A caller that wants just one part may pass null for the other. Parts that are returned
    // belong to the caller, who frees them with heap_release.
    util_split_path("x/y", nullptr, &file);
    EXPECT_STREQ(file, "y");
    heap_release(file);
}

TEST(UtilPaths, EnsureExtension)
{
    struct Row {
        const char *name;
        const char *extension;
        const char *want;
    };
    // The extension is compared without regard to case, so set.ZRS stays as it is. It needs a dot
    // with a name before it: zrs and .zrs both count as names without an extension and get one. An
    // empty or null extension changes nothing.
    const Row rows[] = {
        {"set.ZRS", "zrs", "set.ZRS"}, {"set", "zrs", "set.zrs"}, {"zrs", "zrs", "zrs.zrs"},
        {".zrs", "zrs", ".zrs.zrs"},   {"a.zrs", "zrs", "a.zrs"}, {"name", "", "name"},
        {"name", nullptr, "name"},
    };
    for (const Row &row : rows) {
        // The first variant takes the address of the pointer and may replace the string, so the
        // pointer must be a heap string and is released as it stands after the call. The second
        // leaves its input alone and returns a new string.
        char *name = heap_copy_string(row.name);
        EXPECT_EQ(util_ensure_extension(&name, row.extension), 0);
        EXPECT_STREQ(name, row.want) << row.name;
        heap_release(name);
        char *copy = util_with_extension(row.name, row.extension);
        EXPECT_STREQ(copy, row.want) << row.name;
        heap_release(copy);
    }
    // Here set.zrs takes seven characters and a terminating zero, which fills the eight bytes
    // exactly.
    char fixed[8] = "set";
    EXPECT_EQ(util_ensure_extension_fixed(fixed, "zrs", sizeof fixed), 0);
    EXPECT_STREQ(fixed, "set.zrs");
    char tight[8] = "sets";
    EXPECT_GT(util_ensure_extension_fixed(tight, "zrs", sizeof tight), 0); // needs 9 bytes
    // When the result doesn't fit, the name is left whole rather than cut short.
    EXPECT_STREQ(tight, "sets");
}

class UtilFindPath : public ::testing::Test {
protected:
    // The folder must stay declared before the two paths, because their initialisers call it and
    // members are initialised in order of declaration.
    test::TempDir dir;
    std::string one = dir.file("one");
    std::string two = dir.file("two");
    void SetUp() override
    {
        hostfs_mkdir(one.c_str());
        hostfs_mkdir(two.c_str());
    }
    void touch(const std::string &path) { std::ofstream(path) << "x"; }
};

TEST_F(UtilFindPath, SearchesEntriesInOrder)
{
    // The second entry ends in a slash, yet the path found must have a single slash before the
    // name.
    std::string list = one + ";" + two + "/";
    EXPECT_EQ(util_find_path("kernal", list.c_str(), 4), nullptr);
    touch(two + "/kernal");
    char *found = util_find_path("kernal", list.c_str(), 4);
    EXPECT_EQ(found, two + "/kernal");
    heap_release(found);
    // Now both folders hold the file, and the earlier entry of the list wins.
    touch(one + "/kernal");
    found = util_find_path("kernal", list.c_str(), 4);
    EXPECT_EQ(found, one + "/kernal");
    heap_release(found);
    EXPECT_EQ(util_find_path("kernal", nullptr, 4), nullptr);
}

TEST_F(UtilFindPath, NamesWithAFolderAreCleanedNotChecked)
{
    char *cwd = hostfs_getcwd();
    ASSERT_NE(cwd, nullptr);
    std::string here = cwd;
    heap_release(cwd);
    // A name with a slash in it bypasses the search list. It is made absolute from the current
    // folder and returned although no such file exists.
    char *found = util_find_path("sub/file", nullptr, 4);
    EXPECT_EQ(found, here + "/sub/file");
    heap_release(found);

    struct Row {
        const char *in;
        const char *want;
    };
    // A step up removes the part before it, and at the root it has no effect: /a/b/../../.. loses
    // b, then a, and stays at /.
    const Row rows[] = {{"/a//b///c", "/a/b/c"}, {"/a/./b", "/a/b"}, {"/a/x/../b", "/a/b"},
                        {"/../../a", "/a"},       {"/a/b/..", "/a"},  {"/a/b/../../..", "/"}};
    for (const Row &row : rows) {
        found = util_find_path(row.in, nullptr, 0);
        EXPECT_STREQ(found, row.want) << row.in;
        heap_release(found);
    }
}

TEST(HostFs, Wrappers)
{
    test::TempDir dir;
    std::string sub = dir.file("sub");
    EXPECT_EQ(hostfs_mkdir(sub.c_str()), 0);
    EXPECT_EQ(hostfs_mkdir(sub.c_str()), -1);
    // The error is tested straight after the failing call, before another call can change errno.
    EXPECT_EQ(hostfs_errno_is(HOSTFS_ERR_EXISTS), 1);
    EXPECT_EQ(hostfs_errno_is(HOSTFS_ERR_NO_ENTRY), 0);
    std::size_t size = 99;
    int is_folder = 0;
    EXPECT_EQ(hostfs_stat(sub.c_str(), &size, &is_folder), 0);
    EXPECT_EQ(is_folder, 1);
    std::string file = dir.file("f");
    std::ofstream(file) << "abc";
    EXPECT_EQ(hostfs_stat(file.c_str(), &size, &is_folder), 0);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(is_folder, 0);
    EXPECT_EQ(hostfs_access(file.c_str(), 6), 0);
    EXPECT_EQ(hostfs_rename(file.c_str(), (file + "2").c_str()), 0);
    // Both outputs of the stat call may be null when just the existence matters.
    EXPECT_EQ(hostfs_stat(file.c_str(), nullptr, nullptr), -1);
    EXPECT_EQ(hostfs_unlink(file.c_str()), -1);
    EXPECT_EQ(hostfs_errno_is(HOSTFS_ERR_NO_ENTRY), 1);

    hostfs_dir *listing = hostfs_dir_open(dir.path().c_str());
    ASSERT_NE(listing, nullptr);
    std::vector<std::string> names;
    while (const char *name = hostfs_dir_next(listing)) {
        names.emplace_back(name);
    }
    hostfs_dir_close(listing);
    // A folder is listed in no fixed order, so the names are sorted before the comparison. The
    // listing includes the two dot entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "f2", "sub"}));
    EXPECT_EQ(hostfs_dir_open(dir.file("absent").c_str()), nullptr);

    char *cwd = hostfs_getcwd();
    ASSERT_NE(cwd, nullptr);
    EXPECT_EQ(hostfs_chdir(sub.c_str()), 0);
    char *now = hostfs_getcwd();
    // The temporary folder may be reached through a symbolic link, while the current folder is
    // reported with links resolved; the expected path is resolved as well.
    EXPECT_EQ(std::string(now), std::filesystem::canonical(sub).string());
    // The old folder must be current again before the temporary one is removed, and for later
    // tests that use relative names.
    EXPECT_EQ(hostfs_chdir(cwd), 0);
    heap_release(cwd);
    heap_release(now);
    EXPECT_GE(hostfs_path_limit(), 259);
}

} // namespace
} // namespace ktr
