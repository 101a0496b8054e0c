// TAP images: opening, creating and closing the pulse file, and the decoder of its ROM-loader and turbo files.
#include "media/tap.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "core/lib.h"
#include "core/zfile.h"
#include "media/imagecontents.h"

namespace ktr {

namespace {

// Both are compared and copied over 12 characters, without the terminating zero.
constexpr char SIGNATURE_C64[] = "C64-TAPE-RAW";
constexpr char SIGNATURE_C16[] = "C16-TAPE-RAW";
constexpr std::size_t SIGNATURE_LEN = 12;

// Pulse classes in units of 8 cycles; the ROM-loader ones come from the machine.
struct {
    // The default classes join without gaps: 54 is short, 55 medium, 73 medium, 74 long. Values
    // below 36 or above 100 belong to none.
    int short_min = 36, short_max = 54;
    int medium_min = 55, medium_max = 73;
    int long_min = 74, long_max = 100;
} classes;
// Turbo pulses overlap the ROM-loader ones: 40 is both a turbo 1 and a short pulse. A single pulse
// does not tell the encoding, so find_pilot follows both patterns side by side.
constexpr int TURBO_0_MIN = 10, TURBO_0_MAX = 34;
constexpr int TURBO_1_MIN = 35, TURBO_1_MAX = 54;

// Short pulses needed in an unbroken row: many when a file is searched for, so that stray data is
// not taken for a pilot, few when a pilot is expected next, as before a repeat.
constexpr int ROM_PILOT_ANY = 1000;
constexpr int ROM_PILOT_REPEAT = 32;
// Counted in pulses: 1600 are 200 pilot bytes of 8 bits.
constexpr int TURBO_PILOT = 1600;
constexpr std::uint8_t TURBO_PILOT_BYTE = 2;
constexpr int MAX_BLOCK_ERRORS = 30;

enum { PILOT_ANY = -1, PILOT_ROM = 0 };
enum { FILE_ROM = 0, FILE_TURBO = 1 };
// All negative, so that they cannot be confused with a decoded byte of 0 to 255.
enum { BYTE_EOF = -1, BYTE_FRAMING = -2, BYTE_END_OF_DATA = -3 };

bool is_short(int p) { return p >= classes.short_min && p <= classes.short_max; }
bool is_medium(int p) { return p >= classes.medium_min && p <= classes.medium_max; }
bool is_long(int p) { return p >= classes.long_min && p <= classes.long_max; }
bool is_medium_or_long(int p) { return is_medium(p) || is_long(p); }
bool is_turbo_0(int p) { return p >= TURBO_0_MIN && p <= TURBO_0_MAX; }
bool is_turbo_1(int p) { return p >= TURBO_1_MIN && p <= TURBO_1_MAX; }

long tell(tap_image *t) { return std::ftell(t->fd); }
void seek(tap_image *t, long offset) { std::fseek(t->fd, offset, SEEK_SET); }

// One stored value in units: a 0 is 256 units in version 0, else a marker before 24 bits of cycles.
int read_value(tap_image *t)
{
    int b = std::fgetc(t->fd);
    if (b == EOF) {
        return -1;
    }
    if (b != 0) {
        return b;
    }
    if (t->version == 0) {
        return 256;
    }
    std::uint8_t c[3];
    if (std::fread(c, 1, 3, t->fd) != 3) {
        return -1;
    }
    // The shift turns cycles into units of 8: bytes 20 4E 00 (hex) are 20000 cycles and give 2500,
    // far above the long class by default.
    return static_cast<int>((c[0] | (c[1] << 8) | (c[2] << 16)) >> 3);
}

// One pulse: version 2 stores its two half-waves.
int read_pulse(tap_image *t)
{
    int first = read_value(t);
    // A failed first value is returned as it is, so every negative result means the data has
    // ended.
    if (first < 0 || t->version != 2) {
        return first;
    }
    int second = read_value(t);
    // Half-waves of 24 and 24 count as one pulse of 48. A missing second half counts as the end.
    return second < 0 ? -1 : first + second;
}

// Looks for the next long pulse and lets the pulse after it decide: short ends the data, a second
// long is a framing error, anything else opens a byte. Nine pairs of pulses follow, eight data
// bits and the parity. Unreadable pulses before the long one are skipped without notice.
int read_byte_cbm(tap_image *t)
{
    int p = 0;
    do {
        p = read_pulse(t);
        if (p < 0) {
            return BYTE_EOF;
        }
    } while (!is_long(p));
    p = read_pulse(t);
    if (p < 0) {
        return BYTE_EOF;
    }
    if (is_short(p)) {
        return BYTE_END_OF_DATA;
    }
    if (is_long(p)) {
        return BYTE_FRAMING;
    }
    int value = 0;
    int ones = 0;
    for (int bit = 0; bit < 9; bit++) {
        int a = read_pulse(t);
        int b = read_pulse(t);
        if (a < 0 || b < 0) {
            return BYTE_EOF;
        }
        int v = 0;
        // The order within the pair is the bit: short then longer is 0, longer then short is 1. A
        // long pulse is accepted in place of a medium one, which tolerates a slow tape; two alike
        // are an error.
        if (is_short(a) && is_medium_or_long(b)) {
            v = 0;
        } else if (is_medium_or_long(a) && is_short(b)) {
            v = 1;
        } else {
            return BYTE_FRAMING;
        }
        ones += v;
        if (bit < 8) {
            // The lowest bit comes first, and the ninth pair is counted in ones but kept out of
            // the value.
            value |= v << bit;
        }
    }
    // Parity is odd over all nine bits: 0x01 has one set bit and needs a parity bit of 0, 0x03 has
    // two and needs 1.
    return (ones & 1) ? value : BYTE_FRAMING;
}

// Leaves the stream at a long pulse that starts a valid byte.
int sync_byte(tap_image *t)
{
    int others = 0;
    int failed_longs = 0;
    for (;;) {
        long at = tell(t);
        int p = read_pulse(t);
        if (p < 0) {
            return -1;
        }
        if (!is_long(p)) {
            // Counts over the whole search and is not reset by a long pulse. Giving up still
            // returns 0, so a result of 0 does not prove that a byte was found; the caller's own
            // read shows that.
            if (++others >= 100000) {
                return 0;
            }
            continue;
        }
        long after = tell(t);
        // The trial decode has to start at the long pulse, since read_byte_cbm begins by looking
        // for one. On success the stream returns there, so the caller reads the same byte again.
        seek(t, at);
        int b = read_byte_cbm(t);
        if (b == BYTE_EOF) {
            return -1;
        }
        if (b >= 0) {
            seek(t, at);
            return 0;
        }
        // After 50 long pulses without a valid byte the search stops behind the last one, again
        // with 0.
        if (++failed_longs >= 50) {
            seek(t, after);
            return 0;
        }
        // Continues behind the failed long pulse and not behind the trial decode, which may have
        // run over a good start.
        seek(t, after);
    }
}

// Finds the next stretch of pilot and leaves the stream near its start, so that the readers can
// pass over it themselves. PILOT_ANY also looks for turbo files and needs a long ROM pilot;
// PILOT_ROM accepts a short one. The result is FILE_ROM, FILE_TURBO or -1 at the end of the data.
int find_pilot(tap_image *t, int mode)
{
    int rom_needed = mode == PILOT_ANY ? ROM_PILOT_ANY : ROM_PILOT_REPEAT;
    int rom_count = 0;
    long rom_start = 0;
    int turbo_count = 0;
    int turbo_phase = 0;  // pulses since the last turbo-1 of the pattern; 0 waits for a turbo-1
    long turbo_mark = -1;  // offset two pulses after the first turbo-1 of the pattern
    long pulses_since_first = 0;
    for (;;) {
        long at = tell(t);
        int p = read_pulse(t);
        if (p < 0) {
            return -1;
        }
        if (mode == PILOT_ANY) {
            bool restart_here = false;
            // The turbo pilot byte 2 is 00000010, highest bit first, so a row of them is a 1
            // followed by seven 0s over and over. The phase runs from 1 at the turbo-1 to 8 after
            // the seventh 0, when the next 1 is due.
            if (turbo_phase == 0) {
                if (is_turbo_1(p)) {
                    turbo_phase = 1;
                    turbo_count = 1;
                    pulses_since_first = 0;
                    turbo_mark = -1;
                } else {
                    turbo_count = 0;
                }
            } else if (turbo_phase < 8) {
                if (is_turbo_0(p)) {
                    turbo_phase++;
                    turbo_count++;
                } else {
                    // A turbo-1 that arrives too early breaks the old pattern but may be the start
                    // of a new one, so it is counted again as the first.
                    restart_here = is_turbo_1(p);
                    turbo_phase = 0;
                    turbo_count = 0;
                }
            } else if (is_turbo_1(p)) {
                turbo_phase = 1;
                turbo_count++;
            } else {
                turbo_phase = 0;
                turbo_count = 0;
            }
            if (restart_here) {
                turbo_phase = 1;
                turbo_count = 1;
                pulses_since_first = 0;
                turbo_mark = -1;
            }
            if (turbo_count > 0) {
                pulses_since_first++;
                // The first 1 is the seventh bit of its byte and one 0 completes it, so the third
                // pulse starts the next byte. Reading from the mark is therefore in step with the
                // bytes; from the first 1 itself it would be shifted.
                if (pulses_since_first == 3) {
                    turbo_mark = at;
                }
            }
            if (turbo_count >= TURBO_PILOT && turbo_mark >= 0) {
                seek(t, turbo_mark);
                return FILE_TURBO;
            }
        }
        // Runs in both modes. With the default classes the turbo 0s lie below the short range, so
        // a turbo pilot keeps resetting this count.
        if (is_short(p)) {
            if (rom_count++ == 0) {
                rom_start = at;
            }
            if (rom_count >= rom_needed) {
                // Goes back to the first pulse of the row, so that a later failure can start over
                // from the whole pilot.
                seek(t, rom_start);
                return FILE_ROM;
            }
        } else {
            rom_count = 0;
        }
    }
}

// Skips the countdown and reads one copy of a block; the copy kind (first or repeat) comes back.
struct block_copy {
    bool first = false;
    std::size_t length = 0;
};

// Results below 0: -1 end of the data, -2 bad countdown, -4 more bytes than max_length, -5 too
// many damaged bytes, -6 damage that the other copy cannot mend. The buffer must already have
// max_length bytes, and in a repeat it still holds the first copy.
int read_copy(tap_image *t, std::vector<std::uint8_t> &buffer, std::size_t max_length, bool expect_repeat,
              std::vector<std::size_t> &errors, std::size_t first_length, bool first_usable, block_copy *out)
{
    if (sync_byte(t) < 0) {
        return -1;
    }
    int kind = -1;
    for (int i = 0; i < 9; i++) {
        int b = read_byte_cbm(t);
        if (b == BYTE_EOF) {
            return -1;
        }
        // The countdown runs 9 to 1 in the low seven bits, and the top bit tells the copy: 0x89 to
        // 0x81 for the first, 0x09 to 0x01 for the repeat.
        if (b < 0 || (b & 0x7F) != 9 - i) {
            return -2;
        }
        int k = (b & 0x80) ? 1 : 0;
        if (kind < 0) {
            // The first byte sets the kind and the others must agree, else the countdown is
            // spoilt.
            kind = k;
        } else if (kind != k) {
            return -2;
        }
    }
    out->first = kind == 1;
    // A copy marked as repeat is treated as one even where the first was expected: its damage is
    // then final and not listed for mending.
    bool repeat = expect_repeat || !out->first;
    std::size_t pos = 0;
    for (;;) {
        // For system 2 the full length ends the block, without waiting for an end mark.
        if (t->system == 2 && pos >= max_length) {
            break;
        }
        int b = read_byte_cbm(t);
        if (b == BYTE_EOF) {
            return -1;
        }
        if (b == BYTE_END_OF_DATA) {
            break;
        }
        // Comes after the test for the end mark, so a block of exactly max_length bytes passes and
        // only a further byte is too many.
        if (pos >= max_length) {
            return -4;
        }
        if (b == BYTE_FRAMING) {
            if (!repeat) {
                // Up to 30 damaged positions are listed; the next one gives up the block.
                if (errors.size() >= MAX_BLOCK_ERRORS) {
                    return -5;
                }
                errors.push_back(pos);
            } else {
                // Damage in the repeat is harmless where the first copy was good: the buffer keeps
                // that byte. If position 7 was bad in the first copy and is bad again, no good
                // value exists and the block fails.
                bool listed = std::find(errors.begin(), errors.end(), pos) != errors.end();
                if (!first_usable || listed || pos >= first_length) {
                    return -6;
                }
            }
            pos++;
            continue;
        }
        // In a repeat this overwrites the first copy, which is how its listed gaps are filled.
        buffer[pos++] = static_cast<std::uint8_t>(b);
    }
    out->length = pos;
    return 0;
}

bool checksum_ok(const std::vector<std::uint8_t> &buffer, std::size_t length)
{
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < length; i++) {
        // The checksum is the XOR of the data, so including it gives 0: 0x12, 0x34 and the
        // checksum 0x26 cancel out.
        x ^= buffer[i];
    }
    return x == 0;
}

// A block and its repeat; the received bytes including the checksum, or a negative error.
int read_block_cbm(tap_image *t, std::vector<std::uint8_t> &buffer, std::size_t max_length, std::size_t *length)
{
    buffer.assign(max_length, 0);
    std::vector<std::size_t> errors;
    block_copy first;
    int r = read_copy(t, buffer, max_length, false, errors, 0, false, &first);
    // These two end the block. After other failures, such as a bad countdown, the repeat may still
    // be read whole, so the search goes on.
    if (r == -1 || r == -5) {
        return r;
    }
    bool first_usable = r == 0 && first.first;
    if (r == 0 && !first.first) {
        // The first copy was lost: what was read is the repeat.
        if (!errors.empty()) {
            return -6;
        }
        *length = first.length;
        return checksum_ok(buffer, first.length) ? 0 : -7;
    }
    // A first copy without damage needs no repeat, and its checksum decides. The stream is still
    // moved to the first byte of the repeat, past its pilot, so that the next pilot search meets
    // the following block. No repeat at all is no failure.
    if (first_usable && errors.empty()) {
        if (find_pilot(t, PILOT_ROM) >= 0) {
            sync_byte(t);
        }
        *length = first.length;
        return checksum_ok(buffer, first.length) ? 0 : -7;
    }
    if (find_pilot(t, PILOT_ROM) < 0) {
        return -1;
    }
    block_copy repeat;
    // With an unusable first copy nothing can be mended, so the repeat must be free of damage.
    r = read_copy(t, buffer, max_length, true, errors, first.length, first_usable, &repeat);
    if (r < 0) {
        return r;
    }
    // Different lengths mean that the positions of the two copies do not match, and the mended
    // bytes could not be trusted.
    if (first_usable && repeat.length != first.length) {
        return -6;
    }
    *length = repeat.length;
    // The repeat corrected the first copy, so the checksum must hold over the mended block.
    return checksum_ok(buffer, repeat.length) ? 0 : -7;
}

// The current file from a header: start and end address (low byte first) and 16 bytes of name.
void set_file(tap_image *t, std::uint8_t type, std::uint8_t encoding, const std::uint8_t *addresses,
              const std::uint8_t *name)
{
    tape_file_record &f = t->tap_file_record;
    f.type = type;
    f.encoding = encoding;
    // Low byte first: 01 08 gives 0x0801.
    f.start_addr = static_cast<std::uint16_t>(addresses[0] | (addresses[1] << 8));
    f.end_addr = static_cast<std::uint16_t>(addresses[2] | (addresses[3] << 8));
    std::memcpy(f.name, name, 16);
    // The name field on tape has no end mark, so the 17th byte closes the string.
    f.name[16] = 0;
}

int read_header_cbm(tap_image *t)
{
    std::vector<std::uint8_t> b;
    std::size_t length = 0;
    int r = read_block_cbm(t, b, 255, &length);
    if (r < 0) {
        return r;
    }
    // The shortest header has 22 bytes: one of type, four of addresses, 16 of name and the
    // checksum. Other types, such as the data blocks of type 2, are refused, which lets the scan
    // pass over them.
    if (length < 21 + 1 || (b[0] != 1 && b[0] != 3 && b[0] != 4)) {
        return -2;
    }
    set_file(t, b[0], 1, &b[1], &b[5]);
    return 0;
}

int read_data_cbm(tap_image *t)
{
    const tape_file_record &f = t->tap_file_record;
    // Tested before the subtraction, whose negative result would become a huge size.
    if (f.end_addr < f.start_addr) {
        return -1;
    }
    std::size_t length = static_cast<std::size_t>(f.end_addr - f.start_addr);
    if (find_pilot(t, PILOT_ROM) < 0) {
        return -1;
    }
    std::vector<std::uint8_t> b;
    std::size_t got = 0;
    // One byte more than the file for the checksum. A file from 0x0801 to 0x0A01 has 512 bytes and
    // its block 513.
    int r = read_block_cbm(t, b, length + 1, &got);
    if (r < 0) {
        return r;
    }
    if (got != length + 1) {
        return -2;
    }
    // Drops the checksum, which read_block_cbm has already verified.
    b.resize(length);
    t->current_file_data = std::move(b);
    return 0;
}

int read_data_file_cbm(tap_image *t)
{
    std::vector<std::uint8_t> data;
    for (;;) {
        long at = tell(t);
        if (find_pilot(t, PILOT_ROM) < 0) {
            break;
        }
        std::vector<std::uint8_t> b;
        std::size_t got = 0;
        // 193 bytes are the type, 191 of data and the checksum. The first block that is unreadable
        // or not of type 2 belongs to something else, so the stream goes back before it.
        if (read_block_cbm(t, b, 193, &got) < 0 || got < 1 || b[0] != 2) {
            seek(t, at);
            break;
        }
        // 191 bytes follow the type byte; the last received byte is the checksum.
        std::size_t n = std::min<std::size_t>(191, got >= 2 ? got - 2 : 0);
        data.insert(data.end(), b.begin() + 1, b.begin() + 1 + static_cast<long>(n));
    }
    // The blocks gathered so far count as the file, and even none at all is a success with empty
    // data.
    t->current_file_data = std::move(data);
    return 0;
}

// Eight pulses make a byte, highest bit first, without start mark or parity. The caller must
// therefore already stand on a byte boundary, which find_pilot arranges.
int read_byte_turbo(tap_image *t)
{
    int value = 0;
    for (int i = 0; i < 8; i++) {
        int p = read_pulse(t);
        if (p < 0) {
            return BYTE_EOF;
        }
        if (is_turbo_1(p)) {
            value = (value << 1) | 1;
        } else if (is_turbo_0(p)) {
            value <<= 1;
        } else {
            return BYTE_FRAMING;
        }
    }
    return value;
}

// Kind 1 reads a header block, kind 0 a data block. The result is the length, or a negative number
// for the step that failed; the buffer may then be partly filled.
int read_block_turbo(tap_image *t, int kind, std::uint8_t *buffer, std::size_t length)
{
    int b = 0;
    do {
        b = read_byte_turbo(t);
        if (b == BYTE_EOF) {
            return -1;
        }
        if (b < 0) {
            return -6;
        }
    } while (b == TURBO_PILOT_BYTE);
    std::fseek(t->fd, -8, SEEK_CUR);
    for (int i = 9; i >= 1; i--) {
        if (read_byte_turbo(t) != i) {
            return -2;
        }
    }
    b = read_byte_turbo(t);
    // The byte behind the countdown names the block: 0 for data, 1 or 2 for a header. This keeps a
    // data block from being read as a header.
    if (kind == 0 ? b != 0 : (b != 1 && b != 2)) {
        return -3;
    }
    std::uint8_t x = 0;
    for (std::size_t i = 0; i < length; i++) {
        b = read_byte_turbo(t);
        if (b < 0) {
            return -4;
        }
        buffer[i] = static_cast<std::uint8_t>(b);
        x ^= buffer[i];
    }
    // A header is accepted without a checksum; for data the XOR of the bytes must equal the byte
    // that follows them.
    if (kind == 1) {
        return static_cast<int>(length);
    }
    b = read_byte_turbo(t);
    if (b < 0 || (x ^ b) != 0) {
        return -5;
    }
    return static_cast<int>(length);
}

int read_header_turbo(tap_image *t)
{
    std::uint8_t b[193];
    if (read_block_turbo(t, 1, b, sizeof b) < 0) {
        return -1;
    }
    // Addresses are at 0 to 3 and the name at 5; byte 4 is passed over. The type is set to 1 for
    // every turbo file, and 2 marks the encoding, where ROM files have 1.
    set_file(t, 1, 2, &b[0], &b[5]);
    return 0;
}

int is_turbo(tap_image *t)
{
    if (t->system == 2) {
        return 0;
    }
    // Uses up pulses. A caller that goes on with the ROM reader has to seek back; the turbo reader
    // may go on, as it merely finds one pilot byte less.
    return read_byte_turbo(t) == TURBO_PILOT_BYTE ? 1 : 0;
}

// Takes each pilot as a candidate and accepts it when a header can be read behind it. On success
// the stream stands at the pilot again, the record holds the header, and the seek position is
// counted from t->offset.
int scan_next_file(tap_image *t)
{
    for (;;) {
        int kind = find_pilot(t, PILOT_ANY);
        if (kind < 0) {
            return -1;
        }
        long at = tell(t);
        int r = kind == FILE_TURBO ? read_header_turbo(t) : read_header_cbm(t);
        if (r >= 0) {
            seek(t, at);
            t->current_file_seek_position = static_cast<std::uint32_t>(at - static_cast<long>(t->offset));
            return kind;
        }
        // Without stepping over this pilot, the next search would find the same one again and
        // never end.
        seek(t, at);
        if (kind == FILE_TURBO) {
            long before = tell(t);
            // Reads on to the first byte that is not pilot and returns to just before it.
            while (read_byte_turbo(t) == TURBO_PILOT_BYTE) {
                before = tell(t);
            }
            seek(t, before);
        } else {
            for (;;) {
                long before = tell(t);
                // Takes the ROM pilot in pairs and goes back before the pair that no longer fits.
                int a = read_pulse(t);
                int b = read_pulse(t);
                if (a < 0 || b < 0) {
                    return -1;
                }
                if (!(a >= classes.short_min && b <= classes.short_max)) {
                    seek(t, before);
                    break;
                }
            }
        }
    }
}

void forget_data(tap_image *t)
{
    t->current_file_data.clear();
    // Clearing alone would keep the memory of the last file; this gives it back.
    t->current_file_data.shrink_to_fit();
    t->has_data = false;
    t->current_file_data_pos = 0;
    // The next file gets its own attempt at decoding.
    t->decode_failed = false;
}

// Steps over the blocks of the current file so that the scan finds the next one.
void pass_current_file(tap_image *t)
{
    seek(t, static_cast<long>(t->offset + t->current_file_seek_position));
    if (is_turbo(t)) {
        // The length of the data block comes from the header, so it is read once more. If it
        // fails, the scan starts from wherever the stream has got to.
        if (read_header_turbo(t) < 0) {
            return;
        }
        const tape_file_record &f = t->tap_file_record;
        if (f.end_addr < f.start_addr) {
            return;
        }
        std::vector<std::uint8_t> skip(static_cast<std::size_t>(f.end_addr - f.start_addr) + 1u);
        // The result does not matter: the block is read just to move the stream behind it.
        read_block_turbo(t, 0, skip.data(), skip.size());
        return;
    }
    seek(t, static_cast<long>(t->offset + t->current_file_seek_position));
    // After the first copy of the header come its repeat, the data and the repeat of the data:
    // three steps. For type 4 one step passes the header's repeat, and the scan refuses the data
    // blocks that follow by their type.
    int steps = t->tap_file_record.type == 4 ? 1 : 3;
    if (sync_byte(t) < 0) {
        return;
    }
    for (int i = 0; i < steps; i++) {
        if (find_pilot(t, PILOT_ROM) < 0 || sync_byte(t) < 0) {
            return;
        }
    }
}

int decode_current_file(tap_image *t)
{
    // The stream must stand at the pilot of the file, and is put back there whether or not the
    // decoding succeeds.
    long at = tell(t);
    int r = -1;
    if (!is_turbo(t)) {
        // Undoes the pulses that is_turbo has used up.
        seek(t, at);
        if (read_header_cbm(t) == 0) {
            switch (t->tap_file_record.type) {
            case 1:
            case 3:
                r = read_data_cbm(t);
                break;
            case 4:
                r = read_data_file_cbm(t);
                break;
            default:
                break;
            }
        }
    } else if (read_header_turbo(t) == 0) {
        const tape_file_record &f = t->tap_file_record;
        // An end below the start names no data at all: nothing is allocated for it.
        if (f.end_addr >= f.start_addr) {
            // Turbo data is taken as end - start + 1 bytes, with its checksum read separately:
            // 0x0801 to 0x0A00 gives 512. ROM data takes end - start.
            std::vector<std::uint8_t> b(static_cast<std::size_t>(f.end_addr - f.start_addr) + 1u);
            if (read_block_turbo(t, 0, b.data(), b.size()) >= 0) {
                t->current_file_data = std::move(b);
                r = 0;
            }
        }
    }
    seek(t, at);
    return r;
}

} // namespace

