// Tape images and the datasette without the machine: T64 directories, TAP headers, the pulse decoder on
// recordings made by our own encoder (damaged ones too), and the deck's gaps, timing, counter and recording.
#include "tests/support/gzip_read.h"
#include "tests/media/tape_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/program_run.h"
#include "tests/support/snapshot_bytes.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/bringup.h"
#include "core/alarm.h"
#include "core/lib.h"
#include "core/maincpu.h"
#include "core/mem.h"
#include "core/traps.h"
#include "core/zfile.h"
#include "core/resources.h"
#include "media/datasette.h"
#include "media/imagecontents.h"
#include "media/mediahooks.h"
#include "media/t64.h"
#include "media/tap.h"
#include "media/tape.h"
#include "media/tapeimage.h"

namespace {

namespace fs = std::filesystem;
using namespace ktr;
using ktr::test::kernal_tape_encoder;
using bytes = std::vector<std::uint8_t>;

void write_file(const fs::path &p, const bytes &b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                             static_cast<std::streamsize>(b.size()));
}

bytes program_bytes(std::size_t n, std::uint8_t salt)
{
    bytes b(n);
    for (std::size_t i = 0; i < n; i++) {
        // Steps of 7 run through all 256 byte values before repeating, so a lost, doubled or
        // shifted byte shows up in a comparison.
        b[i] = static_cast<std::uint8_t>(salt + i * 7);
    }
    return b;
}

class TapeImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tape_image_install_listing(); }
    std::string put(const std::string &name, const bytes &b)
    {
        write_file(dir.path() / name, b);
        return dir.file(name);
    }
    ktr::test::TempDir dir;
};

// ---- T64 ----

struct t64_header_case {
    const char *what;
    unsigned max_entries;
    unsigned used;
    const char *magic;
    bool opens;
    // Directory records expected in memory. They follow the maximum and not the used count: 2 for
    // a maximum of 2 with 1 used.
    unsigned records;
};

TEST_F(TapeImages, T64HeaderChecks)
{
    const t64_header_case cases[] = {
        {"maximum 0 reads as 1", 0, 1, "C64 tape image file", true, 1},
        {"more used than maximum", 2, 3, "C64 tape image file", false, 0},
        {"second signature", 2, 1, "C64S tape file", true, 2},
        {"unknown signature", 1, 1, "C64 TAPE IMAGE FILE", false, 0},
    };
    for (const auto &c : cases) {
        // A maximum of 0 still gets room for one record, 96 bytes in all, because the reader takes
        // 0 as 1.
        bytes v(64 + 32 * std::max(c.max_entries, 1u), 0);
        std::copy(c.magic, c.magic + std::strlen(c.magic), v.begin());
        ktr::test::put16(v, 34, c.max_entries);
        ktr::test::put16(v, 36, c.used);
        int ro = 0;
        // ro goes in as 0 and comes back as 1: a T64 opens read-only although writing was asked
        // for.
        t64_image *t = t64_open(put("h.t64", v).c_str(), &ro);
        EXPECT_EQ(c.opens, t != nullptr) << c.what;
        if (t != nullptr) {
            EXPECT_EQ(c.records, t->entries.size()) << c.what;
            EXPECT_EQ(1, ro) << c.what;
            t64_close(t);
        }
    }
    // A directory cut short refuses the file.
    bytes v = ktr::test::make_t64({{"A", 0x0801, bytes(4, 1)}}, 3);
    // Three records need 64 + 96 = 160 bytes. The 104 left hold the one used record whole and cut
    // into the second, so the refusal has to come from the maximum, not from the used count.
    v.resize(64 + 40);
    int ro = 0;
    EXPECT_EQ(nullptr, t64_open(put("short.t64", v).c_str(), &ro));
}

TEST_F(TapeImages, T64ReadsInPartsAndWalksItsUsedEntries)
{
    bytes a = program_bytes(10, 1);
    ktr::test::t64_entry_spec gap{"FREE", 0x1000, {}, 0};
    std::string name = put("two.t64", ktr::test::make_t64({{"FIRST", 0x0801, a}, gap, {"THIRD", 0xC000, bytes(3, 9)}}));
    int ro = 0;
    t64_image *t = t64_open(name.c_str(), &ro);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t64_seek_next(t, 0));
    std::uint8_t buf[16];
    // Reads go on where the last one stopped: 6 bytes, then the 4 left of 10 although 16 are asked
    // for, then -1 at the end.
    EXPECT_EQ(6, t64_read(t, buf, 6));
    EXPECT_EQ(4, t64_read(t, buf + 6, 16));
    EXPECT_EQ(-1, t64_read(t, buf, 16));
    EXPECT_EQ(a, bytes(buf, buf + 10));
    // The unused entry is passed over; without wrap the directory ends, with wrap it starts again.
    EXPECT_EQ(2, t64_seek_next(t, 0));
    // A hit returns the record's index with free records counted, so THIRD is 2 and not 1; -1
    // means that nothing follows.
    EXPECT_EQ(-1, t64_seek_next(t, 0));
    EXPECT_EQ(0, t64_seek_next(t, 1));
    EXPECT_EQ(-1, t64_seek_to_file(t, 3));
    t64_close(t);

    // An image whose only file is current finds it again when wrapping.
    t = t64_open(put("one.t64", ktr::test::make_t64({{"ONLY", 0x0801, a}})).c_str(), &ro);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0, t64_seek_next(t, 1));
    EXPECT_EQ(0, t64_seek_next(t, 1));
    t64_close(t);
}

TEST_F(TapeImages, T64FileSizeWrapsAt64K)
{
    t64_file_record e;
    e.start_addr = 0xFF00;
    e.end_addr = 0x0100;
    // Computed modulo $10000: $0100 - $FF00 gives $0200. An end of 0 stands for the top of memory,
    // $100 bytes after $FF00.
    EXPECT_EQ(0x200u, t64_file_size(e));
    e.end_addr = 0;
    EXPECT_EQ(0x100u, t64_file_size(e));
}

// ---- TAP files ----

TEST_F(TapeImages, TapHeaderAndSizeAreCheckedAtOpen)
{
    auto tap_file = [](const char *magic, std::uint8_t version, std::size_t data) {
        // The fill of 0x30 covers the size field too, so the header claims far more data than
        // there is. The open must therefore take the size from the file's length, which the check
        // against c.file.size() - 20 proves.
        bytes v(20 + data, 0x30);
        std::copy(magic, magic + 12, v.begin());
        v[12] = version;
        v[13] = 0;
        return v;
    };
    // The refused signature and version come with 100 bytes of pulses, so their size cannot be the
    // reason. Three bytes of pulses are enough to open and two are not.
    struct {
        const char *what;
        bytes file;
        bool opens;
    } cases[] = {
        {"C64 signature", tap_file("C64-TAPE-RAW", 1, 3), true},
        {"C16 signature", tap_file("C16-TAPE-RAW", 0, 3), true},
        {"wrong signature", tap_file("C64-TAPE-RAX", 1, 100), false},
        {"unknown version", tap_file("C64-TAPE-RAW", 3, 100), false},
        {"two bytes of pulses", tap_file("C64-TAPE-RAW", 1, 2), false},
        {"header cut short", bytes(15, 0x43), false},
    };
    for (const auto &c : cases) {
        int ro = 1;
        tap_image *t = tap_open(put("c.tap", c.file).c_str(), &ro);
        EXPECT_EQ(c.opens, t != nullptr) << c.what;
        if (t != nullptr) {
            EXPECT_EQ(c.file.size() - 20, t->size) << c.what;
            tap_close(t);
        }
    }
    // Neither format: the tape layer says so and gives nothing.
    EXPECT_EQ(nullptr, tape_image_open_by_name(put("junk.tap", bytes(100, 7)).c_str(), 0));
}

