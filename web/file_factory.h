#pragma once
// file_factory: the local audio player's source of sounds. The player adds
// it to its sound engine, so that the engine reads every name through a
// stream_reader (local files and "http" streams alike). It never refuses a
// name: a name that cannot be opened gives a reader that reads nothing.
#include <memory>
#include <string>

#include "platform/audio/sound_file_factory.h"

class file_factory : public platform::sound_file_factory {
public:
    std::unique_ptr<platform::sound_file_reader> create_file_reader(const std::string& name) override;
};
