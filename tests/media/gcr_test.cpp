// Tests of the GCR codec and the sector search inside circular GCR tracks.
#include "media/gcr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/support/gcr_reference.h"

namespace ktr {
namespace {

using test::reference_encoding;
using test::reference_sector;

// Builds an unencoded data block: the ID 0x07, 256 data bytes, their XOR and two zero bytes. As 7
// is odd, i * 7 runs through all byte values, and two different salts give blocks that differ at
// each data byte, so mixed-up sectors show.
std::array<uint8_t, GCR_DATA_BLOCK_PLAIN> data_block(uint8_t salt)
{
    std::array<uint8_t, GCR_DATA_BLOCK_PLAIN> b{};
    b[0] = 0x07;
    uint8_t sum = 0;
    for (unsigned i = 0; i < 256; i++) {
        b[1 + i] = static_cast<uint8_t>(salt + i * 7);
        sum ^= b[1 + i];
    }
    b[257] = sum;
    return b;
}

TEST(GcrCodec, KnownGroupAndRoundTripOfEveryByte)
{
    const uint8_t plain[4] = {0x08, 0x00, 0x00, 0x00};
    uint8_t gcr[5];
    gcr_encode_group(plain, gcr);
    // Each half byte becomes five bits: 0 is 01010 and 8 is 01001. The bytes 08 00 thus start as
    // 01010 01001 01010 01010, which regrouped in eights gives 0x52, 0x54 and the first half of
    // 0xa5.
    EXPECT_EQ(std::vector<uint8_t>(gcr, gcr + 5), (std::vector<uint8_t>{0x52, 0x54, 0xa5, 0x29, 0x4a}));

    for (unsigned v = 0; v < 256; v++) {
        // The four bytes are different functions of v, so over the loop each place sees the full
        // range of values next to changing neighbours.
        uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3),
                         static_cast<uint8_t>(v ^ 0x5a)};
        uint8_t out[4];
        gcr_encode_group(in, gcr);
        gcr_decode_group(gcr, out);
        ASSERT_EQ(0, std::memcmp(in, out, 4)) << v;
    }
}

// Bytes that differ from one call to the next and between neighbours.
struct byte_noise {
    uint32_t state;
    uint8_t next()
    {
        // The arithmetic wraps at 32 bits. The top byte is used because the low bits of such a
        // generator repeat after few steps. The same seed gives the same bytes, so a failure can
        // be repeated.
        state = state * 1664525u + 1013904223u;
        return static_cast<uint8_t>(state >> 24);
    }
};

TEST(GcrCodec, EveryByteInEveryPlaceOfAGroupEncodesAsTheFormatSpellsItOut)
{
    byte_noise noise{1};
    for (unsigned place = 0; place < 4; place++) {
        for (unsigned v = 0; v < 256; v++) {
            uint8_t plain[4];
            for (auto &b : plain) {
                b = noise.next();
            }
            // One place takes each value in turn while the others hold noise, so a bit that spills
            // into a neighbour's code is caught.
            plain[place] = static_cast<uint8_t>(v);
            uint8_t gcr[6];
            // The sixth byte is a guard: an encoder that stores in wider units would overwrite it.
            gcr[5] = 0xa5;
            gcr_encode_group(plain, gcr);
            ASSERT_EQ(std::vector<uint8_t>(gcr, gcr + 5), reference_encoding(plain, 4)) << "byte " << v << " at " << place;
            ASSERT_EQ(0xa5, gcr[5]) << "a group is five bytes, no more";
        }
    }
}

