// Movie recording driver through the FFmpeg libraries loaded at run time: one video stream of the screen
// (padded to multiples of 16, at the machine's frame rate) and one audio stream of the sound core's samples.
#include "video/ffmpegdrv.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "core/cmdline.h"
#include "core/framesync.h"
#include "core/lib.h"
#include "core/log.h"
#include "core/resources.h"
#include "video/ffmpeglib.h"
#include "video/screenshot.h"

namespace ktr {

namespace {

// Settings.
char *format_setting = nullptr;
// Bits per second. Both bit rates and both codec numbers are read when the codecs are chosen or
// opened, so a change during a movie does not alter the encoders already running.
int audio_bitrate = 64000;
int video_bitrate = 800000;
int audio_codec_setting = 0x15001;
int video_codec_setting = 13;

// The codec numbers of the settings are this program's own; `library_id` is the library's identifier.
struct codec_row {
    // The number kept in the settings and in the avi codec lists; library_codec turns it into
    // library_id, so setting 13 becomes 12 and 34 becomes 33.
    int id;
    int library_id;
};
constexpr codec_row codec_rows[] = {
    {0x15000, 0x15000},  // MP2
    {0x15001, 0x15001},  // MP3
    {0x10000, 0x10000},  // 16-bit PCM, little-endian
    {13, 12},            // MPEG-4 part 2
    {1, 1},              // MPEG-1 video
    {34, 33},            // FFV1
};
// Compared with the setting, not with the library's number, which is 33 for the same codec.
constexpr int CODEC_FFV1 = 34;

// Codecs offered for avi, by setting number. Each entry needs a row in codec_rows as well, or
// library_codec answers AV_CODEC_ID_NONE and the container's own codec is used.
constexpr ffmpegdrv_codec avi_audio[] = {{0x15000, "MP2"}, {0x15001, "MP3"}, {0x10000, "PCM uncompressed"}, {0, nullptr}};
constexpr ffmpegdrv_codec avi_video[] = {{13, "MPEG4 (DivX)"}, {1, "MPEG1"}, {34, "FFV1 (lossless)"}, {0, nullptr}};

// Looks a container up by its exact, case-sensitive name. A null name skips the loop and gives
// null, which ffmpegdrv_save relies on once the setting has been released.
const ffmpegdrv_format *find_format(const char *name)
{
    for (const ffmpegdrv_format *f = ffmpegdrv_formats; name != nullptr && f->name != nullptr; ++f) {
        if (std::strcmp(f->name, name) == 0) {
            return f;
        }
    }
    return nullptr;
}

int set_format(const char *value, void *)
{
    util_replace_string(&format_setting, value);
    return find_format(value) != nullptr ? 0 : -1;
}

// A value outside 16000 to 128000 is replaced by the default, not moved to the nearest limit:
// 200000 becomes 64000. The call still succeeds.
int set_audio_bitrate(int value, void *)
{
    audio_bitrate = value >= 16000 && value <= 128000 ? value : 64000;
    return 0;
}

// Same rule as for sound, with the range 100000 to 10000000: 50000 becomes 800000.
int set_video_bitrate(int value, void *)
{
    video_bitrate = value >= 100000 && value <= 10000000 ? value : 800000;
    return 0;
}

// Takes a number without checking it; ffmpegdrv_save falls back to the container's codec when the
// number is unknown or has no encoder.
int set_audio_codec(int value, void *)
{
    audio_codec_setting = value;
    return 0;
}

int set_video_codec(int value, void *)
{
    video_codec_setting = value;
    return 0;
}

const resource_string_decl string_settings[] = {
    {"FFMPEGFormat", "avi", RES_EVENT_NO, nullptr, &format_setting, set_format, nullptr},
    {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr},
};

// The defaults here repeat the initial values of the variables, and the bit rates also repeat the
// fallbacks in their setters. Change them together.
const resource_int_decl int_settings[] = {
    {"FFMPEGAudioBitrate", 64000, RES_EVENT_NO, 0, &audio_bitrate, set_audio_bitrate, nullptr},
    {"FFMPEGVideoBitrate", 800000, RES_EVENT_NO, 0, &video_bitrate, set_video_bitrate, nullptr},
    {"FFMPEGAudioCodec", 0x15001, RES_EVENT_NO, 0, &audio_codec_setting, set_audio_codec, nullptr},
    {"FFMPEGVideoCodec", 13, RES_EVENT_NO, 0, &video_codec_setting, set_video_codec, nullptr},
    {nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option_row options[] = {
    {"-ffmpegaudiobitrate", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "FFMPEGAudioBitrate", {}, "<value>",
     "Set bitrate for audio stream in media file"},
    {"-ffmpegvideobitrate", SET_RESOURCE, NEEDS_ARG, nullptr, nullptr, "FFMPEGVideoBitrate", {}, "<value>",
     "Set bitrate for video stream in media file"},
    {},
};

// Collects interleaved 16-bit samples between ffmpegaudio_write and the encoder. The sound device
// holds a pointer to it, so it lives for the whole program; size and used count single values over
// all channels, and a size of 0 makes the device take nothing.
soundmovie_buffer sound_buffer;

}  // namespace

// A null codec list means that the codec settings are ignored and the library's default codec for
// that container is kept. The row with a null name ends the search in find_format.
const ffmpegdrv_format ffmpegdrv_formats[] = {
    {"avi", avi_audio, avi_video},
    {"wav", nullptr, nullptr},
    {"mp3", nullptr, nullptr},
    {"mp2", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

int ffmpegdrv_register_resources()
{
    if (resource_declare_strings(string_settings) < 0) {
        return -1;
    }
    return resource_declare_ints(int_settings);
}

int ffmpegdrv_register_options()
{
    return option_add_table(options);
}

// Clearing the pointer matters because find_format and ffmpegdrv_save still accept a null name
// afterwards.
void ffmpegdrv_release_resources()
{
    heap_release(format_setting);
    format_setting = nullptr;
}

// Does nothing, since a movie is started by ffmpegdrv_save and gets its pictures one at a time
// through ffmpegdrv_record.
int ffmpegdrv_write(screenshot_source *)
{
    return 0;
}

#if KTR_HAVE_FFMPEG

namespace {

// State of the one movie that can exist at a time. A non-null context means a movie exists.
// Assigning a fresh movie_state resets the fields but frees none of the library objects, so
// release_movie has to free them first.
struct movie_state {
    const AVOutputFormat *format = nullptr;
    AVFormatContext *context = nullptr;
    AVCodecID video_codec = AV_CODEC_ID_NONE;
    AVCodecID audio_codec = AV_CODEC_ID_NONE;
    // Set only when FFV1 was asked for and its encoder exists; open_video then encodes RGB instead
    // of YUV.
    bool ffv1 = false;
    std::string file_name;
    AVPacket *packet = nullptr;

    AVStream *video_stream = nullptr;
    AVCodecContext *video_ctx = nullptr;
    // The picture in the encoder's pixel format.
    AVFrame *picture = nullptr;
    AVFrame *rgb_picture = nullptr;  // the screen in RGB 24-bit before conversion; null when the codec takes RGB
    SwsContext *scaler = nullptr;
    int picture_width = 0;
    int picture_height = 0;
    int frame_rate = 50;
    // Number of the next picture, in units of 1/frame_rate. Dropped pictures do not advance it, so
    // the written ones are numbered without gaps.
    int64_t video_pts = 0;
    // End of the last written picture in seconds, compared with the sound's time to decide whether
    // the next picture is due.
    double video_time = 0.0;
    int frames_written = 0;
    int frames_dropped = 0;

    AVStream *audio_stream = nullptr;
    AVCodecContext *audio_ctx = nullptr;
    AVFrame *audio_frame = nullptr;
    int audio_rate = 0;
    int audio_channels = 0;
    // Samples per channel handed to the encoder so far, which is also the timestamp of the next
    // audio frame.
    int64_t audio_pts = 0;
    double audio_time = 0.0;

    // The next two flags are the two halves of the start: ffmpegdrv_save sets this one,
    // ffmpegdrv_init_audio sets audio_requested, and open_codecs waits for both.
    bool video_setup = false;
    bool audio_requested = false;
    bool video_codec_open = false;
    bool audio_codec_open = false;
    // True only once the header is written. ffmpegdrv_close flushes the encoders and writes a
    // trailer only in that case.
    bool file_open = false;
    // Remembers a failed write until ffmpegdrv_close, so that the movie is reported as failed even
    // if the trailer goes through.
    bool write_failed = false;
    bool audio_held = false;  // the sound device closed for a rebuild; the movie waits for it
};
movie_state mv;

gfxoutput_driver ffmpeg_driver = {
    "FFMPEG", "FFMPEG", nullptr, nullptr, ffmpegdrv_close, ffmpegdrv_write, ffmpegdrv_save, ffmpegdrv_record, nullptr,
};

// Short name for the table of library functions found at run time. Its pointers are null while the
// libraries are not loaded, hence the null tests in release_movie and ffmpegdrv_save.
const ffmpeglib_functions &fl = ffmpeglib;

// An unknown setting gives AV_CODEC_ID_NONE, which ffmpegdrv_save takes as a sign to keep the
// container's own codec.
AVCodecID library_codec(int setting)
{
    for (const codec_row &r : codec_rows) {
        if (r.id == setting) {
            return static_cast<AVCodecID>(r.library_id);
        }
    }
    return AV_CODEC_ID_NONE;
}

// Frees everything of the movie; writes nothing.
void release_movie()
{
    if (fl.p_avcodec_free_context == nullptr) {
        // The libraries are gone already (shutdown): nothing of theirs can be freed any more.
        mv = movie_state{};
        return;
    }
    // The library's free functions take the address of the pointer and accept a null object, so a
    // movie that was only half set up can be released here too.
    fl.p_avcodec_free_context(&mv.video_ctx);
    fl.p_avcodec_free_context(&mv.audio_ctx);
    fl.p_av_frame_free(&mv.picture);
    fl.p_av_frame_free(&mv.rgb_picture);
    fl.p_av_frame_free(&mv.audio_frame);
    fl.p_av_packet_free(&mv.packet);
    if (mv.scaler != nullptr) {
        fl.p_sws_freeContext(mv.scaler);
    }
    if (mv.context != nullptr) {
        // Still open only when ffmpegdrv_close did not get to close it, for example after a failed
        // header. It must be closed before the context that holds the pointer is freed.
        if (mv.context->pb != nullptr && (mv.format->flags & AVFMT_NOFILE) == 0) {
            fl.p_avio_closep(&mv.context->pb);
        }
        fl.p_avformat_free_context(mv.context);
    }
    mv = movie_state{};
    sound_buffer.samples.clear();
    sound_buffer.samples.shrink_to_fit();
    // With size 0 a sound device that still holds the buffer stops taking samples instead of
    // writing into the emptied vector.
    sound_buffer.size = 0;
    sound_buffer.used = 0;
}

// A failure that ends the movie: through the front end, and directly when the front end is not recording.
void stop_recording()
{
    // After this call the movie state has been reset, so callers read what they need from mv
    // beforehand and return straight away.
    screenshot_end_recording();
    if (mv.context != nullptr) {
        ffmpegdrv_close(nullptr);
    }
}

// Hands a frame (null: the end) to the encoder and writes every packet it gives back. 0 or -1.
int encode_and_write(AVCodecContext *ctx, AVStream *stream, AVFrame *frame)
{
    // One frame may yield no packet, one or several, because encoders delay and reorder pictures.
    // The loop below therefore drains the encoder after every frame; a null frame makes it give up
    // everything it still holds.
    if (fl.p_avcodec_send_frame(ctx, frame) < 0) {
        return -1;
    }
    for (;;) {
        const int r = fl.p_avcodec_receive_packet(ctx, mv.packet);
        // EAGAIN means that the encoder wants more input, EOF that it is fully drained after the
        // null frame. Both are the normal way out.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) {
            return 0;
        }
        if (r < 0) {
            return -1;
        }
        // The encoder counts in its own time base, while the container may have chosen another one
        // when the header was written. With 1/50 and 1/90000, timestamp 3 becomes 5400.
        fl.p_av_packet_rescale_ts(mv.packet, ctx->time_base, stream->time_base);
        mv.packet->stream_index = stream->index;
        const int w = fl.p_av_interleaved_write_frame(mv.context, mv.packet);
        fl.p_av_packet_unref(mv.packet);
        // The file layer keeps a failed write of its buffer to itself until asked.
        if (w < 0 || (mv.context->pb != nullptr && mv.context->pb->error < 0)) {
            mv.write_failed = true;
            return -1;
        }
    }
}

// Allocates a picture of the movie's size with its own buffer, or returns null with nothing left
// allocated. A YUV picture is not cleared, since the scaler overwrites all of it.
AVFrame *video_frame(AVPixelFormat format)
{
    AVFrame *f = fl.p_av_frame_alloc();
    if (f == nullptr) {
        return nullptr;
    }
    f->format = format;
    f->width = mv.picture_width;
    f->height = mv.picture_height;
    if (fl.p_av_frame_get_buffer(f, 0) < 0) {
        fl.p_av_frame_free(&f);
        return nullptr;
    }
    // Columns and lines around a screen narrower than the picture stay black.
    if (format == AV_PIX_FMT_RGB24 || format == AV_PIX_FMT_RGB32) {
        // Cleared line by line because linesize may be larger than the visible width, as the
        // library pads lines for alignment.
        for (int y = 0; y < f->height; ++y) {
            std::memset(f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0], 0,
                        static_cast<std::size_t>(f->width) * (format == AV_PIX_FMT_RGB24 ? 3 : 4));
        }
    }
    return f;
}

// Opens the encoder and prepares the pictures. Returns null on success or the message to log; on
// failure the partly built objects stay in mv, and the caller's stop_recording frees them.
const char *open_video()
{
    const AVCodec *codec = fl.p_avcodec_find_encoder(mv.video_codec);
    if (codec == nullptr) {
        return "ffmpegdrv: video codec not found";
    }
    mv.video_ctx = fl.p_avcodec_alloc_context3(codec);
    if (mv.video_ctx == nullptr) {
        return "ffmpegdrv: could not open video codec";
    }
    AVCodecContext *c = mv.video_ctx;
    c->bit_rate = video_bitrate;
    c->width = mv.picture_width;
    c->height = mv.picture_height;
    // One tick is one picture, which is why video_pts can simply count pictures.
    c->time_base = AVRational{1, mv.frame_rate};
    c->framerate = AVRational{mv.frame_rate, 1};
    c->gop_size = 12;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (mv.ffv1) {
        c->pix_fmt = AV_PIX_FMT_RGB32;
        c->strict_std_compliance = -1;
    }
    // Some containers keep the codec's headers once in the file header instead of in the packets;
    // the encoder must know this before it is opened.
    if ((mv.format->flags & AVFMT_GLOBALHEADER) != 0) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (fl.p_avcodec_open2(c, codec, nullptr) < 0) {
        return "ffmpegdrv: could not open video codec";
    }
    mv.video_codec_open = true;
    // Has to follow avcodec_open2, because opening fills in header data that the stream
    // description needs.
    if (fl.p_avcodec_parameters_from_context(mv.video_stream->codecpar, c) < 0) {
        return "ffmpegdrv: could not open video codec";
    }
    mv.video_stream->time_base = c->time_base;
    mv.picture = video_frame(c->pix_fmt);
    if (mv.picture == nullptr) {
        return "ffmpegdrv: could not allocate picture";
    }
    // The screen is delivered as 24-bit RGB, so any other encoder format needs a second picture
    // and a converter. Both pictures have the same size: only the pixel format changes.
    if (c->pix_fmt != AV_PIX_FMT_RGB24) {
        mv.rgb_picture = video_frame(AV_PIX_FMT_RGB24);
        mv.scaler = fl.p_sws_getContext(mv.picture_width, mv.picture_height, AV_PIX_FMT_RGB24, mv.picture_width,
                                        mv.picture_height, c->pix_fmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (mv.rgb_picture == nullptr || mv.scaler == nullptr) {
            return "ffmpegdrv: could not allocate temporary picture";
        }
    }
    return nullptr;
}

// The sample formats the driver can fill from 16-bit interleaved samples, best first.
constexpr AVSampleFormat usable_formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_FLTP,
                                             AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_S32,  AV_SAMPLE_FMT_S32P};

AVSampleFormat pick_sample_format(const AVCodec *codec)
{
    if (codec->sample_fmts == nullptr) {
        return AV_SAMPLE_FMT_S16;
    }
    // The outer loop runs over the driver's preferences, so the order of the codec's own list does
    // not matter: a codec listing FLTP before S16P gets S16P.
    for (AVSampleFormat want : usable_formats) {
        for (const AVSampleFormat *f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) {
            if (*f == want) {
                return want;
            }
        }
    }
    return AV_SAMPLE_FMT_NONE;
}

// Counterpart of open_video for sound; it also sizes sound_buffer so that one full buffer is
// exactly one encoder frame. The rate and channel count must have been set by
// ffmpegdrv_init_audio.
const char *open_audio()
{
    const AVCodec *codec = fl.p_avcodec_find_encoder(mv.audio_codec);
    if (codec == nullptr) {
        return "ffmpegdrv: audio codec not found";
    }
    const AVSampleFormat sample_format = pick_sample_format(codec);
    mv.audio_ctx = fl.p_avcodec_alloc_context3(codec);
    if (mv.audio_ctx == nullptr || sample_format == AV_SAMPLE_FMT_NONE) {
        return "ffmpegdrv: could not open audio codec";
    }
    AVCodecContext *c = mv.audio_ctx;
    c->sample_fmt = sample_format;
    c->sample_rate = mv.audio_rate;
    fl.p_av_channel_layout_default(&c->ch_layout, mv.audio_channels);
    c->bit_rate = audio_bitrate;
    c->time_base = AVRational{1, mv.audio_rate};
    if ((mv.format->flags & AVFMT_GLOBALHEADER) != 0) {
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (fl.p_avcodec_open2(c, codec, nullptr) < 0) {
        return "ffmpegdrv: could not open audio codec";
    }
    mv.audio_codec_open = true;
    if (fl.p_avcodec_parameters_from_context(mv.audio_stream->codecpar, c) < 0) {
        return "ffmpegdrv: could not open audio codec";
    }
    mv.audio_stream->time_base = c->time_base;
    int size;
    if (c->frame_size >= 2) {
        // The codec dictates the samples per channel of a frame: 1152 for MP2, so stereo gives a
        // buffer of 2304 values.
        size = c->frame_size * mv.audio_channels;
    } else {
        const bool pcm16 = mv.audio_codec >= AV_CODEC_ID_PCM_S16LE && mv.audio_codec <= AV_CODEC_ID_PCM_U16BE;
        size = pcm16 ? 5000 : 10000;
        // Keeps the buffer a whole number of samples for every channel, so that channels never
        // shift between frames: with 3 channels 5000 becomes 4998.
        size -= size % mv.audio_channels;
    }
    sound_buffer.samples.assign(static_cast<std::size_t>(size), 0);
    sound_buffer.size = size;
    sound_buffer.used = 0;
    mv.audio_frame = fl.p_av_frame_alloc();
    if (mv.audio_frame == nullptr) {
        return "ffmpegdrv: could not open audio codec";
    }
    AVFrame *f = mv.audio_frame;
    f->format = sample_format;
    f->sample_rate = mv.audio_rate;
    // Back from single values to samples per channel: 2304 values in stereo are 1152.
    f->nb_samples = size / mv.audio_channels;
    fl.p_av_channel_layout_default(&f->ch_layout, mv.audio_channels);
    if (fl.p_av_frame_get_buffer(f, 0) < 0) {
        return "ffmpegdrv: could not open audio codec";
    }
    return nullptr;
}

// Opens encoders and file once both halves of the start are there. Called from either side, it
// returns 0 without doing anything when it is too early or the file is already open. The header
// comes last, because it describes all streams and needs their final codec parameters.
int open_codecs()
{
    if (!mv.video_setup || !mv.audio_requested || mv.file_open) {
        return 0;
    }
    mv.packet = fl.p_av_packet_alloc();
    if (mv.video_stream != nullptr) {
        const char *error = mv.packet == nullptr ? "ffmpegdrv: could not allocate picture" : open_video();
        if (error != nullptr) {
            log_write_error(LOG_DEFAULT, "%s", error);
            gfxoutput_error_box("ffmpegdrv: Cannot open video stream");
            stop_recording();
            return -1;
        }
    }
    if (mv.audio_stream != nullptr) {
        const char *error = open_audio();
        if (error != nullptr) {
            log_write_error(LOG_DEFAULT, "%s", error);
            gfxoutput_error_box("ffmpegdrv: Cannot open audio stream");
            stop_recording();
            return -1;
        }
    }
    // Formats flagged AVFMT_NOFILE do their own output and get no file handle; release_movie and
    // ffmpegdrv_close make the same test.
    if ((mv.format->flags & AVFMT_NOFILE) == 0 &&
        fl.p_avio_open(&mv.context->pb, mv.file_name.c_str(), AVIO_FLAG_WRITE) < 0) {
        gfxoutput_error_box("ffmpegdrv: Cannot open %s", mv.file_name.c_str());
        stop_recording();
        return -1;
    }
    fl.p_av_dump_format(mv.context, 0, mv.file_name.c_str(), 1);
    if (fl.p_avformat_write_header(mv.context, nullptr) < 0) {
        gfxoutput_error_box("ffmpegdrv: Cannot open %s", mv.file_name.c_str());
        stop_recording();
        return -1;
    }
    log_write_default("ffmpegdrv: Initialized file successfully");
    // Set only now, so that any failure above makes ffmpegdrv_close release the movie without
    // writing a trailer to a file that has no header.
    mv.file_open = true;
    return 0;
}

// Fills the audio frame from `count` interleaved 16-bit samples per channel.
void fill_audio_frame(const int16_t *in, int count)
{
    AVFrame *f = mv.audio_frame;
    const int ch = mv.audio_channels;
    // May be less than the frame was allocated for, when ffmpegdrv_close sends the last samples.
    f->nb_samples = count;
    switch (static_cast<AVSampleFormat>(f->format)) {
    case AV_SAMPLE_FMT_S16:
        std::memcpy(f->data[0], in, static_cast<std::size_t>(count) * ch * sizeof(int16_t));
        break;
    case AV_SAMPLE_FMT_S16P:
        for (int c = 0; c < ch; ++c) {
            auto *out = reinterpret_cast<int16_t *>(f->extended_data[c]);
            for (int i = 0; i < count; ++i) {
                // Interleaved to planar: in stereo channel 1 takes in[1], in[3], in[5] and so on.
                out[i] = in[i * ch + c];
            }
        }
        break;
    case AV_SAMPLE_FMT_FLT: {
        auto *out = reinterpret_cast<float *>(f->data[0]);
        for (int i = 0; i < count * ch; ++i) {
            // Maps 16-bit samples to the range from -1.0 up to just below 1.0: 16384 becomes 0.5
            // and -32768 becomes -1.0.
            out[i] = in[i] / 32768.0f;
        }
        break;
    }
    case AV_SAMPLE_FMT_FLTP:
        for (int c = 0; c < ch; ++c) {
            auto *out = reinterpret_cast<float *>(f->extended_data[c]);
            for (int i = 0; i < count; ++i) {
                out[i] = in[i * ch + c] / 32768.0f;
            }
        }
        break;
    case AV_SAMPLE_FMT_S32: {
        auto *out = reinterpret_cast<int32_t *>(f->data[0]);
        for (int i = 0; i < count * ch; ++i) {
            // Moves the sample to the upper half of 32 bits, 1 becoming 65536. The shift is done
            // unsigned because shifting a negative number left was undefined before C++20.
            out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(in[i])) << 16);
        }
        break;
    }
    // Only S32P can arrive here, as pick_sample_format returns nothing but the six formats in
    // usable_formats.
    default:
        for (int c = 0; c < ch; ++c) {
            auto *out = reinterpret_cast<int32_t *>(f->extended_data[c]);
            for (int i = 0; i < count; ++i) {
                out[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(in[i * ch + c])) << 16);
            }
        }
        break;
    }
}

int encode_samples(const int16_t *samples, int count)
{
    // The encoder may still hold a reference to the previous contents of this frame; the library
    // then gives the frame a new buffer so that those samples are not overwritten.
    if (fl.p_av_frame_make_writable(mv.audio_frame) < 0) {
        return -1;
    }
    fill_audio_frame(samples, count);
    mv.audio_frame->pts = mv.audio_pts;
    // The time base is 1/rate, so the clock advances by samples per channel, whatever the number
    // of channels.
    mv.audio_pts += count;
    const int r = encode_and_write(mv.audio_ctx, mv.audio_stream, mv.audio_frame);
    mv.audio_time = static_cast<double>(mv.audio_pts) / mv.audio_rate;
    return r;
}

// Sound received so far in seconds, encoded or still waiting. With 44100 Hz stereo, 44100 samples
// encoded and 2205 pairs waiting give 1.05. The test above the division covers a movie whose sound
// has not started.
double received_audio_time()
{
    if (mv.audio_rate <= 0 || mv.audio_channels <= 0) {
        return mv.audio_time;
    }
    return static_cast<double>(mv.audio_pts + sound_buffer.used / mv.audio_channels) / mv.audio_rate;
}

// Copies the screen into the RGB picture, centred.
void fill_rgb_image(screenshot_source *source, AVFrame *rgb)
{
    const int width = std::min(static_cast<int>(source->width), mv.picture_width);
    const int height = std::min(static_cast<int>(source->height), mv.picture_height);
    // Half of the padding goes to the left and top: a screen 392 wide in a picture of 400 starts
    // at column 4, which is byte 12 of the line.
    const int x0 = (mv.picture_width - width) / 2;
    const int y0 = (mv.picture_height - height) / 2;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = rgb->data[0] + static_cast<std::ptrdiff_t>(y + y0) * rgb->linesize[0] + 3 * x0;
        source->convert_line(source, row, y, SCREENSHOT_MODE_RGB24);
    }
}

}  // namespace

