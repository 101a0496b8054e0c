// Movie recording driver "FFMPEG": the screen and the sound of the running machine into a media file through
// the FFmpeg libraries. Pictures arrive one a frame through record; the sound through the "ffmpegaudio" device.
#pragma once

#include <cstdint>
#include <vector>

#include "video/gfxoutput.h"

namespace ktr {

// The frame of sound samples waiting to be encoded (16-bit, channels interleaved). Owned by the driver.
struct soundmovie_buffer {
    std::vector<int16_t> samples;
    int size = 0;  // samples that make one encoder frame; 0 while no audio stream is open
    int used = 0;
};

// The formats offered, with the codecs each accepts; codec numbers are the values of FFMPEGAudioCodec and
// FFMPEGVideoCodec. Lists end with a zero id, the table with a null name.
struct ffmpegdrv_codec {
    int id;
    const char *name;
};
struct ffmpegdrv_format {
    const char *name;
    const ffmpegdrv_codec *audio_codecs;  // null: none
    const ffmpegdrv_codec *video_codecs;
};
extern const ffmpegdrv_format ffmpegdrv_formats[];

int ffmpegdrv_register();
int ffmpegdrv_save(screenshot_source *source, const char *filename);
int ffmpegdrv_record(screenshot_source *source);
int ffmpegdrv_close(screenshot_source *source);  // the source may be null
int ffmpegdrv_write(screenshot_source *source);  // does nothing
// From the movie's sound device: the sound core's sample rate and channels; *buffer receives the frame buffer.
int ffmpegdrv_init_audio(int rate, int channels, soundmovie_buffer **buffer);
// The movie's sound device closed for a rebuild of the sound state: the movie stays open and goes on with the
// same sound stream when the device opens again with the same rate and channels (ffmpegdrv_init_audio).
void ffmpegdrv_hold_audio();
// Encodes the buffer's samples as one frame and empties it. 0 or -1.
int ffmpegdrv_encode_audio(soundmovie_buffer *buffer);

int ffmpegdrv_register_resources();
int ffmpegdrv_register_options();
void ffmpegdrv_release_resources();

// What the running movie looks like (tests, status display).
struct ffmpegdrv_status {
    int file_open;
    int has_video;
    int has_audio;
    int picture_width;
    int picture_height;
    int frame_rate;
    int frames_written;  // pictures handed to the encoder
    int frames_dropped;  // pictures dropped because the picture ran ahead of the sound
    double video_time;
    double audio_time;
};
ffmpegdrv_status ffmpegdrv_get_status();

}  // namespace ktr
