/*
 * Request threads check the player's state under lock_ and post commands. The player's thread
 * makes the engine, drains the queue, plays sounds, sweeps the long-poll clients and saves the
 * volume when it stops. The engine reports a stopped sound on that sound's own thread, which only
 * posts a message carrying the sound's serial. The handler acts on that message only while the
 * serial is still the current sound's. Status is read as a snapshot under lock_ and sent as JSON
 * outside it, only when a browser waits.
 */
#include "web/audio_player.h"

#include <chrono>
#include <cmath>

#include "http/header.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "runtime/scopelock.h"
#include "sdk/configuration.h"
#include "utils/str_utils.h"
#include "web/file_factory.h"

namespace {

float clamp_volume(float v) {
    if (v < 0.0f) return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

audio_player::audio_player(configuration& config, item_finder find_item, playlist_writer write_playlist,
                           engine_factory make_engine)
    : pt::thread(false),
      pt::msgqueue(queue_limit),
      config_(config),
      find_item_(std::move(find_item)),
      write_playlist_(std::move(write_playlist)),
      make_engine_(std::move(make_engine)) {}

// The thread must end, and cleanup run, before the members it uses are destroyed.
audio_player::~audio_player() {
    signal();
    waitfor();
}

void audio_player::init_push_channel() { set_content_type(make_content_type(get_mime_type(".json"), 1)); }

// --- the thread -------------------------------------------------------------

void audio_player::execute() {
    pt::set_thread_name("audio_player");
    const auto cfg = config_.values();
    if (!cfg->player.local) {
        LOG_INFO << "Local audio player disabled";
    } else {
        std::unique_ptr<platform::sound_engine> engine =
            make_engine_ ? make_engine_() : platform::sound_engine::create();
        if (!engine) {
            LOG_ERROR << "Local audio player failed to start";
        } else {
            engine->set_sound_volume(1.0f);
            engine->add_file_factory(std::make_shared<file_factory>());
            pt::scopelock guard(lock_);
            // A NaN setting starts at 0; had_engine_ makes the end of execute save the volume
            // back.
            volume_ = clamp_volume(std::isnan(cfg->player.volume) ? 0.0f : cfg->player.volume);
            engine_ = std::move(engine);
            had_engine_ = true;
        }
    }

    // The sweep is checked only on idle turns, so a steady stream of commands delays it past 10 s.
    auto next_sweep = std::chrono::steady_clock::now() + std::chrono::milliseconds(sweep_interval_ms);
    while (!get_signaled()) {
        if (get_count() < 1) {
            relax(100);
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_sweep) {
                sweep();
                next_sweep = now + std::chrono::milliseconds(sweep_interval_ms);
            }
        } else {
            // Every queued message is handled before a single status push, rather than one push
            // per command.
            processmsgs();
            push_status();
        }
    }

    if (had_engine_) {
        float volume;
        {
            pt::scopelock guard(lock_);
            volume = volume_;
        }
        config_.update([volume](config_values& v) { v.player.volume = volume; });
    }
}

void audio_player::cleanup() {
    // This is cleared first so post_from_sound, retrying on a full queue that nobody drains any
    // more, gives up.
    taking_messages_.store(false);
    std::unique_ptr<platform::sound_engine> engine;
    {
        pt::scopelock guard(lock_);
        release_sound();
        // The engine is taken out under the lock and destroyed after the lock is released.
        engine = std::move(engine_);
    }
    // Joins the sounds' threads; none of them waits for the lock.
    engine.reset();
    // Nothing will answer the waiting browsers any more.
    close_all();
}

// The whole handler holds lock_, so request threads never see a half-changed playlist, index or
// sound.
void audio_player::msghandler(pt::message& msg) {
    pt::scopelock guard(lock_);
    switch (msg.id) {
        case msg_play:
            play_current();
            break;
        case msg_pause:
            if (sound_) sound_->set_is_paused(true);
            break;
        case msg_resume:
            if (sound_) sound_->set_is_paused(false);
            break;
        case msg_stop:
            release_sound();
            break;
        case msg_next:
            set_index(index_ + 1);
            play_current();
            break;
        case msg_previous:
            set_index(index_ - 1);
            play_current();
            break;
        case msg_sound_finished:
            // For example, the user skipped from sound 5 to sound 6; a late finished message for 5
            // no longer matches and is ignored.
            if (is_current_sound(msg.param)) {
                set_index(index_ + 1);
                play_current();
            }
            break;
        case msg_source_removed:
            if (is_current_sound(msg.param)) release_sound();
            break;
        default:
            break;
    }
}

void audio_player::on_sound_stopped(platform::sound& stopped, platform::sound_stop_cause cause, void*) {
    // On the sound's own thread: the player's thread does the work.
    switch (cause) {
        case platform::sound_finished_playing:
            post_from_sound(msg_sound_finished, static_cast<intptr_t>(stopped.serial()));
            break;
        case platform::sound_source_removed:
            post_from_sound(msg_source_removed, static_cast<intptr_t>(stopped.serial()));
            break;
        // A stop made by release_sound needs no follow-up message.
        case platform::sound_stopped_by_program:
            break;
    }
}

void audio_player::post_from_sound(int id, intptr_t param) {
    // A full queue waits for the player's thread, which may be about to stop
    // (and then joins this very thread): try in steps, and give up then.
    while (!post(id, param, 100)) {
        if (get_signaled() || !taking_messages_.load()) return;
    }
}

// --- under the lock -----------------------------------------------------------

void audio_player::set_index(int i) {
    const std::size_t n = playlist_.size();
    // With n = 3, i = 3 wraps to 0, and i = -1 turns into a huge unsigned value and also gives 0;
    // an empty list gives -1.
    if (n == 0) {
        index_ = -1;
    } else if (static_cast<unsigned>(i) > n - 1) {
        index_ = 0;
    } else {
        index_ = i;
    }
}

void audio_player::release_sound() {
    if (!sound_) return;
    // The program stops this sound itself, so on_sound_stopped posts nothing for it.
    sound_->stop();
    sound_.reset();
}

bool audio_player::is_current_sound(intptr_t serial) const {
    return sound_ && static_cast<intptr_t>(sound_->serial()) == serial;
}

void audio_player::play_current() {
    if (!engine_ || playlist_.empty()) return;
    // This normalizes an index left out of range; for example, -1 from an empty list that has
    // since been filled becomes 0.
    set_index(index_);
    release_sound();
    const media_item& item = playlist_[static_cast<std::size_t>(index_)];
    LOG_VERBOSE << "Playing locally " << item.path;
    sound_ = engine_->play2d(item.path, false, true);
    // With no sound, sound_ stays empty, so get_status reports nothing playing and nothing moves
    // on to the next item until a command comes.
    if (!sound_) return;
    sound_->set_volume(volume_);
    sound_->set_sound_stop_event_receiver(this, nullptr);
    sound_->set_playback_speed(1.0f);
    sound_->set_is_paused(false);
}

// --- the request threads' operations -----------------------------------------

void audio_player::build_playlist(const std::vector<std::string>& ids, std::vector<media_item>& playlist) {
    // Without a finder every playlist comes out empty.
    playlist.clear();
    if (!find_item_) return;
    for (const std::string& id : ids) {
        media_item item;
        if (find_item_(id, item)) playlist.push_back(std::move(item));
    }
}

bool audio_player::has_engine() {
    pt::scopelock guard(lock_);
    return engine_ != nullptr;
}

bool audio_player::play_list(const std::vector<std::string>& ids, int index) {
    if (!has_engine()) return false;
    // Looked up before the lock is taken: the player's thread need not wait
    // for the library.
    std::vector<media_item> playlist;
    build_playlist(ids, playlist);
    bool had_sound;
    {
        pt::scopelock guard(lock_);
        had_sound = sound_ != nullptr;
        // The old sound keeps playing until the thread handles the stop posted below.
        playlist_ = std::move(playlist);
        set_index(index);
    }
    if (had_sound) post(msg_stop);
    post(msg_play);
    return true;
}

bool audio_player::replace_playlist(const std::vector<std::string>& ids) {
    std::vector<media_item> playlist;
    build_playlist(ids, playlist);
    {
        pt::scopelock guard(lock_);
        // With no current item the list is swapped and the index kept; play_current normalizes it
        // when it next plays.
        if (index_ == -1 || static_cast<std::size_t>(index_) >= playlist_.size()) {
            playlist_ = std::move(playlist);
        } else {
            // The current item is matched by object id: with [a, b, c] at index 1, the new list
            // [c, b] keeps b at index 1, while [c] alone stops the sound and leaves the index at
            // -1.
            const std::string current = playlist_[static_cast<std::size_t>(index_)].id;
            playlist_ = std::move(playlist);
            index_ = -1;
            for (std::size_t i = 0; i < playlist_.size(); ++i) {
                if (playlist_[i].id == current) {
                    index_ = static_cast<int>(i);
                    break;
                }
            }
            if (index_ == -1) release_sound();
        }
    }
    // Nothing is posted here, so the status is pushed directly.
    push_status();
    return true;
}

bool audio_player::post_to_sound(int id) {
    {
        pt::scopelock guard(lock_);
        // The state is checked under the lock and the message posted outside it; a sound that ends
        // in between only makes the handler act on nothing.
        if (!engine_ || !sound_) return false;
    }
    return post(id);
}

bool audio_player::stop() { return post_to_sound(msg_stop); }

bool audio_player::pause() { return post_to_sound(msg_pause); }

bool audio_player::resume() { return post_to_sound(msg_resume); }

bool audio_player::next() {
    {
        pt::scopelock guard(lock_);
        if (!engine_ || playlist_.empty()) return false;
    }
    return post(msg_next);
}

bool audio_player::previous() {
    {
        pt::scopelock guard(lock_);
        if (!engine_ || playlist_.empty()) return false;
    }
    return post(msg_previous);
}

bool audio_player::seek(int seconds) {
    bool done;
    {
        pt::scopelock guard(lock_);
        if (!engine_ || !sound_) return false;
        // Seconds become milliseconds in 64 bits, so 90 gives 90000 and a large int does not
        // overflow.
        done = sound_->set_play_position(static_cast<int64_t>(seconds) * 1000);
    }
    push_status();
    return done;
}

bool audio_player::set_volume(float volume) {
    if (std::isnan(volume)) return false;
    {
        pt::scopelock guard(lock_);
        // The volume changes only while a sound is loaded; otherwise the stored value stays as it
        // was.
        if (!engine_ || !sound_) return false;
        volume_ = clamp_volume(volume);
        sound_->set_volume(volume_);
    }
    push_status();
    return true;
}

float audio_player::volume() {
    pt::scopelock guard(lock_);
    return volume_;
}

// For example, 0.95 gives 1.05, which is clamped to 1.
bool audio_player::volume_up() { return set_volume(volume() + 0.1f); }

bool audio_player::volume_down() { return set_volume(volume() - 0.1f); }

player_status audio_player::get_status() {
    pt::scopelock guard(lock_);
    player_status s;
    // status keeps its default unless a sound plays an item of a non-empty list.
    if (engine_ && sound_ && index_ != -1 && !playlist_.empty())
        s.status = sound_->get_is_paused() ? "paused" : "playing";
    s.volume = volume_;
    // Milliseconds are cut to whole seconds: 125400 gives 125.
    s.position = sound_ ? static_cast<unsigned>(sound_->get_play_position() / 1000) : 0;
    s.playlist = playlist_;
    s.index = index_;
    return s;
}

std::string audio_player::status_json() {
    const player_status s = get_status();
    // With no writer the playlist is the JSON literal null.
    const std::string playlist = write_playlist_ ? write_playlist_(s.playlist) : std::string("null");
    return s.to_json(config_.values()->general.uuid, playlist);
}

void audio_player::push_status() {
    // Building the JSON is skipped when nobody waits.
    if (waiting() == 0) return;
    push_text(status_json(), true);
}

void audio_player::push_text(const std::string& text, bool is_utf8) {
    if (waiting() == 0) return;
    push(is_utf8 ? text : str_utils::ansi_to_utf8(text));
}
