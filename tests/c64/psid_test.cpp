// Tests of the tune player: PSID checks and driver placement, o65 relocation of the built driver
// and of a hand-made image, the RAM the driver installation and tune start leave, and whole runs
// through `ktr_run c64 -- -tunex` with the log lines and a WAV recording of a tune of our own.
#include "c64/psid.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>
#include <zlib.h>

#include <gtest/gtest.h>

#include "c64/c64.h"
#include "c64/c64mem.h"
#include "core/log.h"
#include "core/resources.h"
#include "core/zfile.h"
#include "host/winhost.h"
#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using namespace ktr;
using bytes = std::vector<std::uint8_t>;

// The defaults describe a tune that loads, so a test changes just the fields it is about. Init is
// at the load address and play three bytes further on, both inside the data.
struct psid_spec {
    const char *magic = "PSID";
    int version = 2;
    std::uint16_t load = 0x1000;
    std::uint16_t init = 0x1000;
    std::uint16_t play = 0x1003;
    std::uint16_t songs = 3;
    std::uint16_t start = 2;
    std::uint32_t speed = 0;
    std::string name = "Test Tune";
    std::string author = "ktr tests";
    std::string copyright = "2024 nobody";
    std::uint16_t flags = 0;
    std::uint8_t start_page = 0;
    std::uint8_t pages = 0;
    // Parentheses are needed here: they give 64 bytes of 0xEA (NOP), where braces would give the
    // two bytes 0x40 and 0xEA.
    bytes data = bytes(0x40, 0xEA);
};

// Numbers in the header are stored high byte first. A load address inside the data is the other
// way round, low byte first.
void put_be16(bytes &b, unsigned v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}

