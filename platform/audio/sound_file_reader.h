#pragma once
// sound_file_reader: where the sound engine reads the bytes of a sound
// from. The engine asks its file factory (sound_file_factory.h) for one per
// sound and reads it on the sound's thread only; interrupt() is the one
// call that may come from another thread.
#include <cstdint>
#include <string>

namespace platform {

class sound_file_reader {
public:
    virtual ~sound_file_reader() = default;

    // Up to count bytes into buffer: the bytes read, 0 at the end, -1 when
    // reading failed (the source went away).
    virtual int read(void* buffer, int count) = 0;
    // Moves to position, counted from the start, or from the current
    // position when relative. False when the source cannot seek there; the
    // position is then unchanged.
    virtual bool seek(int64_t position, bool relative) = 0;
    // The size in bytes measured when the source was opened; 0 when it is
    // not known (a stream).
    virtual int64_t get_size() = 0;
    virtual int64_t get_position() = 0;
    virtual std::string get_file_name() = 0;
    // Any thread: a read that waits for data ends now, and later reads
    // fail. Sources that never wait (local files) need not do anything.
    virtual void interrupt() {}
};

}  // namespace platform
