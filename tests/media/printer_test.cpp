// Tests of the printers: selection settings, the serial and user-port interfaces, the text and graphics outputs,
// and the ASCII, MPS-803 and NL-10 drivers with character ROMs made by the test.
#include "media/printer.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/resources.h"
#include "core/sysfile.h"
#include "host/winhost.h"
#include "media/serial.h"
#include "tests/media/kernal_fixture.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "video/gfxoutput.h"

namespace ktr {
namespace {

using test::count_logged;
using test::logged;

bool have_identify()
{
    return std::system("command -v identify >/dev/null 2>&1") == 0;
}

std::string read_text(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The MPS-803 glyph of byte b: row r holds b + r in its six dot bits, so every glyph is different.
uint8_t mps_row(unsigned glyph, unsigned row)
{
    return static_cast<uint8_t>(((glyph + row) & 0x3F) << 2);
}

// An NL-10 ROM whose draft glyph 0x41 has pins in a diagonal and the signature in its place.
std::vector<uint8_t> nl10_rom()
{
    std::vector<uint8_t> rom(32768, 0);
    uint8_t *a = rom.data() + 12 * 0x41;
    a[0] = 0x0B;  // first column 0, last 11
    for (int c = 0; c < 11; c++) {
        a[1 + c] = static_cast<uint8_t>(0x80 >> (c % 8));
    }
    std::memcpy(rom.data() + 0x3C7C, "STAR NL-10C VER 1.1", 19);
    rom[0x3C7C + 19] = 0xFF;
    return rom;
}

class PrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        static bool registered = false;
        if (!registered) {
            gfxoutput_register_drivers();
            ASSERT_EQ(0, printer_register_resources());
            ASSERT_EQ(0, printer_register_options());
            registered = true;
        }
    }

    void SetUp() override
    {
        std::vector<uint8_t> charset(3584);
        for (unsigned g = 0; g < 512; g++) {
            for (unsigned r = 0; r < 7; r++) {
                charset[7 * g + r] = mps_row(g, r);
            }
        }
        write_bytes(dir.path() / "mps803", charset);
        write_bytes(dir.path() / "nl10-cbm", nl10_rom());
        std::ofstream(dir.path() / "mps803.zpl") << "00 00 00 0\nFF FF FF 0\n";
        sysfile_set_search_path(dir.path().c_str(), nullptr);
        // A fresh start of the drivers and outputs, as after a shutdown.
        printer_module_shutdown();
        printer_output_graphics_register();
        printer_output_text_register();
        printer_driver_ascii_register();
        printer_driver_mps803_register();
        printer_driver_nl10_register();
        for (const char *name : {"Printer4", "Printer5", "PrinterUserport", "Printer4TextDevice",
                                 "Printer5TextDevice", "PrinterUserportTextDevice"}) {
            resource_assign_int(name, 0);
        }
        for (const char *name : {"Printer4", "Printer5", "PrinterUserport"}) {
            resource_assign_string((std::string(name) + "Driver").c_str(), "ascii");
            resource_assign_string((std::string(name) + "Output").c_str(), "text");
        }
        out = dir.path() / "print.out";
        resource_assign_string("PrinterTextDevice1", out.c_str());
        printer_module_init();
        test::start_log_capture();
    }

    void TearDown() override
    {
        test::stop_log_capture();
        resource_assign_int("Printer4", 0);
        resource_assign_int("Printer5", 0);
        resource_assign_int("PrinterUserport", 0);
        printer_module_shutdown();
    }

    // Bytes to device 4 as the bus delivers them: open (secondary), the data, close.
    void print4(const std::string &text, unsigned secondary = 0)
    {
        serial_device_entry &e = *serial_get_device_entry(4);
        ASSERT_EQ(0, e.openf(nullptr, nullptr, 0, secondary, nullptr));
        for (char c : text) {
            e.putf(nullptr, static_cast<uint8_t>(c), secondary);
        }
        e.closef(nullptr, secondary);
    }

