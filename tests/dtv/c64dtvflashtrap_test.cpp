// Flash file-system traps, through the headless C64DTV running a flash image of ours whose KERNAL
// has the flash loader's calls where the traps look for them: a host file of the folder arrives in
// RAM at the address the loader gives, with the directory entries the KERNAL expects; names that
// would leave the folder are not opened; `FlashTrueFS` leaves the KERNAL's own routines to run; the
// C64 ROMs in the flash have no place for the traps.
#include "dtv/c64dtvflashtrap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/charset.h"
#include "tests/dtv/dtv_run.h"

namespace ktr {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

void write_file(const fs::path &path, const bytes &content)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(content.data()), static_cast<std::streamsize>(content.size()));
}

// What the loader kept: three directory entries, then X, Y, $FB-$FD, $AE, $AF, then the marks of
// the KERNAL's own routines; and three bytes of RAM at $015000.
struct loader_result {
    bytes entries;
    bytes after_load;
    bytes marks;
    bytes loaded;
    std::string out;
};

class FlashTraps : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (test::dtv_rom_folder().empty()) {
            GTEST_SKIP() << "the cbm ROM set is not in the shared folder";
        }
        folder = fs::path(tmp.path()) / "fs";
        fs::create_directories(folder / "sub");
        write_file(folder / "hello", {0x00, 0x40, 'A', 'B', 'C'});
        write_file(folder / "sub" / "inner", {0x00, 0x40, 'I', 'N', 'N'});
        write_file(fs::path(tmp.path()) / "secret", {0x00, 0x40, 'S', 'E', 'C'});
    }

    // A 2 MB flash image with the loader as its KERNAL and the name (PETSCII) in its parameter
    // block, loading to $015000.
    std::string image_with_name(const std::string &name)
    {
        bytes image(0x200000, 0xFF);
        const std::vector<unsigned char> loader = test::read_file_bytes(test::asm_fixture("flash_loader"));
        EXPECT_EQ(loader.size(), 0x2002u);
        std::copy(loader.begin() + 2, loader.end(), image.begin() + 0xE000);
        image[0xE100] = static_cast<std::uint8_t>(name.size());
        image[0xE101] = 0x00;
        image[0xE102] = 0x50;
        image[0xE103] = 0x01;
        std::copy(name.begin(), name.end(), image.begin() + 0xE104);
        const std::string path = tmp.file("flash.bin");
        write_file(path, image);
        return path;
    }

    loader_result run(const std::string &name, const std::string &options)
    {
        const std::string monitor = "m c100 c17f; bank ram01; m 5000 5002";
        const test::command_result r = test::dtv_run(
            tmp.path().string(), "--frames 4 --warp --monitor-frame 3 --monitor " + test::shell_quoted(monitor) +
                            " -- -c64dtvromimage '" + image_with_name(name) + "' -fsflash '" + folder.string() +
                            "' " + options);
        loader_result l;
        l.out = r.out;
        const bytes all = test::listed_bytes(r.out, 0xC100, 0x80);
        if (all.size() == 0x80) {
            l.entries.assign(all.begin(), all.begin() + 96);
            l.after_load.assign(all.begin() + 0x60, all.begin() + 0x67);
            l.marks.assign(all.begin() + 0x70, all.begin() + 0x72);
        }
        l.loaded = test::listed_bytes(r.out, 0x5000, 3);
        return l;
    }

    test::TempDir tmp;
    fs::path folder;
};

bytes entry_of(const bytes &entries, int n)
{
    return entries.size() < 96 ? bytes{} : bytes(entries.begin() + 32 * n, entries.begin() + 32 * (n + 1));
}

TEST_F(FlashTraps, AHostFileArrivesWhereTheLoaderSays)
{
    const loader_result l = run("HELLO", "+trueflashfs");
    ASSERT_EQ(l.entries.size(), 96u) << l.out;
    bytes found(32, 0x00);
    const std::string name = "HELLO";
    std::copy(name.begin(), name.end(), found.begin());
    found[24] = 0x11;
    found[25] = 0x10;
    found[26] = 0x02;
    found[27] = 0x00;
    found[28] = 0x40;
    EXPECT_EQ(entry_of(l.entries, 0), found);
    EXPECT_EQ(entry_of(l.entries, 1), bytes(32, 0x00)) << "after the entry";
    EXPECT_EQ(entry_of(l.entries, 2), bytes(32, 0xFF)) << "no more entries";
    EXPECT_EQ(l.loaded, (bytes{'A', 'B', 'C'})) << "the body after the two bytes of load address";
    EXPECT_EQ(l.after_load, (bytes{0x03, 0x50, 0x03, 0x50, 0x01, 0x03, 0x50})) << "X, Y, $FB-$FD, $AE, $AF";
    EXPECT_EQ(l.marks, (bytes{0xFF, 0xFF})) << "the KERNAL's own routines did not run";
}

