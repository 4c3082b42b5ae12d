#pragma once
// The record of one ContentDirectory object, as the UPnP side writes it
// into DIDL-Lite and the web interface into its answers; media_item extends
// it. A plain value (copy and move member-wise); one thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "server/plugin_sdk/didl_resource.h"
#include "server/plugin_sdk/object_type.h"

class didl_object {
public:
    // Empty texts, type container (4).
    didl_object();
    didl_object(std::string id, std::string parent_id, std::string title, int32_t type);
    virtual ~didl_object() = default;
    didl_object(const didl_object&) = default;
    didl_object(didl_object&&) = default;
    didl_object& operator=(const didl_object&) = default;
    didl_object& operator=(didl_object&&) = default;

    std::string id;             // object_id text form
    std::string parent_id;
    int32_t type = object_type_container;  // object_type
    int32_t child_count = -1;   // -1: not known
    bool restricted = true;
    std::string title;
    std::string file_name;      // name and extension of the file (resource URLs)
    std::string album;
    std::string date;
    int32_t version = 1;        // raised when the object's thumbnail changes
    std::string genre;
    std::string artist;
    std::string performer;
    int32_t track_index = 0;
    std::vector<didl_resource> resources;

    // Whether the type is an item (1, 2, 3, 11) rather than a container.
    bool is_item() const;

protected:
    // Sets the four values and child count -1, restricted, version 1,
    // track index 0.
    void set(std::string id_, std::string parent_id_, std::string title_, int32_t type_);
};