    test::TempDir dir;
    std::filesystem::path out;
};

TEST_F(PrinterTest, SerialPrinterOnDevice4)
{
    EXPECT_EQ(-1, resource_assign_int("Printer4", 3));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    serial_device_entry &e = *serial_get_device_entry(4);
    EXPECT_EQ("Printer #4 device", e.name);
    uint8_t byte = 0;
    EXPECT_EQ(0x80, e.getf(nullptr, &byte, 0)) << "a printer sends nothing";

    // Without an OPEN the first byte opens the printer.
    e.putf(nullptr, 'A', 0);
    e.putf(nullptr, 'B', 0);
    e.putf(nullptr, 13, 0);
    EXPECT_TRUE(logged("Auto-opening printer #4."));
    e.closef(nullptr, 0);
    EXPECT_EQ("AB\r\n", read_text(out));
    e.closef(nullptr, 0);
    EXPECT_TRUE(logged("Close printer #4 while being closed - ignoring."));

    // A driver name that no driver has is refused and the selection stays.
    EXPECT_EQ(-1, resource_assign_string("Printer4Driver", "daisywheel"));
    const char *driver = nullptr;
    resource_fetch_string("Printer4Driver", &driver);
    EXPECT_STREQ("ascii", driver);

    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    EXPECT_NE("Printer #4 device", serial_get_device_entry(4)->name);
}

TEST_F(PrinterTest, TwoPrintersShareOneTextDevice)
{
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    ASSERT_EQ(0, resource_assign_int("Printer5", 1));
    EXPECT_EQ(-1, resource_assign_int("Printer5TextDevice", 3));
    serial_device_entry &four = *serial_get_device_entry(4), &five = *serial_get_device_entry(5);
    four.openf(nullptr, nullptr, 0, 0, nullptr);
    five.openf(nullptr, nullptr, 0, 0, nullptr);
    four.putf(nullptr, '4', 0);
    five.putf(nullptr, '5', 0);
    four.putf(nullptr, '4', 0);
    five.closef(nullptr, 0);
    four.closef(nullptr, 0);
    EXPECT_EQ("454", read_text(out)) << "the second open keeps the stream the first opened";
}

TEST_F(PrinterTest, UserPortStrobePrintsOnTheFallingEdge)
{
    int pulses = 0;
    static int *counter = nullptr;
    counter = &pulses;
    printer_userport_set_busy_callback([](int busy) { *counter += busy == 0; });
    ASSERT_EQ(0, resource_assign_int("PrinterUserport", 1));
    printer_userport_strobe_edge(1);
    printer_userport_latch_byte('X');
    printer_userport_strobe_edge(0);  // 1 -> 0: printed
    printer_userport_strobe_edge(0);
    printer_userport_latch_byte('Y');
    printer_userport_strobe_edge(1);  // 0 -> 1: nothing
    printer_userport_strobe_edge(0);
    EXPECT_EQ(2, pulses);
    ASSERT_EQ(0, resource_assign_int("PrinterUserport", 0));
    EXPECT_EQ("XY", read_text(out));
    printer_userport_set_busy_callback(nullptr);
}

TEST_F(PrinterTest, Mps803DotRows)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    print4("AB\r\x0e" "A\r");
    const std::string text = read_text(out);
    // A line: 7 dot rows of 480 characters and a newline, then 3 empty rows.
    const size_t line = 7 * 481 + 3;
    ASSERT_EQ(2 * line, text.size());
    for (unsigned row = 0; row < 7; row++) {
        const std::string dots = text.substr(row * 481, 480);
        for (unsigned col = 0; col < 12; col++) {
            const unsigned glyph = col < 6 ? 'A' : 'B';
            const bool dot = (mps_row(glyph, row) >> (7 - col % 6)) & 1;
            EXPECT_EQ(dot ? '*' : ' ', dots[col]) << "row " << row << " column " << col;
        }
        EXPECT_EQ(std::string(468, ' '), dots.substr(12)) << row;
        // Double width: each dot column twice.
        const std::string wide = text.substr(line + row * 481, 480);
        for (unsigned col = 0; col < 12; col++) {
            const bool dot = (mps_row('A', row) >> (7 - col / 2)) & 1;
            EXPECT_EQ(dot ? '*' : ' ', wide[col]) << "wide row " << row << " column " << col;
        }
    }
    EXPECT_EQ("\n\n\n", text.substr(7 * 481, 3));
}