TEST_F(TapeImages, NewTapIsOneLongZeroPulse)
{
    ASSERT_EQ(0, tape_image_create(dir.file("new.tap").c_str()));
    // Size 4 and four zero bytes: in version 1 a zero opens a long pulse whose next three bytes
    // give its length, here 0.
    bytes expected = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, ktr::test::read_file_bytes(dir.path() / "new.tap"));
    EXPECT_EQ(-1, tape_image_create((dir.path() / "missing" / "x.tap").string().c_str()));
}

// ---- The decoder on recordings of the Kernal's format ----

std::vector<bytes> decode_all(const std::string &file, std::vector<std::string> *names = nullptr)
{
    // One entry per file found, in tape order; a file whose data cannot be read stays in the list
    // as an empty entry. A tape that does not open gives an empty list, so the tests check the
    // size before they index.
    std::vector<bytes> out;
    tape_image_handle *t = tape_image_open_by_name(file.c_str(), 1);
    if (t == nullptr) {
        return out;
    }
    while (tape_image_seek_next(t, 0) == 0) {
        // More than the 65536 bytes a 16-bit address range can span, so the buffer does not cut a
        // file short.
        bytes b(70000);
        int n = tape_image_read(t, b.data(), b.size());
        b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        out.push_back(b);
        if (names != nullptr) {
            const tape_file_record *f = tape_image_current_file(t);
            names->emplace_back(reinterpret_cast<const char *>(f->name), 16);
        }
    }
    tape_image_free(t);
    return out;
}

TEST_F(TapeImages, DecoderListsSeeksAndReadsKernalFiles)
{
    kernal_tape_encoder enc;
    // An end-of-tape header comes first: it is not a file.
    bytes eot(192, 0x20);
    eot[0] = 5;
    enc.block(eot, 2000);
    enc.silence(400000);
    bytes one = program_bytes(300, 3);
    bytes two = program_bytes(40, 90);
    enc.program("ONE", 0x0801, one);
    enc.program("TWO", 0xC000, two);
    std::string file = put("two.tap", enc.image());
    std::vector<std::string> names;
    std::vector<bytes> files = decode_all(file, &names);
    ASSERT_EQ(2u, files.size());
    EXPECT_EQ(one, files[0]);
    EXPECT_EQ(two, files[1]);
    EXPECT_EQ("TWO             ", names[1]);

    tape_image_handle *t = tape_image_open_by_name(file.c_str(), 1);
    ASSERT_NE(nullptr, t);
    // Files count from 0 and the end-of-tape header has no number, so 1 is TWO. Its end is
    // exclusive: $C000 + 40 = $C028.
    EXPECT_EQ(0, tape_image_seek_to_file(t, 1));
    EXPECT_EQ(0xC000, tape_image_current_file(t)->start_addr);
    EXPECT_EQ(0xC028, tape_image_current_file(t)->end_addr);
    EXPECT_EQ(-1, tape_image_seek_to_file(t, 2));
    EXPECT_EQ(0, tape_image_rewind(t));
    EXPECT_EQ(0, tape_image_seek_next(t, 0));
    EXPECT_EQ(0x0801, tape_image_current_file(t)->start_addr);
    tape_image_free(t);
}

TEST_F(TapeImages, DecoderMendsAFirstCopyFromItsRepeat)
{
    std::vector<std::size_t> thirty_one;
    for (std::size_t i = 0; i < 31; i++) {
        thirty_one.push_back(i * 3);
    }
    // A bad position keeps its right value and gets a wrong check bit. With 17 bad in one copy and
    // 30 in the other, each copy supplies the byte that the other lacks. The same position bad
    // twice cannot be mended, and neither can 31 bad bytes, although their repeat is whole.
    struct {
        const char *what;
        std::vector<std::size_t> bad_first, bad_repeat;
        bool decodes;
    } cases[] = {
        {"clean first copy, repeat never read", {}, {5, 6}, true},
        {"bad at 17, repeat bad at 30", {17}, {30}, true},
        {"bad at 17 in both copies", {17}, {17}, false},
        {"31 bad bytes in the first copy", thirty_one, {}, false},
    };
    bytes data = program_bytes(120, 11);
    for (const auto &c : cases) {
        kernal_tape_encoder enc;
        enc.program("MEND", 0x0801, data, 3, 0, c.bad_first, c.bad_repeat);
        std::vector<bytes> files = decode_all(put("m.tap", enc.image()));
        // The header block is never damaged, so the file is found in each case and just its bytes
        // may be missing.
        ASSERT_EQ(1u, files.size()) << c.what;
        if (c.decodes) {
            EXPECT_EQ(data, files[0]) << c.what;
        } else {
            EXPECT_TRUE(files[0].empty()) << c.what;
        }
    }
}

TEST_F(TapeImages, DecoderReadsHalfWavesAndLongPulseMarkers)
{
    bytes data = program_bytes(50, 200);
    // The encoder writes the versions differently: 0 has a bare zero byte for a silence, 1 adds
    // three length bytes, and 2 also splits each pulse, so that LONG, 86 units, becomes 43 and 43.
    for (std::uint8_t version : {0, 1, 2}) {
        kernal_tape_encoder enc(version);
        enc.program("WAVES", 0x0801, data);
        std::vector<bytes> files = decode_all(put("v.tap", enc.image()));
        ASSERT_EQ(1u, files.size()) << int(version);
        EXPECT_EQ(data, files[0]) << int(version);
    }
}

// The turbo format: bytes of eight pulses from the most significant bit, a pilot of $02 bytes, a countdown, a
// type byte, and for data an XOR checksum; the data's pilot follows the header at once.
bytes turbo_tape(const bytes &data, std::uint16_t start, std::uint8_t checksum_flip = 0)
{
    kernal_tape_encoder enc;
    auto byte = [&](std::uint8_t b) {
        for (int i = 7; i >= 0; i--) {
            // A one is 0x28 units, 320 cycles, and a zero 0x1A units, 208 cycles. The pilot byte 2
            // is thus six short pulses, a long one and a short one.
            enc.pulse(((b >> i) & 1) ? 0x28 : 0x1A);
        }
    };
    auto lead = [&](std::uint8_t type) {
        for (int i = 0; i < 256; i++) {
            byte(2);
        }
        for (std::uint8_t c = 9; c >= 1; c--) {
            byte(c);
        }
        byte(type);
    };
    lead(1);
    bytes header(193, 0x20);
    // The turbo header holds the address of the last byte, unlike the Kernal's end one past it: 80
    // bytes from $1000 end at $104F.
    std::uint16_t end = static_cast<std::uint16_t>(start + data.size() - 1);
    header[0] = static_cast<std::uint8_t>(start);
    header[1] = static_cast<std::uint8_t>(start >> 8);
    header[2] = static_cast<std::uint8_t>(end);
    header[3] = static_cast<std::uint8_t>(end >> 8);
    std::copy_n("FAST ONE", 8, header.begin() + 5);
    for (std::uint8_t b : header) {
        byte(b);
    }
    lead(0);
    std::uint8_t x = 0;
    for (std::uint8_t b : data) {
        byte(b);
        x ^= b;
    }
    // The checksum covers the data bytes alone, without pilot, countdown or type.
    byte(static_cast<std::uint8_t>(x ^ checksum_flip));
    enc.silence(100000);
    return enc.image();
}

