// Tests of the printers: selection settings, the serial and user-port interfaces, the text and graphics outputs,
// and the ASCII, MPS-803 and NL-10 drivers with character ROMs made by the test.
#include "media/printer.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// The answer comes from the shell's exit status, so a machine without the tool yields false.
// Callers then leave out just the outside check of the page size, while the sizes read from the
// BMP header are still compared.
bool have_identify()
{
    return std::system("command -v identify >/dev/null 2>&1") == 0;
}

// A file that is missing or cannot be opened gives an empty string instead of an error. The loops
// that poll a running program's output depend on this, since they start reading before the file
// has to exist.
std::string read_text(const std::filesystem::path &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

void write_bytes(const std::filesystem::path &path, const std::vector<uint8_t> &bytes)
{
    // The stream is a temporary that ends with this statement, so the data is flushed and the file
    // closed before the function returns and a driver can look for it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The MPS-803 glyph of byte b: row r holds b + r in its six dot bits, so every glyph is different.
uint8_t mps_row(unsigned glyph, unsigned row)
{
    // The shift puts the six dots in bits 7 to 2, leftmost dot first, so dot column c is bit 7 -
    // c. For 'A' (65) in row 0, 65 & 63 = 1 and 1 << 2 = 4, which is one dot in column 5. For 'B'
    // it is 8, a dot in column 4.
    return static_cast<uint8_t>(((glyph + row) & 0x3F) << 2);
}

// An NL-10 ROM whose draft glyph 0x41 has pins in a diagonal and the signature in its place.
std::vector<uint8_t> nl10_rom()
{
    // All other glyphs stay blank. Tests that look for a printed dot after sending "A" rely on
    // this, because no other character of this ROM can leave one.
    std::vector<uint8_t> rom(32768, 0);
    // A draft glyph takes 12 bytes, one for the column range and 11 for the columns, so glyph 0x41
    // starts at 12 * 65 = 780.
    uint8_t *a = rom.data() + 12 * 0x41;
    a[0] = 0x0B;  // first column 0, last 11
    for (int c = 0; c < 11; c++) {
        // One pin for each column: columns 0 to 7 go from 0x80 down to 0x01, then columns 8 to 10
        // start again at 0x80. Nl10PagesAndCharacters checks the positions of the first two.
        a[1 + c] = static_cast<uint8_t>(0x80 >> (c % 8));
    }
    // The count of 19 is the length of the text without its terminating zero; the byte that
    // follows is set separately.
    std::memcpy(rom.data() + 0x3C7C, "STAR NL-10C VER 1.1", 19);
    rom[0x3C7C + 19] = 0xFF;
    return rom;
}

// Fixture that gives each test freshly registered drivers and outputs, made-up character ROMs in a
// temporary folder, and all three printers switched off with the ASCII driver on text output. A
// test picks its driver and output first and then switches the printer on.
class PrinterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::KernalMachine::init_modules();
        // GoogleTest calls this once for each suite, and the fixtures derived from this one are
        // suites of their own. The static flag keeps the settings and options from being
        // registered again in the same process. It is set only after both registrations succeeded.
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
        // 512 glyphs of 7 rows make 3584 bytes. Glyph g starts at 7 * g, so the second character
        // set begins at glyph 256, byte 1792.
        std::vector<uint8_t> charset(3584);
        for (unsigned g = 0; g < 512; g++) {
            for (unsigned r = 0; r < 7; r++) {
                charset[7 * g + r] = mps_row(g, r);
            }
        }
        write_bytes(dir.path() / "mps803", charset);
        // Written from the member rather than from nl10_rom(), so that a derived fixture can
        // change the image in its constructor, which runs before SetUp.
        write_bytes(dir.path() / "nl10-cbm", nl10_image);
        std::ofstream(dir.path() / "mps803.zpl") << "00 00 00 0\nFF FF FF 0\n";
        sysfile_set_search_path(dir.path().c_str(), nullptr);
        // A fresh start of the drivers and outputs, as after a shutdown.
        printer_module_shutdown();
        // Registration has to come before the driver and output names are assigned below: a name
        // that no registered driver has is refused, and the setting would keep its old value.
        printer_output_graphics_register();
        printer_output_text_register();
        printer_driver_ascii_register();
        printer_driver_mps803_register();
        printer_driver_nl10_register();
        // Settings live as long as the process, so whatever the previous test selected is put back
        // here. Zero switches a printer off, and for the text devices it selects the first one.
        for (const char *name : {"Printer4", "Printer5", "PrinterUserport", "Printer4TextDevice",
                                 "Printer5TextDevice", "PrinterUserportTextDevice"}) {
            resource_assign_int(name, 0);
        }
        for (const char *name : {"Printer4", "Printer5", "PrinterUserport"}) {
            resource_assign_string((std::string(name) + "Driver").c_str(), "ascii");
            resource_assign_string((std::string(name) + "Output").c_str(), "text");
        }
        out = dir.path() / "print.out";
        // The text device numbers count from 0 while the names count from 1: a printer whose text
        // device is 0 writes to PrinterTextDevice1. This is why all three printers start out
        // sharing this file.
        resource_assign_string("PrinterTextDevice1", out.c_str());
        printer_module_init();
        // Started last, so the messages of the setup itself do not count in tests that search or
        // fingerprint the log.
        test::start_log_capture();
    }

    void TearDown() override
    {
        // Tests may have switched the printers off and shut the module down themselves, so these
        // steps are often run a second time. Nl10Escapes also calls TearDown and SetUp by hand
        // between its rows.
        test::stop_log_capture();
        resource_assign_int("Printer4", 0);
        resource_assign_int("Printer5", 0);
        resource_assign_int("PrinterUserport", 0);
        printer_module_shutdown();
    }

    // Bytes to device 4 as the bus delivers them: open (secondary), the data, close.
    void print4(const std::string &text, unsigned secondary = 0)
    {
        // Printer4 must already be 1, because the table entry for device 4 belongs to the printer
        // only while it is switched on. The entry is fetched anew on each call, as tests switch
        // the device off and on between calls.
        serial_device_entry &e = *serial_get_device_entry(4);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on with its next line.
        ASSERT_EQ(0, e.openf(nullptr, nullptr, 0, secondary, nullptr));
        for (char c : text) {
            // The loop runs over the string's length, so zero bytes in the data are sent too. The
            // cast keeps bytes from 0x80 up in the range 0 to 255 where char is signed.
            e.putf(nullptr, static_cast<uint8_t>(c), secondary);
        }
        e.closef(nullptr, secondary);
    }

    test::TempDir dir;
    std::filesystem::path out;
    // Initialised with the object, before any SetUp, and kept when SetUp is called again within
    // one test.
    std::vector<uint8_t> nl10_image = nl10_rom();
};

