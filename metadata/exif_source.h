#pragma once
// Random access to the bytes of a picture file (or a block of memory) for
// the EXIF reader. Every read names its range, which is checked against the
// size before anything is copied: a range that is not entirely inside gives
// false and nothing else. Offsets are 64-bit, so offset + length cannot wrap.
//
// Files are read through one cached window, so that walking many small
// structures (JPEG segments, directory entries) costs memory copies, not
// system calls. One object belongs to one thread.
#include <cstdint>
#include <string>
#include <vector>

class exif_source {
public:
    exif_source() = default;
    ~exif_source();
    exif_source(const exif_source&) = delete;
    exif_source& operator=(const exif_source&) = delete;

    // Opens a regular file for reading (a FIFO or a device is refused
    // without blocking). False when it cannot be opened.
    bool open(const std::string& path);
    // Takes over a descriptor the caller opened (the media parser reads a
    // file once through its own descriptor); it must be a regular file. The
    // source closes it, also when false is returned.
    bool adopt(int fd);
    // Reads from memory the caller keeps alive.
    void attach(const unsigned char* data, uint64_t size);
    void close();

    uint64_t size() const { return size_; }
    // True when [offset, offset + length) lies inside the source.
    bool contains(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    // Copies the range into out; false (out untouched) when it is not inside
    // or cannot be read.
    bool read(uint64_t offset, void* out, uint64_t length) const;
    // The same into a vector resized to the length.
    bool read_bytes(uint64_t offset, uint64_t length, std::vector<unsigned char>& out) const;

private:
    static constexpr uint64_t kWindow = 65536;

    bool read_file(uint64_t offset, void* out, uint64_t length) const;

    int fd_ = -1;
    const unsigned char* memory_ = nullptr;
    uint64_t size_ = 0;
    mutable std::vector<unsigned char> window_;
    mutable uint64_t window_start_ = 0;
};
