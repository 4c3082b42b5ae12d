#include "platform/named_event.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "utils/path_utils.h"

namespace platform {

namespace {

bool usable_folder(const std::string& folder, mode_t mode) {
    if (!folder_exists(folder)) {
        if (!create_folder(folder)) return false;
        ::chmod(folder.c_str(), mode);
    }
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof(buf)) > 0) {
    }
}

}  // namespace

std::string named_event::lock_folder() {
    const char* env = std::getenv("KORVELANDINE_LOCK_DIR");
    if (env && *env) return with_trailing_separator(env);
    if (usable_folder("/run/lock/korvelandine", 01777)) return "/run/lock/korvelandine/";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) {
        std::string f = path_combine(runtime, "korvelandine");
        if (usable_folder(f, 0700)) return with_trailing_separator(f);
    }
    std::string f = "/tmp/korvelandine-" + std::to_string(::getuid());
    usable_folder(f, 0700);
    return with_trailing_separator(f);
}

std::string named_event::file_name(const std::string& name) {
    std::string n = name;
    if (n.compare(0, 7, "Global\\") == 0) n.erase(0, 7);
    for (char& c : n) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) c = '_';
    }
    if (n.empty() || n[0] == '.') n.insert(0, "_");
    return n;
}

named_event::named_event(const std::string& name) {
    std::string folder = lock_folder();
    std::string base = folder + file_name(name);
    lock_path_ = base + ".lock";
    fifo_path_ = base + ".fifo";
    if (!folder_exists(folder)) create_folder(folder);
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A lock file made by another user (the service) can still be locked
    // through a read-only descriptor.
    if (lock_fd_ < 0) lock_fd_ = ::open(lock_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (lock_fd_ < 0) {
        created_ = true;
        return;
    }
    int rc;
    do {
        rc = ::flock(lock_fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        created_ = false;
        return;
    }
    created_ = true;
    // The previous creator removed its FIFO; one left by a killed process is
    // reused (a FIFO keeps no data once nobody has it open).
    if (::mkfifo(fifo_path_.c_str(), 0600) != 0 && errno != EEXIST) return;
    fifo_fd_ = ::open(fifo_path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo_fd_ >= 0) drain(fifo_fd_);
}

named_event::~named_event() {
    if (fifo_fd_ >= 0) {
        // Removed while the lock is still held, so it never removes the FIFO
        // of a later creator.
        ::unlink(fifo_path_.c_str());
        ::close(fifo_fd_);
    }
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool named_event::set() {
    signalled_ = true;
    if (created_) return true;
    // The creator may be between taking the lock and opening its FIFO:
    // retry for a moment while no reader is there.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        int fd = ::open(fifo_path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            char one = 1;
            ssize_t n;
            do {
                n = ::write(fd, &one, 1);
            } while (n < 0 && errno == EINTR);
            ::close(fd);
            // EAGAIN: the pipe is full of earlier sets, so it is set anyway.
            return n == 1 || (n < 0 && errno == EAGAIN);
        }
        if (errno != ENXIO && errno != ENOENT) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool named_event::wait(int milliseconds) {
    if (signalled_) return true;
    if (fifo_fd_ < 0) {
        if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return signalled_;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
    for (;;) {
        int timeout = -1;
        if (milliseconds >= 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{fifo_fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, timeout);
        if (rc > 0 && (p.revents & POLLIN)) {
            drain(fifo_fd_);
            signalled_ = true;
            return true;
        }
        if (rc < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace platform
