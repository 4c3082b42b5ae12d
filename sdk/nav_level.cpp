/*
 * Maps a node's ordered level entries onto browse levels, where a grouped entry takes two levels,
 * and translates level kinds to object types and to their XML names. find_level is the one walk
 * that both level_at and object_type_at use. kind_name and kind_from_name share a single name
 * table that is indexed by kind minus one.
 */
#include "sdk/nav_level.h"

#include <stdexcept>
#include <utility>

namespace {

// These are the media kind numbers that object_type tells apart; video and any other kind fall
// through to plain containers.
constexpr int media_photo = 1;
constexpr int media_music = 2;

constexpr const char* kind_names[] = {"folder", "playlist", "compilation", "artist", "album",
                                      "genre",  "decade",   "year",        "month"};
// Derived from the table (9 names), so the valid kinds are 1 to kind_count.
constexpr int32_t kind_count = sizeof(kind_names) / sizeof(kind_names[0]);

}  // namespace

nav_level::nav_level(std::string label_, std::vector<entry> entries_)
    : entries(std::move(entries_)), label(std::move(label_)) {}

int nav_level::level_count() const {
    int count = 0;
    // For example, entries artist (grouped) and album give 2 + 1 = 3.
    for (const entry& e : entries) count += e.grouped() ? 2 : 1;
    return count;
}

const nav_level::entry& nav_level::find_level(int index, bool& group_level) const {
    // Counter from index + 1 down: the entry is reached at 1, or at 2 on a
    // grouped entry (whose first level is then the group level).
    int64_t counter = int64_t(index) + 1;
    // The counter is 64-bit, so index INT_MAX + 1 cannot overflow. A negative index makes it below
    // 1 and goes straight to the throw. Trace with artist (grouped), album: index 0 gives the
    // artist group level, 1 gives artist, 2 gives album, and 3 runs out and throws.
    if (counter >= 1) {
        for (const entry& e : entries) {
            if (counter == 1 || (counter == 2 && e.grouped())) {
                group_level = counter == 1 && e.grouped();
                return e;
            }
            counter -= e.grouped() ? 2 : 1;
        }
    }
    throw std::out_of_range("navigation level " + std::to_string(index) + " out of range (node has " +
                            std::to_string(level_count()) + ")");
}

const nav_level::entry& nav_level::level_at(int index) const {
    bool group_level = false;
    return find_level(index, group_level);
}

::object_type nav_level::object_type_at(int index, int media_kind) const {
    bool group_level = false;
    const entry& e = find_level(index, group_level);
    // A group level is a plain container whatever the entry's kind.
    return group_level ? object_type_container : object_type(e.kind, media_kind);
}

::object_type nav_level::object_type(int32_t kind, int media_kind) {
    switch (kind) {
        case nav_kind_folder:
            return object_type_storage_folder;
        case nav_kind_playlist:
            return object_type_playlist;
        case nav_kind_compilation:
            return object_type_music_album;
        case nav_kind_artist:
            // Artist and genre get their music types only for music; for photos and video they are
            // plain containers.
            return media_kind == media_music ? object_type_music_artist : object_type_container;
        case nav_kind_album:
            return media_kind == media_photo   ? object_type_photo_album
                   : media_kind == media_music ? object_type_music_album
                                               : object_type_container;
        case nav_kind_genre:
            return media_kind == media_music ? object_type_music_genre : object_type_container;
        default:
            return object_type_container;
    }
}

// Kind 0 or any kind above 9 gives "".
const char* nav_level::kind_name(int32_t kind) { return kind >= 1 && kind <= kind_count ? kind_names[kind - 1] : ""; }

int32_t nav_level::kind_from_name(const std::string& name) {
    // A linear scan of the table; the kind is the position plus one.
    for (int32_t k = 1; k <= kind_count; ++k)
        if (name == kind_names[k - 1]) return k;
    return 0;
}
