/*
 * Keeps a request body either in an unlinked temporary file, written and read by offset, or in a
 * reserved string when it is small and the memory budget has room. A disk budget share counts its
 * room: reserve takes a total, and each append first reserves the new size. read_all copies the
 * bytes out, while take_all moves the memory out and releases its share. A mutex-guarded spare
 * buffer passes one large body's memory on to the next.
 */
#include "http/spilled_body.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>

#include "utils/path_utils.h"

namespace {

std::mutex spare_lock;
std::string spare;

}  // namespace

std::string spilled_body::take_spare(std::size_t bytes, std::size_t at_most) {
    std::string out;
    std::lock_guard<std::mutex> guard(spare_lock);
    // E.g. bytes 1000000 and at_most 1125000: a 2 MiB spare is refused and stays kept.
    if (spare.capacity() >= bytes && spare.capacity() <= at_most) out.swap(spare);
    return out;
}

bool spilled_body::keep_spare(std::string& body) {
    // Small buffers are left to be freed; a larger one replaces the spare, and body receives the
    // old spare back.
    if (body.capacity() < spare_min) return false;
    std::lock_guard<std::mutex> guard(spare_lock);
    if (spare.capacity() >= body.capacity()) return false;
    body.clear();
    spare.swap(body);
    return true;
}

std::unique_ptr<spilled_body> spilled_body::open(const std::string& folder, std::shared_ptr<body_budget> disk,
                                                 uint32_t client) {
    int fd = -1;
    std::string path;
    if (folder.empty()) {
        // The private folder, made again when it was removed; the name is
        // ours alone (made exclusively in a 0700 folder), so opening it
        // again by name finds the same file.
        path = make_temp_file("body");
        if (path.empty()) return nullptr;
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int saved = errno;
            ::unlink(path.c_str());
            errno = saved;
            return nullptr;
        }
    } else {
        path = folder;
        // folder is non-empty here; the slash is added only when missing, and mkostemp replaces
        // the XXXXXX and creates the file exclusively.
        if (path.back() != '/') path += '/';
        path += "body-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
    }
    // Nobody else opens it, and it goes with its descriptor.
    if (::unlink(path.c_str()) != 0) {
        // errno is kept across close so the caller sees why unlink failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    return std::unique_ptr<spilled_body>(new spilled_body(fd, std::move(disk), client));
}

std::unique_ptr<spilled_body> spilled_body::keep_in_memory(std::shared_ptr<body_budget> disk, uint32_t client,
                                                           const std::shared_ptr<body_budget>& memory, int64_t length) {
    // A non-positive or over-limit length, or no memory budget, gives null so the caller uses a
    // file.
    if (!memory || length <= 0 || length > body_budget::collect_body_bytes) return nullptr;
    body_budget::share room(memory, client);
    if (!room.take(length)) return nullptr;
    std::unique_ptr<spilled_body> body(new spilled_body(-1, std::move(disk), client));
    try {
        // The memory of the last large body when it is of this size (not
        // much more than the room counted for it).
        const std::size_t bytes = static_cast<std::size_t>(length);
        body->memory_ = take_spare(bytes, bytes + bytes / 8);
        // The capacity reserved here is the limit append checks before refusing with ENOMEM.
        body->memory_.reserve(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    body->memory_share_ = std::move(room);
    return body;
}

spilled_body::spilled_body(int fd, std::shared_ptr<body_budget> disk, uint32_t client)
    : fd_(fd), share_(std::move(disk), client) {}

spilled_body::~spilled_body() {
    if (fd_ >= 0) ::close(fd_);
}

bool spilled_body::reserve(int64_t bytes) {
    // Takes only the difference from what is held: reserve(100) then reserve(150) takes 50 more.
    if (!share_.take(bytes - share_.held())) {
        out_of_room_ = true;
        return false;
    }
    return true;
}

bool spilled_body::append(const char* bytes, std::size_t count) {
    // The new total is reserved first, so after reserve(length) appends up to length take nothing
    // more.
    if (!reserve(static_cast<int64_t>(size_ + count))) return false;
    if (in_memory()) {
        // Within the length reserved when it was made: the memory is there.
        if (size_ + count > memory_.capacity()) {
            errno = ENOMEM;
            return false;
        }
        memory_.append(bytes, count);
        size_ += count;
        return true;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd_, bytes + done, count - done, static_cast<off_t>(size_ + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write is reported as ENOSPC; bytes written before the failure still count in
        // size_.
        if (n == 0) errno = ENOSPC;
        size_ += done;
        return false;
    }
    size_ += count;
    return true;
}

bool spilled_body::take_all(std::string& out) {
    // Copies instead for a file body or a non-empty out.
    if (!in_memory() || !out.empty()) return read_all(out);
    out.swap(memory_);
    // Frees the capacity out left behind, so the body holds no memory once its share is released.
    std::string().swap(memory_);
    memory_share_.release();
    return true;
}

bool spilled_body::read_all(std::string& out) const {
    if (in_memory()) {
        if (memory_.size() != size_) return false;  // taken over already
        out.append(memory_);
        return true;
    }
    // Sized up front and filled by pread from offset 0; an error or zero-byte read cuts out back
    // to its old size.
    const std::size_t at = out.size();
    out.resize(at + size_);
    std::size_t done = 0;
    while (done < size_) {
        const ssize_t n = ::pread(fd_, &out[at + done], size_ - done, static_cast<off_t>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        out.resize(at);
        return false;
    }
    return true;
}
