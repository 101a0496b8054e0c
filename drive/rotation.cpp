// GCR disk rotation: the exact product of elapsed drive cycles and bit rate moves the head byte by byte, with
// the latch read or written at each boundary; SYNC detection and the disk-change light barrier.
#include "drive/rotation.h"

#include <bit>
#include <cstring>

#include "drive/drive.h"

namespace ktr {

namespace {

struct bit_count {
    std::uint32_t whole;
    std::uint32_t fraction;
};

constexpr unsigned TABLE_SIZE = 4096;

using rotation_tables = bit_count[4][TABLE_SIZE];

struct gcr_rotation_state {
    int zone = 0;
    const rotation_tables *tables = nullptr;
    std::uint32_t pending_bits = 0;
    std::uint32_t bit_fraction = 0;
    std::uint32_t bits_into_byte = 0;
    int finish_byte = 0;
    int last_mode = 1;
    CLOCK last_rotation_clock = 0;
};

gcr_rotation_state rotation[DRIVE_NUM];

// Bits per 10^6 drive cycles by zone at 1 MHz; a 2 MHz drive passes half as many per cycle.
constexpr double zone_rates[4] = {250000.0, 266667.0, 285714.0, 307692.0};

constexpr CLOCK DETACH_DELAY = 600000;
constexpr CLOCK REATTACH_DELAY = 1200000;
constexpr CLOCK ATTACH_DELAY = 1800000;

gcr_rotation_state &state_of(const drive_record *rec)
{
    return rotation[rec->unit & 3];
}

// The SYNC test looks at three bytes on every read of the drive's port: their runs of ones come from tables.
struct ones_tables {
    std::uint8_t trailing[256];
    std::uint8_t leading[256];
};

constexpr ones_tables make_ones_tables()
{
    ones_tables t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.trailing[b] = static_cast<std::uint8_t>(std::countr_one(static_cast<std::uint8_t>(b)));
        t.leading[b] = static_cast<std::uint8_t>(std::countl_one(static_cast<std::uint8_t>(b)));
    }
    return t;
}

constexpr ones_tables ones = make_ones_tables();

int trailing_ones(std::uint8_t b)
{
    return ones.trailing[b];
}

int leading_ones(std::uint8_t b)
{
    return ones.leading[b];
}

// x % size, without the division when x is already on the track.
std::uint32_t wrap(std::uint32_t x, std::uint32_t size)
{
    return x < size ? x : x % size;
}

} // namespace

void gcr_rotation_build_tables(int two_mhz, unsigned unit_index)
{
    // The tables depend on the clock alone: all units share one pair, each built when first needed.
    static rotation_tables shared[2];
    static bool built[2] = {};
    const int k = two_mhz ? 1 : 0;
    if (!built[k]) {
        for (int z = 0; z < 4; ++z) {
            double rate = zone_rates[z] / (two_mhz ? 2.0 : 1.0);
            for (unsigned j = 0; j < TABLE_SIZE; ++j) {
                double bits = j * rate / 1e6;
                auto whole = static_cast<std::uint32_t>(bits);
                shared[k][z][j] = {whole, static_cast<std::uint32_t>((bits - whole) * 65536.0)};
            }
        }
        built[k] = true;
    }
    rotation[unit_index & 3].tables = &shared[k];
}

void gcr_rotation_reset(int two_mhz, unsigned unit_index)
{
    gcr_rotation_build_tables(two_mhz, unit_index);
    rotation[unit_index & 3].pending_bits = 0;
    rotation[unit_index & 3].bit_fraction = 0;
}

void gcr_rotation_init(drive_record *rec)
{
    gcr_rotation_state &s = state_of(rec);
    s.zone = 0;
    s.finish_byte = 0;
    s.last_mode = 1;
    s.bit_fraction = 0;
    s.pending_bits = 0;
    s.last_rotation_clock = *rec->clock;
}

void gcr_select_speed_zone(int zone, unsigned unit_index)
{
    rotation[unit_index & 3].zone = zone & 3;
}

int gcr_speed_zone(unsigned unit_index)
{
    return rotation[unit_index & 3].zone;
}

void gcr_request_finish_byte(unsigned unit_index)
{
    rotation[unit_index & 3].finish_byte = 1;
}

void gcr_rotation_shift_clock(CLOCK amount, unsigned unit_index)
{
    rotation[unit_index & 3].last_rotation_clock -= amount;
}