TEST_F(TapeImages, DecoderReadsTurboFiles)
{
    bytes data = program_bytes(80, 17);
    std::vector<std::string> names;
    std::vector<bytes> files = decode_all(put("turbo.tap", turbo_tape(data, 0x1000)), &names);
    ASSERT_EQ(1u, files.size());
    EXPECT_EQ(data, files[0]);
    EXPECT_EQ("FAST ONE        ", names[0]);
    dir_listing *l = dirlist_read_tape(dir.file("turbo.tap").c_str());
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(1u, l->entries.size());
    // The T tells a turbo file from one in the Kernal's format, which is listed as " PRG ".
    EXPECT_EQ("TPRG ", l->entries[0].type_text);
    dirlist_free(l);
    // A wrong checksum gives nothing; an end below the start names no data at all.
    files = decode_all(put("bad.tap", turbo_tape(data, 0x1000, 1)));
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].empty());
    // $FFF0 + 79 wraps to $003F. The header itself is whole, so the file is still found, with no
    // bytes.
    files = decode_all(put("wrap.tap", turbo_tape(bytes(80, 1), 0xFFF0)));
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(files[0].empty());
}

TEST_F(TapeImages, ListingsNameTheProgramsOfBothFormats)
{
    std::string t64 = put("l.t64", ktr::test::make_t64({{"FIRST", 0x0801, bytes(300, 1)},
                                                          {"FREE", 0x1000, {}, 0},
                                                          {"SECOND", 0xC000, bytes(10, 2)}}));
    kernal_tape_encoder enc;
    enc.program("ON TAPE", 0x0801, bytes(600, 3));
    std::string tap = put("l.tap", enc.image());
    struct {
        std::string file;
        std::vector<std::string> names;
        // Partial blocks count as whole ones: 300 bytes give 2, 10 give 1 and 600 give 3.
        std::vector<int> blocks;
    } cases[] = {
        {t64, {"FIRST           ", "SECOND          "}, {2, 1}},
        {tap, {"ON TAPE         "}, {3}},
    };
    for (const auto &c : cases) {
        dir_listing *l = dirlist_read_tape(c.file.c_str());
        ASSERT_NE(nullptr, l) << c.file;
        std::vector<std::string> names;
        std::vector<int> blocks;
        for (const auto &e : l->entries) {
            names.push_back(e.name);
            blocks.push_back(e.blocks);
            EXPECT_EQ(" PRG ", e.type_text);
        }
        EXPECT_EQ(c.names, names) << c.file;
        EXPECT_EQ(c.blocks, blocks) << c.file;
        dirlist_free(l);
        // The number counts the listed programs from 1, so the list's size asks for the last one;
        // the T64's free record takes no number. The string belongs to the caller and goes back
        // through heap_release.
        char *second = dirlist_file_name_by_number(2, c.file.c_str(), 0, static_cast<unsigned>(c.names.size()));
        ASSERT_NE(nullptr, second);
        EXPECT_EQ(c.names.back(), second);
        heap_release(second);
    }
    EXPECT_EQ(nullptr, dirlist_read_tape(put("none.tap", bytes(40, 0)).c_str()));
}

// ---- The tape traps of the Kernal ----

std::uint8_t flat_read(std::uint16_t a)
{
    return mem_flat_ram()[a];
}

void flat_store(std::uint16_t a, std::uint8_t v)
{
    mem_flat_ram()[a] = v;
}

// Each record gives the three bytes that the Kernal has at the trap's address, the handler to call
// and the access to memory; the empty record ends the table. While a trap is in place, the first
// of its bytes reads 0x00 instead of 0x20.
const trap_record flat_tape_traps[] = {
    {"TapeFindHeader", 0xF72F, 0xF732, {0x20, 0x41, 0xF8}, tape_find_header_trap, flat_read, flat_store},
    {"TapeReceive", 0xF8A1, 0xFC93, {0x20, 0xBD, 0xFC}, tape_receive_trap, flat_read, flat_store},
    {},
};

class TapeTraps : public TapeImages {
protected:
    static void SetUpTestSuite()
    {
        // The bytes are planted and tape_module_init called once, even if gtest sets the suite up
        // again for repeated tests: a second pass would write the original bytes over traps
        // already in place.
        static bool done = false;
        mem_flat_install();
        if (!done) {
            // The Kernal's bytes where the traps go; planted once for the whole program.
            mem_flat_clear(0);
            std::uint8_t *ram = mem_flat_ram();
            const std::uint8_t find[] = {0x20, 0x41, 0xF8};
            const std::uint8_t receive[] = {0x20, 0xBD, 0xFC};
            std::memcpy(ram + 0xF72F, find, 3);
            std::memcpy(ram + 0xF8A1, receive, 3);
            // The tests use the same addresses: $B2 for the buffer pointer, $90 for the status,
            // $C1 and $AE for the range, $0277 and $C6 for the keyboard buffer. The encoder's
            // pulses of 384, 528 and 688 cycles lie within 288-432, 440-584 and 592-800. The
            // Kernal's bytes must be planted before tape_module_init puts the traps in.
            const tape_init_t init = {0xB2, 0x90, 0x93, 0x029F, 0, 0xC1, 0xAE, 0x0277, 0xC6, flat_tape_traps,
                                      288,  432,  440,  584,    592, 800, nullptr};
            tape_module_init(&init);
            done = true;
        }
    }
    void SetUp() override
    {
        media_machine_hooks h{};
        h.tape_set_sense = [](int s) { sense = s; };
        mediahooks_install(h);
        ram = mem_flat_ram();
        // The buffer pointer is set to $033C, low byte first, and no key waits. The status starts
        // at 0x80, so that a trap that clears it can be told from one that leaves it alone.
        ram[0xB2] = 0x3C;
        ram[0xB3] = 0x03;
        ram[0xC6] = 0;
        ram[0x90] = 0x80;
    }
    void TearDown() override
    {
        // The image goes first, while the hooks that it may call are still in place.
        tape_detach_now(1);
        mediahooks_reset();
    }
    void load_range(std::uint16_t start, std::uint16_t end)
    {
        // Start and end go in low byte first; the end is one past the last byte, so $2000 to $2006
        // asks for 6 bytes.
        ram[0xC1] = static_cast<std::uint8_t>(start);
        ram[0xC2] = static_cast<std::uint8_t>(start >> 8);
        ram[0xAE] = static_cast<std::uint8_t>(end);
        ram[0xAF] = static_cast<std::uint8_t>(end >> 8);
        maincpu_registers.x = 0x0E;
    }
    static int sense;
    std::uint8_t *ram = nullptr;
};
int TapeTraps::sense = 0;