TEST(GcrCodec, WholeDataBlocksEncodeAsTheFormatSpellsThemOut)
{
    // The uniform fills make a repeating bit pattern in which a misplaced group could go
    // unnoticed, and the noise case covers that.
    struct {
        const char *what;
        uint8_t fill;
        bool noisy;
    } cases[] = {{"all zero", 0x00, false}, {"all ones", 0xff, false}, {"alternating bits", 0x55, false},
                 {"noise", 0, true}};
    for (const auto &c : cases) {
        byte_noise noise{7};
        uint8_t block[GCR_DATA_BLOCK_PLAIN];
        for (auto &b : block) {
            b = c.noisy ? noise.next() : c.fill;
        }
        uint8_t gcr[GCR_DATA_BLOCK_ENCODED + 1];
        // One guard byte follows the encoded block, as the block encoder may work in larger steps
        // than a single group.
        gcr[GCR_DATA_BLOCK_ENCODED] = 0x3c;
        gcr_encode_data_block(block, gcr);
        EXPECT_EQ(std::vector<uint8_t>(gcr, gcr + GCR_DATA_BLOCK_ENCODED), reference_encoding(block, GCR_DATA_BLOCK_PLAIN))
            << c.what;
        EXPECT_EQ(0x3c, gcr[GCR_DATA_BLOCK_ENCODED]) << c.what;
    }
}

TEST(GcrSector, EverySectorLayoutMatchesTheReferenceForEachErrorItCarries)
{
    struct {
        int error;
        unsigned track, sector;
        uint8_t id1, id2;
    } cases[] = {
        {0, 1, 0, 'A', 'B'},     {0, 18, 18, 0x30, 0x31}, {0, 35, 16, 0x00, 0xff}, {0, 42, 16, 0xff, 0x00},
        {20, 17, 20, 'X', 'Y'},  {22, 24, 18, 'X', 'Y'},  {23, 30, 17, 'X', 'Y'},  {27, 31, 3, 'X', 'Y'},
        {29, 18, 1, 'X', 'Y'},   {29, 2, 9, 0x00, 0x00},  {27, 70, 0, 0xaa, 0x55}, {24, 5, 5, 'I', 'D'},
    };
    for (const auto &c : cases) {
        // The seed comes from the track and sector, so the block is the same in each run. Its ID
        // and checksum bytes are noise too: the encoder has to lay down what it is given and not
        // correct it.
        byte_noise noise{c.track * 31 + c.sector};
        uint8_t block[GCR_DATA_BLOCK_PLAIN];
        for (auto &b : block) {
            b = noise.next();
        }
        // The sector is written four bytes into a filled buffer, which leaves four guard bytes on
        // both sides.
        std::vector<uint8_t> out(GCR_SECTOR_SIZE + 8, 0x99);
        gcr_encode_sector(block, out.data() + 4, c.track, c.sector, c.id1, c.id2, c.error);
        const std::vector<uint8_t> laid(out.begin() + 4, out.begin() + 4 + GCR_SECTOR_SIZE);
        EXPECT_EQ(laid, reference_sector(block, c.track, c.sector, c.id1, c.id2, c.error))
            << "error " << c.error << " T:" << c.track << " S:" << c.sector;
        for (unsigned i : {0u, 1u, 2u, 3u, GCR_SECTOR_SIZE + 4, GCR_SECTOR_SIZE + 7}) {
            EXPECT_EQ(0x99, out[i]) << "a sector stays within its 360 bytes; error " << c.error;
        }
    }
}

TEST(GcrSector, DataChecksumIsTheXorOfTheBytes)
{
    std::vector<std::array<uint8_t, 256>> blocks;
    for (unsigned place : {0u, 1u, 7u, 8u, 100u, 255u}) {
        // One set byte in each lane of the wide sum: a fold that drops a lane shows.
        std::array<uint8_t, 256> one{};
        // The cast wraps: at place 255 the sum 0x180 is stored as 0x80. None of the places listed
        // gives 0, which would make the check empty.
        one[place] = static_cast<uint8_t>(0x81 + place);
        blocks.push_back(one);
    }
    byte_noise noise{99};
    for (unsigned n = 0; n < 4; n++) {
        std::array<uint8_t, 256> b{};
        for (auto &v : b) {
            v = noise.next();
        }
        blocks.push_back(b);
    }
    for (const auto &b : blocks) {
        uint8_t sum = 0;
        for (uint8_t v : b) {
            sum ^= v;
        }
        // The sum is taken over the 256 data bytes alone, without block ID or padding, and is
        // compared with a plain byte-by-byte XOR.
        EXPECT_EQ(sum, gcr_data_checksum(b.data()));
    }
}

