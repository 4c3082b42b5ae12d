/*
 * Builds a resolved_object from an object id. Both factories first fill path_, either by a strict
 * parse or by the client mapping, which may also fill mapping_, and then run place. place sets
 * kind_ and, where they apply, configured_tree_, node_ and plugin_. A failed parse or mapping
 * skips place and leaves the kind nothing. depth, node and container_type read only what place
 * set.
 */
#include "provider/resolved_object.h"

#include "provider/console_mapping.h"
#include "provider/plugin_host.h"
#include "sdk/configuration.h"

// The configuration snapshot is taken once per object, and config_ keeps it alive, so
// configured_tree_, which points into it, stays valid as long as this object lives.
resolved_object::resolved_object() : config_(configuration::get()), settings_(navigation_settings::from(*config_)) {}

resolved_object resolved_object::as_given(const plugin_host& plugins, const std::string& object_id) {
    resolved_object r;
    if (object_id_path::try_parse(object_id, r.path_)) r.place(plugins);
    return r;
}

resolved_object resolved_object::for_client(const plugin_host& plugins, media_database* db, const std::string& profile,
                                            const std::string& object_id, const std::string& criteria) {
    resolved_object r;
    if (resolve_object_path(profile, r.path_, db, object_id, criteria, r.mapping_)) r.place(plugins);
    return r;
}

void resolved_object::place(const plugin_host& plugins) {
    // Setting nothing first means every early return below leaves the id naming nothing.
    kind_ = nothing;
    // The navigation writes no element of an unknown kind: such an id
    // names nothing (it is not read as the number after its first letter).
    for (const object_id& element : path_.ids()) {
        if (element.kind == object_id::kind_unknown) return;
    }
    if (path_.empty()) {
        kind_ = above_root;
        return;
    }
    const int64_t first = path_[0].number;
    const bool media = first >= 1 && first <= 3;
    configured_tree_ = config_->navigation.tree(media_kind_bit(first));
    if (path_.size() == 1) {
        // Example: "0" gives root, "M2" gives media_root, "7" gives top_row.
        kind_ = first == 0 ? root : media ? media_root : top_row;
        return;
    }
    if (!media) return;
    const object_id& second = path_[1];
    if (second.kind == object_id::kind_plugin) {
        plugin_ = plugins.find_media(second.number);
        if (plugin_ != nullptr) kind_ = plugin;
        return;
    }
    const nav_tree* t = tree();
    // A node number outside the tree, such as 5 in a tree of 3 nodes, or a media kind without a
    // tree, leaves the kind nothing.
    if (t == nullptr || second.number < 0 || second.number >= static_cast<int64_t>(t->nodes.size())) return;
    node_ = static_cast<std::size_t>(second.number);
    const nav_level& n = t->nodes[node_];
    // Only an M or Z element over a node whose first level is folder browsing gives folder; every
    // other element kind gives level.
    const bool folder_node = (second.kind == object_id::kind_media_root || second.kind == object_id::kind_collapsed) &&
                             !n.entries.empty() && n.entries.front().kind == nav_kind_folder;
    kind_ = folder_node ? folder : level;
}

int resolved_object::depth() const {
    // Example: M1$3$C12 has three elements, so its depth is 1.
    return kind_ == plugin || kind_ == folder || kind_ == level ? static_cast<int>(path_.size()) - 2 : -1;
}

const nav_level* resolved_object::node() const {
    if (kind_ != folder && kind_ != level) return nullptr;
    return &tree()->nodes[node_];
}

int resolved_object::container_type() const {
    const nav_level* n = node();
    const int d = depth();
    // A depth of 1 reads level index 0; depth 0 (the node itself) or a depth past the node's
    // levels gives 0.
    if (n == nullptr || d < 1 || d > n->level_count()) return 0;
    return n->object_type_at(d - 1, media_kind_bit(media_number()));
}
