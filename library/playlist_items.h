#pragma once
// playlist_items: the library items of a playlist: its entries whose path
// names an existing file that has a media row (any share), in the
// playlist's order; every other entry is skipped. Each entry is looked up
// when it is asked for, so that a long playlist never exists whole as
// items (an answer written item by item).
//
// The playlist and the connection must outlive the reader; one thread.
#include <cstddef>
#include <vector>

#include "sdk/media_item.h"
#include "sdk/playlist.h"

class media_database;

class playlist_items {
public:
    playlist_items(const playlist& list, media_database& db) : list_(list), db_(db) {}

    // The next item; false after the last.
    bool next(media_item& out);

private:
    const playlist& list_;
    media_database& db_;
    std::size_t next_ = 0;
};

// Every item at once.
void playlist_to_media_items(const playlist& list, media_database& db, std::vector<media_item>& out);
