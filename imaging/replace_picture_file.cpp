#include "imaging/replace_picture_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "imaging/imaging_log.h"

namespace imaging {

namespace {

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder's entry of the rename reaches the disk too.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool replace_picture_file(const std::string& path, const struct stat& old_status,
                          const std::function<bool(const std::string& temp_path, int fd)>& write) {
    const std::string folder = folder_of(path);
    std::string name = folder + "." + name_of(path) + ".XXXXXX";
    std::vector<char> temp(name.begin(), name.end());
    temp.push_back('\0');
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        imaging_log(3, "Cannot create a new file beside " + path + ": " + std::strerror(errno));
        return false;
    }
    const std::string temp_path(temp.data());
    bool ok = write(temp_path, fd);
    if (ok && ::fsync(fd) != 0) ok = false;
    if (ok) {
        // The old file's owner, mode and times. Only root may give a file
        // away: for anyone else the new file stays theirs (as the old one
        // most likely was). The mode must be right, the times are kept when
        // they can be.
        if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) {
            imaging_log(0, "Owner of " + path + " not kept: " + std::strerror(errno));
        }
        if (::fchmod(fd, old_status.st_mode & 07777) != 0) ok = false;
        const struct timespec times[2] = {old_status.st_atim, old_status.st_mtim};
        if (::futimens(fd, times) != 0) imaging_log(0, "Times of " + path + " not kept: " + std::strerror(errno));
    }
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp_path.c_str(), path.c_str()) != 0) {
        imaging_log(3, "Cannot replace " + path + ": " + std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(temp_path.c_str());
        return false;
    }
    sync_folder(folder);
    return true;
}

}  // namespace imaging
