#pragma once
// What an object id names, read once: the listing, the metadata, the
// download and the thumbnail of an id all start from this one form.
//
// The id is parsed (strictly: object_id_path::try_parse), then placed:
//
//   kind        ids                              what it names
//   nothing     malformed ids; an element of no  nothing at all: no object,
//               known kind ("nope", "-1", "x5"); no children, no file
//               a first number other than 1 to 3
//               with more elements; a node
//               outside the tree; P<id> of no
//               loaded media plugin
//   above_root  "" and "$" (an empty path)        the root's parent, "-1"
//   root        "0", "M0"                         the root
//   media_root  M1, M2, M3                        the photo, music, video root
//   top_row     one element, any other number     a MEDIA row by its number
//   plugin      M<k>$P<id>[$...]                  a media plugin's container
//                                                 (depth 0) or its objects
//   folder      M<k>$M<n>[$...], M<k>$Z<n>[$...]  below a node whose first
//               with node n's first level folder  level is folder browsing
//   level       M<k>$<node>[$...], other nodes    below a navigation node
//
// depth is the number of elements below the node (plugin, folder, level):
// 0 for the node itself. What the last element names below a node (a
// folder view V, a CONTAINER row C, an unknown container S, "*" every item,
// a MEDIA row) is read from last() by each operation.
//
// Two readings: as_given takes the text as it stands (an object's
// metadata); for_client first maps the client's ids (a profile's own root
// ids, the game console's ids and Search criteria, provider/console_mapping.h),
// which may bring a navigation tree of their own for this one request.
// Without such a tree, the configured tree of the media kind applies, read
// from the configuration snapshot taken here.
//
// A plain value: copied and moved freely; the tree and node it names stay
// valid as long as it lives.
#include <cstdint>
#include <memory>
#include <string>

#include "provider/navigation_query.h"
#include "sdk/config_values.h"
#include "sdk/nav_level.h"
#include "sdk/nav_tree.h"
#include "sdk/object_id_path.h"
#include "sdk/plugin.h"

class media_database;
class plugin_host;

class resolved_object {
public:
    enum kind_t { nothing, above_root, root, media_root, top_row, plugin, folder, level };

    // The id as it stands.
    static resolved_object as_given(const plugin_host& plugins, const std::string& object_id);
    // The id as the client's profile names it; `criteria` is a Search's
    // (empty for Browse, downloads and thumbnails); `db` serves the console's
    // artist look-ups (null finds none).
    static resolved_object for_client(const plugin_host& plugins, media_database* db, const std::string& profile,
                                      const std::string& object_id, const std::string& criteria);

    kind_t kind() const { return kind_; }
    const object_id_path& path() const { return path_; }
    object_id last() const { return path_.last(); }
    // The first element's number: the media root (1 photo, 2 music, 3 video)
    // of every kind from plugin on.
    int64_t media_number() const { return path_.empty() ? -1 : path_[0].number; }
    // Elements below the node (kinds plugin, folder, level); -1 otherwise.
    int depth() const;
    // The navigation tree of media_root, top_row, folder and level (null when
    // the media kind has none), and the node of folder and level.
    const nav_tree* tree() const { return mapping_.empty() ? configured_tree_ : &mapping_; }
    const nav_level* node() const;
    // The media plugin of kind plugin.
    plugin_media* plugin_media_of() const { return plugin_; }

    const config_values& config() const { return *config_; }
    const navigation_settings& settings() const { return settings_; }

    // The object type of the container that a C element names at the end
    // of a folder or level id (its level's type); 0 when the id names no
    // container level.
    int container_type() const;

private:
    resolved_object();
    void place(const plugin_host& plugins);

    kind_t kind_ = nothing;
    object_id_path path_;
    nav_tree mapping_;
    std::shared_ptr<const config_values> config_;
    navigation_settings settings_;
    const nav_tree* configured_tree_ = nullptr;
    std::size_t node_ = 0;
    plugin_media* plugin_ = nullptr;
};
