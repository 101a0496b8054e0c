// The FFmpeg libraries of the movie driver (codecs, container formats, utilities, picture scaling),
// loaded at run time by their system names; the driver exists only when all of them load.
#pragma once

#if __has_include(<libavcodec/avcodec.h>) && __has_include(<libavformat/avformat.h>) && \
    __has_include(<libavutil/avutil.h>) && __has_include(<libswscale/swscale.h>)
#define KTR_HAVE_FFMPEG 1
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}
#else
#define KTR_HAVE_FFMPEG 0
#endif

namespace ktr {

#if KTR_HAVE_FFMPEG

// Library, function: every function the driver calls, resolved from the named library.
#define KTR_FFMPEG_FUNCTIONS(X)                      \
    X(avcodec, avcodec_version)                      \
    X(avcodec, avcodec_find_encoder)                 \
    X(avcodec, avcodec_alloc_context3)               \
    X(avcodec, avcodec_free_context)                 \
    X(avcodec, avcodec_open2)                        \
    X(avcodec, avcodec_parameters_from_context)      \
    X(avcodec, avcodec_send_frame)                   \
    X(avcodec, avcodec_receive_packet)               \
    X(avcodec, av_packet_alloc)                      \
    X(avcodec, av_packet_free)                       \
    X(avcodec, av_packet_rescale_ts)                 \
    X(avcodec, av_packet_unref)                      \
    X(avformat, avformat_version)                    \
    X(avformat, av_guess_format)                     \
    X(avformat, avformat_alloc_output_context2)      \
    X(avformat, avformat_new_stream)                 \
    X(avformat, avformat_write_header)               \
    X(avformat, av_interleaved_write_frame)          \
    X(avformat, av_write_trailer)                    \
    X(avformat, avio_open)                           \
    X(avformat, avio_closep)                         \
    X(avformat, avformat_free_context)               \
    X(avformat, av_dump_format)                      \
    X(avutil, avutil_version)                        \
    X(avutil, av_frame_alloc)                        \
    X(avutil, av_frame_free)                         \
    X(avutil, av_frame_get_buffer)                   \
    X(avutil, av_frame_make_writable)                \
    X(avutil, av_channel_layout_default)             \
    X(avutil, av_channel_layout_uninit)              \
    X(swscale, swscale_version)                      \
    X(swscale, sws_getContext)                       \
    X(swscale, sws_scale)                            \
    X(swscale, sws_freeContext)

struct ffmpeglib_functions {
#define KTR_FFMPEG_SLOT(lib, fn) decltype(&::fn) p_##fn = nullptr;
    KTR_FFMPEG_FUNCTIONS(KTR_FFMPEG_SLOT)
#undef KTR_FFMPEG_SLOT
};

// The resolved functions; all null while the libraries are not loaded.
extern ffmpeglib_functions ffmpeglib;

#endif

// 0 when every library loaded with every function and the versions the driver was built for; -1 otherwise
// (nothing stays loaded then).
int ffmpeglib_load();
void ffmpeglib_unload();
// At shutdown.
void ffmpeglib_release();

}  // namespace ktr