TEST_F(TapeTraps, FindHeaderWalksTheT64AndWrapsOnce)
{
    // No tape: the end-of-tape marker at once.
    EXPECT_EQ(1, tape_find_header_trap());
    // Type 5 in the buffer's first byte is the end-of-tape header. The status is cleared from the
    // 0x80 of SetUp, and the clear carry says that STOP was not pressed.
    EXPECT_EQ(5, ram[0x033C]);
    EXPECT_EQ(0, ram[0x90]);
    EXPECT_EQ(0, maincpu_registers.p & P_CARRY);

    ASSERT_EQ(0, tape_attach_now(1, put("w.t64", ktr::test::make_t64({{"ONE", 0x0801, bytes(4, 1)},
                                                                       {"TWO", 0xC000, bytes(2, 2)}}))
                                      .c_str()));
    EXPECT_EQ(1, sense);
    std::vector<std::string> found;
    for (int i = 0; i < 3; i++) {
        // Each call moves on one file, so the third wraps to ONE. Its header stays in the buffer:
        // the type, start and end low byte first, $0801 and $0805 for 4 bytes, and the name at
        // offset 5.
        tape_find_header_trap();
        EXPECT_EQ(3, ram[0x033C]);
        found.emplace_back(reinterpret_cast<const char *>(ram + 0x033C + 5), 3);
    }
    EXPECT_EQ((std::vector<std::string>{"ONE", "TWO", "ONE"}), found);
    EXPECT_EQ((bytes{0x01, 0x08, 0x05, 0x08}), bytes(ram + 0x033D, ram + 0x0341));

    // RUN/STOP waiting in the keyboard buffer sets the carry.
    ram[0x0277] = 'A';
    // Code 3 is second in the queue behind an A, with a count of 2: the trap has to look through
    // the waiting keys, not just at the next one.
    ram[0x0278] = 3;
    ram[0xC6] = 2;
    tape_find_header_trap();
    EXPECT_NE(0, maincpu_registers.p & P_CARRY);
}

TEST_F(TapeTraps, ReceiveLoadsTheFileAndRefusesRangesThatWrap)
{
    bytes data = program_bytes(6, 40);
    ktr::test::t64_entry_spec bad{"BAD", 0xC000, bytes(4, 9)};
    bad.end_override = 0x0100;
    ASSERT_EQ(0, tape_attach_now(1, put("r.t64", ktr::test::make_t64({{"GOOD", 0x2000, data}, bad})).c_str()));
    tape_find_header_trap();
    load_range(0x2000, 0x2006);
    ram[0x90] = 0;
    // Carry and interrupt flag are set beforehand to show that the trap clears both.
    maincpu_registers.p = P_CARRY | P_INTERRUPT;
    EXPECT_EQ(1, tape_receive_trap());
    EXPECT_EQ(data, bytes(ram + 0x2000, ram + 0x2006));
    EXPECT_EQ(0x40, ram[0x90]);
    EXPECT_EQ(0, maincpu_registers.p & (P_CARRY | P_INTERRUPT));

    // Asking for more than the file holds: what came stays, and the status says truncated.
    tape_find_header_trap();
    // Two searches: the first reaches BAD, the second wraps to GOOD, whose 6 bytes fall short of
    // the 16 asked for.
    tape_find_header_trap();
    load_range(0x2000, 0x2010);
    ram[0x90] = 0;
    tape_receive_trap();
    EXPECT_EQ(0x10, ram[0x90]);

    // An end below the start would write around memory: nothing is written.
    tape_find_header_trap();
    // The marks fill $10 to $8F, where a write running past $FFFF would land; they stop short of
    // the status at $90 and the range at $AE and $C1. The search before has made BAD the current
    // file.
    std::memset(ram + 0x10, 0x55, 0x80);
    load_range(0xC000, 0x0100);
    ram[0x90] = 0;
    tape_receive_trap();
    EXPECT_EQ(0x10, ram[0x90]);
    EXPECT_EQ(0x55, ram[0x10]);
    EXPECT_EQ(0, ram[0xC000]);
}

TEST_F(TapeTraps, ATapImageLiftsTheTrapsUntilItIsDetached)
{
    // 0x00 stands where the Kernal has 0x20: the trap is in. With a TAP attached the Kernal's own
    // bytes must return, so that its loader and not the trap reads the pulses.
    EXPECT_EQ(0x00, ram[0xF72F]);
    kernal_tape_encoder enc;
    enc.program("P", 0x0801, bytes(8, 1));
    ASSERT_EQ(0, tape_attach_now(1, put("t.tap", enc.image()).c_str()));
    EXPECT_EQ(1, tape_image_is_tap());
    EXPECT_EQ(0x20, ram[0xF72F]);
    EXPECT_EQ(0x20, ram[0xF8A1]);
    // A file of neither format leaves the attached image in place.
    EXPECT_EQ(-1, tape_attach_now(1, put("x.bin", bytes(64, 1)).c_str()));
    EXPECT_EQ(1, tape_image_is_tap());
    EXPECT_EQ(-1, tape_attach_now(2, put("t2.tap", enc.image()).c_str()));
    EXPECT_EQ(0, tape_detach_now(1));
    EXPECT_EQ(0x00, ram[0xF72F]);
    EXPECT_EQ(0x00, ram[0xF8A1]);
    EXPECT_EQ(0, tape_image_is_tap());
}

// ---- The datasette ----

struct flag_log {
    // The hooks capture nothing, so what they see is kept in static members: the clock of each
    // FLAG edge and the last state of the sense line. SetUp empties the edges but leaves sense as
    // it was.
    static std::vector<CLOCK> edges;
    static int sense;
};
std::vector<CLOCK> flag_log::edges;
int flag_log::sense = 0;

class Datasette : public TapeImages {
protected:
    static void SetUpTestSuite()
    {
        static bool done = false;
        if (!done) {
            // The resources are registered before their defaults are applied, and both come before
            // the deck's init with the PAL C64's 985248 cycles a second.
            bringup_harness_processor();
            bringup_settings("C64");
            datasette_register_resources();
            resource_apply_factory_all();
            datasette_module_init(985248);
            done = true;
        }
    }
    void SetUp() override
    {
        media_machine_hooks h{};
        h.tape_read_pulse = [] { flag_log::edges.push_back(maincpu_clock); };
        h.tape_set_sense = [](int s) { flag_log::sense = s; };
        mediahooks_install(h);
        flag_log::edges.clear();
        resource_assign_int("DatasetteSpeedTuning", 1);
        resource_assign_int("DatasetteZeroGapDelay", 20000);
        // The clock goes back to 1000 for each test. That works because TearDown has let the motor
        // run down, so no alarm of the test before should be left at a later clock.
        maincpu_clock = 1000;
    }
    void TearDown() override
    {
        // 40000 cycles cover the run-down of 32000, so the motor has really stopped. Then the deck
        // gives up the image before tap_close ends it.
        datasette_set_motor(0);
        run_until(maincpu_clock + 40000);
        datasette_set_tape_image(nullptr);
        if (tap != nullptr) {
            tap_close(tap);
            tap = nullptr;
        }
        mediahooks_reset();
    }
    void insert(std::uint8_t version, const bytes &pulses, int read_only = 1)
    {
        bytes v(20, 0);
        const char *magic = "C64-TAPE-RAW";
        std::copy(magic, magic + 12, v.begin());
        v[12] = version;
        ktr::test::put32(v, 16, static_cast<std::uint32_t>(pulses.size()));
        v.insert(v.end(), pulses.begin(), pulses.end());
        int ro = read_only;
        tap = tap_open(put("d.tap", v).c_str(), &ro);
        ASSERT_NE(nullptr, tap);
        // The fixture keeps the image and the deck just uses it. A test that inserts more than one
        // must take it out, close it and clear tap before the next insert; TearDown does that for
        // the last.
        datasette_set_tape_image(tap);
    }
    // Runs the alarms due until the clock reaches the end.
    static void run_until(CLOCK end)
    {
        while (alarm_queue_next_clock(maincpu_alarm_queue) <= end) {
            // Tests also move the clock by hand, so an alarm may be overdue; taking the larger of
            // the two keeps the clock from running backwards.
            maincpu_clock = std::max(maincpu_clock, alarm_queue_next_clock(maincpu_alarm_queue));
            alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
        }
        maincpu_clock = end;
    }
    tap_image *tap = nullptr;
};

