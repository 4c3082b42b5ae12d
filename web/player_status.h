#pragma once
// player_status: what the local audio player is doing, as one snapshot
// (audio_player::get_status), and its JSON form, sent to the web interface
// by GET /player/status/get and to the browsers waiting on the player's
// long-poll channel:
//
//   {"index":1,"playlist":"[{...},{...}]","position":42,
//    "status":"playing","uid":"<server uuid>","volume":0.30000001192092896}
//
// "playlist" is a string holding the JSON text of the playlist (the web
// interface parses it again), "null" for an empty playlist; "position" is
// in whole seconds; "volume" is the player's 32-bit volume widened to a
// double, digits and all. Members come out sorted by key, compactly.
#include <string>
#include <vector>

#include "sdk/media_item.h"

class player_status {
public:
    std::string status = "stopped";  // "playing", "paused" or "stopped"
    float volume = 0.0f;
    unsigned position = 0;  // seconds
    std::vector<media_item> playlist;
    int index = -1;

    // uid: the server's own player id (general/uuid); playlist_json: the
    // JSON text of the playlist.
    std::string to_json(const std::string& uid, const std::string& playlist_json) const;
};
