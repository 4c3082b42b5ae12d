/*
 * Plays interleaved 16-bit samples through an ALSA PCM opened non-blocking, with channels,
 * sample_rate and latency_us fixed at open. write feeds frames only as fast as the device has
 * room, waiting in 10 ms polls, and recover restarts the stream after errors such as underruns
 * through snd_pcm_recover. Pausing uses the device's pause on a running stream, else drops the
 * buffer; two flags record which was done so unpausing undoes it. drain polls the remaining delay
 * until it reaches zero or cancel is set.
 */
#include "platform/audio/alsa_output.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "runtime/logger.h"

namespace platform {

namespace {

// ALSA prints its errors to stderr unless told otherwise.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

void silence_alsa() {
    static std::once_flag once;
    // The error handler is global to the ALSA library, so it is set once per process.
    std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa_errors); });
}

}  // namespace

std::unique_ptr<alsa_output> alsa_output::open(const std::string& device, std::string* error) {
    silence_alsa();
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        if (error) *error = snd_strerror(rc);
        return nullptr;
    }
    // The argument 1 allows ALSA to resample in software when the device lacks sample_rate.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, channels, sample_rate, 1,
                            latency_us);
    if (rc < 0) {
        if (error) *error = snd_strerror(rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::unique_ptr<alsa_output>(new alsa_output(pcm, device));
}

alsa_output::alsa_output(snd_pcm_t* pcm, const std::string& device) : pcm_(pcm), name_("alsa:" + device) {}

alsa_output::~alsa_output() {
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
}

bool alsa_output::recover(int error) {
    // In non-blocking mode -EAGAIN only means no room yet, so the caller simply tries again.
    if (error == -EAGAIN) return true;
    // The last argument keeps snd_pcm_recover from printing its own messages.
    const int rc = snd_pcm_recover(pcm_, error, 1);
    if (rc < 0) {
        LOG_WARN << "Sound device " << name_ << " failed: " << snd_strerror(rc);
        return false;
    }
    return true;
}

int alsa_output::write(const int16_t* samples, int frames, const std::atomic<bool>& cancel) {
    int taken = 0;
    while (taken < frames) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
        if (avail < 0) {
            if (!recover(static_cast<int>(avail))) return -1;
            continue;
        }
        if (avail == 0) {
            // Cancel is checked only while waiting or after a write, so the count returned may be
            // below frames.
            if (cancel.load()) break;
            const int rc = snd_pcm_wait(pcm_, 10);
            if (rc < 0 && !recover(rc)) return -1;
            continue;
        }
        const snd_pcm_uframes_t piece =
            static_cast<snd_pcm_uframes_t>(std::min<snd_pcm_sframes_t>(avail, frames - taken));
        // Samples are interleaved, so frame n starts at sample n * channels.
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples + static_cast<std::size_t>(taken) * channels, piece);
        if (n < 0) {
            if (!recover(static_cast<int>(n))) return -1;
            continue;
        }
        taken += static_cast<int>(n);
        if (cancel.load()) break;
    }
    return taken;
}

int64_t alsa_output::pending_frames() {
    snd_pcm_sframes_t delay = 0;
    // A failed query or a negative delay counts as nothing pending.
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return delay;
}

void alsa_output::set_paused(bool paused) {
    if (paused) {
        if (paused_by_device_ || dropped_for_pause_) return;
        // The device's pause needs a running stream that supports it; otherwise dropping discards
        // whatever was buffered.
        if (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && snd_pcm_pause(pcm_, 1) == 0) {
            paused_by_device_ = true;
        } else {
            snd_pcm_drop(pcm_);
            dropped_for_pause_ = true;
        }
        return;
    }
    if (paused_by_device_) {
        // When resuming fails, drop and prepare reset the stream, losing the buffered frames.
        if (snd_pcm_pause(pcm_, 0) < 0) {
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
        }
        paused_by_device_ = false;
    }
    if (dropped_for_pause_) {
        // A dropped stream must be prepared again before it accepts writes.
        snd_pcm_prepare(pcm_);
        dropped_for_pause_ = false;
    }
}

void alsa_output::discard() {
    // Drop and prepare end any pause, so both flags are cleared with them.
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
    paused_by_device_ = false;
    dropped_for_pause_ = false;
}

bool alsa_output::drain(const std::atomic<bool>& cancel) {
    for (;;) {
        const snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (state != SND_PCM_STATE_RUNNING && state != SND_PCM_STATE_DRAINING) {
            // Prepared but never started (less than a start threshold was
            // written): start it so that the last bit is heard.
            if (state == SND_PCM_STATE_PREPARED && pending_frames() > 0) {
                snd_pcm_start(pcm_);
                continue;
            }
            return true;
        }
        // Once no frames are pending the stream has played everything written.
        if (pending_frames() <= 0) return true;
        if (cancel.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace platform