bytes make_psid(const psid_spec &s)
{
    bytes b(s.magic, s.magic + 4);
    put_be16(b, static_cast<unsigned>(s.version));
    // This is the offset of the data: 22 bytes of magic and numbers plus three texts of 32 bytes
    // make 118, and the version 2 fields add 6. Version 3 gets 124 without those fields, which
    // does not matter because the loader refuses it by its number.
    put_be16(b, s.version == 1 ? 118 : 124);
    put_be16(b, s.load);
    put_be16(b, s.init);
    put_be16(b, s.play);
    put_be16(b, s.songs);
    put_be16(b, s.start);
    put_be16(b, s.speed >> 16);
    put_be16(b, s.speed & 0xFFFF);
    for (const std::string *t : {&s.name, &s.author, &s.copyright}) {
        std::string field = t->substr(0, 32);
        // Short texts are padded with zeros. A text of 32 characters or more fills its field and
        // leaves no terminating zero, so the loader has to end it by itself.
        field.resize(32, '\0');
        b.insert(b.end(), field.begin(), field.end());
    }
    if (s.version == 2) {
        put_be16(b, s.flags);
        b.push_back(s.start_page);
        b.push_back(s.pages);
        put_be16(b, 0);
    }
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

void write_file(const std::string &name, const bytes &data)
{
    std::ofstream f(name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The context is the vector given to winhost_set_debug_sink(). The line is copied into a string,
// so it stays readable after the call returns.
void capture(const char *line, void *context)
{
    static_cast<std::vector<std::string> *>(context)->emplace_back(line);
}

// The machine's settings that the tune player reads and changes.
int video_standard = MACHINE_SYNC_PAL;
int sid_model = 0;
// The parameter is the address of the variable to set, so one setter serves both settings. It
// takes any value without a range check.
int set_int(int value, void *param)
{
    *static_cast<int *>(param) = value;
    return 0;
}
// The empty last entry ends the table.
const resource_int_decl machine_ints[] = {
    {"MachineVideoStandard", MACHINE_SYNC_PAL, RES_EVENT_NO, 0, &video_standard, set_int, &video_standard},
    {"SidModel", 0, RES_EVENT_NO, 0, &sid_model, set_int, &sid_model},
    {},
};

class PsidTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resource_setup("C64");
        // Both sets of settings have to be declared before the factory values are applied, or they
        // would not get theirs. The log sink comes last, so lines logged during the set-up are not
        // captured.
        ASSERT_EQ(resource_declare_ints(machine_ints), 0);
        ASSERT_EQ(psid_register_resources(), 0);
        ASSERT_EQ(resource_apply_factory_all(), 0);
        winhost_set_debug_sink(capture, &lines);
    }
    void TearDown() override
    {
        // The sink holds a pointer to this fixture's lines and has to go before the fixture does.
        // The chosen tune and the console mode are globals and would otherwise carry over into the
        // next test.
        winhost_set_debug_sink(nullptr, nullptr);
        psid_set_tune(-1);
        c64_console_mode = 0;
        zfile_forget_all();
        resource_teardown();
    }
    int load(const bytes &file)
    {
        std::string name = dir.file("tune.sid");
        write_file(name, file);
        return psid_load_file(name.c_str());
    }
    // Looks for the text anywhere in a line, since a logged line may carry a prefix such as
    // "Tunex: ".
    bool logged(const std::string &text) const
    {
        for (const std::string &l : lines) {
            if (l.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    ktr::test::TempDir dir;
    std::vector<std::string> lines;
};

TEST_F(PsidTest, HeaderFieldsAndLoadAddressFromTheData)
{
    psid_spec s;
    s.magic = "RSID";
    s.load = 0;
    s.init = 0;
    s.name = std::string(40, 'N'); // longer than the field
    s.speed = 0x80000005;
    s.data = {0x00, 0x30, 1, 2, 3};
    ASSERT_EQ(load(make_psid(s)), 0);
    const psid_record *p = psid_current();
    ASSERT_NE(p, nullptr);
    // A load field of 0 means that the data starts with the address: 00 30 is $3000, and 3 of the
    // 5 bytes are left as data. An init field of 0 then takes the load address, while play keeps
    // its own value.
    EXPECT_EQ(p->load_addr, 0x3000);
    EXPECT_EQ(p->init_addr, 0x3000);
    EXPECT_EQ(p->play_addr, 0x1003);
    EXPECT_EQ(p->data_size, 3u);
    EXPECT_EQ(p->data[2], 3);
    EXPECT_EQ(p->speed, 0x80000005u);
    // The 40 letters fill the 32-byte field, and the record keeps 31 of them and a closing zero.
    EXPECT_EQ(std::string(p->name), std::string(31, 'N'));
    EXPECT_STREQ(p->author, "ktr tests");
    EXPECT_EQ(p->songs, 3);
    EXPECT_EQ(p->start_song, 2);
}

TEST_F(PsidTest, RefusedFilesGiveTheirReason)
{
    struct row {
        const char *what;
        bytes file;
        const char *message; // null: nothing logged
    };
    psid_spec mus;
    mus.flags = PSID_FLAG_MUS;
    psid_spec v3;
    v3.version = 3;
    psid_spec no_addr;
    no_addr.load = 0;
    // One byte is too short for the two-byte load address that a load field of 0 asks for.
    no_addr.data = {0x10};
    psid_spec big;
    big.data.assign(65537, 0);
    psid_spec one_page;
    one_page.start_page = 0x20;
    // The driver needs two pages, so a file that grants one is refused.
    one_page.pages = 1;
    psid_spec full;
    full.load = 0x0400;
    full.data.assign(0xA000 - 0x0400, 0); // up to $9FFF
    // Pages $C0 to $CF are still free with this data, and DriverPlace shows a tune ending at $9FFF
    // getting them. The refusal comes from the start page $FF, by which the file itself says that
    // there is no room.
    full.start_page = 0xFF;
    // All of memory taken by 64 KB of data from $0000 (with a 16-bit size nothing would be).
    psid_spec everything;
    everything.load = 0;
    everything.init = 0x1000;
    everything.data.assign(65538, 0);
    bytes short_header = make_psid(psid_spec{});
    short_header.resize(100);
    const row rows[] = {
        {"wrong magic", {'P', 'S', 'I', 'X', 0, 2}, nullptr},
        {"short", {'P', 'S', 'I'}, nullptr},
        {"version 3", make_psid(v3), "Unknown PSID version number: 3."},
        {"short header", short_header, "Reading PSID header."},
        {"MUS", make_psid(mus), "SIDPLAYER MUS files not supported."},
        {"no load address", make_psid(no_addr), "Reading PSID load address."},
        {"too much data", make_psid(big), "More than 64K PSID data."},
        {"one page", make_psid(one_page), "No space for driver."},
        {"page $FF", make_psid(full), "No space for driver."},
        {"no free page", make_psid(everything), "No space for driver."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Cleared for each row, so that a message left by an earlier row cannot satisfy this one.
        lines.clear();
        EXPECT_EQ(load(r.file), -1);
        EXPECT_EQ(psid_current(), nullptr);
        if (r.message != nullptr) {
            EXPECT_TRUE(logged("Tunex: Error -") && logged(r.message)) << (lines.empty() ? "" : lines.back());
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    EXPECT_EQ(psid_load_file(nullptr), -1);
    EXPECT_EQ(psid_load_file(dir.file("missing.sid").c_str()), -1);
}

TEST_F(PsidTest, FullSixtyFourKilobytesOfData)
{
    // 65536 bytes do not fit 16 bits: the size must not read as 0.
    psid_spec s;
    s.load = 0x0000;
    s.init = 0x1000;
    s.data.assign(65538, 0x11);
    s.data[0] = 0x00;
    s.data[1] = 0x00; // load address $0000 in the data, then 65536 bytes
    // The data covers every page, so a search for a free one would fail as in the "no free page"
    // row above. The file has to name the driver's place itself.
    s.start_page = 0x10;
    s.pages = 2;
    ASSERT_EQ(load(make_psid(s)), 0);
    EXPECT_EQ(psid_current()->data_size, 65536u);
}

TEST_F(PsidTest, DriverPlace)
{
    struct row {
        int version;
        std::uint16_t load;
        std::size_t size;
        std::uint8_t page, pages;       // from the file (version 2)
        std::uint8_t want_page, want_pages;
    };
    // Without a place from the file, the loader takes the largest free run within pages $04-$9F
    // and $C0-$CF. The first row leaves $04-$07 and $C0-$CF, 4 pages against 16. The last row
    // leaves the lower range whole: $9F - $04 + 1 = $9C pages.
    const row rows[] = {
        // $0801-$9FFF leaves $C0-$CF as the largest run.
        {1, 0x0801, 0xA000 - 0x0801, 0, 0, 0xC0, 16},
        // A small tune at $1000: $11-$9F.
        {2, 0x1000, 0x40, 0, 0, 0x11, 0x8F},
        // Ties keep the first run: data $0400-$8FFF leaves $90-$9F and $C0-$CF.
        {2, 0x0400, 0x8C00, 0, 0, 0x90, 16},
        // A file's own place is kept.
        {2, 0x1000, 0x40, 0x60, 4, 0x60, 4},
        // Data ending at $FFFF.
        {1, 0xE000, 0x2000, 0, 0, 0x04, 0x9C},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.load);
        psid_spec s;
        s.version = r.version;
        s.load = r.load;
        s.init = r.load;
        s.data.assign(r.size, 0x60);
        s.start_page = r.page;
        s.pages = r.pages;
        ASSERT_EQ(load(make_psid(s)), 0);
        EXPECT_EQ(psid_current()->start_page, r.want_page);
        EXPECT_EQ(psid_current()->max_pages, r.want_pages);
    }
}

TEST_F(PsidTest, GzipCompressedTuneLoads)
{
    bytes file = make_psid(psid_spec{});
    std::string name = dir.file("tune.sid.gz");
    gzFile gz = gzopen(name.c_str(), "wb");
    gzwrite(gz, file.data(), static_cast<unsigned>(file.size()));
    // Closing writes out the buffered data and the gzip trailer. A load before this would meet a
    // file cut short.
    gzclose(gz);
    ASSERT_EQ(psid_load_file(name.c_str()), 0);
    EXPECT_STREQ(psid_current()->name, "Test Tune");
}

// The driver as the build assembled it, relocated to two places: only its relocated words differ.
TEST(O65, BuiltDriverRelocates)
{
    bytes image(psid_driver_image, psid_driver_image + psid_driver_image_size);
    // o65_relocate() replaces the image with the relocated text and the length with its size, so
    // each target address needs a fresh copy of the built image.
    std::size_t n1000 = image.size();
    bytes at1000 = image;
    ASSERT_EQ(o65_relocate(&at1000, &n1000, 0x1000), 1);
    ASSERT_LE(n1000, 512u) << "the driver must fit in two pages";
    ASSERT_GE(n1000, 0x20u);
    bytes atc000 = image;
    std::size_t nc000 = image.size();
    ASSERT_EQ(o65_relocate(&atc000, &nc000, 0xC000), 1);
    ASSERT_EQ(nc000, n1000);

    // JMP entry at +0 to +$20; the vectors at +26 point into the driver.
    EXPECT_EQ(atc000[0], 0x4C);
    EXPECT_EQ(atc000[1], 0x20);
    EXPECT_EQ(atc000[2], 0xC0);
    EXPECT_EQ(at1000[2], 0x10);
    for (int v = 0; v < 3; ++v) {
        // Three words at +26, +28 and +30, low byte first. Each has to point behind the entry at
        // +$20 and before the end of the driver.
        unsigned target = atc000[26 + 2 * v] | atc000[27 + 2 * v] << 8;
        EXPECT_GE(target, 0xC020u);
        EXPECT_LT(target, 0xC000u + nc000);
    }
    int differing = 0;
    for (std::size_t i = 0; i < n1000; ++i) {
        if (at1000[i] != atc000[i]) {
            ++differing;
            // The two places are whole pages apart, so the low bytes agree and just the high bytes
            // move, by $C0 - $10 = $B0. The count checked afterwards shows that a fair number of
            // words was relocated at all.
            EXPECT_EQ(atc000[i], at1000[i] + 0xB0) << "byte " << i;
        }
    }
    EXPECT_GT(differing, 10);
}

TEST(O65, HandMadeImage)
{
    // Text at $1000, 300 bytes: LDA #<$1234 / LDX #>$1234, and a word $1010 at offset 290.
    bytes o65 = {0x01, 0x00, 'o', '6', '5', 0x00, 0x00, 0x00, // marker, magic, version, mode
                 0x00, 0x10, 0x2C, 0x01,                     // text $1000, 300
                 0x00, 0x20, 0x00, 0x00,                     // data $2000, 0
                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 0x06, 0x00, 'a', 'b', 'c', 0x00,            // one option
                 0x00};
    // At 300 bytes, the gap from offset 3 to the word at 290 is longer than one table step can
    // express, so the table needs a $FF byte, which moves on by 254 without relocating anything.
    bytes text(300, 0xEA);
    text[0] = 0xA9;
    text[1] = 0x34;
    text[2] = 0xA2;
    text[3] = 0x12;
    text[290] = 0x10;
    text[291] = 0x10;
    o65.insert(o65.end(), text.begin(), text.end());
    bytes tail = {0x00, 0x00,                   // no undefined symbols
                  0x02, 0x22,                   // +2 -> 1: LOW, text
                  0x02, 0x42, 0x34,             // +2 -> 3: HIGH, text, low byte $34
                  0xFF, 0x21, 0x82,             // +254 +33 -> 290: WORD, text
                  0x00,                         // end of the text table
                  0x00,                         // empty data table
                  0x01, 0x00, 's', 0x00, 0x02, 0x00, 0x10}; // one exported symbol
    o65.insert(o65.end(), tail.begin(), tail.end());

    bytes img = o65;
    std::size_t length = img.size();
    ASSERT_EQ(o65_relocate(&img, &length, 0x2080), 1);
    // Header, options and tables are gone and the 300 bytes of text remain.
    ASSERT_EQ(length, 300u);
    // The text moves by $2080 - $1000 = $1080. LOW gives $34 + $80 = $B4, HIGH gives $1234 + $1080
    // = $22B4 and so $22, and the word $1010 becomes $2090. Byte 4 has no table entry and stays
    // $EA.
    EXPECT_EQ(img[1], 0xB4);
    EXPECT_EQ(img[3], 0x22);
    EXPECT_EQ(img[290], 0x90);
    EXPECT_EQ(img[291], 0x20);
    EXPECT_EQ(img[4], 0xEA);

    // Refused: wrong magic, 32-bit sizes, page-wise relocation, truncated tables.
    struct bad {
        std::size_t at;
        std::uint8_t value;
    };
    // Offset 2 is the first letter of the magic and offset 7 the high byte of the mode word, where
    // $20 asks for 32-bit sizes and $40 for page-wise relocation.
    for (bad b : {bad{2, 'x'}, bad{7, 0x20}, bad{7, 0x40}}) {
        bytes broken = o65;
        broken[b.at] = b.value;
        bytes before = broken;
        std::size_t n = broken.size();
        EXPECT_EQ(o65_relocate(&broken, &n, 0x2000), 0) << b.at;
        EXPECT_EQ(broken, before); // a refused image is left as it was
    }
    // The cuts fall inside the 26-byte header, inside the text, which starts at offset 33, and
    // inside the list of exported symbols. The last one is refused although the relocation table
    // before it is complete.
    for (std::size_t cut : {std::size_t{20}, std::size_t{100}, o65.size() - 5}) {
        bytes broken(o65.begin(), o65.begin() + static_cast<long>(cut));
        std::size_t n = broken.size();
        EXPECT_EQ(o65_relocate(&broken, &n, 0x2000), 0) << cut;
    }
}

TEST_F(PsidTest, InstallAndStartLeaveTheDriverReady)
{
    psid_spec s;
    s.load = 0xFFF0; // the data wraps at $FFFF
    s.init = 0xFFF0;
    s.play = 0x1234;
    s.songs = 40;
    s.start = 40;
    s.speed = 0x80000000; // songs 32 and up use bit 31
    // The 32 bytes from $FFF0 put 16 at $FFF0-$FFFF and 16 at $0000-$000F.
    s.data.assign(0x20, 0x77);
    s.start_page = 0x40;
    s.pages = 2;
    ASSERT_EQ(load(make_psid(s)), 0);
    // Filling the RAM with a value that the driver's set-up does not aim for tells memory that was
    // cleared from memory that was left alone.
    std::memset(c64mem_ram, 0xAA, sizeof c64mem_ram);
    // Nine different bytes mark $8000-$8008, so it can be checked further down that they were kept
    // before the start overwrote them.
    for (int i = 0; i < 9; ++i) {
        c64mem_ram[0x8000 + i] = static_cast<std::uint8_t>(0x50 + i);
    }
    psid_install_driver();
    EXPECT_EQ(c64mem_ram[0x0010], 0x00); // $0000-$07FF cleared
    EXPECT_EQ(c64mem_ram[0x07FF], 0x00);
    EXPECT_EQ(c64mem_ram[0x0800], 0xAA);
    EXPECT_EQ(c64mem_ram[0xFFF0], 0x77);
    // This also fixes the order: low memory is cleared first and the data copied afterwards. The
    // other way round, the wrapped part would be lost.
    EXPECT_EQ(c64mem_ram[0x000F], 0x77); // wrapped
    const std::uint8_t *d = &c64mem_ram[0x4000];
    EXPECT_EQ(d[0], 0x4C);
    EXPECT_EQ(d[2], 0x40);
    // The tune number stays 0 until psid_start_tune() fills it in. Behind it come the number of
    // songs, the load, init and play addresses, the speed bits and the PAL flag, with the words
    // low byte first.
    EXPECT_EQ(d[12], 0);
    EXPECT_EQ(d[13], 40);
    EXPECT_EQ(d[14] | d[15] << 8, 0xFFF0);
    EXPECT_EQ(d[16] | d[17] << 8, 0xFFF0);
    EXPECT_EQ(d[18] | d[19] << 8, 0x1234);
    EXPECT_EQ((bytes{d[20], d[21], d[22], d[23]}), (bytes{0, 0, 0, 0x80}));
    EXPECT_EQ(d[24], 1);

    c64_console_mode = 1;
    psid_start_tune();
    // The C64 Kernal looks for a cartridge signature here on reset. The first word is the cold
    // start address $4000, the driver's entry, and the last five bytes spell CBM80, so a reset
    // jumps into the driver.
    EXPECT_EQ((bytes(&c64mem_ram[0x8000], &c64mem_ram[0x8009])),
              (bytes{0x00, 0x40, 0x00, 0x00, 0xC3, 0xC2, 0xCD, 0x38, 0x30}));
    // The nine bytes that the signature replaced are kept in the driver at +3 to +11.
    EXPECT_EQ((bytes(d + 3, d + 12)), (bytes{0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58}));
    EXPECT_EQ(d[12], 40);
    EXPECT_TRUE(logged("driver=$4000, image=$FFF0-$1000F, init=$FFF0, play=$1234"));
    // Song 40 looks at speed bit 31, which is set and selects the CIA timer.
    EXPECT_TRUE(logged("Using CIA 1 interrupt"));
    EXPECT_TRUE(logged("Playing tune 40 out of 40 (default=40)"));

    // A tune out of range plays the start song; tune 1 uses speed bit 0 (the raster).
    lines.clear();
    psid_set_tune(41);
    psid_start_tune();
    EXPECT_TRUE(logged("Tune out of range."));
    EXPECT_EQ(d[12], 40);
    psid_set_tune(1);
    psid_start_tune();
    EXPECT_EQ(d[12], 1);
    EXPECT_TRUE(logged("Using VICII interrupt"));

    // The counter starts from 0 when a tune is started and counts one per call. With -1 no tune is
    // chosen, and a call then returns 0.
    EXPECT_EQ(psid_frame_counter_step(), 1u);
    EXPECT_EQ(psid_frame_counter_step(), 2u);
    psid_set_tune(-1);
    EXPECT_EQ(psid_frame_counter_step(), 0u);
}

TEST_F(PsidTest, FlagsChooseVideoStandardAndSidModelUnlessKept)
{
    struct row {
        std::uint16_t flags;
        int keepenv;
        int want_standard, want_model, want_pal;
    };
    const row rows[] = {
        {2 << PSID_CLOCK_SHIFT | 2 << PSID_MODEL_SHIFT, 0, MACHINE_SYNC_NTSC, 1, 0},
        {1 << PSID_CLOCK_SHIFT | 1 << PSID_MODEL_SHIFT, 0, MACHINE_SYNC_PAL, 0, 1},
        {2 << PSID_CLOCK_SHIFT | 2 << PSID_MODEL_SHIFT, 1, MACHINE_SYNC_NTSCOLD, 0, 0},
        {0, 0, MACHINE_SYNC_NTSCOLD, 0, 0},
    };
    for (const row &r : rows) {
        // Set again for each row, so one row's change does not reach the next. Neither clock flag
        // used here asks for the old NTSC standard, so finding it afterwards means that the
        // setting was left alone.
        resource_assign_int("MachineVideoStandard", MACHINE_SYNC_NTSCOLD);
        resource_assign_int("SidModel", 0);
        resource_assign_int("PSIDKeepEnv", r.keepenv);
        psid_spec s;
        s.flags = r.flags;
        ASSERT_EQ(load(make_psid(s)), 0);
        psid_install_driver();
        EXPECT_EQ(video_standard, r.want_standard);
        EXPECT_EQ(sid_model, r.want_model);
        // Byte 24 of the driver is the PAL flag. It follows the standard in force after the file's
        // flags were applied, so the old NTSC standard gives 0 as well.
        EXPECT_EQ(c64mem_ram[(psid_current()->start_page << 8) + 24], r.want_pal);
    }
    // PlaySID-specific files are played anyway.
    psid_spec s;
    s.flags = PSID_FLAG_PLAYSID;
    // A play address of 0 means that the tune's init sets up its own interrupt, so the log names
    // neither the CIA nor the raster as the one in use.
    s.play = 0;
    ASSERT_EQ(load(make_psid(s)), 0);
    c64_console_mode = 1;
    psid_install_driver();
    psid_start_tune();
    EXPECT_TRUE(logged("Image is PlaySID specific - trying anyway."));
    EXPECT_TRUE(logged("Using custom (VICII ?) interrupt"));
}

// ---- Whole runs ----------------------------------------------------------------------------------

using run_result = ktr::test::command_result;

// Standard error is merged into the output, so that the checks find log lines and error messages
// in one text.
run_result ktr_run(const std::string &args)
{
    return ktr::test::ktr_run(args, "2>&1");
}

// Strength of one frequency in 16-bit mono samples (Goertzel).
double strength(const std::vector<std::int16_t> &s, std::size_t from, std::size_t count, double f, double rate)
{
    double k = 2 * std::cos(2 * M_PI * f / rate);
    double a = 0, b = 0;
    for (std::size_t i = from; i < from + count && i < s.size(); ++i) {
        double n = s[i] + k * a - b;
        b = a;
        a = n;
    }
    // After the last sample, a and b hold the two latest filter values, and this expression is the
    // squared magnitude at f. Dividing by the count keeps a steady tone's strength about the same
    // for any window length.
    return std::sqrt(a * a + b * b - k * a * b) / static_cast<double>(count);
}

std::vector<std::int16_t> wav_samples(const std::string &name)
{
    bytes b = ktr::test::read_file_bytes(name);
    std::vector<std::int16_t> s;
    // The samples follow a 44-byte WAV header, low byte first. A file without samples gives an
    // empty vector, which the size check of the caller catches.
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        s.push_back(static_cast<std::int16_t>(b[i] | b[i + 1] << 8));
    }
    return s;
}

class PsidRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        roms = ktr::test::shared_dir();
        // The folder is tested first, since play() dereferences roms. Skipping here also keeps the
        // test body from running.
        if (!roms || !ktr::test::shared_file("roms/cbm/C64/kernal")) {
            GTEST_SKIP() << "the C64 ROMs are not in the shared folder";
        }
        bytes prg = ktr::test::read_file_bytes(ktr::test::asm_fixture("psid_tune"));
        ASSERT_GT(prg.size(), 2u);
        tune.load = 0; // the fixture's PRG load address comes first in the data
        tune.init = 0x1000;
        tune.play = 0x1003;
        tune.data = prg;
    }
    std::string write_tune(const std::string &name)
    {
        std::string path = dir.file(name);
        write_file(path, make_psid(tune));
        return path;
    }
    run_result play(const std::string &options, int frames = 100)
    {
        // What stands before the bare -- is for the runner, and what follows it goes to the
        // machine's own command line. The tune file is part of the options, so callers put it
        // last.
        return ktr_run("c64 --roms " + (*roms / "roms/cbm").string() + " --warp --frames " + std::to_string(frames) +
                       " -- -tunex -sidengine 0 " + options);
    }
    std::optional<std::filesystem::path> roms;
    psid_spec tune;
    ktr::test::TempDir dir;
};

TEST_F(PsidRun, ConsoleModeLinesNameTheTune)
{
    tune.name = "Octave Test";
    tune.author = "The ktr developers";
    tune.copyright = "2024 ktr";
    std::string file = write_tune("octave.sid");
    auto r = play(file, 10);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The data starts in page $10, and the free run from $11 to $9F is the largest, hence the
    // driver at $1100. The end of the image is left out of the text because it depends on the size
    // of the assembled fixture.
    for (const char *line : {"Tunex: ", "Name: Octave Test", "Author: The ktr developers", "Copyright: 2024 ktr",
                             "Using PAL sync", "Using MOS6581 emulation", "Using VICII interrupt",
                             "Playing tune 2 out of 3 (default=2)", "driver=$1100, image=$1000-$"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }

    // The command line wins over the file: -tune 3 replaces start song 2, which is still shown as
    // the default.
    r = play("-tune 3 -ntsc " + file, 10);
    EXPECT_NE(r.out.find("Playing tune 3 out of 3 (default=2)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Using NTSC sync"), std::string::npos) << r.out;

    // Not a tune: start-up stops.
    std::string junk = dir.file("junk.sid");
    // The file has no PSID magic. The run has to end with an error code instead of starting the
    // machine without a tune.
    write_file(junk, bytes(200, 0x42));
    r = play(junk, 10);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_NE(r.out.find("is not a valid PSID file."), std::string::npos) << r.out;
}

TEST_F(PsidRun, RecordingHoldsTheSongsNotes)
{
    struct row {
        const char *what;
        std::uint16_t flags;
        std::uint32_t speed;
        const char *options;
        double note; // Hz, before the octave step of the 25th play call
    };
    // The NTSC clock raises every note by 1022730 / 985248.
    const double ntsc = 1022730.0 / 985248.0;
    // Song 2 is the start song, so the default note is 660 Hz. Speed 0x4 sets bit 2, which belongs
    // to song 3. The NTSC flag gives about 685 Hz, and with -keepenv the flag is ignored and the
    // note stays at 660.
    const row rows[] = {
        {"default song", 0, 0, "", 660.0},
        {"song 1", 0, 0, "-tune 1", 440.0},
        {"song 3 on the CIA timer", 0, 0x4, "-tune 3", 880.0},
        {"NTSC flag", 2 << PSID_CLOCK_SHIFT, 0, "", 660.0 * ntsc},
        {"NTSC flag kept out", 2 << PSID_CLOCK_SHIFT, 0, "-keepenv", 660.0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        tune.flags = r.flags;
        tune.speed = r.speed;
        std::string file = write_tune("t.sid");
        std::string wav = dir.file("t.wav");
        auto res = play(std::string(r.options) + " -sounddev wav -soundarg " + wav + " " + file, 100);
        ASSERT_EQ(res.exit_code, 0) << res.out;
        std::vector<std::int16_t> s = wav_samples(wav);
        // One second is more than the last sample needed, 30000 + 8820 = 38820, so neither window
        // below runs past the end of the recording.
        ASSERT_GT(s.size(), 44100u);
        // The first 0.4 s hold the song's note; from 0.6 s on play has raised it an octave (25 calls
        // at 50 or 60 Hz).
        const std::size_t early = 4410, late = 30000, count = 8820;
        // The windows cover 0.1 to 0.3 s and about 0.68 to 0.88 s. The 25th play call falls at 0.5
        // s with 50 calls a second and at 0.42 s with 60, so it lies between them.
        double base = strength(s, early, count, r.note, 44100);
        // A frequency 12 percent higher is no harmonic of the note. A window of 8820 samples
        // resolves 44100 / 8820 = 5 Hz, and 440 Hz has its comparison point 53 Hz away, so a clean
        // note leaves little there. The 25 Hz between the PAL and NTSC notes can be told apart
        // too.
        double off = strength(s, early, count, r.note * 1.12, 44100);
        EXPECT_GT(base, 8 * off) << base << " " << off;
        double up = strength(s, late, count, 2 * r.note, 44100);
        double up_off = strength(s, late, count, 2 * r.note * 1.12, 44100);
        EXPECT_GT(up, 8 * up_off) << up << " " << up_off;
        // The octave's sawtooth has nothing at the old note.
        EXPECT_GT(base, 8 * strength(s, late, count, r.note, 44100));
    }
}

} // namespace
