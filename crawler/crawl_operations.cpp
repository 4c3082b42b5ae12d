/*
 * Helpers the crawler uses to map files under a share's root folder onto MEDIA rows. They decide
 * which paths belong to the root and which are excluded, create the folder rows between the root
 * and a file, and parse and store a file's row. They also delete folder rows left empty and drop
 * generated thumbnails that a changed item makes stale. Each helper takes a crawl_context holding
 * the database, the root and the configuration. Its invalidated set records which folders, artists
 * and albums were already cleared, so one crawl clears each only once.
 */
#include "crawler/crawl_operations.h"

#include <utility>
#include <vector>

#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/media_database_errors.h"
#include "media_types/file_type.h"
#include "metadata/media_parser.h"
#include "runtime/logger.h"
#include "sdk/container.h"
#include "sdk/object_type.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

// A folder holding a file of this name excludes everything below it (see crawl_excludes_path).
const char* const media_ignore_file = ".mediaignore";

namespace {

// Number of rows whose parent is the id; -1 when the count failed (a failed
// count must never read as "empty": the folder would be deleted with
// everything below it).
int64_t child_count(media_database& db, int64_t parent_row_id) {
    try {
        database_statement st(db.get_statement("select count(*) from MEDIA where PARENT_ID=?;"));
        st->bind(1, parent_row_id);
        CppSQLite3Query q = st->execQuery();
        return q.eof() ? -1 : q.getInt64Field(0, -1);
    }
    MEDIA_DB_CATCH(return -1)
}

// True when the row's stored thumbnail was chosen by the user.
bool has_user_thumbnail(media_database& db, int64_t row_id) {
    try {
        database_statement st(db.get_statement("select USER_THUMB from THUMBNAIL where ID=?;"));
        st->bind(1, row_id);
        CppSQLite3Query q = st->execQuery();
        // A row without a THUMBNAIL entry counts as not chosen by the user.
        return !q.eof() && q.getIntField(0, 0) != 0;
    }
    // When in doubt, keep the picture.
    MEDIA_DB_CATCH(return true)
}

// Clears only a container that exists and whose thumbnail the user did not choose.
void clear_generated_container(crawl_context& ctx, int32_t type, const std::string& name, const std::string& parent) {
    container c;
    if (ctx.db.find_container(type, name, parent, c) && !c.user_thumbnail) ctx.db.clear_container_thumbnail(c.id);
}

}  // namespace

crawl_context::crawl_context(media_database& db, const crawl_root& root, std::shared_ptr<const config_values> cfg)
    : db(db), root(root), cfg(std::move(cfg)) {}

// An empty root path is treated as the file system root.
std::string crawl_root_folder(const crawl_root& root) {
    if (root.path.empty() || root.path == "/") return "/";
    return without_trailing_separator(root.path);
}

// Example with root "/srv/music": "/srv/music/a/b/" gives below "a/b"; "/srv/music" gives an empty
// below; "/srv/musicx/a" is rejected because the character after the root must be '/'. With root
// "/", only absolute paths are accepted.
bool path_below_crawl_root(const crawl_root& root, const std::string& path, std::string& below) {
    const std::string folder = crawl_root_folder(root);
    if (folder == "/") {
        if (path.empty() || path[0] != '/') return false;
        below = path.substr(1);
    } else if (path == folder) {
        below.clear();
        return true;
    } else if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
               path[folder.size()] == '/') {
        below = path.substr(folder.size() + 1);
    } else {
        return false;
    }
    while (!below.empty() && below.back() == '/') below.pop_back();
    return true;
}

// The media kind must be in the root's mask, and the file name must match no ignore pattern; empty
// patterns are skipped.
bool crawl_takes_file(const crawl_context& ctx, const std::string& path) {
    if ((media_type_of_file(path) & ctx.root.kind_mask) == 0) return false;
    const std::string name = path_file_name(path);
    for (const std::string& pattern : ctx.cfg->general.ignored_files) {
        if (!pattern.empty() && str_utils::wildcard_match(name, pattern)) return false;
    }
    return true;
}

