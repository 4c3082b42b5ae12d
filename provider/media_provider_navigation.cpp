// The navigation engine of media_provider: list_children and its listings.
#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "library/literal_statement.h"
#include "library/media_database.h"
#include "library/media_db_snapshot.h"
#include "library/media_db_transaction.h"
#include "library/pooled_database.h"
#include "provider/media_provider.h"
#include "provider/navigation_query.h"
#include "provider/playlist_entries.h"
#include "provider/playlist_files.h"
#include "provider/resolved_object.h"
#include "runtime/logger.h"
#include "sdk/playlist.h"

namespace {

// The top rows of every enabled share (of an enabled, visible path) of the
// media kind whose FOLDER text is `folder` ("" = shares without one).
void share_tops(media_database& db, int64_t media_number, const std::string* folder, std::vector<media_item>& out) {
    // Appends the top rows of each share that passes the checks below. A null `folder` takes
    // shares of any FOLDER text, and a non-null one takes only the shares whose text equals it.
    std::vector<media_path> paths;
    db.get_media_paths(paths, true);
    for (const media_path& p : paths) {
        if (!p.enabled) continue;
        for (const media_share& s : p.shares) {
            if (!s.enabled || s.type != media_number) continue;
            if (folder != nullptr && s.folder != *folder) continue;
            db.get_children(s.id, s.id, out);
        }
    }
}

// Gives each entry from index `from` onward its bare decimal row id as its id. For example, row 42
// becomes "42", and list_children later puts the requested id and "$" in front of it.
void set_row_elements(std::vector<media_item>& items, std::size_t from) {
    for (std::size_t i = from; i < items.size(); ++i) items[i].id = std::to_string(items[i].row_id);
}

}  // namespace

// Resolves an id for listing, and returns nullopt for ids that list nothing. list_children then
// appends nothing, and browse_children_page answers a total of 0.
std::optional<resolved_object> media_provider::resolve_listing(media_database& db, const std::string& profile,
                                                               const std::string& object_id,
                                                               const std::string& criteria) const {
    // The console's ids and criteria may bring a tree of their own for this
    // call (provider/console_mapping.h).
    resolved_object target = resolved_object::for_client(*plugins_, &db, profile, object_id, criteria);
    // An id that resolves to nothing, to something above the root, or whose last element is
    // numbered -1 is treated as an empty listing.
    if (target.kind() == resolved_object::nothing || target.kind() == resolved_object::above_root ||
        target.last().number == -1) {
        return std::nullopt;
    }
    if (const nav_level* node = target.node()) {
        // A node with no levels is refused here, before any listing reads its levels.
        if (node->entries.empty()) throw std::runtime_error("navigation node without levels");
    }
    return target;
}

// Lists every child of an id at once, since filter, start and count are ignored. Root, media-root
// and top-row targets return with complete ids, and the other kinds append bare ids that the loop
// at the end completes.
void media_provider::list_children(const std::string& profile, const std::string& object_id,
                                   const std::string& criteria, const std::string& filter, int64_t start, int64_t count,
                                   std::vector<media_item>& out) {
    (void)filter;
    (void)start;
    (void)count;
    pooled_database pooled(database_path_);
    // A database that cannot be opened throws rather than answering an empty listing.
    if (!pooled.is_open()) throw std::runtime_error("media database cannot be opened");
    media_database& db = *pooled;
    const std::optional<resolved_object> resolved = resolve_listing(db, profile, object_id, criteria);
    if (!resolved) return;
    const resolved_object& target = *resolved;
    const std::string requested = child_id_prefix(object_id);

    switch (target.kind()) {
        case resolved_object::root:
            // The root: its children are the three media roots.
            for (int i = 1; i <= 3; ++i) {
                // The root's children keep the ids "M1" to "M3", because the return skips the
                // prefixing loop at the end.
                out.emplace_back("M" + std::to_string(i), requested, media_root_title(i), object_type_container);
            }
            return;
        case resolved_object::media_root:
        case resolved_object::top_row:
            // list_root_nodes writes full ids itself, so it returns before the prefixing loop.
            list_root_nodes(profile, object_id, target, out);
            return;
        default:
            break;
    }
    // Only entries appended from here on get prefixed, so entries already in `out` are left as
    // they are.
    const std::size_t from = out.size();
    if (target.kind() == resolved_object::plugin) {
        list_plugin_children(*target.plugin_media_of(), requested, out);
    } else if (target.kind() == resolved_object::folder) {
        list_folder_node(db, target, out);
    } else {
        list_navigation_node(db, target, out);
    }
    // The listings append to `out`; the new entries then get their full ids.
    for (std::size_t i = from; i < out.size(); ++i) {
        media_item& child = out[i];
        // With requested "M1$Z0", a child "42" becomes "M1$Z0$42".
        child.id.insert(0, requested + "$");
        child.parent_id = requested;
    }
}