namespace {

// The head passes n bits (at least a whole byte) since the last commit, with this fraction of a bit left over.
[[gnu::noinline]] void commit_bits(drive_record *rec, gcr_rotation_state &s, std::uint32_t n, std::uint32_t fraction)
{
    s.pending_bits = n;
    s.bit_fraction = fraction;
    s.last_rotation_clock = *rec->clock;

    const std::uint32_t size = rec->track_size;
    if (s.finish_byte) {
        if (s.last_mode) {
            rec->head_position = wrap(rec->head_position + 1, size);
            rec->read_latch = rec->track_data[rec->head_position];
        } else {
            rec->track_dirty = 1;
            rec->track_data[rec->head_position] = rec->write_latch;
            rec->head_position = wrap(rec->head_position + 1, size);
        }
        s.finish_byte = 0;
        s.pending_bits -= 8;
        s.last_mode = rec->read_mode;
    }
    if (s.last_mode) {
        rec->head_position = wrap(rec->head_position + s.pending_bits / 8, size);
        rec->read_latch = rec->track_data[rec->head_position];
        s.pending_bits %= 8;
        s.bits_into_byte = s.pending_bits;
        if (gcr_sync_state(rec)) {
            rec->byte_ready_line = 1;
            rec->byte_ready_overflow = 1;
        }
    } else {
        rec->track_dirty = 1;
        while (s.pending_bits > 7) {
            rec->track_data[rec->head_position] = rec->write_latch;
            rec->head_position = wrap(rec->head_position + 1, size);
            s.pending_bits -= 8;
        }
        s.bits_into_byte = s.pending_bits;
        rec->byte_ready_line = 1;
        rec->byte_ready_overflow = 1;
    }
}

// The first rotation of a unit whose tables were never built (kept out of the common path's way).
[[gnu::noinline]] void rotate_without_tables(drive_record *rec)
{
    gcr_rotation_build_tables(rec->clock_mhz == 2, static_cast<unsigned>(rec->unit));
    gcr_rotate(rec);
}

} // namespace

void gcr_rotate(drive_record *rec)
{
    if (rec->track_size == 0) {
        return;
    }
    gcr_rotation_state &s = state_of(rec);
    if (s.tables == nullptr) [[unlikely]] {
        rotate_without_tables(rec);
        return;
    }
    const bit_count *table = (*s.tables)[s.zone];
    CLOCK d = *rec->clock - s.last_rotation_clock;
    std::uint32_t bits = 0;
    std::uint32_t fraction = s.bit_fraction;
    // Called every few cycles while the drive waits on a byte: the head is rarely more than a table away.
    if (d > TABLE_SIZE - 1) [[unlikely]] {
        while (d > TABLE_SIZE - 1) {
            bits += table[TABLE_SIZE - 1].whole;
            fraction += table[TABLE_SIZE - 1].fraction;
            if (fraction >= 0x10000) {
                fraction -= 0x10000;
                bits++;
            }
            d -= TABLE_SIZE - 1;
        }
    }
    bits += table[d].whole;
    fraction += table[d].fraction;
    if (fraction >= 0x10000) {
        fraction -= 0x10000;
        bits++;
    }
    const std::uint32_t n = s.pending_bits + bits;
    s.bits_into_byte = n;
    if (n <= 7) {
        // Nothing committed: the next call counts again from the same start.
        return;
    }
    commit_bits(rec, s, n, fraction);
}

namespace {

// SYNC is ten ones in a row. The head at byte pos of a track being read sees it from this many bits into the next
// byte on (0: at once; NEVER_SYNC: not before the next byte): the ones ending pos's byte and those starting the next.
constexpr std::uint32_t NEVER_SYNC = 0xFF;

std::uint32_t sync_bits_at(const drive_record *rec, std::uint32_t pos)
{
    const std::uint32_t size = rec->track_size;
    const std::uint8_t c = rec->track_data[pos];
    const std::uint8_t p = rec->track_data[pos ? pos - 1 : size - 1];
    const std::uint8_t x = rec->track_data[wrap(pos + 1, size)];
    if (trailing_ones(p) + leading_ones(c) > 9) {
        return 0;
    }
    const auto need = static_cast<std::uint32_t>(10 - trailing_ones(c)); // 2 for $FF
    return static_cast<std::uint32_t>(leading_ones(x)) >= need ? need : NEVER_SYNC;
}

// The disk turns in read mode with no disk change under way, its rotation last brought up at most `within` cycles ago.
bool turns_steadily(const drive_record *rec, const gcr_rotation_state &s, CLOCK now, CLOCK within)
{
    return rec->mechanics_bits == 6 && rec->track_size != 0 && s.tables != nullptr && s.last_mode && rec->read_mode &&
           !s.finish_byte && !rec->attach_clock && !rec->detach_clock && !rec->reattach_clock &&
           now - s.last_rotation_clock <= within;
}

} // namespace

