// The local audio player over the null output: tones made with ffmpeg at
// test time play on a clock the test runs, so the order of a playlist, the
// commands and the pushed status can be followed without a sound device.
#include "web/audio_player.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_method.h"
#include "media_types/file_type.h"
#include "platform/audio/sound_engine.h"
#include "sdk/configuration.h"
#include "tests/http/route_server.h"
#include "tests/platform/manual_audio_clock.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"

namespace {

// Fixture that points the configuration at a scratch file, creates three 1.5 s tones A, B and C
// plus an item X whose file is never made, and builds players on a manual clock; TearDown destroys
// the player and then restores the configuration values and profiles.
class AudioPlayer : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // The live values are copied before anything changes them, so that TearDown can put them
        // back with set_values.
        saved_ = *configuration::get();
        // The real profiles: the long poll's type is that of ".json".
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
        // A configuration file of the test's own, so that the player's save
        // at its end can be read back.
        configuration::instance().load_from(tmp.file("korvelandine.xml"), false);
        // The uuid is what later appears as "uid" in pushed status JSON, local must be true for an
        // engine to start, and 0.5 is the baseline volume that the save tests compare against.
        change([](config_values& v) {
            v.general.uuid = "0a1b2c3d-0000-4000-8000-00000000cafe";
            v.player.local = true;
            v.player.volume = 0.5f;
        });
        // At 1.5 s each, a tone's whole-second position reaches 1 but never 2, which the playlist
        // test checks for every item.
        for (const char* id : {"A", "B", "C"}) add_tone(id, 1.5);
        // X resolves by id, but gone.wav is never written, so it is an item the player knows yet
        // cannot play.
        media_item gone("X", "0", "gone", 2);
        gone.set_path(tmp.file("gone.wav"));
        items_["X"] = gone;
    }
    void TearDown() override {
        // The player goes first because destroying it writes the volume into the scratch file, and
        // that must finish before set_values restores the saved values.
        player_.reset();
        configuration::instance().set_values(saved_);
        set_profiles(nullptr);
    }

    void change(const std::function<void(config_values&)>& fn) { configuration::instance().update(fn); }

    void add_tone(const std::string& id, double seconds) {
        media_item item(id, "0", "tone " + id, 2);
        item.set_path(kr_test::make_tone(tmp.file(id + ".wav"), seconds, "pcm_s16le"));
        items_[id] = item;
    }

    // A player on the null output of the test's clock; started and ready.
    void start_player(audio_player::engine_factory engine = nullptr) {
        // By default the engine is the null output tied to clock_, so playback only moves when the
        // test advances that clock.
        if (!engine) engine = [this] { return platform::sound_engine::create_null(clock_); };
        player_ = std::make_unique<audio_player>(
            configuration::instance(),
            [this](const std::string& id, media_item& out) {
                auto it = items_.find(id);
                if (it == items_.end()) return false;
                out = it->second;
                return true;
            },
            [](const std::vector<media_item>& list) {
                if (list.empty()) return std::string("null");
                std::string text = "[";
                for (const media_item& i : list) text += (text.size() > 1 ? ",\"" : "\"") + i.id + "\"";
                return text + "]";
            },
            std::move(engine));
        player_->init_push_channel();
        player_->start();
    }
    void start_ready_player() {
        start_player();
        // has_engine can still be false right after start returns, so the test waits for it
        // instead of assuming it.
        ASSERT_TRUE(kr_test::wait_until([&] { return player_->has_engine(); }));
    }

    // Waits until the status satisfies the test.
    template <typename Test>
    bool status_becomes(Test test) {
        // This only polls and never advances the clock, so only commands can change the status it
        // waits for, not playback.
        return kr_test::wait_until([&] { return test(player_->get_status()); });
    }
    bool playing(int index) {
        return status_becomes([&](const player_status& s) { return s.status == "playing" && s.index == index; });
    }
    // Runs the clock while the player plays, until the test holds.
    template <typename Test>
    bool run_until(Test test) {
        return kr_test::wait_until(
            [&] {
                if (test(player_->get_status())) return true;
                // The clock moves only once it has caught up, so 100 ms steps never pile up ahead
                // of the player. The longer timeout covers playing several tones this way.
                if (clock_->caught_up()) clock_->advance_ms(100);
                return false;
            },
            30000);
    }

    std::shared_ptr<kr_test::manual_audio_clock> clock_ = std::make_shared<kr_test::manual_audio_clock>();
    std::map<std::string, media_item> items_;
    std::unique_ptr<audio_player> player_;

