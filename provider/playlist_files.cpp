/*
 * Maps playlist names to M3U files in the configured playlists folder, and lists, reads, renames
 * and deletes them. Each operation first turns a name into a path through playlist_file_path and
 * stops on the empty path a refused name gives, so such a name never reaches the disk.
 */
#include "provider/playlist_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "utils/path_utils.h"
#include "utils/rename_no_replace.h"

std::string playlist_file_path(const std::string& name) {
    if (!playlist::is_valid_name(name)) return std::string();
    return configuration::instance().playlists_folder() + name + ".m3u";
}

string_list list_playlists() {
    string_list names;
    std::string left_out;
    const std::string folder = configuration::instance().playlists_folder();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        // The stem must not be empty: "a.m3u" passes, while ".m3u" and "A.M3U" do not.
        if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".m3u") != 0) continue;
        struct stat st {};
        // stat follows links, so a link to a regular file is listed, while a folder named "x.m3u"
        // is not.
        if (::stat((folder + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::string name = file.substr(0, file.size() - 4);
        // A file whose name no request can give (made by hand or by an
        // earlier version: Latin-1 bytes, "a..b") is left where it is and out
        // of the list: shown under any other name it would open, rename or
        // remove a different file, or none.
        if (!playlist::is_valid_name(name)) {
            left_out += (left_out.empty() ? "" : ", ") + file;
            continue;
        }
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    if (!left_out.empty()) {
        LOG_WARN << "Playlist files not listed, since no request can name them (not UTF-8, or holding \"..\", \"\\\" "
                    "or a control character): "
                 << left_out;
    }
    // readdir gives no order, so the names are sorted here.
    std::sort(names.begin(), names.end());
    return names;
}

bool load_playlist(const std::string& name, playlist& out) {
    const std::string path = playlist_file_path(name);
    if (path.empty()) return false;
    return out.read_m3u(path);
}

bool rename_playlist(const std::string& old_name, const std::string& new_name) {
    const std::string from = playlist_file_path(old_name);
    const std::string to = playlist_file_path(new_name);
    if (from.empty() || to.empty()) return false;
    playlist list;
    // Reading first refuses a playlist that is missing or unreadable, even when both names are the
    // same.
    if (!list.read_m3u(from)) return false;
    if (from == to) return true;
    const int error = rename_no_replace(from, to);
    // rename_no_replace returns an error number, 0 for success; it goes into errno so callers read
    // every failure the same way.
    errno = error;
    return error == 0;
}

bool delete_playlist(const std::string& name) {
    const std::string path = playlist_file_path(name);
    if (path.empty()) return false;
    // A file already gone counts as deleted, so deleting twice succeeds.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}