TEST_F(PrinterTest, SerialPrinterOnDevice4)
{
    // A value out of range is refused and changes nothing, so the printer is still off when the
    // next line turns it on.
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
    // The ASCII driver turns the carriage return (13) into a return and a line feed. The file is
    // read after the close, when the text has been written out.
    EXPECT_EQ("AB\r\n", read_text(out));
    // The second close finds no open printer. It must only log a message and leave the output
    // alone.
    e.closef(nullptr, 0);
    EXPECT_TRUE(logged("Close printer #4 while being closed - ignoring."));

    // A driver name that no driver has is refused and the selection stays.
    EXPECT_EQ(-1, resource_assign_string("Printer4Driver", "daisywheel"));
    const char *driver = nullptr;
    resource_fetch_string("Printer4Driver", &driver);
    EXPECT_STREQ("ascii", driver);

    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    // Switching the printer off must also give up its entry in the serial device table, otherwise
    // device 4 would still answer as a printer.
    EXPECT_NE("Printer #4 device", serial_get_device_entry(4)->name);
}

TEST_F(PrinterTest, TwoPrintersShareOneTextDevice)
{
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    ASSERT_EQ(0, resource_assign_int("Printer5", 1));
    // The refused value leaves Printer5TextDevice at 0 from SetUp, which is the same text device
    // as printer 4 has. The sharing below depends on that.
    EXPECT_EQ(-1, resource_assign_int("Printer5TextDevice", 3));
    serial_device_entry &four = *serial_get_device_entry(4), &five = *serial_get_device_entry(5);
    // Both printers are opened before the first byte, and the bytes then alternate. The expected
    // 4, 5, 4 shows that they go through one stream in the order sent, and closing printer 5 first
    // must not cut off printer 4.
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
    // The callback is a plain function pointer, so its lambda cannot capture the local counter and
    // has to reach it through a static pointer.
    static int *counter = nullptr;
    counter = &pulses;
    printer_userport_set_busy_callback([](int busy) { *counter += busy == 0; });
    ASSERT_EQ(0, resource_assign_int("PrinterUserport", 1));
    // The line is first set high, so that the following 0 is a real falling edge whatever level
    // was there before.
    printer_userport_strobe_edge(1);
    printer_userport_latch_byte('X');
    printer_userport_strobe_edge(0);  // 1 -> 0: printed
    // A 0 after a 0 is no edge, so X must not be printed twice. Y is latched while the line is low
    // and waits for the next fall, two calls further on.
    printer_userport_strobe_edge(0);
    printer_userport_latch_byte('Y');
    printer_userport_strobe_edge(1);  // 0 -> 1: nothing
    printer_userport_strobe_edge(0);
    // One busy release for each byte printed: five strobe calls contain two falls, so the count is
    // 2.
    EXPECT_EQ(2, pulses);
    ASSERT_EQ(0, resource_assign_int("PrinterUserport", 0));
    EXPECT_EQ("XY", read_text(out));
    // The callback writes through a pointer to this function's local variable and would outlive
    // it, so it is removed before the test returns.
    printer_userport_set_busy_callback(nullptr);
}

