/*
 * Wraps FFmpeg demuxing and decoding in a private state that open() builds step by step: an I/O
 * context that reads only through the sound_file_reader, a format context held to whitelists, the
 * chosen audio stream's codec context, and one packet and one frame. decode() alternates between
 * taking frames the decoder has ready and reading packets into it, and converts each frame through
 * a resampler that is rebuilt whenever the frame's rate, format or layout changes. seek() moves
 * the demuxer, flushes the codec, drops the resampler and records a target, so that convert()
 * trims the samples before it. The flags input_done, ended and broken carry decode's progress from
 * one call to the next; stop is the only field written from another thread.
 */
#include "platform/audio/audio_decoder.h"

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/ffmpeg_api.h"
#include "platform/ffmpeg_library.h"

namespace platform {

namespace {

// Size of the buffer given to avio_alloc_context; it comes from av_malloc because the destructor
// frees it with av_freep.
constexpr int io_buffer_size = 32768;
// How much the format probe and the stream scan may read and analyse.
constexpr const char* probe_size = "5000000";        // bytes
constexpr const char* analyze_duration = "5000000";  // microseconds

// When av_strerror cannot describe the code, the text falls back to the bare number, so the buffer
// is always filled before it is returned.
std::string av_error_text(const ffmpeg_api& av, int code) {
    char buffer[256];
    if (av.av_strerror(code, buffer, sizeof buffer) < 0) std::snprintf(buffer, sizeof buffer, "error %d", code);
    return buffer;
}

// A demuxer that tries to open another resource gets "operation not
// permitted": the reader is the only input.
int refuse_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

}  // namespace

// Everything the decoder owns, kept behind a pointer so that the header needs no FFmpeg types; the
// raw pointers stay null until open() makes them, and only the destructor frees them.
struct audio_decoder::state {
    // Held from open to the end (declared first, so it ends last): FFmpeg
    // stays loaded while the contexts below live.
    ffmpeg_library::lease av;
    // Set by open(); read_packet and seek_packet use it as the only source of bytes.
    std::unique_ptr<sound_file_reader> reader;
    // Written by request_stop() from any thread; read by read_packet and decode().
    std::atomic<bool> stop{false};
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Index of the chosen audio stream in format->streams; -1 until open() finds one.
    int stream = -1;
    bool input_done = false;  // the flush packet was sent
    // Once set, decode() returns at_end at once until seek() clears it.
    bool ended = false;
    // Once set, decode() always returns failed and seek() refuses.
    bool broken = false;
    // The resampler's setup.
    int swr_out_rate = 0;
    // The input rate, format and layout the current swr was built for; setup_resampler compares
    // each frame against them.
    int swr_in_rate = 0;
    int swr_in_format = -1;
    // Owns a copy of a layout, so it must be uninit'd before it is overwritten or destroyed.
    AVChannelLayout swr_in_layout{};
    // After a seek: frames before this time (ms, stream time) are dropped.
    int64_t skip_until_ms = -1;

    // Frees what open() made, also after open() failed partway; the I/O context goes last because
    // the format context reads through it.
    ~state() {
        if (!av) return;  // nothing was made
        av->swr_free(&swr);
        av->av_channel_layout_uninit(&swr_in_layout);
        av->av_frame_free(&frame);
        av->av_packet_free(&packet);
        av->avcodec_free_context(&codec);
        if (format) av->avformat_close_input(&format);  // does not free a custom I/O context
        if (io) {
            // The buffer is freed through io->buffer, the one the context holds now, rather than
            // the pointer open() allocated.
            av->av_freep(&io->buffer);
            av->avio_context_free(&io);
        }
    }

    // Maps the reader's results onto FFmpeg codes: a stop request gives AVERROR_EXIT before
    // anything is read, a negative count gives an I/O error and zero gives end of file, so FFmpeg
    // never receives a zero-length read.
    static int read_packet(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<state*>(opaque);
        if (self->stop.load()) return AVERROR_EXIT;
        const int n = self->reader->read(buffer, size);
        if (n < 0) return AVERROR(EIO);
        if (n == 0) return AVERROR_EOF;
        return n;
    }

