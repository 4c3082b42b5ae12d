/*
 * Plays one sound on its own thread: execute() takes chunks from the decoder, scales them by the
 * sound's volume and the master volume, and writes them to the output in steps, while other
 * threads steer it through the setters. Pause, stop and seek requests are written under lock_ and
 * signalled through both changed_ and the atomic wake_, which the output watches as its cancel
 * flag, so a write or drain in progress returns early. Speed and volume are atomics read at each
 * chunk or step. The position is the last seek target plus the source time written, less what the
 * output still holds. When the loop ends, finished_ is set and the stop receiver, if there is one,
 * is told the cause.
 */
#include "platform/audio/sound.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "runtime/logger.h"

namespace platform {

namespace {

// Shared by all sounds; fetch_add gives each sound a distinct serial, even across threads.
std::atomic<uint64_t> next_serial{1};

// Clamps into [0, 1]: 1.5 gives 1 and -0.2 gives 0.
float clamp_unit(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also NaN
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

sound::sound(const std::string& name, std::unique_ptr<audio_decoder> decoder, std::unique_ptr<audio_output> output,
             std::shared_ptr<std::atomic<float>> master_volume, bool looped, bool paused)
    : pt::thread(false),
      name_(name),
      serial_(next_serial.fetch_add(1)),
      looped_(looped),
      length_ms_(decoder->length_ms()),
      seekable_(decoder->seekable()),
      decoder_(std::move(decoder)),
      output_(std::move(output)),
      master_volume_(std::move(master_volume)),
      paused_(paused) {}

// The thread sees stop_, or its decoder fails, and leaves the loop; waitfor() then waits for it
// before the members it uses go away.
sound::~sound() {
    stop();
    waitfor();
}

void sound::set_is_paused(bool paused) {
    std::lock_guard<std::mutex> guard(lock_);
    paused_ = paused;
    wake_.store(true);
    changed_.notify_all();
}

bool sound::get_is_paused() const {
    std::lock_guard<std::mutex> guard(lock_);
    return paused_;
}

// The decoder is told outside the lock, so a decode stuck in a read returns failed, and the loop,
// seeing stop_, reports sound_stopped_by_program.
void sound::stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
        wake_.store(true);
        changed_.notify_all();
    }
    decoder_->request_stop();
}

bool sound::is_finished() const { return finished_.load(); }

void sound::set_volume(float volume) { volume_.store(clamp_unit(volume)); }

float sound::get_volume() const { return volume_.load(); }

int64_t sound::get_play_position() const { return position_ms_.load(); }

// Only records the request, which the thread carries out; the position shows the target at once.
bool sound::set_play_position(int64_t position_ms) {
    if (!seekable_ || finished_.load()) return false;
    if (position_ms < 0) position_ms = 0;
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) return false;
    seek_pending_ = true;
    seek_target_ms_ = position_ms;
    position_ms_.store(position_ms);
    wake_.store(true);
    changed_.notify_all();
    return true;
}

bool sound::set_playback_speed(float speed) {
    if (!(speed >= min_speed && speed <= max_speed)) return false;
    speed_.store(speed);
    return true;
}

float sound::get_playback_speed() const { return speed_.load(); }

void sound::set_sound_stop_event_receiver(sound_stop_receiver* receiver, void* user_data) {
    std::lock_guard<std::mutex> guard(lock_);
    receiver_ = receiver;
    user_data_ = user_data;
}

