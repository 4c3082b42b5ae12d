/*
 * Implements the watcher on Linux inotify. add_file and add_file_may_be_missing record a file's
 * size, time, device and inode under a per-folder record that owns one inotify watch. execute
 * repeats wait_step, which polls the descriptor, maps events to folders by watch descriptor and
 * hands each file of an affected folder to check_file. check_file waits for the size to settle,
 * compares the result with the record and calls on_file_changed. One recursive mutex guards the
 * descriptor and the folder list; it is released only while poll waits, so the callback can add
 * files on the same thread.
 */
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

// These are folder events that can mean a watched file changed, plus the folder itself being
// deleted or moved, which ends its watch.
constexpr uint32_t watch_mask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_TO |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

// Holds the four facts compared to decide that a file changed; only the size is used to decide
// that it has settled.
struct file_state {
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

bool stat_file(const std::string& path, file_state& state) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    state.size = static_cast<int64_t>(st.st_size);
    state.mtime = static_cast<int64_t>(st.st_mtime);
    state.device = static_cast<uint64_t>(st.st_dev);
    state.inode = static_cast<uint64_t>(st.st_ino);
    return true;
}

}  // namespace

filesystem_watcher::filesystem_watcher() : pt::thread(false) {
    // The descriptor is non-blocking, so the read loop in wait_step stops once the queue is
    // drained instead of waiting. On failure fd_ stays negative, no watch is ever added, and the
    // thread only sleeps.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) LOG_ERROR << "Could not create a file change notification: " << std::strerror(errno);
}

filesystem_watcher::~filesystem_watcher() {
    // Stops the thread before the descriptor is closed, so no wait_step is still reading from it.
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
    // A folder that already has a watch keeps it. Without a descriptor nothing is added and wd
    // stays -1.
    if (fd_ < 0 || record.wd >= 0) return;
    record.wd = ::inotify_add_watch(fd_, record.folder.c_str(), watch_mask);
}

bool filesystem_watcher::add_file(const std::string& path) {
    file_state state;
    if (!stat_file(path, state)) return false;
    file_record file;
    file.path = path;
    file.size = state.size;
    file.mtime = state.mtime;
    file.device = state.device;
    file.inode = state.inode;
    add_record(std::move(file));
    return true;
}

bool filesystem_watcher::add_file_may_be_missing(const std::string& path) {
    if (path.empty()) return false;
    if (add_file(path)) return true;
    file_record file;
    file.path = path;  // size -1: its appearance is a change
    add_record(std::move(file));
    return true;
}

void filesystem_watcher::remove_all_files() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (folder_record& f : folders_) {
        if (fd_ >= 0 && f.wd >= 0) ::inotify_rm_watch(fd_, f.wd);
    }
    folders_.clear();
}

void filesystem_watcher::add_record(file_record file) {
    // Files are grouped by folder, so one watch serves every file in it. A second record for the
    // same path is appended, which is why a file added twice is reported twice.
    const std::string folder = without_trailing_separator(path_folder(file.path));
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (folder_record& f : folders_) {
        if (f.folder == folder) {
            f.files.push_back(std::move(file));
            return;
        }
    }
    folder_record record;
    record.folder = folder;
    watch_folder(record);
    // The record is kept even without a watch; wait_step retries the watch on every cycle.
    if (record.wd < 0) LOG_WARN << "Could not watch folder " << folder << ": " << std::strerror(errno);
    record.files.push_back(std::move(file));
    folders_.push_back(std::move(record));
}

void filesystem_watcher::on_file_changed(const std::string&) {}

void filesystem_watcher::execute() {
    while (!get_signaled()) wait_step(100);
}

void filesystem_watcher::wait_step(int timeout_ms) {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    // With nothing to watch, the step is slept out without holding the lock.
    if (folders_.empty() || fd_ < 0) {
        hold.unlock();
        relax(timeout_ms);
        return;
    }
    // A folder that was removed and has come back is watched again, and its
    // files examined (they may have changed while it was away).
    std::vector<bool> changed(folders_.size(), false);
    // changed marks the folders whose files must be examined. A folder that regained its watch is
    // examined at once, without waiting for an event.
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
            // The lock is released during the wait so that add_file and remove_all_files from
            // other threads are not blocked.
            int n = ::poll(&p, 1, timeout_ms);
            hold.lock();
            if (n <= 0) return;  // time-out (or an interrupted wait): the cycle is over
            // The marks are reset to the current size because folders may have been added while
            // the lock was released.
            changed.assign(folders_.size(), false);
            alignas(inotify_event) char buffer[8192];
            for (;;) {
                // Reads until the non-blocking descriptor has no more events, so one poll drains
                // everything queued.
                ssize_t got = ::read(fd_, buffer, sizeof(buffer));
                if (got <= 0) break;
                for (char* at = buffer; at < buffer + got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    // Each event is a fixed header followed by len bytes of name; for example, a
                    // 16-byte header with len 16 advances 32 bytes.
                    at += sizeof(inotify_event) + e->len;
                    for (std::size_t i = 0; i < folders_.size(); ++i) {
                        // An overflow means events were lost, so every folder is examined.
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
        // After a round of examinations the same cycle waits again; it ends at the first wait that
        // passes without an event.
        any = false;
        for (std::size_t i = 0; i < changed.size() && i < folders_.size(); ++i) {
            if (!changed[i]) continue;
            for (std::size_t j = 0; i < folders_.size() && j < folders_[i].files.size(); ++j) {
                // A false result means the thread was signalled, so the whole cycle is abandoned.
                if (!check_file(i, j)) return;
            }
        }
    }
}

bool filesystem_watcher::check_file(std::size_t folder, std::size_t index) {
    for (;;) {
        // Records are re-read by index: a callback may add files (or remove
        // them all).
        if (folder >= folders_.size() || index >= folders_[folder].files.size()) return true;
        // The path is copied because the callback may add records and move the vector's storage.
        const std::string path = folders_[folder].files[index].path;
        file_state first;
        // A file that cannot be read is skipped without a report. Its record keeps the old facts,
        // so the file is reported once it is back and different. The result is true unless
        // signalled, so the next file is still examined.
        if (!stat_file(path, first)) return !get_signaled();
        file_state now = first;
        for (;;) {
            // Waits one settle time between readings; a signal before or during the wait ends the
            // examination.
            if (get_signaled() || relax(settle_ms_)) return false;
            if (!stat_file(path, now)) return !get_signaled();
            // Example with 500 ms: readings of 100, 250 and 250 bytes settle at the third reading,
            // one second after the first.
            if (now.size == first.size) break;
            first = now;
        }
        file_record& record = folders_[folder].files[index];
        if (record.size == now.size && record.mtime == now.mtime && record.device == now.device &&
            record.inode == now.inode) {
            return true;
        }
        record.size = now.size;
        record.mtime = now.mtime;
        record.device = now.device;
        record.inode = now.inode;
        // After the callback the loop examines the same file again, since it may have changed
        // meanwhile. The loop ends when a reading matches the record.
        on_file_changed(path);
        if (get_signaled()) return false;
    }
}
