/*
 * Implements the plugin_library declared in the header: open runs the ownership check on the
 * library's folder and then on the file itself, loads the library with dlopen, and hands the
 * handle to the private constructor, which looks up both exports. The destructor closes the
 * handle.
 */
#include "sdk/plugin_library.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace {

// stat follows symbolic links, so the link's target is what gets checked. `what` ("folder" or
// "file") and the path start the text left in `why`.
bool safely_owned(const std::string& path, const char* what, std::string& why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        why = std::string(what) + " " + path + " belongs to another user";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = std::string(what) + " " + path + " is writable by other users";
        return false;
    }
    return true;
}

}  // namespace

bool plugin_library::trusted(const std::string& path, std::string& why) {
    std::string folder = path_folder(path);
    // A bare file name gives an empty folder, so the current directory is checked instead.
    if (folder.empty()) folder = "./";
    // The folder goes first, and && stops at the first failure, so `why` describes only that
    // failure.
    return safely_owned(folder, "folder", why) && safely_owned(path, "file", why);
}

std::unique_ptr<plugin_library> plugin_library::open(const std::string& path) {
    std::string why;
    if (!trusted(path, why)) {
        LOG_WARN << "Plugin " << path << " not loaded: " << why;
        return nullptr;
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror is read straight after the failed dlopen; it can return null, which is logged as
        // "".
        const char* error = ::dlerror();
        LOG_WARN << "Could not load plugin " << path << ": " << (error ? error : "");
        return nullptr;
    }
    return std::unique_ptr<plugin_library>(new plugin_library(path, handle));
}

plugin_library::plugin_library(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {
    // dlsym gives null for a missing export; the null is kept, and complete() reports it.
    create_ = reinterpret_cast<create_plugin_function>(::dlsym(handle_, "create_plugin"));
    release_ = reinterpret_cast<release_plugin_function>(::dlsym(handle_, "release_plugin"));
}

plugin_library::~plugin_library() {
    if (handle_ != nullptr) ::dlclose(handle_);
}