TEST(GcrCodec, CodesOutsideTheTableDecodeToZero)
{
    // All zero bits: every 5-bit code is 00000, which is not a GCR code.
    const uint8_t gcr[5] = {0, 0, 0, 0, 0};
    // The output starts out nonzero, so a decoder that skipped unknown codes without writing would
    // fail.
    uint8_t out[4] = {1, 2, 3, 4};
    gcr_decode_group(gcr, out);
    EXPECT_EQ(0, out[0] | out[1] | out[2] | out[3]);
}

// Decodes the header group of an encoded sector.
std::array<uint8_t, 8> header_of(const uint8_t *sector)
{
    // The header follows five sync bytes and takes up two groups of five, at 5 and 10, each
    // decoding to four bytes.
    std::array<uint8_t, 8> h{};
    gcr_decode_group(sector + 5, h.data());
    gcr_decode_group(sector + 10, h.data() + 4);
    return h;
}

TEST(GcrSector, HeaderBytesAndErrorVariants)
{
    auto block = data_block(1);
    uint8_t sector[GCR_SECTOR_SIZE];
    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 0);
    // The order is ID, checksum, sector, track, second disk ID character, first one, then two
    // bytes of padding. The checksum is the XOR of the four in between: 0x00 ^ 0x12 ^ 0x42 ^ 0x41
    // = 0x11.
    EXPECT_EQ(header_of(sector), (std::array<uint8_t, 8>{0x08, 0x11, 0x00, 0x12, 0x42, 0x41, 0x0f, 0x0f}));
    for (unsigned i = 0; i < 5; i++) {
        EXPECT_EQ(0xff, sector[i]);
        // The second sync starts at 24, after the ten header bytes and a gap of nine. The data
        // block therefore starts at 29, the offset that a later test relies on.
        EXPECT_EQ(0xff, sector[24 + i]);
    }
    EXPECT_EQ(0x55, sector[15]);
    EXPECT_EQ(0x55, sector[359]);

    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 20);
    EXPECT_EQ(0xff, header_of(sector)[0]);
    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 27);
    // Error 27 inverts the checksum alone, so the header no longer agrees with itself.
    EXPECT_EQ(0x11 ^ 0xff, header_of(sector)[1]);
    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 29);
    auto h = header_of(sector);
    EXPECT_EQ('A' ^ 0xff, h[5]);
    // Error 29 changes the disk ID but keeps the checksum right for the changed header. Otherwise
    // a reader would report a checksum error instead of a wrong ID.
    EXPECT_EQ(h[1], h[2] ^ h[3] ^ h[4] ^ h[5]);
}

// A track of 0x55 filler holding the sectors 0..n-1 of the given track at 360-byte steps from start.
std::vector<uint8_t> make_track(unsigned track, unsigned n, unsigned size, unsigned start = 0)
{
    std::vector<uint8_t> t(size, 0x55);
    std::vector<uint8_t> tmp(GCR_SECTOR_SIZE);
    for (unsigned s = 0; s < n; s++) {
        auto block = data_block(static_cast<uint8_t>(s));
        gcr_encode_sector(block.data(), tmp.data(), track, s, 'A', 'B', 0);
        for (unsigned i = 0; i < GCR_SECTOR_SIZE; i++) {
            // The index wraps at the track's size, so a sector placed near the end continues at
            // the start, as on a circular track.
            t[(start + s * GCR_SECTOR_SIZE + i) % size] = tmp[i];
        }
    }
    return t;
}

