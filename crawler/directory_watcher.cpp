#include "crawler/directory_watcher.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "crawler/crawl_operations.h"
#include "crawler/path_link.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"

namespace {

constexpr uint32_t watch_mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

// The notification numbers the log lines name.
enum notify_action {
    action_added = 1,
    action_removed = 2,
    action_modified = 3,
    action_old_name = 4,
    action_new_name = 5
};

std::string join_path(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Walks the inotify records of one read of `size` bytes: f(header, name)
// for each, the name up to its first NUL (empty when the record has none).
// A record whose name would run past what was read ends the walk. False
// when f ended it (by answering false).
template <typename F>
bool for_each_event(const char* buffer, std::size_t size, F&& f) {
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= size) {
        inotify_event header;
        std::memcpy(&header, buffer + offset, sizeof header);
        const char* name_at = buffer + offset + sizeof(inotify_event);
        if (header.len > size - offset - sizeof(inotify_event)) break;
        offset += sizeof(inotify_event) + header.len;
        if (!f(header, std::string_view(name_at, ::strnlen(name_at, header.len)))) return false;
    }
    return true;
}

}  // namespace

// The message being filled: one kind of notice at a time, posted when the
// kind changes, when it is full and at the end of each read.
struct directory_watcher::batch {
    explicit batch(directory_watcher& owner) : owner(owner) {}
    ~batch() { delete message; }

    void add(media_update_kind kind, const std::string& path, media_change_action action) {
        if (message != nullptr && (message->kind != kind || message->changes.size() >= batch_limit)) flush();
        if (message == nullptr) message = new media_update_message(owner.root_, kind);
        message->changes.push_back(media_change{path, action});
    }
    void flush() {
        media_update_message* m = message;
        message = nullptr;
        if (m != nullptr) owner.post(m);
    }

    directory_watcher& owner;
    media_update_message* message = nullptr;
};

directory_watcher::directory_watcher(pt::jobqueue& sink, const crawl_root& root)
    : pt::thread(false),
      sink_(sink),
      root_(root),
      root_folder_(crawl_root_folder(root)),
      wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

directory_watcher::~directory_watcher() {
    stop_soon();
    waitfor();
    close_descriptor();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void directory_watcher::stop_soon() {
    signal();
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    // Fails only when the counter is full, which a single wake never makes.
    [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

bool directory_watcher::open_descriptor() {
    close_descriptor();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        LOG_ERROR << "Could not watch " << root_folder_ << ": inotify_init1 failed: " << std::strerror(errno);
        return false;
    }
    return true;
}

void directory_watcher::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    root_wd_ = -1;
    paths_.clear();
    watches_.clear();
    close_links();
}

void directory_watcher::close_links() {
    if (link_fd_ >= 0) ::close(link_fd_);
    link_fd_ = -1;
    link_names_.clear();
}

bool directory_watcher::watch_root() {
    if (!open_descriptor()) return false;
    // The folder the path leads to now, and again once its watch is in
    // place: a link changed in between is read again.
    for (int tries = 0; tries < 3; ++tries) {
        struct stat before;
        if (::stat(root_folder_.c_str(), &before) != 0) return false;
        watch_links();
        if (!watch_tree(root_folder_, nullptr)) return false;
        root_dev_ = before.st_dev;
        root_ino_ = before.st_ino;
        if (!root_moved()) return true;
        if (!open_descriptor()) return false;
    }
    return false;
}

void directory_watcher::watch_links() {
    const uint32_t mask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    // The links found now, and again once their folders are watched: a link
    // changed in between (its change not seen) is looked at again.
    std::vector<path_link> links = links_on_path(root_folder_);
    for (int tries = 0; tries < 3 && !links.empty(); ++tries) {
        close_links();
        link_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (link_fd_ < 0) {
            LOG_WARN << "Could not watch the links to " << root_folder_
                     << ": inotify_init1 failed: " << std::strerror(errno);
            return;
        }
        for (const path_link& link : links) {
            const int wd = ::inotify_add_watch(link_fd_, link.folder.c_str(), mask);
            if (wd < 0) {
                // The other links stay watched; a change of this one is
                // found by the next scan.
                LOG_WARN << "Could not watch the link " << join_path(link.folder, link.name) << " to " << root_folder_
                         << ": " << std::strerror(errno);
                continue;
            }
            link_names_[wd].push_back(link.name);
        }
        std::vector<path_link> again = links_on_path(root_folder_);
        if (again == links) return;
        links = std::move(again);
    }
    if (links.empty()) close_links();
}

bool directory_watcher::link_changed(char* buffer, std::size_t size) {
    // One read a pass, as for the tree: a folder full of other changes
    // (a home folder) never keeps the loop from its stop signal.
    const ssize_t n = ::read(link_fd_, buffer, size);
    if (n <= 0) return false;
    bool changed = false;
    for_each_event(buffer, static_cast<std::size_t>(n), [&](const inotify_event& header, std::string_view name) {
        // A folder holding a link went away, or the kernel dropped notices:
        // whether a link changed is seen by looking.
        if (header.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT | IN_Q_OVERFLOW)) {
            changed = true;
            return false;
        }
        auto names = link_names_.find(header.wd);
        if (names == link_names_.end()) return true;
        for (const std::string& link : names->second) {
            if (name == link) changed = true;
        }
        return !changed;
    });
    return changed;
}

