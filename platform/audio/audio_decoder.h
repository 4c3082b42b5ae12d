#pragma once
// audio_decoder: FFmpeg's demuxers and decoders over a sound_file_reader,
// giving 16-bit signed stereo frames at the rate asked (44,100 Hz plays at
// normal speed; a lower rate plays faster, a higher one slower).
//
// Safe opening: FFmpeg reads only through the reader (a custom I/O
// context); it may open nothing else, neither a file nor a URL named
// inside the data (playlist formats such as HLS, DASH and concat are not
// even probed), and probing reads at most a few megabytes.
//
// Sound formats: a stream (or a decoded frame) whose sample rate lies
// outside 8,000-384,000 Hz or that has no channel or more than 8 is refused
// before any buffer is sized from it: what no sound device takes is a
// damaged or hostile file, and a header claiming 1 Hz would otherwise ask
// the resampler for gigabytes.
//
// Used on one thread (the sound's), except request_stop().
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_file_reader.h"

namespace platform {

class audio_decoder {
public:
    enum result { decoded, at_end, failed };

    static constexpr int min_sample_rate = 8000;
    static constexpr int max_sample_rate = 384000;
    static constexpr int max_channels = 8;
    // Whether a sound of this rate (Hz) and channel count can be played.
    static bool playable_format(int sample_rate, int channels);

    audio_decoder();
    ~audio_decoder();
    audio_decoder(const audio_decoder&) = delete;
    audio_decoder& operator=(const audio_decoder&) = delete;

    // Opens the source's best audio stream; false (with the reason in
    // *error) when the source holds none that can be decoded.
    bool open(std::unique_ptr<sound_file_reader> reader, std::string* error = nullptr);
    // Whether seek() can work (the source can seek).
    bool seekable() const;
    // The stream's length in milliseconds; -1 when not known.
    int64_t length_ms() const;

    // The next piece of sound, replacing the contents of `samples`
    // (interleaved left/right) at out_rate frames per second: decoded (at
    // least one frame), at_end (the stream is over; again at every later
    // call), or failed (the source failed or was stopped).
    result decode(std::vector<int16_t>& samples, int out_rate);
    // Goes to the position (milliseconds from the start); the next decode
    // starts there. False when the source cannot seek.
    bool seek(int64_t position_ms);

    // Any thread: ends the work at the next read (decode then fails).
    void request_stop();

private:
    struct state;
    std::unique_ptr<state> s_;
};

}  // namespace platform