// Returns the tree indices of the shown nodes in tree order, and none for a null tree. Hidden
// compilation nodes leave gaps: with nodes 0, 1 and 2 and node 1 hidden, the result is {0, 2}.
std::vector<std::size_t> media_provider::shown_root_nodes(const nav_tree* tree, const navigation_settings& settings) {
    std::vector<std::size_t> nodes;
    if (tree == nullptr) return nodes;
    for (std::size_t n = 0; n < tree->nodes.size(); ++n) {
        const nav_level& node = tree->nodes[n];
        if (node.entries.empty()) throw std::runtime_error("navigation node without levels");
        if (node.entries.front().kind == nav_kind_compilation && !settings.show_compilations) continue;
        nodes.push_back(n);
    }
    return nodes;
}

// Returns the index of the one shown node only when collapsing is on, exactly one node is shown,
// and the media kind has no plugin roots. Otherwise it returns -1; for example, shown {2} with no
// plugins gives 2.
int64_t media_provider::collapsed_root_node(int64_t media_number, const nav_tree* tree,
                                            const navigation_settings& settings) const {
    if (!settings.collapse_one_node_trees) return -1;
    const std::vector<std::size_t> nodes = shown_root_nodes(tree, settings);
    if (nodes.size() != 1) return -1;
    std::vector<media_item> plugins;  // the plugins of this media kind (P<id>) are entries of the root too
    list_plugin_roots(media_kind_bit(media_number), plugins);
    // A plugin entry next to the single node would make the root list two entries, so no collapse
    // happens.
    return plugins.empty() ? static_cast<int64_t>(nodes.front()) : -1;
}

void media_provider::list_root_nodes(const std::string& profile, const std::string& object_id,
                                     const resolved_object& target, std::vector<media_item>& out) {
    const std::string requested = child_id_prefix(object_id);
    const nav_tree* tree = target.tree();
    const navigation_settings& settings = target.settings();
    const int64_t only = collapsed_root_node(target.media_number(), tree, settings);
    if (only >= 0) {
        // One node shown: its content takes the media root's place, under
        // the node's own number (a hidden node before it does not count).
        const std::size_t cut = requested.find('$');
        // Cuts `requested` at its first '$', so requested "M2" with node 3 gives "M2$Z3".
        const std::string collapsed =
            (cut == std::string::npos ? requested : requested.substr(0, cut)) + "$Z" + std::to_string(only);
        std::vector<media_item> inner;
        // The recursive call lists the node's content with complete ids below the collapsed id.
        // Only each child's parent_id is then moved to the media root.
        list_children(profile, collapsed, std::string(), std::string(), 0, 0, inner);
        for (media_item& child : inner) {
            child.parent_id = requested;
            out.push_back(std::move(child));
        }
        return;
    }
    std::vector<media_item> children;
    for (const std::size_t n : shown_root_nodes(tree, settings)) {
        // "M<n>" uses the tree index, so the numbering keeps the gaps that hidden nodes leave.
        children.emplace_back("M" + std::to_string(n), requested, node_title(tree->nodes[n]), object_type_container);
    }
    // The plugins of this media kind (P<id>).
    list_plugin_roots(media_kind_bit(target.media_number()), children);
    for (media_item& child : children) {
        // Node entries and plugin entries alike get the requested id and "$" in front.
        child.id = requested + "$" + child.id;
        out.push_back(std::move(child));
    }
}

