// GCR codec, sector search inside circular GCR tracks, and the whole-disk GCR image.
#include "media/gcr.h"

#include "core/lib.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace ktr {

namespace {

// Nibble -> 5-bit code of the 1541 format.
constexpr uint8_t to_gcr[16] = {0x0a, 0x0b, 0x12, 0x13, 0x0e, 0x0f, 0x16, 0x17,
                                0x09, 0x19, 0x1a, 0x1b, 0x0d, 0x1d, 0x1e, 0x15};

// 5-bit code -> nibble; codes outside the table decode to 0.
constexpr auto make_from_gcr()
{
    struct table {
        uint8_t v[32];
    } t{};
    for (unsigned n = 0; n < 16; n++) {
        t.v[to_gcr[n]] = static_cast<uint8_t>(n);
    }
    return t;
}
constexpr auto from_gcr = make_from_gcr();

// Byte -> its 10 GCR bits, the high nibble's code first: a group of 4 bytes is 4 lookups, not 8 nibble codes.
constexpr auto make_byte_codes()
{
    struct table {
        uint16_t v[256];
    } t{};
    for (unsigned b = 0; b < 256; b++) {
        t.v[b] = static_cast<uint16_t>(to_gcr[b >> 4] << 5 | to_gcr[b & 0x0f]);
    }
    return t;
}
constexpr auto byte_codes = make_byte_codes();

constexpr unsigned DATA_SYNC_SEARCH = 500;

// Reads count bytes at offset off of a circular track; off is below size.
void fetch_wrapped(uint8_t *out, const uint8_t *track, unsigned size, unsigned off, unsigned count)
{
    if (count <= size - off) {
        std::memcpy(out, track + off, count);
        return;
    }
    for (unsigned i = 0; i < count; i++) {
        out[i] = track[(off + i) % size];
    }
}

// Writes count bytes at offset off of a circular track; off is below size.
void store_wrapped(uint8_t *track, unsigned size, unsigned off, const uint8_t *in, unsigned count)
{
    if (count <= size - off) {
        std::memcpy(track + off, in, count);
        return;
    }
    for (unsigned i = 0; i < count; i++) {
        track[(off + i) % size] = in[i];
    }
}

// The 40 bits of the group of 4 plain bytes.
inline uint64_t group_bits(const uint8_t *plain)
{
    return static_cast<uint64_t>(byte_codes.v[plain[0]]) << 30 | static_cast<uint64_t>(byte_codes.v[plain[1]]) << 20 |
           static_cast<uint64_t>(byte_codes.v[plain[2]]) << 10 | byte_codes.v[plain[3]];
}

// Stores the 40 bits as 5 bytes, most significant first.
inline void store_group(uint64_t bits, uint8_t *gcr)
{
    uint8_t bytes[8];
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t swapped = __builtin_bswap64(bits << 24);
        std::memcpy(bytes, &swapped, 8);
    } else {
        const uint64_t shifted = bits << 24;
        std::memcpy(bytes, &shifted, 8);
    }
    std::memcpy(gcr, bytes, 5);
}

inline void store_be64(uint64_t v, uint8_t *out)
{
    if constexpr (std::endian::native == std::endian::little) {
        v = __builtin_bswap64(v);
    }
    std::memcpy(out, &v, 8);
}

// Encodes groups x 4 plain bytes into groups x 5 GCR bytes in one pass; two groups (80 bits) go out as one
// 8-byte and one 2-byte store.
inline void encode_groups(const uint8_t *plain, unsigned groups, uint8_t *gcr)
{
    for (; groups >= 2; groups -= 2) {
        const uint64_t first = group_bits(plain);
        const uint64_t second = group_bits(plain + 4);
        store_be64(first << 24 | second >> 16, gcr);
        gcr[8] = static_cast<uint8_t>(second >> 8);
        gcr[9] = static_cast<uint8_t>(second);
        plain += 8;
        gcr += 10;
    }
    if (groups != 0) {
        store_group(group_bits(plain), gcr);
    }
}

} // namespace

void gcr_encode_group(const uint8_t *plain, uint8_t *gcr)
{
    store_group(group_bits(plain), gcr);
}

uint8_t gcr_data_checksum(const uint8_t *data)
{
    // Eight bytes at a time, folded at the end: XOR does not care which byte sits where.
    uint64_t acc = 0;
    for (unsigned i = 0; i < 256; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, 8);
        acc ^= word;
    }
    acc ^= acc >> 32;
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    return static_cast<uint8_t>(acc);
}

void gcr_encode_data_block(const uint8_t *data_block, uint8_t *gcr)
{
    encode_groups(data_block, GCR_DATA_BLOCK_PLAIN / 4, gcr);
}

void gcr_decode_group(const uint8_t *gcr, uint8_t *plain)
{
    uint64_t bits = 0;
    for (unsigned i = 0; i < 5; i++) {
        bits = (bits << 8) | gcr[i];
    }
    for (unsigned i = 0; i < 4; i++) {
        unsigned hi = static_cast<unsigned>(bits >> (35 - 10 * i)) & 0x1f;
        unsigned lo = static_cast<unsigned>(bits >> (30 - 10 * i)) & 0x1f;
        plain[i] = static_cast<uint8_t>((from_gcr.v[hi] << 4) | from_gcr.v[lo]);
    }
}