void tap_set_thresholds(int short_min, int short_max, int medium_min, int medium_max, int long_min, int long_max)
{
    // The limits arrive in cycles and lose their remainder: 439 cycles become 54 units, the same
    // as 432. Applies to all images, as the classes are shared.
    classes.short_min = short_min / 8;
    classes.short_max = short_max / 8;
    classes.medium_min = medium_min / 8;
    classes.medium_max = medium_max / 8;
    classes.long_min = long_min / 8;
    classes.long_max = long_max / 8;
}

tap_image *tap_open(const char *name, int *read_only)
{
    std::FILE *fd = nullptr;
    // *read_only is a request and an answer. Zero asks for write access, and if that is refused
    // the image is opened for reading and the caller finds 1; nonzero goes straight to reading.
    if (!*read_only) {
        fd = zfile_open(name, "r+b");
        if (fd != nullptr) {
            *read_only = 0;
        }
    }
    if (fd == nullptr) {
        fd = zfile_open(name, "rb");
        if (fd == nullptr) {
            return nullptr;
        }
        *read_only = 1;
    }
    std::uint8_t header[TAP_HEADER_SIZE];
    bool ok = std::fread(header, 1, sizeof header, fd) == sizeof header &&
              (std::memcmp(header, SIGNATURE_C64, SIGNATURE_LEN) == 0 ||
               std::memcmp(header, SIGNATURE_C16, SIGNATURE_LEN) == 0) &&
              header[12] <= 2;
    long length = -1;
    if (ok && std::fseek(fd, 0, SEEK_END) == 0) {
        length = std::ftell(fd);
    }
    // Fewer than 3 bytes of pulse data are not accepted as a tape.
    if (!ok || length < static_cast<long>(TAP_HEADER_SIZE) + 3) {
        zfile_close(fd);
        return nullptr;
    }
    auto *t = new tap_image;
    t->file_name = heap_copy_string(name);
    t->fd = fd;
    // Taken from the real length of the file, not from the size field in the header.
    t->size = static_cast<std::uint32_t>(length - static_cast<long>(TAP_HEADER_SIZE));
    std::memcpy(t->name, header, SIGNATURE_LEN);
    t->version = header[12];
    t->system = header[13];
    t->read_only = *read_only;
    std::fseek(fd, TAP_HEADER_SIZE, SEEK_SET);
    return t;
}