int ffmpegdrv_register()
{
    // The libraries come first, so the driver is offered only when its functions can be called.
    if (ffmpeglib_load() < 0) {
        return -1;
    }
    return gfxoutput_add_driver(&ffmpeg_driver);
}

// Sets up container, codecs and video stream, but writes nothing yet: the file is opened by
// open_codecs once the sound device has reported its rate and channels.
int ffmpegdrv_save(screenshot_source *source, const char *filename)
{
    if (fl.p_av_guess_format == nullptr || source == nullptr || filename == nullptr) {
        return -1;
    }
    if (mv.context != nullptr) {
        release_movie();
    }
    mv = movie_state{};
    mv.format = fl.p_av_guess_format(format_setting != nullptr ? format_setting : "", nullptr, nullptr);
    if (mv.format == nullptr) {
        mv.format = fl.p_av_guess_format("mpeg", nullptr, nullptr);
    }
    if (mv.format == nullptr) {
        log_write_error(LOG_DEFAULT, "ffmpegdrv: Cannot find suitable output format");
        return -1;
    }
    mv.audio_codec = mv.format->audio_codec;
    mv.video_codec = mv.format->video_codec;
    // The user's codecs count only for a container in ffmpegdrv_formats that has codec lists, and
    // only if the loaded library has the encoder. Otherwise the container's defaults from above
    // stay.
    if (const ffmpegdrv_format *row = find_format(format_setting)) {
        const AVCodecID audio = library_codec(audio_codec_setting);
        if (row->audio_codecs != nullptr && audio != AV_CODEC_ID_NONE && fl.p_avcodec_find_encoder(audio) != nullptr) {
            mv.audio_codec = audio;
        }
        const AVCodecID video = library_codec(video_codec_setting);
        if (row->video_codecs != nullptr && video != AV_CODEC_ID_NONE && fl.p_avcodec_find_encoder(video) != nullptr) {
            mv.video_codec = video;
            mv.ffv1 = video_codec_setting == CODEC_FFV1;
        }
    }
    if (fl.p_avformat_alloc_output_context2(&mv.context, mv.format, nullptr, filename) < 0 || mv.context == nullptr) {
        log_write_error(LOG_DEFAULT, "ffmpegdrv: Cannot allocate format context");
        mv = movie_state{};
        return -1;
    }
    mv.file_name = filename;
    mv.video_setup = true;
    if (mv.video_codec != AV_CODEC_ID_NONE) {
        mv.video_stream = fl.p_avformat_new_stream(mv.context, nullptr);
        if (mv.video_stream == nullptr) {
            log_write_error(LOG_DEFAULT, "ffmpegdrv: Could not alloc video stream\n");
            release_movie();
            return -1;
        }
        mv.video_stream->id = 0;
        // Rounds up to a multiple of 16, the block size of the MPEG codecs: 392 becomes 400, while
        // 384 stays 384.
        mv.picture_width = (static_cast<int>(source->width) + 15) & ~15;
        mv.picture_height = (static_cast<int>(source->height) + 15) & ~15;
        const gfxoutput_hooks &h = gfxoutput_get_hooks();
        double rate = h.refresh_frequency != nullptr ? h.refresh_frequency() : framesync_refresh_frequency();
        if (rate <= 0.0) {
            rate = 50.0;  // no machine timing yet: PAL
        }
        // The encoder gets a whole number of pictures per second, so 50.12 becomes 50 and 59.83
        // becomes 60. At least 1, because the rate is used as a divisor.
        mv.frame_rate = std::max(1, static_cast<int>(std::lround(rate)));
        mv.video_stream->time_base = AVRational{1, mv.frame_rate};
        mv.video_time = 0.0;
        if (mv.audio_requested && open_codecs() < 0) {
            return -1;
        }
    }
    // Comes after the streams are set up, because opening this device leads to
    // ffmpegdrv_init_audio, which does nothing without a context. Sound is switched on as well,
    // since open_codecs waits until the device has called.
    resource_assign_string("SoundRecordDeviceName", "ffmpegaudio");
    resource_assign_int("Sound", 1);
    return 0;
}

