/*
 * Reads the technical properties of one video file through a dynamically loaded FFmpeg. Open takes
 * a library lease and, under video_probe_lock, probe checks the path, opens it with the guard
 * callbacks and option limits, scans the streams and keeps the first video stream and every audio
 * stream. The getters then read straight from the kept AVFormatContext and AVStream pointers,
 * which stay valid only until Close or the next Open. The helpers in the anonymous namespace turn
 * codec parameters into bit rates, format tags, bit depths and description texts. Close must free
 * the context before the lease is released.
 */
#include "metadata/CVideoInfo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "platform/ffmpeg_api.h"
#include "runtime/scopelock.h"

// Defined here and taken only by Open, so the getters and Close never wait for another thread's
// probe.
pt::mutex video_probe_lock;

namespace {

// How much of a file the format probe and the stream scan may read and
// analyse (FFmpeg's defaults, made explicit so that a change of the library
// cannot widen them).
constexpr const char* kProbeSize = "5000000";        // bytes
constexpr const char* kAnalyzeDuration = "5000000";  // microseconds

// Atomic because SetProbeTimeLimit may run on any thread while a probe reads it; each probe reads
// it once, when it computes its deadline.
std::atomic<int64_t> g_probe_time_limit_ms{20000};

// Per-open state reached from FFmpeg's callbacks through the context.
struct probe_guard {
    std::chrono::steady_clock::time_point deadline;
    std::string url;  // the one resource the demuxer may open
    // Counts hand-offs to default_open; after the first one every further open, even of the same
    // URL, is refused.
    int opened = 0;
    // The context's own io_open, saved before it is replaced; the one allowed open goes through
    // it.
    int (*default_open)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
};

// FFmpeg polls this during blocking work and ends the open or scan with an error once it returns
// 1; with a limit of 0 the deadline has already passed at the first poll.
int interrupt_at_deadline(void* opaque) {
    const auto* guard = static_cast<const probe_guard*>(opaque);
    return std::chrono::steady_clock::now() >= guard->deadline ? 1 : 0;
}

// Lets the demuxer open the probed file itself, once, and nothing else: a
// demuxer that tries to follow a reference inside the file (an HLS or DASH
// playlist, an image sequence, a track file) gets "operation not permitted".
int open_only_the_file(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
    auto* guard = static_cast<probe_guard*>(s->opaque);
    // The URL must equal the stored "file:<path>" string exactly; once probe has cleared opaque,
    // the null guard refuses every open.
    if (!guard || !guard->default_open || guard->opened > 0 || !url || guard->url != url) return AVERROR(EPERM);
    ++guard->opened;
    return guard->default_open(s, pb, url, flags, options);
}

std::string av_error_text(const platform::ffmpeg_api& av, int code) {
    char buffer[512];
    if (av.av_strerror(code, buffer, sizeof buffer) < 0)
        std::snprintf(buffer, sizeof buffer, "Error number %d occurred", code);
    return buffer;
}

int channel_count(const AVCodecParameters* par) {
    // A zero or negative count from the file becomes 0, which also makes a PCM bit rate 0.
    return par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 0;
}

// Bits per sample of the PCM codecs whose bit rate is computed; 0 for others.
int pcm_bits(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_PCM_S16LE:
        case AV_CODEC_ID_PCM_S16BE:
        case AV_CODEC_ID_PCM_U16LE:
        case AV_CODEC_ID_PCM_U16BE:
            return 16;
        case AV_CODEC_ID_PCM_S8:
        case AV_CODEC_ID_PCM_U8:
        case AV_CODEC_ID_PCM_MULAW:
        case AV_CODEC_ID_PCM_ALAW:
            return 8;
        case AV_CODEC_ID_PCM_S32LE:
        case AV_CODEC_ID_PCM_S32BE:
        case AV_CODEC_ID_PCM_U32LE:
        case AV_CODEC_ID_PCM_U32BE:
            return 32;
        case AV_CODEC_ID_PCM_S24LE:
        case AV_CODEC_ID_PCM_S24BE:
        case AV_CODEC_ID_PCM_U24LE:
        case AV_CODEC_ID_PCM_U24BE:
        case AV_CODEC_ID_PCM_S24DAUD:
            return 24;
        default:
            return 0;
    }
}