    // Installed only when the reader reports a size. AVSEEK_SIZE answers with that size; the three
    // whence modes map onto the reader's absolute or relative seek, and success returns the new
    // position. Example: SEEK_END with offset -128 on a 1000-byte source seeks to 872.
    static int64_t seek_packet(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<state*>(opaque);
        sound_file_reader& r = *self->reader;
        const int64_t size = r.get_size();
        // AVSEEK_FORCE is masked off so that the mode beneath it is what gets matched.
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return size > 0 ? size : AVERROR(ENOSYS);
            case SEEK_SET:
                if (!r.seek(offset, false)) return AVERROR(EIO);
                break;
            case SEEK_CUR:
                if (!r.seek(offset, true)) return AVERROR(EIO);
                break;
            case SEEK_END:
                if (size <= 0 || !r.seek(size + offset, false)) return AVERROR(EIO);
                break;
            default:
                return AVERROR(EINVAL);
        }
        return r.get_position();
    }

    // Subtracted from frame times so that they share their zero with seek targets, which count
    // from the start.
    int64_t stream_start_ms() const {
        const AVStream* st = format->streams[stream];
        if (st->start_time == AV_NOPTS_VALUE) return 0;
        return av->av_rescale_q(st->start_time, st->time_base, AVRational{1, 1000});
    }

    // Keeps the resampler when the output rate and the frame's rate, format and layout are all
    // unchanged, so the samples it buffers carry over between frames; otherwise builds a new one.
    bool setup_resampler(const AVFrame* f, int out_rate) {
        const bool same = swr && swr_out_rate == out_rate && swr_in_rate == f->sample_rate &&
                          swr_in_format == f->format &&
                          av->av_channel_layout_compare(&swr_in_layout, &f->ch_layout) == 0;
        if (same) return true;
        av->swr_free(&swr);
        av->av_channel_layout_uninit(&swr_in_layout);
        AVChannelLayout in_layout{};
        // A layout whose order is unspecified is replaced by the default layout for its channel
        // count, so swr always gets a usable input layout.
        if (f->ch_layout.nb_channels > 0 && f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
            av->av_channel_layout_copy(&in_layout, &f->ch_layout);
        } else {
            av->av_channel_layout_default(&in_layout, f->ch_layout.nb_channels > 0 ? f->ch_layout.nb_channels : 2);
        }
        AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
        int rc = av->swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, out_rate, &in_layout,
                                         static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
        // in_layout was needed only by swr_alloc_set_opts2; releasing it before the result is
        // checked frees it on every path.
        av->av_channel_layout_uninit(&in_layout);
        // On failure swr is left null, so the next frame tries a fresh setup.
        if (rc < 0 || !swr || av->swr_init(swr) < 0) {
            av->swr_free(&swr);
            return false;
        }
        swr_out_rate = out_rate;
        swr_in_rate = f->sample_rate;
        swr_in_format = f->format;
        // Copied from the frame's own layout rather than from in_layout, so that the comparison
        // above matches the next frame with that same layout.
        av->av_channel_layout_copy(&swr_in_layout, &f->ch_layout);
        return true;
    }