// Called by ffmpegaudio_close during a snapshot load. The next ffmpegdrv_init_audio ends the wait;
// if a picture arrives first, ffmpegdrv_record ends the movie.
void ffmpegdrv_hold_audio()
{
    if (mv.context != nullptr && mv.audio_stream != nullptr) {
        mv.audio_held = true;
    }
}

int ffmpegdrv_init_audio(int rate, int channels, soundmovie_buffer **buffer)
{
    // No movie is being made: the caller's buffer pointer stays as it was, and a null one makes
    // the device discard its samples.
    if (mv.context == nullptr || mv.format == nullptr) {
        return 0;
    }
    if (mv.audio_held) {
        mv.audio_held = false;
        const int new_rate = rate > 0 ? rate : 44100;
        const int new_channels = channels > 0 ? channels : 1;
        if (new_rate == mv.audio_rate && new_channels == mv.audio_channels) {
            // The same sound stream goes on: its clock, and the samples already received, carry over.
            *buffer = &sound_buffer;
            return 0;
        }
        // One audio stream has one rate and channel count: the file ends here, whole.
        log_write_error(LOG_DEFAULT, "ffmpegdrv: the sound changed from %d Hz, %d channels to %d Hz, %d channels; "
                                     "the movie %s ends here.",
                        mv.audio_rate, mv.audio_channels, new_rate, new_channels, mv.file_name.c_str());
        gfxoutput_error_box("The movie ended: the sound parameters changed.");
        stop_recording();
        return 0;
    }
    // Set even when the movie has no audio codec, for otherwise a movie with pictures only would
    // never get its file opened.
    mv.audio_requested = true;
    if (mv.audio_codec == AV_CODEC_ID_NONE) {
        // The caller gets no buffer here. The file is opened by the next ffmpegdrv_record instead.
        return 0;
    }
    sound_buffer.size = 0;
    sound_buffer.used = 0;
    *buffer = &sound_buffer;
    if (mv.audio_stream == nullptr) {
        mv.audio_stream = fl.p_avformat_new_stream(mv.context, nullptr);
        if (mv.audio_stream == nullptr) {
            log_write_error(LOG_DEFAULT, "ffmpegdrv: Could not alloc audio stream\n");
            return -1;
        }
        mv.audio_stream->id = 1;
    }
    mv.audio_rate = rate > 0 ? rate : 44100;
    mv.audio_channels = channels > 0 ? channels : 1;
    mv.audio_time = 0.0;
    if (mv.video_setup) {
        return open_codecs();
    }
    return 0;
}

