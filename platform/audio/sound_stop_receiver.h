#pragma once
// sound_stop_receiver: told when a sound has stopped (sound::
// set_sound_stop_event_receiver). It is called on the sound's own thread,
// after the sound has gone quiet and counts as finished; it must return
// soon and must not wait for the engine (hand the work to a thread of your
// own instead).
namespace platform {

class sound;

enum sound_stop_cause : int {
    sound_finished_playing = 0,    // the end of the source was played
    sound_stopped_by_program = 1,  // sound::stop, or the engine went away
    sound_source_removed = 2,      // the source or the device failed mid-way
};

class sound_stop_receiver {
public:
    virtual ~sound_stop_receiver() = default;

    virtual void on_sound_stopped(sound& stopped, sound_stop_cause cause, void* user_data) = 0;
};

}  // namespace platform