TEST_F(Datasette, GapsOfStoredPulses)
{
    // A pulse byte gives 8 cycles per unit plus the tuning: 8 * 0x30 + 1 = 385. A zero byte in
    // version 0 gives the delay plus the tuning, 20001. In version 1 the three bytes after the
    // zero are the cycles, low byte first, taken without tuning: 40 0D 03 is 200000; a length of 0
    // gives the plain delay. A marker with too few bytes behind it ends the tape.
    struct {
        const char *what;
        std::uint8_t version;
        bytes pulses;
        int tuning, zero_delay;
        std::vector<std::uint32_t> gaps;
    } cases[] = {
        {"byte $30", 1, {0x30, 0x30, 0x30}, 1, 20000, {385, 385, 385}},
        {"version 0 zero byte", 0, {0x00, 0x30, 0x30}, 1, 20000, {20001, 385, 385}},
        {"version 1 zero marker without length", 1, {0, 0, 0, 0, 0x30}, 1, 20000, {20000, 385}},
        {"version 1 long pulse", 1, {0, 0x40, 0x0D, 0x03}, 1, 20000, {200000}},
        {"speed tuning and zero delay settings", 0, {0x30, 0x00, 0x01}, 0, 5000, {384, 5000, 8}},
        {"cut long pulse ends the tape", 1, {0x30, 0, 0x40}, 1, 20000, {385}},
    };
    for (const auto &c : cases) {
        resource_assign_int("DatasetteSpeedTuning", c.tuning);
        resource_assign_int("DatasetteZeroGapDelay", c.zero_delay);
        insert(c.version, c.pulses);
        std::vector<std::uint32_t> got;
        // 0 marks the tape's end; the limit of 10 stops a reader that never gets there.
        for (std::uint32_t g = datasette_read_gap(1); g != 0 && got.size() < 10; g = datasette_read_gap(1)) {
            got.push_back(g);
        }
        EXPECT_EQ(c.gaps, got) << c.what;
        datasette_set_tape_image(nullptr);
        tap_close(tap);
        tap = nullptr;
    }
}

TEST_F(Datasette, BackwardReadingFindsLongPulsesAgain)
{
    // Four reads forward end behind 0x21, and 0x22 is never reached. Backwards the long pulse
    // comes last byte first, so its three length bytes must not be taken for pulses of 0x03, 0x0D
    // and 0x40.
    insert(1, {0x30, 0, 0x40, 0x0D, 0x03, 0x20, 0x21, 0x22});
    for (int i = 0; i < 4; i++) {
        datasette_read_gap(1);
    }
    std::vector<std::uint32_t> back;
    for (std::uint32_t g = datasette_read_gap(-1); g != 0; g = datasette_read_gap(-1)) {
        back.push_back(g);
    }
    EXPECT_EQ((std::vector<std::uint32_t>{8 * 0x21 + 1, 8 * 0x20 + 1, 200000, 385}), back);
}

TEST_F(Datasette, PlayGivesOneFlagEdgePerPulseAndSplitsLongGaps)
{
    // 385 cycles, 300000 cycles, 385 cycles.
    insert(1, {0x30, 0, 0xE0, 0x93, 0x04, 0x30});
    datasette_issue_command(DATASETTE_CONTROL_START);
    EXPECT_EQ(1, flag_log::sense);
    const CLOCK on = maincpu_clock;
    datasette_set_motor(1);
    run_until(on + 1000000);
    // The motor needs 32000 cycles to get the tape going; the split gap of 300000 gives no edge inside it.
    const CLOCK t0 = on + 32000;
    // The first edge comes as the tape starts to move, so three pulses give four edges: the gaps
    // end after 385, 300385 and 300770 cycles. At the tape's end the deck stops by itself and
    // releases the sense line.
    EXPECT_EQ((std::vector<CLOCK>{t0, t0 + 385, t0 + 300385, t0 + 300770}), flag_log::edges);
    EXPECT_EQ(DATASETTE_CONTROL_STOP, datasette_state().mode);
    EXPECT_EQ(0, flag_log::sense);
}

TEST_F(Datasette, MotorRunsOnForAWhileAfterItsLineGoesOff)
{
    insert(1, bytes(20000, 0x30));
    datasette_issue_command(DATASETTE_CONTROL_START);
    const CLOCK on = maincpu_clock;
    datasette_set_motor(1);
    run_until(on + 100000);
    datasette_set_motor(0);
    EXPECT_EQ(1, datasette_state().motor);
    run_until(on + 400000);
    EXPECT_EQ(0, datasette_state().motor);
    ASSERT_FALSE(flag_log::edges.empty());
    CLOCK last = flag_log::edges.back();
    // The last edge lies at most one pulse before the end of the run-down and not after it. The
    // deck stays in play mode, since the motor line does not change the mode.
    EXPECT_GE(last + 385, on + 100000 + 32000);
    EXPECT_LE(last, on + 100000 + 32000);
    EXPECT_EQ(DATASETTE_CONTROL_START, datasette_state().mode);
}

// The run-down is the same however soon the line goes off after it went on, in every mode, and also
// when the tape ends meanwhile: the motor stops 32000 cycles after the line went off (in PLAY at the
// first pulse from then on).
TEST_F(Datasette, TheMotorStopsAfterItsRunDownHoweverSoonItsLineGoesOff)
{
    const struct {
        const char *what;
        int mode;
        // Cycles between the line going on and off; up to 31999 the tape has not started to move
        // yet.
        CLOCK off_after;
        // Three pulses are 1155 cycles. The tape moves 32000 cycles after the start and runs out
        // at about 33155, before the run-down ends at 37000.
        std::size_t pulses;
    } rows[] = {
        {"stopped deck, off at once", DATASETTE_CONTROL_STOP, 1000, 20000},
        {"stopped deck, off just before the tape would move", DATASETTE_CONTROL_STOP, 31999, 20000},
        {"stopped deck, off long after", DATASETTE_CONTROL_STOP, 100000, 20000},
        {"recording, off at once", DATASETTE_CONTROL_RECORD, 1000, 20000},
        {"recording, off just before the tape would move", DATASETTE_CONTROL_RECORD, 31999, 20000},
        {"playing, off at once", DATASETTE_CONTROL_START, 1000, 20000},
        {"playing, the tape ends during the run-down", DATASETTE_CONTROL_START, 5000, 3},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        insert(1, bytes(r.pulses, 0x30), r.mode == DATASETTE_CONTROL_RECORD ? 0 : 1);
        if (r.mode != DATASETTE_CONTROL_STOP) {
            datasette_issue_command(r.mode);
        }
        ASSERT_EQ(r.mode, datasette_state().mode);
        const CLOCK on = maincpu_clock;
        datasette_set_motor(1);
        run_until(on + r.off_after);
        datasette_set_motor(0);
        const CLOCK off = maincpu_clock;
        run_until(off + 31999);
        EXPECT_EQ(1, datasette_state().motor) << "stopped before its run-down";
        // The extra 400 cycles leave room for one pulse of 385, as a playing deck stops at the
        // first pulse after the run-down.
        run_until(off + 32000 + 400);
        EXPECT_EQ(0, datasette_state().motor) << "still running 32400 cycles after the line went off";
        // On again later, it starts as from rest.
        datasette_set_motor(1);
        EXPECT_EQ(1, datasette_state().motor);
        datasette_set_motor(0);
        run_until(maincpu_clock + 40000);
        EXPECT_EQ(0, datasette_state().motor);
        datasette_set_tape_image(nullptr);
        ASSERT_EQ(0, tap_close(tap));
        tap = nullptr;
    }
}

