#include "utils/file_presence.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "utils/path_utils.h"

namespace {

// The names of a folder asked as whole paths (one call each, the first of
// which tells whether the folder can be searched); from the next on, the
// folder is opened and its names read at once (two calls), or each looked
// up in it alone.
constexpr std::size_t whole_paths = 3;
// The bytes a folder's size grows by per name, about (ext4 and xfs: the
// name and a few bytes; tmpfs 20): with the size, how many names reading
// them all would read.
constexpr long long bytes_per_name = 32;
// A folder this size or smaller is read in one getdents.
constexpr long long small_folder = 8192;
// The buffer of one getdents.
constexpr std::size_t read_size = 32768;

// Errors of opening a folder after which no path in it can be looked up
// either: the folder is not there, is no folder, lies behind a folder that
// cannot be searched, or behind too many links or too long a path.
bool nothing_can_be_in(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

// The record getdents64 fills (not declared by glibc 2.36).
struct dirent64_record {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

}  // namespace

file_presence::~file_presence() { close_folder(); }

void file_presence::close_folder() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    readable_ = gone_ = searchable_ = read_tried_ = open_tried_ = false;
    asked_ = 0;
    names_.clear();
    list_.clear();
}

void file_presence::open_folder(std::string_view folder) {
    close_folder();
    tried_ = true;
    ++opened_;
    folder_.assign(folder);
    // The folder is looked at first: its stamp, and whether it is there. It
    // is opened only for a second name.
    stamp_ = folder_stamp::of(folder_);
    gone_ = stamp_.error != 0 && nothing_can_be_in(stamp_.error);
}

bool file_presence::open_descriptor() {
    open_tried_ = true;
    // Opened for reading, so that its names can be read; a folder that may
    // be searched but not read is opened as a path only.
    fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    readable_ = fd_ >= 0;
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0;
}

bool file_presence::read_names() {
    read_tried_ = true;
    if (!readable_) return false;
    buffer_.resize(read_size);
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd_, buffer_.data(), buffer_.size());
        if (got < 0) {
            names_.clear();
            list_.clear();
            return false;
        }
        if (got == 0) break;
        for (long at = 0; at < got;) {
            const auto* record = reinterpret_cast<const dirent64_record*>(buffer_.data() + at);
            const std::size_t size = std::strlen(record->d_name);
            list_.push_back(
                listed_name{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(size), record->d_type});
            names_.append(record->d_name, size);
            at += record->d_reclen;
        }
    }
    const auto name_of = [this](const listed_name& n) { return std::string_view(names_).substr(n.at, n.size); };
    std::sort(list_.begin(), list_.end(),
              [&](const listed_name& a, const listed_name& b) { return name_of(a) < name_of(b); });
    return true;
}

int file_presence::listed(std::string_view name) const {
    const auto name_of = [this](const listed_name& n) { return std::string_view(names_).substr(n.at, n.size); };
    const auto it =
        std::lower_bound(list_.begin(), list_.end(), name,
                         [&](const listed_name& n, std::string_view wanted) { return name_of(n) < wanted; });
    if (it == list_.end() || name_of(*it) != name) return -1;
    if (it->type == DT_REG) return 1;
    if (it->type == DT_DIR) return 0;
    return -1;
}

bool file_presence::exists(const std::string& path) {
    // What stat reads of the path: up to a first NUL.
    const std::string_view seen(path.c_str());
    const std::size_t slash = seen.rfind('/');
    // No folder part or no name (a trailing "/"): asked as it stands.
    if (slash == std::string_view::npos || slash + 1 == seen.size()) {
        if (tried_ && !folder_.empty()) {
            close_folder();
            folder_.clear();
            stamp_ = folder_stamp();
            ++opened_;
        }
        tried_ = true;
        return file_exists(path);
    }
    const std::string_view folder = seen.substr(0, slash + 1);
    if (!tried_ || folder != folder_) open_folder(folder);
    if (gone_) return false;
    const std::string_view name = seen.substr(slash + 1);
    struct stat st {};
    if (++asked_ <= whole_paths || stamp_.error != 0) {
        // The first names of a folder (and those of a folder that could not
        // be looked at), asked as file_exists asks them: the path whole.
        const bool there = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (there || errno == ENOENT) searchable_ = stamp_.error == 0;
        return there;
    }
    // A folder that cannot be opened (no room for a descriptor): each of
    // its paths is asked whole.
    if (fd_ < 0 && (open_tried_ || !open_descriptor())) return file_exists(path);
    if (searchable_ && !read_tried_ &&
        (stamp_.size <= small_folder || static_cast<long long>(asked_) * 8 * bytes_per_name >= stamp_.size)) {
        read_names();
    }
    if (!list_.empty()) {
        const int answer = listed(name);
        if (answer >= 0) return answer == 1;
    }
    return ::fstatat(fd_, name.data(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}
