// Tests of host files as CBM files: P00 names and headers, raw files, wildcards, rename and remove.
#include "media/hostfile.h"
#include "media/plainfile.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ktr {
namespace {

// An existing file is truncated and replaced, and an empty vector still creates the file, which
// the name tests use to occupy a host name. The temporary stream closes at the end of the
// statement, so the bytes are in the file before the next call looks at the folder.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the expected P00 layout: the signature in bytes 0 to 6, a zero, the name from byte 8,
// zero fill up to byte 25, and the data from byte 26. The name is copied without a length check,
// so it has to fit in bytes 8 to 25.
std::vector<uint8_t> p00_file(const char *cbm_name, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> f(26 + data.size(), 0);
    std::memcpy(f.data(), "C64File", 7);
    std::memcpy(f.data() + 8, cbm_name, std::strlen(cbm_name));
    for (size_t i = 0; i < data.size(); i++) {
        f[26 + i] = data[i];
    }
    return f;
}

// Reads byte by byte until a read gives anything but 1, so end of file and a read error look
// alike. The handle stays open and the caller closes it.
std::vector<uint8_t> read_handle(host_file_handle *h)
{
    std::vector<uint8_t> out;
    uint8_t b;
    while (hostfile_read(h, &b, 1) == 1) {
        out.push_back(b);
    }
    return out;
}

TEST(HostFile, P00HostNames)
{
    test::TempDir dir;
    const char *d = dir.path().c_str();
    // A space becomes an underscore and the dash is dropped, which brings nine characters down to
    // eight.
    EXPECT_EQ("MY_GAME2.P00", p00_build_host_name("MY GAME-2", 2, d));
    // Twelve letters lose the vowels I, E and A, and the nine that remain are cut to eight.
    EXPECT_EQ("BCDFGHJK.S00", p00_build_host_name("ABCDEFGHIJKL", 1, d));
    // Shortening stops as soon as eight characters remain: the separator goes, then both letters O
    // from the right, while the E survives.
    EXPECT_EQ("HELLWRLD.P00", p00_build_host_name("HELLO WORLD", 2, d));
    EXPECT_EQ("_.U00", p00_build_host_name("!!!", 3, d));
    EXPECT_EQ("SHORT.R00", p00_build_host_name("short", 4, d));
    write_file(dir.file("HELLWRLD.P00"), {});
    // The folder argument matters here: the number in the extension rises past names already on
    // disk, so each file has to exist before the next call.
    EXPECT_EQ("HELLWRLD.P01", p00_build_host_name("HELLO WORLD", 2, d));
    write_file(dir.file("HELLWRLD.P01"), {});
    EXPECT_EQ("HELLWRLD.P02", p00_build_host_name("HELLO WORLD", 2, d));

    EXPECT_EQ(2, p00_type_of_name("GAME.P00"));
    // Case is ignored and any two digits will do; 0 is a valid type (D), so only -1 means that the
    // name is no P00 name.
    EXPECT_EQ(1, p00_type_of_name("x.s17"));
    EXPECT_EQ(0, p00_type_of_name("X.D00"));
    EXPECT_EQ(-1, p00_type_of_name("GAME.PRG"));
    EXPECT_EQ(-1, p00_type_of_name("GAME.P0"));
    EXPECT_EQ(-1, p00_type_of_name("GAME.X00"));
}

TEST(HostFile, P00FilesAreFoundByTheirHeaderName)
{
    test::TempDir dir;
    const char *d = dir.path().c_str();
    write_file(dir.file("OTHER.P00"), p00_file("SOMETHING", {1, 2, 3}));
    // These 27 bytes are longer than the 26-byte header, so the file is turned down for its
    // signature and not for being too short.
    write_file(dir.file("TEST.P00"), {'N', 'o', 't', ' ', 'a', ' ', 'P', '0', '0', ' ', 'f', 'i', 'l', 'e', ' ', 'a',
                                      't', ' ', 'a', 'l', 'l', ',', ' ', 'n', 'o', '!', '!'});
    host_file_handle *h = hostfile_open("SOMETHING", d, HOSTFILE_FLAG_P00, 0, 2);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(HOSTFILE_P00, h->format);
    EXPECT_EQ("SOMETHING", h->name);
    EXPECT_EQ(2, h->type);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), read_handle(h));
    hostfile_close(h);
    EXPECT_EQ(nullptr, hostfile_open("OTHER", d, HOSTFILE_FLAG_P00, 0, 2)) << "the host name does not count";
    EXPECT_EQ(nullptr, hostfile_open("SOME*", d, HOSTFILE_FLAG_RAW, 0, 2)) << "raw names are host names";
    h = hostfile_open("SOME*", d, HOSTFILE_FLAG_P00, 0, 2);
    ASSERT_NE(nullptr, h);
    hostfile_close(h);

    // A file with a P00 name but no P00 header opens only raw, under its host name.
    EXPECT_EQ(nullptr, hostfile_open("TEST.P00", d, HOSTFILE_FLAG_P00, HOSTFILE_MODE_HOST_NAME, 2));
    h = hostfile_open("TEST.P00", d, HOSTFILE_FLAG_P00 | HOSTFILE_FLAG_RAW, HOSTFILE_MODE_HOST_NAME, 2);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(HOSTFILE_RAW, h->format);
    hostfile_close(h);
}

