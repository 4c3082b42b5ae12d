/*
 * Matches a playlist file's entries to library rows, then to the disk. The database takes every
 * path in one batch and calls back for each entry that names a row; the callback asks the disk,
 * reuses the last answer for a repeated path and records each new folder with its stamp. The rows
 * found are then packed in file order.
 */
#include "provider/playlist_entries.h"

#include <optional>
#include <string_view>
#include <utility>

#include "library/media_database.h"
#include "sdk/playlist.h"
#include "utils/file_presence.h"

// Everything is reset first, so neither a repeated call nor a failed one keeps entries of an
// earlier file.
bool playlist_entries::resolve(media_database& db, const playlist& file) {
    *this = playlist_entries();
    const std::size_t count = file.entries.size();
    // Views into file.entries, so file must outlive the lookup; they are dropped right after it.
    std::vector<std::string_view> wanted;
    wanted.reserve(count);
    for (const playlist_entry& e : file.entries) wanted.emplace_back(e.path);
    // Asked of each entry that names a row, folder by folder, paths written
    // alike one after another (asked once).
    std::vector<uint8_t> there(count, 0);
    std::vector<uint32_t> folder_of(count, no_folder);
    file_presence disk;
    unsigned long opened = 0;
    // count stands for none asked yet.
    std::size_t asked = count;  // the entry asked last
    const auto look = [&](std::size_t i) {
        // Entries 3 and 4 both written "a/x.mp3" and asked one after the other: 4 copies 3's
        // answer without touching the disk.
        if (asked != count && wanted[i] == wanted[asked]) {
            there[i] = there[asked];
            folder_of[i] = folder_of[asked];
            return true;
        }
        asked = i;
        there[i] = disk.exists(file.entries[i].path) ? 1 : 0;
        if (disk.folder().empty()) return true;
        // A changed opened() count marks a new folder; the empty test records the first folder
        // even when the count has not moved.
        if (disk.opened() != opened || folders.empty()) {
            opened = disk.opened();
            folders.push_back(disk.folder());
            stamps.push_back(disk.stamp());
        }
        folder_of[i] = static_cast<uint32_t>(folders.size() - 1);
        return true;
    };
    std::vector<std::optional<child_entry>> found;
    if (!db.find_enabled_entries_by_path(wanted, found, look)) {
        *this = playlist_entries();
        return false;
    }
    wanted = std::vector<std::string_view>();
    std::size_t named = 0;
    for (const std::optional<child_entry>& e : found) named += e ? 1 : 0;
    rows.reserve(named);
    present.reserve(named);
    paths.reserve(named);
    folder.reserve(named);
    for (std::size_t i = 0; i < count; ++i) {
        if (!found[i]) continue;
        rows.push_back(std::move(*found[i]));
        present.push_back(there[i]);
        // A present entry keeps an empty string, since its path is its row's.
        paths.push_back(there[i] != 0 ? std::string() : file.entries[i].path);
        folder.push_back(folder_of[i]);
    }
    return true;
}
