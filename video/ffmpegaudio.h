// The movie's sound device "ffmpegaudio": the sound core's recording device while a movie runs; it collects
// samples into the movie driver's frame buffer and hands every full frame to the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ktr {

int ffmpegaudio_init(const char *param, int *speed, int *fragsize, int *fragnr, int *channels);
int ffmpegaudio_write(int16_t *samples, std::size_t count);
void ffmpegaudio_close();
// Adds the device to the sound core's table (the sound core calls it at its set-up).
int ffmpegaudio_register_device();

}  // namespace ktr