std::uint8_t gcr_sync_state(drive_record *rec)
{
    gcr_rotation_state &s = state_of(rec);
    if (!s.last_mode || rec->attach_clock || rec->track_size == 0) {
        return 0x80;
    }
    return s.bits_into_byte >= sync_bits_at(rec, rec->head_position) ? 0 : 0x80;
}

namespace {

// The rotation as gcr_rotate and commit_bits in read mode leave it.
struct spin {
    std::uint32_t head, pending, fraction, sync_bits;
    CLOCK last;
    int line, overflow;
    bool moved;
};

// gcr_rotate at clock t: the bits into the next byte, or the commit once the head has passed a whole byte.
std::uint32_t rotate_at(const drive_record *rec, const bit_count *table, spin &w, CLOCK t)
{
    const CLOCK d = t - w.last;
    std::uint32_t fraction = w.fraction + table[d].fraction;
    std::uint32_t n = w.pending + table[d].whole;
    if (fraction >= 0x10000) {
        fraction -= 0x10000;
        n++;
    }
    if (n <= 7) {
        return n;
    }
    w.fraction = fraction;
    w.last = t;
    w.head = wrap(w.head + n / 8, rec->track_size);
    w.pending = n % 8;
    w.moved = true;
    w.sync_bits = sync_bits_at(rec, w.head);
    if (w.pending < w.sync_bits) {
        w.line = 1;
        w.overflow = 1;
    }
    return w.pending;
}

} // namespace

unsigned gcr_sync_wait_passes(drive_record *rec, CLOCK start, const gcr_sync_poll &poll, unsigned most)
{
    gcr_rotation_state &s = state_of(rec);
    if (most == 0 || !turns_steadily(rec, s, start, TABLE_SIZE - 256)) {
        return 0;
    }
    const bit_count *table = (*s.tables)[s.zone];
    spin kept{rec->head_position, s.pending_bits, s.bit_fraction, sync_bits_at(rec, rec->head_position),
              s.last_rotation_clock, rec->byte_ready_line, rec->byte_ready_overflow, false};
    std::uint32_t bits_into_byte = s.bits_into_byte;
    unsigned done = 0;
    for (CLOCK c = start; done < most; ++done, c += poll.period) {
        spin w = kept;
        for (unsigned i = 0; i < poll.rotates; ++i) {
            rotate_at(rec, table, w, c + poll.rotate[i]);
            w.overflow = 0; // the instruction writes V
        }
        const std::uint32_t bits = rotate_at(rec, table, w, c + poll.read);
        if (bits >= w.sync_bits) {
            break;
        }
        w.line = 0; // the port read takes byte-ready down
        kept = w;
        bits_into_byte = bits;
    }
    if (done) {
        s.pending_bits = kept.pending;
        s.bit_fraction = kept.fraction;
        s.bits_into_byte = bits_into_byte;
        s.last_rotation_clock = kept.last;
        if (kept.moved) {
            rec->head_position = kept.head;
            rec->read_latch = rec->track_data[kept.head];
        }
        rec->byte_ready_line = kept.line;
        rec->byte_ready_overflow = kept.overflow;
    }
    return done;
}

CLOCK gcr_no_sync_before(const drive_record *rec)
{
    const gcr_rotation_state &s = state_of(rec);
    const CLOCK now = *rec->clock;
    if (!turns_steadily(rec, s, now, TABLE_SIZE - 1)) {
        return now;
    }
    const std::uint32_t pos = rec->head_position;
    std::uint32_t k = 0;
    while (k < 512 && sync_bits_at(rec, wrap(pos + k, rec->track_size)) == NEVER_SYNC) {
        ++k;
    }
    if (k == 0) {
        return now;
    }
    // The head reaches byte pos + k once 8k - pending bits have passed since the last commit; d cycles bring at most
    // d * rate + 1 bits (the fraction carried is under one bit).
    const double rate = zone_rates[s.zone] / (rec->clock_mhz == 2 ? 2.0 : 1.0) / 1e6;
    const double bits = 8.0 * k - s.pending_bits - 1.0;
    const auto cycles = static_cast<CLOCK>(bits / rate);
    const CLOCK first = s.last_rotation_clock + (cycles > 1 ? cycles - 1 : 0);
    return first > now ? first : now;
}

