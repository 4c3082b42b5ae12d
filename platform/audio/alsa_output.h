#pragma once
// alsa_output: a PCM playback device of ALSA ("default" unless told
// otherwise), opened for 16-bit stereo at 44,100 Hz (ALSA converts when the
// device wants something else) with about 100 ms of buffer.
//
// The device is opened non-blocking and waited on in steps of 10 ms, so a
// stop or a pause is heard within a step. Pausing uses the device's own
// pause when it has one; otherwise what is buffered is dropped (up to the
// buffer's length is skipped). An underrun (the thread was late) is
// recovered silently; any other failure makes write() report -1.
//
// ALSA's own error printing to stderr is switched off; failures go to the
// log.
#include <memory>
#include <string>

#include "platform/audio/audio_output.h"

typedef struct _snd_pcm snd_pcm_t;

namespace platform {

class alsa_output : public audio_output {
public:
    static constexpr unsigned latency_us = 100000;

    // The opened device, or null (failure in *error) when it cannot be
    // opened or set up.
    static std::unique_ptr<alsa_output> open(const std::string& device, std::string* error = nullptr);
    ~alsa_output() override;
    alsa_output(const alsa_output&) = delete;
    alsa_output& operator=(const alsa_output&) = delete;

    const char* name() const override { return name_.c_str(); }
    int write(const int16_t* samples, int frames, const std::atomic<bool>& cancel) override;
    int64_t pending_frames() override;
    void set_paused(bool paused) override;
    void discard() override;
    bool drain(const std::atomic<bool>& cancel) override;

private:
    alsa_output(snd_pcm_t* pcm, const std::string& device);
    // Brings the device back after an underrun or a suspend; false when it
    // cannot be.
    bool recover(int error);

    snd_pcm_t* pcm_;
    std::string name_;
    bool paused_by_device_ = false;
    bool dropped_for_pause_ = false;
};

}  // namespace platform