// Chooses among four cases: depth 0 lists the views and unfiled shares, a V element at depth 1
// lists the shares of that folder text, "*" flattens items, and anything else lists a folder row's
// children.
void media_provider::list_folder_node(media_database& db, const resolved_object& target, std::vector<media_item>& out) {
    const object_id_path& path = target.path();
    const int depth = target.depth();
    const int64_t media_number = target.media_number();
    const ::object_id last = target.last();
    const std::size_t from = out.size();

    if (depth == 0) {
        std::vector<media_path> paths;
        db.get_media_paths(paths, true);
        std::set<int64_t> views;
        container_counts view_counts;
        for (const media_path& p : paths) {
            if (!p.enabled) continue;
            for (const media_share& s : p.shares) {
                if (!s.enabled || s.type != media_number) continue;
                // Shares without a FOLDER text contribute their top rows directly, with no view in
                // between.
                if (s.folder.empty()) {
                    const std::size_t before = out.size();
                    db.get_children(s.id, s.id, out);
                    set_row_elements(out, before);
                    continue;
                }
                const level_values view{{s.folder, std::string()}};
                const container row =
                    find_or_create_containers(db, object_type_container, view.begin(), view.end(), view_counts)[0];
                // A container id of -1 is skipped. The `views` set keeps a single V entry when
                // several shares have the same folder text.
                if (row.id == -1 || !views.insert(row.id).second) continue;
                out.emplace_back("V" + std::to_string(row.id), "", s.folder, object_type_container);
            }
        }
        // The counts are consulted only when nothing at all was listed.
        if (out.size() == from) refuse_when_nothing_stored(view_counts);
        // A stable sort by child_order keeps the order in which equal entries were appended.
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), child_order);
        return;
    }

    if (depth == 1 && last.kind == object_id::kind_view) {
        container row;
        // A missing or unnamed view container lists nothing.
        if (!db.get_container(last.number, row, false) || row.name.empty()) return;
        share_tops(db, media_number, &row.name, out);
        set_row_elements(out, from);
        std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), child_order);
        return;
    }

    if (last.kind == object_id::kind_all) {
        // Every item of the kind below the folder before "*", sub-folders
        // taken in ascending row id order.
        const ::object_id& folder = path[path.size() - 2];
        std::set<int64_t> pending;
        std::vector<media_item> level;
        // Depth 1 takes every share of the kind, a view takes the shares of its folder text, and a
        // folder row starts the walk only when its media path is enabled.
        if (depth == 1) {
            share_tops(db, media_number, nullptr, level);  // "*" right below the node: every share
        } else if (folder.kind == object_id::kind_view) {
            container row;
            if (db.get_container(folder.number, row, false) && !row.name.empty()) {
                share_tops(db, media_number, &row.name, level);
            }
        } else if (media_row_enabled(db, folder.number)) {
            pending.insert(folder.number);
        }
        for (;;) {
            for (media_item& child : level) {
                // Items of the media kind are appended, storage folders are queued, and every
                // other type is dropped.
                if (child.type == media_number) {
                    out.push_back(std::move(child));
                } else if (child.type == object_type_storage_folder) {
                    pending.insert(child.row_id);
                }
            }
            level.clear();
            if (pending.empty()) break;
            // The set yields the smallest pending row id first. With {3, 7} pending, folder 3 is
            // read first, and a folder 5 found inside it is read before 7.
            const int64_t next = *pending.begin();
            pending.erase(pending.begin());
            db.get_children(-1, next, level);
        }
        set_row_elements(out, from);
        return;
    }

    // A folder row: its children (only when its media path is enabled).
    if (!media_row_enabled(db, last.number)) return;
    // The count is clamped at 0, so a negative count cannot turn into a huge size_t.
    out.reserve(out.size() + static_cast<std::size_t>(std::max(0, db.count_children(last.number))));
    db.get_children(-1, last.number, out);
    set_row_elements(out, from);
}

