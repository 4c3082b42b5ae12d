/*
 * Hands the sound engine a stream_reader for every name.
 */
#include "web/file_factory.h"

#include "web/stream_reader.h"

std::unique_ptr<platform::sound_file_reader> file_factory::create_file_reader(const std::string& name) {
    return std::make_unique<stream_reader>(name);
}