// Called when the buffer is full. Each path sets used back to 0, since ffmpegaudio_write loops
// until its samples are placed and could not go on with a buffer that stays full.
int ffmpegdrv_encode_audio(soundmovie_buffer *buffer)
{
    if (mv.audio_stream == nullptr || !mv.audio_codec_open || !mv.file_open || buffer != &sound_buffer) {
        buffer->used = 0;
        return 0;
    }
    const int count = sound_buffer.used / mv.audio_channels;
    sound_buffer.used = 0;
    if (count > 0 && encode_samples(sound_buffer.samples.data(), count) < 0) {
        log_write_error(LOG_DEFAULT, "ffmpegdrv_encode_audio: Error while writing audio frame");
        return -1;
    }
    return 0;
}

// Adds one picture, or skips it and returns 0 while the file is not open or there is no video
// stream. The sound is the master clock: pictures that run ahead of it are dropped.
int ffmpegdrv_record(screenshot_source *source)
{
    if (mv.audio_requested && mv.video_setup && !mv.file_open && mv.context != nullptr) {
        if (open_codecs() < 0) {
            return -1;
        }
    }
    if (mv.video_stream == nullptr || !mv.file_open || !mv.video_codec_open) {
        return 0;
    }
    // The sound did not come back after a rebuild (switched off): the pictures would wait for it forever.
    if (mv.audio_held) {
        log_write_error(LOG_DEFAULT, "ffmpegdrv: the sound stopped; the movie %s ends here.", mv.file_name.c_str());
        stop_recording();
        return 0;
    }
    // The sound's time counts every sample received, also those still waiting for a whole encoder frame:
    // measured by the encoded samples alone, the sound would seem up to one encoder frame behind and
    // pictures would be dropped that belong to sound already there.
    if (mv.audio_stream != nullptr && mv.video_time > received_audio_time()) {
        // Example at 50 pictures per second and 44100 Hz: after 3 pictures the video stands at
        // 0.06 s, so the next one is dropped until 2646 samples per channel have arrived.
        ++mv.frames_dropped;
        return 0;
    }
    // Without a separate RGB picture the screen is drawn straight into the encoder's picture.
    AVFrame *rgb = mv.rgb_picture != nullptr ? mv.rgb_picture : mv.picture;
    // As with the sound, the encoder may still be using the last picture, for instance as a
    // reference, so its data must not be changed in place.
    if (fl.p_av_frame_make_writable(rgb) < 0 ||
        (mv.rgb_picture != nullptr && fl.p_av_frame_make_writable(mv.picture) < 0)) {
        log_write_error(LOG_DEFAULT, "Error while writing video frame");
        stop_recording();
        return -1;
    }
    fill_rgb_image(source, rgb);
    if (mv.rgb_picture != nullptr) {
        fl.p_sws_scale(mv.scaler, mv.rgb_picture->data, mv.rgb_picture->linesize, 0, mv.picture_height,
                       mv.picture->data, mv.picture->linesize);
    }
    mv.picture->pts = mv.video_pts++;
    if (encode_and_write(mv.video_ctx, mv.video_stream, mv.picture) < 0) {
        log_write_error(LOG_DEFAULT, "Error while writing video frame");
        stop_recording();
        return -1;
    }
    ++mv.frames_written;
    // Uses the number already advanced, so the time is the end of this picture: after 50 pictures
    // at 50 per second it is 1.0.
    mv.video_time = static_cast<double>(mv.video_pts) / mv.frame_rate;
    return 0;
}

