#pragma once
// audio_output: where a sound's samples go. Every output takes 16-bit
// signed stereo frames (left, right interleaved) at 44,100 frames per
// second and plays them at that pace: write() waits while the output is
// full, so a sound's thread is paced by its output.
//
// Outputs:
//   alsa_output  the machine's sound device;
//   null_output  no device: it takes the frames at the pace of a clock
//                and drops them, so that time and positions run as if
//                they were heard.
//
// An output belongs to one sound and is used on that sound's thread only.
// cancel (the sound's "something to do" flag) makes a waiting call return
// early.
#include <atomic>
#include <cstdint>

namespace platform {

class audio_output {
public:
    static constexpr int sample_rate = 44100;
    static constexpr int channels = 2;

    virtual ~audio_output() = default;

    // A short name for the log ("alsa:default", "null").
    virtual const char* name() const = 0;
    // Takes up to `frames` frames (frames * channels samples), waiting at
    // the output's pace: the number taken (fewer when cancel was set while
    // it waited), or -1 when the device failed.
    virtual int write(const int16_t* samples, int frames, const std::atomic<bool>& cancel) = 0;
    // Frames taken but not yet heard.
    virtual int64_t pending_frames() = 0;
    // Holds (true) or goes on with (false) what was taken.
    virtual void set_paused(bool paused) = 0;
    // Forgets what was taken and not yet heard.
    virtual void discard() = 0;
    // Waits until everything taken was heard: true, or false when cancel was
    // set first.
    virtual bool drain(const std::atomic<bool>& cancel) = 0;
};

}  // namespace platform
