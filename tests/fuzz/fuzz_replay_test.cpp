// Replays every fuzz target's samples and regression inputs as ordinary tests, so that an input once fixed
// stays fixed. Samples are made here by the program's own writers (or written out as bytes); with
// KTR_FUZZ_CORPUS set, each target's samples are also stored in $KTR_FUZZ_CORPUS/<target>/ for the fuzzer.
#include "tests/fuzz/fuzz_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "c64/c64snapshot.h"
#include "core/event.h"
#include "core/network.h"
#include "core/resources.h"
#include "core/romset.h"
#include "core/snapshot.h"
#include "media/diskimage.h"
#include "media/vdrive.h"
#include "media/vdrive_channel.h"
#include "media/vdrive_command.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/test_support.h"
#include "video/palette.h"
#include "media/attach.h"
#include "media/tape.h"
#include "tests/media/tape_fixture.h"

namespace ktr {
namespace {

using bytes = std::vector<uint8_t>;

// The whole std::string is copied, NUL bytes included, but a plain literal passed here becomes a
// std::string that ends at its first NUL. A sample that needs a NUL must therefore build its
// string with an explicit length, as monitor_samples does for its leading byte.
bytes text(const std::string &s)
{
    return {s.begin(), s.end()};
}

// ---- Samples ----

std::vector<bytes> disk_samples()
{
    // Both modules are set up before any image is created or opened. The rel target does the same
    // on its first call.
    diskimage_module_init();
    vdrive_module_init();
    test::TempDir dir;
    std::vector<bytes> out;
    for (unsigned type : {DISK_IMAGE_TYPE_D64, DISK_IMAGE_TYPE_D71}) {
        const std::string path = dir.file("sample.img");
        // Both image types share one path, so the D64 left by the first pass is removed before the
        // D71 is created there.
        std::filesystem::remove(path);
        // Formatting runs only if creation succeeded. A failure of either drops this image type
        // alone, and the other can still give a sample.
        if (diskimage_create(path.c_str(), type) != 0 || vdrive_create_formatted_image(path.c_str(), "SAMPLE,01", type)) {
            continue;
        }
        // One small program on the disk, so the load path has a chain to follow.
        if (virtual_drive *record = vdrive_internal_open(path.c_str(), 0, 0)) {
            const uint8_t name[] = {'P', 'R', 'G'};
            if (vdrive_channel_open(record, name, 3, 1, nullptr) == 0) {
                // The first two bytes are the load address $0801, low byte first, and 0x60 is an
                // RTS, so the file is a three-byte program.
                for (uint8_t b : {0x01, 0x08, 0x60}) {
                    vdrive_channel_write(record, b, 1);
                }
            }
            // The channel is closed before the image, and both before file_bytes reads the host
            // file, so that the sample holds the finished directory entry and block chain.
            vdrive_channel_close(record, 1);
            vdrive_internal_close(record);
        }
        out.push_back(fuzz::file_bytes(path));
    }
    return out;
}

// Appends the low 16 bits of v, high byte first: 0x1003 gives 10 03. Higher bits are dropped by
// the casts, which is why put_be32 has to shift its upper half down itself.
void put_be16(bytes &b, unsigned v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

std::vector<bytes> psid_samples()
{
    std::vector<bytes> out;
    for (int version : {1, 2}) {
        bytes b = text("PSID");
        put_be16(b, static_cast<unsigned>(version));
        // The word is the offset of the program data and must match the header built below. Magic,
        // version and this word take 8 bytes, the seven words 14 and the texts 96, which makes 118
        // or 0x76. Version 2 adds a flag word and four more bytes, which makes 124 or 0x7C.
        put_be16(b, version == 1 ? 0x76 : 0x7C);
        // Speed is a 32-bit field, so it takes the last two zero words. The load address is not
        // zero, so the data carries no address of its own in front.
        for (unsigned v : {0x1000u, 0x1000u, 0x1003u, 3u, 1u, 0u, 0u}) {  // load, init, play, songs, start, speed
            put_be16(b, v);
        }
        b.resize(b.size() + 96, 0);  // name, author, copyright
        if (version == 2) {
            put_be16(b, 0x0014);  // PAL, 6581
            b.insert(b.end(), {0, 0, 0, 0});
        }
        // Loaded at $1000, this is JMP $1003 followed by an RTS at $1003. Init enters at the jump
        // and play at the RTS, so both return at once.
        b.insert(b.end(), {0x4C, 0x03, 0x10, 0x60});
        out.push_back(b);
    }
    return out;
}

std::vector<bytes> settings_samples()
{
    // The two texts differ in line endings and in where the [C64] section stands: in the first an
    // empty section follows it, in the second a foreign section comes before it.
    return {text("[C64]\r\nVICIIBorderMode=1\r\nSidModel=1\r\nSoundVolume=50\r\nKeymapIndex=1\r\n\r\n[C64DTV]\r\n"),
            text("[Other]\nx=1\n[C64]\nRAMInitStartValue=255\nRAMInitValueInvert=64\n")};
}

std::vector<bytes> romset_samples()
{
    // The list of setting names ends with a null pointer, so a new name must go in front of it.
    static const char *const names[] = {"KernalName", "BasicName", "ChargenName", nullptr};
    test::TempDir dir;
    const std::string path = dir.file("sample.zra");
    std::vector<bytes> out = {text(romset_set_as_text(names))};
    // The text form is already in the list, so if the archive cannot be built or written the
    // target still gets one sample.
    if (romset_archive_put_entry("Sample", names) == 0 && romset_archive_write_file(path.c_str()) == 0) {
        out.push_back(fuzz::file_bytes(path));
    }
    // The archive lives in the process and not in this function, so the entry is taken out again.
    // Otherwise it would still be there when the target reads its own archive.
    romset_archive_drop_entry("Sample");
    return out;
}

std::vector<bytes> keymap_samples()
{
    // The lines cover a comment, the shift declarations, plain mappings, a key that is mapped and
    // then undefined again, and a mapping with a negative number.
    return {text("# sample\n!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n!VSHIFT RSHIFT\nA 1 2 8\nB 3 4 1\n!UNDEF B\nUp -1 1\n")};
}

std::vector<bytes> palette_samples()
{
    test::TempDir dir;
    const std::string path = dir.file("sample.zpl");
    color_palette *palette = palette_alloc(16, nullptr);
    for (unsigned i = 0; i < 16; ++i) {
        // With i at most 15 every product fits a byte: red climbs to 240, green falls from 255 to
        // 15 and blue reaches 105. The last value cycles through 0 to 3.
        palette_set_entry(palette, i, static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                          static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i & 3));
    }
    std::vector<bytes> out;
    if (palette_write_file(path.c_str(), palette) == 0) {
        out.push_back(fuzz::file_bytes(path));
    }
    palette_release(palette);
    return out;
}

std::vector<bytes> p00_samples()
{
    // The header comes to 26 bytes: the seven letters and their NUL, a name field of 16 characters
    // plus a NUL, and the record length. The program bytes start right after it.
    bytes b = text("C64File");
    b.push_back(0);
    bytes name = text("SAMPLE FILE");
    name.resize(17, 0);
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0);  // no record length
    b.insert(b.end(), {0x01, 0x08, 0x60});
    return {b};
}

std::vector<bytes> compressed_samples()
{
    // A gzip stream made with zlib; the first byte picks the name ending ".gz".
    const bytes plain = text("plain bytes inside a gzip stream");
    // The text is 32 bytes and the gzip wrapper adds 18, so 128 bytes leave room for the single
    // deflate call to finish the stream. A longer text needs a larger buffer.
    bytes packed(128);
    z_stream z{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    // The buffer is cut to the bytes really written. Without this the sample would carry a tail of
    // zeros after the gzip trailer.
    packed.resize(z.total_out);
    deflateEnd(&z);
    bytes gz = {0};
    gz.insert(gz.end(), packed.begin(), packed.end());
    // The selector 6 goes in front of the same text uncompressed, so the target also meets a file
    // that is no gzip stream.
    bytes raw = {6};
    raw.insert(raw.end(), plain.begin(), plain.end());
    return {gz, raw};
}

std::vector<bytes> snapshot_samples()
{
    // Without the machine there is nothing to save. The replay test checks this before it asks for
    // samples, so the empty list matters only to other callers.
    if (!fuzz::machine_up()) {
        return {};
    }
    test::TempDir dir;
    const std::string path = dir.file("sample.zsf");
    if (c64_snapshot_save_file(path.c_str(), 0, 0, 0) != 0) {
        return {};
    }
    return {fuzz::file_bytes(path)};
}

std::vector<bytes> event_history_samples()
{
    test::TempDir dir;
    const std::string path = dir.file("sample.zsf");
    snapshot_file *s = snapshot_file_new(path.c_str(), 1, 0, "C64");
    if (s == nullptr) {
        return {};
    }
    // The module is written from the process's own event history, and the file is closed before it
    // is read back so that its contents are complete.
    event_history_write_module(s, 1);
    snapshot_file_close(s);
    return {fuzz::file_bytes(path)};
}

std::vector<bytes> netplay_list_samples()
{
    event_history list;
    event_history_init(&list);
    const uint8_t joystick[] = {2, 0, 0x10};
    event_history_append(&list, EVENT_JOYSTICK_VALUE, joystick, sizeof joystick);
    const uint8_t reset[] = {1, 0, 0, 0};
    event_history_append(&list, EVENT_RESETCPU, reset, sizeof reset);
    // The serialised form is a vector of its own, so the list can be released before the bytes are
    // returned.
    bytes out = network_serialise_list(&list);
    event_history_release(&list);
    return {out};
}

// Big-endian words, as a CRT file stores them.
void put_be32(bytes &b, uint32_t v)
{
    put_be16(b, v >> 16);
    put_be16(b, v & 0xFFFF);
}

// One CRT of every hardware type: two 8 KB banks at $8000, each bank's first bytes naming it.
std::vector<bytes> cartridge_samples()
{
    std::vector<bytes> out;
    // The loop takes in both ends, so it makes 81 images that differ only in the type word.
    for (unsigned type = 0; type <= 80; type++) {
        bytes b = text("C64 CARTRIDGE   ");
        put_be32(b, 0x40);
        put_be16(b, 0x0100);
        put_be16(b, type);
        b.push_back(0);  // EXROM
        b.push_back(1);  // GAME
        // Signature, header length, version, type and the two line bytes fill 26 bytes. The rest
        // is zero up to 0x40, the header length stated above, where the first CHIP packet begins.
        b.resize(0x40, 0);
        for (unsigned bank = 0; bank < 2; bank++) {
            bytes chip = text("CHIP");
            // The packet length counts its own 16-byte header as well as the 8 KB of data, 0x2010
            // in all. The whole image is then 64 + 2 * 8208 = 16480 bytes.
            put_be32(chip, 0x10 + 0x2000);
            put_be16(chip, 0);
            put_be16(chip, bank);
            put_be16(chip, 0x8000);
            put_be16(chip, 0x2000);
            // Only the bytes past the 16 already written get the fill value, so the header stays
            // as it is. The next line then overwrites the first data byte with the bank number.
            chip.resize(0x10 + 0x2000, static_cast<uint8_t>(0xEA));
            chip[0x10] = static_cast<uint8_t>(bank);
            b.insert(b.end(), chip.begin(), chip.end());
        }
        out.push_back(b);
    }
    return out;
}

bytes tap_image()
{
    bytes b = text("C64-TAPE-RAW");
    b.push_back(1);
    b.insert(b.end(), {0, 0, 0});
    // The pulses are collected apart from the header because their total length has to be written
    // in front of them.
    bytes pulses;
    for (int i = 0; i < 3000; i++) {
        // In every run of 50 pulses the first 45 are short, and the last five alternate between
        // two longer ones: 45, 47 and 49 give 0x42, 46 and 48 give 0x56.
        pulses.push_back(i % 50 < 45 ? 0x30 : (i % 2 ? 0x42 : 0x56));
    }
    pulses.push_back(0);
    // After a zero byte, version 1 stores the pause in three bytes, low byte first: 10 27 00 is
    // 0x2710, or 10000 cycles.
    pulses.insert(pulses.end(), {0x10, 0x27, 0x00});  // a long pause in the version 1 form
    for (unsigned i = 0; i < 4; i++) {
        // The length is stored low byte first. 3000 pulses and the four pause bytes make 3004, or
        // 0x0BBC, written as BC 0B 00 00.
        b.push_back(static_cast<uint8_t>(pulses.size() >> (8 * i)));
    }
    b.insert(b.end(), pulses.begin(), pulses.end());
    return b;
}

std::vector<bytes> tape_samples()
{
    // The leading byte tells the target which container follows, 0 for TAP and 1 for T64. It is
    // not part of the tape file.
    bytes tap = {0};
    const bytes image = tap_image();
    tap.insert(tap.end(), image.begin(), image.end());
    bytes t64 = {1};
    const bytes t = test::make_t64({{"ONE", 0x0801, bytes(40, 0xEA)}, {"TWO", 0xC000, bytes(300, 0x60)}});
    t64.insert(t64.end(), t.begin(), t.end());
    return {tap, t64};
}

// A formatted image of each kind with a small program on it.
bytes formatted_image(unsigned type, const char *name)
{
    diskimage_module_init();
    vdrive_module_init();
    test::TempDir dir;
    const std::string path = dir.file(name);
    if (diskimage_create(path.c_str(), type) != 0 || vdrive_create_formatted_image(path.c_str(), "SAMPLE,01", type)) {
        return {};
    }
    if (virtual_drive *record = vdrive_internal_open(path.c_str(), 0, 0)) {
        const uint8_t file[] = {'P', 'R', 'G'};
        if (vdrive_channel_open(record, file, 3, 1, nullptr) == 0) {
            // A block holds 254 data bytes, so 600 bytes fill two blocks and put 92 in a third,
            // and a reader has to follow the chain. The cast lets the values wrap after 255.
            for (int i = 0; i < 600; i++) {
                vdrive_channel_write(record, static_cast<uint8_t>(i), 1);
            }
        }
        vdrive_channel_close(record, 1);
        vdrive_internal_close(record);
    }
    return fuzz::file_bytes(path);
}

std::vector<bytes> true_drive_samples()
{
    std::vector<bytes> out;
    // Each row pairs the target's kind byte with an image type and a track that holds directory or
    // block allocation data on that format, so the track has known contents even on a nearly empty
    // disk.
    const struct {
        uint8_t kind;
        unsigned type;
        const char *name;
        uint8_t track;
    } kinds[] = {{0, DISK_IMAGE_TYPE_G64, "s.g64", 18},
                 {1, DISK_IMAGE_TYPE_D71, "s.d71", 53},
                 {2, DISK_IMAGE_TYPE_D81, "s.d81", 40}};
    for (const auto &k : kinds) {
        const bytes image = formatted_image(k.type, k.name);
        // An empty result means the image could not be made. It is left out, since three header
        // bytes alone would not exercise a drive.
        if (image.empty()) {
            continue;
        }
        bytes b = {k.kind, k.track, 1};
        b.insert(b.end(), image.begin(), image.end());
        out.push_back(b);
    }
    return out;
}

// A D64 holding a relative file of 32-byte records, some written.
std::vector<bytes> rel_samples()
{
    diskimage_module_init();
    vdrive_module_init();
    test::TempDir dir;
    const std::string path = dir.file("rel.d64");
    if (diskimage_create(path.c_str(), DISK_IMAGE_TYPE_D64) != 0 ||
        vdrive_create_formatted_image(path.c_str(), "REL,01", DISK_IMAGE_TYPE_D64)) {
        return {};
    }
    if (virtual_drive *record = vdrive_internal_open(path.c_str(), 0, 0)) {
        // The byte after the second comma is the record length itself, 32, and not its digits.
        const uint8_t name[] = {'D', 'A', 'T', 'A', ',', 'L', ',', 32};
        if (vdrive_channel_open(record, name, sizeof name, 2, nullptr) == 0) {
            for (unsigned r = 1; r <= 40; r += 13) {
                // The position command names the channel as 0x60 plus 2, then the record with its
                // low byte first, then the byte within the record, counted from 1. The loop visits
                // records 1, 14, 27 and 40, so gaps of unwritten records lie between them.
                const uint8_t p[] = {'P', 0x62, static_cast<uint8_t>(r), 0, 1};
                vdrive_run_dos_command(record, p, sizeof p);
                for (char c : std::string("RECORD")) {
                    vdrive_channel_write(record, static_cast<uint8_t>(c), 2);
                }
                // The listen call comes after a record's bytes and before the next position
                // command, the same place fuzz_rel gives it between writing and reading.
                vdrive_channel_listen(record, 2);
            }
        }
        vdrive_channel_close(record, 2);
        vdrive_internal_close(record);
    }
    const bytes image = fuzz::file_bytes(path);
    // These are the six bytes fuzz_rel takes off the front: record 3, then record 40, byte
    // position 2, and length 64 for the new file. Record 40 was written above and record 3 was
    // not.
    bytes b = {3, 0, 40, 0, 2, 64};
    b.insert(b.end(), image.begin(), image.end());
    return {b};
}

std::vector<bytes> fliplist_samples()
{
    // The second list has a unit with no images and blank lines before the next unit.
    return {text("# Fliplist file\nUNIT 8\nfirst.d64\nsecond.d64\nUNIT 9\nthird.d71\n"),
            text("UNIT 11\n\n\nUNIT 8\nx.g64\n")};
}

std::vector<bytes> monitor_samples()
{
    // The first byte selects how the target reads the rest, 0 for typed commands and 1 for a label
    // file. It is made with a counted std::string because a literal starting with a NUL would come
    // out empty.
    return {text(std::string(1, '\0') +
                 "r\nm 0800 0810\nd c000 c010\nal C:1000 .start\nshl\n> 0400 41 42 43\nh 0400 0410 41\n"
                 "c 0400 0410 0800\nf 0400 0410 20\nbreak 1234\nwatch store 0400\ndelete\nbank ram\ndevice 8\n"
                 "m 0000 0010\ndevice c\n? 1+2*3\nradix h\nsidefx on\ncpu 6502\n"),
            text(std::string(1, '\1') + "al C:1000 .start\nal C:2000 .loop\nal 8:0300 .drive\ndl C:1000\n")};
}

// Each driver through each output, with the sequences that once fed the NL-10's paper for ever.
std::vector<bytes> printer_samples()
{
    std::vector<bytes> out;
    for (uint8_t choice = 0; choice < 8; choice++) {
        // The low two bits pick the driver and bit 2 the output. Skipping 3 and 7 leaves three
        // drivers on two outputs, six samples in all.
        if ((choice & 3) == 3) {
            continue;
        }
        bytes b = {choice};
        // The literals are split after some escapes because a hex escape takes in every hex digit
        // that follows: \x01 joined to ASCII would swallow the A.
        const bytes body = text("HELLO *  * \r\x0e" "WIDE\x0f\r\x1b]\x01" "ASCII\r\x08\x81\x82\x1a\x03\x83\x0f\r"
                                "\x1b" "B\x05\x0a\x00\x0b\x0bTAB\r\x1b" "A\x10\n\x10" "10X\r");
        b.insert(b.end(), body.begin(), body.end());
        out.push_back(b);
    }
    return out;
}

std::vector<bytes> rs232_samples()
{
    bytes all;
    for (int i = 0; i < 256; i++) {
        all.push_back(static_cast<uint8_t>(i));
    }
    // One sample is a modem dialogue, the other holds each byte value once, so control codes and
    // bytes with the top bit set go through as well.
    return {text("ATZ\r\nCONNECT 2400\r\n"), all};
}

std::vector<bytes> snapshot_devices_samples()
{
    if (!fuzz::machine_up()) {
        return {};
    }
    // The devices must be on before the save, or their modules would be absent from the snapshot.
    fuzz_devices_on();
    test::TempDir dir;
    std::vector<bytes> out;
    const std::string disk = dir.file("s.d64");
    const std::string tape = dir.file("s.tap");
    if (diskimage_create(disk.c_str(), DISK_IMAGE_TYPE_D64) == 0) {
        attach_disk_image_now(8, disk.c_str());
    }
    {
        const bytes t = tap_image();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the tape is attached.
        std::ofstream(tape, std::ios::binary).write(reinterpret_cast<const char *>(t.data()),
                                                    static_cast<std::streamsize>(t.size()));
        tape_attach_now(1, tape.c_str());
    }
    // The two passes differ only in the flag that asks for disks in the snapshot. The second save
    // reuses the path, which is fine because the first file's bytes are already copied.
    for (int disks = 0; disks < 2; disks++) {
        const std::string path = dir.file("sample.zsf");
        if (c64_snapshot_save_file(path.c_str(), 0, disks, 0) == 0) {
            out.push_back(fuzz::file_bytes(path));
        }
    }
    // The machine is shared with the tests that follow, so the disk and tape are taken out again.
    // The settings made by fuzz_devices_on stay as they are.
    attach_detach_disk_image_now(8);
    tape_detach_now(1);
    return out;
}

// ---- Regression inputs: each once made a target fail ----

// A border mode far outside 0-2 went into the timing word as mode * 4096, a signed overflow.
const std::vector<bytes> settings_regressions = {
    text("[C64]\nVICIIBorderMode=1000000\n"),
    text("[C64]\r\nVICIIBorderMode=-2147483648\r\n"),
};

// A keymap including itself three times was read 3^16 times.
const std::vector<bytes> keymap_regressions = {
    text("!INCLUDE ./keymap.zkm\n!INCLUDE ./keymap.zkm\n!INCLUDE ./keymap.zkm\n"),
};

// The NL-10 fed paper for ever on a top margin or a vertical tab stop past the page; the ASCII driver on the
// graphics output left a half-set page that the next driver's bytes went through (a null line, then a name
// counted from before its start).
const std::vector<bytes> printer_regressions = {
    {2, 0x1b, 'r', 105, 'A', '\r'},
    {2, 0x1b, 'B', 177, 0, 11, 'A', '\r'},
    {6, 0x1b, 'r', 255, 0x1b, '3', 255, 'A'},
    {4, '*', ' ', '*', '\r'},
    {6, 0x1b, ']', 1, 'A', '\r', 12},
};

// Offset of a module's body, found by its name.
long module_body(const bytes &file, const char *name)
{
    // Counting the closing NUL makes the match exact at the name's end, so DRIVE does not match a
    // longer name that begins with it.
    const size_t length = std::strlen(name) + 1;
    // The file header takes 37 bytes: 18 of magic text, one end byte, two of version and 16 of
    // machine name. A module header takes 22: 16 of name, two of version and four of size. The
    // bound means that a match has at least one body byte after it. The scan goes byte by byte and
    // returns the first match.
    for (size_t i = 37; i + 22 < file.size(); ++i) {
        if (std::memcmp(file.data() + i, name, length) == 0) {
            return static_cast<long>(i) + 22;
        }
    }
    return -1;
}

// A true-1541 snapshot whose drive module puts the head on half track 0 or $FFFF, or past the longest track:
// the mechanics pointed outside the disk's data.
bytes from_hex(const char *hex)
{
    bytes out;
    // Two digits make one byte, so 5a gives 0x5A. The first digit is tested before the second is
    // read, which stops the loop at the end of the string, and an odd last digit is ignored.
    for (const char *p = hex; p[0] != 0 && p[1] != 0; p += 2) {
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    }
    return out;
}

// A processor module alone, whose clock lies at the wrap: the clock guard ran the true drive from its
// last sync up to that clock, four billion cycles, before the drive's own module could replace it.
const char *const clock_at_the_wrap =
    "5a454c4b20536e617073686f742046696c651a01004336340000000090bd8df3fe7f0000004d41494e435055000000000000"
    "000000010141000000ffffffffffffff06cde522f001000072e9e400e7c10a002a000000bf00ffffffffffffff06cde522f0"
    "010000f2e9e400e7c10a002a0000001b14e500003a0000000000005900001d000100382f0000808080808080808080808080"
    "8080808080808080808080808080808080808080808080808080808080808080808080808080808080808080808080808080"
    "8080808080808080808080808080808080808080808080808080808080808080808080808080808080808080808080808080"
    "808080808080808080000000aab59122ffffffffffffffffffffffffff0000000000000000000000ffff00000000ff000000";

std::vector<bytes> snapshot_devices_regressions()
{
    // The fixed input stands first and needs no samples. Each sample with a drive module then adds
    // three more, so two such samples give seven inputs.
    std::vector<bytes> out = {from_hex(clock_at_the_wrap)};
    for (const bytes &sample : snapshot_devices_samples()) {
        const long body = module_body(sample, "DRIVE");
        if (body < 0) {
            continue;
        }
        for (unsigned half_track : {0u, 0xFFFFu}) {
            // Each variant starts from an untouched copy, so it differs from a good snapshot in
            // one field only. The half track is stored low byte first, and these offsets count
            // from the start of the module's body, so they must move if the drive module's layout
            // does.
            bytes b = sample;
            b[static_cast<size_t>(body + 18)] = static_cast<uint8_t>(half_track);
            b[static_cast<size_t>(body + 19)] = static_cast<uint8_t>(half_track >> 8);
            out.push_back(b);
        }
        bytes head = sample;
        std::memset(head.data() + body + 28, 0xFF, 4);
        out.push_back(head);
    }
    return out;
}

// An event module whose stored size claims about 2 GB in a file of a hundred bytes: its first entry's size
// was weighed against the claim, not the file, and 2 GB were allocated.
std::vector<bytes> event_history_regressions()
{
    bytes b = text("ZELK Snapshot File");
    b.push_back(0x1A);
    b.push_back(1);
    b.push_back(0);
    bytes machine = text("C64");
    machine.resize(16, 0);
    b.insert(b.end(), machine.begin(), machine.end());
    bytes name = text("EVENT");
    name.resize(16, 0);
    b.insert(b.end(), name.begin(), name.end());
    // Two version bytes are followed by the size, low byte first: F0 FF FF 7F is 0x7FFFFFF0.
    b.insert(b.end(), {0, 0, 0xF0, 0xFF, 0xFF, 0x7F});
    // The last word, 0x7FFFFF00, is the entry's size. It is just below the module's claimed size,
    // so a check against the claim would let it pass, while the file ends after 113 bytes.
    for (uint32_t v : {2u, 1000u, 0x7FFFFF00u}) {
        for (unsigned i = 0; i < 4; i++) {
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    b.resize(113, 0);
    return {b};
}

// The relative-file sample with a record length and side sectors spoilt: the read's trailing-zero search began
// at a record end hundreds of bytes past the two blocks a record can span.
const std::pair<unsigned, uint8_t> rel_spoilt[] = {
    {0, 255}, {1, 1}, {3, 1}, {4, 8}, {5, 248}, {6, 248}, {7, 248}, {8, 248}, {9, 255}, {10, 198}, {73097, 6},
    {76453, 1}, {86851, 10}, {91503, 0}, {91504, 0}, {91505, 0}, {91506, 0}, {91507, 0}, {91508, 0}, {91509, 0},
    {91510, 0}, {91511, 0}, {91512, 0}, {91513, 0}, {91514, 0}, {91515, 0}, {91516, 0}, {91517, 0}, {91518, 0},
    {91519, 0}, {91520, 0}, {91521, 0}, {91522, 0}, {91523, 0}, {91524, 0}, {91525, 0}, {91526, 0}, {91527, 0},
    {91528, 0}, {91529, 0}, {91530, 0}, {91531, 0}, {91532, 0}, {91533, 0}, {91534, 0}, {91535, 0}, {91536, 0},
    {91537, 0}, {91538, 0}, {91539, 0}, {91540, 0}, {91541, 0}, {91542, 0}, {91543, 0}, {91544, 0}, {91545, 0},
    {91546, 0}, {91547, 0}, {91548, 0}, {91549, 0}, {91550, 0}, {91551, 0}, {91552, 0}, {91553, 0}, {91554, 0},
    {91555, 0}, {91556, 0}, {91557, 0}, {91558, 0}, {91559, 0}, {91560, 0}, {91561, 0}, {91562, 0}, {91563, 0},
    {91564, 0}, {91565, 0}, {91566, 0}, {91567, 0}, {91568, 0}, {91655, 0}, {91656, 0}, {91657, 0}, {91659, 0},
    {91660, 0}, {91661, 0}, {91662, 0}, {91663, 0}, {91664, 0}, {91665, 0}, {91666, 0}, {91667, 0}, {91668, 0},
    {91669, 0}, {91670, 0}, {91671, 0}, {91672, 0}, {91673, 0}, {91674, 0}, {91675, 0}, {91676, 0}, {91677, 0},
    {91684, 0}, {128150, 26}, {145631, 26}
};

std::vector<bytes> rel_regressions()
{
    std::vector<bytes> out = rel_samples();
    for (bytes &b : out) {
        // The offsets count from the start of the fuzz input, so they are six higher than in the
        // image. Those below 6 change the header: the first record becomes 511, the second 296,
        // the byte position 8 and the new file's length 248.
        for (const auto &[at, value] : rel_spoilt) {
            if (at < b.size()) {
                b[at] = value;
            }
        }
    }
    return out;
}

// The default for made_regressions, so the replay test can call that pointer without checking for
// null.
std::vector<bytes> no_regressions()
{
    return {};
}

// One row of the replay table. The name serves as the test's suffix and as the corpus directory,
// so it must be unique and use only letters, digits and underscores. The regressions pointer is
// dereferenced unchecked, so a target without any points to the empty list. Samples and
// made_regressions are functions so that they run inside the test, after the machine has been
// brought up.
struct fuzz_case {
    const char *name;
    int (*target)(const uint8_t *, size_t);
    std::vector<bytes> (*samples)();
    const std::vector<bytes> *regressions;
    bool needs_machine;
    std::vector<bytes> (*made_regressions)() = no_regressions;
};

const std::vector<bytes> none;

// GoogleTest finds this overload when it prints a parameter. Without it the struct would be shown
// as raw bytes.
void PrintTo(const fuzz_case &c, std::ostream *os)
{
    *os << c.name;
}

// A new target needs a row here to be replayed. The flag is true where the target or its samples
// need the machine, and those tests are skipped when the ROMs are absent.
const fuzz_case cases[] = {
    {"disk_image", fuzz_disk_image, disk_samples, &none, false},
    {"psid", fuzz_psid, psid_samples, &none, true},
    {"settings", fuzz_settings, settings_samples, &settings_regressions, true},
    {"romset", fuzz_romset, romset_samples, &none, true},
    {"keymap", fuzz_keymap, keymap_samples, &keymap_regressions, true},
    {"palette", fuzz_palette, palette_samples, &none, false},
    {"p00", fuzz_p00, p00_samples, &none, false},
    {"compressed", fuzz_compressed, compressed_samples, &none, false},
    {"snapshot", fuzz_snapshot, snapshot_samples, &none, true},
    {"event_history", fuzz_event_history, event_history_samples, &none, false, event_history_regressions},
    {"netplay_list", fuzz_netplay_list, netplay_list_samples, &none, false},
    {"cartridge", fuzz_cartridge, cartridge_samples, &none, true},
    {"tape", fuzz_tape, tape_samples, &none, true},
    {"true_drive", fuzz_true_drive, true_drive_samples, &none, true},
    {"rel", fuzz_rel, rel_samples, &none, false, rel_regressions},
    {"fliplist", fuzz_fliplist, fliplist_samples, &none, true},
    {"monitor", fuzz_monitor, monitor_samples, &none, true},
    {"printer", fuzz_printer, printer_samples, &printer_regressions, true},
    {"rs232", fuzz_rs232, rs232_samples, &none, true},
    {"snapshot_devices", fuzz_snapshot_devices, snapshot_devices_samples, &none, true, snapshot_devices_regressions},
};

// Does nothing when the variable is unset or empty. Files are numbered by their place in the list,
// so a second run overwrites the same names, but files from a longer earlier list stay. Regression
// inputs are not stored.
void store_samples(const char *name, const std::vector<bytes> &samples)
{
    const char *corpus = std::getenv("KTR_FUZZ_CORPUS");
    if (corpus == nullptr || *corpus == '\0') {
        return;
    }
    const std::filesystem::path dir = std::filesystem::path(corpus) / name;
    std::filesystem::create_directories(dir);
    for (size_t i = 0; i < samples.size(); ++i) {
        std::ofstream(dir / ("sample-" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char *>(samples[i].data()), static_cast<std::streamsize>(samples[i].size()));
    }
}

class FuzzReplay : public ::testing::TestWithParam<fuzz_case> {};

// The machine check comes first because some sample makers need it. The expectations do not stop
// the test, so the regressions still run when no sample could be made. A target such as fuzz_rel
// returns 0 on every path, so a real failure shows up as a crash, a hang or a sanitizer report and
// not as a wrong result.
TEST_P(FuzzReplay, SamplesAndRegressionInputsRunCleanly)
{
    const fuzz_case &c = GetParam();
    if (c.needs_machine && !fuzz::machine_up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    const std::vector<bytes> samples = c.samples();
    EXPECT_FALSE(samples.empty()) << "the samples could not be made";
    store_samples(c.name, samples);
    for (const bytes &b : samples) {
        EXPECT_EQ(0, c.target(b.data(), b.size()));
    }
    for (const bytes &b : *c.regressions) {
        EXPECT_EQ(0, c.target(b.data(), b.size()));
    }
    for (const bytes &b : c.made_regressions()) {
        EXPECT_EQ(0, c.target(b.data(), b.size()));
    }
    // Short and empty inputs reach every early refusal.
    for (const bytes &b : samples) {
        // The half cut leaves a believable header with its data broken off: a cartridge image of
        // 16480 bytes ends at 8240, inside its first bank. The minimum keeps the one-byte cut
        // within an empty sample.
        for (size_t cut : {size_t{0}, size_t{1}, b.size() / 2}) {
            EXPECT_EQ(0, c.target(b.data(), std::min(cut, b.size())));
        }
    }
}

// The row's name becomes the last part of the test's name, so a single target can be picked with a
// filter.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<fuzz_case> &p) { return std::string(p.param.name); });

// Values outside a setting's range are refused and leave the setting as it was, whether they come from a
// settings file or a direct assignment.
TEST(FuzzRegression, OutOfRangeValuesAreRefused)
{
    if (!fuzz::machine_up()) {
        GTEST_SKIP() << "the cbm ROMs are not in the shared folder";
    }
    // The setting starts at 1 and not 0, so a refused line that leaves it alone can be told apart
    // from one that resets it to 0.
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 1), 0);
    for (const bytes &b : settings_regressions) {
        fuzz_settings(b.data(), b.size());
        // The starting value of -1 is not a valid mode, so it cannot pass for a fetched one.
        int mode = -1;
        ASSERT_EQ(resource_fetch_int("VICIIBorderMode", &mode), 0);
        EXPECT_EQ(mode, 1);
    }
    // The machine stays up for later tests, so the mode is set back to 0.
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 0), 0);

    struct {
        const char *name;
        int refused;
    } cases[] = {
        {"VICIIBorderMode", 3}, {"VICIIBorderMode", -1}, {"SidModel", 5},          {"SidModel", -1},
        {"SoundSpeedAdjustment", 3}, {"SoundSpeedAdjustment", -1}, {"JoyDevice1", -1},
    };
    for (const auto &c : cases) {
        // The earlier value is read and not assumed, because other tests in the same process may
        // have changed the setting.
        int before = 0;
        ASSERT_EQ(resource_fetch_int(c.name, &before), 0) << c.name;
        EXPECT_EQ(resource_assign_int(c.name, c.refused), -1) << c.name << " " << c.refused;
        int after = 0;
        resource_fetch_int(c.name, &after);
        EXPECT_EQ(after, before) << c.name;
    }
}

} // namespace
} // namespace ktr