// Finishes the movie in a fixed order: remaining samples, delayed packets of both encoders,
// trailer, file. Returns -1 if any write failed, now or earlier. Without a movie it only resets
// the sound device, so a second call does no harm.
int ffmpegdrv_close(screenshot_source *)
{
    if (mv.context == nullptr) {
        resource_assign_string("SoundRecordDeviceName", "");
        return 0;
    }
    bool ok = !mv.write_failed;
    if (mv.file_open) {
        // What the encoders still hold belongs to the movie: the last samples (when the codec takes a short
        // frame) and every delayed picture and packet.
        if (mv.audio_codec_open && sound_buffer.used > 0 &&
            (mv.audio_ctx->codec->capabilities & (AV_CODEC_CAP_VARIABLE_FRAME_SIZE | AV_CODEC_CAP_SMALL_LAST_FRAME)) != 0) {
            // The call stands to the left of the && so that it runs even after an earlier failure;
            // the steps below follow the same pattern.
            ok = encode_samples(sound_buffer.samples.data(), sound_buffer.used / mv.audio_channels) == 0 && ok;
        }
        if (mv.video_codec_open) {
            ok = encode_and_write(mv.video_ctx, mv.video_stream, nullptr) == 0 && ok;
        }
        if (mv.audio_codec_open) {
            ok = encode_and_write(mv.audio_ctx, mv.audio_stream, nullptr) == 0 && ok;
        }
        // The trailer must follow the last packet of both streams, as it completes the file from
        // everything written before.
        ok = fl.p_av_write_trailer(mv.context) == 0 && ok;
        if ((mv.format->flags & AVFMT_NOFILE) == 0) {
            // Read before closing, because avio_closep frees the handle and sets the pointer to
            // null.
            ok = mv.context->pb->error >= 0 && ok;
            ok = fl.p_avio_closep(&mv.context->pb) == 0 && ok;
        }
    }
    release_movie();
    if (!ok) {
        log_write_error(LOG_DEFAULT, "ffmpegdrv: Error while writing the movie file");
    } else {
        log_write_default("ffmpegdrv: Closed successfully");
    }
    // Comes after the release: closing the device calls screenshot_end_recording, and a further
    // ffmpegdrv_close from there finds no movie to finish twice.
    resource_assign_string("SoundRecordDeviceName", "");
    return ok ? 0 : -1;
}