void gcr_read_latch_update(drive_record *rec)
{
    CLOCK now = *rec->clock;
    if (rec->attach_clock) {
        if (now - rec->attach_clock > ATTACH_DELAY - 1) {
            rec->attach_clock = 0;
        } else {
            rec->read_latch = 0;
        }
        return;
    }
    if (rec->reattach_clock) {
        if (now - rec->reattach_clock > REATTACH_DELAY - 1) {
            rec->reattach_clock = 0;
        } else {
            rec->read_latch = 0;
        }
        return;
    }
    if (rec->mechanics_bits == 6) {
        gcr_rotate(rec);
    }
}

std::uint8_t gcr_write_protect_sense(drive_record *rec)
{
    CLOCK now = *rec->clock;
    if (rec->detach_clock) {
        if (now - rec->detach_clock < DETACH_DELAY) {
            return 0;
        }
        rec->detach_clock = 0;
    }
    if (rec->reattach_clock) {
        if (now - rec->reattach_clock < REATTACH_DELAY) {
            return 0x10;
        }
        rec->reattach_clock = 0;
    }
    if (rec->attach_clock) {
        if (now - rec->attach_clock < ATTACH_DELAY) {
            return 0;
        }
        rec->attach_clock = 0;
    }
    if (!rec->gcr_loaded) {
        return 0x10;
    }
    return rec->write_protected ? 0 : 0x10;
}

std::uint8_t gcr_port_sense(drive_record *rec)
{
    if (rec->mechanics_bits == 6) {
        gcr_rotate(rec);
    }
    const std::uint8_t sync = gcr_sync_state(rec);
    return static_cast<std::uint8_t>(sync | gcr_write_protect_sense(rec));
}

void gcr_rotation_take(unsigned unit_index, gcr_rotation_copy *copy)
{
    const gcr_rotation_state &s = rotation[unit_index & 3];
    std::memset(copy, 0, sizeof *copy);
    copy->tables = s.tables;
    copy->zone = s.zone;
    copy->pending_bits = s.pending_bits;
    copy->bit_fraction = s.bit_fraction;
    copy->bits_into_byte = s.bits_into_byte;
    copy->finish_byte = s.finish_byte;
    copy->last_mode = s.last_mode;
    copy->last_rotation_clock = s.last_rotation_clock;
}

void gcr_rotation_put(unsigned unit_index, const gcr_rotation_copy &copy)
{
    gcr_rotation_state &s = rotation[unit_index & 3];
    s.tables = static_cast<const rotation_tables *>(copy.tables);
    s.zone = copy.zone;
    s.pending_bits = copy.pending_bits;
    s.bit_fraction = copy.bit_fraction;
    s.bits_into_byte = copy.bits_into_byte;
    s.finish_byte = copy.finish_byte;
    s.last_mode = copy.last_mode;
    s.last_rotation_clock = copy.last_rotation_clock;
}

void gcr_rotation_save(std::uint32_t zone_positions[4])
{
    for (drive_context *ctx : drive_contexts) {
        if (!ctx) {
            continue;
        }
        gcr_rotation_state &s = rotation[ctx->unit];
        drive_record &rec = ctx->record;
        zone_positions[ctx->unit] = static_cast<std::uint32_t>(s.zone) * TABLE_SIZE;
        rec.saved_bit_fraction = s.bit_fraction;
        rec.saved_pending_bits = s.pending_bits;
        rec.saved_finish_byte = s.finish_byte;
        rec.saved_last_mode = s.last_mode;
        rec.saved_rotation_clock = s.last_rotation_clock;
    }
}

void gcr_rotation_restore(const std::uint32_t zone_positions[4])
{
    for (drive_context *ctx : drive_contexts) {
        if (!ctx) {
            continue;
        }
        gcr_rotation_state &s = rotation[ctx->unit];
        const drive_record &rec = ctx->record;
        s.zone = static_cast<int>((zone_positions[ctx->unit] / TABLE_SIZE) & 3);
        s.bit_fraction = rec.saved_bit_fraction;
        s.pending_bits = rec.saved_pending_bits;
        s.bits_into_byte = rec.saved_pending_bits;
        s.finish_byte = rec.saved_finish_byte;
        s.last_mode = rec.saved_last_mode;
        s.last_rotation_clock = rec.saved_rotation_clock;
    }
}

} // namespace ktr