void media_provider::list_navigation_node(media_database& db, const resolved_object& target,
                                          std::vector<media_item>& out) {
    const object_id_path& path = target.path();
    const nav_level& node = *target.node();
    const int depth = target.depth();
    const int level_count = node.level_count();
    // A path deeper than the node's levels lists nothing.
    if (depth > level_count) return;
    // With levels [artist, playlist], depth 1 lists the playlists and depth 2 lists the entries of
    // the playlist whose container id ends the path.
    if (depth < level_count && node.level_at(depth).kind == nav_kind_playlist) {
        list_playlists_level(db, out);
        return;
    }
    if (depth == level_count && node.level_at(depth - 1).kind == nav_kind_playlist) {
        list_playlist_entries(db, path.last().number, out);
        return;
    }

    const navigation_query q = build_navigation_query(db, path, node, target.settings());
    LOG_DEBUG << "SQL: " << q.sql;
    // A query marked inconsistent lists nothing.
    if (q.inconsistent) return;
    if (q.items) {
        literal_statement statement(db.get_literal_statement(q.sql));
        CppSQLite3Query rows = statement->execQuery();
        for (; !rows.eof(); rows.nextRow()) {
            media_item item;
            // An unreadable row throws, so the listing is never silently short.
            if (!db.read_media_row(rows, item)) throw std::runtime_error("unreadable MEDIA row");
            item.id = std::to_string(item.row_id);
            out.push_back(std::move(item));
        }
        return;
    }

    // Container levels: every value with its row.
    int64_t total = 0;
    // `total` is filled but not used here.
    level_page(db, listings_, q, 0, 0, out, total);
}

void media_provider::list_playlists_level(media_database& db, std::vector<media_item>& out) {
    // Playlists are files: one saved since the level was last listed gets
    // its row here (or waits for it while another program holds the write
    // lock).
    level_values names;
    // Each playlist name is paired with an empty second value so that it can be looked up as a
    // container.
    for (std::string& name : list_playlists()) names.emplace_back(std::move(name), std::string());
    container_counts counts;
    const std::vector<container> rows =
        find_or_create_containers(db, object_type_playlist, names.begin(), names.end(), counts);
    // rows[i] is read together with names[i]. Rows with an id of -1 are skipped, and the id, name
    // and version of the others are listed.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].id == -1) continue;
        media_item child("C" + std::to_string(rows[i].id), "", names[i].first, object_type_playlist);
        child.version = rows[i].version;
        out.push_back(std::move(child));
    }
    refuse_when_nothing_stored(counts);
}

void media_provider::list_playlist_entries(media_database& db, int64_t container_id, std::vector<media_item>& out) {
    container row;
    // Only an existing container of playlist type is listed, and the file is loaded by the
    // container's name.
    if (!db.get_container(container_id, row, false) || row.type != object_type_playlist) return;
    playlist list;
    if (!load_playlist(row.name, list)) return;
    // One read transaction for the lookups of every entry and the rows: one
    // snapshot of the library, its locks taken once.
    media_db_snapshot snapshot(db);
    // The snapshot is begun before the entries are resolved, so the lookups and get_media_rows
    // read the same state of the library.
    snapshot.begin();
    std::vector<child_entry> entries;
    if (!resolve_playlist_entries(db, list, entries)) return;
    std::vector<int64_t> ids;
    ids.reserve(entries.size());
    for (const child_entry& e : entries) ids.push_back(e.row_id);
    // Assigning a fresh vector releases the entries' memory before the rows are read, since only
    // their ids are still needed.
    entries = std::vector<child_entry>();
    const std::size_t from = out.size();
    if (!db.get_media_rows(ids, out)) return;
    // The rows come in the order of `ids`, which is the order of the resolved entries.
    set_row_elements(out, from);
}

// `out` is cleared first, so a failed resolve leaves it empty and returns false.
bool media_provider::resolve_playlist_entries(media_database& db, const playlist& file, std::vector<child_entry>& out) {
    out.clear();
    playlist_entries found;
    if (!found.resolve(db, file)) return false;
    std::size_t listed = 0;
    // The present flags are summed to size the reservation.
    for (const uint8_t there : found.present) listed += there;
    out.reserve(listed);
    for (std::size_t k = 0; k < found.rows.size(); ++k) {
        // Only the rows marked present are kept, in the file's order, so present {1, 0, 1} keeps
        // rows 0 and 2.
        if (found.present[k] != 0) out.push_back(std::move(found.rows[k]));
    }
    return true;
}
