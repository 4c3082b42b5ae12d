// The sound engine on the null output: sounds made with ffmpeg at test time
// are decoded and played on a clock the test moves, so positions, pauses,
// seeks and the ends of sounds can be checked without a sound device and
// without timing.
#include "platform/audio/sound_engine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/local_file_reader.h"
#include "runtime/thread.h"
#include "tests/platform/manual_audio_clock.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace {

using platform::sound;
using platform::sound_engine;

// Records every stop report with the thread it came on.
class stop_recorder : public platform::sound_stop_receiver {
public:
    struct report {
        uint64_t serial;
        platform::sound_stop_cause cause;
        int thread_id;
        void* user_data;
    };

    // Called on the sound's own thread while the test thread reads reports, so both paths take the
    // lock.
    void on_sound_stopped(sound& s, platform::sound_stop_cause cause, void* user_data) override {
        std::lock_guard<std::mutex> guard(lock_);
        reports_.push_back({s.serial(), cause, pt::current_thread_id(), user_data});
    }
    // Returns a copy, so callers can look at the reports without holding the lock.
    std::vector<report> reports() {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    // True once at least n reports have arrived, within wait_until's limit.
    bool wait_for(std::size_t n) {
        return kr_test::wait_until([&] { return reports().size() >= n; });
    }

private:
    std::mutex lock_;
    std::vector<report> reports_;
};

// An output that takes everything at once and keeps it (no pacing).
class capture_output : public platform::audio_output {
public:
    // The vector is shared with the test, which reads the samples after the engine has created and
    // used the output.
    explicit capture_output(std::shared_ptr<std::vector<int16_t>> samples) : samples_(std::move(samples)) {}
    const char* name() const override { return "capture"; }
    // Stores frames times channels values and accepts every frame at once, so playback runs as
    // fast as decoding and tests wait on is_finished instead of moving a clock.
    int write(const int16_t* samples, int frames, const std::atomic<bool>&) override {
        samples_->insert(samples_->end(), samples, samples + frames * channels);
        return frames;
    }
    // Nothing is ever pending and drain returns true, so a sound can finish right after its last
    // write.
    int64_t pending_frames() override { return 0; }
    void set_paused(bool) override {}
    void discard() override {}
    bool drain(const std::atomic<bool>&) override { return true; }

private:
    std::shared_ptr<std::vector<int16_t>> samples_;
};

// A source that fails after the first `good` bytes, like a file on a
// network share that went away.
class failing_reader : public platform::local_file_reader {
public:
    failing_reader(const std::string& path, int64_t good) : local_file_reader(path), good_(good) {}
    // Reads are cut so they never pass good_, and once the position reaches good_ every read
    // returns -1. For example, with good_ 100000, a position of 99000 and a count of 4096, the
    // read gets 1000 bytes and the next read fails.
    int read(void* buffer, int count) override {
        if (get_position() >= good_) return -1;
        return local_file_reader::read(buffer, static_cast<int>(std::min<int64_t>(count, good_ - get_position())));
    }

private:
    int64_t good_;
};

class failing_factory : public platform::sound_file_factory {
public:
    explicit failing_factory(int64_t good) : good_(good) {}
    // Every reader made by this factory fails at the same offset.
    std::unique_ptr<platform::sound_file_reader> create_file_reader(const std::string& name) override {
        return std::make_unique<failing_reader>(name, good_);
    }

private:
    int64_t good_;
};

class SoundEngine : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<kr_test::manual_audio_clock>();
        // A new null engine per test, driven only by the manual clock, so no sound device is
        // needed.
        engine_ = sound_engine::create_null(clock_);
    }

    std::string tone(const std::string& name, double seconds, const std::string& codec = "pcm_s16le") {
        return kr_test::make_tone(tmp.file(name), seconds, codec);
    }

    // Runs the clock as the sound's thread keeps up.
    void advance(int64_t ms) { ASSERT_TRUE(clock_->run_ms(ms)); }
    // Runs the clock in steps until the condition holds.
    template <typename Condition>
    bool play_until(Condition done, int64_t step_ms = 100) {
        // The clock moves one step only after it has caught up, so it never runs ahead of the
        // sound's thread; wait_until bounds how long the loop can go on.
        return kr_test::wait_until([&] {
            if (done()) return true;
            if (clock_->caught_up()) clock_->advance_ms(step_ms);
            return false;
        });
    }
    // Accepts up to 30 ms behind and 5 ms ahead; for 500 that is 470 to 505. It waits because the
    // position is updated on the sound's thread.
    static bool position_near(const sound& s, int64_t ms) {
        return kr_test::wait_until([&] {
            const int64_t p = s.get_play_position();
            return p >= ms - 30 && p <= ms + 5;
        });
    }

    std::shared_ptr<kr_test::manual_audio_clock> clock_;
    // Outlives the engine, whose end stops the sounds still playing and
    // reports them.
    stop_recorder receiver_;
    // Declared after receiver_, so it is destroyed first, since members are destroyed in reverse
    // order of declaration.
    std::unique_ptr<sound_engine> engine_;
};

