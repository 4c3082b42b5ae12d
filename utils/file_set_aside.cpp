#include "utils/file_set_aside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <utility>

#include "utils/file_utils.h"
#include "utils/path_utils.h"

namespace {

// What only the aside files carry in their names.
constexpr const char* aside_mark = ".korvelandine-delete-";

// The files that objects of this process hold aside now: aside path ->
// the file's own path.
std::mutex held_lock;
std::map<std::string, std::string>& held() {
    static std::map<std::string, std::string> paths;
    return paths;
}

void hold(const std::string& aside, const std::string& path) {
    std::lock_guard<std::mutex> guard(held_lock);
    held()[aside] = path;
}

void release(const std::string& aside) {
    std::lock_guard<std::mutex> guard(held_lock);
    held().erase(aside);
}

// rename() that never replaces an existing target (EEXIST instead). A file
// system without RENAME_NOREPLACE gets a check of the target first.
int rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

file_set_aside::file_set_aside(std::string path) : path_(std::move(path)) {}

file_set_aside::~file_set_aside() {
    if (!aside_.empty() && !decided_) put_back();
}

int file_set_aside::move_aside() {
    if (!aside_.empty()) return 0;
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    const std::string folder = path_folder(path_);
    const std::string pattern = marked_sibling_template(path_file_name(path_), aside_mark);
    std::random_device source;
    std::uniform_int_distribution<std::size_t> pick(0, std::strlen(marked_suffix_chars) - 1);
    int error = EEXIST;
    for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string name = pattern;
        for (std::size_t i = name.size() - marked_suffix_length; i < name.size(); ++i)
            name[i] = marked_suffix_chars[pick(source)];
        const std::string aside = folder + name;
        // Held before the rename: whoever lists the folder meanwhile sees
        // it as a deletion under way.
        hold(aside, path_);
        error = rename_no_replace(path_, aside);
        if (error == 0) {
            aside_ = aside;
            decided_ = false;
            return 0;
        }
        release(aside);
    }
    return error;
}

int file_set_aside::remove() {
    if (aside_.empty()) return 0;
    return settle(remove(aside_));
}

int file_set_aside::put_back() {
    if (aside_.empty()) return 0;
    return settle(put_back(aside_, path_));
}

int file_set_aside::settle(int error) {
    // Either way no longer under way: a file that stays aside is left for
    // the crawler to settle (see the header).
    decided_ = true;
    release(aside_);
    if (error == 0) aside_.clear();
    return error;
}

bool file_set_aside::is_aside_name(const std::string& entry, std::string& file_name) {
    return is_marked_sibling_name(entry, aside_mark, file_name);
}

bool file_set_aside::in_flight(const std::string& aside_path) {
    std::lock_guard<std::mutex> guard(held_lock);
    return held().count(aside_path) != 0;
}

bool file_set_aside::being_deleted(const std::string& path) {
    std::lock_guard<std::mutex> guard(held_lock);
    for (const auto& [aside, own] : held()) {
        if (own == path) return true;
    }
    return false;
}

bool file_set_aside::any_in_flight() {
    std::lock_guard<std::mutex> guard(held_lock);
    return !held().empty();
}

int file_set_aside::put_back(const std::string& aside_path, const std::string& path) {
    return rename_no_replace(aside_path, path);
}

int file_set_aside::remove(const std::string& aside_path) {
    if (::unlink(aside_path.c_str()) == 0 || errno == ENOENT) return 0;
    return errno;
}