TEST_F(Datasette, CounterFollowsTheReels)
{
    struct {
        double seconds;
        int counter;
    } rows[] = {{0, 0}, {60, 21}, {1800, 445}};
    for (const auto &r : rows) {
        // Units are 8 cycles: 60 seconds are 7389360 units. Thirty times as long gives 445 and not
        // 630, because the counter slows down as tape builds up on the reel.
        auto units = static_cast<std::uint32_t>(r.seconds * 985248 / 8);
        EXPECT_EQ(r.counter, datasette_raw_counter(units, 985248)) << r.seconds;
    }
    // Winding forward runs the counter far faster than playing; rewinding brings it back to 0 and stops.
    insert(1, bytes(600000, 0x30));
    EXPECT_EQ(0, datasette_state().counter);
    datasette_set_motor(1);
    datasette_issue_command(DATASETTE_CONTROL_START);
    run_until(maincpu_clock + 3000000);
    int played = datasette_state().counter;
    std::uint32_t played_units = tap->cycle_counter;
    datasette_issue_command(DATASETTE_CONTROL_RESET);
    datasette_set_motor(1);
    datasette_issue_command(DATASETTE_CONTROL_FORWARD);
    run_until(maincpu_clock + 3000000);
    EXPECT_GT(tap->cycle_counter, 8 * played_units);
    // Three seconds of play move the counter by about 1; taking at least 1 keeps the bound from
    // falling to 0.
    EXPECT_GT(datasette_state().counter, 5 * std::max(played, 1));
    datasette_issue_command(DATASETTE_CONTROL_RESET_COUNTER);
    EXPECT_EQ(0, datasette_state().counter);
    datasette_issue_command(DATASETTE_CONTROL_REWIND);
    run_until(maincpu_clock + 30000000);
    EXPECT_EQ(0u, tap->cycle_counter);
    EXPECT_EQ(0u, tap->tap_position);
    EXPECT_EQ(DATASETTE_CONTROL_STOP, datasette_state().mode);
}

TEST_F(Datasette, RecordingStoresTheGapsBetweenRisingEdges)
{
    struct {
        std::uint8_t version;
        CLOCK gap;
        // 2000 / 8 = 250 fits a byte. 3000 / 8 = 375 does not: version 1 stores a zero and 3000 as
        // three bytes, B8 0B 00, and version 0 a bare zero. Five cycles are less than one unit and
        // store nothing.
        bytes stored;
    } rows[] = {
        {1, 2000, {250}},
        {1, 3000, {0, 0xB8, 0x0B, 0x00}},
        {0, 3000, {0}},
        {1, 5, {}},
    };
    for (const auto &r : rows) {
        insert(r.version, {0, 0, 0, 0}, 0);
        ASSERT_EQ(0, tap->read_only);
        datasette_issue_command(DATASETTE_CONTROL_RECORD);
        datasette_set_motor(1);
        // The first rising edge just sets the start; the gap is stored at the next rising edge,
        // and the fall between them counts for nothing.
        datasette_write_line(8);
        maincpu_clock += r.gap;
        datasette_write_line(0);
        datasette_write_line(8);
        datasette_issue_command(DATASETTE_CONTROL_STOP);
        datasette_set_motor(0);
        run_until(maincpu_clock + 40000);
        datasette_set_tape_image(nullptr);
        ASSERT_EQ(0, tap_close(tap));
        tap = nullptr;
        bytes file = ktr::test::read_file_bytes(dir.path() / "d.tap");
        bytes expected = r.stored;
        // The tape keeps its four bytes when less is recorded, so the rest stays zero and the
        // header's size stays 4.
        expected.resize(std::max<std::size_t>(expected.size(), 4), 0);
        EXPECT_EQ(expected, bytes(file.begin() + 20, file.end())) << r.gap;
        EXPECT_EQ(expected.size(), file[16] | (file[17] << 8u)) << r.gap;
    }
}

TEST_F(Datasette, RecordOnAReadOnlyImageIsIgnored)
{
    insert(1, {0x30, 0x30, 0x30}, 1);
    datasette_issue_command(DATASETTE_CONTROL_RECORD);
    EXPECT_EQ(DATASETTE_CONTROL_STOP, datasette_state().mode);
}


// What the user's file holds now: the TAP itself, or the unpacked stream of a .tap.gz (empty when that
// is not whole).
bytes tap_file_now(const fs::path &name, bool packed)
{
    bytes b;
    if (!packed) {
        return ktr::test::read_file_bytes(name);
    }
    return ktr::test::gunzip_whole(name, &b) ? b : bytes{};
}

// A TAP of version 1 holding the pulse bytes, its header's size as stored.
bytes tap_holding(const bytes &pulses)
{
    bytes v(20, 0);
    const char *magic = "C64-TAPE-RAW";
    std::copy(magic, magic + 12, v.begin());
    v[12] = 1;
    ktr::test::put32(v, 16, static_cast<std::uint32_t>(pulses.size()));
    v.insert(v.end(), pulses.begin(), pulses.end());
    return v;
}