TEST_F(SoundEngine, PositionFollowsTheClockThroughPauseSeekAndEnd) {
    const std::string path = tone("a.wav", 2.0);
    // The last argument starts the sound paused, which the next checks confirm; the second one
    // asks for looping, as LoopedSoundStartsAgainAtItsEnd shows.
    auto s = engine_->play2d(path, false, true);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->get_file_name(), path);
    EXPECT_TRUE(s->get_is_paused());
    EXPECT_NEAR(static_cast<double>(s->get_play_length()), 2000.0, 30.0);
    int marker = 0;
    // The marker's address goes in as user data and must come back unchanged in the report.
    s->set_sound_stop_event_receiver(&receiver_, &marker);

    // Started paused: no time passes for it.
    clock_->advance_ms(1000);
    EXPECT_EQ(s->get_play_position(), 0);

    s->set_is_paused(false);
    advance(500);
    EXPECT_TRUE(position_near(*s, 500)) << s->get_play_position();

    s->set_is_paused(true);
    // Once no thread waits on the clock, the paused sound cannot take any of the time added below.
    EXPECT_TRUE(kr_test::wait_until([&] { return clock_->waiting() == 0; }));
    const int64_t held = s->get_play_position();
    clock_->advance_ms(1000);
    EXPECT_EQ(s->get_play_position(), held);

    // A seek while paused sets the position at once, so 250 ms of play later it is near 1500 + 250
    // = 1750.
    EXPECT_TRUE(s->set_play_position(1500));
    EXPECT_EQ(s->get_play_position(), 1500);
    s->set_is_paused(false);
    advance(250);
    EXPECT_TRUE(position_near(*s, 1750)) << s->get_play_position();

    ASSERT_TRUE(play_until([&] { return s->is_finished(); }));
    ASSERT_TRUE(receiver_.wait_for(1));
    const auto r = receiver_.reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].serial, s->serial());
    EXPECT_EQ(r[0].cause, platform::sound_finished_playing);
    EXPECT_EQ(r[0].user_data, &marker);
    EXPECT_NE(r[0].thread_id, pt::current_thread_id());  // on the sound's own thread
    EXPECT_NEAR(static_cast<double>(s->get_play_position()), 2000.0, 30.0);
    // After the end, a seek is refused, and the finished sound leaves the engine's count.
    EXPECT_FALSE(s->set_play_position(0));  // over
    EXPECT_TRUE(kr_test::wait_until([&] { return engine_->sound_count() == 0; }));
}

TEST_F(SoundEngine, StopEndsTheSoundAtOnceAndReportsIt) {
    auto s = engine_->play2d(tone("a.wav", 5.0), false, false);
    ASSERT_TRUE(s);
    s->set_sound_stop_event_receiver(&receiver_, nullptr);
    advance(300);
    EXPECT_TRUE(position_near(*s, 300));
    s->stop();
    ASSERT_TRUE(receiver_.wait_for(1));
    EXPECT_EQ(receiver_.reports()[0].cause, platform::sound_stopped_by_program);
    EXPECT_TRUE(s->is_finished());
    // After stop the position is frozen and nothing waits on the clock, so further clock time
    // changes nothing.
    const int64_t at = s->get_play_position();
    clock_->advance_ms(1000);
    EXPECT_EQ(s->get_play_position(), at);
    EXPECT_EQ(clock_->waiting(), 0);
}

TEST_F(SoundEngine, SpeedMovesThePositionFaster) {
    auto s = engine_->play2d(tone("a.wav", 5.0), false, true);
    ASSERT_TRUE(s);
    // Speeds of 0 and 100 are refused and the speed stays 1; at 2, 500 ms on the clock moves the
    // position by about 1000 ms.
    EXPECT_FALSE(s->set_playback_speed(0.0f));
    EXPECT_FALSE(s->set_playback_speed(100.0f));
    EXPECT_FLOAT_EQ(s->get_playback_speed(), 1.0f);
    ASSERT_TRUE(s->set_playback_speed(2.0f));
    s->set_is_paused(false);
    advance(500);
    EXPECT_TRUE(position_near(*s, 1000)) << s->get_play_position();
}

