/*
 * Gives bounded reads from either an owned descriptor or caller memory. Every open, adopt and
 * attach calls close first, so only one of them is active at a time. Reads from a file go through
 * pread. Ranges over half the window skip the cache, and smaller ones are served from one window
 * of up to 64 KB, refilled from the requested offset. The window is mutable so that const reads
 * can cache.
 */
#include "metadata/exif_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

exif_source::~exif_source() { close(); }

bool exif_source::open(const std::string& path) {
    close();
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    return adopt(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool exif_source::adopt(int fd) {
    close();
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

void exif_source::attach(const unsigned char* data, uint64_t size) {
    close();
    memory_ = data;
    // A null pointer gives size 0, so every non-empty read of it fails.
    size_ = data ? size : 0;
}

void exif_source::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    size_ = 0;
    window_.clear();
    window_start_ = 0;
}

bool exif_source::read_file(uint64_t offset, void* out, uint64_t length) const {
    auto* dst = static_cast<unsigned char*>(out);
    while (length > 0) {
        // A short read goes on from where it stopped; only an error or end of file ends the loop
        // early.
        const ssize_t n = ::pread(fd_, dst, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the file shrank
        dst += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<uint64_t>(n);
    }
    return true;
}

bool exif_source::read(uint64_t offset, void* out, uint64_t length) const {
    if (!contains(offset, length)) return false;
    if (length == 0) return true;
    if (memory_) {
        std::memcpy(out, memory_ + offset, length);
        return true;
    }
    if (fd_ < 0) return false;
    // Ranges over 32 KB are read straight into out, leaving the window as it was.
    if (length > kWindow / 2) return read_file(offset, out, length);
    // The test uses subtraction instead of offset + length, so it cannot overflow.
    const bool cached = !window_.empty() && offset >= window_start_ && length <= window_.size() &&
                        offset - window_start_ <= window_.size() - length;
    if (!cached) {
        // The refill is cut at the end of the file: size 100000 at offset 90000 takes 10000 bytes.
        const uint64_t take = size_ - offset < kWindow ? size_ - offset : kWindow;
        std::vector<unsigned char> fresh(take);
        if (!read_file(offset, fresh.data(), take)) return false;
        // The old window is replaced only after a successful read, so a failed refill leaves it
        // usable.
        window_.swap(fresh);
        window_start_ = offset;
    }
    std::memcpy(out, window_.data() + (offset - window_start_), length);
    return true;
}

bool exif_source::read_bytes(uint64_t offset, uint64_t length, std::vector<unsigned char>& out) const {
    if (!contains(offset, length)) return false;
    // Reading into a new vector and swapping keeps out untouched when the read fails.
    std::vector<unsigned char> bytes(length);
    if (!read(offset, bytes.data(), length)) return false;
    out.swap(bytes);
    return true;
}