bool directory_watcher::root_moved() const {
    struct stat st;
    return ::stat(root_folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != root_dev_ ||
           st.st_ino != root_ino_;
}

void directory_watcher::execute() {
    pt::set_thread_name("dir_watcher");
    pt::set_lowest_priority();

    bool have_root = watch_root();
    if (!have_root) {
        close_descriptor();
        LOG_WARN << "Could not watch folder " << root_folder_ << "; looking for it again";
    }
    if (lost_watch_) post_resync();
    ready_.store(true, std::memory_order_release);

    // Room for many events at once; every event is bounds-checked anyway.
    std::vector<char> buffer(64 * 1024);
    auto last_try = std::chrono::steady_clock::now();
    while (!get_signaled()) {
        if (!have_root) {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_try >= std::chrono::seconds(1)) {
                last_try = now;
                if (folder_exists(root_folder_) && watch_root()) {
                    have_root = true;
                    LOG_INFO << "Watching folder " << root_folder_ << " again";
                    // Whatever changed while it was gone is found by a crawl.
                    post_resync();
                    continue;
                }
                close_descriptor();
            }
            relax(100);
            continue;
        }

        pollfd p[3] = {{fd_, POLLIN, 0}, {link_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        const int ready = ::poll(p, 3, 100);
        if (ready <= 0) continue;
        // The link first: once it leads elsewhere, what is still queued for
        // the old folder is dropped unread.
        if ((p[1].revents & POLLIN) != 0 && link_changed(buffer.data(), buffer.size())) {
            // Watched again even when the path leads to the same folder:
            // it may go through other links now.
            watch_links();
            if (root_moved()) {
                close_descriptor();
                if (folder_exists(root_folder_) && watch_root()) {
                    LOG_INFO << "Folder " << root_folder_ << " leads to another folder now; watching that one";
                    post_resync();
                } else {
                    close_descriptor();
                    LOG_WARN << "Folder " << root_folder_ << " leads nowhere now; looking for it again";
                    have_root = false;
                    last_try = std::chrono::steady_clock::now();
                }
                continue;
            }
        }
        if ((p[0].revents & POLLIN) == 0) continue;
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n <= 0) continue;
        handle_events(buffer.data(), static_cast<std::size_t>(n));
        if (root_wd_ == -1) {
            LOG_WARN << "Watched folder " << root_folder_ << " is gone; looking for it again";
            close_descriptor();
            have_root = false;
            last_try = std::chrono::steady_clock::now();
        }
    }
}

void directory_watcher::cleanup() { close_descriptor(); }

bool directory_watcher::watch_tree(const std::string& folder, batch* found) {
    auto cfg = configuration::get();
    // Folders to watch, each with whether its files are reported.
    std::vector<std::pair<std::string, bool>> pending{{folder, found != nullptr}};
    bool first = true;
    bool watched_first = false;
    while (!pending.empty() && !get_signaled()) {
        auto [path, report] = std::move(pending.back());
        pending.pop_back();
        // The share's own folder may be a link (a music folder linked to a
        // data disk): it is watched through it. Links inside stay unfollowed.
        const uint32_t mask = path == root_folder_ ? (watch_mask & ~IN_DONT_FOLLOW) : watch_mask;
        const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
        if (wd < 0) {
            if (errno == ENOSPC) {
                if (!warned_limit_) {
                    LOG_WARN << "Too many folders to watch below " << root_folder_
                             << " (fs.inotify.max_user_watches); changes there are found by the next crawl";
                    warned_limit_ = true;
                }
                lost_watch_ = true;
            } else if (errno != ENOENT && errno != ENOTDIR) {
                LOG_WARN << "Could not watch folder " << path << ": " << std::strerror(errno);
                lost_watch_ = true;
            }
            if (first) return false;
            continue;
        }
        if (first) watched_first = true;
        first = false;
        auto old = paths_.find(wd);
        if (old != paths_.end()) watches_.erase(old->second);
        paths_[wd] = path;
        watches_[path] = wd;
        if (path == root_folder_) root_wd_ = wd;

        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) continue;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        bool ignored = false;
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            unsigned char type = e->d_type;
            const std::string child = join_path(path, name);
            if (type == DT_UNKNOWN || type == DT_LNK) {
                struct stat st;
                if (::stat(child.c_str(), &st) != 0) continue;
                // A linked folder is not followed; a linked file is a file.
                if (S_ISDIR(st.st_mode)) {
                    if (type == DT_LNK) continue;
                    type = DT_DIR;
                } else {
                    type = DT_REG;
                }
            }
            if (type == DT_DIR) {
                folders.push_back(child);
            } else if (type == DT_REG) {
                if (std::strcmp(name, media_ignore_file) == 0) ignored = true;
                if (report) files.push_back(child);
            }
        }
        ::closedir(dir);
        const bool report_here = report && !ignored;
        if (report_here) {
            for (const std::string& f : files) found->add(media_update_files, f, media_change_added);
        }
        for (std::string& f : folders) {
            const bool report_below = report_here && !crawl_ignores_folder(*cfg, path_file_name(f));
            pending.emplace_back(std::move(f), report_below);
        }
    }
    return watched_first;
}