TEST_F(PrinterTest, Mps803DotRows)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    // The literal is split after \x0e because A is a hex digit and would otherwise become part of
    // the escape. Code 14 turns on double width for the second line.
    print4("AB\r\x0e" "A\r");
    const std::string text = read_text(out);
    // A line: 7 dot rows of 480 characters and a newline, then 3 empty rows.
    const size_t line = 7 * 481 + 3;
    // With 7 rows of 481 characters and 3 newlines a line takes 3370 characters, so the two lines
    // make 6740. A wrong total would shift all the offsets used below.
    ASSERT_EQ(2 * line, text.size());
    for (unsigned row = 0; row < 7; row++) {
        const std::string dots = text.substr(row * 481, 480);
        for (unsigned col = 0; col < 12; col++) {
            const unsigned glyph = col < 6 ? 'A' : 'B';
            // Bit 7 is the leftmost dot, and col % 6 is the column within the glyph. In row 0 the
            // 'A' has a star at column 5 and the 'B' at 6 + 4 = 10.
            const bool dot = (mps_row(glyph, row) >> (7 - col % 6)) & 1;
            EXPECT_EQ(dot ? '*' : ' ', dots[col]) << "row " << row << " column " << col;
        }
        // Two glyphs fill 12 dots; the other 468 columns of the row are written as spaces, not cut
        // off.
        EXPECT_EQ(std::string(468, ' '), dots.substr(12)) << row;
        // Double width: each dot column twice.
        const std::string wide = text.substr(line + row * 481, 480);
        for (unsigned col = 0; col < 12; col++) {
            // Halving the column maps two output columns to each glyph column, so the dot of 'A'
            // in row 0 appears at columns 10 and 11.
            const bool dot = (mps_row('A', row) >> (7 - col / 2)) & 1;
            EXPECT_EQ(dot ? '*' : ' ', wide[col]) << "wide row " << row << " column " << col;
        }
    }
    // The gap between lines consists of bare newlines, without the 480 spaces that a dot row has.
    // This is where the + 3 in the line size comes from.
    EXPECT_EQ("\n\n\n", text.substr(7 * 481, 3));
}

