// "iff" sound device: IFF 8SVX recording, 8-bit signed samples (the high byte of each 16-bit value).
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// Init writes a header for an empty recording, 48 bytes for mono or 60 for stereo, each write
// appends one byte per value and adds to a running total, and close patches three size fields from
// that total. The channel count kept at init tells close which header layout is in the file,
// because the extra CHAN chunk moves the BODY length from offset 44 to 56.
std::FILE *iff_fd = nullptr;
std::uint32_t samples; // values written, channels interleaved
int iff_channels = 1;

int iff_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    // The header holds the rate in 16 bits; a higher rate would be recorded with a wrong speed.
    if (*speed <= 0 || *speed > 0xFFFF) {
        return 1;
    }
    if (iff_fd != nullptr) {
        std::fclose(iff_fd);
    }
    iff_fd = std::fopen(param != nullptr ? param : "zelksnd.iff", "wb");
    if (iff_fd == nullptr) {
        return 1;
    }
    samples = 0;
    iff_channels = *channels;

    const bool stereo = *channels == 2;
    std::uint8_t header[60] = {};
    std::memcpy(header, "FORM", 4);
    // The size leaves out the first 8 bytes of the file: 60 - 8 = 52 with the CHAN chunk, 48 - 8 =
    // 40 without.
    util_put_u32_be(header + 4, stereo ? 52 : 40);
    std::memcpy(header + 8, "8SVXVHDR", 8);
    util_put_u32_be(header + 16, 20);
    util_put_u32_be(header + 20, 0);
    util_put_u32_be(header + 24, 0);
    util_put_u32_be(header + 28, 0);
    util_put_u16_be(header + 32, static_cast<std::uint16_t>(*speed));
    header[34] = 1;
    header[35] = 0;
    // The volume is a 16.16 fixed-point number, so this is 1.0, full volume.
    util_put_u32_be(header + 36, 0x00010000);
    std::size_t size;
    if (stereo) {
        std::memcpy(header + 40, "CHAN", 4);
        util_put_u32_be(header + 44, 4);
        util_put_u32_be(header + 48, 6);
        std::memcpy(header + 52, "BODY", 4);
        util_put_u32_be(header + 56, 0);
        size = 60;
    } else {
        std::memcpy(header + 40, "BODY", 4);
        util_put_u32_be(header + 44, 0);
        size = 48;
    }
    if (std::fwrite(header, 1, size, iff_fd) != size) {
        std::fclose(iff_fd);
        iff_fd = nullptr;
        return 1;
    }
    return 0;
}

int iff_write(std::int16_t *pbuf, std::size_t nr)
{
    std::uint8_t bytes[1024];
    for (std::size_t done = 0; done < nr;) {
        std::size_t n = nr - done < sizeof bytes ? nr - done : sizeof bytes;
        for (std::size_t i = 0; i < n; i++) {
            // The cast to unsigned keeps the shift free of sign extension, and the byte keeps its
            // two's complement meaning: 0x1234 becomes 0x12, and -2 (0xFFFE) becomes 0xFF, which
            // is -1.
            bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(pbuf[done + i]) >> 8);
        }
        std::size_t written = std::fwrite(bytes, 1, n, iff_fd);
        samples += static_cast<std::uint32_t>(written);
        if (written != n) {
            return 1;
        }
        done += n;
    }
    return 0;
}

// Leaves the file position just after the patched field, so it is used only at close, when no more
// samples follow.
void patch_be32(long offset, std::uint32_t value)
{
    std::uint8_t field[4];
    util_put_u32_be(field, value);
    std::fseek(iff_fd, offset, SEEK_SET);
    std::fwrite(field, 1, 4, iff_fd);
}

void iff_close()
{
    if (iff_fd == nullptr) {
        return;
    }
    if (iff_channels == 2) {
        // The sample count at offset 20 is per channel, while the BODY length counts bytes of
        // both: 1000 stereo values give 1052, 500 and 1000.
        patch_be32(4, samples + 52);
        patch_be32(20, samples / 2);
        patch_be32(56, samples);
    } else {
        patch_be32(4, samples + 40);
        patch_be32(20, samples);
        patch_be32(44, samples);
    }
    std::fclose(iff_fd);
    iff_fd = nullptr;
}

sound_output_device iff_device = {
    "iff", iff_init, iff_write, nullptr, nullptr, nullptr, iff_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_iff_device()
{
    return sound_add_device(&iff_device);
}

} // namespace ktr
