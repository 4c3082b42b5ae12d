/*
 * Sends every constructor through set, which stores the identity and resets child count,
 * restricted flag, version and track index to their defaults.
 */
#include "server/plugin_sdk/didl_object.h"

#include <utility>

didl_object::didl_object() { set(std::string(), std::string(), std::string(), object_type_container); }

didl_object::didl_object(std::string id_, std::string parent_id_, std::string title_, int32_t type_) {
    set(std::move(id_), std::move(parent_id_), std::move(title_), type_);
}

void didl_object::set(std::string id_, std::string parent_id_, std::string title_, int32_t type_) {
    id = std::move(id_);
    parent_id = std::move(parent_id_);
    title = std::move(title_);
    type = type_;
    child_count = -1;
    restricted = true;
    version = 1;
    track_index = 0;
}

// Only these four types count as items; any other value, including an unknown one, is treated as a
// container.
bool didl_object::is_item() const {
    return type == object_type_picture || type == object_type_audio_track || type == object_type_video ||
           type == object_type_audio_item;
}