namespace {

bool write_size(tap_image *tap)
{
    std::uint8_t s[4] = {static_cast<std::uint8_t>(tap->size), static_cast<std::uint8_t>(tap->size >> 8),
                         static_cast<std::uint8_t>(tap->size >> 16), static_cast<std::uint8_t>(tap->size >> 24)};
    // The size is four bytes, low byte first, at offset 16. The stream is left behind them, so a
    // caller that goes on with the pulses must seek.
    return std::fseek(tap->fd, 16, SEEK_SET) == 0 && std::fwrite(s, 1, 4, tap->fd) == 4;
}

} // namespace

int tap_write_back(tap_image *tap)
{
    // Nothing to save counts as success.
    if (tap == nullptr || tap->fd == nullptr || tap->read_only || !tap->unsaved) {
        return 0;
    }
    // The header first: any packing of the copy from here on holds at least the size it states.
    if (!write_size(tap) || std::fflush(tap->fd) != 0 || fsync(fileno(tap->fd)) != 0) {
        return -1;
    }
    tap->unsaved = 0;
    return zfile_write_back(tap->fd);
}

int tap_close(tap_image *tap)
{
    if (tap == nullptr) {
        return -1;
    }
    int r = 0;
    if (tap->fd != nullptr) {
        // The size field is renewed just for a changed tape. A failure is remembered, but the
        // stream is closed and the memory released all the same.
        if (tap->has_changed && !write_size(tap)) {
            r = -1;
        }
        if (zfile_close(tap->fd) != 0) {
            r = -1;
        }
    }
    heap_release(tap->file_name);
    delete tap;
    return r;
}

