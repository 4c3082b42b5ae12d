#include "provider/playlist_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "sdk/configuration.h"
#include "utils/path_utils.h"

namespace {

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string playlist_file_path(const std::string& name) {
    if (!plain_name(name)) return std::string();
    return configuration::instance().playlists_folder() + name + ".m3u";
}

string_list list_playlists() {
    string_list names;
    const std::string folder = configuration::instance().playlists_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".m3u") != 0) continue;
        struct stat st {};
        if (::stat((folder + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(file.substr(0, file.size() - 4));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

bool load_playlist(const std::string& name, playlist& out) {
    const std::string path = playlist_file_path(name);
    if (path.empty()) return false;
    return out.read_m3u(path);
}
