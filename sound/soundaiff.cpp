// "aiff" sound device: AIFF recording, 16-bit signed big-endian samples.
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// Init writes a 54-byte header with the sizes of an empty recording, each write appends big-endian
// values and adds to a running total, and close goes back to fill in the three fields that depend
// on that total. The steps share the open file, the total and the channel count, so a write needs
// a successful init before it, and the header describes the samples only after the close.
std::FILE *aiff_fd = nullptr;
std::uint32_t samples; // 16-bit values written, channels interleaved
int aiff_channels = 1;

int aiff_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    // The rate field is written as an 80-bit float with a 16-bit mantissa, exact for these rates.
    if (*speed < 8000 || *speed > 48000) {
        return 1;
    }
    if (aiff_fd != nullptr) {
        std::fclose(aiff_fd);
    }
    aiff_fd = std::fopen(param != nullptr ? param : "zelksnd.aiff", "wb");
    if (aiff_fd == nullptr) {
        return 1;
    }
    samples = 0;
    aiff_channels = *channels;

    const std::uint32_t rate = static_cast<std::uint32_t>(*speed);
    // Finds j with 2^(j+1) <= rate < 2^(j+2), which gives both the low exponent byte and the shift
    // that brings the rate's top bit to bit 15. For 44100, j is 14 and the mantissa is 44100
    // itself; for 8000, j is 11 and the mantissa is 8000 << 3 = 64000.
    int j = 0;
    while (j < 14 && !(rate >= (1u << (j + 1)) && rate < (1u << (j + 2)))) {
        j++;
    }

    std::uint8_t header[54] = {};
    std::memcpy(header, "FORM", 4);
    util_put_u32_be(header + 4, 46);
    std::memcpy(header + 8, "AIFFCOMM", 8);
    util_put_u32_be(header + 16, 18);
    util_put_u16_be(header + 20, static_cast<std::uint16_t>(*channels));
    util_put_u32_be(header + 22, 0);
    util_put_u16_be(header + 26, 16);
    header[28] = 0x40;
    header[29] = static_cast<std::uint8_t>(j);
    util_put_u16_be(header + 30, static_cast<std::uint16_t>(rate << (14 - j)));
    std::memcpy(header + 38, "SSND", 4);
    util_put_u32_be(header + 42, 8);
    util_put_u32_be(header + 46, 0);
    util_put_u32_be(header + 50, 0);
    if (std::fwrite(header, 1, sizeof header, aiff_fd) != sizeof header) {
        std::fclose(aiff_fd);
        aiff_fd = nullptr;
        return 1;
    }
    return 0;
}

int aiff_write(std::int16_t *pbuf, std::size_t nr)
{
    std::uint8_t bytes[512];
    for (std::size_t done = 0; done < nr;) {
        std::size_t n = nr - done < sizeof bytes / 2 ? nr - done : sizeof bytes / 2;
        for (std::size_t i = 0; i < n; i++) {
            util_put_u16_be(bytes + 2 * i, static_cast<std::uint16_t>(pbuf[done + i]));
        }
        std::size_t written = std::fwrite(bytes, 2, n, aiff_fd);
        // A short write still counts what was taken, so the sizes filled in at close match it.
        samples += static_cast<std::uint32_t>(written);
        if (written != n) {
            return 1;
        }
        done += n;
    }
    return 0;
}

void patch_be32(long offset, std::uint32_t value)
{
    std::uint8_t field[4];
    util_put_u32_be(field, value);
    std::fseek(aiff_fd, offset, SEEK_SET);
    std::fwrite(field, 1, 4, aiff_fd);
}

void aiff_close()
{
    if (aiff_fd == nullptr) {
        return;
    }
    // Chunk sizes leave out their own 8 bytes of id and length: 46 is the rest of the header, 8
    // the two zero fields after SSND. 1000 stereo values give 2046, 500 frames and 2008.
    patch_be32(4, 2 * samples + 46);
    patch_be32(22, samples / static_cast<std::uint32_t>(aiff_channels));
    patch_be32(42, 2 * samples + 8);
    std::fclose(aiff_fd);
    aiff_fd = nullptr;
}

sound_output_device aiff_device = {
    "aiff", aiff_init, aiff_write, nullptr, nullptr, nullptr, aiff_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_aiff_device()
{
    return sound_add_device(&aiff_device);
}

} // namespace ktr
