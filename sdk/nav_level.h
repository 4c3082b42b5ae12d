#pragma once
// One node of a navigation tree: a label and the ordered level entries by
// which the node's media is browsed (artist, then album, ...). A grouped entry
// takes two browse levels: first a level of group containers (the values'
// leading characters), then the level of its kind.
//
// A plain value, copied freely. Its const operations may run on any number of
// threads at once; a tree that is replaced while others read it is published
// as a new immutable value (see nav_tree.h).
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/object_type.h"

// Kinds of level entries, with their names in the XML form.
enum nav_level_kind : int32_t {
    nav_kind_folder = 1,       // "folder"
    nav_kind_playlist = 2,     // "playlist"
    nav_kind_compilation = 3,  // "compilation"
    nav_kind_artist = 4,       // "artist"
    nav_kind_album = 5,        // "album"
    nav_kind_genre = 6,        // "genre"
    nav_kind_decade = 7,       // "decade"
    nav_kind_year = 8,         // "year"
    nav_kind_month = 9,        // "month"
};

class nav_level {
public:
    // One level entry.
    struct entry {
        int32_t kind = 0;   // nav_level_kind; other values are kept but have no name
        int32_t group = 0;  // 0: not grouped; else grouped, the number of leading
                            // characters the navigation groups by

        bool grouped() const { return group != 0; }
        bool operator==(const entry& other) const { return kind == other.kind && group == other.group; }
        bool operator!=(const entry& other) const { return !(*this == other); }
    };

    nav_level() = default;
    nav_level(std::string label, std::vector<entry> entries);

    std::vector<entry> entries;
    // A label id in braces ("{node_artist}") is looked up in the language
    // labels; any other text is shown as it is.
    std::string label;

    // Browse levels of the node: 1 per entry, 2 per grouped entry.
    int level_count() const;
    // The entry that provides browse level `index` (from 0); a grouped entry
    // provides two consecutive levels. Throws std::out_of_range for an index
    // below 0 or at or past level_count().
    const entry& level_at(int index) const;
    // Object type of the containers of browse level `index` for a media kind
    // (1 photo, 2 music, 4 video): container (4) for the group level of a
    // grouped entry, else object_type(kind, media_kind). Throws as level_at.
    ::object_type object_type_at(int index, int media_kind) const;
    // Object type of the containers of a level kind: folder 5, playlist 10,
    // compilation 7, artist 6 for music, album 8 for photos and 7 for music,
    // genre 9 for music, container 4 for everything else.
    static ::object_type object_type(int32_t kind, int media_kind);

    // Name of a kind in the XML form; "" for a kind outside the table.
    static const char* kind_name(int32_t kind);
    // Kind of a name, compared exactly (case-sensitive); 0 for an unknown name.
    static int32_t kind_from_name(const std::string& name);

    bool operator==(const nav_level& other) const { return label == other.label && entries == other.entries; }
    bool operator!=(const nav_level& other) const { return !(*this == other); }

private:
    // The entry of browse level `index`; `group_level` tells whether it is
    // the first (group) level of a grouped entry.
    const entry& find_level(int index, bool& group_level) const;
};
