#pragma once
// File helpers shared by the loaders and savers (internal to the library).
//
// Loaders read from a FILE*: a picture file opened with open_picture_file, or
// bytes in memory opened with fmemopen, so that memory pictures never pass
// through temporary files. All offsets and sizes are 64-bit and every read is
// bounded by the stream's size.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace imaging {

struct file_closer {
    void operator()(FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using unique_file = std::unique_ptr<FILE, file_closer>;

// Opens a regular file for reading (close-on-exec). A missing file, a folder,
// a FIFO or a device gives null: opening never blocks on a special file.
FILE* open_picture_file(const std::string& path);

// Creates or truncates a file for writing (close-on-exec); null on failure.
FILE* create_picture_file(const std::string& path);

// Closes a written file; true only when every buffered byte reached the file.
bool close_written_file(FILE* f);

// Creates the file, lets `write(FILE*)` fill it and closes it; true only when
// the file was created, written (write returned true) and closed whole.
template <class Write>
bool write_picture_file(const std::string& path, Write&& write) {
    FILE* f = create_picture_file(path);
    if (f == nullptr) return false;
    const bool written = write(f);
    const bool closed = close_written_file(f);
    return written && closed;
}

// A read-only stream over bytes in memory; null for 0 bytes.
FILE* open_memory_stream(const void* data, std::size_t size);

// Size of the stream in bytes, -1 when unknown. The position is kept.
std::int64_t stream_size(FILE* f);

// Seeks to an absolute position.
bool stream_seek(FILE* f, std::int64_t offset);

// Reads exactly count bytes; false on a short read.
bool read_exact(FILE* f, void* buffer, std::size_t count);

inline std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
inline void put_le16(unsigned char* p, std::uint32_t v) {
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}
inline void put_le32(unsigned char* p, std::uint32_t v) {
    put_le16(p, v & 0xFFFF);
    put_le16(p + 2, v >> 16);
}

}  // namespace imaging