// A recording reaches the user's file whenever the deck stops recording or its motor stops, with the
// tape still in the deck: a plain TAP with the size in its header, a packed one (.tap.gz) as a whole new
// stream, packed again at most once a second (the packing put off is done on the frame tick). A stop
// with nothing recorded leaves the packed file alone.
TEST_F(Datasette, ARecordingReachesTheFileAtEachStopWithTheTapeInTheDeck)
{
    enum class stop { key_stop, motor_off, key_play, key_rewind, key_reset };
    const struct {
        const char *what;
        stop how;
    } stops[] = {
        {"stop key", stop::key_stop},   {"motor off", stop::motor_off}, {"play key", stop::key_play},
        {"rewind key", stop::key_rewind}, {"reset", stop::key_reset},
    };
    for (const bool packed : {false, true}) {
        for (const auto &c : stops) {
            SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", plain"));
            const fs::path plain = dir.path() / "rec.tap";
            write_file(plain, tap_holding({0, 0, 0, 0}));
            fs::path name = plain;
            if (packed) {
                ASSERT_EQ(0, ktr::test::run_command("gzip -9f '" + plain.string() + "'").exit_code);
                name = dir.path() / "rec.tap.gz";
            }
            int ro = 0;
            tap = tap_open(name.c_str(), &ro);
            ASSERT_NE(nullptr, tap);
            ASSERT_EQ(0, ro);
            datasette_set_tape_image(tap);

            // The gaps after a first edge once the motor is up to speed, then the deck stops recording.
            auto record = [&](std::initializer_list<CLOCK> gaps) {
                datasette_issue_command(DATASETTE_CONTROL_RECORD);
                datasette_set_motor(1);
                run_until(maincpu_clock + 40000);
                datasette_write_line(8);
                for (CLOCK g : gaps) {
                    maincpu_clock += g;
                    // Each fall and rise happens at one clock, so the gap between rising edges is
                    // exactly g.
                    datasette_write_line(0);
                    datasette_write_line(8);
                }
                switch (c.how) {
                case stop::key_stop:
                    datasette_issue_command(DATASETTE_CONTROL_STOP);
                    break;
                case stop::motor_off:
                    // The deck stays in record mode here: the motor's stop alone has to save the
                    // recording.
                    datasette_set_motor(0);
                    run_until(maincpu_clock + 40000);
                    ASSERT_EQ(DATASETTE_CONTROL_RECORD, datasette_state().mode);
                    break;
                case stop::key_play:
                    datasette_issue_command(DATASETTE_CONTROL_START);
                    break;
                case stop::key_rewind:
                    datasette_issue_command(DATASETTE_CONTROL_REWIND);
                    break;
                case stop::key_reset:
                    datasette_issue_command(DATASETTE_CONTROL_RESET);
                    break;
                }
                datasette_set_motor(0);
                run_until(maincpu_clock + 40000);
            };
            // Taken before the recording, so the time measured from here is never shorter than the
            // time since the file was packed. Under 900 ms by this clock is surely under a second
            // since then.
            const auto first_stop = std::chrono::steady_clock::now();
            // Past the end of the tape's four bytes: the header's size must follow.
            const bytes first = tap_holding({250, 200, 150, 125, 112});
            // 2000, 1600, 1200, 1000 and 900 cycles become 250, 200, 150, 125 and 112, the last
            // rounded down from 112.5.
            record({2000, 1600, 1200, 1000, 900});
            EXPECT_EQ(first, tap_file_now(name, packed));

            // Nothing recorded: the packed file is the one written at the stop.
            struct stat before {};
            ASSERT_EQ(0, ::stat(name.c_str(), &before));
            datasette_issue_command(DATASETTE_CONTROL_START);
            datasette_issue_command(DATASETTE_CONTROL_STOP);
            struct stat after {};
            ASSERT_EQ(0, ::stat(name.c_str(), &after));
            // A newly packed stream would arrive as a new file with another inode, which is how a
            // rewrite is noticed.
            EXPECT_EQ(before.st_ino, after.st_ino) << "a stop with nothing recorded rewrote the file";

            // Recorded again at once: a packed file follows within about a second, not at once.
            tap->tap_position = 5;
            // Position 5 is right behind the first recording, wherever the play or rewind key has
            // left the tape, so 800 / 8 = 100 becomes the sixth pulse.
            record({800});
            const bytes second = tap_holding({250, 200, 150, 125, 112, 100});
            const bool within_a_second = std::chrono::steady_clock::now() - first_stop < std::chrono::milliseconds(900);
            if (!packed) {
                EXPECT_EQ(second, tap_file_now(name, packed));
            } else {
                if (within_a_second) {
                    EXPECT_EQ(first, tap_file_now(name, packed)) << "packed again at once";
                }
                // The frame tick, as often as a machine at full speed has it, for a generous while.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                bool followed = false;
                while (!followed && std::chrono::steady_clock::now() < limit) {
                    zfile_pack_due();
                    followed = tap_file_now(name, packed) == second;
                    if (!followed) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                }
                EXPECT_TRUE(followed) << "the packed file never followed the second recording";
            }
            datasette_set_tape_image(nullptr);
            ASSERT_EQ(0, tap_close(tap));
            tap = nullptr;
            EXPECT_EQ(second, tap_file_now(name, packed)) << "after the detach";
            fs::remove(name);
        }
    }
}

// The size in a TAP's header.
std::uint32_t header_size(const bytes &tap)
{
    return tap.size() < 20 ? 0u : tap[16] | (tap[17] << 8u) | (tap[18] << 16u) | (static_cast<std::uint32_t>(tap[19]) << 24u);
}

