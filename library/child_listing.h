#pragma once
// The children of a parent row as one caller listed them on one connection
// (the ids it kept, in listing order), together with what the list was made
// of: the parent, the caller's own key (a client profile, say), an object
// the caller holds for as long as the list is kept (so its address cannot
// be taken by another), and the connection's library version
// (media_database::library_version) at the time it was read. A caller that
// finds all of these the same reuses the ids instead of reading the
// children again.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct child_listing {
    int64_t parent_row_id = -1;
    std::string key;
    std::shared_ptr<const void> token;
    std::string version;
    std::vector<int64_t> row_ids;
};