TEST(GcrSector, FetchAndStoreFindTheirSector)
{
    // The 21 sectors take 7560 of the 7692 bytes, which leaves 132 bytes of filler between the
    // last and the first.
    auto t = make_track(1, 21, 7692);
    uint8_t out[256];
    for (unsigned s = 0; s < 21; s++) {
        ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, s)) << s;
        EXPECT_EQ(0, std::memcmp(out, data_block(static_cast<uint8_t>(s)).data() + 1, 256));
    }
    // The first search asks for a sector number that is not there, the second for a sector number
    // that is there under another track. Both must come to an end and fail, so the header's track
    // is compared too.
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7692, out, 1, 25));
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7692, out, 2, 0));

    uint8_t fresh[256];
    std::memset(fresh, 0xab, sizeof fresh);
    ASSERT_EQ(0, gcr_store_sector(t.data(), 7692, fresh, 1, 7));
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, 7));
    EXPECT_EQ(0, std::memcmp(out, fresh, 256));
    // The neighbour is read again to show that storing sector 7 stayed within its own data block.
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, 8));
    EXPECT_EQ(0, std::memcmp(out, data_block(8).data() + 1, 256));
}

TEST(GcrSector, SectorAcrossTheTrackEndWraps)
{
    // The only sector starts 100 bytes before the end: its data block lies across the end.
    const unsigned size = 6250;
    // The sector starts at 6150 and its data block at 6179. That leaves 71 of the 325 encoded
    // bytes before the end and puts 254 at the start, among them byte 10, which is checked below.
    auto t = make_track(31, 1, size, size - 100);
    uint8_t out[256];
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), size, out, 31, 0));
    EXPECT_EQ(0, std::memcmp(out, data_block(0).data() + 1, 256));

    uint8_t fresh[256];
    std::memset(fresh, 0x3c, sizeof fresh);
    auto before = t;
    ASSERT_EQ(0, gcr_store_sector(t.data(), size, fresh, 31, 0));
    EXPECT_NE(before[10], t[10]) << "the tail of the data block is written at the track's start";
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), size, out, 31, 0));
    EXPECT_EQ(0, std::memcmp(out, fresh, 256));
}

