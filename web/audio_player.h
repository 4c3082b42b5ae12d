#pragma once
// audio_player: the server's own music player. It plays a playlist of
// library items on the machine's sound device (platform/audio/), one thread
// carries out its commands in order, and browsers that wait on its
// long-poll channel (the http_comet_responder part) hear of every change.
//
// The web routes (handler_player) call the operations below on their
// worker threads; each answers true when it could act:
//   play_list            the engine runs: a new playlist from object ids,
//                        played from the index (an index outside the list
//                        plays the first item)
//   replace_playlist     always: a new playlist; the current item keeps
//                        playing when the new list holds it (it moves to
//                        its place there), else the sound stops
//   stop, pause, resume  the engine runs and a sound is loaded
//   next, previous       the engine runs and the playlist is not empty;
//                        next after the last item plays the first,
//                        previous on the first plays the first again
//   seek                 the engine runs, a sound is loaded and it can seek
//   set_volume           the engine runs and a sound is loaded; the value is
//                        clamped to 0..1 (not a number: refused)
//   volume_up/_down      set_volume with the volume +/- 0.1
// Commands that post a message are carried out by the player's thread
// (within 100 ms), which then pushes the new status to the waiting
// browsers; seek, set_volume and replace_playlist push it themselves.
//
// Its thread (started once, by the first request of the player routes):
//   1. player/local off: logs "Local audio player disabled" (info) and runs
//      without an engine; the engine cannot be made: logs "Local audio
//      player failed to start" (error), the same. Every command that needs
//      the engine answers false from then on.
//   2. Otherwise the volume comes from player/volume, the engine's master
//      volume is 1, and the engine reads every name through file_factory.
//   3. Until it is stopped: carries out the queued commands (then pushes
//      the status once), else waits 100 ms; every 10 s it closes the
//      long-poll clients that waited too long or have gone.
//   4. When it had an engine: player/volume := the volume, saved.
//   cleanup stops the sound, releases the engine and closes the
//   connections of the browsers still waiting.
// Without an engine the thread stays only to look after the long-poll
// clients.
//
// The end of a sound: the engine tells the player on the sound's own thread
// (on_sound_stopped). The player does not act there: it posts a message to
// its own queue and its thread goes on with the next item (the playlist
// starts again after its last item). A source that fails mid-way stops
// the sound. A message about a sound that is no longer the current one (the
// user moved on meanwhile) is ignored.
//
// The playlist is made of media items found by their object ids
// (item_finder; unknown ids are skipped) and written into the status by
// playlist_writer (the web answers' JSON form of items).
//
// Status and the long poll: get_status is a snapshot taken under the lock;
// push_status sends its JSON to every waiting browser (only when one
// waits). init_push_channel gives the channel the content type of JSON in
// UTF-8; call it before the thread starts.
//
// Threads: the playlist, index, sound and volume change only under the
// player's lock (re-entrant). Messages are posted outside it. The engine
// is made and released on the player's thread. The owner stops the thread
// (signal, waitfor; the destructor does it too) before the player goes
// away; that also closes the waiting browsers' connections.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/http_comet_responder.h"
#include "platform/audio/sound_engine.h"
#include "platform/audio/sound_stop_receiver.h"
#include "runtime/msgqueue.h"
#include "runtime/mutex.h"
#include "runtime/thread.h"
#include "sdk/media_item.h"
#include "web/player_status.h"

class configuration;

class audio_player : public pt::thread,
                     public pt::msgqueue,
                     public platform::sound_stop_receiver,
                     public http_comet_responder {
public:
    static constexpr int queue_limit = 5000;
    static constexpr int sweep_interval_ms = 10000;

    enum message_id : int {
        msg_play = 0,
        msg_pause = 1,
        msg_resume = 2,
        msg_stop = 3,
        msg_next = 4,
        msg_previous = 5,
        // From on_sound_stopped; param: the serial of the sound.
        msg_sound_finished = 6,
        msg_source_removed = 7,
    };

    using engine_factory = std::function<std::unique_ptr<platform::sound_engine>()>;
    using item_finder = std::function<bool(const std::string& object_id, media_item& item)>;
    using playlist_writer = std::function<std::string(const std::vector<media_item>& items)>;

    // config: player/local, player/volume (read at the start, saved at the
    // end) and the server's uuid. make_engine: null means
    // platform::sound_engine::create (the sound device, else silence on the
    // real clock).
    audio_player(configuration& config, item_finder find_item, playlist_writer write_playlist,
                 engine_factory make_engine = nullptr);
    ~audio_player() override;

    void init_push_channel();

    bool play_list(const std::vector<std::string>& ids, int index);
    bool replace_playlist(const std::vector<std::string>& ids);
    bool stop();
    bool pause();
    bool resume();
    bool next();
    bool previous();
    bool seek(int seconds);
    bool set_volume(float volume);
    bool volume_up();
    bool volume_down();

    player_status get_status();
    // The status JSON (player_status::to_json with the server's uuid).
    std::string status_json();
    void push_status();
    // Hands the text to every waiting browser (none waiting: nothing);
    // converted to UTF-8 first unless is_utf8.
    void push_text(const std::string& text, bool is_utf8);

    // Whether the engine is running.
    bool has_engine();
    float volume();

    void on_sound_stopped(platform::sound& stopped, platform::sound_stop_cause cause, void* user_data) override;

protected:
    void execute() override;
    void cleanup() override;
    void msghandler(pt::message& msg) override;

private:
    // Under lock_.
    void set_index(int i);
    void play_current();
    void release_sound();
    bool is_current_sound(intptr_t serial) const;

    void build_playlist(const std::vector<std::string>& ids, std::vector<media_item>& playlist);
    // Posts from the sound's thread; gives up when the player stops.
    void post_from_sound(int id, intptr_t param);
    // Posts the message when a sound is loaded; false (nothing posted) when none is.
    bool post_to_sound(int id);

    configuration& config_;
    item_finder find_item_;
    playlist_writer write_playlist_;
    engine_factory make_engine_;

    pt::mutex lock_;
    float volume_ = 0.0f;
    int index_ = -1;
    std::vector<media_item> playlist_;
    std::unique_ptr<platform::sound_engine> engine_;
    std::shared_ptr<platform::sound> sound_;
    bool had_engine_ = false;  // the thread made one (its volume is saved at the end)

    std::atomic<bool> taking_messages_{true};
};
