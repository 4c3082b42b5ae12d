#pragma once
// The row operations that the media crawler's folder crawl and its change
// notices share: folder rows on the way to a file, storing one parsed file,
// removing folder rows left empty, and making the pictures that depend on a
// file stale.
//
// All of them work on a crawl_context: the connection, the share being
// crawled and one configuration snapshot, taken once per folder crawl or
// per batch of notices (never per file). The context also remembers which
// folder rows and containers it has already invalidated, so that a folder
// of 500 new tracks of one album clears that album's picture once, not 500
// times: the context lives for one transaction, so the result is the same.
//
// Rows follow these rules:
//   - a file directly in the share's root folder has the share id as its
//     PARENT_ID; a file below it has the row of its folder;
//   - folder rows (TYPE 5, TITLE the folder name) exist only on the way to a
//     stored file; the root folder itself has no row;
//   - a path belongs to the share only when it lies below the root folder as
//     a whole path prefix ("/music" is not the root of "/musicals/x.mp3",
//     and "/m" in "/m/jazz/m/x.mp3" is only stripped once, at the start).
//
// Pictures a user chose (a folder's, an album's or an artist's thumbnail
// with the user flag) are never cleared here; only generated ones are.
//
// One thread at a time (the crawler's, which owns the connection).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "metadata/crawl_root.h"
#include "sdk/config_values.h"
#include "sdk/media_item.h"

class media_database;

struct crawl_context {
    crawl_context(media_database& db, const crawl_root& root, std::shared_ptr<const config_values> cfg);

    media_database& db;
    crawl_root root;
    std::shared_ptr<const config_values> cfg;
    // Keys of folder rows and containers already invalidated in the current
    // transaction; cleared whenever that transaction commits.
    std::unordered_set<std::string> invalidated;
};

// The root folder as the crawl compares it: without a trailing "/" except
// for the file system root "/".
std::string crawl_root_folder(const crawl_root& root);
// The part of `path` below the root folder, without a leading "/" ("" for
// the root folder itself); false when the path does not lie below it.
bool path_below_crawl_root(const crawl_root& root, const std::string& path, std::string& below);

// True when the share takes a file of this name: its media kind has a bit
// in the share's kind mask and the name matches no pattern of
// general/ignored_files.
bool crawl_takes_file(const crawl_context& ctx, const std::string& path);
// True when a sub-folder of this name is skipped (general/ignored_paths,
// ASCII case ignored).
bool crawl_ignores_folder(const config_values& cfg, const std::string& name);
// The folder marker that excludes a folder and everything below it.
extern const char* const media_ignore_file;  // ".mediaignore"
// True when the crawl never reaches the file: a folder on its way from the
// root folder (the root included) holds ".mediaignore", or a sub-folder on
// that way is named in general/ignored_paths. Change notices follow the
// same rules as the crawl with it.
bool crawl_excludes_path(const crawl_context& ctx, const std::string& file_path);
// True for "folder.jpg" in any case.
bool is_folder_picture(const std::string& path);

// Row id of the folder that holds the file, creating the missing folder
// rows from the root down; the share id for a file directly in the root
// folder; -1 when the file does not lie below the root folder or a row
// could not be stored.
int64_t ensure_folder_rows(crawl_context& ctx, const std::string& file_path);
// Stores a folder row below the parent row; its new row id, -1 on failure.
int64_t add_folder_row(crawl_context& ctx, const std::string& folder_path, int64_t parent_row_id);
// Parses and stores one file under the parent row; its row id, -1 when
// nothing was stored (not the share's kind, or the parser refused it).
// A modified file keeps its stored row: its id, parent, movie database id,
// extra properties and version stay, every parsed value is read anew. A
// modified file without a stored row is stored as new.
int64_t add_or_update_file(crawl_context& ctx, const std::string& path, int64_t parent_row_id, bool modified);
// As above with the stored row already at hand (null: a new file).
int64_t add_or_update_file(crawl_context& ctx, const std::string& path, int64_t parent_row_id,
                           const media_item* stored);
// Removes the folder row and then its parents while they have no children
// left, up to (not including) the share level. Stops at anything that is
// not a folder row of this share, and when a count fails.
void purge_empty_folders(crawl_context& ctx, int64_t folder_row_id);
// Marks the pictures that depend on the item as stale: the generated
// thumbnail of its folder's row, of its album container and (with montage
// artist pictures) of its artist container.
void invalidate_item_containers(crawl_context& ctx, const media_item& item);
// invalidate_item_containers for every row stored directly in the folder.
void invalidate_folder_items(crawl_context& ctx, const std::string& folder);
// Raises VERSION of the folder rows of the file's folder that have no
// stored thumbnail (their picture comes from "folder.jpg").
void bump_folder_version(crawl_context& ctx, const std::string& file_path);