// Compares one folder name, not a whole path, case-insensitively with each ignored name.
bool crawl_ignores_folder(const config_values& cfg, const std::string& name) {
    for (const std::string& ignored : cfg.general.ignored_paths) {
        if (str_utils::iequals(name, ignored)) return true;
    }
    return false;
}

// Walks from the root down the file's folders. Example: root "/r" and file "/r/a/b/x.mp3" check
// "/r/.mediaignore", the name "a", "/r/a/.mediaignore", the name "b" and "/r/a/b/.mediaignore". A
// path outside the root is not excluded here.
bool crawl_excludes_path(const crawl_context& ctx, const std::string& file_path) {
    std::string below;
    if (!path_below_crawl_root(ctx.root, path_folder(file_path), below)) return false;
    std::string folder = crawl_root_folder(ctx.root);
    if (file_exists(path_combine(folder, media_ignore_file))) return true;
    for (const std::string& name : str_utils::split(below, "/")) {
        if (crawl_ignores_folder(*ctx.cfg, name)) return true;
        folder = path_combine(folder, name);
        if (file_exists(path_combine(folder, media_ignore_file))) return true;
    }
    return false;
}

bool is_folder_picture(const std::string& path) { return str_utils::iequals(path_file_name(path), "folder.jpg"); }

// Returns the row id that insert_media leaves in item, or -1 when the insert fails.
int64_t add_folder_row(crawl_context& ctx, const std::string& folder_path, int64_t parent_row_id) {
    media_item item;
    item.set_path(folder_path);
    item.type = object_type_storage_folder;
    item.title = path_file_name(folder_path);
    item.parent_row_id = parent_row_id;
    if (!ctx.db.insert_media(item, ctx.root.share_id)) return -1;
    return item.row_id;
}

// Returns the parent row id for a file. This is the share id when the file's folder is the root,
// the folder's existing row, or the last of the folder rows created component by component. It
// returns -1 outside the root or on a failed insert; rows created before the failure remain.
int64_t ensure_folder_rows(crawl_context& ctx, const std::string& file_path) {
    const std::string folder = media_folder_of(file_path);
    std::string below;
    if (!path_below_crawl_root(ctx.root, folder, below)) return -1;
    if (below.empty()) return ctx.root.share_id;

    media_item row;
    if (ctx.db.find_media_by_path(folder, ctx.root.share_id, row)) return row.row_id;

    int64_t parent = ctx.root.share_id;
    std::string current = crawl_root_folder(ctx.root);
    for (const std::string& piece : str_utils::split(below, "/")) {
        if (piece.empty()) continue;
        current = path_combine(current, piece);
        media_item found;
        if (ctx.db.find_media_by_path(current, ctx.root.share_id, found)) {
            parent = found.row_id;
        } else {
            parent = add_folder_row(ctx, current, parent);
            if (parent == -1) return -1;
        }
    }
    return parent;
}

// The stored row is looked up only for a modified file; otherwise the file is stored as new under
// parent_row_id.
int64_t add_or_update_file(crawl_context& ctx, const std::string& path, int64_t parent_row_id, bool modified) {
    media_item stored;
    const bool found = modified && ctx.db.find_media_by_path(path, ctx.root.share_id, stored);
    return add_or_update_file(ctx, path, parent_row_id, found ? &stored : nullptr);
}

// Keeps the stored row's id, parent, moviedb_id, extra and version, so the parsed data replaces
// the row in place. Returns -1 when the kind is not wanted or parsing or storing fails.
int64_t add_or_update_file(crawl_context& ctx, const std::string& path, int64_t parent_row_id,
                           const media_item* stored) {
    if ((media_type_of_file(path) & ctx.root.kind_mask) == 0) return -1;
    LOG_DEBUG << "Analyzing file " << path;

    // Everything the parser reads is read anew (a tag removed from the file
    // leaves the library too); what the parser does not own stays.
    media_item item;
    item.set_path(path);
    if (stored != nullptr) {
        item.row_id = stored->row_id;
        item.parent_row_id = stored->parent_row_id;
        item.moviedb_id = stored->moviedb_id;
        item.extra = stored->extra;
        item.version = stored->version;
        item.update_ids();
    } else {
        item.parent_row_id = parent_row_id;
    }
    if (!media_parser::parse(path, ctx.root, item)) return -1;
    if (!ctx.db.insert_media(item, ctx.root.share_id)) return -1;
    invalidate_item_containers(ctx, item);
    return item.row_id;
}

