#pragma once
// One CONTAINER row: a stored folder, album or other grouping with an
// optional thumbnail. A value that owns its thumbnail bytes.
#include <cstdint>
#include <string>
#include <vector>

class container {
public:
    container() = default;
    virtual ~container() = default;
    container(const container&) = default;
    container(container&&) = default;
    container& operator=(const container&) = default;
    container& operator=(container&&) = default;

    int64_t id = -1;                // CONTAINER row id
    int32_t type = 0;               // container type
    std::string name;               // display name
    std::string parent;             // parent id text
    bool user_thumbnail = false;    // the thumbnail was set by the user
    std::string mime_type;          // of the thumbnail data
    int32_t data_size = 0;          // bytes of thumbnail data
    int32_t last_modification = 0;  // seconds since 1970-01-01 UTC
    bool has_data = false;          // the row holds thumbnail data (also when read without it)
    int32_t version = 1;
    std::vector<unsigned char> data;  // the thumbnail bytes, when read with them

    // Replaces the thumbnail bytes (the old ones are freed).
    void set_data(const void* bytes, std::size_t size);
};