TEST_F(PrinterTest, Mps803BitImagesPositionsAndTheSecondSet)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    // Bit image: two columns, repeat count 3, one column, and on 15 the last column three times.
    print4(std::string("\x08\x81\x82\x1a\x03\x83\x0f\x0a", 8));
    std::string text = read_text(out);
    auto column = [&](unsigned c) {
        std::string dots;
        for (unsigned row = 0; row < 7; row++) {
            dots += text[row * 481 + c];
        }
        return dots;
    };
    EXPECT_EQ("      *", column(0));
    EXPECT_EQ("     * ", column(1));
    for (unsigned c = 2; c < 6; c++) {
        EXPECT_EQ("     **", column(c)) << c;
    }
    EXPECT_EQ("       ", column(6));

    // POS with two digits: character column 10; ESC POS: dot column 256. Secondary 7: the second set.
    std::filesystem::remove(out);
    print4(std::string("\x10" "10A\x1b\x10\x01\x00" "A\r", 10), 7);
    text = read_text(out);
    for (unsigned row = 0; row < 7; row++) {
        for (unsigned col = 0; col < 6; col++) {
            const bool dot = (mps_row('A' + 256, row) >> (7 - col)) & 1;
            EXPECT_EQ(dot ? '*' : ' ', text[row * 481 + 60 + col]) << row << " " << col;
            EXPECT_EQ(dot ? '*' : ' ', text[row * 481 + 256 + col]) << row << " " << col;
        }
    }
}

TEST_F(PrinterTest, GraphicsPagesAreBmpFiles)
{
    resource_assign_string("PrinterTextDevice1", (dir.path() / "page").c_str());
    ASSERT_EQ(0, resource_assign_string("Printer4Output", "graphics"));
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    std::string text;
    for (int line = 0; line < 60; line++) {
        text += "HELLO\r";  // 10 dot rows a line: the 594-row page fills after 59.4 lines
    }
    print4(text);
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    for (const char *name : {"page01.bmp", "page02.bmp"}) {
        const auto path = dir.path() / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        const std::string bmp = read_text(path);
        ASSERT_GT(bmp.size(), 26u);
        EXPECT_EQ("BM", bmp.substr(0, 2));
        const auto u32 = [&](size_t o) {
            return static_cast<uint8_t>(bmp[o]) | static_cast<uint8_t>(bmp[o + 1]) << 8 |
                   static_cast<uint8_t>(bmp[o + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bmp[o + 3]))
                                                               << 24;
        };
        EXPECT_EQ(480u, u32(18)) << name;
        EXPECT_EQ(594u, u32(22)) << name;
        if (have_identify()) {
            EXPECT_EQ("480x594", test::run_command("identify -format '%wx%h' '" + path.string() + "'").out) << name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "page03.bmp"));
}

TEST_F(PrinterTest, Nl10PagesAndCharacters)
{
    resource_assign_string("PrinterTextDevice1", (dir.path() / "nl10").c_str());
    ASSERT_EQ(0, resource_assign_string("Printer4Output", "graphics"));
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "nl10"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    // ESC ] 1: ASCII mode; "A" prints draft glyph 0x41 from column 16; a form feed ends the page.
    print4(std::string("\x1b]\x01" "A\r\x0c", 6));
    ASSERT_EQ(0, printer_send_formfeed(0));
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    printer_module_shutdown();
    const auto page = dir.path() / "nl10" "01.bmp";
    ASSERT_TRUE(std::filesystem::exists(page));
    const std::string bmp = read_text(page);
    ASSERT_GT(bmp.size(), 62u);
    const auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(static_cast<uint8_t>(bmp[o]) | static_cast<uint8_t>(bmp[o + 1]) << 8 |
                                     static_cast<uint8_t>(bmp[o + 2]) << 16 | static_cast<uint8_t>(bmp[o + 3]) << 24);
    };
    ASSERT_EQ(2432u, u32(18));
    ASSERT_EQ(3172u, u32(22));
    ASSERT_EQ(1, bmp[28]) << "a two-colour page is one bit a dot";
    // Rows are stored bottom-up, 4-byte aligned; palette index 0 is a printed dot.
    const size_t row_size = (2432 / 8 + 3) / 4 * 4, data = u32(10);
    auto black = [&](size_t row, size_t col) {
        const size_t at = data + (3172 - 1 - row) * row_size + col / 8;
        return ((static_cast<uint8_t>(bmp[at]) >> (7 - col % 8)) & 1) == 0;
    };
    for (size_t col = 0; col < 60; col++) {
        EXPECT_FALSE(black(0, col));
        EXPECT_FALSE(black(1, col));
    }
    EXPECT_TRUE(black(2 + 5, 16)) << "column 0, pin 0";
    EXPECT_TRUE(black(2 + 5, 15));
    EXPECT_TRUE(black(2 + 4, 16));
    EXPECT_FALSE(black(2 + 5, 14));
    EXPECT_TRUE(black(2 + 9, 18)) << "column 1, pin 1, two dots on";
    if (have_identify()) {
        EXPECT_EQ("2432x3172", test::run_command("identify -format '%wx%h' '" + page.string() + "'").out);
    }
}

