#pragma once
// A reference into the online movie database: a film, a television show, or
// a season or episode of a show. Its text form (moviedb_utils.h) is what
// MEDIA.MOVIEDB_ID holds.
#include <string>

struct moviedb_media_id {
    enum kind_t : int { movie = 0, show = 1 };

    int kind = movie;
    std::string id;    // the service's id, decimal digits only ("" when none or refused)
    int season = -1;   // -1 when none
    int episode = -1;  // -1 when none
};