void gcr_encode_sector(const uint8_t *data_block, uint8_t *out, unsigned track, unsigned sector, uint8_t id1,
                       uint8_t id2, int error_code)
{
    uint8_t header[8];
    header[0] = error_code == 20 ? 0xff : 0x08;
    header[2] = static_cast<uint8_t>(sector);
    header[3] = static_cast<uint8_t>(track);
    header[4] = id2;
    // A wrong first ID byte with a matching checksum makes the drive report a disk ID mismatch.
    header[5] = error_code == 29 ? static_cast<uint8_t>(id1 ^ 0xff) : id1;
    header[6] = 0x0f;
    header[7] = 0x0f;
    header[1] = static_cast<uint8_t>(header[2] ^ header[3] ^ header[4] ^ header[5]);
    if (error_code == 27) {
        header[1] ^= 0xff;
    }

    uint8_t *p = out;
    std::memset(p, 0xff, 5);
    p += 5;
    encode_groups(header, 2, p);
    p += 10;
    std::memset(p, 0x55, 9);
    p += 9;
    std::memset(p, 0xff, 5);
    p += 5;
    encode_groups(data_block, GCR_DATA_BLOCK_PLAIN / 4, p);
    p += GCR_DATA_BLOCK_ENCODED;
    std::memset(p, 0x55, 6);
}

void gcr_decode_data_block(uint8_t *out, const uint8_t *pos, const uint8_t *track_start, unsigned track_size)
{
    const unsigned off = static_cast<unsigned>(pos - track_start) % track_size;
    uint8_t encoded[GCR_DATA_BLOCK_ENCODED];
    fetch_wrapped(encoded, track_start, track_size, off, GCR_DATA_BLOCK_ENCODED);
    for (unsigned i = 0; i < GCR_DATA_BLOCK_PLAIN / 4; i++) {
        gcr_decode_group(encoded + 5 * i, out + 4 * i);
    }
}

const uint8_t *gcr_locate_header(unsigned track, unsigned sector, const uint8_t *track_start, unsigned track_size)
{
    if (track_size == 0) {
        return nullptr;
    }
    unsigned off = 0;
    for (;;) {
        while (off < track_size && track_start[off] != 0xff) {
            off++;
        }
        if (off >= track_size) {
            return nullptr;
        }
        // Skip the SYNC run, wrapping; a track of nothing but 0xFF has no header.
        unsigned p = off;
        unsigned skipped = 0;
        bool wrapped = false;
        while (track_start[p] == 0xff) {
            p++;
            if (p == track_size) {
                p = 0;
                wrapped = true;
            }
            if (++skipped >= track_size) {
                return nullptr;
            }
        }
        uint8_t group[5];
        uint8_t plain[4];
        fetch_wrapped(group, track_start, track_size, p, 5);
        gcr_decode_group(group, plain);
        if (plain[0] == 0x08 && plain[2] == sector && plain[3] == track) {
            return track_start + (p + 5) % track_size;
        }
        if (wrapped || p + 5 >= track_size) {
            return nullptr;
        }
        off = p + 5;
    }
}

const uint8_t *gcr_locate_data_sync(const uint8_t *pos, const uint8_t *track_start, unsigned track_size)
{
    if (track_size == 0) {
        return nullptr;
    }
    unsigned off = static_cast<unsigned>(pos - track_start) % track_size;
    for (unsigned n = 0; n < DATA_SYNC_SEARCH; n++) {
        if (track_start[off] == 0xff) {
            // Skip the whole run; bounded by the track size so an all-SYNC track cannot loop.
            for (unsigned k = 0; k < track_size && track_start[off] == 0xff; k++) {
                off = (off + 1) % track_size;
            }
            if (track_start[off] == 0xff) {
                return nullptr;
            }
            return track_start + off;
        }
        off = (off + 1) % track_size;
    }
    return nullptr;
}

int gcr_fetch_sector(const uint8_t *track_start, unsigned track_size, uint8_t *out, unsigned track, unsigned sector)
{
    const uint8_t *header = gcr_locate_header(track, sector, track_start, track_size);
    if (header == nullptr) {
        return -1;
    }
    const uint8_t *data = gcr_locate_data_sync(header, track_start, track_size);
    if (data == nullptr) {
        return -1;
    }
    uint8_t block[GCR_DATA_BLOCK_PLAIN];
    gcr_decode_data_block(block, data, track_start, track_size);
    if (block[0] != 0x07) {
        return -1;
    }
    std::memcpy(out, block + 1, 256);
    return 0;
}

int gcr_store_sector(uint8_t *track_start, unsigned track_size, const uint8_t *data, unsigned track, unsigned sector)
{
    const uint8_t *header = gcr_locate_header(track, sector, track_start, track_size);
    if (header == nullptr) {
        return -1;
    }
    const uint8_t *sync = gcr_locate_data_sync(header, track_start, track_size);
    if (sync == nullptr) {
        return -1;
    }
    uint8_t block[GCR_DATA_BLOCK_PLAIN];
    block[0] = 0x07;
    std::memcpy(block + 1, data, 256);
    block[257] = gcr_data_checksum(data);
    block[258] = 0;
    block[259] = 0;
    uint8_t encoded[GCR_DATA_BLOCK_ENCODED];
    gcr_encode_data_block(block, encoded);
    store_wrapped(track_start, track_size, static_cast<unsigned>(sync - track_start), encoded, GCR_DATA_BLOCK_ENCODED);
    return 0;
}

gcr_track_image *gcr_track_image_new()
{
    // Out of memory ends the program through the heap's own handler.
    return static_cast<gcr_track_image *>(heap_alloc_zeroed(1, sizeof(gcr_track_image)));
}

void gcr_track_image_free(gcr_track_image *image)
{
    heap_release(image);
}

} // namespace ktr
