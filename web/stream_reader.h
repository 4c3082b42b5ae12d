#pragma once
// stream_reader: how the local audio player's sound engine reads a name
// (platform/audio/sound_file_reader.h).
//
//   - A name starting with "http://" or "https://" (any case) is fetched:
//     http_query's socket path stops after the answer's head and the
//     reader reads the body from the open connection, so an endless radio
//     stream plays as it comes. Its size is 0 and it cannot seek. The
//     socket path speaks plain HTTP only: an "https" name, an answer other
//     than 2xx or an unreachable server reads nothing (the engine then
//     cannot play it). The socket has receive and send time-outs, and
//     interrupt() ends a waiting read when the sound stops.
//   - Any other name is a local file, opened only when it is a regular
//     file; its size is measured when it opens.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/local_file_reader.h"
#include "platform/audio/sound_file_reader.h"

class http_query;

class stream_reader : public platform::sound_file_reader {
public:
    explicit stream_reader(const std::string& name);
    ~stream_reader() override;
    stream_reader(const stream_reader&) = delete;
    stream_reader& operator=(const stream_reader&) = delete;

    // Whether the name names a remote stream.
    static bool is_remote_name(const std::string& name);

    int read(void* buffer, int count) override;
    bool seek(int64_t position, bool relative) override;
    int64_t get_size() override;
    int64_t get_position() override;
    std::string get_file_name() override { return name_; }
    void interrupt() override;

private:
    std::string name_;
    std::unique_ptr<platform::local_file_reader> file_;
    std::unique_ptr<http_query> remote_;
    bool remote_ok_ = false;
    int64_t remote_position_ = 0;
};