    // Converts the frame into samples (appending); false when it cannot.
    bool convert(const AVFrame* f, int out_rate, std::vector<int16_t>& samples) {
        if (f->nb_samples <= 0) return true;
        // A stream may change its format midway: checked again per frame.
        if (!playable_format(f->sample_rate, f->ch_layout.nb_channels)) return false;
        if (!setup_resampler(f, out_rate)) return false;
        // An upper bound for this input plus whatever swr still holds; the vector grows by that
        // many stereo frames (two samples each) and is then cut back to the count actually
        // produced.
        const int capacity = av->swr_get_out_samples(swr, f->nb_samples);
        if (capacity <= 0) return true;
        const std::size_t old = samples.size();
        samples.resize(old + static_cast<std::size_t>(capacity) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + old);
        const int n =
            av->swr_convert(swr, &out, capacity, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (n < 0) {
            samples.resize(old);
            return false;
        }
        samples.resize(old + static_cast<std::size_t>(n) * 2);
        // Trim what lies before a seek target.
        if (skip_until_ms >= 0 && f->best_effort_timestamp != AV_NOPTS_VALUE) {
            const AVStream* st = format->streams[stream];
            const int64_t start_ms =
                av->av_rescale_q(f->best_effort_timestamp, st->time_base, AVRational{1, 1000}) - stream_start_ms();
            if (start_ms < skip_until_ms) {
                // Example: a frame starting at 900 ms with a target of 1000 ms at 44,100 Hz drops
                // 100 * 44100 / 1000 = 4410 frames, which is 8820 samples.
                const int64_t drop = (skip_until_ms - start_ms) * out_rate / 1000;
                const std::size_t drop_samples =
                    std::min<std::size_t>(static_cast<std::size_t>(drop) * 2, samples.size() - old);
                samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(old),
                              samples.begin() + static_cast<std::ptrdiff_t>(old + drop_samples));
                // When the drop covered the whole frame, skipping goes on into the next frame;
                // once a frame reaches past the target, skipping stops.
                if (drop_samples < static_cast<std::size_t>(n) * 2) skip_until_ms = -1;
            } else {
                skip_until_ms = -1;
            }
        }
        return true;
    }

    // What the resampler still holds at the end of the stream.
    void flush_resampler(std::vector<int16_t>& samples) {
        // Without a resampler nothing is buffered.
        if (!swr) return;
        const int capacity = av->swr_get_out_samples(swr, 0);
        if (capacity <= 0) return;
        const std::size_t old = samples.size();
        samples.resize(old + static_cast<std::size_t>(capacity) * 2);
        uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + old);
        // A null input asks swr for what it still holds; a negative result leaves the vector as it
        // was.
        const int n = av->swr_convert(swr, &out, capacity, nullptr, 0);
        samples.resize(old + static_cast<std::size_t>(n > 0 ? n : 0) * 2);
    }
};

// Both bounds are inclusive: 8,000 and 384,000 Hz pass, as do 1 and 8 channels.
bool audio_decoder::playable_format(int sample_rate, int channels) {
    return sample_rate >= min_sample_rate && sample_rate <= max_sample_rate && channels >= 1 &&
           channels <= max_channels;
}

audio_decoder::audio_decoder() : s_(new state) {}

audio_decoder::~audio_decoder() = default;

// The reader is told as well, because a read already in progress does not look at the flag.
void audio_decoder::request_stop() {
    s_->stop.store(true);
    if (s_->reader) s_->reader->interrupt();
}

