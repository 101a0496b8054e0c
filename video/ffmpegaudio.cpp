// The movie's sound device.
#include "video/ffmpegaudio.h"

#include <algorithm>
#include <cstring>

#include "sound/sound.h"
#include "video/ffmpegdrv.h"
#include "video/screenshot.h"

namespace ktr {

namespace {

soundmovie_buffer *frame_buffer = nullptr;

sound_output_device ffmpegaudio_device = {
    "ffmpegaudio", ffmpegaudio_init, ffmpegaudio_write, nullptr, nullptr, nullptr, ffmpegaudio_close,
    nullptr,       nullptr,          0,
};

}  // namespace

int ffmpegaudio_init(const char *, int *speed, int *, int *, int *channels)
{
    ffmpegdrv_init_audio(*speed, *channels, &frame_buffer);
    return 0;
}

int ffmpegaudio_write(int16_t *samples, std::size_t count)
{
    while (count > 0) {
        // The movie may end while its sound is handed over: an empty buffer takes nothing.
        if (frame_buffer == nullptr || frame_buffer->size <= 0) {
            return 0;
        }
        const std::size_t room = static_cast<std::size_t>(frame_buffer->size - frame_buffer->used);
        const std::size_t n = std::min(count, room);
        std::memcpy(frame_buffer->samples.data() + frame_buffer->used, samples, n * sizeof(int16_t));
        frame_buffer->used += static_cast<int>(n);
        samples += n;
        count -= n;
        if (frame_buffer->used == frame_buffer->size && ffmpegdrv_encode_audio(frame_buffer) < 0) {
            return -1;
        }
    }
    return 0;
}

void ffmpegaudio_close()
{
    frame_buffer = nullptr;
    // A snapshot load rebuilds the sound: the movie waits for its sound to come back instead of ending.
    if (screenshot_reopen_noted() && screenshot_recording_active()) {
        ffmpegdrv_hold_audio();
        return;
    }
    screenshot_end_recording();
}

int ffmpegaudio_register_device()
{
    return sound_add_device(&ffmpegaudio_device);
}

}  // namespace ktr
