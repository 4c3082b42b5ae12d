/*
 * Turns a playlist into library items lazily: next resumes at a stored index and yields one item
 * per call, and playlist_to_media_items drains it into a vector.
 */
#include "library/playlist_items.h"

#include "library/media_database.h"
#include "utils/path_utils.h"

bool playlist_items::next(media_item& out) {
    while (next_ < list_.entries.size()) {
        const playlist_entry& entry = list_.entries[next_++];
        if (!file_exists(entry.path)) continue;
        // Reset first, so an entry that is not found leaves no fields of an earlier item in out.
        out = media_item();
        if (db_.find_media_by_path(entry.path, -1, out)) return true;
    }
    return false;
}

void playlist_to_media_items(const playlist& list, media_database& db, std::vector<media_item>& out) {
    playlist_items items(list, db);
    media_item item;
    while (items.next(item)) out.push_back(std::move(item));
}
