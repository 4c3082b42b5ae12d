/*
 * Builds, moves and classifies DIDL object records. Both constructors go through set(), so the
 * reset of child count, restriction and track number lives in one place. Both move operations copy
 * the numbers first and then hand the texts and resources over through take(), which empties the
 * source. The free functions translate between media kind bits and object types.
 */
#include "sdk/didl_object.h"

#include <utility>

didl_object::didl_object() { set(std::string(), std::string(), std::string(), object_type_container); }

didl_object::didl_object(std::string id_, std::string parent_id_, std::string title_, int32_t type_) {
    set(std::move(id_), std::move(parent_id_), std::move(title_), type_);
}

didl_object::didl_object(didl_object&& other) noexcept
    : type(other.type),
      child_count(other.child_count),
      restricted(other.restricted),
      version(other.version),
      track_index(other.track_index) {
    take(other);
}

// Self-move is skipped because take() would move each text onto itself and then clear it, losing
// the data.
didl_object& didl_object::operator=(didl_object&& other) noexcept {
    if (this != &other) {
        type = other.type;
        child_count = other.child_count;
        restricted = other.restricted;
        version = other.version;
        track_index = other.track_index;
        take(other);
    }
    return *this;
}

// Takes over the texts and the resources; a moved-from std::string or vector
// is only "valid but unspecified", so the source is emptied explicitly.
void didl_object::take(didl_object& other) noexcept {
    auto grab = [](std::string& to, std::string& from) {
        to = std::move(from);
        from.clear();
    };
    grab(id, other.id);
    grab(parent_id, other.parent_id);
    grab(title, other.title);
    grab(file_name, other.file_name);
    grab(album, other.album);
    grab(date, other.date);
    grab(genre, other.genre);
    grab(artist, other.artist);
    grab(performer, other.performer);
    resources = std::move(other.resources);
    other.resources.clear();
}

void didl_object::set(std::string id_, std::string parent_id_, std::string title_, int32_t type_) {
    id = std::move(id_);
    parent_id = std::move(parent_id_);
    title = std::move(title_);
    type = type_;
    child_count = -1;
    restricted = true;
    track_index = 0;
}

bool didl_object::is_item() const {
    return type == object_type_picture || type == object_type_audio_track || type == object_type_video ||
           type == object_type_audio_item;
}

bool is_audio_type(int32_t type) { return type == object_type_audio_track || type == object_type_audio_item; }

// Each case is a single bit, so a combination such as 3 (photo and music) matches no case and
// gives 0.
int32_t map_object_type(int32_t media_kind_bit) {
    switch (media_kind_bit) {
        case 1:
            return object_type_picture;
        case 2:
            return object_type_audio_track;
        case 4:
            return object_type_video;
        case 8:
            return object_type_playlist;
        default:
            return 0;
    }
}

// This is a range test, so every number from picture to audio item counts. That includes types
// is_item does not list, such as container (4) or playlist (10).
bool is_valid_object_type(int32_t type) { return type >= object_type_picture && type <= object_type_audio_item; }