TEST(GcrSector, DataBlocksEndingAtOrJustPastTheTrackEndReadAndWriteWhole)
{
    // The track lies in a longer buffer whose tail is guard bytes: a read or write past the track's end shows.
    const unsigned size = 6666;
    const unsigned guard = 16;
    struct {
        const char *what;
        int block_end_from_track_end;
    } cases[] = {{"ends one byte short of the end", -1}, {"ends on the last byte", 0}, {"ends one past", 1},
                 {"ends four past", 4}, {"starts on the last byte", static_cast<int>(GCR_DATA_BLOCK_ENCODED) - 1}};
    for (const auto &c : cases) {
        // The sum is done in signed numbers because the offset can be -1. A block that ends with
        // the track starts at 6666 - 325 = 6341; the cases start at 6340, 6341, 6342, 6345 and
        // 6665.
        const unsigned data_start = static_cast<unsigned>(static_cast<int>(size - GCR_DATA_BLOCK_ENCODED) +
                                                          c.block_end_from_track_end);
        byte_noise noise{data_start};
        std::vector<uint8_t> buffer(size + guard);
        for (auto &b : buffer) {
            b = noise.next();
        }
        const std::vector<uint8_t> guard_bytes(buffer.begin() + size, buffer.end());

        // Decoding reads the block's bytes in track order, wrapping to the start.
        std::vector<uint8_t> around(GCR_DATA_BLOCK_ENCODED);
        // The block is unrolled into one straight piece, so the expected bytes come from the group
        // decoder without any wrapping. The noise also holds codes outside the table, on which
        // both decoders must agree.
        for (unsigned i = 0; i < GCR_DATA_BLOCK_ENCODED; i++) {
            around[i] = buffer[(data_start + i) % size];
        }
        uint8_t expected[GCR_DATA_BLOCK_PLAIN];
        for (unsigned g = 0; g < GCR_DATA_BLOCK_PLAIN / 4; g++) {
            gcr_decode_group(around.data() + 5 * g, expected + 4 * g);
        }
        uint8_t decoded[GCR_DATA_BLOCK_PLAIN];
        // The decoder takes the track's start and size besides the block's position, since it has
        // to know where to wrap.
        gcr_decode_data_block(decoded, buffer.data() + data_start, buffer.data(), size);
        EXPECT_EQ(0, std::memcmp(decoded, expected, sizeof decoded)) << c.what;

        // A sector whose data block starts there is found, read and rewritten in place.
        std::vector<uint8_t> sector(GCR_SECTOR_SIZE);
        auto block = data_block(3);
        gcr_encode_sector(block.data(), sector.data(), 20, 0, 'A', 'B', 0);
        // The data block lies 29 bytes into the sector. Adding the size first keeps the unsigned
        // subtraction from falling below zero; for the first case the start is (6340 + 6666 - 29)
        // % 6666 = 6311.
        const unsigned start = (data_start + size - 29) % size;
        for (unsigned i = 0; i < GCR_SECTOR_SIZE; i++) {
            buffer[(start + i) % size] = sector[i];
        }
        uint8_t out[256];
        ASSERT_EQ(0, gcr_fetch_sector(buffer.data(), size, out, 20, 0)) << c.what;
        EXPECT_EQ(0, std::memcmp(out, block.data() + 1, 256)) << c.what;
        uint8_t fresh[256];
        for (unsigned i = 0; i < 256; i++) {
            fresh[i] = static_cast<uint8_t>(255 - i);
        }
        ASSERT_EQ(0, gcr_store_sector(buffer.data(), size, fresh, 20, 0)) << c.what;
        // The expected block is built by hand: ID, data, checksum and the two bytes left at zero
        // by the vector. It is then encoded by the reference, so the stored bytes are not judged
        // by the codec under test alone.
        std::vector<uint8_t> plain(GCR_DATA_BLOCK_PLAIN);
        plain[0] = 0x07;
        std::memcpy(plain.data() + 1, fresh, 256);
        uint8_t sum = 0;
        for (uint8_t v : fresh) {
            sum ^= v;
        }
        plain[257] = sum;
        const auto encoded = reference_encoding(plain.data(), GCR_DATA_BLOCK_PLAIN);
        for (unsigned i = 0; i < GCR_DATA_BLOCK_ENCODED; i++) {
            ASSERT_EQ(encoded[i], buffer[(data_start + i) % size]) << c.what << ", byte " << i;
        }
        EXPECT_EQ(0x55, buffer[(data_start + GCR_DATA_BLOCK_ENCODED) % size])
            << c.what << ": the gap after the block is left alone";
        EXPECT_EQ(guard_bytes, std::vector<uint8_t>(buffer.begin() + size, buffer.end()))
            << c.what << ": nothing lands past the track's end";
        ASSERT_EQ(0, gcr_fetch_sector(buffer.data(), size, out, 20, 0)) << c.what;
        EXPECT_EQ(0, std::memcmp(out, fresh, 256)) << c.what;
    }
}

TEST(GcrSector, DegenerateTracksGiveNoSector)
{
    // A track of nothing but ones is one endless sync with no header after it, and one of 0x55 has
    // no sync at all. The search has to give up after going round in both cases.
    std::vector<uint8_t> all_sync(7000, 0xff);
    EXPECT_EQ(nullptr, gcr_locate_header(1, 0, all_sync.data(), 7000));
    std::vector<uint8_t> no_sync(7000, 0x55);
    EXPECT_EQ(nullptr, gcr_locate_header(1, 0, no_sync.data(), 7000));
    EXPECT_EQ(nullptr, gcr_locate_data_sync(no_sync.data(), no_sync.data(), 7000));

    // A data block ID of 0xFF (DOS error 22) is not a sector.
    auto block = data_block(0);
    // The header stays valid and is found, so the failure comes from the block ID. The ID is not
    // part of the data checksum, which still fits.
    block[0] = 0xff;
    std::vector<uint8_t> t(7000, 0x55);
    gcr_encode_sector(block.data(), t.data(), 1, 0, 'A', 'B', 0);
    uint8_t out[256];
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7000, out, 1, 0));
}

} // namespace
} // namespace ktr