// Bit rate of an audio stream in bit/s, never negative. Sample rate and
// channel count come from the file: 64-bit arithmetic, clamped.
int64_t audio_bitrate(const AVCodecParameters* par) {
    const int bits = pcm_bits(par->codec_id);
    int64_t rate;
    if (bits) {
        // The first factor is 64-bit, so the product cannot overflow: PCM_S16LE at 48000 Hz stereo
        // gives 48000 * 2 * 16 = 1,536,000 bit/s. A sample rate of 0 or below gives 0.
        rate = int64_t(par->sample_rate > 0 ? par->sample_rate : 0) * channel_count(par) * bits;
    } else {
        rate = par->bit_rate;
    }
    if (rate < 0) return 0;
    // Clamping each stream to the int32 range keeps the sum in audio_bitrate_total_ far from the
    // int64 limit whatever the stream count.
    return rate > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() : rate;
}

uint16_t audio_format_tag(const AVCodecParameters* par) {
    // A tag from the container wins, cut to its low 16 bits; the table below is used only when the
    // container gives none, and unlisted codecs get 0.
    if (par->codec_tag != 0) return static_cast<uint16_t>(par->codec_tag & 0xFFFF);
    switch (par->codec_id) {
        case AV_CODEC_ID_RA_144:
        case AV_CODEC_ID_RA_288:
            return 0x2002;
        case AV_CODEC_ID_MP3:
            return 0x0055;
        case AV_CODEC_ID_AAC:
            return 0x00FF;
        case AV_CODEC_ID_AC3:
            return 0x0092;
        case AV_CODEC_ID_DTS:
            return 0x2001;
        case AV_CODEC_ID_VORBIS:
            return 0x674F;
        case AV_CODEC_ID_DVAUDIO:
            return 0x0215;
        case AV_CODEC_ID_WMAV1:
        case AV_CODEC_ID_WMAV2:
            return 0x0160;
        case AV_CODEC_ID_FLAC:
            return 0xF1AC;
        default:
            return 0;
    }
}

// Returns the table's value for the pixel format, 0 for any format not listed.
int bits_per_pixel(int format) {
    switch (format) {
        case AV_PIX_FMT_MONOWHITE:
        case AV_PIX_FMT_MONOBLACK:
            return 1;
        case AV_PIX_FMT_BGR4:
        case AV_PIX_FMT_RGB4:
            return 4;
        case AV_PIX_FMT_GRAY8:
        case AV_PIX_FMT_PAL8:
        case AV_PIX_FMT_BGR8:
        case AV_PIX_FMT_BGR4_BYTE:
        case AV_PIX_FMT_RGB8:
        case AV_PIX_FMT_RGB4_BYTE:
            return 8;
        case AV_PIX_FMT_YUV410P:
            return 9;
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUV411P:
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_UYYVYY411:
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            return 12;
        case AV_PIX_FMT_YUYV422:
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_UYVY422:
        case AV_PIX_FMT_GRAY16BE:
        case AV_PIX_FMT_GRAY16LE:
        case AV_PIX_FMT_YUV440P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_RGB565LE:
        case AV_PIX_FMT_RGB555LE:
        case AV_PIX_FMT_BGR565LE:
        case AV_PIX_FMT_BGR555LE:
            return 16;
        case AV_PIX_FMT_RGB24:
        case AV_PIX_FMT_BGR24:
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            return 24;
        case AV_PIX_FMT_ARGB:
        case AV_PIX_FMT_RGBA:
        case AV_PIX_FMT_ABGR:
        case AV_PIX_FMT_BGRA:
            return 32;
        default:
            return 0;
    }
}