// Each step fails with a reason and leaves the half-made state for the destructor. The order
// matters: the library lease first, then the I/O context, the format context tied to it, probing,
// the choice of stream, and last the codec.
bool audio_decoder::open(std::unique_ptr<sound_file_reader> reader, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (!reader) return fail("no source");
    state& s = *s_;
    s.reader = std::move(reader);
    std::string why;
    // Every later av-> call goes through this lease.
    s.av = ffmpeg_library::acquire(&why);
    if (!s.av) return fail(why);

    auto* buffer = static_cast<unsigned char*>(s.av->av_malloc(io_buffer_size));
    if (!buffer) return fail(av_error_text(*s.av, AVERROR(ENOMEM)));
    // A source with no known size is read straight through: it gets no seek callback and is marked
    // unseekable, which also makes seekable() false.
    const bool can_seek = s.reader->get_size() > 0;
    s.io = s.av->avio_alloc_context(buffer, io_buffer_size, 0, &s, &state::read_packet, nullptr,
                                    can_seek ? &state::seek_packet : nullptr);
    if (!s.io) {
        s.av->av_free(buffer);
        return fail(av_error_text(*s.av, AVERROR(ENOMEM)));
    }
    s.io->seekable = can_seek ? AVIO_SEEKABLE_NORMAL : 0;

    s.format = s.av->avformat_alloc_context();
    if (!s.format) return fail(av_error_text(*s.av, AVERROR(ENOMEM)));
    s.format->pb = s.io;
    // With AVFMT_FLAG_CUSTOM_IO set, avformat_close_input leaves pb alone, and the destructor
    // frees it; io_open is replaced so that any nested open fails.
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = refuse_open;

    AVDictionary* options = nullptr;
    // No protocol may be used and only the lease's allowed demuxers may be probed; the two sizes
    // cap how much probing reads.
    s.av->av_dict_set(&options, "protocol_whitelist", "none", 0);
    s.av->av_dict_set(&options, "format_whitelist", s.av.allowed_demuxers().c_str(), 0);
    s.av->av_dict_set(&options, "probesize", probe_size, 0);
    s.av->av_dict_set(&options, "analyzeduration", analyze_duration, 0);
    // The name only helps the probe (by its extension); nothing opens it.
    const std::string name = s.reader->get_file_name();
    int rc = s.av->avformat_open_input(&s.format, name.c_str(), nullptr, &options);  // frees the context on failure
    // Whatever options the demuxer did not consume stay in the dictionary, so it is freed on
    // either outcome.
    s.av->av_dict_free(&options);
    // After a failure s.format was freed and set to null, so the destructor skips it.
    if (rc != 0) return fail("cannot open: " + av_error_text(*s.av, rc));

    rc = s.av->avformat_find_stream_info(s.format, nullptr);
    if (rc < 0) return fail("cannot read the streams: " + av_error_text(*s.av, rc));

    const AVCodec* decoder = nullptr;
    s.stream = s.av->av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (s.stream < 0 || !decoder) return fail("no audio stream that can be decoded");
    const AVCodecParameters* format = s.format->streams[s.stream]->codecpar;
    // Checked before the codec is opened, so a bogus rate or channel count never reaches the
    // resampler.
    if (!playable_format(format->sample_rate, format->ch_layout.nb_channels)) {
        return fail("no sound device plays " + std::to_string(format->sample_rate) + " Hz with " +
                    std::to_string(format->ch_layout.nb_channels) + " channel(s)");
    }
    // The demuxer then drops the packets of every other stream.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (static_cast<int>(i) != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
    }

    s.codec = s.av->avcodec_alloc_context3(decoder);
    if (!s.codec) return fail(av_error_text(*s.av, AVERROR(ENOMEM)));
    rc = s.av->avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar);
    if (rc < 0) return fail(av_error_text(*s.av, rc));
    // Gives the decoder the stream's time base, in which best_effort_timestamp is expressed;
    // convert() rescales it from that base to trim after a seek.
    s.codec->pkt_timebase = s.format->streams[s.stream]->time_base;
    s.codec->thread_count = 1;
    rc = s.av->avcodec_open2(s.codec, decoder, nullptr);
    if (rc < 0) return fail("cannot open the decoder: " + av_error_text(*s.av, rc));

    s.packet = s.av->av_packet_alloc();
    s.frame = s.av->av_frame_alloc();
    if (!s.packet || !s.frame) return fail(av_error_text(*s.av, AVERROR(ENOMEM)));
    return true;
}

bool audio_decoder::seekable() const { return s_->io && (s_->io->seekable & AVIO_SEEKABLE_NORMAL) != 0; }

