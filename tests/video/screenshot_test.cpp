// Tests of the graphics output registry, the screenshot front end and the picture drivers: every driver's
// file of a synthetic PAL screen decoded by an independent tool, the file formats' details, failed writes,
// native saves and the pixel-format conversions.
#include "video/screenshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/resources.h"
#include "host/video_surface.h"
#include "host/winhost.h"
#include "tests/support/test_support.h"
#include "tests/video/shot_fixture.h"
#include "video/ddvideo.h"
#include "video/gfxoutput.h"
#include "video/pcxdrv.h"
#include "video/video_render.h"

namespace ktr {
namespace {

using test::current_screen;
using test::synthetic_screen;

// A function-local static, built on the first call and shared by the whole test program, so SetUp
// empties it before every test. The debug sink is a lambda without captures and reaches the lines
// through this function.
std::vector<std::string> &log_lines()
{
    static std::vector<std::string> lines;
    return lines;
}

// Texts passed to the third hook that SetUp installs, kept the same way as the log lines and
// emptied at the same moment.
std::vector<std::string> &error_boxes()
{
    static std::vector<std::string> boxes;
    return boxes;
}

// Searches for a substring, so whatever the log puts before or after the message does not matter.
// Lines logged since SetUp count, including those of earlier steps in the same test.
bool logged(const std::string &text)
{
    for (const std::string &l : log_lines()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A driver that keeps what the front end hands it.
screenshot_source seen_source;
// Not reset by the fixture: a test that checks the count must set it to 0 first.
int seen_saves = 0;
// Copies the whole structure, because FetchLineModesAndBadRequests goes on calling convert_line
// after screenshot_write has returned. It writes no file and returns 0, which the front end passes
// on as success.
int probe_save(screenshot_source *source, const char *)
{
    seen_source = *source;
    ++seen_saves;
    return 0;
}
// Filled by position: probe_save has to stay in the slot of the ordinary save function, and a
// field inserted before it in gfxoutput_driver would shift it. The object is a global because the
// registry is handed its address.
gfxoutput_driver probe_driver = {"PROBE", "Probe picture", nullptr, nullptr, nullptr, nullptr, probe_save, nullptr, nullptr};

// googletest builds a new fixture object for each test, so every test has its own screen and
// directory, while the registries and hooks are global and have to be set up and torn down by
// hand.
class Screenshots : public ::testing::Test {
protected:
    // The order matters: resources and options are registered once their registries are open, and
    // factory values are applied after both modules have registered theirs. A failed ASSERT here
    // makes googletest skip the test body but still run TearDown.
    void SetUp() override
    {
        log_lines().clear();
        error_boxes().clear();
        // Installed before the modules are set up, so that their own start-up messages are caught
        // too.
        winhost_set_debug_sink([](const char *line, void *) { log_lines().emplace_back(line); }, nullptr);
        ASSERT_EQ(resource_setup("C64"), 0);
        option_registry_open();
        ASSERT_EQ(screenshot_register_resources(), 0);
        ASSERT_EQ(gfxoutput_register_resources(), 0);
        ASSERT_EQ(screenshot_register_options(), 0);
        ASSERT_EQ(gfxoutput_register_options(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        gfxoutput_open_log();
        screenshot_setup();
        gfxoutput_register_drivers();
        // Static because the table is handed over by address and is used long after SetUp has
        // returned.
        static const gfxoutput_hooks hooks = {
            test::describe_current_screen, [] { return 50.125; },
            [](const char *text) { error_boxes().emplace_back(text); }};
        gfxoutput_set_hooks(&hooks);
        // The screen that the describing hook reports. A test that draws another screen must
        // redirect this pointer before it calls screenshot_write.
        current_screen() = &screen;
    }
    // The screen pointer is cleared first, since a test may have aimed it at a local screen that
    // no longer exists. The sink goes last, so messages logged during the teardown still have
    // somewhere to go.
    void TearDown() override
    {
        current_screen() = nullptr;
        gfxoutput_release();
        gfxoutput_set_hooks(nullptr);
        option_registry_free();
        resource_teardown();
        winhost_set_debug_sink(nullptr, nullptr);
    }
    // gfxoutput_next_driver() takes no argument, so the registry itself remembers the position.
    // Two walks cannot be interleaved.
    std::vector<std::string> driver_names()
    {
        std::vector<std::string> names;
        for (gfxoutput_driver *d = gfxoutput_first_driver(); d != nullptr; d = gfxoutput_next_driver()) {
            names.emplace_back(d->name);
        }
        return names;
    }
    synthetic_screen screen;
    test::TempDir dir;
};

TEST_F(Screenshots, DriversAreRegisteredInOrderAndFoundByNameOrDisplayName)
{
    // The full list in registration order. The entries of absent libraries are taken out below,
    // and what remains must match exactly, so a driver that is added or moved needs a change here.
    std::vector<std::string> expected = {"BMP", "GIF", "IFF", "PCX", "PNG", "PPM", "FFMPEG"};
    std::vector<std::string> names = driver_names();
    // The library drivers exist only where their libraries load.
    if (std::find(names.begin(), names.end(), "GIF") == names.end()) {
        // GIF is the second entry, hence begin() + 1; inserting a driver before it would make this
        // erase the wrong one.
        expected.erase(expected.begin() + 1);
    }
    if (names.empty() || names.back() != "FFMPEG") {
        expected.pop_back();
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(gfxoutput_driver_count(), static_cast<int>(expected.size()));

    gfxoutput_driver *png = gfxoutput_find_driver("PNG");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(gfxoutput_find_driver("PNG screenshot"), png);
    EXPECT_EQ(png->save_native != nullptr, true);
    EXPECT_EQ(gfxoutput_find_driver("IFF")->save_native, nullptr);
    // The search is case-sensitive: "png" matches neither the name nor the display name, and the
    // miss is logged. The front end then returns -1 for the same name.
    EXPECT_EQ(gfxoutput_find_driver("png"), nullptr);
    EXPECT_TRUE(logged("Requested graphics output driver png not found.")) << log_lines().size();
    EXPECT_EQ(screenshot_write("png", dir.file("x").c_str(), screen.canvas), -1);
}

TEST_F(Screenshots, TheSourceCoversEveryDisplayedLineAndAWidthRoundedToFour)
{
    gfxoutput_add_driver(&probe_driver);
    seen_saves = 0;
    ASSERT_EQ(screenshot_write("PROBE", "x", screen.canvas), 0);
    ASSERT_EQ(seen_saves, 1);
    EXPECT_EQ(seen_source.width, 384u);
    // Both end lines count: 287 - 16 + 1 = 272.
    EXPECT_EQ(seen_source.height, 272u);  // lines 16 to 287
    EXPECT_EQ(seen_source.first_line, 16u);
    EXPECT_EQ(seen_source.first_x, 8u);
    EXPECT_EQ(seen_source.dpi_x, 100u);
    // The sixteen palette entries map to themselves, and indices past the palette map to 0.
    EXPECT_EQ(seen_source.color_map[15], 15);
    EXPECT_EQ(seen_source.color_map[16], 0);

    synthetic_screen wide(403, 20, 2, 17);
    current_screen() = &wide;
    ASSERT_EQ(screenshot_write("PROBE", "x", wide.canvas), 0);
    EXPECT_EQ(seen_source.width, 400u);
    EXPECT_EQ(seen_source.height, 16u);

    // Only the canvas the machine knows can be described.
    display_canvas *stranger = video_canvas_alloc();
    EXPECT_EQ(screenshot_write("PROBE", "x", stranger), -1);
    EXPECT_TRUE(logged("Retrieving screen geometry failed."));
    video_canvas_release(stranger);
}

TEST_F(Screenshots, FetchLineModesAndBadRequests)
{
    gfxoutput_add_driver(&probe_driver);
    ASSERT_EQ(screenshot_write("PROBE", "x", screen.canvas), 0);
    screenshot_source s = seen_source;
    // Sized for the largest mode, RGB32 with four bytes a pixel. The other modes fill just the
    // front part.
    std::vector<uint8_t> line(384 * 4, 0xAA);
    s.convert_line(&s, line.data(), 45, SCREENSHOT_MODE_PALETTE);  // picture line 45 = frame line 61
    EXPECT_EQ(line[0], test::kBorder);
    EXPECT_EQ(line[33], test::kBackground);
    EXPECT_EQ(line[41], test::kText);
    s.convert_line(&s, line.data(), 45, SCREENSHOT_MODE_RGB32);
    // Pixel 41 is the text pixel of the palette check above, now starting at byte 4 x 41 = 164.
    // The fourth byte is 0, the inverted alpha of an opaque pixel.
    EXPECT_EQ(std::vector<uint8_t>(line.begin() + 4 * 41, line.begin() + 4 * 42),
              (std::vector<uint8_t>{255, 255, 255, 0}));
    s.convert_line(&s, line.data(), 45, SCREENSHOT_MODE_RGB24);
    EXPECT_EQ(std::vector<uint8_t>(line.begin() + 3 * 33, line.begin() + 3 * 34), (std::vector<uint8_t>{64, 49, 141}));

    // Filled again so that a write by a refused request would show. Lines run from 0 to 271, which
    // makes 272 the first one out of range, and 3 is no known mode.
    std::fill(line.begin(), line.end(), 0xAA);
    s.convert_line(&s, line.data(), 272, SCREENSHOT_MODE_PALETTE);
    s.convert_line(&s, line.data(), 0, 3);
    EXPECT_EQ(line[0], 0xAA);
    // Compared letter by letter with the message as it is logged, so the two texts have to be
    // changed together.
    EXPECT_TRUE(logged("Invalild line `272' request."));
    EXPECT_TRUE(logged("Invalid mode 3."));
}

// The extension serves twice: it ends the file name and it selects the outside decoder.
struct format_case {
    const char *driver;
    const char *extension;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// format_case. Without it, failures would print the raw bytes of the structure.
void PrintTo(const format_case &c, std::ostream *os)
{
    *os << c.driver;
}

// The parameter interface is mixed in separately because the Screenshots fixture is a plain Test
// that the TEST_F cases share.
class EveryDriver : public Screenshots, public ::testing::WithParamInterface<format_case> {
protected:
    bool have_driver() { return gfxoutput_find_driver(GetParam().driver) != nullptr; }
};

// The whole picture, decoded by ImageMagick (netpbm for IFF), equals the screen pixel for pixel.
TEST_P(EveryDriver, WritesTheScreenAsAnOutsideReaderSeesIt)
{
    const format_case c = GetParam();
    if (!have_driver()) {
        GTEST_SKIP() << c.driver << " driver not available (library missing)";
    }
    // Checked before anything is written: without the decoder the picture could not be compared,
    // so the test is skipped, not passed.
    if (!test::tool_available(test::decoder_of(c.extension).c_str())) {
        GTEST_SKIP() << test::decoder_of(c.extension) << " is not installed";
    }
    const std::string base = dir.file("shot");
    // The name has no extension here, and the driver is expected to append a dot and its own.
    ASSERT_EQ(screenshot_write(c.driver, base.c_str(), screen.canvas), 0);
    const std::string file = base + "." + c.extension;
    ASSERT_TRUE(std::filesystem::exists(file));
    auto img = test::decode_picture(file, c.extension);
    ASSERT_TRUE(img.has_value()) << "could not decode " << file;
    ASSERT_EQ(img->width, 384);
    ASSERT_EQ(img->height, 272);
    // Border, background and text at sample pixels, then every pixel.
    const auto color = [](uint8_t i) { return std::array<uint8_t, 3>{test::kColors[i][0], test::kColors[i][1], test::kColors[i][2]}; };
    EXPECT_EQ(img->at(0, 0), color(test::kBorder));
    EXPECT_EQ(img->at(383, 271), color(test::kBorder));
    EXPECT_EQ(img->at(200, 150), color(test::kBackground));
    EXPECT_EQ(img->at(40, 44), color(test::kText));
    // Mismatches are counted and checked once. An expectation per pixel could print 384 x 272 =
    // 104448 failures.
    int wrong = 0;
    for (int y = 0; y < 272; ++y) {
        for (int x = 0; x < 384; ++x) {
            wrong += img->at(x, y) != color(screen.expected(static_cast<unsigned>(x), static_cast<unsigned>(y)));
        }
    }
    EXPECT_EQ(wrong, 0);

    // A name that ends with the extension is used as it is.
    const std::string named = dir.file(std::string("given.") + c.extension);
    ASSERT_EQ(screenshot_write(c.driver, named.c_str(), screen.canvas), 0);
    EXPECT_TRUE(std::filesystem::exists(named));
}

// A full disk: the failure is reported, and the device stays what it was.
TEST_P(EveryDriver, AFailedWriteIsReportedAsFailure)
{
    const format_case c = GetParam();
    if (!have_driver()) {
        GTEST_SKIP() << c.driver << " driver not available (library missing)";
    }
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "/dev/full is missing";
    }
    // The link already carries the extension, so the driver opens this very name. Linux accepts
    // opening /dev/full but fails writes to it with "no space left".
    const std::string link = dir.file(std::string("full.") + c.extension);
    std::filesystem::create_symlink("/dev/full", link);
    EXPECT_EQ(screenshot_write(c.driver, link.c_str(), screen.canvas), -1);
    EXPECT_TRUE(logged("Saving failed..."));
    // is_symlink looks at the link without following it. The clean-up after a failed write, which
    // removes a partial regular file, must leave this one alone.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A file that fills the disk part way is not left behind looking like a picture.
TEST_P(EveryDriver, AHalfWrittenFileIsRemoved)
{
    const format_case c = GetParam();
    if (!have_driver()) {
        GTEST_SKIP() << c.driver << " driver not available (library missing)";
    }
    // Half of what the whole picture takes: past every header, short of every picture.
    ASSERT_EQ(screenshot_write(c.driver, dir.file("whole").c_str(), screen.canvas), 0);
    // The size differs by format, so it is measured. A BMP takes 118 + 192 x 272 = 52342 bytes,
    // which gives a limit of 26171.
    const auto whole = std::filesystem::file_size(dir.file(std::string("whole.") + c.extension));
    const std::string base = dir.file("partial");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Writing past the file size limit raises SIGXFSZ, which by default ends the process. With the
    // signal ignored, the write fails with an error that the driver can report, so this has to
    // precede the limit.
    auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit alone; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    small.rlim_cur = whole / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = screenshot_write(c.driver, base.c_str(), screen.canvas);
    // The limit holds for the whole process, including a test report written to a file, so it is
    // lifted before any expectation on the result is evaluated.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(std::filesystem::exists(base + "." + c.extension));
}

// The last argument names each case after its driver, as in
// Formats/EveryDriver.AHalfWrittenFileIsRemoved/PNG. googletest requires these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EveryDriver,
                         ::testing::Values(format_case{"BMP", "bmp"}, format_case{"GIF", "gif"},
                                           format_case{"IFF", "iff"}, format_case{"PCX", "pcx"},
                                           format_case{"PNG", "png"}, format_case{"PPM", "ppm"}),
                         [](const ::testing::TestParamInfo<format_case> &p) { return std::string(p.param.driver); });

std::vector<uint8_t> bytes_of(const std::string &file)
{
    return test::read_file_bytes(file);
}

// The top byte is widened before the shift, because a value of 128 or more shifted by 24 does not
// fit an int. Nothing checks the range: at + 3 must lie inside the data.
uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint32_t be32(const std::vector<uint8_t> &b, size_t at)
{
    return (static_cast<uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST_F(Screenshots, BmpOfSixteenColoursIsFourBitsWithPaddedRows)
{
    ASSERT_EQ(screenshot_write("BMP", dir.file("a").c_str(), screen.canvas), 0);
    std::vector<uint8_t> b = bytes_of(dir.file("a.bmp"));
    ASSERT_GE(b.size(), 118u);
    EXPECT_EQ(b[28], 4);                   // bits per pixel
    EXPECT_EQ(le32(b, 10), 118u);          // 54 + 16 x 4
    // Two pixels share a byte, so a row takes 384 / 2 = 192 bytes, already a multiple of four and
    // without padding.
    EXPECT_EQ(le32(b, 2), 118u + 192 * 272);
    EXPECT_EQ(b.size(), 118u + 192 * 272);
    // Pixels per metre: 100 dpi / 0.0254 = 3937.
    EXPECT_EQ(le32(b, 38), 3937u);
    EXPECT_EQ(le32(b, 46), 16u);
    EXPECT_EQ(le32(b, 22), 272u);
    // Palette entry 6 as blue, green, red, 0; the first stored row is the last picture line (border).
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 54 + 24, b.begin() + 54 + 28), (std::vector<uint8_t>{141, 49, 64, 0}));
    // Both halves of the byte hold the border colour, as the byte covers two pixels.
    EXPECT_EQ(b[118], (test::kBorder << 4) | test::kBorder);

    // 388 pixels take 194 bytes, which is not a multiple of four, so this width makes the padding
    // visible.
    synthetic_screen wider(388, 20, 2, 17);
    current_screen() = &wider;
    ASSERT_EQ(screenshot_write("BMP", dir.file("b").c_str(), wider.canvas), 0);
    b = bytes_of(dir.file("b.bmp"));
    EXPECT_EQ(le32(b, 2), 118u + 196 * 16);  // 194 bytes of pixels and 2 of padding
    EXPECT_EQ(b[118 + 194], 0);
    EXPECT_EQ(b[118 + 195], 0);
}

TEST_F(Screenshots, PcxRunsNeverExceedSixtyThreeAndHighBytesAreEscaped)
{
    // A count byte is 0xC0 plus the run length, at most 63, which gives 0xFF. Sixty-four fives
    // therefore become a run of 63 and a plain 5. A single 0xC5 would itself read as a count, so
    // it is written as a run of one.
    struct {
        std::vector<uint8_t> line;
        std::vector<uint8_t> code;
    } cases[] = {
        {std::vector<uint8_t>(64, 5), {0xFF, 0x05, 0x05}},
        {{0xC5}, {0xC1, 0xC5}},
        {{0xC5, 0xC5}, {0xC2, 0xC5}},
        {{1, 2, 2, 3}, {1, 0xC2, 2, 3}},
        {std::vector<uint8_t>(63, 9), {0xFF, 9}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> out;
        pcxdrv_encode_line(c.line.data(), static_cast<unsigned>(c.line.size()), out);
        EXPECT_EQ(out, c.code);
    }
    ASSERT_EQ(screenshot_write("PCX", dir.file("p").c_str(), screen.canvas), 0);
    std::vector<uint8_t> b = bytes_of(dir.file("p.pcx"));
    // At least the 128-byte header and the trailer of one marker byte and 256 x 3 palette bytes,
    // which the checks below index from the end.
    ASSERT_GT(b.size(), 128u + 769);
    EXPECT_EQ(b[0], 0x0A);
    // The header stores the last column and line, not the size: 384 - 1 and 272 - 1.
    EXPECT_EQ(b[8] | (b[9] << 8), 383);
    EXPECT_EQ(b[10] | (b[11] << 8), 271);
    EXPECT_EQ(b[66] | (b[67] << 8), 384);
    EXPECT_EQ(b[b.size() - 769], 0x0C);
    EXPECT_EQ(b[b.size() - 768 + 3 * 6 + 2], 141);  // blue of entry 6
}

TEST_F(Screenshots, IffSizesFollowTheWidthInWords)
{
    ASSERT_EQ(screenshot_write("IFF", dir.file("i").c_str(), screen.canvas), 0);
    std::vector<uint8_t> b = bytes_of(dir.file("i.iff"));
    // 384 pixels are 24 words, or 48 bytes, per plane. The FORM size leaves out its own eight-byte
    // header: 836 + 104448 - 8 = 105276.
    ASSERT_EQ(b.size(), 836u + 104448);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
    EXPECT_EQ(be32(b, 4), 105276u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "ILBMBMHD");
    EXPECT_EQ(be32(b, 832), 104448u);  // 48 bytes x 8 planes x 272 lines
    EXPECT_EQ(b[48 + 3 * 14], 120);
}

TEST_F(Screenshots, PpmPrintsEachPixelInThreeColumns)
{
    ASSERT_EQ(screenshot_write("PPM", dir.file("m").c_str(), screen.canvas), 0);
    std::vector<uint8_t> b = bytes_of(dir.file("m.ppm"));
    const std::string text(b.begin(), b.end());
    // rfind with position 0 can match at the very start alone, so this tests a prefix. The last
    // three numbers are the first pixel, a border one.
    EXPECT_EQ(text.rfind("P3\n# ZELK generated PPM screenshot\n384 272\n255\n120 105 196\n", 0), 0u);
    // The background colour's green of 49 is right-aligned after the red's 64.
    EXPECT_NE(text.find("\n 64  49 141\n"), std::string::npos);
    EXPECT_NE(text.find("\n255 255 255\n"), std::string::npos);
}

TEST_F(Screenshots, PngIsOpaqueRgbaAndGifHasTheSixteenColourMap)
{
    ASSERT_EQ(screenshot_write("PNG", dir.file("n").c_str(), screen.canvas), 0);
    std::vector<uint8_t> b = bytes_of(dir.file("n.png"));
    ASSERT_GT(b.size(), 26u);
    // The eight-byte signature, the chunk's length and type, and the width and height take 24
    // bytes, so depth and colour type follow at 24 and 25.
    EXPECT_EQ(b[24], 8);  // bit depth
    EXPECT_EQ(b[25], 6);  // colour type RGBA
    if (test::tool_available("identify")) {
        EXPECT_TRUE(test::picture_opaque(dir.file("n.png")));
    }
    // The PNG half stands first because this skip ends the test; its checks have run by then.
    if (gfxoutput_find_driver("GIF") == nullptr) {
        GTEST_SKIP() << "giflib is not installed";
    }
    ASSERT_EQ(screenshot_write("GIF", dir.file("g").c_str(), screen.canvas), 0);
    b = bytes_of(dir.file("g.gif"));
    ASSERT_GT(b.size(), 13u + 48);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 6), "GIF87a");
    // The mask keeps the global map flag and the three size bits and ignores the colour resolution
    // and sort bits.
    EXPECT_EQ(b[10] & 0x87, 0x83);  // a global map of 2^(3+1) entries
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 13 + 3 * 6, b.begin() + 13 + 3 * 7), (std::vector<uint8_t>{64, 49, 141}));
}

TEST_F(Screenshots, GifRefusesAPaletteGiflibCannotMap)
{
    if (gfxoutput_find_driver("GIF") == nullptr) {
        GTEST_SKIP() << "giflib is not installed";
    }
    // Twelve colours make no power-of-two map.
    palette_release(screen.canvas->palette);
    screen.canvas->palette = palette_alloc(12, nullptr);
    EXPECT_EQ(screenshot_write("GIF", dir.file("twelve").c_str(), screen.canvas), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("twelve.gif")));
    palette_release(screen.canvas->palette);
    // One more than an eight-bit index can address. The refusal is checked through PCX, so it runs
    // without giflib as well.
    screen.canvas->palette = palette_alloc(257, nullptr);
    EXPECT_EQ(screenshot_write("PCX", dir.file("many").c_str(), screen.canvas), -1);
    EXPECT_TRUE(logged("Max 256 colors supported."));
}

// With SavePalemu the picture is what the window shows: the canvas rendered at the surface's depth.
TEST_F(Screenshots, NativeSavesConvertTheWindowsPixels)
{
    // Any non-zero value is stored as 1, as the read-back shows.
    ASSERT_EQ(resource_assign_int("SavePalemu", 5), 0);
    int value = 0;
    resource_fetch_int("SavePalemu", &value);
    EXPECT_EQ(value, 1);
    // With native saving on, a driver without save_native fails; there is no fall-back to its
    // ordinary save.
    EXPECT_EQ(screenshot_write("IFF", dir.file("no").c_str(), screen.canvas), -1);  // IFF has no native save
    EXPECT_TRUE(logged("Saving failed..."));

    video_render_install_pal();
    display_canvas *canvas = screen.canvas;
    canvas->render->render_type = RENDER_PAL_1X1;
    canvas->pixels->canvas_width = 384;
    canvas->pixels->canvas_height = 272;
    canvas->view->first_line = 16;
    canvas->view->last_line = 287;
    canvas->window_width = 384;
    canvas->window_height = 272;
    // A 16-bit window keeps 5-6-5 bits of each colour; a 32-bit one all of them, its unused byte (0) being
    // the inverted alpha of an opaque PNG.
    struct {
        // The mask drops the bits the window cannot hold: at 16 bits the background 64, 49, 141
        // comes back as 64, 48, 136.
        int depth;
        int kind;
        uint8_t mask[3];
    } windows[] = {{16, 8, {0xF8, 0xFC, 0xF8}}, {32, 15, {0xFF, 0xFF, 0xFF}}};
    for (const auto &w : windows) {
        ASSERT_EQ(video_surface_set_preferred_depth(w.depth), 0);
        canvas->surface = video_surface_create(384, 272);
        // The preferred depth is a global setting, so it goes back to 32 as soon as the surface
        // exists; the surface keeps the depth it was created with.
        video_surface_set_preferred_depth(32);
        // The colours are built for the canvas's depth, so it has to match the surface before the
        // next call.
        canvas->depth = canvas->surface->depth;
        ASSERT_EQ(ddvideo_canvas_build_colors(canvas), 0);
        EXPECT_EQ(gfxoutput_pixel_format_kind(canvas), w.kind);
        for (const char *driver : {"PNG", "BMP", "PPM"}) {
            // (A name ending in the extension's letters would be kept as it is.)
            const std::string name = dir.file("window-" + std::to_string(w.depth) + driver[0]);
            ASSERT_EQ(screenshot_write(driver, name.c_str(), canvas), 0) << driver;
            // Without ImageMagick the loop still checks that every native save succeeds, but not
            // the pixels.
            if (!test::tool_available("convert")) {
                continue;
            }
            std::string ext = driver;
            std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
            auto img = test::decode_picture(name + "." + ext, ext);
            ASSERT_TRUE(img.has_value()) << driver;
            ASSERT_EQ(img->width, 384);
            ASSERT_EQ(img->height, 272);
            const auto q = [&](uint8_t i) {
                return std::array<uint8_t, 3>{static_cast<uint8_t>(test::kColors[i][0] & w.mask[0]),
                                              static_cast<uint8_t>(test::kColors[i][1] & w.mask[1]),
                                              static_cast<uint8_t>(test::kColors[i][2] & w.mask[2])};
            };
            EXPECT_EQ(img->at(0, 0), q(test::kBorder)) << driver << " " << w.depth;
            EXPECT_EQ(img->at(200, 150), q(test::kBackground)) << driver << " " << w.depth;
            EXPECT_EQ(img->at(40, 44), q(test::kText)) << driver << " " << w.depth;
            if (ext == "png" && test::tool_available("identify")) {
                EXPECT_TRUE(test::picture_opaque(name + ".png")) << w.depth;
            }
        }
        // The pointer is cleared along with the surface so that the canvas does not keep a
        // destroyed one after the last round.
        video_surface_destroy(canvas->surface);
        canvas->surface = nullptr;
    }
}

TEST(GfxoutputConvert, SixteenBitLayouts)
{
    struct {
        int kind;
        uint8_t b0, b1;
        uint8_t r, g, b;
    } cases[] = {
        {8, 0x00, 0xF8, 248, 0, 0},    // RGB 5-6-5, little-endian: 0xF800 is pure red
        {0, 0xF8, 0x00, 248, 0, 0},    // any other kind: 5-6-5 big-endian
        {9, 0x1F, 0x00, 248, 0, 0},    // BGR 5-6-5 LE: red in the low bits
        {7, 0x00, 0x1F, 248, 0, 0},    // BGR 5-6-5 BE
        {4, 0xE0, 0x03, 0, 248, 0},    // RGB 5-5-5 LE: 0x03E0 is green
        {5, 0x00, 0x7C, 0, 0, 248},    // BGR 5-5-5 LE: 0x7C00 is blue
        {2, 0x7C, 0x00, 248, 0, 0},    // RGB 5-5-5 BE
        {3, 0x00, 0x1F, 248, 0, 0},    // BGR 5-5-5 BE: 0x001F is red
        {8, 0xE0, 0x07, 0, 252, 0},    // six bits of green shifted by 2
    };
    for (const auto &c : cases) {
        const uint8_t in[2] = {c.b0, c.b1};
        // Starts at 1 so that each expected 0, the alpha included, proves that the byte was
        // written.
        uint8_t out[4] = {1, 1, 1, 1};
        // Five bits are shifted up by three without filling the low bits, so full red is 31 x 8 =
        // 248 and not 255.
        ASSERT_EQ(gfxoutput_convert_rgba(in, out, 1, 1, 16, c.kind, nullptr), 0);
        EXPECT_EQ(out[0], c.r) << "kind " << c.kind;
        EXPECT_EQ(out[1], c.g) << "kind " << c.kind;
        EXPECT_EQ(out[2], c.b) << "kind " << c.kind;
        EXPECT_EQ(out[3], 0) << "kind " << c.kind;
    }
}

TEST(GfxoutputConvert, DeeperAndPalettedPixels)
{
    const uint8_t p32[4] = {10, 20, 30, 40};
    uint8_t out[8] = {};
    ASSERT_EQ(gfxoutput_convert_rgba(p32, out, 1, 1, 32, 15, nullptr), 0);  // R b2, G b1, B b0
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{30, 20, 10, 40}));
    ASSERT_EQ(gfxoutput_convert_rgba(p32, out, 1, 1, 32, 12, nullptr), 0);  // R b1, G b2, B b3; b0 left
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{20, 30, 40, 10}));
    ASSERT_EQ(gfxoutput_convert_rgba(p32, out, 1, 1, 32, 99, nullptr), 0);  // unknown: as kind 14
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 30, 40}));
    ASSERT_EQ(gfxoutput_convert_rgb(p32, out, 1, 1, 24, 11, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{30, 20, 10}));
    // 24-bit input has no fourth byte, so alpha becomes 0. Kind 0 keeps the byte order, where kind
    // 11 above swaps red and blue.
    ASSERT_EQ(gfxoutput_convert_rgba(p32, out, 1, 1, 24, 0, nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{10, 20, 30, 0}));

    color_palette *pal = palette_alloc(2, nullptr);
    palette_set_entry(pal, 1, 7, 8, 9, 0);
    const uint8_t p8[2] = {1, 200};  // an index beyond the palette is black
    ASSERT_EQ(gfxoutput_convert_rgb(p8, out, 2, 1, 8, 0, pal), 0);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{7, 8, 9, 0, 0, 0}));
    palette_release(pal);
    // A depth of 15 is refused with -1, even though 5-5-5 pixels exist: they are passed as depth
    // 16 with a kind of their own.
    EXPECT_EQ(gfxoutput_convert_rgb(p8, out, 1, 1, 15, 0, nullptr), -1);
}

}  // namespace
}  // namespace ktr