// The codec description: with the codec first, the descriptor's long name
// before the profile name; with the profile first, the other way round.
std::string codec_description(const platform::ffmpeg_api& av, const AVCodecParameters* par, bool codec_first) {
    const AVCodecDescriptor* descriptor = av.avcodec_descriptor_get(par->codec_id);
    const char* long_name = descriptor && descriptor->long_name ? descriptor->long_name : nullptr;
    const char* profile = av.avcodec_profile_name(par->codec_id, par->profile);
    // For audio (codec_first false) a stream with a profile name yields it; without one, the
    // descriptor's long name; with neither, "".
    const char* first = codec_first ? long_name : profile;
    const char* second = codec_first ? profile : long_name;
    if (first) return first;
    if (second) return second;
    return std::string();
}

std::string decoder_name(const platform::ffmpeg_api& av, AVCodecID id) {
    const AVCodec* codec = av.avcodec_find_decoder(id);
    return codec && codec->name ? codec->name : std::string();
}

void warn_invalid_fourcc(const std::string& path) {
    // Escape codes are written only when stderr is a terminal, so redirected logs get plain text.
    const bool colour = isatty(STDERR_FILENO) == 1;
    std::fprintf(stderr, "%s[VideoInfo] %s%s%s\n", colour ? "\033[34m" : "", colour ? "\033[31m" : "",
                 ("FourCC code looks invalid for " + path).c_str(), colour ? "\033[0m" : "");
    std::fflush(stderr);
}

}  // namespace

CVideoInfo::CVideoInfo() = default;

CVideoInfo::~CVideoInfo() { Close(); }

// Negative limits are stored as 0, which makes a later probe stop at its first interrupt poll.
void CVideoInfo::SetProbeTimeLimit(int64_t ms) { g_probe_time_limit_ms = ms < 0 ? 0 : ms; }

int64_t CVideoInfo::GetProbeTimeLimit() { return g_probe_time_limit_ms; }

bool CVideoInfo::Open(const std::string& path) {
    // Held for the whole of Open, including the Close of the previous file, so two threads never
    // open or scan at the same time.
    pt::scopelock lock(video_probe_lock);
    std::string failure;
    bool ok = false;
    try {
        // The new lease before the old one ends, so that the libraries stay
        // loaded from one file to the next.
        platform::ffmpeg_library::lease av = platform::ffmpeg_library::acquire(&failure);
        // Close drops the previous lease only after acquire has taken the new one.
        Close();
        path_ = path;
        audio_bitrate_total_ = 0;
        ffmpeg_ = std::move(av);
        // When the lease is empty, probe is not called and failure keeps what acquire wrote into
        // it.
        ok = ffmpeg_ && probe(failure);
    } catch (...) {
        // Any exception, whatever its type or text, is reported only as "unknown error".
        failure = "unknown error";
        ok = false;
    }
    if (!ok) {
        // A failed probe may have left format_ set or streams collected; Close frees them so the
        // object is empty before the throw. Open therefore never returns false.
        Close();
        throw std::runtime_error("VideoInfo for " + path + ": " + failure);
    }
    return true;
}

