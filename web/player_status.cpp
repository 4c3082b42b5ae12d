/*
 * Puts each status member into one JSON object and writes it out through json_to_string.
 */
#include "web/player_status.h"

#include <json/value.h>

#include "sdk/json_utils.h"

std::string player_status::to_json(const std::string& uid, const std::string& playlist_json) const {
    Json::Value v(Json::objectValue);
    v["uid"] = uid;
    v["status"] = status;
    v["position"] = Json::UInt(position);
    v["volume"] = static_cast<double>(volume);
    // Set as a string value and left unparsed, so the answer carries the playlist as JSON text
    // inside a string.
    v["playlist"] = playlist_json;
    v["index"] = index;
    return json_to_string(v);
}
