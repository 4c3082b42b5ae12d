#include "platform/audio/local_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

local_file_reader::local_file_reader(const std::string& path) : path_(path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below anyway, and the flag means nothing for a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    size_ = st.st_size;
}

local_file_reader::~local_file_reader() {
    if (fd_ >= 0) ::close(fd_);
}

int local_file_reader::read(void* buffer, int count) {
    if (fd_ < 0 || count <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

bool local_file_reader::seek(int64_t position, bool relative) {
    if (fd_ < 0) return false;
    return ::lseek(fd_, static_cast<off_t>(position), relative ? SEEK_CUR : SEEK_SET) >= 0;
}

int64_t local_file_reader::get_position() {
    if (fd_ < 0) return 0;
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos < 0 ? 0 : pos;
}

}  // namespace platform