// Line feeds only: every page has 3172 rows, the first two blank.
TEST_F(PrinterTest, Nl10PageLength)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "nl10"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    std::string feeds(100, '\n');  // 100 lines of 48 dot rows: one page and a half
    print4(feeds);
    ASSERT_EQ(0, printer_send_formfeed(0));
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    printer_module_shutdown();  // the driver keeps its output open until then
    const std::string text = read_text(out);
    size_t rows = 0;
    for (char c : text) {
        rows += c == '\n';
    }
    EXPECT_EQ(2u * 3172u, rows);
    EXPECT_EQ("\n\n", text.substr(0, 2));
    const size_t second_page = [&] {
        size_t n = 0, i = 0;
        for (; i < text.size() && n < 3172; i++) {
            n += text[i] == '\n';
        }
        return i;
    }();
    EXPECT_EQ("\n\n", text.substr(second_page, 2));
}

size_t count_rows(const std::string &text)
{
    size_t rows = 0;
    for (char c : text) {
        rows += c == '\n';
    }
    return rows;
}

// A top margin or a vertical tab stop the page cannot hold was never reached and fed paper for ever: now the
// feed ends at the next page's top at the latest, and the character prints.
struct feed_case {
    const char *name;
    std::string bytes;
};

class Nl10PastThePage : public PrinterTest, public ::testing::WithParamInterface<feed_case> {};

TEST_P(Nl10PastThePage, FeedsEndAndTheCharacterPrints)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "nl10"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    print4(std::string("\x1b]\x01", 3) + GetParam().bytes + "A\r");
    ASSERT_EQ(0, printer_send_formfeed(0));
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    printer_module_shutdown();  // closes the output the driver keeps open
    const std::string text = read_text(out);
    const size_t rows = count_rows(text);
    EXPECT_GE(rows, 3172u);
    EXPECT_LE(rows, 3u * 3172u);
    EXPECT_EQ(0u, rows % 3172u) << "whole pages";
    EXPECT_NE(std::string::npos, text.find('*')) << "the character printed";
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, Nl10PastThePage,
    ::testing::Values(feed_case{"TopMargin105", std::string("\x1br\x69", 3)},
                      feed_case{"TopMargin255WideSpacing", std::string("\x1b" "A\xff\x1br\xff", 6)},
                      feed_case{"TabStop177", std::string("\x1b" "B\xb1\x00\x0b", 5)},
                      feed_case{"TabStopsPastThePageTwice", std::string("\n\x1b" "B\xc8\xfa\x00\x0b\x0b", 8)},
                      feed_case{"BottomMarginOfThePage", std::string("\x1bN\xc8" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 32)}),
    [](const ::testing::TestParamInfo<feed_case> &p) { return std::string(p.param.name); });

