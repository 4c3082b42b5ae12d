#pragma once
// The record of one ContentDirectory object, as the UPnP side writes it
// into DIDL-Lite and the web interface into its answers; media_item extends
// it. A plain value: copied member by member (resources deeply), moved with
// the source left with empty texts and no resources. One thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/didl_resource.h"
#include "sdk/object_type.h"

class didl_object {
public:
    // Empty texts, type container (4), then as set(): child count -1,
    // restricted, track number 0; version 1; no resources.
    didl_object();
    // The four values, then as set(); version 1; no resources.
    didl_object(std::string id, std::string parent_id, std::string title, int32_t type);
    virtual ~didl_object() = default;
    didl_object(const didl_object&) = default;
    didl_object& operator=(const didl_object&) = default;
    // The source keeps its numbers and is left with empty texts and no
    // resources; it may be assigned again.
    didl_object(didl_object&& other) noexcept;
    didl_object& operator=(didl_object&& other) noexcept;

    std::string id;  // object_id_path text
    std::string parent_id;
    int32_t type = object_type_container;  // object_type
    int32_t child_count = -1;              // -1: not known
    bool restricted = true;
    std::string title;
    std::string file_name;  // name and extension of the file (resource URLs)
    std::string album;
    std::string date;     // as the library stores it; the first 4 characters are the year
    int32_t version = 1;  // raised when the object's thumbnail changes
    std::string genre;
    std::string artist;
    std::string performer;    // not written to DIDL-Lite
    int32_t track_index = 0;  // track number on the album; 0 or below: unknown
    std::vector<didl_resource> resources;

    // Assigns the four values and sets restricted, child count -1 and track
    // number 0. The other texts, the version and the resources stay.
    void set(std::string id_, std::string parent_id_, std::string title_, int32_t type_);
    void set_title(std::string title_) { title = std::move(title_); }

    // Whether the type is an item (1, 2, 3, 11) rather than a container.
    bool is_item() const;

private:
    void take(didl_object& other) noexcept;
};

// True for the two audio kinds (2 audio track, 11 audio item).
bool is_audio_type(int32_t type);
// The object_type of the items of a media kind bit: 1 photo -> 1 picture,
// 2 music -> 2 audio track, 4 video -> 3 video, 8 playlist -> 10 playlist;
// any other value 0.
int32_t map_object_type(int32_t media_kind_bit);
// Whether the number is an object_type at all (1 to 11).
bool is_valid_object_type(int32_t type);