// The stream's own duration is preferred, rescaled from its time base; otherwise the container's
// duration, which is in microseconds, so 180,500,000 gives 180,500 ms.
int64_t audio_decoder::length_ms() const {
    const state& s = *s_;
    if (!s.format || s.stream < 0) return -1;
    const AVStream* st = s.format->streams[s.stream];
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        return s.av->av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
    if (s.format->duration != AV_NOPTS_VALUE && s.format->duration > 0) return s.format->duration / 1000;
    return -1;
}

// A frame that converts to no samples (empty, or wholly skipped after a seek) does not end the
// call; the loop goes on to the next one.
audio_decoder::result audio_decoder::decode(std::vector<int16_t>& samples, int out_rate) {
    state& s = *s_;
    samples.clear();
    if (s.broken || !s.codec) return failed;
    if (s.ended) return at_end;
    // Zero or a negative rate falls back to normal speed.
    if (out_rate <= 0) out_rate = 44100;
    for (;;) {
        if (s.stop.load()) return failed;
        int rc = s.av->avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0) {
            const bool ok = s.convert(s.frame, out_rate, samples);
            s.av->av_frame_unref(s.frame);
            if (!ok) {
                s.broken = true;
                return failed;
            }
            if (!samples.empty()) return decoded;
            continue;
        }
        if (rc == AVERROR_EOF) {
            s.flush_resampler(samples);
            s.ended = true;
            return samples.empty() ? at_end : decoded;
        }
        if (rc != AVERROR(EAGAIN)) {
            s.broken = true;
            return failed;
        }
        if (s.input_done) {
            // The decoder wants more after the flush packet: nothing more comes.
            s.ended = true;
            return at_end;
        }
        rc = s.av->av_read_frame(s.format, s.packet);
        if (rc < 0) {
            // io->error tells a failing reader apart from one that merely reached its end.
            const bool io_failed = s.io->error < 0 && s.io->error != AVERROR_EOF;
            // A demuxer that meets damaged data at the end ends the stream
            // there; only a failing source (or a stop) is a failure.
            if (s.stop.load() || io_failed) {
                s.broken = true;
                return failed;
            }
            // The null packet starts draining: the frames the decoder still holds come out of
            // receive_frame until AVERROR_EOF.
            s.av->avcodec_send_packet(s.codec, nullptr);
            s.input_done = true;
            continue;
        }
        if (s.packet->stream_index == s.stream) {
            // A damaged packet is skipped; the next one decodes again.
            s.av->avcodec_send_packet(s.codec, s.packet);
        }
        // Unref'd in every case, so that the next av_read_frame can reuse the packet.
        s.av->av_packet_unref(s.packet);
    }
}

// Turns milliseconds into AV_TIME_BASE units plus the container's start time, and asks for a
// keyframe at or before the target, then for any frame if that fails; convert() trims from the
// landing point up to the target. Example: 2,500 ms becomes 2,500,000 plus start_time.
bool audio_decoder::seek(int64_t position_ms) {
    state& s = *s_;
    if (!s.codec || s.broken || !seekable()) return false;
    if (position_ms < 0) position_ms = 0;
    int64_t target = s.av->av_rescale(position_ms, AV_TIME_BASE, 1000);
    if (s.format->start_time != AV_NOPTS_VALUE) target += s.format->start_time;
    if (s.av->avformat_seek_file(s.format, -1, std::numeric_limits<int64_t>::min(), target, target, 0) < 0 &&
        s.av->avformat_seek_file(s.format, -1, std::numeric_limits<int64_t>::min(), target, target, AVSEEK_FLAG_ANY) <
            0)
        return false;
    // Flushing drops frames decoded before the seek; freeing swr discards samples from the old
    // position, and the next frame builds a new resampler.
    s.av->avcodec_flush_buffers(s.codec);
    s.av->swr_free(&s.swr);
    s.swr_out_rate = 0;
    // Clearing these lets a stream that had ended play again, which looping relies on.
    s.input_done = false;
    s.ended = false;
    s.skip_until_ms = position_ms;
    return true;
}

}  // namespace platform