TEST_F(SoundEngine, LoopedSoundStartsAgainAtItsEnd) {
    auto s = engine_->play2d(tone("a.wav", 0.5), true, false);
    ASSERT_TRUE(s);
    s->set_sound_stop_event_receiver(&receiver_, nullptr);
    int64_t last = 0;
    bool wrapped = false;
    // A wrap shows as the position dropping below the previous reading; a looped sound never
    // finishes and reports no stop.
    ASSERT_TRUE(play_until([&] {
        const int64_t p = s->get_play_position();
        wrapped = wrapped || p < last;
        last = p;
        return wrapped;
    }));
    EXPECT_FALSE(s->is_finished());
    EXPECT_TRUE(receiver_.reports().empty());
}

TEST_F(SoundEngine, SourceThatFailsMidwayIsReportedAsRemoved) {
    const std::string path = tone("a.wav", 3.0);
    engine_->add_file_factory(std::make_shared<failing_factory>(100000));  // about 1.1 s of the sound
    auto s = engine_->play2d(path, false, true);
    ASSERT_TRUE(s);
    s->set_sound_stop_event_receiver(&receiver_, nullptr);
    s->set_is_paused(false);
    ASSERT_TRUE(play_until([&] { return s->is_finished(); }));
    ASSERT_TRUE(receiver_.wait_for(1));
    EXPECT_EQ(receiver_.reports()[0].cause, platform::sound_source_removed);
    // The source failed well before the end of the 3-second sound, and the cause is reported as a
    // removed source, not as the end of play.
    EXPECT_LT(s->get_play_position(), 1500);
}

TEST_F(SoundEngine, SourcesThatCannotPlayGiveNoSound) {
    const std::string text = tmp.write_file("notes.mp3", std::string(4096, 'x'));
    ASSERT_EQ(::mkfifo(tmp.file("pipe.wav").c_str(), 0600), 0);
    const std::string video_only = [&] {
        kr_test::video_spec spec;
        spec.audio_codec.clear();
        return kr_test::make_video(tmp.file("silent.mp4"), spec);
    }();
    // A missing file, text named .mp3, a FIFO with no writer, a folder and a video without audio
    // each give a null sound, and none is left in the engine.
    for (const std::string& name : {tmp.file("missing.wav"), text, tmp.file("pipe.wav"), tmp.path(), video_only}) {
        EXPECT_FALSE(engine_->play2d(name, false, false)) << name;
    }
    EXPECT_EQ(engine_->sound_count(), 0u);
}

// A 16-bit PCM WAV file whose header claims the rate and channels given,
// with `data_bytes` of silence.
std::string wav_claiming(uint32_t rate, uint16_t channels, uint32_t data_bytes = 8192) {
    std::string b;
    // Fields are written little-endian, as WAV headers store them.
    auto u32 = [&b](uint32_t v) {
        for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&b](uint16_t v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8);
    };
    // Bytes per frame at 16 bits: 2 channels give 4.
    const uint16_t block = static_cast<uint16_t>(channels * 2);
    b += "RIFF";
    // The RIFF size counts everything after its own 8 bytes: the 36 header bytes plus the data.
    u32(36 + data_bytes);
    b += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(channels);
    u32(rate);
    // Byte rate is rate times block, for example 44100 * 4 = 176400.
    u32(rate * block);
    u16(block);
    u16(16);
    b += "data";
    u32(data_bytes);
    b.append(data_bytes, '\0');
    return b;
}

// What no sound device takes is refused before a buffer is sized from it:
// a header claiming 1 Hz would have the resampler ask for gigabytes.
TEST_F(SoundEngine, RatesAndChannelsNoDeviceTakesAreRefused) {
    struct row {
        uint32_t rate;
        uint16_t channels;
        bool plays;
    };
    // Rates below 8000 or above 384000, or more than 8 channels, are refused; 8000 with one
    // channel and 384000 with 8 channels are the edges that still play.
    const std::vector<row> table{
        {1, 2, false},     {7999, 2, false},   {384001, 2, false}, {2000000000, 2, false},
        {44100, 9, false}, {44100, 64, false}, {8000, 1, true},    {384000, 8, true},
    };
    for (const row& r : table) {
        const std::string name = "r" + std::to_string(r.rate) + "c" + std::to_string(r.channels) + ".wav";
        auto s = engine_->play2d(tmp.write_file(name, wav_claiming(r.rate, r.channels)), false, true);
        EXPECT_EQ(s != nullptr, r.plays) << name;
        // Each accepted sound is stopped so it does not keep running into the next row.
        if (s) s->stop();
    }
}