int tap_create(const char *name)
{
    std::FILE *f = std::fopen(name, "wb");
    if (f == nullptr) {
        return -1;
    }
    // Version 1, system 0, 4 bytes of pulse data: one zero-length long pulse.
    std::uint8_t block[24] = {};
    std::memcpy(block, SIGNATURE_C64, SIGNATURE_LEN);
    block[12] = 1;
    block[16] = 4;
    bool ok = std::fwrite(block, 1, sizeof block, f) == sizeof block;
    // Buffered bytes may reach the disk only at the close, so its failure counts as a failed
    // creation.
    if (std::fclose(f) != 0) {
        ok = false;
    }
    return ok ? 0 : -1;
}

void tap_get_header(tap_image *tap, dir_listing *listing)
{
    // The length is given because the signature was copied without a terminating zero.
    listing->name.assign(reinterpret_cast<const char *>(tap->name), SIGNATURE_LEN);
}

tape_file_record *tap_current_file(tap_image *tap)
{
    return &tap->tap_file_record;
}

int tap_rewind(tap_image *tap)
{
    forget_data(tap);
    // Stands before the first file, so that the next tap_seek_next counts up to 0.
    tap->current_file_number = -1;
    tap->current_file_seek_position = 0;
    tap->tap_position = 0;
    seek(tap, static_cast<long>(tap->offset));
    return 0;
}