bool CVideoInfo::probe(std::string& failure) {
    const platform::ffmpeg_api& av = *ffmpeg_;
    // Only a regular file: opening a FIFO or a device could block for good
    // while the process-wide lock is held.
    struct stat st;
    // A stat error is reported with FFmpeg's text for errno, for example ENOENT for a missing
    // path.
    if (::stat(path_.c_str(), &st) != 0) {
        failure = "Error on avformat_open_input: " + av_error_text(av, AVERROR(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        failure = "Error on avformat_open_input: not a regular file";
        return false;
    }

    AVFormatContext* ctx = av.avformat_alloc_context();
    if (!ctx) {
        failure = "Error on avformat_open_input: " + av_error_text(av, AVERROR(ENOMEM));
        return false;
    }
    probe_guard guard;
    guard.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(GetProbeTimeLimit());
    // An explicit protocol, so that a file name with a ':' is never taken as one.
    guard.url = "file:" + path_;
    // Saved before the replacement so that open_only_the_file can delegate the one permitted open
    // to it.
    guard.default_open = ctx->io_open;
    ctx->opaque = &guard;
    ctx->io_open = open_only_the_file;
    ctx->interrupt_callback.callback = interrupt_at_deadline;
    ctx->interrupt_callback.opaque = &guard;

    AVDictionary* options = nullptr;
    av.av_dict_set(&options, "protocol_whitelist", "file", 0);
    av.av_dict_set(&options, "format_whitelist", ffmpeg_.allowed_demuxers().c_str(), 0);
    av.av_dict_set(&options, "probesize", kProbeSize, 0);
    av.av_dict_set(&options, "analyzeduration", kAnalyzeDuration, 0);
    // On failure the call frees ctx and sets it to null, so format_ stays null and Close has
    // nothing to free.
    int rc = av.avformat_open_input(&ctx, guard.url.c_str(), nullptr, &options);  // frees ctx on failure
    av.av_dict_free(&options);
    if (rc != 0) {
        failure = "Error on avformat_open_input: " + av_error_text(av, rc);
        return false;
    }
    format_ = ctx;

    // Still runs under the guard's deadline and open rule, since the stream scan may read further
    // into the file.
    rc = av.avformat_find_stream_info(format_, nullptr);
    // The callbacks point at this frame's guard: nothing may call them later.
    format_->interrupt_callback.callback = nullptr;
    format_->interrupt_callback.opaque = nullptr;
    // io_open keeps pointing at open_only_the_file; with opaque null it refuses any later open
    // attempt.
    format_->opaque = nullptr;
    if (rc < 0) {
        failure = "Error on avformat_find_stream_info: " + av_error_text(av, rc);
        return false;
    }

    // Every audio stream is kept in stream order and its clamped bit rate added, so streams of
    // 192,000 and 128,000 bit/s give a total of 320,000. Only the first video stream is kept;
    // later ones are ignored.
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        AVStream* stream = format_->streams[i];
        if (!stream || !stream->codecpar) continue;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            audio_bitrate_total_ += audio_bitrate(stream->codecpar);
            audio_.push_back(stream);
        } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !video_) {
            video_ = stream;
        }
    }
    if (!video_) {
        failure = "No video stream found";
        return false;
    }
    return true;
}

void CVideoInfo::Close() {
    video_ = nullptr;
    audio_.clear();
    if (format_) {
        // The demuxer closes its file through io_close2, which needs no guard.
        format_->opaque = nullptr;
        format_->interrupt_callback.callback = nullptr;
        // The context is closed before the lease is released below, as the library must stay
        // loaded while format_ lives.
        ffmpeg_->avformat_close_input(&format_);
        format_ = nullptr;
    }
    ffmpeg_.release();
}

int CVideoInfo::GetWidth() const { return video_ ? video_->codecpar->width : 0; }

int CVideoInfo::GetHeight() const { return video_ ? video_->codecpar->height : 0; }

int CVideoInfo::GetStreamDuration() const {
    if (!video_) return 0;
    // The 64-bit value is cut to its low 32 bits and those bits are read as an int;
    // AV_NOPTS_VALUE, whose low 32 bits are all zero, comes out as 0.
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(video_->duration) & 0xFFFFFFFFu));
}

double CVideoInfo::GetDuration() const {
    if (!format_ || format_->duration == AV_NOPTS_VALUE || format_->duration <= 0) return 0;
    // The duration is in microseconds; the integer division drops the fraction before the
    // conversion, so 90,500,000 gives 90.0.
    return static_cast<double>(format_->duration / 1000000);
}

double CVideoInfo::GetFrameRate() const {
    if (!video_) return 0;
    const AVRational rate = video_->r_frame_rate;
    // A zero numerator or denominator means unknown and is answered with 0 instead of a division.
    if (rate.num == 0 || rate.den == 0) return 0;
    return static_cast<double>(rate.num) / static_cast<double>(rate.den);
}

double CVideoInfo::GetVideoBitrate() const {
    if (!format_) return 0;
    const int64_t container = format_->bit_rate > 0 ? format_->bit_rate : 0;
    // A container rate of 5,000,000 with 192,000 of audio gives 4,808,000. A container without a
    // rate (0) and 128,000 of audio gives a negative difference, answered with 0.
    const int64_t video = container - audio_bitrate_total_;
    return video > 0 ? static_cast<double>(video) : 0.0;
}

