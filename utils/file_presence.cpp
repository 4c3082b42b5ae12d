#include "utils/file_presence.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "utils/path_utils.h"

namespace {

// Names asked in a folder before its names are read at once.
constexpr std::size_t names_before_reading = 4;
// The bytes a folder's size grows by per name, about (ext4 and xfs: the
// name and a few bytes; tmpfs 20): with the size, how many names reading
// them all would read.
constexpr long long bytes_per_name = 32;
// A folder this size or smaller is read in one getdents.
constexpr long long small_folder = 8192;

// Errors of opening a folder after which no path in it can be looked up
// either: the folder is not there, is no folder, lies behind a folder that
// cannot be searched, or behind too many links or too long a path.
bool nothing_can_be_in(int error) {
    return error == ENOENT || error == ENOTDIR || error == EACCES || error == ELOOP || error == ENAMETOOLONG;
}

}  // namespace

file_presence::~file_presence() { close_folder(); }

void file_presence::close_folder() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    gone_ = searchable_ = read_tried_ = false;
    asked_ = 0;
    names_.clear();
}

void file_presence::open_folder(std::string_view folder) {
    close_folder();
    tried_ = true;
    ++opened_;
    folder_.assign(folder);
    fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        const int error = errno;
        stamp_ = folder_stamp::of_error(error);
        gone_ = nothing_can_be_in(error);
        return;
    }
    stamp_ = folder_stamp::of_descriptor(fd_);
}

bool file_presence::read_names() {
    read_tried_ = true;
    const int fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) names_.emplace_back(entry->d_name, entry->d_type);
    const bool read = errno == 0;
    ::closedir(dir);
    if (!read) {
        names_.clear();
        return false;
    }
    std::sort(names_.begin(), names_.end());
    return true;
}

int file_presence::listed(std::string_view name) const {
    const auto it = std::lower_bound(names_.begin(), names_.end(), name,
                                     [](const std::pair<std::string, unsigned char>& e, std::string_view n) {
                                         return std::string_view(e.first) < n;
                                     });
    if (it == names_.end() || it->first != name) return -1;
    if (it->second == DT_REG) return 1;
    if (it->second == DT_DIR) return 0;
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
    // A folder that cannot be opened otherwise (no room for a descriptor):
    // each of its paths is asked whole, as file_exists asks it.
    if (fd_ < 0) return file_exists(path);
    const std::string_view name = seen.substr(slash + 1);
    ++asked_;
    if (searchable_ && !read_tried_ && asked_ >= names_before_reading &&
        (stamp_.size <= small_folder || static_cast<long long>(asked_) * 8 * bytes_per_name >= stamp_.size)) {
        read_names();
    }
    if (!names_.empty()) {
        const int answer = listed(name);
        if (answer >= 0) return answer == 1;
    }
    struct stat st {};
    const int rc = ::fstatat(fd_, name.data(), &st, 0);
    // A name was looked up in the folder: it can be searched.
    if (rc == 0 || errno == ENOENT) searchable_ = true;
    return rc == 0 && !S_ISDIR(st.st_mode);
}
