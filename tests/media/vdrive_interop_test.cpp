// Images exchanged with cbmconvert, an independent tool: files our virtual drive writes extract byte for byte,
// and images it makes read back here.
#include "tests/media/vdrive_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ktr {
namespace {

using test::VDriveDisk;

// Asks the shell to look the tool up; command -v exits with 0 only when it finds the name. Both
// tests call this first and skip otherwise, so a host without the tool reports a skip, not a
// failure.
bool have_cbmconvert()
{
    return std::system("command -v cbmconvert >/dev/null 2>&1") == 0;
}

// The cd happens in the child shell, so the test process keeps its own directory. If the cd fails,
// && stops the command from running in the wrong place and the result is not 0.
int run_in(const std::filesystem::path &dir, const std::string &command)
{
    std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str());
}

void write_host_file(const std::filesystem::path &path, const std::vector<uint8_t> &data)
{
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // tool finds the file complete.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(VDriveInterop, FilesWeWriteExtractByteForByte)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    VDriveDisk d(DISK_IMAGE_TYPE_D64, "OURS,42");
    // 5000 bytes take 19 full blocks of 254 and 174 bytes of a twentieth, so the block chain is
    // tested as well as the contents. Different salts make a mix-up of the files visible.
    auto program = test::program_bytes(5000, 3);
    auto seq = test::program_bytes(700, 9);
    auto tiny = std::vector<uint8_t>{0x01, 0x08, 0x42};
    ASSERT_EQ(0, d.save("HELLO", program));
    ASSERT_EQ(0, d.save("NOTES,S,W", seq, 2));
    ASSERT_EQ(0, d.save("TINY", tiny));
    // A replaced and a scratched file leave no trace.
    ASSERT_EQ(0, d.save("GONE", test::program_bytes(900)));
    d.command("S:GONE");
    ASSERT_EQ(0, d.save("@:TINY", tiny));
    // The image must be closed before another process reads it. The directory belongs to d and
    // stays, and the destructor's second detach returns at once.
    d.detach();

    std::filesystem::path out = d.dir().path() / "out";
    std::filesystem::create_directory(out);
    ASSERT_EQ(0, run_in(out, "cbmconvert -N -d '" + d.path() + "'"));
    EXPECT_EQ(program, test::read_file_bytes(out / "hello.prg"));
    EXPECT_EQ(seq, test::read_file_bytes(out / "notes.seq"));
    EXPECT_EQ(tiny, test::read_file_bytes(out / "tiny.prg"));
    EXPECT_FALSE(std::filesystem::exists(out / "gone.prg"));
    // The count also catches a leftover extracted under a name not looked for above.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(out)) {
        files++;
    }
    EXPECT_EQ(3u, files);
}

TEST(VDriveInterop, ImagesTheToolMakesReadBack)
{
    if (!have_cbmconvert()) {
        GTEST_SKIP() << "cbmconvert is not installed (Debian package cbmconvert)";
    }
    struct row {
        const char *option;
        unsigned type;
        int free_empty;
    };
    const row rows[] = {{"-D4", DISK_IMAGE_TYPE_D64, 664}, {"-D7", DISK_IMAGE_TYPE_D71, 1328},
                        {"-D8", DISK_IMAGE_TYPE_D81, 3160}};
    for (const row &r : rows) {
        test::TempDir dir;
        // 20 full blocks and 17 bytes make 21 blocks; small takes one. Together they are the 22
        // subtracted from free_empty below, for example 664 - 22 = 642 on a D64.
        auto big = test::program_bytes(254 * 20 + 17, 5);
        auto small = test::program_bytes(40, 6);
        write_host_file(dir.path() / "big", big);
        write_host_file(dir.path() / "small", small);
        ASSERT_EQ(0, run_in(dir.path(), std::string("cbmconvert -n ") + r.option + " made.img big small"))
            << r.option;
        VDriveDisk d(dir.file("made.img"), 8);
        ASSERT_EQ(r.type, d.image.type) << r.option;
        EXPECT_EQ(big, d.load("BIG")) << r.option;
        EXPECT_EQ(small, d.load("SMALL")) << r.option;
        auto listing = d.load("$");
        // Four lines of 32 bytes: header, two files, blocks free. Each line's number is low byte
        // first at offset 2 of its 32 bytes, so at 34, 66 and 98.
        ASSERT_EQ(32u * 4, listing.size()) << r.option;
        EXPECT_EQ(21, listing[34] | listing[35] << 8) << r.option;
        EXPECT_EQ(1, listing[66] | listing[67] << 8) << r.option;
        EXPECT_EQ(r.free_empty - 22, listing[98] | listing[99] << 8) << r.option;
        // Validation agrees with the tool's BAM.
        d.command("V");
        EXPECT_EQ("00, OK,00,00\r", d.status()) << r.option;
        EXPECT_EQ(r.free_empty - 22, d.free_blocks()) << r.option;
        // And the tool reads what we add to its image.
        ASSERT_EQ(0, d.save("ADDED", small));
        d.detach();
        std::filesystem::create_directory(dir.path() / "out");
        ASSERT_EQ(0, run_in(dir.path() / "out", "cbmconvert -N -d ../made.img")) << r.option;
        EXPECT_EQ(small, test::read_file_bytes(dir.path() / "out" / "added.prg")) << r.option;
        // The tool's own file must also survive our validation and the added file.
        EXPECT_EQ(big, test::read_file_bytes(dir.path() / "out" / "big.prg")) << r.option;
    }
}

} // namespace
} // namespace ktr