// Walks up the parent chain from the given folder, deleting each folder row that has no children.
// It stops at the share, at a row that is missing, not a folder or in another share, or at a
// failed count. Deleting a child lowers its parent's count, so a chain of now-empty folders goes
// in one call.
void purge_empty_folders(crawl_context& ctx, int64_t folder_row_id) {
    int64_t id = folder_row_id;
    // A chain of folders is never deeper than a path has components; the
    // bound only guards against a damaged parent chain that loops.
    for (int depth = 0; depth < 4096 && id > 0 && id != ctx.root.share_id; ++depth) {
        if (child_count(ctx.db, id) != 0) return;
        media_item row;
        if (!ctx.db.get_media(id, row)) return;
        if (row.type != object_type_storage_folder || row.share_id != ctx.root.share_id) return;
        ctx.db.delete_media_under(row.path, ctx.root.share_id);
        id = row.parent_row_id;
    }
}

// The first item of a folder in this crawl removes the generated thumbnails of the folder's rows.
// An audio track then clears its album, and with montage artist thumbnails its artist. A picture
// clears its photo album. Each album is cleared both without a parent and under its artist. The
// prefixed keys keep equal folder, artist and album texts from colliding.
void invalidate_item_containers(crawl_context& ctx, const media_item& item) {
    const std::string folder = media_folder_of(item.path);
    if (ctx.invalidated.insert("F\x1f" + folder).second) {
        std::vector<media_item> rows;
        ctx.db.get_folder_rows(folder, rows);
        for (const media_item& row : rows) {
            if (!has_user_thumbnail(ctx.db, row.row_id)) ctx.db.delete_thumbnail(row.row_id);
        }
    }

    int32_t type = 0;
    if (item.type == object_type_audio_track) {
        type = object_type_music_album;
        if (ctx.cfg->general.artist_thumbnail_type == artist_thumbnail_montage && !item.artist.empty() &&
            ctx.invalidated.insert("A\x1f" + item.artist).second) {
            clear_generated_container(ctx, object_type_music_artist, item.artist, "");
        }
    } else if (item.type == object_type_picture) {
        type = object_type_photo_album;
    }
    if (type == 0 || item.album.empty()) return;
    if (!ctx.invalidated.insert("C\x1f" + std::to_string(type) + "\x1f" + item.album + "\x1f" + item.artist).second)
        return;
    clear_generated_container(ctx, type, item.album, "");
    if (!item.artist.empty()) clear_generated_container(ctx, type, item.album, item.artist);
}

// The folder's own thumbnails are cleared only once, through the first row's call.
void invalidate_folder_items(crawl_context& ctx, const std::string& folder) {
    std::vector<media_item> rows;
    ctx.db.get_folder_media(folder, -1, rows);
    for (const media_item& row : rows) invalidate_item_containers(ctx, row);
}

// Raises VERSION by one, for example 3 to "4", on each row of the file's folder that has no
// thumbnail info; rows with a stored thumbnail are skipped.
void bump_folder_version(crawl_context& ctx, const std::string& file_path) {
    std::vector<media_item> rows;
    ctx.db.get_folder_rows(media_folder_of(file_path), rows);
    for (const media_item& row : rows) {
        std::string mime;
        int64_t time = 0;
        if (ctx.db.get_thumbnail_info(row.row_id, mime, time)) continue;
        ctx.db.update_media_field(row, "MEDIA.VERSION", std::to_string(row.version + 1));
    }
}
