#pragma once
// One plugin library (".so" of the plugins folder) opened with dlopen, and
// its two exports.
//
// Every library of the plugins folder runs inside the server, which may run
// as root: a library is opened only when neither it nor its folder could
// have been put there or changed by another user. Both must be owned by
// root or by the user the server runs as, and neither may be writable by
// group or others (symbolic links are followed: the file checked is the
// one opened). A refused library is logged as a warning.
//
// dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is bound at load, and the
// library's symbols stay its own. The library is closed when the object
// goes away; its plugins must have been released before.
#include <memory>
#include <string>

#include "sdk/plugin.h"

class plugin_library {
public:
    // The library at that path, or null when it fails the ownership check or
    // cannot be loaded (both logged). A library that lacks an export is
    // opened all the same: create() or release() is then null.
    static std::unique_ptr<plugin_library> open(const std::string& path);
    ~plugin_library();
    plugin_library(const plugin_library&) = delete;
    plugin_library& operator=(const plugin_library&) = delete;

    const std::string& path() const { return path_; }
    create_plugin_function create() const { return create_; }
    release_plugin_function release() const { return release_; }
    // Both exports resolved.
    bool complete() const { return create_ != nullptr && release_ != nullptr; }

    // The ownership check (see above); `why` tells what failed.
    static bool trusted(const std::string& path, std::string& why);

private:
    plugin_library(std::string path, void* handle);

    std::string path_;
    void* handle_ = nullptr;
    create_plugin_function create_ = nullptr;
    release_plugin_function release_ = nullptr;
};
