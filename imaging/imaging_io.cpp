/*
 * POSIX wrappers used for picture files and memory streams. They open only regular files for
 * reading, create output files that close on exec, report write errors when a file is closed, and
 * size, seek and read streams exactly.
 */
#include "imaging/imaging_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

FILE* open_picture_file(const std::string& path) {
    // O_NONBLOCK so that opening a FIFO does not wait for a writer; it is
    // cleared again once the file is known to be a regular one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st;
    // fstat on the open descriptor checks the very file that was opened, not whatever the path
    // names afterwards.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) ::close(fd);
    return f;
}

// The "e" mode flag is glibc's close-on-exec.
FILE* create_picture_file(const std::string& path) { return std::fopen(path.c_str(), "wbe"); }

bool close_written_file(FILE* f) {
    if (f == nullptr) return false;
    // Buffered write errors show up only at flush, so they are checked before fclose, which runs
    // in every case.
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

FILE* open_memory_stream(const void* data, std::size_t size) {
    if (data == nullptr || size == 0) return nullptr;
    return ::fmemopen(const_cast<void*>(data), size, "rb");
}

std::int64_t stream_size(FILE* f) {
    int fd = ::fileno(f);
    if (fd >= 0) {
        struct stat st;
        // Regular files are sized by fstat; other streams, such as fmemopen ones, are sized by
        // seeking to the end and back.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return std::int64_t(st.st_size);
    }
    off_t here = ::ftello(f);
    if (here < 0 || ::fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t end = ::ftello(f);
    ::fseeko(f, here, SEEK_SET);
    return end < 0 ? -1 : std::int64_t(end);
}

// Negative offsets are refused without calling fseeko.
bool stream_seek(FILE* f, std::int64_t offset) { return offset >= 0 && ::fseeko(f, off_t(offset), SEEK_SET) == 0; }

bool read_exact(FILE* f, void* buffer, std::size_t count) {
    return count == 0 || std::fread(buffer, 1, count, f) == count;
}

}  // namespace imaging
