#pragma once
// sound: one sound that the engine plays (sound_engine::play2d), with its
// own thread that decodes the source and feeds the output.
//
// Every operation may be called from any thread; they return at once and
// the sound's thread carries them out within a few milliseconds (one
// output step). After stop(), nothing more of the sound is written to the
// output.
//
// Positions are milliseconds of the source: at a playback speed of 2, the
// position runs twice as fast as the clock. The position is that of what
// has been heard (the output's buffer is taken off).
//
// When the sound ends, for whatever reason, its thread marks it finished,
// then calls the stop receiver once (sound_stop_receiver.h) with the cause:
// finished playing (the end of the source was heard; a looped sound never
// ends by itself), stopped by the program (stop(), or the engine went
// away), or source removed (the source or the device failed mid-way).
//
// The engine owns the thread: it starts it and joins it once it ended, and
// its destructor stops and joins every sound's thread. The sound object
// itself lives as long as someone holds it (std::shared_ptr).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/audio_decoder.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_stop_receiver.h"
#include "runtime/thread.h"

namespace platform {

class sound : private pt::thread {
public:
    static constexpr float min_speed = 0.125f;
    static constexpr float max_speed = 8.0f;
    // Frames written to the output in one step (about 23 ms).
    static constexpr int step_frames = 1024;

    ~sound() override;

    const std::string& get_file_name() const { return name_; }
    // Unique within the process; never 0.
    uint64_t serial() const { return serial_; }

    void set_is_paused(bool paused);
    bool get_is_paused() const;
    // Stops the sound for good.
    void stop();
    // The thread has ended (for whatever cause).
    bool is_finished() const;

    // 0 (silent) to 1 (as recorded); outside values are clamped.
    void set_volume(float volume);
    float get_volume() const;
    // The position heard, in milliseconds.
    int64_t get_play_position() const;
    // Goes to the position (milliseconds); false when the source cannot
    // seek or the sound has ended.
    bool set_play_position(int64_t position_ms);
    // 1 is normal; faster or slower changes the pitch too. False (and no
    // change) outside min_speed..max_speed.
    bool set_playback_speed(float speed);
    float get_playback_speed() const;
    // The source's length in milliseconds; -1 when not known.
    int64_t get_play_length() const { return length_ms_; }

    // The receiver told when the sound stops (null: nobody). Set it before
    // the sound can end (start it paused), or the end may go unreported.
    void set_sound_stop_event_receiver(sound_stop_receiver* receiver, void* user_data);

private:
    friend class sound_engine;

    sound(const std::string& name, std::unique_ptr<audio_decoder> decoder, std::unique_ptr<audio_output> output,
          std::shared_ptr<std::atomic<float>> master_volume, bool looped, bool paused);

    void execute() override;
    void apply_gain(const int16_t* in, int16_t* out, std::size_t count, float gain) const;

    const std::string name_;
    const uint64_t serial_;
    const bool looped_;
    const int64_t length_ms_;
    const bool seekable_;
    std::unique_ptr<audio_decoder> decoder_;
    std::unique_ptr<audio_output> output_;
    std::shared_ptr<std::atomic<float>> master_volume_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    // Requests, under lock_.
    bool paused_;
    bool stop_ = false;
    bool seek_pending_ = false;
    int64_t seek_target_ms_ = 0;
    sound_stop_receiver* receiver_ = nullptr;
    void* user_data_ = nullptr;
    // Set with every request, so that a waiting output step returns.
    std::atomic<bool> wake_{false};

    std::atomic<float> volume_{1.0f};
    std::atomic<float> speed_{1.0f};
    std::atomic<int64_t> position_ms_{0};
    std::atomic<bool> finished_{false};
};

}  // namespace platform
