#include "sdk/filesystem_watcher.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace {

constexpr uint32_t watch_mask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

bool stat_file(const std::string& path, int64_t& size, int64_t& mtime) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    mtime = static_cast<int64_t>(st.st_mtime);
    return true;
}

}  // namespace

filesystem_watcher::filesystem_watcher() : pt::thread(false) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) LOG_ERROR << "Could not create a file change notification: " << std::strerror(errno);
}

filesystem_watcher::~filesystem_watcher() {
    signal();
    waitfor();
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (fd_ >= 0) ::close(fd_);  // removes every watch
    fd_ = -1;
}

void filesystem_watcher::set_settle_time(int msecs) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    settle_ms_ = msecs < 0 ? 0 : msecs;
}

void filesystem_watcher::watch_folder(folder_record& record) {
    if (fd_ < 0 || record.wd >= 0) return;
    record.wd = ::inotify_add_watch(fd_, record.folder.c_str(), watch_mask);
}

bool filesystem_watcher::add_file(const std::string& path) {
    file_record file;
    file.path = path;
    if (!stat_file(path, file.size, file.mtime)) return false;
    const std::string folder = without_trailing_separator(path_folder(path));
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (folder_record& f : folders_) {
        if (f.folder == folder) {
            f.files.push_back(std::move(file));
            return true;
        }
    }
    folder_record record;
    record.folder = folder;
    watch_folder(record);
    if (record.wd < 0) LOG_WARN << "Could not watch folder " << folder << ": " << std::strerror(errno);
    record.files.push_back(std::move(file));
    folders_.push_back(std::move(record));
    return true;
}

void filesystem_watcher::on_file_changed(const std::string&) {}

void filesystem_watcher::execute() {
    while (!get_signaled()) wait_step(100);
}

void filesystem_watcher::wait_step(int timeout_ms) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    if (folders_.empty() || fd_ < 0) {
        hold.unlock();
        relax(timeout_ms);
        return;
    }
    // A folder that was removed and has come back is watched again, and its
    // files examined (they may have changed while it was away).
    std::vector<bool> changed(folders_.size(), false);
    for (std::size_t i = 0; i < folders_.size(); ++i) {
        if (folders_[i].wd < 0) {
            watch_folder(folders_[i]);
            changed[i] = folders_[i].wd >= 0;
        }
    }
    bool any = false;
    for (bool c : changed) any = any || c;
    while (!get_signaled()) {
        if (!any) {
            pollfd p{fd_, POLLIN, 0};
            hold.unlock();  // add_file may run while this thread waits
            int n = ::poll(&p, 1, timeout_ms);
            hold.lock();
            if (n <= 0) return;  // time-out (or an interrupted wait): the cycle is over
            changed.assign(folders_.size(), false);
            alignas(inotify_event) char buffer[8192];
            for (;;) {
                ssize_t got = ::read(fd_, buffer, sizeof(buffer));
                if (got <= 0) break;
                for (char* at = buffer; at < buffer + got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    at += sizeof(inotify_event) + e->len;
                    for (std::size_t i = 0; i < folders_.size(); ++i) {
                        if (e->mask & IN_Q_OVERFLOW) {
                            changed[i] = true;
                        } else if (folders_[i].wd == e->wd) {
                            changed[i] = true;
                            if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                                // The folder went away; watch it again when it is back.
                                if (!(e->mask & IN_IGNORED)) ::inotify_rm_watch(fd_, folders_[i].wd);
                                folders_[i].wd = -1;
                            }
                        }
                    }
                }
            }
        }
        any = false;
        for (std::size_t i = 0; i < changed.size() && i < folders_.size(); ++i) {
            if (!changed[i]) continue;
            for (std::size_t j = 0; j < folders_[i].files.size(); ++j) {
                if (!check_file(i, j)) return;
            }
        }
    }
}

bool filesystem_watcher::check_file(std::size_t folder, std::size_t index) {
    for (;;) {
        // Records are re-read by index: a callback may add files.
        const std::string path = folders_[folder].files[index].path;
        int64_t size = 0, mtime = 0;
        if (!stat_file(path, size, mtime)) return !get_signaled();
        for (;;) {
            if (get_signaled() || relax(settle_ms_)) return false;
            int64_t again = 0;
            if (!stat_file(path, again, mtime)) return !get_signaled();
            if (again == size) break;
            size = again;
        }
        file_record& record = folders_[folder].files[index];
        if (record.size == size && record.mtime == mtime) return true;
        record.size = size;
        record.mtime = mtime;
        on_file_changed(path);
        if (get_signaled()) return false;
    }
}
