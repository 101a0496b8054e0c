// Tests of the GCR codec and the sector search inside circular GCR tracks.
#include "media/gcr.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace ktr {
namespace {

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
    EXPECT_EQ(std::vector<uint8_t>(gcr, gcr + 5), (std::vector<uint8_t>{0x52, 0x54, 0xa5, 0x29, 0x4a}));

    for (unsigned v = 0; v < 256; v++) {
        uint8_t in[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v * 3),
                         static_cast<uint8_t>(v ^ 0x5a)};
        uint8_t out[4];
        gcr_encode_group(in, gcr);
        gcr_decode_group(gcr, out);
        ASSERT_EQ(0, std::memcmp(in, out, 4)) << v;
    }
}

TEST(GcrCodec, CodesOutsideTheTableDecodeToZero)
{
    // All zero bits: every 5-bit code is 00000, which is not a GCR code.
    const uint8_t gcr[5] = {0, 0, 0, 0, 0};
    uint8_t out[4] = {1, 2, 3, 4};
    gcr_decode_group(gcr, out);
    EXPECT_EQ(0, out[0] | out[1] | out[2] | out[3]);
}

// Decodes the header group of an encoded sector.
std::array<uint8_t, 8> header_of(const uint8_t *sector)
{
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
    EXPECT_EQ(header_of(sector), (std::array<uint8_t, 8>{0x08, 0x11, 0x00, 0x12, 0x42, 0x41, 0x0f, 0x0f}));
    for (unsigned i = 0; i < 5; i++) {
        EXPECT_EQ(0xff, sector[i]);
        EXPECT_EQ(0xff, sector[24 + i]);
    }
    EXPECT_EQ(0x55, sector[15]);
    EXPECT_EQ(0x55, sector[359]);

    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 20);
    EXPECT_EQ(0xff, header_of(sector)[0]);
    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 27);
    EXPECT_EQ(0x11 ^ 0xff, header_of(sector)[1]);
    gcr_encode_sector(block.data(), sector, 18, 0, 'A', 'B', 29);
    auto h = header_of(sector);
    EXPECT_EQ('A' ^ 0xff, h[5]);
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
            t[(start + s * GCR_SECTOR_SIZE + i) % size] = tmp[i];
        }
    }
    return t;
}

TEST(GcrSector, FetchAndStoreFindTheirSector)
{
    auto t = make_track(1, 21, 7692);
    uint8_t out[256];
    for (unsigned s = 0; s < 21; s++) {
        ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, s)) << s;
        EXPECT_EQ(0, std::memcmp(out, data_block(static_cast<uint8_t>(s)).data() + 1, 256));
    }
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7692, out, 1, 25));
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7692, out, 2, 0));

    uint8_t fresh[256];
    std::memset(fresh, 0xab, sizeof fresh);
    ASSERT_EQ(0, gcr_store_sector(t.data(), 7692, fresh, 1, 7));
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, 7));
    EXPECT_EQ(0, std::memcmp(out, fresh, 256));
    ASSERT_EQ(0, gcr_fetch_sector(t.data(), 7692, out, 1, 8));
    EXPECT_EQ(0, std::memcmp(out, data_block(8).data() + 1, 256));
}

TEST(GcrSector, SectorAcrossTheTrackEndWraps)
{
    // The only sector starts 100 bytes before the end: its data block lies across the end.
    const unsigned size = 6250;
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

TEST(GcrSector, DegenerateTracksGiveNoSector)
{
    std::vector<uint8_t> all_sync(7000, 0xff);
    EXPECT_EQ(nullptr, gcr_locate_header(1, 0, all_sync.data(), 7000));
    std::vector<uint8_t> no_sync(7000, 0x55);
    EXPECT_EQ(nullptr, gcr_locate_header(1, 0, no_sync.data(), 7000));
    EXPECT_EQ(nullptr, gcr_locate_data_sync(no_sync.data(), no_sync.data(), 7000));

    // A data block ID of 0xFF (DOS error 22) is not a sector.
    auto block = data_block(0);
    block[0] = 0xff;
    std::vector<uint8_t> t(7000, 0x55);
    gcr_encode_sector(block.data(), t.data(), 1, 0, 'A', 'B', 0);
    uint8_t out[256];
    EXPECT_EQ(-1, gcr_fetch_sector(t.data(), 7000, out, 1, 0));
}

} // namespace
} // namespace ktr
