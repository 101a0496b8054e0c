// "fs" sound device: raw recording, 16-bit signed little-endian values of one channel, no header.
#include <cstdio>

#include "core/util.h"
#include "sound/sound.h"
#include "sound/sounddrv.h"

namespace ktr {

namespace {

// Writes each value as two bytes, low byte first, with nothing before or after them, so close has
// no sizes to fill in. Writes need a successful init, which opens the file they share.
std::FILE *fs_fd = nullptr;

// Sets the caller's channel count to 1, because a file without a header cannot tell a reader how
// many channels are interleaved.
int fs_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels)
{
    *channels = 1;
    if (fs_fd != nullptr) {
        std::fclose(fs_fd);
    }
    fs_fd = std::fopen(param != nullptr ? param : "zelksnd.raw", "wb");
    return fs_fd == nullptr ? 1 : 0;
}

int fs_write(std::int16_t *pbuf, std::size_t nr)
{
    std::uint8_t bytes[512];
    for (std::size_t done = 0; done < nr;) {
        // At most 256 values fit the buffer, so 600 values go out as 256, 256 and 88.
        std::size_t n = nr - done < sizeof bytes / 2 ? nr - done : sizeof bytes / 2;
        for (std::size_t i = 0; i < n; i++) {
            util_put_u16_le(bytes + 2 * i, static_cast<std::uint16_t>(pbuf[done + i]));
        }
        if (std::fwrite(bytes, 2, n, fs_fd) != n) {
            return 1;
        }
        done += n;
    }
    return 0;
}

void fs_close()
{
    if (fs_fd != nullptr) {
        std::fclose(fs_fd);
        fs_fd = nullptr;
    }
}

sound_output_device fs_device = {
    "fs", fs_init, fs_write, nullptr, nullptr, nullptr, fs_close, nullptr, nullptr, 0,
};

} // namespace

int sound_init_fs_device()
{
    return sound_add_device(&fs_device);
}

} // namespace ktr
