// "wav" sound device: RIFF WAVE recording, 16-bit signed little-endian PCM.
#include <cstdio>
#include <cstring>

#include "core/util.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

std::FILE *wav_fd = nullptr;
std::uint32_t samples; // 16-bit values written, channels interleaved
std::uint32_t samples_in_header;

// About a second of sound: the header and the samples reach the file this often, so a program that is killed or
// crashes leaves a file that plays up to there.
constexpr std::uint32_t HEADER_UPDATE_VALUES = 48000;

// The two sizes of the header as the file stands; the write position goes back to the end.
bool write_sizes()
{
    std::uint8_t field[4];
    util_put_u32_le(field, 2 * samples + 36);
    bool ok = std::fseek(wav_fd, 4, SEEK_SET) == 0 && std::fwrite(field, 1, 4, wav_fd) == 4;
    util_put_u32_le(field, 2 * samples);
    ok = ok && std::fseek(wav_fd, 40, SEEK_SET) == 0 && std::fwrite(field, 1, 4, wav_fd) == 4;
    samples_in_header = samples;
    return ok;
}

int wav_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    if (wav_fd != nullptr) {
        std::fclose(wav_fd);
    }
    wav_fd = std::fopen(param != nullptr ? param : "zelksnd.wav", "wb");
    if (wav_fd == nullptr) {
        return 1;
    }
    samples = 0;
    samples_in_header = 0;

    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    util_put_u32_le(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    util_put_u32_le(header + 16, 16);
    util_put_u16_le(header + 20, 1);
    util_put_u16_le(header + 22, static_cast<std::uint16_t>(*channels));
    util_put_u32_le(header + 24, static_cast<std::uint32_t>(*speed));
    util_put_u32_le(header + 28, static_cast<std::uint32_t>(*speed * *channels * 2));
    util_put_u16_le(header + 32, static_cast<std::uint16_t>(*channels * 2));
    util_put_u16_le(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    util_put_u32_le(header + 40, 0);
    if (std::fwrite(header, 1, sizeof header, wav_fd) != sizeof header) {
        std::fclose(wav_fd);
        wav_fd = nullptr;
        return 1;
    }
    return 0;
}

int wav_write(std::int16_t *pbuf, std::size_t nr)
{
    std::uint8_t bytes[512];
    for (std::size_t done = 0; done < nr;) {
        std::size_t n = nr - done < sizeof bytes / 2 ? nr - done : sizeof bytes / 2;
        for (std::size_t i = 0; i < n; i++) {
            util_put_u16_le(bytes + 2 * i, static_cast<std::uint16_t>(pbuf[done + i]));
        }
        std::size_t written = std::fwrite(bytes, 2, n, wav_fd);
        samples += static_cast<std::uint32_t>(written);
        if (written != n) {
            return 1;
        }
        done += n;
    }
    if (samples - samples_in_header >= HEADER_UPDATE_VALUES) {
        if (!write_sizes() || std::fseek(wav_fd, 0, SEEK_END) != 0 || std::fflush(wav_fd) != 0) {
            return 1;
        }
    }
    return 0;
}

void wav_close()
{
    if (wav_fd == nullptr) {
        return;
    }
    write_sizes();
    std::fclose(wav_fd);
    wav_fd = nullptr;
}

sound_output_device wav_device = {
    "wav", wav_init, wav_write, nullptr, nullptr, nullptr, wav_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_wav_device()
{
    return sound_add_device(&wav_device);
}

} // namespace ktr
