#pragma once
// sound_file_factory: opens the sources of the sounds that the engine plays
// (sound_engine::add_file_factory). The engine calls it on the thread that
// asks it to play.
#include <memory>
#include <string>

#include "platform/audio/sound_file_reader.h"

namespace platform {

class sound_file_factory {
public:
    virtual ~sound_file_factory() = default;

    // A reader for the name; null leaves the name to the next factory (the
    // engine's own reader of local files comes last).
    virtual std::unique_ptr<sound_file_reader> create_file_reader(const std::string& name) = 0;
};

}  // namespace platform