private:
    config_values saved_;
};

TEST_F(AudioPlayer, PlaylistPlaysThroughInOrderAndStartsAgain) {
    // The verbose log captures the "Playing locally" lines that are checked at the end.
    kr_test::log_file log(log_verbose);
    start_ready_player();
    ASSERT_TRUE(player_->play_list({"A", "B", "C"}, 0));
    std::vector<int> order;
    std::map<int, unsigned> furthest;
    ASSERT_TRUE(run_until([&](const player_status& s) {
        if (s.status == "playing") {
            // An index is recorded only when it differs from the last one, so repeated samples of
            // one item count once; a fourth entry can only come from wrapping back.
            if (order.empty() || order.back() != s.index) order.push_back(s.index);
            // This keeps the highest position seen for each index, which must be 1 for a 1.5 s
            // tone.
            furthest[s.index] = std::max(furthest[s.index], s.position);
        }
        return order.size() >= 4;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 0}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(furthest[i], 1u) << i;  // 1.5 s each, in whole seconds
    const std::string text = log.text();
    const std::size_t a = text.find("Playing locally " + items_["A"].path);
    const std::size_t b = text.find("Playing locally " + items_["B"].path);
    const std::size_t c = text.find("Playing locally " + items_["C"].path);
    // Since npos is the largest size_t, a < b < c together with c != npos shows all three lines
    // were found, in playlist order.
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << text;
    // A is logged twice: once at the start and once after the wrap from C.
    EXPECT_EQ(log.count("Playing locally " + items_["A"].path), 2);
}

TEST_F(AudioPlayer, IndexAndStepsWrapAroundThePlaylist) {
    start_ready_player();
    struct step {
        const char* what;
        std::function<bool()> command;
        int index;
    };
    // Traced expectations: starting at 2, next wraps to 0, but previous on 0 stays at 0. The
    // out-of-range starts 7 and -1 both fall back to 0. Unknown ids are dropped, leaving only C,
    // at index 0.
    const std::vector<step> steps = {
        {"play 2",
         [&] {
             return player_->play_list({"A", "B", "C"}, 2);
         },
         2},
        {"next after the last", [&] { return player_->next(); }, 0},
        {"previous on the first", [&] { return player_->previous(); }, 0},
        {"next", [&] { return player_->next(); }, 1},
        {"play 7",
         [&] {
             return player_->play_list({"A", "B", "C"}, 7);
         },
         0},
        {"play -1",
         [&] {
             return player_->play_list({"A", "B", "C"}, -1);
         },
         0},
        {"unknown ids are skipped",
         [&] {
             return player_->play_list({"nope", "C", "other"}, 0);
         },
         0},
    };
    for (const step& s : steps) {
        ASSERT_TRUE(s.command()) << s.what;
        EXPECT_TRUE(playing(s.index)) << s.what;
    }
    // The last step's list shrank to the single resolvable id, C.
    EXPECT_EQ(player_->get_status().playlist.size(), 1u);
    EXPECT_EQ(player_->get_status().playlist[0].id, "C");
}

TEST_F(AudioPlayer, PauseResumeSeekVolumeAndStop) {
    start_ready_player();
    // With nothing playing, volume changes are refused and the stored 0.5 is untouched.
    EXPECT_FALSE(player_->set_volume(0.35f));  // nothing playing
    EXPECT_FLOAT_EQ(player_->volume(), 0.5f);
    // Each of these commands is called through a member pointer, and each must fail while no sound
    // exists.
    for (auto command : {&audio_player::stop, &audio_player::pause, &audio_player::resume, &audio_player::next})
        EXPECT_FALSE(((*player_).*command)());
    EXPECT_FALSE(player_->seek(1));

    ASSERT_TRUE(player_->play_list({"A", "B"}, 0));
    ASSERT_TRUE(playing(0));
    // The position has to reach 1 first, so that seek(0) has a visible effect.
    ASSERT_TRUE(run_until([](const player_status& s) { return s.position >= 1; }));

    ASSERT_TRUE(player_->pause());
    EXPECT_TRUE(status_becomes([](const player_status& s) { return s.status == "paused"; }));
    ASSERT_TRUE(player_->resume());
    EXPECT_TRUE(playing(0));

    ASSERT_TRUE(player_->seek(0));
    // The seek shows up in the status at once, without waiting.
    EXPECT_EQ(player_->get_status().position, 0u);

    // Each pair is input and expected volume: 1.7 clamps to 1.0, -0.2 clamps to 0.0, and 0.3 is
    // kept.
    const std::vector<std::pair<float, float>> volumes = {{1.7f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}};
    for (const auto& v : volumes) {
        ASSERT_TRUE(player_->set_volume(v.first));
        EXPECT_FLOAT_EQ(player_->get_status().volume, v.second) << v.first;
    }
    // From 0.3, one step up gives 0.4 and two steps down give 0.2, so each step is 0.1.
    ASSERT_TRUE(player_->volume_up());
    EXPECT_FLOAT_EQ(player_->volume(), 0.4f);
    ASSERT_TRUE(player_->volume_down());
    ASSERT_TRUE(player_->volume_down());
    EXPECT_FLOAT_EQ(player_->volume(), 0.2f);
    EXPECT_FALSE(player_->set_volume(std::nanf("")));

    ASSERT_TRUE(player_->stop());
    // Stop keeps the index at 0 and keeps the playlist; after it, pause and volume changes fail
    // again.
    EXPECT_TRUE(status_becomes([](const player_status& s) { return s.status == "stopped" && s.index == 0; }));
    EXPECT_FALSE(player_->pause());
    EXPECT_FALSE(player_->set_volume(0.9f));
    EXPECT_FLOAT_EQ(player_->volume(), 0.2f);
    // Next still works after stop because the playlist was kept, and it moves from 0 to 1.
    EXPECT_TRUE(player_->next());  // the playlist is still there
    EXPECT_TRUE(playing(1));
}

TEST_F(AudioPlayer, ReplacingThePlaylistKeepsTheCurrentItemWhenItStays) {
    start_ready_player();
    ASSERT_TRUE(player_->play_list({"A", "B", "C"}, 1));
    ASSERT_TRUE(playing(1));

    // B was current at index 1. In the new order it sits at 2, so it keeps playing and the index
    // follows it.
    ASSERT_TRUE(player_->replace_playlist({"C", "A", "B"}));
    player_status s = player_->get_status();
    EXPECT_EQ(s.status, "playing");
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.playlist.size(), 3u);

    // B is no longer in the list, so its sound is dropped: the status is stopped with index -1,
    // and the new two-item list is kept.
    ASSERT_TRUE(player_->replace_playlist({"A", "C"}));
    s = player_->get_status();
    EXPECT_EQ(s.status, "stopped");
    EXPECT_EQ(s.index, -1);
    EXPECT_EQ(s.playlist.size(), 2u);
    EXPECT_FALSE(player_->stop());  // the sound is gone
}

TEST_F(AudioPlayer, ItemsThatCannotPlayLeaveThePlayerStopped) {
    start_ready_player();
    // X fails to play and the player stays stopped on index 0 instead of moving on to A. An
    // explicit next is needed to reach A.
    ASSERT_TRUE(player_->play_list({"X", "A"}, 0));
    EXPECT_TRUE(status_becomes([](const player_status& s) { return s.status == "stopped" && s.index == 0; }));
    ASSERT_TRUE(player_->next());
    EXPECT_TRUE(playing(1));

    // No ids at all: nothing plays, and the status says so.
    ASSERT_TRUE(player_->play_list({}, 0));
    EXPECT_TRUE(status_becomes([](const player_status& s) { return s.status == "stopped" && s.index == -1; }));
    // The fixture's serializer turns the empty list into null, and the status embeds it as a
    // string.
    EXPECT_NE(player_->status_json().find("\"playlist\":\"null\""), std::string::npos);
    // With an empty playlist, next has nothing to move to.
    EXPECT_FALSE(player_->next());
}

TEST_F(AudioPlayer, WaitingBrowsersGetEachStatusChangeOnce) {
    start_ready_player();
    // Each GET on /player/subscribe is handed to the player, which holds the request open until a
    // status change answers it.
    kr_test::route_server server(
        {{http_method_get, "/player/subscribe", [this](http_request_context& ctx) { player_->subscribe(ctx); }}});
    auto subscriber = [&] {
        auto c = std::make_unique<kr_test::raw_connection>();
        EXPECT_TRUE(c->connect(server.port()));
        EXPECT_TRUE(c->send(kr_test::get_request("/player/subscribe")));
        return c;
    };

    auto first = subscriber();
    auto second = subscriber();
    // Both requests must be parked before the change, or one of them would not receive it.
    ASSERT_TRUE(kr_test::wait_until([&] { return player_->waiting() == 2; }));
    // One change answers every waiting request with the same body, sent without a Content-Length
    // header.
    ASSERT_TRUE(player_->play_list({"A", "B"}, 1));
    const kr_test::http_reply r1 = first->read_reply();
    const kr_test::http_reply r2 = second->read_reply();
    EXPECT_EQ(r1.status, 200);
    EXPECT_EQ(r1.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(r1.header("Cache-Control"), "no-cache, no-store");
    EXPECT_FALSE(r1.has_header("Content-Length"));
    EXPECT_EQ(r1.body, r2.body);
    // Keys come in alphabetical order, the playlist is the serializer's text escaped inside a
    // string, and uid is the uuid set in SetUp.
    EXPECT_EQ(r1.body,
              "{\"index\":1,\"playlist\":\"[\\\"A\\\",\\\"B\\\"]\",\"position\":0,\"status\":\"playing\","
              "\"uid\":\"0a1b2c3d-0000-4000-8000-00000000cafe\",\"volume\":0.5}");

    // The next change reaches the next subscriber.
    auto third = subscriber();
    // The first two requests were answered and are done, so only the third one is waiting: each
    // request receives one change.
    ASSERT_TRUE(kr_test::wait_until([&] { return player_->waiting() == 1; }));
    ASSERT_TRUE(player_->pause());
    EXPECT_NE(third->read_reply().body.find("\"status\":\"paused\""), std::string::npos);

    // Text pushed from elsewhere is converted to UTF-8 unless it is already.
    auto fourth = subscriber();
    ASSERT_TRUE(kr_test::wait_until([&] { return player_->waiting() == 1; }));
    // Passing false marks the text as not yet UTF-8, so its single byte \xe9 arrives as \xc3\xa9.
    player_->push_text("{\"t\":\"caf\xe9\"}", false);
    EXPECT_EQ(fourth->read_reply().body, "{\"t\":\"caf\xc3\xa9\"}");
}

TEST_F(AudioPlayer, TheVolumeIsSavedWhenThePlayerStops) {
    start_ready_player();
    ASSERT_TRUE(player_->play_list({"A"}, 0));
    ASSERT_TRUE(playing(0));
    ASSERT_TRUE(player_->set_volume(0.3f));
    // Destroying the player writes its volume to korvelandine.xml, and a separate configuration
    // reads that file back.
    player_.reset();
    configuration reread;
    reread.load_from(tmp.file("korvelandine.xml"), false);
    EXPECT_FLOAT_EQ(reread.values()->player.volume, 0.3f);
}

TEST_F(AudioPlayer, WithoutAnEngineEveryCommandFails) {
    struct variant {
        const char* what;
        bool local;
        bool engine;
        const char* line;
    };
    // The two ways to run without an engine are switching local off, or a factory that returns an
    // empty pointer. Each one writes its own log line.
    for (const variant& v : {variant{"switched off", false, true, "Local audio player disabled"},
                             variant{"no engine", true, false, "Local audio player failed to start"}}) {
        kr_test::log_file log(log_info);
        change([&](config_values& c) { c.player.local = v.local; });
        if (v.engine) {
            start_player();
        } else {
            start_player([] { return std::unique_ptr<platform::sound_engine>(); });
        }
        ASSERT_TRUE(kr_test::wait_until([&] { return log.contains(v.line); })) << v.what;
        EXPECT_FALSE(player_->has_engine());
        EXPECT_FALSE(player_->play_list({"A"}, 0)) << v.what;
        EXPECT_FALSE(player_->next()) << v.what;
        // replace_playlist only swaps the list, so it succeeds even without an engine.
        EXPECT_TRUE(player_->replace_playlist({"A", "B"})) << v.what;  // needs no engine
        EXPECT_EQ(player_->get_status().status, "stopped") << v.what;
        player_.reset();
    }
    // Nothing to save without an engine.
    configuration reread;
    reread.load_from(tmp.file("korvelandine.xml"), false);
    // Neither player had an engine, so neither saved, and the file still holds the 0.5 set in
    // SetUp.
    EXPECT_FLOAT_EQ(reread.values()->player.volume, 0.5f);
}

// A default status has index -1, position 0 and status stopped. 0.3f widened to double prints its
// exact value, 0.30000001192092896.
TEST(PlayerStatus, JsonCarriesThePlaylistAsTextAndTheVolumeAsWidenedFloat) {
    player_status s;
    s.volume = 0.3f;
    EXPECT_EQ(s.to_json("u-1", "null"),
              "{\"index\":-1,\"playlist\":\"null\",\"position\":0,\"status\":\"stopped\",\"uid\":\"u-1\","
              "\"volume\":0.30000001192092896}");
}

}  // namespace