// A long recording with the motor on and no stop reaches the user's file while it goes on, within a
// few seconds and no more often than every two: the header's size and the pulses up to it, the
// packed tape as a whole new stream. Every look at the file finds a TAP whose header's size covers
// pulses recorded in order (nothing cut, nothing stale inside the size). What was recorded before a
// silence (the motor on, no pulses) follows during the silence.
TEST_F(Datasette, ALongRecordingReachesTheFileWhileItGoesOn)
{
    const struct {
        const char *what;
        bool packed;
        bool silence;
    } rows[] = {
        {"plain, pulses without end", false, false},
        {"packed, pulses without end", true, false},
        {"plain, pulses then silence", false, true},
        {"packed, pulses then silence", true, true},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const fs::path plain = dir.path() / "long.tap";
        write_file(plain, tap_holding({0, 0, 0, 0}));
        fs::path name = plain;
        if (r.packed) {
            ASSERT_EQ(0, ktr::test::run_command("gzip -9f '" + plain.string() + "'").exit_code);
            name = dir.path() / "long.tap.gz";
        }
        int ro = 0;
        tap = tap_open(name.c_str(), &ro);
        ASSERT_NE(nullptr, tap);
        datasette_set_tape_image(tap);
        datasette_issue_command(DATASETTE_CONTROL_RECORD);
        datasette_set_motor(1);
        run_until(maincpu_clock + 40000);
        datasette_write_line(8);

        // Pulses of 8 * (0x30 .. 0x3F) cycles, one after the other, the machine's alarms in between.
        bytes recorded;
        auto record = [&](CLOCK cycles) {
            const CLOCK end = maincpu_clock + cycles;
            while (maincpu_clock < end) {
                // The values run from 0x30 to 0x3F by position, so a lost pulse or two swapped
                // ones do not match. At a gap of 8 * b cycles the deck stores exactly b.
                const std::uint8_t b = static_cast<std::uint8_t>(0x30 + recorded.size() % 16);
                run_until(maincpu_clock + 8u * b);
                datasette_write_line(0);
                datasette_write_line(8);
                recorded.push_back(b);
            }
        };
        // What the file holds now, checked: -1 when it is not a whole TAP of what was recorded.
        int broken = 0;
        auto saved_now = [&]() -> long {
            const bytes f = tap_file_now(name, r.packed);
            const std::uint32_t size = header_size(f);
            // Checked in this order: a whole header, a size that fits the file, no more pulses
            // than were recorded, and these the same from the start. The first check keeps
            // f.size() - 20 from wrapping, and the next two keep std::equal inside both buffers.
            // Bytes beyond the size are allowed, as are pulses not yet saved.
            if (f.size() < 20 || size > f.size() - 20 || size > recorded.size() ||
                !std::equal(recorded.begin(), recorded.begin() + size, f.begin() + 20)) {
                ++broken;
                return -1;
            }
            return static_cast<long>(size);
        };

        // The first look, a quarter of a second of the machine's time in, finds nothing saved yet.
        record(500000);
        // 500000 cycles are about half a second of the machine's time and, at 444 cycles a pulse
        // on average, some 1130 pulses. Part of them has to be in the file already.
        const long first = saved_now();
        EXPECT_GT(first, 0) << "the recording's start is not in the file";
        // What is recorded up to here must reach the file without a stop; pulses added later, in
        // the rows without silence, do not raise the target.
        const std::size_t target = recorded.size();
        // A change is seen up to one step after the write-back made it: the pace is checked between two changes
        // seen, with the longest step as the slack (a busy host makes the steps long).
        std::optional<std::chrono::steady_clock::time_point> last_change;
        long seen = first;
        std::chrono::steady_clock::duration shortest = std::chrono::hours(1);
        std::chrono::steady_clock::duration longest_step{};
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (seen < static_cast<long>(target) && std::chrono::steady_clock::now() < limit) {
            const auto step_start = std::chrono::steady_clock::now();
            if (r.silence) {
                // The clock runs on without edges, so the alarms alone have to bring the rest to
                // the file.
                run_until(maincpu_clock + 50000);
            } else {
                record(50000);
            }
            const long now_saved = saved_now();
            const auto now = std::chrono::steady_clock::now();
            longest_step = std::max(longest_step, now - step_start);
            if (now_saved > seen) {
                if (last_change) {
                    shortest = std::min(shortest, now - *last_change);
                }
                last_change = now;
                seen = now_saved;
            }
            if (seen < static_cast<long>(target)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        EXPECT_GE(seen, static_cast<long>(target)) << "what was recorded did not follow while recording went on";
        // Two changes may be seen closer together than they were made, by up to one step. Adding
        // the longest step makes up for it, and 1900 ms leaves 100 ms for the host's timing. With
        // fewer than two changes seen, shortest is still an hour and the check passes.
        EXPECT_GE(shortest + longest_step, std::chrono::milliseconds(1900))
            << "written back more often than every two seconds";
        EXPECT_EQ(broken, 0) << "a look found no whole TAP of the recording";
        EXPECT_EQ(DATASETTE_CONTROL_RECORD, datasette_state().mode);
        EXPECT_EQ(1, datasette_state().motor);

        datasette_issue_command(DATASETTE_CONTROL_STOP);
        datasette_set_tape_image(nullptr);
        ASSERT_EQ(0, tap_close(tap));
        tap = nullptr;
        EXPECT_EQ(tap_holding(recorded), tap_file_now(name, r.packed)) << "after the detach";
        fs::remove(name);
    }
}

// Playing a tape that could be recorded on costs the deck nothing of the write-backs: no alarm of
// theirs runs, and the file is never touched.
TEST_F(Datasette, PlayingWritesNothingBackAndRunsNoOtherAlarm)
{
    // Writable, so that a write-back would be possible; 40000 pulses are 15.4 million cycles and
    // outlast the 10 million played.
    insert(1, bytes(40000, 0x30), 0);
    ASSERT_EQ(0, tap->read_only);
    struct stat before {};
    ASSERT_EQ(0, ::stat((dir.path() / "d.tap").c_str(), &before));
    datasette_issue_command(DATASETTE_CONTROL_START);
    datasette_set_motor(1);
    const CLOCK end = maincpu_clock + 10000000;
    int foreign = 0;
    while (alarm_queue_next_clock(maincpu_alarm_queue) <= end) {
        const CLOCK next = alarm_queue_next_clock(maincpu_alarm_queue);
        // run_until is not used because this loop looks at each alarm before it runs: one that the
        // deck's state does not name as its next is counted.
        if (!datasette_state().alarm_pending || datasette_state().alarm_clock != next) {
            ++foreign;
        }
        maincpu_clock = std::max(maincpu_clock, next);
        alarm_dispatch_due(maincpu_alarm_queue, &maincpu_clock);
    }
    EXPECT_EQ(0, foreign) << "alarms other than the pulses' ran while playing";
    // About 25900 pulses fit after the 32000 cycles of run-up, so this shows that the tape did
    // play.
    EXPECT_GT(flag_log::edges.size(), 20000u);
    struct stat after {};
    ASSERT_EQ(0, ::stat((dir.path() / "d.tap").c_str(), &after));
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_size, after.st_size);
}

// The module's bytes halfway through a split long pulse with the motor running down, as files already
// written hold them; read back, they give the same deck.
TEST_F(Datasette, TheSnapshotModuleKeepsItsLayout)
{
    insert(1, {0x30, 0x30, 0, 0xE0, 0x93, 0x04, 0x30});
    datasette_issue_command(DATASETTE_CONTROL_START);
    datasette_set_motor(1);
    // The run-up, two pulses of 385 cycles and half of the 300000-cycle gap; the motor line then
    // goes off, so the state also has a stop clock pending.
    run_until(maincpu_clock + 32000 + 2 * 385 + 150000);
    datasette_set_motor(0);
    const std::vector<unsigned char> layout = {
        0x44, 0x41, 0x54, 0x41, 0x53, 0x45, 0x54, 0x54, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x01, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xDA, 0x4A, 0x03, 0x00, 0x01,
        0x2A, 0x91, 0x03, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x40, 0x0D, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x01, 0x20, 0x4E, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    const datasette_view saved = datasette_state();
    const auto got = ktr::test::saved_module_bytes([](snapshot_file *f) { return datasette_snapshot_write(f); });
    EXPECT_EQ(got, layout) << ktr::test::bytes_as_initializer(got);

    // The deck is let run to rest first, so a motor that is on again afterwards comes from the
    // module.
    run_until(maincpu_clock + 400000);
    ASSERT_EQ(0, datasette_state().motor);
    ASSERT_EQ(0, ktr::test::load_module_bytes(got, [](snapshot_file *f) { return datasette_snapshot_read(f); }));
    const datasette_view back = datasette_state();
    EXPECT_EQ(back.motor, saved.motor);
    EXPECT_EQ(back.alarm_pending, saved.alarm_pending);
    EXPECT_EQ(back.alarm_clock, saved.alarm_clock);
    EXPECT_EQ(back.motor_stop_clock, saved.motor_stop_clock);
}

// A direction of -1 is taken; a field out of its range refuses the module with its name and leaves the deck
// as it was.
TEST_F(Datasette, AFieldOutOfRangeLeavesTheDeckAsItWas)
{
    insert(1, {0x30, 0x30, 0x30});
    const auto good = ktr::test::saved_module_bytes([](snapshot_file *f) { return datasette_snapshot_write(f); });
    // 22 bytes of module header and 41 of body; the offsets below count on both.
    ASSERT_EQ(good.size(), 22u + 41u);
    struct {
        const char *what;
        // Offset into the module: 22 for its header plus the place in the body. The speed tuning
        // is stored low byte first with the value 1 from SetUp; a 1 in its third byte makes it
        // 65536 + 1 = 65537.
        std::size_t at;
        unsigned char value;
        int result;
        const char *message;
    } rows[] = {
        {"backwards", 22 + 22, 0xFF, 0, nullptr},
        {"direction", 22 + 22, 7, -1, "Snapshot module DATASETTE: direction is 7, outside 0-1."},
        {"motor", 22, 2, -1, "Snapshot module DATASETTE: motor is 2, outside 0-1."},
        {"speed tuning", 22 + 32 + 2, 1, -1, "Snapshot module DATASETTE: speed tuning is 65537, outside 0-65535."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        auto module = good;
        module[r.at] = r.value;
        // The good module was saved with the motor off, so with it on here a refused module that
        // was applied in part would show.
        datasette_set_motor(1);
        const datasette_view before = datasette_state();
        ktr::test::start_log_capture();
        const auto read = [](snapshot_file *f) { return datasette_snapshot_read(f); };
        EXPECT_EQ(r.result, ktr::test::load_module_bytes(module, read));
        ktr::test::stop_log_capture();
        if (r.message != nullptr) {
            EXPECT_EQ(1, ktr::test::count_logged(r.message));
            EXPECT_EQ(before.motor, datasette_state().motor);
            EXPECT_EQ(before.alarm_pending, datasette_state().alarm_pending);
        }
        datasette_set_motor(0);
        run_until(maincpu_clock + 40000);
    }
}

} // namespace