int tap_seek_next(tap_image *tap, int wrap)
{
    forget_data(tap);
    // Before the first file there is nothing to pass over, and the scan starts where the stream
    // stands.
    if (tap->current_file_number >= 0) {
        pass_current_file(tap);
    }
    if (scan_next_file(tap) < 0) {
        if (!wrap) {
            return -1;
        }
        // The rewind sets the number back to -1, so the file found after a wrap becomes number 0.
        tap_rewind(tap);
        if (scan_next_file(tap) < 0) {
            return -1;
        }
    }
    tap->current_file_number++;
    // The deck plays from the file found, so that a tape positioned before a start begins there.
    tap->tap_position = tap->current_file_seek_position;
    return 0;
}

int tap_seek_to_file(tap_image *tap, int n)
{
    // Counts from the start of the tape, as files have no index: n = 2 takes three steps, from -1
    // to 0, 1 and 2. A negative n leaves the tape rewound and returns -1.
    tap_rewind(tap);
    if (n < 0) {
        return -1;
    }
    while (tap->current_file_number < n) {
        if (tap_seek_next(tap, 0) < 0) {
            return -1;
        }
    }
    return 0;
}

int tap_read(tap_image *tap, std::uint8_t *buffer, std::size_t length)
{
    // The whole file is decoded at the first read and later calls copy from memory. A failure is
    // remembered, so repeated reads do not search the tape again until another file is chosen or
    // the tape rewound.
    if (!tap->has_data) {
        if (tap->decode_failed) {
            return -1;
        }
        // A read right after opening takes the first file found.
        if (tap->current_file_number < 0 && tap_seek_next(tap, 0) < 0) {
            return -1;
        }
        seek(tap, static_cast<long>(tap->offset + tap->current_file_seek_position));
        if (decode_current_file(tap) < 0) {
            tap->current_file_data.clear();
            tap->decode_failed = true;
            return -1;
        }
        tap->has_data = true;
        tap->current_file_data_pos = 0;
    }
    std::size_t left = tap->current_file_data.size() - tap->current_file_data_pos;
    // Short at the end of the file: with 100 bytes left a request for 256 returns 100, and the
    // next one 0.
    std::size_t n = std::min(length, left);
    std::memcpy(buffer, tap->current_file_data.data() + tap->current_file_data_pos, n);
    tap->current_file_data_pos += n;
    return static_cast<int>(n);
}

} // namespace ktr