TEST(HostFile, WritesP00AndRawFiles)
{
    test::TempDir dir;
    const char *d = dir.path().c_str();
    host_file_handle *h = hostfile_open("MY GAME-2", d, HOSTFILE_FLAG_P00, 1, 2);
    ASSERT_NE(nullptr, h);
    const uint8_t data[] = {0x01, 0x08, 0xaa};
    EXPECT_EQ(3u, hostfile_write(h, data, 3));
    hostfile_close(h);
    auto bytes = test::read_file_bytes(dir.path() / "MY_GAME2.P00");
    // Comparing the whole file also checks the stored name, which keeps the space and dash that
    // the host name lost, and the zero fill.
    EXPECT_EQ(p00_file("MY GAME-2", {0x01, 0x08, 0xaa}), bytes);

    // Raw: the PETSCII name becomes host text ("HELLO" is "hello" on the host).
    h = hostfile_open("HELLO", d, HOSTFILE_FLAG_RAW, 1, 2);
    ASSERT_NE(nullptr, h);
    hostfile_write(h, data, 3);
    hostfile_close(h);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "hello"));

    // "*" opens the first plain file of the listing, never a folder.
    std::filesystem::create_directory(dir.path() / "sub");
    // With the P00 file gone, "hello" is the only plain file left, so the result does not depend
    // on the order of the listing.
    std::filesystem::remove(dir.path() / "MY_GAME2.P00");
    h = hostfile_open("*", d, HOSTFILE_FLAG_RAW, 0, 2);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x08, 0xaa}), read_handle(h));
    hostfile_close(h);
}

TEST(HostFile, RenameAndRemove)
{
    test::TempDir dir;
    const char *d = dir.path().c_str();
    write_file(dir.file("GAME.P00"), p00_file("GAME", {7}));
    write_file(dir.file("old"), {1});
    write_file(dir.file("taken"), {2});

    // Renaming a P00 file changes two names: the one in the header, proved by opening "NEW NAME",
    // and the host name, which is built anew as NEW_NAME.P00.
    EXPECT_EQ(0, hostfile_rename("GAME", "NEW NAME", d, HOSTFILE_FLAG_P00 | HOSTFILE_FLAG_RAW));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "GAME.P00"));
    host_file_handle *h = hostfile_open("NEW NAME", d, HOSTFILE_FLAG_P00, 0, 2);
    ASSERT_NE(nullptr, h);
    hostfile_close(h);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "NEW_NAME.P00"));

    EXPECT_EQ(2, hostfile_rename("OLD", "TAKEN", d, HOSTFILE_FLAG_RAW)) << "no silent overwrite";
    EXPECT_EQ(std::vector<uint8_t>{2}, test::read_file_bytes(dir.path() / "taken"));
    // This also shows that the refused rename left "old" in place.
    EXPECT_EQ(0, hostfile_rename("OLD", "FRESH", d, HOSTFILE_FLAG_RAW));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "fresh"));
    EXPECT_EQ(1, hostfile_rename("NOPE", "X", d, HOSTFILE_FLAG_RAW | HOSTFILE_FLAG_P00));

    // Removal answers 4 when a file was deleted and 1 when nothing matched, unlike rename, where 0
    // is success.
    EXPECT_EQ(4, hostfile_remove("NEW*", d, HOSTFILE_FLAG_P00));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "NEW_NAME.P00"));
    EXPECT_EQ(4, hostfile_remove("FRESH", d, HOSTFILE_FLAG_RAW));
    EXPECT_EQ(1, hostfile_remove("FRESH", d, HOSTFILE_FLAG_RAW | HOSTFILE_FLAG_P00));
}

} // namespace
} // namespace ktr