TEST_F(FlashTraps, ANameThatWouldLeaveTheFolderIsNotOpened)
{
    // The absolute name in PETSCII, so that the host would see the file's real path.
    std::string outside = (fs::path(tmp.path()) / "secret").string();
    petscii_convert_string(outside.data(), PETSCII_FROM_HOST);
    for (const std::string &name : {std::string("../SECRET"), std::string("SUB/INNER"), outside,
                                    std::string("C:HELLO"), std::string("..")}) {
        const loader_result l = run(name, "+trueflashfs");
        ASSERT_EQ(l.entries.size(), 96u) << name << "\n" << l.out;
        EXPECT_EQ(entry_of(l.entries, 0), bytes(32, 0x00)) << name << ": as a file not found";
        EXPECT_EQ(entry_of(l.entries, 1), bytes(32, 0xFF)) << name;
        EXPECT_EQ(l.after_load, (bytes{0x00, 0x50, 0x00, 0x50, 0x01, 0x00, 0x50})) << name << ": nothing loaded";
        EXPECT_EQ(l.loaded, (bytes{0, 0, 0})) << name;
    }
}

TEST_F(FlashTraps, WithTheTrueFlashFileSystemTheKernalsOwnRoutinesRun)
{
    const loader_result l = run("HELLO", "");
    ASSERT_EQ(l.marks.size(), 2u) << l.out;
    EXPECT_EQ(l.marks, (bytes{0xAA, 0xBB}));
    EXPECT_EQ(l.loaded, (bytes{0, 0, 0}));
}

TEST_F(FlashTraps, TheC64RomsInTheFlashHaveNoPlaceForTheTraps)
{
    const test::command_result r = test::dtv_run(tmp.path().string(), "--frames 2 --warp -- +trueflashfs");
    EXPECT_NE(r.out.find("Incorrect checkbyte for trap `FlashSeekNext'.  Not installed."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Incorrect checkbyte for trap `FlashLoadBody'.  Not installed."), std::string::npos);
}

TEST_F(FlashTraps, TheProgramServesHostFilesInConsoleMode)
{
    const std::string image = image_with_name("HELLO");
    const std::string cmd = "cd '" + tmp.path().string() + "' && printf 'm c100 c11f\\nbank ram01\\nm 5000 5002\\nr\\nquit\\n' | HOME='" +
                            tmp.path().string() + "' XDG_CONFIG_HOME='" + tmp.path().string() + "' " +
                            test::bin_program("ktrdtv").string() + " -console -directory '" + test::dtv_rom_folder() +
                            "/C64' -c64dtvromimage '" + image + "' -fsflash '" + folder.string() +
                            "' +trueflashfs -initbreak 0xe0f0 2>/dev/null";
    const test::command_result r = test::run_command(cmd);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::listed_bytes(r.out, 0xC100, 5), (bytes{'H', 'E', 'L', 'L', 'O'})) << r.out;
    EXPECT_EQ(test::listed_bytes(r.out, 0x5000, 3), (bytes{'A', 'B', 'C'})) << r.out;
    EXPECT_NE(r.out.find("R3 R4 R5 R6 R7 R8 R9 R10 R11 R12 R13 R14 R15 ACM XYM\n"), std::string::npos) << r.out;
}

TEST(FlashTrapNames, OnlyPlainNamesInsideTheFolder)
{
    struct row {
        const char *name;
        bool allowed;
    };
    const row rows[] = {{"hello", true},   {"a.prg", true},   {"", false},     {".", false},
                        {"..", false},     {"a..b", false},   {"../x", false}, {"/etc/x", false},
                        {"sub/x", false},  {"sub\\x", false}, {"c:x", false},  {"x:", false}};
    for (const row &r : rows) {
        EXPECT_EQ(c64dtv_flashtrap_name_allowed(r.name), r.allowed) << '"' << r.name << '"';
    }
}

} // namespace
} // namespace ktr