TEST_F(PrinterTest, Mps803BitImagesPositionsAndTheSecondSet)
{
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    // Bit image: two columns, repeat count 3, one column, and on 15 the last column three times.
    print4(std::string("\x08\x81\x82\x1a\x03\x83\x0f\x0a", 8));
    std::string text = read_text(out);
    // Gathers one dot column from top to bottom. Rows are 481 characters apart because of the
    // newline that ends each one.
    auto column = [&](unsigned c) {
        std::string dots;
        for (unsigned row = 0; row < 7; row++) {
            dots += text[row * 481 + c];
        }
        return dots;
    };
    // The lowest bit of the data lands in the bottom row: 0x81 marks row 6, 0x82 row 5, and 0x83
    // both.
    EXPECT_EQ("      *", column(0));
    EXPECT_EQ("     * ", column(1));
    // The column sent after the repeat count is printed once when it arrives and three more times
    // on code 15, so it fills columns 2 to 5. Column 6 must then be blank.
    for (unsigned c = 2; c < 6; c++) {
        EXPECT_EQ("     **", column(c)) << c;
    }
    EXPECT_EQ("       ", column(6));

    // POS with two digits: character column 10; ESC POS: dot column 256. Secondary 7: the second set.
    std::filesystem::remove(out);
    // The length of 10 is given because the data holds a zero byte, at which a plain literal would
    // end. The dot position is sent high byte first: 1 * 256 + 0 = 256.
    print4(std::string("\x10" "10A\x1b\x10\x01\x00" "A\r", 10), 7);
    text = read_text(out);
    for (unsigned row = 0; row < 7; row++) {
        for (unsigned col = 0; col < 6; col++) {
            const bool dot = (mps_row('A' + 256, row) >> (7 - col)) & 1;
            // Ten characters of 6 dots put the first glyph at dot column 60. The second one is
            // placed directly by its dot column, 256.
            EXPECT_EQ(dot ? '*' : ' ', text[row * 481 + 60 + col]) << row << " " << col;
            EXPECT_EQ(dot ? '*' : ' ', text[row * 481 + 256 + col]) << row << " " << col;
        }
    }
}