void directory_watcher::forget_tree(const std::string& folder) {
    auto remove = [this](std::map<std::string, int>::iterator it) {
        ::inotify_rm_watch(fd_, it->second);
        paths_.erase(it->second);
        if (it->second == root_wd_) root_wd_ = -1;
        return watches_.erase(it);
    };
    auto it = watches_.find(folder);
    if (it != watches_.end()) remove(it);
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    for (it = watches_.lower_bound(prefix); it != watches_.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = remove(it);
}

void directory_watcher::handle_events(const char* buffer, std::size_t size) {
    batch pending(*this);
    lost_watch_ = false;
    const bool walked = for_each_event(buffer, size, [&](const inotify_event& header, std::string_view name) {
        if (header.mask & IN_Q_OVERFLOW) {
            LOG_WARN << "Change notices of " << root_folder_ << " were lost; the share will be crawled again";
            pending.flush();
            post_resync();
            return true;
        }
        auto it = paths_.find(header.wd);
        if (it == paths_.end()) return true;
        const std::string folder = it->second;
        if (header.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            if (header.wd == root_wd_) {
                // The root folder went away (deleted, moved, unmounted).
                pending.flush();
                root_wd_ = -1;
                return false;
            }
            if (header.mask & IN_IGNORED) {
                watches_.erase(folder);
                paths_.erase(it);
            }
            return true;
        }

        if (name.empty()) return true;
        const std::string path = join_path(folder, std::string(name));
        const bool is_folder = (header.mask & IN_ISDIR) != 0;
        const media_update_kind kind = is_folder ? media_update_folders : media_update_files;
        int action = 0;
        media_change_action change = media_change_added;
        if (header.mask & IN_CREATE) {
            action = action_added;
        } else if (header.mask & IN_MOVED_TO) {
            action = action_new_name;
        } else if (header.mask & IN_DELETE) {
            action = action_removed;
            change = media_change_removed;
        } else if (header.mask & IN_MOVED_FROM) {
            action = action_old_name;
            change = media_change_removed;
        } else if (header.mask & IN_CLOSE_WRITE) {
            if (is_folder) return true;
            action = action_modified;
            change = media_change_modified;
        } else {
            return true;
        }
        LOG_VERBOSE << "Received " << (is_folder ? "folder" : "file") << " notification. Path=" << path
                    << ", action=" << action;
        pending.add(kind, path, change);
        if (is_folder) {
            if (change == media_change_added) {
                watch_tree(path, &pending);
            } else {
                forget_tree(path);
            }
        }
        return true;
    });
    // The root folder went away: nothing more to report from here.
    if (!walked) return;
    pending.flush();
    if (lost_watch_) post_resync();
}

bool directory_watcher::post(media_update_message* message) {
    if (sink_.post(message, 0)) return true;
    waiting_.store(true, std::memory_order_release);
    while (!get_signaled()) {
        if (sink_.post(message, 100)) {
            waiting_.store(false, std::memory_order_release);
            return true;
        }
    }
    waiting_.store(false, std::memory_order_release);
    delete message;
    return false;
}

void directory_watcher::post_resync() {
    lost_watch_ = false;
    post(new media_update_message(root_, media_update_resync));
}