int CVideoInfo::GetBitsPerPixel() const { return video_ ? bits_per_pixel(video_->codecpar->format) : 0; }

int CVideoInfo::GetDynamicRange() const {
    if (!video_) return 0;
    const AVCodecParameters* par = video_->codecpar;
    // All three must match; any other combination on a video stream is reported as 1.
    if (par->color_trc == AVCOL_TRC_SMPTE2084 && par->color_space == AVCOL_SPC_BT2020_NCL &&
        par->color_primaries == AVCOL_PRI_BT2020)
        return 2;
    return 1;
}

std::string CVideoInfo::GetVideoCodec() const {
    if (!video_ || !video_->codecpar) return std::string();
    const AVCodecParameters* par = video_->codecpar;
    const uint32_t tag = par->codec_tag;
    if (tag != 0) {
        // The tag's lowest byte becomes the first character, so a tag stored as the bytes
        // 'a','v','c','1' gives "avc1".
        char text[5] = {char(tag & 0xFF), char((tag >> 8) & 0xFF), char((tag >> 16) & 0xFF), char((tag >> 24) & 0xFF),
                        0};
        bool printable = true;
        bool has_zero = false;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == 0) has_zero = true;
            if (c < 0x20 || c > 0x7E) printable = false;
        }
        if (printable) return text;
        // The warning is printed only when one of the bytes is zero; other unprintable tags fall
        // back silently. Either way the decoder's name is returned, "" when FFmpeg has no decoder
        // for the codec.
        if (has_zero) warn_invalid_fourcc(path_);
    }
    return decoder_name(*ffmpeg_, par->codec_id);
}

std::string CVideoInfo::GetVideoProfile() const {
    return video_ ? codec_description(*ffmpeg_, video_->codecpar, true) : std::string();
}

AudioStreamInfo CVideoInfo::audio_info(const AVStream* stream) const {
    const AVCodecParameters* par = stream->codecpar;
    AudioStreamInfo info;
    info.index = stream->index;
    info.format_tag = audio_format_tag(par);
    info.profile = codec_description(*ffmpeg_, par, false);
    info.bitrate = static_cast<double>(audio_bitrate(par));
    info.channels = channel_count(par);
    char layout[512];
    // When describing the layout fails, channel_layout stays "".
    if (ffmpeg_->av_channel_layout_describe(&par->ch_layout, layout, sizeof layout) >= 0) info.channel_layout = layout;
    info.bits_per_sample = par->bits_per_coded_sample;
    info.sample_rate = par->sample_rate;
    const char* sample_format = ffmpeg_->av_get_sample_fmt_name(static_cast<AVSampleFormat>(par->format));
    if (sample_format) info.sample_format = sample_format;
    const AVDictionaryEntry* language = ffmpeg_->av_dict_get(stream->metadata, "language", nullptr, 0);
    info.language = language && language->value ? language->value : "und";
    return info;
}

double CVideoInfo::GetAudioBitrate() const {
    // These getters look only at the first audio stream in the file's stream order;
    // GetAudioStreams covers the others.
    return audio_.empty() ? 0.0 : static_cast<double>(audio_bitrate(audio_.front()->codecpar));
}

uint16_t CVideoInfo::GetAudioFormatTag() const {
    return audio_.empty() ? 0 : audio_format_tag(audio_.front()->codecpar);
}

int CVideoInfo::GetAudioChannels() const { return audio_.empty() ? 0 : channel_count(audio_.front()->codecpar); }

int CVideoInfo::GetAudioSampleRate() const { return audio_.empty() ? 0 : audio_.front()->codecpar->sample_rate; }

int CVideoInfo::GetAudioBitsPerSample() const {
    return audio_.empty() ? 0 : audio_.front()->codecpar->bits_per_coded_sample;
}

std::vector<AudioStreamInfo> CVideoInfo::GetAudioStreams() const {
    std::vector<AudioStreamInfo> streams;
    streams.reserve(audio_.size());
    for (const AVStream* stream : audio_) streams.push_back(audio_info(stream));
    return streams;
}