TEST_F(SoundEngine, DecodesCommonFormatsToTheirWholeLength) {
    auto samples = std::make_shared<std::vector<int16_t>>();
    // The creator hands the engine a capture output that appends to the shared samples vector.
    sound_engine engine(
        [samples](std::string*) -> std::unique_ptr<platform::audio_output> {
            return std::make_unique<capture_output>(samples);
        },
        "capture");
    struct format {
        const char* file;
        const char* codec;
        std::vector<std::string> args;
    };
    const std::vector<format> formats = {
        {"a.wav", "pcm_s16le", {}},           {"b.mp3", "libmp3lame", {}},
        {"c.flac", "flac", {"-ar", "48000"}},  // resampled to 44.1 kHz
        {"d.ogg", "libvorbis", {"-ac", "2"}}, {"e.m4a", "aac", {}},
    };
    for (const format& f : formats) {
        samples->clear();
        const std::string path = kr_test::make_tone(tmp.file(f.file), 1.0, f.codec, f.args);
        ASSERT_FALSE(path.empty());
        auto s = engine.play2d(path, false, false);
        ASSERT_TRUE(s) << f.file;
        ASSERT_TRUE(kr_test::wait_until([&] { return s->is_finished(); })) << f.file;
        // Halving the sample count turns samples into frames on the assumption of two output
        // channels; one second should be about 44100 frames, give or take 6% (2646 frames).
        const double frames = static_cast<double>(samples->size()) / 2;
        EXPECT_NEAR(frames, 44100.0, 44100.0 * 0.06) << f.file;  // encoders pad a little
        // A peak above 1000 shows that a tone was decoded, not silence.
        EXPECT_GT(*std::max_element(samples->begin(), samples->end()), 1000) << f.file;
    }
}

TEST_F(SoundEngine, VolumeOfTheSoundAndTheEngineScaleTheSamples) {
    auto samples = std::make_shared<std::vector<int16_t>>();
    sound_engine engine(
        [samples](std::string*) -> std::unique_ptr<platform::audio_output> {
            return std::make_unique<capture_output>(samples);
        },
        "capture");
    const std::string path = tone("a.wav", 0.5);
    // The sound starts paused so its volume is set before any sample is written.
    auto peak_at = [&](float master, float volume) {
        samples->clear();
        engine.set_sound_volume(master);
        auto s = engine.play2d(path, false, true);
        EXPECT_TRUE(s);
        if (!s) return 0;
        s->set_volume(volume);
        s->set_is_paused(false);
        EXPECT_TRUE(kr_test::wait_until([&] { return s->is_finished(); }));
        int peak = 0;
        for (int16_t v : *samples) peak = std::max(peak, std::abs(static_cast<int>(v)));
        return peak;
    };
    const int full = peak_at(1.0f, 1.0f);
    ASSERT_GT(full, 1000);
    // The engine's and the sound's volumes multiply: 0.5 * 0.5 = 0.25, so the peak is a quarter of
    // full.
    EXPECT_NEAR(peak_at(0.5f, 0.5f), full / 4.0, full * 0.02);
    EXPECT_NEAR(peak_at(1.0f, 7.0f), full, full * 0.02);  // clamped to 1
    EXPECT_EQ(peak_at(1.0f, 0.0f), 0);
    // A negative master volume is clamped to 0.
    engine.set_sound_volume(-3.0f);
    EXPECT_FLOAT_EQ(engine.get_sound_volume(), 0.0f);
}

TEST_F(SoundEngine, DestroyingTheEngineStopsItsSounds) {
    auto s = engine_->play2d(tone("a.wav", 5.0), false, false);
    ASSERT_TRUE(s);
    s->set_sound_stop_event_receiver(&receiver_, nullptr);
    advance(100);
    // reset() reports the stop before it returns, since the reports are read at once without
    // waiting; the shared sound outlives the engine.
    engine_.reset();
    // Reported before the engine was gone; the sound object stays usable.
    ASSERT_EQ(receiver_.reports().size(), 1u);
    EXPECT_EQ(receiver_.reports()[0].cause, platform::sound_stopped_by_program);
    EXPECT_TRUE(s->is_finished());
    s->set_is_paused(true);
    EXPECT_FALSE(s->set_play_position(0));
}

TEST(SoundEngineDevice, WithoutTheDeviceTheEnginePlaysOnTheNullOutput) {
    std::string error;
    // The ALSA engine fails on a device that does not exist and fills in error, while create falls
    // back to the null output.
    EXPECT_FALSE(sound_engine::create_alsa("korvelandine_no_such_device", &error));
    EXPECT_FALSE(error.empty());
    auto engine = sound_engine::create("korvelandine_no_such_device");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->output_kind(), "null");
}

}  // namespace
