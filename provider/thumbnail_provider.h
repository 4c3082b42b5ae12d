#pragma once
// thumbnail_provider: the one road to the thumbnail of an item or a virtual
// container. It reads the thumbnail stored in the media database, answers
// conditional requests without reading the picture, and builds a missing
// thumbnail with the thumbnailer (provider/thumbnailer.h) and stores it
// (when general/cache_thumbnails is set) so that it is made once.
//
// Item thumbnails live in THUMBNAIL under the MEDIA row id; thumbnails of
// music artists (6), music albums (7) and photo albums (8) in their
// CONTAINER row. An album's picture is its first track's (by album index,
// track index, title), stored under that track. An artist's picture is the
// online one (general/artist_thumbnail_type "download", build mode 0; no
// montage when none is found), else a 256 x 256 PNG montage of the first
// tracks of up to 6 of its albums.
//
// Container build modes: 0 the stored thumbnail when there is one, else
// build and store; 1 build without storing (artists: the montage); 2 build
// and store again (artists: the montage).
//
// If-Modified-Since times are seconds since 1970 (0 = none). A stored
// thumbnail whose time is not later than it is answered with that time and
// no data, and its bytes are not read.
//
// Built on the caller's stack over the caller's own database connection
// (each thread has its own); no state, no lock. Two threads building the
// same thumbnail at once both build and store it.
#include <cstdint>

#include <memory>
#include "imaging/CkrImage.h"

#include "provider/thumbnail_data.h"
#include "sdk/container.h"
#include "sdk/media_item.h"

class media_database;

// The image encoded as JPEG (format 2, quality 85) or PNG (3), with the
// MIME type of that format and time 0. An empty record when the image is
// null or cannot be encoded.
thumbnail_data make_thumbnail_data(std::unique_ptr<CkrImage> image, int format);

class thumbnail_provider {
public:
    enum build_mode : int { use_stored = 0, build_only = 1, build_and_store = 2 };

    explicit thumbnail_provider(media_database& db) : db_(db) {}

    // The item's stored thumbnail, or one built now (stored under the item
    // when `store` is set). A video whose poster was found gets the movie
    // database id used written to its row.
    thumbnail_data get_item_thumbnail(const media_item& item, int64_t if_modified_since, bool store);
    thumbnail_data get_container_thumbnail(int64_t container_id, int container_type, int mode,
                                           int64_t if_modified_since);
    // The stored item thumbnail: MIME type and time, and the bytes unless
    // the time is not later than if_modified_since.
    thumbnail_data read_item_thumbnail(const media_item& item, int64_t if_modified_since);
    thumbnail_data build_container_thumbnail(const container& row, int container_type, int mode);
    // Stores the record's picture under the id (nothing for id 0 or with
    // general/cache_thumbnails off); the database stamps the current time.
    void save_thumbnail(const thumbnail_data& record, int64_t id, int format, bool is_container, bool user);

private:
    media_database& db_;
};
