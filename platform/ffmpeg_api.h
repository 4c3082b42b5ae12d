#pragma once
// ffmpeg_api: the FFmpeg functions the video probe (metadata/CVideoInfo) and
// the local player's decoder (platform/audio/audio_decoder) call, as a table
// of pointers filled by ffmpeg_library when it loads the libraries. Types,
// structures and macros come from FFmpeg's own headers as usual; only the
// calls go through the table, so that nothing of ours links FFmpeg.
//
//     platform::ffmpeg_library::lease av = platform::ffmpeg_library::acquire(&error);
//     if (!av) ...;                           // error says why
//     AVFormatContext* ctx = av->avformat_alloc_context();
//
// The pointers are valid while the lease that gave the table is held.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

// The functions, by the library that exports them; X(name) for each.
// clang-format off
#define KR_FFMPEG_AVUTIL_FUNCTIONS(X)                                               \
    X(av_strerror) X(av_dict_set) X(av_dict_get) X(av_dict_free)                    \
    X(av_malloc) X(av_free) X(av_freep) X(av_rescale) X(av_rescale_q)               \
    X(av_get_sample_fmt_name) X(av_channel_layout_describe)                         \
    X(av_channel_layout_default) X(av_channel_layout_copy)                          \
    X(av_channel_layout_compare) X(av_channel_layout_uninit)                        \
    X(av_frame_alloc) X(av_frame_unref) X(av_frame_free)
#define KR_FFMPEG_AVCODEC_FUNCTIONS(X)                                              \
    X(avcodec_descriptor_get) X(avcodec_profile_name) X(avcodec_find_decoder)       \
    X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2)     \
    X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers)        \
    X(avcodec_free_context) X(av_packet_alloc) X(av_packet_unref) X(av_packet_free)
#define KR_FFMPEG_AVFORMAT_FUNCTIONS(X)                                             \
    X(av_demuxer_iterate) X(avformat_alloc_context) X(avformat_open_input)          \
    X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream)     \
    X(av_read_frame) X(avformat_seek_file) X(avio_alloc_context) X(avio_context_free)
#define KR_FFMPEG_SWRESAMPLE_FUNCTIONS(X)                                           \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_get_out_samples) X(swr_convert)        \
    X(swr_free)
// clang-format on

namespace platform {

struct ffmpeg_api {
#define KR_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    KR_FFMPEG_AVUTIL_FUNCTIONS(KR_FFMPEG_POINTER)
    KR_FFMPEG_AVCODEC_FUNCTIONS(KR_FFMPEG_POINTER)
    KR_FFMPEG_AVFORMAT_FUNCTIONS(KR_FFMPEG_POINTER)
    KR_FFMPEG_SWRESAMPLE_FUNCTIONS(KR_FFMPEG_POINTER)
#undef KR_FFMPEG_POINTER
};

}  // namespace platform
