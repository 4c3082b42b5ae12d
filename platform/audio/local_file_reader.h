#pragma once
// local_file_reader: a sound source read from a local file. Only a regular
// file is opened (a FIFO or a device could block the player or never end);
// the size is measured when it opens. A reader that could not open reads
// nothing (is_open() false, size 0).
#include <string>

#include "platform/audio/sound_file_reader.h"

namespace platform {

class local_file_reader : public sound_file_reader {
public:
    explicit local_file_reader(const std::string& path);
    ~local_file_reader() override;
    local_file_reader(const local_file_reader&) = delete;
    local_file_reader& operator=(const local_file_reader&) = delete;

    bool is_open() const { return fd_ >= 0; }

    int read(void* buffer, int count) override;
    bool seek(int64_t position, bool relative) override;
    int64_t get_size() override { return size_; }
    int64_t get_position() override;
    std::string get_file_name() override { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    int64_t size_ = 0;
};

}  // namespace platform
