#pragma once
// One thumbnail on its way from the media database or the thumbnailer to a
// client: MIME type, the time it was stored and the encoded picture.
//
// A record has data when its bytes are not empty. A record with a time and
// no data stands for a stored thumbnail that was not read (the client's copy
// is current: the caller answers 304). An empty record (no MIME type, time
// 0, no data) means there is no thumbnail.
#include <cstdint>
#include <string>
#include <vector>

struct thumbnail_data {
    std::string mime_type;          // "" when nothing is known
    int64_t last_modification = 0;  // seconds since 1970 (UTC); 0 when built just now or none stored
    std::vector<unsigned char> data;

    bool has_data() const { return !data.empty(); }
    std::size_t size() const { return data.size(); }
};
