#include "utils/file_presence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/path_utils.h"

file_presence::~file_presence() {
    if (fd_ >= 0) ::close(fd_);
}

bool file_presence::exists(const std::string& path) {
    // What stat reads of the path: up to a first NUL.
    const std::string_view seen(path.c_str());
    const std::size_t slash = seen.rfind('/');
    // No folder part or no name (a trailing "/"): asked as it stands.
    if (slash == std::string_view::npos || slash + 1 == seen.size()) return file_exists(path);
    const std::string_view folder = seen.substr(0, slash + 1);
    if (!opened_ || folder != folder_) {
        if (fd_ >= 0) ::close(fd_);
        folder_.assign(folder);
        fd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        opened_ = true;
    }
    // A folder that cannot be opened (missing, not a folder, no room for a
    // descriptor): each of its paths is asked whole, as file_exists asks it.
    if (fd_ < 0) return file_exists(path);
    struct stat st {};
    return ::fstatat(fd_, seen.data() + slash + 1, &st, 0) == 0 && !S_ISDIR(st.st_mode);
}
