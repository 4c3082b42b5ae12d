#pragma once
// The files in this process's temporary folder (utils/path_utils.h
// temp_folder()), by full path: what answers and transcodes leave there.
#include <dirent.h>

#include <set>
#include <string>

#include "utils/path_utils.h"

namespace kr_test {

inline std::set<std::string> temporary_files() {
    std::set<std::string> paths;
    const std::string folder = ::temp_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return paths;
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] != '.') paths.insert(folder + e->d_name);
    }
    ::closedir(dir);
    return paths;
}

}  // namespace kr_test
