#pragma once
// One media file opened for the parser: a read-only descriptor of a regular
// file and what the file system says about it, taken from that descriptor
// (so the size, the times and the bytes read later all belong to the same
// file, even when the name is replaced meanwhile).
//
// The parser opens each file once through this and hands the descriptor to
// the readers (TagLib, the picture header reader, the EXIF reader), each
// through its own duplicate; only the video probe opens the file by name.
//
// Files come from the user's shares: the open never blocks (O_NONBLOCK, so a
// FIFO named like a song does not wait for a writer) and anything but a
// regular file is refused. One object belongs to one thread.
#include <cstdint>
#include <string>

class media_file {
public:
    media_file() = default;
    ~media_file();
    media_file(const media_file&) = delete;
    media_file& operator=(const media_file&) = delete;

    // Opens the file and reads its size and times. False (and closed) when
    // it cannot be opened, is not a regular file or cannot be examined.
    bool open(const std::string& path);
    void close();
    bool is_open() const { return fd_ >= 0; }

    int fd() const { return fd_; }
    // A new descriptor of the same open file (close-on-exec) that the caller
    // owns, -1 on failure. It shares the file position with fd().
    int duplicate() const;

    // Size in bytes.
    int64_t size() const { return size_; }
    // Last write time, seconds since 1970-01-01 UTC.
    int64_t modified() const { return modified_; }
    // The birth time when the file system records one, else the last write
    // time; seconds since 1970-01-01 UTC.
    int64_t created() const { return created_; }

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int64_t modified_ = 0;
    int64_t created_ = 0;
};