TEST_F(PrinterTest, GraphicsPagesAreBmpFiles)
{
    // Only the start of the name: the graphics output adds the page number and the extension,
    // giving page01.bmp and page02.bmp.
    resource_assign_string("PrinterTextDevice1", (dir.path() / "page").c_str());
    ASSERT_EQ(0, resource_assign_string("Printer4Output", "graphics"));
    ASSERT_EQ(0, resource_assign_string("Printer4Driver", "mps803"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    std::string text;
    for (int line = 0; line < 60; line++) {
        text += "HELLO\r";  // 10 dot rows a line: the 594-row page fills after 59.4 lines
    }
    print4(text);
    // 60 lines of 10 rows are 600 rows, so the second page holds only 6 when the data ends. The
    // files are looked at after the printer is off, when that part-filled page has been written as
    // well.
    ASSERT_EQ(0, resource_assign_int("Printer4", 0));
    for (const char *name : {"page01.bmp", "page02.bmp"}) {
        const auto path = dir.path() / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        const std::string bmp = read_text(path);
        // The height field takes bytes 22 to 25, so a file longer than 26 bytes lets both reads
        // below stay inside the string.
        ASSERT_GT(bmp.size(), 26u);
        EXPECT_EQ("BM", bmp.substr(0, 2));
        // BMP numbers are stored low byte first. Each char is cast to an unsigned byte before
        // shifting, since a negative char would fill the higher bits with ones.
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
    // Two pages hold 1188 rows and only 600 were fed, so a third file would mean an extra page was
    // started.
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
    // The driver holds its output open after the serial close, so the module is shut down before
    // the page is read.
    printer_module_shutdown();
    const auto page = dir.path() / "nl10" "01.bmp";
    ASSERT_TRUE(std::filesystem::exists(page));
    const std::string bmp = read_text(page);
    // Two file headers of 14 and 40 bytes and two palette entries of 4 bytes make 62, so anything
    // longer has pixel data.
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
    // Page row 0 is the last row in the file, hence 3172 - 1 - row. A row of 2432 dots takes 304
    // bytes, already a multiple of 4, and a cleared bit is a printed dot.
    auto black = [&](size_t row, size_t col) {
        const size_t at = data + (3172 - 1 - row) * row_size + col / 8;
        return ((static_cast<uint8_t>(bmp[at]) >> (7 - col % 8)) & 1) == 0;
    };
    // The page starts with two blank rows, which is why the rows checked below are written as 2 +
    // n.
    for (size_t col = 0; col < 60; col++) {
        EXPECT_FALSE(black(0, col));
        EXPECT_FALSE(black(1, col));
    }
    // A pin marks more than one pixel: around row 7, column 16, the neighbours to the left and
    // above are black too, while column 14 is already white.
    EXPECT_TRUE(black(2 + 5, 16)) << "column 0, pin 0";
    EXPECT_TRUE(black(2 + 5, 15));
    EXPECT_TRUE(black(2 + 4, 16));
    EXPECT_FALSE(black(2 + 5, 14));
    // The ROM's diagonal goes one pin down and one column right. On the page this is 4 rows (5 to
    // 9) and 2 columns (16 to 18).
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
    // The feeds make 4800 rows, which leaves the second page 1628 rows in. The form feed completes
    // it, so the total is 6344 rows.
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
    // Gives the index just after newline number 3172, which is the first character of the second
    // page.
    const size_t second_page = [&] {
        size_t n = 0, i = 0;
        for (; i < text.size() && n < 3172; i++) {
            n += text[i] == '\n';
        }
        return i;
    }();
    EXPECT_EQ("\n\n", text.substr(second_page, 2));
}

// Counts the ends of rows, so a last row without a newline is not included.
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
    // Becomes the last part of the test's name, so it may hold only letters and digits and must
    // differ from the other cases.
    const char *name;
    // Sent between the switch to ASCII mode and the "A". The values are built with an explicit
    // length, because some contain zero bytes.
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
    // A range rather than one number, since the cases feed a different number of pages. The
    // remainder test below then requires that each ends exactly at a page boundary after the form
    // feed.
    EXPECT_GE(rows, 3172u);
    EXPECT_LE(rows, 3u * 3172u);
    EXPECT_EQ(0u, rows % 3172u) << "whole pages";
    // Only glyph 0x41 has dots in this ROM, so a star can come only from the "A" sent after the
    // feed.
    EXPECT_NE(std::string::npos, text.find('*')) << "the character printed";
}

// At 48 dot rows a line, as in Nl10PageLength, a page of 3172 rows holds 66 lines. The margins and
// stops of 105, 177, 200, 250 and 255 therefore all lie past its end.
INSTANTIATE_TEST_SUITE_P(
    Feeds, Nl10PastThePage,
    ::testing::Values(feed_case{"TopMargin105", std::string("\x1br\x69", 3)},
                      feed_case{"TopMargin255WideSpacing", std::string("\x1b" "A\xff\x1br\xff", 6)},
                      feed_case{"TabStop177", std::string("\x1b" "B\xb1\x00\x0b", 5)},
                      feed_case{"TabStopsPastThePageTwice", std::string("\n\x1b" "B\xc8\xfa\x00\x0b\x0b", 8)},
                      feed_case{"BottomMarginOfThePage", std::string("\x1bN\xc8" "AAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 32)}),
    [](const ::testing::TestParamInfo<feed_case> &p) { return std::string(p.param.name); });

// Every escape sequence of the NL-10, each with what follows it, leaves the page and the log it left when the
// commands were first written down: a fingerprint of the text page and of the driver's warnings per sequence.
// The ROM is noise, so every glyph of both fonts has dots and each style and character set shows.
class Nl10Escapes : public PrinterTest {
protected:
    Nl10Escapes()
    {
        // A fixed start value makes the same noise in every run, which the stored fingerprints
        // need. It must not be zero, because shifts and exclusive-ors of zero give only zero.
        std::uint32_t x = 0x2545F491u;
        for (uint8_t &b : nl10_image) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = static_cast<uint8_t>(x >> 24);
        }
        // The loop has overwritten the signature as well, so it is put back afterwards.
        std::memcpy(nl10_image.data() + 0x3C7C, "STAR NL-10C VER 1.1", 19);
        nl10_image[0x3C7C + 19] = 0xFF;
    }
};

// The 64-bit FNV-1a hash. The second argument continues an earlier hash, so two texts can be
// joined into one value, and an empty text returns it unchanged. The multiplication wraps at 64
// bits, and the unsigned char keeps high bytes from being sign-extended.
std::uint64_t fnv1a(const std::string &text, std::uint64_t h = 0xcbf29ce484222325ull)
{
    for (unsigned char c : text) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    return h;
}

TEST_F(Nl10Escapes, EachSequenceKeepsItsEffect)
{
    struct row {
        const char *name;
        std::string bytes;  // after ESC ] 1 (ASCII mode), unless cbm
        bool cbm;
        std::uint64_t fingerprint;
    };
    // Kept apart from the letters that follow: written as one literal, \x1b before B or E would
    // take the letter as a further hex digit.
    const std::string esc = "\x1b";
    const std::string ascii_off = esc + "]" + std::string(1, '\0');
    // Makes real zero bytes. A zero inside a literal would end the string when it is converted.
    const auto z = [](int n) { return std::string(static_cast<size_t>(n), '\0'); };
    // Equal fingerprints carry meaning: a row with the value of "plain" must have no visible
    // effect on this data, "wide" must match "double width", and bit image K must match mode 0. A
    // change to one of a pair should be checked against the other.
    const row rows[] = {
        {"plain", "", false, 0x19f108e2e1aa4aedull},
        {"plain cbm", "", true, 0x8bd3a1551b7e80c5ull},
        {"reverse one line", esc + "\x0a", false, 0xd06535ec8f328f0aull},
        {"reverse to top", esc + "\x0c", false, 0x909af0aedec040e8ull},
        {"double width", esc + "\x0f", false, 0x10faa1e92d434565ull},
        {"dot position", esc + "\x10\x01\x20", false, 0xff3d9cfaa1fc6eedull},
        {"dot position past the end", esc + "\x10\x09\x20", false, 0x7fe3fac68b1b59edull},
        {"inverted cbm graphics", esc + "\x12", true, 0xfceea7afecfac27dull},
        {"inverted graphics not in ascii", esc + "\x12", false, 0x19f108e2e1aa4aedull},
        {"auto feed", esc + "\x19\x01", false, 0x6373a1d1b4b168cbull},
        {"master select", esc + "!\xbf", false, 0xab23257de47201a5ull},
        {"master select none", esc + "!" + z(1), false, 0x19f108e2e1aa4aedull},
        {"download on", esc + "%\x01" + z(1), false, 0xfe6e93d6356526e5ull},
        {"download with a second byte", esc + "%\x01\x05", false, 0x19f108e2e1aa4aedull},
        {"define and use",
         esc + "&" + z(1) + "AA" + "\x0b\x11\x22\x44\x08\x10\x20\x40\x80\x01\x02\x04" + esc + "%1" + z(1), false,
         0x1b6594bccee30405ull},
        {"define nlq", esc + "x1" + esc + "&" + z(1) + "bb" + std::string(47, '\x55') + esc + "%1" + z(1), false,
         0x2d7fee7d4154bce5ull},
        {"define nothing", esc + "&" + z(1) + "BA" + esc + "%1" + z(1), false, 0xfe6e93d6356526e5ull},
        {"rom to download", esc + ":" + z(3) + esc + "%1" + z(1), false, 0x19f108e2e1aa4aedull},
        {"bit image 0", esc + "*" + z(1) + "\x03" + z(1), false, 0xf53084984b9d0f07ull},
        {"bit image 1", esc + "*\x01\x03" + z(1), false, 0xac05c7894401a455ull},
        {"bit image 2", esc + "*\x02\x03" + z(1), false, 0xac05c7894401a455ull},
        {"bit image 3", esc + "*\x03\x03" + z(1), false, 0x9f35714feab7072full},
        {"bit image 4", esc + "*\x04\x03" + z(1), false, 0x02571742e1aaa74full},
        {"bit image 5", esc + "*\x05\x07" + z(1), false, 0x7d5d3ab58b99b0a7ull},
        {"bit image 6", esc + "*\x06\x03" + z(1), false, 0x26a65c428e16c35full},
        {"bit image 7", esc + "*\x07\x03" + z(1), false, 0x19f108e2e1aa4aedull},
        {"bit image K", esc + "K\x03" + z(1), false, 0xf53084984b9d0f07ull},
        {"bit image L", esc + "L\x03" + z(1), false, 0xac05c7894401a455ull},
        {"bit image Y", esc + "Y\x03" + z(1), false, 0xac05c7894401a455ull},
        {"bit image Z", esc + "Z\x03" + z(1), false, 0x9f35714feab7072full},
        {"macro", esc + "+AB" + esc + "E\x1e" + esc + "+\x01", false, 0xc22f1cd0f4575d4full},
        {"macro full", esc + "+ABCDEFGHIJKLMNOP" + esc + "+\x01", false, 0xd3d61c37292e491dull},
        {"macro plays itself", esc + "+" + esc + "+\x01\x1e" + esc + "+\x01", false, 0x19f108e2e1aa4aedull},
        {"underline", esc + "-\x01", false, 0x884906b9cecf4c2dull},
        {"underline digit", esc + "-1", false, 0x884906b9cecf4c2dull},
        {"underline other", esc + "-\x02", false, 0x19f108e2e1aa4aedull},
        {"spacing 0", esc + "0", false, 0xf81e8c1c584a206dull},
        {"spacing 1", esc + "1", false, 0x8a8ab68efee358adull},
        {"spacing 2", esc + "2", false, 0x19f108e2e1aa4aedull},
        {"spacing n", esc + "3\x10", false, 0xb0f1f71e18efa24dull},
        {"spacing 0 refused", esc + "3" + z(1), false, 0xca15ba44b609647cull},
        {"spacing thirds", esc + "A\x05", false, 0x5278e7282d20243dull},
        {"italic", esc + "4", false, 0x19f108e2e1aa4aedull},
        {"italic off", esc + "4AB" + esc + "5", false, 0x81a740d0368b24e5ull},
        {"reset", esc + "M" + esc + "@", false, 0x82f1fee24ad4afedull},
        {"vertical tabs", esc + "B\x02\x05" + z(1) + "\x0b\x0b", false, 0xe61369f541bb06edull},
        {"horizontal tabs", esc + "D\x05\x0a" + z(1) + "\t", false, 0x83ceaa0ca4eb554dull},
        {"tabs that fall", esc + "D\x0a\x05\t\t", false, 0x505aea65e290b4adull},
        {"page length lines", esc + "C\x10", false, 0x330d1018d2074fa4ull},
        {"page length inches", esc + "C" + z(1) + "\x05", false, 0xd8d171bb3cb3e80bull},
        {"emphasized", esc + "E", false, 0x888b63c8edf88b27ull},
        {"emphasized off", esc + "EAB" + esc + "F", false, 0xb8e9ac21feaa61b5ull},
        {"double strike", esc + "G", false, 0x9b6545f726e56c37ull},
        {"double strike off", esc + "GAB" + esc + "H", false, 0x311c50fc471d3f97ull},
        {"feed n", esc + "J\x30", false, 0x06f94ab1d543deedull},
        {"elite", esc + "M", false, 0x4bafb3ba44950195ull},
        {"pica", esc + "MAB" + esc + "P", false, 0xfba384908a264695ull},
        {"bottom margin", esc + "N\x05", false, 0x19f108e2e1aa4aedull},
        {"margins off", esc + "N\x05" + esc + "O", false, 0x19f108e2e1aa4aedull},
        {"right margin", esc + "Q\x05", false, 0xc1de0afcac6ffdcdull},
        {"national 2", esc + "R\x02", false, 0x72ffb3a55751f3bdull},
        {"national 7", esc + "R\x07", false, 0x8ff0c3c442091037ull},
        {"national 9", esc + "R\x09", false, 0x36bf3cae0ebf6e48ull},
        {"superscript", esc + "S" + z(1), false, 0x8e355bbfd0a4218dull},
        {"subscript", esc + "S1", false, 0x3f9fc44353667e8dull},
        {"script other", esc + "S\x05", false, 0x19f108e2e1aa4aedull},
        {"script off", esc + "S" + z(1) + "AB" + esc + "T", false, 0xcf4d6ae445f1bc15ull},
        {"wide", esc + "W\x01", false, 0x10faa1e92d434565ull},
        {"ascii off", ascii_off, false, 0x8bd3a1551b7e80c5ull},
        {"ascii on from cbm", esc + "]1", true, 0x19f108e2e1aa4aedull},
        {"alignment", esc + "a\x01", false, 0x67e87f64c4843313ull},
        {"size 3", esc + "h\x03", false, 0xc892f014a9900c6dull},
        {"size 6", esc + "h\x06", false, 0x4d2b4b934aadd0c5ull},
        {"size 9", esc + "h\x09", false, 0x19f108e2e1aa4aedull},
        {"left margin", esc + "l\x05", false, 0x154f55d5fac552cdull},
        {"left margin past the right", esc + "Q\x02" + esc + "l\x09", false, 0x8458d07e9876152dull},
        {"proportional", esc + "p\x01", false, 0x32eca757be84734full},
        {"top margin", esc + "r\x02\x0c", false, 0x0628d1f216b7444dull},
        {"nlq", esc + "x\x01", false, 0x5152f18e2382840dull},
        {"nlq italic", esc + "x\x01" + esc + "4", false, 0xa4932dc62866f78dull},
        {"slashed zero", esc + "~\x01", false, 0xc2c2415ff53b7bbdull},
        {"unknown", esc + "z", false, 0x69401941b96665c1ull},
    };
    // Graphics data or characters, a tab, two lines.
    const std::string after = "\xff\x81\x42\x18" "Ab0#[@|~\tZ\nAb\r\x0c";
    for (const row &r : rows) {
        // GoogleTest has already run SetUp once, and it runs TearDown after the last row. Tearing
        // down first and setting up again keeps the calls paired and gives each row a new driver
        // and an empty log.
        TearDown();
        SetUp();
        // The temporary folder is the same for all rows, so each one writes to a file named after
        // its index and cannot read the output of an earlier row.
        const auto file = dir.path() / (std::string("esc-") + std::to_string(&r - rows));
        resource_assign_string("PrinterTextDevice1", file.c_str());
        ASSERT_EQ(0, resource_assign_string("Printer4Driver", "nl10"));
        ASSERT_EQ(0, resource_assign_int("Printer4", 1));
        print4((r.cbm ? std::string() : esc + "]\x01") + r.bytes + after);
        ASSERT_EQ(0, resource_assign_int("Printer4", 0));
        printer_module_shutdown();
        std::string log;
        for (const std::string &line : test::captured_log()) {
            // Lines that name the temporary folder are left out, because its path changes from run
            // to run and would change the fingerprint.
            if (line.find(dir.path().string()) == std::string::npos) {
                log += line + "\n";
            }
        }
        // The page is hashed first and the log continues from that value. Swapping the two would
        // invalidate all the stored numbers.
        EXPECT_EQ(fnv1a(log, fnv1a(read_text(file))), r.fingerprint) << r.name;
    }
}

// The ASCII driver hands the graphics output its palette, so the page is made; a failed open once left the
// page half set up and the next driver's bytes went through a null line.
TEST_F(PrinterTest, AsciiOnGraphicsPrintsAndTheNextDriverToo)
{
    resource_assign_string("PrinterTextDevice1", (dir.path() / "page").c_str());
    ASSERT_EQ(0, resource_assign_string("Printer4Output", "graphics"));
    ASSERT_EQ(0, resource_assign_int("Printer4", 1));
    print4("*  *\r");
    // The open must succeed with the ASCII driver; the page file checked next shows that it also
    // produced output.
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
    // The width 2432 is 0x0980, stored as 0x80 and 0x09. The low byte is negative as a signed
    // char, hence the cast.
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
    // Two steps up from .../roms/cbm/C64/kernal give .../roms/cbm, from which the C64 and DRIVES
    // folders are named.
    const std::string roms = kernal->parent_path().parent_path().string();
    test::TempDir dir;
    const auto out = dir.path() / "printed.txt";
    test::program_run run = test::program_start(
        test::bin_program(GetParam()),
        {"-console", "-warp", "-directory", roms + "/C64;" + roms + "/DRIVES", "-sounddev", "dummy", "-device4", "1",
         "-prtxtdev1", out.string(), "-keybuf", "OPEN4,4:PRINT#4,\"AB\":CLOSE4\\0d"},
        dir.path() / "log.txt");
    bool printed = false;
    // Waits up to 30 seconds in steps of 100 ms. The whole text is compared, so a missing or
    // half-written file only means another round.
    for (int i = 0; i < 300 && !printed; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        printed = read_text(out) == "AB\r\n";
    }
    // The program is ended before the check, so that a failure does not leave it running.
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
    // Device 5 gets text device 1, which is the second file because the numbers count from 0. The
    // two BASIC lines are adjacent literals that join into one -keybuf argument, so there must be
    // no comma between them.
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
        // BASIC reaches the second line only when the first has returned from the printer, so this
        // text shows that the feed ended.
        printed = read_text(done) == "OK\r\n";
    }
    // The NL-10 keeps its output open, so the program has to end before its file is counted.
    test::program_end(run);
    ASSERT_TRUE(printed) << run.text;
    const size_t rows = count_rows(read_text(nl10));
    EXPECT_GE(rows, 3172u) << "the tab fed to the next page";
    // The tab may feed no further than the top of the second page, so the count stays under two
    // full pages.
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
    // The call returns an exit code, so the program is over and its print file can be read at
    // once. Its error output is joined to the normal output and shown if a check fails.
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
