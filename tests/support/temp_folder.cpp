/*
 * Makes a folder by mkdtemp under TMPDIR (any non-empty value) or /tmp, and points
 * KORVELANDINE_APPDATA at it. The old value is kept, so the destructor can put it back or unset
 * the variable before deleting the tree. The static helpers work on any path; write_file writes
 * below the folder.
 */
#include "tests/support/temp_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kr_test {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

void make_parents(const std::string& path) {
    // Starts past a leading '/' and makes each folder that ends before a '/': "/t/a/b.txt" makes
    // "/t" and "/t/a" but never the file name, and folders that exist just fail.
    for (std::string::size_type p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
        ::mkdir(path.substr(0, p).c_str(), 0700);
    }
}

}  // namespace

temp_folder::temp_folder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kr_test_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path_ = pattern + "/";
    const char* old = std::getenv("KORVELANDINE_APPDATA");
    had_appdata_ = old != nullptr;
    if (old) old_appdata_ = old;
    ::setenv("KORVELANDINE_APPDATA", pattern.c_str(), 1);
}

temp_folder::~temp_folder() {
    if (had_appdata_) {
        ::setenv("KORVELANDINE_APPDATA", old_appdata_.c_str(), 1);
    } else {
        ::unsetenv("KORVELANDINE_APPDATA");
    }
    // FTW_PHYS: never follow a symbolic link out of the folder.
    ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string temp_folder::write_file(const std::string& name, const std::string& content) const {
    std::string full = path_ + name;
    make_parents(full);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open shows up here too, since writing to a stream that is not open sets its error
    // state.
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
}

std::string temp_folder::read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> temp_folder::entries(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorted by byte order, since readdir gives no order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kr_test