// The ASCII driver hands the graphics output its palette, so the page is made; a failed open once left the
// page half set up and the next driver's bytes went through a null line.
TEST_F(PrinterTest, AsciiOnGraphicsPrintsAndTheNextDriverToo)
{
    resource_assign_string("PrinterTextDevice1", (dir.path() / "page").c_str());
    ASSERT_EQ(0, resource_assign_string("Printer4Output", "graphics"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    print4("*  *\r");
    EXPECT_EQ(0, count_logged("Couldn't open device #4."));
    ASSERT_TRUE(std::filesystem::exists(dir.path() / "page01.bmp"));
    const std::string bmp = read_text(dir.path() / "page01.bmp");
    ASSERT_GT(bmp.size(), 26u);
    EXPECT_EQ("BM", bmp.substr(0, 2));

    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "nl10"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    print4(std::string("\x1b]\x01" "A\r\x0c", 6));
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    printer_module_shutdown();
    // The NL-10's first page takes the name again, at its own size.
    const std::string nl10 = read_text(dir.path() / "page01.bmp");
    ASSERT_GT(nl10.size(), 26u);
    EXPECT_EQ(2432, static_cast<uint8_t>(nl10[18]) | static_cast<uint8_t>(nl10[19]) << 8);
}

// Through the real program: BASIC prints to device 4 and the text lands in the printer's file as soon as the
// line is done (the Kernal sends no close for a channel opened without a secondary address).
class PrinterPrograms : public ::testing::TestWithParam<const char *> {};

TEST_P(PrinterPrograms, BasicPrintsToTheTextFile)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const auto out = dir.path() / "printed.txt";
    test::program_run run = test::program_start(
        test::bin_program(GetParam()),
        {"-console", "-warp", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-device4", "1",
         "-prtxtdev1", out.string(), "-keybuf", "OPEN4,4:PRINT#4,\"AB\":CLOSE4\\0d"},
        dir.path() / "log.txt");
    bool printed = false;
    for (int i = 0; i < 300 && !printed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printed = read_text(out) == "AB\r\n";
    }
    test::program_end(run);
    EXPECT_TRUE(printed) << read_text(out) << run.text;
}

INSTANTIATE_TEST_SUITE_P(Programs, PrinterPrograms, ::testing::Values("ktr", "ktrdtv"));

// The BASIC line that once fed the NL-10's paper for ever: the VT ends at the next page, BASIC goes on to the
// next line (which prints on device 5) and the NL-10's file holds whole pages.
TEST(PrinterProgram, Nl10TabStopPastThePageEnds)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const auto nl10 = dir.path() / "nl10.txt";
    const auto done = dir.path() / "done.txt";
    test::program_run run = test::program_start(
        test::bin_program("ktr"),
        {"-console", "-warp", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-device4", "1",
         "-pr4drv", "nl10", "-pr4output", "text", "-prtxtdev1", nl10.string(), "-device5", "1", "-pr5txtdev", "1",
         "-prtxtdev2", done.string(), "-keybuf",
         "OPEN4,4:PRINT#4,CHR$(27);\"B\";CHR$(177);CHR$(0);CHR$(11);\"A\":CLOSE4\\0d"
         "OPEN5,5:PRINT#5,\"OK\":CLOSE5\\0d"},
        dir.path() / "log.txt");
    bool printed = false;
    for (int i = 0; i < 600 && !printed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printed = read_text(done) == "OK\r\n";
    }
    test::program_end(run);
    ASSERT_TRUE(printed) << run.text;
    const size_t rows = count_rows(read_text(nl10));
    EXPECT_GE(rows, 3172u) << "the tab fed to the next page";
    EXPECT_LT(rows, 2u * 3172u);
}

// A 6502 program of ours drives the user port: data on port B, a strobe on PA2.
TEST(PrinterProgram, AProgramPrintsThroughTheUserPort)
{
    auto kernal = test::shared_file("roms/cbm/C64/kernal");
    if (!kernal) {
        GTEST_SKIP() << "no C64 ROMs in the shared folder";
    }
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const auto out = dir.path() / "userport.txt";
    const test::command_result r =
        test::ktr_run("c64 --roms '" + roms + "' --prg '" + test::asm_fixture("userport_print").string() +
                          "' --type 'RUN\\r' --frames 400 --until DONE --warp -- -pruser -prtxtdev1 '" +
                          out.string() + "'",
                      "2>&1");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("AB\r\n", read_text(out)) << r.out;
}

} // namespace
} // namespace ktr
