// Tests of palettes and palette files: reading, its error messages, writing and the round trip.
#include "video/palette.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/winhost.h"
#include "tests/support/test_support.h"

namespace ktr {
namespace {

// Collects the debug-output lines of the logs while it lives.
class LogCapture {
public:
    // The hook gets this object's address, so the capture must stay where it was built until the
    // destructor runs. The destructor passes null for both arguments and does not put back a sink
    // that was set earlier.
    LogCapture() { winhost_set_debug_sink(&LogCapture::sink, this); }
    ~LogCapture() { winhost_set_debug_sink(nullptr, nullptr); }
    // Looks inside one captured line at a time, so a text spread over two log lines is not found.
    bool contains(const std::string &text) const
    {
        for (const std::string &l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::string> lines;

private:
    // Static, because the hook takes a plain function; the context pointer leads back to the
    // capture that was registered.
    static void sink(const char *line, void *context) { static_cast<LogCapture *>(context)->lines.push_back(line); }
};

class PaletteFile : public ::testing::Test {
protected:
    // Runs once, before the first test of this fixture. Tests outside the fixture have to open the
    // log themselves.
    static void SetUpTestSuite() { palette_open_log(); }

    std::string write(const std::string &name, const std::string &text)
    {
        const std::string path = dir.file(name);
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is returned. An existing file of the same name is replaced.
        std::ofstream(path) << text;
        return path;
    }

    // Gives n valid entries. Against a 16-entry palette, 15 leaves room for one more line, 17 is
    // one too many and 3 is too few.
    static std::string zero_lines(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            s += "0 0 0 0\n";
        }
        return s;
    }

    // A new fixture object is built for each test, so no test sees the files of another.
    test::TempDir dir;
};

TEST_F(PaletteFile, CommentAndBlankLinesAreSkipped)
{
    const std::string path = write("p.zpl", "# a comment\n\n   \n" + zero_lines(15) + "\tFF 80 0A F  \n");
    color_palette *p = palette_alloc(16, nullptr);
    // Non-zero values in entry 0 make the zeros expected below proof that the file replaced them.
    palette_set_entry(p, 0, 1, 2, 3, 4);
    ASSERT_EQ(palette_read_file(path.c_str(), p), 0);
    EXPECT_EQ(p->entries[0].red, 0);
    EXPECT_EQ(p->entries[0].dither, 0);
    EXPECT_EQ(p->entries[15].red, 0xFF);
    EXPECT_EQ(p->entries[15].green, 0x80);
    EXPECT_EQ(p->entries[15].blue, 0x0A);
    EXPECT_EQ(p->entries[15].dither, 0xF);
    palette_release(p);
}

// Each bad file leaves the target untouched and names the line (comment lines count).
TEST_F(PaletteFile, ErrorsNameTheLineAndLeaveThePaletteUnchanged)
{
    struct Row {
        std::string text;
        std::string message;
    };
    // Numbers are hexadecimal: 10 is 16 and exceeds the single dither digit, 100 is 256 and
    // exceeds a colour byte. A file without any text has its own message and is not reported as
    // having too few entries.
    const Row rows[] = {
        {"# c\n0 0 0 10\n", "p.zpl, 2: invalid value 10."},
        {"# c\n\n1 2 3\n", "p.zpl, 3: number expected."},
        {"100 0 0 0\n", "p.zpl, 1: invalid value 100."},
        {"1 2 3 4 5\n", "p.zpl, 1: garbage at end of line."},
        {"1 2 x 4\n", "p.zpl, 1: number expected."},
        {zero_lines(17), "p.zpl: too many entries, 16 expected."},
        {zero_lines(3), "p.zpl: too few entries, 3 found, 16 expected."},
        {"", "Could not read from palette file."},
    };
    for (const Row &row : rows) {
        const std::string path = write("p.zpl", row.text);
        color_palette *p = palette_alloc(16, nullptr);
        // The 9 must survive even where valid zero lines precede the error, as with 3 or 17
        // entries, so nothing may reach the palette before the whole file has been accepted.
        palette_set_entry(p, 0, 9, 9, 9, 9);
        // A capture for each row keeps a message of an earlier row from satisfying this one.
        LogCapture log;
        // The messages name the file as it was asked for.
        const std::string name = dir.file("p.zpl");
        EXPECT_EQ(palette_read_file(name.c_str(), p), -1) << row.text;
        EXPECT_TRUE(log.contains(row.message)) << row.message;
        EXPECT_TRUE(log.contains("Palette: Error - ")) << row.message;
        EXPECT_EQ(p->entries[0].red, 9);
        palette_release(p);
    }
}

TEST_F(PaletteFile, NameWithoutExtensionIsTriedWithZpl)
{
    write("mine.zpl", zero_lines(16));
    color_palette *p = palette_alloc(16, nullptr);
    LogCapture log;
    EXPECT_EQ(palette_read_file(dir.file("mine").c_str(), p), 0);
    EXPECT_TRUE(log.contains("Loading palette `" + dir.file("mine.zpl") + "'."));
    // Neither the plain name nor the one with the extension exists, so the read fails.
    EXPECT_EQ(palette_read_file(dir.file("absent").c_str(), p), -1);
    palette_release(p);
}

TEST(Palette, SetEntryChecksIndexAndNull)
{
    const char *names[] = {"Black", "White"};
    color_palette *p = palette_alloc(2, names);
    EXPECT_EQ(p->entries[1].name, "White");
    EXPECT_EQ(palette_set_entry(p, 1, 255, 255, 255, 0), 0);
    // Index 2 is one past the end of a two-entry palette.
    EXPECT_EQ(palette_set_entry(p, 2, 0, 0, 0, 0), -1);
    EXPECT_EQ(palette_set_entry(nullptr, 0, 0, 0, 0, 0), -1);
    palette_release(p);
    palette_release(nullptr);
}

TEST_F(PaletteFile, WrittenFormAndRoundTrip)
{
    const char *names[] = {"Black", "Light Blue"};
    color_palette *p = palette_alloc(2, names);
    // Entry 0 is never set, so its line in the file shows the zeros a new palette starts with.
    palette_set_entry(p, 1, 0x6C, 0x5E, 0xB5, 3);
    const std::string path = dir.file("out.zpl");
    ASSERT_EQ(palette_write_file(path.c_str(), p), 0);

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Colours are written with two digits and the dither with one. The names appear only as
    // comment lines, which the reader skips.
    EXPECT_EQ(text.str(), "#\n# ZELK Palette file\n#\n# Syntax:\n# Red Green Blue Dither\n#\n\n"
                          "# Black\n00 00 00 0\n\n"
                          "# Light Blue\n6C 5E B5 3\n\n");

    color_palette *q = palette_alloc(2, nullptr);
    ASSERT_EQ(palette_read_file(path.c_str(), q), 0);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(q->entries[i].red, p->entries[i].red);
        EXPECT_EQ(q->entries[i].green, p->entries[i].green);
        EXPECT_EQ(q->entries[i].blue, p->entries[i].blue);
        EXPECT_EQ(q->entries[i].dither, p->entries[i].dither);
    }
    palette_release(p);
    palette_release(q);
    // The palettes above are already released, so q is reused; assigning it inside the call keeps
    // the pointer for the release that follows.
    EXPECT_EQ(palette_write_file(dir.file("no/such/folder.zpl").c_str(), q = palette_alloc(1, nullptr)), -1);
    palette_release(q);
}

// The palettes that come with the program load as 16-colour palettes, with black first and white second.
TEST(PaletteData, ShippedPalettesLoad)
{
    // This test does not use the fixture, so its suite setup cannot be relied on to open the log.
    palette_open_log();
    for (const char *name : {"default.zpl", "measured.zpl", "measured-early.zpl"}) {
        const std::string path = test::bin_program(std::string("C64/") + name).string();
        color_palette *p = palette_alloc(16, nullptr);
        ASSERT_EQ(palette_read_file(path.c_str(), p), 0) << path;
        // A sum of zero needs all three colours to be zero, and 3 * 255 is reached only when all
        // three are at their maximum.
        EXPECT_EQ(p->entries[0].red + p->entries[0].green + p->entries[0].blue, 0) << name;
        EXPECT_EQ(p->entries[1].red + p->entries[1].green + p->entries[1].blue, 3 * 255) << name;
        EXPECT_GT(p->entries[6].blue, p->entries[6].red) << name;  // blue
        palette_release(p);
    }
}

}  // namespace
}  // namespace ktr