// At full gain the samples are copied unchanged; otherwise each one is scaled and rounded, so 1000
// at gain 0.25 gives 250.
void sound::apply_gain(const int16_t* in, int16_t* out, std::size_t count, float gain) const {
    if (gain >= 1.0f) {
        std::copy(in, in + count, out);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int16_t>(std::lround(in[i] * gain));
}

void sound::execute() {
    pt::set_thread_name("sound");
    sound_stop_cause cause = sound_finished_playing;
    std::vector<int16_t> chunk;  // decoded, interleaved
    std::size_t done = 0;        // frames of chunk written
    float chunk_speed = 1.0f;
    std::vector<int16_t> scratch(static_cast<std::size_t>(step_frames) * audio_output::channels);
    bool output_paused = false;
    int64_t base_ms = 0;   // where the last seek went
    double played_ms = 0;  // source time written since then

    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock_);
            // Cleared under the lock before the requests are read, so any later request sets it
            // again and cancels the next write.
            wake_.store(false);
            if (stop_) {
                cause = sound_stopped_by_program;
                break;
            }
            if (seek_pending_) {
                const int64_t target = seek_target_ms_;
                seek_pending_ = false;
                // The lock is released before the output and decoder are touched, so requests are
                // not held up.
                guard.unlock();
                output_->discard();
                chunk.clear();
                done = 0;
                // When the seek fails, the old base stays and the position goes back to the
                // tracked one.
                if (decoder_->seek(target)) {
                    base_ms = target;
                    played_ms = 0;
                }
                position_ms_.store(base_ms + static_cast<int64_t>(played_ms));
                continue;
            }
            if (paused_) {
                if (!output_paused) {
                    output_->set_paused(true);
                    output_paused = true;
                }
                changed_.wait(guard, [this] { return !paused_ || stop_ || seek_pending_; });
                continue;
            }
        }
        if (output_paused) {
            output_->set_paused(false);
            output_paused = false;
        }

        // A chunk is decoded only once the previous one is fully written. The decoder is asked for
        // 44,100 / speed frames per second, so at speed 2 it gives 22,050, which sound twice as
        // fast when played at 44,100 Hz.
        if (done * audio_output::channels >= chunk.size()) {
            const float speed = speed_.load();
            const int rate = static_cast<int>(std::lround(audio_output::sample_rate / speed));
            const audio_decoder::result r = decoder_->decode(chunk, rate);
            done = 0;
            chunk_speed = speed;
            if (r == audio_decoder::failed) {
                std::lock_guard<std::mutex> guard(lock_);
                cause = stop_ ? sound_stopped_by_program : sound_source_removed;
                break;
            }
            if (r == audio_decoder::at_end) {
                if (looped_ && decoder_->seek(0)) {
                    base_ms = 0;
                    played_ms = 0;
                    continue;
                }
                // The chunk is empty, so after the request is handled the next pass decodes at_end
                // again.
                if (!output_->drain(wake_)) continue;  // a request came first
                position_ms_.store(base_ms + static_cast<int64_t>(played_ms));
                cause = sound_finished_playing;
                break;
            }
        }

        const std::size_t left = chunk.size() / audio_output::channels - done;
        const int n = static_cast<int>(std::min<std::size_t>(left, step_frames));
        const float gain = volume_.load() * clamp_unit(master_volume_ ? master_volume_->load() : 1.0f);
        apply_gain(chunk.data() + done * audio_output::channels, scratch.data(),
                   static_cast<std::size_t>(n) * audio_output::channels, gain);
        const int taken = output_->write(scratch.data(), n, wake_);
        if (taken < 0) {
            LOG_WARN << "Sound output " << output_->name() << " failed while playing " << name_;
            cause = sound_source_removed;
            break;
        }
        done += static_cast<std::size_t>(taken);
        // Each frame written stands for speed / 44,100 s of source, so 4,410 frames at speed 2
        // advance 200 ms.
        played_ms += taken * static_cast<double>(chunk_speed) * 1000.0 / audio_output::sample_rate;
        const double pending_ms =
            static_cast<double>(output_->pending_frames()) * chunk_speed * 1000.0 / audio_output::sample_rate;
        // A seek asked meanwhile has set the position already: it stays
        // until the seek is carried out.
        std::lock_guard<std::mutex> guard(lock_);
        if (!seek_pending_) position_ms_.store(base_ms + static_cast<int64_t>(std::max(0.0, played_ms - pending_ms)));
    }

    // Unless the sound ended by draining, what the output still holds is dropped.
    if (cause != sound_finished_playing) output_->discard();
    sound_stop_receiver* receiver;
    void* user_data;
    {
        std::lock_guard<std::mutex> guard(lock_);
        finished_.store(true);
        receiver = receiver_;
        user_data = user_data_;
    }
    if (receiver) receiver->on_sound_stopped(*this, cause, user_data);
}

}  // namespace platform
