/*
 * Opens a path read-only and without blocking, then takes the size, the modification time and the
 * birth time from that same descriptor with statx. close resets every field, so a failed or
 * repeated open leaves an empty object.
 */
#include "metadata/media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

media_file::~media_file() { close(); }

bool media_file::open(const std::string& path) {
    close();
    if (path.empty()) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct statx stx;
    // A size that would turn negative as int64_t is refused along with non-regular files.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0 || !S_ISREG(stx.stx_mode) ||
        !(stx.stx_mask & STATX_SIZE) || static_cast<int64_t>(stx.stx_size) < 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = static_cast<int64_t>(stx.stx_size);
    modified_ = static_cast<int64_t>(stx.stx_mtime.tv_sec);
    // A birth time of 0 is what some file systems report for "unknown".
    const bool born = (stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec != 0;
    created_ = born ? static_cast<int64_t>(stx.stx_btime.tv_sec) : modified_;
    return true;
}

void media_file::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    modified_ = 0;
    created_ = 0;
}

int media_file::duplicate() const {
    if (fd_ < 0) return -1;
    // F_DUPFD_CLOEXEC gives the lowest free descriptor number with close-on-exec set; fcntl's -1
    // on failure is passed through.
    return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}
