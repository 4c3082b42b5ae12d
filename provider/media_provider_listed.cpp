// media_provider::find_listed_row: what a path names where it is listed.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "library/pooled_database.h"
#include "provider/media_provider.h"

bool media_provider::find_listed_row(const object_id_path& path, media_item& out) {
    if (path.empty() || path.last().kind != object_id::kind_media) return false;
    if (path.size() == 1) {
        pooled_database pooled(database_path_);
        if (!pooled.is_open()) throw std::runtime_error("media database cannot be opened");
        media_item row;
        if (!get_enabled_media(*pooled, path.last().number, row)) return false;
        row.id = path.to_string();
        out = std::move(row);
        return true;
    }
    // Each id must be among the children its parent lists, up to a media
    // root (which the root lists always). A collapsed level is skipped, as
    // parent_object_id skips it: its children are listed by the media root.
    std::string id = path.to_string();
    media_item found;
    for (bool first = true;; first = false) {
        const std::string parent = parent_object_id(id);
        std::vector<media_item> children;
        list_children(std::string(), parent, std::string(), "*", 0, 0, children);
        const auto child =
            std::find_if(children.begin(), children.end(), [&](const media_item& c) { return c.id == id; });
        if (child == children.end()) return false;
        if (first) found = std::move(*child);
        if (parent.find('$') == std::string::npos) break;
        id = parent;
    }
    if (found.row_id != path.last().number) return false;
    out = std::move(found);
    return true;
}
