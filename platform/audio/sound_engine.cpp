/*
 * Turns names into playing sounds. play2d opens the source through the newest factory that accepts
 * the name (else a local file), then a decoder and a fresh output, and registers and starts the
 * sound under lock_. sounds_ holds each sound whose thread is not yet joined. reap() runs under
 * lock_ in play2d and sound_count() and joins only finished threads. The destructor takes the
 * whole list out before stopping and joining.
 */
#include "platform/audio/sound_engine.h"

#include "platform/audio/alsa_output.h"
#include "platform/audio/local_file_reader.h"
#include "platform/audio/null_output.h"
#include "platform/audio/steady_audio_clock.h"
#include "runtime/logger.h"

namespace platform {

// A missing ALSA device is not an error here: the reason is logged and the null output runs on the
// real clock, so the result is never null.
std::unique_ptr<sound_engine> sound_engine::create(const std::string& device) {
    std::string error;
    if (auto engine = create_alsa(device, &error)) return engine;
    LOG_WARN << "No sound device (ALSA \"" << device << "\": " << error << "); playing without sound output";
    return create_null(std::make_shared<steady_audio_clock>());
}

std::unique_ptr<sound_engine> sound_engine::create_alsa(const std::string& device, std::string* error) {
    // The device is opened once to see that it exists, then by each sound.
    if (!alsa_output::open(device, error)) return nullptr;
    // The lambda keeps its own copy of the device name, so each play2d opens a separate output on
    // the same device, and its failure reason lands in play2d's error string.
    return std::make_unique<sound_engine>(
        [device](std::string* why) -> std::unique_ptr<audio_output> { return alsa_output::open(device, why); },
        "alsa:" + device);
}

std::unique_ptr<sound_engine> sound_engine::create_null(std::shared_ptr<audio_clock> clock) {
    // A null clock is replaced by the steady clock rather than refused.
    if (!clock) clock = std::make_shared<steady_audio_clock>();
    return std::make_unique<sound_engine>(
        [clock](std::string*) -> std::unique_ptr<audio_output> { return std::make_unique<null_output>(clock); },
        "null");
}

sound_engine::sound_engine(output_factory outputs, std::string output_kind)
    : outputs_(std::move(outputs)),
      output_kind_(std::move(output_kind)),
      master_volume_(std::make_shared<std::atomic<float>>(1.0f)) {}

sound_engine::~sound_engine() {
    // The list is swapped out under lock_ and then stopped and joined with lock_ released. Every
    // sound is told to stop before any is joined, so the threads wind down together rather than
    // one after another.
    std::vector<std::shared_ptr<sound>> sounds;
    {
        std::lock_guard<std::mutex> guard(lock_);
        sounds.swap(sounds_);
    }
    for (auto& s : sounds) s->stop();
    for (auto& s : sounds) s->waitfor();
}

void sound_engine::set_sound_volume(float volume) {
    // The negated test also turns NaN into 0, since NaN >= 0 is false; for example -0.5 gives 0
    // and 1.7 gives 1.
    if (!(volume >= 0.0f)) volume = 0.0f;
    if (volume > 1.0f) volume = 1.0f;
    master_volume_->store(volume);
}

float sound_engine::get_sound_volume() const { return master_volume_->load(); }

void sound_engine::add_file_factory(std::shared_ptr<sound_file_factory> factory) {
    if (!factory) return;
    std::lock_guard<std::mutex> guard(lock_);
    factories_.push_back(std::move(factory));
}

std::unique_ptr<sound_file_reader> sound_engine::open_source(const std::string& name) {
    // The list is copied under lock_ so that create_file_reader runs unlocked; a factory added
    // meanwhile is seen only by later calls.
    std::vector<std::shared_ptr<sound_file_factory>> factories;
    {
        std::lock_guard<std::mutex> guard(lock_);
        factories = factories_;
    }
    // Walked from the back, so if factories A then B were added, B is asked first, A next, and the
    // local reader only when both return null.
    for (auto it = factories.rbegin(); it != factories.rend(); ++it) {
        if (auto reader = (*it)->create_file_reader(name)) return reader;
    }
    return std::make_unique<local_file_reader>(name);
}

void sound_engine::reap() {
    for (auto it = sounds_.begin(); it != sounds_.end();) {
        // Only a thread that has returned from its stop receiver is joined:
        // a receiver may wait for the thread that calls play2d.
        if ((*it)->get_finished()) {
            (*it)->waitfor();
            // erase returns the next element, so no sound is skipped.
            it = sounds_.erase(it);
        } else {
            ++it;
        }
    }
}

std::size_t sound_engine::sound_count() {
    std::lock_guard<std::mutex> guard(lock_);
    reap();
    return sounds_.size();
}

std::shared_ptr<sound> sound_engine::play2d(const std::string& name, bool looped, bool start_paused) {
    auto decoder = std::make_unique<audio_decoder>();
    std::string error;
    if (!decoder->open(open_source(name), &error)) {
        LOG_WARN << "Cannot play " << name << ": " << error;
        return nullptr;
    }
    // An engine made with an empty factory function gets no output and fails like a missing
    // device.
    std::unique_ptr<audio_output> output = outputs_ ? outputs_(&error) : nullptr;
    if (!output) {
        LOG_WARN << "Cannot play " << name << ": no sound output (" << error << ")";
        return nullptr;
    }
    // The constructor is private with sound_engine as friend, which std::make_shared cannot reach,
    // so plain new is used.
    std::shared_ptr<sound> s(
        new sound(name, std::move(decoder), std::move(output), master_volume_, looped, start_paused));
    // Listing the sound and starting its thread under the same lock_ means the destructor, which
    // takes the list under lock_, always sees and joins a started sound.
    std::lock_guard<std::mutex> guard(lock_);
    reap();
    sounds_.push_back(s);
    s->start();
    return s;
}

}  // namespace platform
