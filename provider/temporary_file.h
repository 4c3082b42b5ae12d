#pragma once
// temporary_file: a file made for one answer (a turned or resized picture,
// a ZIP archive) that is deleted when the holder goes away, on every path:
// an early return, an exception, a client that went away. release() hands
// the file over to someone else (an upnp_download_info, which deletes it
// after sending).
//
//     temporary_file copy(make_temp_file(".jpg"));
//     if (copy.path().empty() || !write(copy.path())) return;  // deleted here
//     info.set_temporary_file(copy.release());
#include <unistd.h>

#include <string>
#include <utility>

class temporary_file {
public:
    explicit temporary_file(std::string path) : path_(std::move(path)) {}
    ~temporary_file() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    // "" when no file could be made.
    const std::string& path() const { return path_; }
    // The path, no longer deleted here.
    std::string release() { return std::exchange(path_, std::string()); }

private:
    std::string path_;
};