// After a movie is closed the state is reset, so the counts and times read 0 and frame_rate shows
// its initial 50.
ffmpegdrv_status ffmpegdrv_get_status()
{
    return {mv.file_open ? 1 : 0,   mv.video_stream != nullptr ? 1 : 0, mv.audio_stream != nullptr ? 1 : 0,
            mv.picture_width,       mv.picture_height,                  mv.frame_rate,
            mv.frames_written,      mv.frames_dropped,                  mv.video_time,
            received_audio_time()};
}

#else  // built without the FFmpeg headers: the driver never exists

int ffmpegdrv_register()
{
    return -1;
}

int ffmpegdrv_save(screenshot_source *, const char *)
{
    return -1;
}

void ffmpegdrv_hold_audio() {}

// Leaves the caller's buffer pointer untouched, so the sound device takes no samples.
int ffmpegdrv_init_audio(int, int, soundmovie_buffer **)
{
    return 0;
}

// Empties the buffer like the real function, which keeps the loop in ffmpegaudio_write moving.
int ffmpegdrv_encode_audio(soundmovie_buffer *buffer)
{
    buffer->used = 0;
    return 0;
}

int ffmpegdrv_record(screenshot_source *)
{
    return 0;
}

int ffmpegdrv_close(screenshot_source *)
{
    return 0;
}

ffmpegdrv_status ffmpegdrv_get_status()
{
    return {};
}

#endif

}  // namespace ktr
