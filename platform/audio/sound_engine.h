#pragma once
// sound_engine: the local player's sound engine. It plays sounds by name:
// the name is opened through the file factories that were added (the
// newest first), else as a local file; FFmpeg decodes it (audio_decoder.h)
// and an output of the engine's kind plays it, each sound on a thread of
// its own (sound.h).
//
//   auto engine = platform::sound_engine::create();  // ALSA, or silence
//   engine->add_file_factory(factory);
//   auto s = engine->play2d("/music/a.mp3", false, true);  // null: cannot play
//   s->set_sound_stop_event_receiver(receiver, nullptr);
//   s->set_is_paused(false);
//
// Outputs: create() opens the machine's sound device (ALSA "default") for
// every sound; when the machine has none at all, it plays on the null
// output on the real clock (logged once at warning level), so that the
// player still runs and keeps time. create_null() is the null output on a
// clock the caller gives (tests); create_alsa() fails without a device.
//
// Volume: the master volume (0 to 1) multiplies every sound's own volume.
//
// Threads: any thread may use the engine; its destructor stops every sound
// that still plays and waits for their threads (each ends within one
// output step), so no stop receiver is called after it returned. Sounds
// held elsewhere stay valid objects, finished and silent.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_clock.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound.h"
#include "platform/audio/sound_file_factory.h"

namespace platform {

class sound_engine {
public:
    using output_factory = std::function<std::unique_ptr<audio_output>(std::string* error)>;

    // The machine's sound device, or the null output on the real clock
    // when there is none (see above). Never null.
    static std::unique_ptr<sound_engine> create(const std::string& device = "default");
    // ALSA only: null (the reason in *error) when the device cannot be opened.
    static std::unique_ptr<sound_engine> create_alsa(const std::string& device = "default",
                                                     std::string* error = nullptr);
    // The null output on the clock given.
    static std::unique_ptr<sound_engine> create_null(std::shared_ptr<audio_clock> clock);

    explicit sound_engine(output_factory outputs, std::string output_kind);
    ~sound_engine();
    sound_engine(const sound_engine&) = delete;
    sound_engine& operator=(const sound_engine&) = delete;

    // "alsa:default", "null".
    const std::string& output_kind() const { return output_kind_; }

    void set_sound_volume(float volume);
    float get_sound_volume() const;

    void add_file_factory(std::shared_ptr<sound_file_factory> factory);

    // Plays the named source once (looped: again and again), started paused
    // when asked. The sound, or null when the source cannot be opened, holds
    // no audio that can be decoded, or no output can be opened (the reason
    // is logged at warning level).
    std::shared_ptr<sound> play2d(const std::string& name, bool looped, bool start_paused);

    // Sounds whose threads have not been joined yet.
    std::size_t sound_count();

private:
    std::unique_ptr<sound_file_reader> open_source(const std::string& name);
    // Joins the threads of the sounds that ended; under lock_.
    void reap();

    output_factory outputs_;
    const std::string output_kind_;
    std::shared_ptr<std::atomic<float>> master_volume_;
    std::mutex lock_;
    std::vector<std::shared_ptr<sound_file_factory>> factories_;  // newest last
    std::vector<std::shared_ptr<sound>> sounds_;
};

}  // namespace platform
