// The ContentDirectory's Browse of one page: the children of a folder row,
// the children of a navigation level and the entries of a playlist file,
// read without building the whole listing.
//
// browse_children lists every child (whole rows, resources for the window
// only) and write_result pages the list. Here the same answer comes from
// the listing's SQL itself:
//   - rows (the children of a folder row below a folder node, the items of
//     a navigation level): a light read in listing order (ID, TYPE, file
//     name and codecs; the folder by get_child_entries, a level by its own
//     query with a light select list, each walked along an index where one
//     gives the order), the client's filter applied to that (items whose
//     MIME type for the client is "application/octet-stream" are left out,
//     of the page and of the total alike), and whole rows read only for the
//     window. The ids the filter kept are kept for the next page of the
//     same listing, on any connection, for as long as the library, the
//     profile and the loaded profiles stay (listing_cache.h);
//   - the containers of a navigation level: the level's values (its one
//     "select distinct" query) give the total, and only the window's values
//     are given their CONTAINER rows (found, or made when missing). While
//     another program holds the write lock, a window that needs new rows
//     is a page of the level without the values that have none yet (page
//     and total both of that listing); a page of nothing but such values
//     is refused as a locked library.
//   - the entries of a playlist file: rows as above, the light read being
//     the file's entries looked up by playlist_entries (the file must
//     exist, the first row of its path must be of an enabled media path; a
//     folder's entries looked up together). The listing keeps the entries
//     whose file is missing too, and is looked at again before each page
//     (playlist_listing.h): a file gone or back is seen by the page, and a
//     listing found wrong is replaced. It is kept also for as long as the
//     playlist file stays the same file with the same size and times, and
//     only once the file has settled (a second after its last change).
//
// Clients that ask for a listing nobody has kept at the same time read it
// once: the first reads, the others wait for its listing (listing_cache.h).
#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "library/media_db_snapshot.h"
#include "library/pooled_database.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "provider/navigation_query.h"
#include "provider/playlist_entries.h"
#include "provider/playlist_files.h"
#include "provider/playlist_listing.h"
#include "provider/resolved_object.h"
#include "runtime/logger.h"
#include "sdk/playlist.h"
#include "utils/path_utils.h"

namespace {

// What the client's profile says about the kinds of file of one listing
// (type, extension, codec; the path counts only by its extension, which is
// the extension of FILENAME), asked once per kind: the MIME type that
// media_item::client_mime_type gives and whether needs_transcoding holds.
// It decides which children browse_children keeps, and makes the resources
// of a page as media_item::build_resources makes them.
class file_kinds {
public:
    explicit file_kinds(const std::string& profile) : profile_(profile) {}

    // Whether browse_children keeps a child.
    bool keep(const child_entry& e) {
        if (e.type == object_type_audio_item) return false;  // no MIME type of its own: always left out
        const kind* k = find(e.type, e.file_name, e.audio_codec, e.video_codec);
        return k == nullptr || k->mime_type != default_mime_type;  // containers are kept
    }

    // The item's resources; its file name gives the extension.
    void build_resources(media_item& item) {
        const kind* k = find(item.type, item.file_name, item.audio_codec, item.video_codec);
        if (k == nullptr) {
            item.build_resources(profile_);  // a container: none
            return;
        }
        if (thumbnail_mime_type_.empty()) thumbnail_mime_type_ = get_mime_type(".jpg");
        item.build_resources(k->mime_type, k->transcode, thumbnail_mime_type_);
    }

private:
    struct kind {
        int32_t type;
        std::string extension;
        std::string codec;
        std::string mime_type;
        bool transcode;
    };

    // The kind of an item (null for a container).
    const kind* find(int32_t type, const std::string& path, const std::string& audio_codec,
                     const std::string& video_codec) {
        static const std::string no_codec;
        const std::string* codec = nullptr;
        switch (type) {
            case object_type_picture:
            case object_type_audio_item:
                codec = &no_codec;
                break;
            case object_type_audio_track:
                codec = &audio_codec;
                break;
            case object_type_video:
                codec = &video_codec;
                break;
            default:
                return nullptr;
        }
        const std::string_view extension = extension_of(path);
        for (const kind& k : kinds_) {
            if (k.type == type && same_ascii_lower(k.extension, extension) && k.codec == *codec) return &k;
        }
        const std::string mime_type =
            type == object_type_audio_item ? std::string(default_mime_type) : client_mime_type(profile_, path, *codec);
        kinds_.push_back(kind{type, path_extension_lower(path), *codec, mime_type, needs_transcoding(profile_, path)});
        return &kinds_.back();
    }

    // The extension of a path as path_extension gives it (the dot
    // included; "" for none), as a view of it.
    static std::string_view extension_of(const std::string& path) {
        const std::size_t dot = path.rfind('.');
        if (dot == std::string::npos) return std::string_view();
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && dot < slash) return std::string_view();
        return std::string_view(path).substr(dot);
    }
    // Whether `text` written in lower case (ASCII letters only, as
    // str_utils::to_lower writes) is `lower`.
    static bool same_ascii_lower(const std::string& lower, std::string_view text) {
        if (lower.size() != text.size()) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
        }
        return true;
    }

    const std::string& profile_;
    std::deque<kind> kinds_;  // pointers handed out stay valid
    std::string thumbnail_mime_type_;
};

// What a listing of rows may ask of page_of_rows beyond its light read.
struct listing_checks {
    // Makes what is kept of the entries read, the filter having kept
    // kept[k] of entries[k]; none: the ids of those it kept.
    std::function<listing_cache::kept(const std::vector<child_entry>& entries, const std::vector<bool>& kept)> make;
    // Asked right after the read: false when the listing may not hold for
    // the next pages (what it was read from may have changed meanwhile, or
    // it depends on more than the library). The page then uses the listing
    // without keeping it (the readers that waited for it get it too).
    std::function<bool()> keepable;
    // Asked of a listing found (kept, or read by another reader) before its
    // page is served: the listing as it holds for this page now, the same
    // one or a revision of it (kept in its place); null on error.
    std::function<listing_cache::kept(const listing_cache::kept&)> revise;
};

// Attempts to keep a revision in the place of the listing it revises while
// other readers replace that listing too.
constexpr int revision_attempts = 3;

// The window of a listing of rows as the client sees it, and its length:
// the ids kept for this parent and key when the library has not changed
// since (or those another reader is reading, waited for), else the listing
// read light by `read` and filtered for the client.
bool page_of_rows(media_database& db, listing_cache& listings, const std::string& profile, int64_t parent_row_id,
                  const std::string& key, const std::function<bool(std::vector<child_entry>&)>& read, int64_t start,
                  int64_t count, std::vector<media_item>& rows, int64_t& total,
                  const listing_checks& checks = listing_checks()) {
    // One read transaction for every statement of the page: one snapshot
    // of the library, and its locks taken once instead of per row. The
    // state is read inside it: a listing found or kept under it holds the
    // rows this snapshot reads, whoever committed before.
    media_db_snapshot snapshot(db);
    snapshot.begin();
    const std::optional<library_state> state = snapshot.state();
    const std::shared_ptr<const void> profiles = current_profiles();
    listing_cache::claim reading;
    listing_cache::kept listing =
        state ? listings.find_or_claim(parent_row_id, key, profiles, *state, reading) : nullptr;
    for (int attempt = 1; listing && checks.revise; ++attempt) {
        const listing_cache::kept revised = checks.revise(listing);
        if (!revised) return false;
        if (revised == listing) break;
        const listing_cache::kept now_kept = listings.replace(parent_row_id, key, profiles, *state, listing, revised);
        listing = now_kept;
        if (now_kept == revised) break;
        if (attempt == revision_attempts) {
            listing = revised;  // served, not kept
            break;
        }
    }
    if (!listing) {
        std::vector<child_entry> entries;
        if (!read(entries)) return false;
        file_kinds filter(profile);
        std::vector<bool> kept(entries.size());
        for (std::size_t k = 0; k < entries.size(); ++k) kept[k] = filter.keep(entries[k]);
        if (checks.make) {
            listing = checks.make(entries, kept);
        } else {
            std::vector<int64_t> ids;
            ids.reserve(static_cast<std::size_t>(std::count(kept.begin(), kept.end(), true)));
            for (std::size_t k = 0; k < entries.size(); ++k) {
                if (kept[k]) ids.push_back(entries[k].row_id);
            }
            listing = std::make_shared<const kept_listing>(std::move(ids));
        }
        if (state && (!checks.keepable || checks.keepable())) {
            listings.keep(parent_row_id, key, profiles, *state, listing);
        }
        reading.fulfil(listing);
    }
    const std::vector<int64_t>& ids = listing->ids();
    const auto [first, last] = page_window(start, count, static_cast<int64_t>(ids.size()));
    const std::vector<int64_t> window(ids.begin() + first, ids.begin() + last);
    if (!db.get_browse_rows(window, rows)) return false;
    for (media_item& row : rows) row.id = std::to_string(row.row_id);
    total = static_cast<int64_t>(ids.size());
    return true;
}

// The parent under which the listings of playlist files are kept (their
// key names the file).
constexpr int64_t playlist_listing_parent = -2;

// How long ago a playlist file must have changed for its entries to be
// kept: file times come from a clock that moves in ticks of some
// milliseconds, so a file rewritten within the tick of its last change may
// keep its times (and its size).
constexpr pt::datetime playlist_settle_ms = 1000;

// A playlist file as the key of its kept listing: its path and what changes
// whenever the file does (device and inode, size, times of modification and
// of status change to the nanosecond), and when it last changed (its status
// change time).
struct playlist_file_version {
    std::string key;  // "" when the file cannot be read
    pt::datetime changed = 0;

    explicit playlist_file_version(const std::string& path) {
        struct stat st {};
        if (path.empty() || ::stat(path.c_str(), &st) != 0) return;
        key = path + "\n" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
              std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ctim.tv_sec) + "." +
              std::to_string(st.st_ctim.tv_nsec);
        // Every change of the file sets its status change time.
        changed = time_t_to_datetime(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1000000;
    }
};

// Appends the children of a page to the answer as browse_children writes
// them: full ids below the requested one, storage folders instead of plain
// containers for the game console, resources for the client.
void append_page(const std::string& profile, const std::string& requested, std::vector<media_item>& children,
                 std::vector<didl_object>& list) {
    const bool xbox = is_xbox_profile(profile);
    file_kinds kinds(profile);
    list.reserve(list.size() + children.size());
    for (media_item& child : children) {
        child.id.insert(0, requested + "$");
        child.parent_id = requested;
        if (xbox && child.type == object_type_container) child.type = object_type_storage_folder;
        if (is_valid_object_type(child.type)) kinds.build_resources(child);
        list.push_back(std::move(child));
    }
}

}  // namespace

void media_provider::browse_children_page(const std::string& profile, const std::string& object_id,
                                          const std::string& criteria, const std::string& filter, int64_t& start,
                                          int64_t& count, std::vector<didl_object>& list, int64_t& total) {
    bool paged = false;
    refuse_if_locked([&] {
        pooled_database pooled(database_path_);
        if (!pooled.is_open()) return;
        media_database& db = *pooled;
        const std::optional<resolved_object> target = resolve_listing(db, profile, object_id, criteria);
        if (!target) {
            total = 0;  // an id that lists nothing
            paged = true;
            return;
        }
        const std::string requested = child_id_prefix(object_id);
        paged = (target->kind() == resolved_object::folder &&
                 browse_folder_page(db, profile, requested, *target, start, count, list, total)) ||
                (target->kind() == resolved_object::level &&
                 browse_level_page(db, profile, requested, *target, start, count, list, total));
    });
    if (paged) return;
    total = -1;
    browse_children(profile, object_id, criteria, filter, start, count, list);
}

bool media_provider::browse_folder_page(media_database& db, const std::string& profile, const std::string& requested,
                                        const resolved_object& target, int64_t start, int64_t count,
                                        std::vector<didl_object>& list, int64_t& total) {
    // The children of a folder row: not the folder views (depth 0, a V
    // element right below the node) nor "*".
    const ::object_id last = target.last();
    const int depth = target.depth();
    if (depth < 1 || (depth == 1 && last.kind == object_id::kind_view) || last.kind == object_id::kind_all) {
        return false;
    }
    std::vector<media_item> rows;
    const auto read = [&](std::vector<child_entry>& entries) {
        return !media_row_enabled(db, last.number) || db.get_child_entries(last.number, entries);
    };
    if (!page_of_rows(db, listings_, profile, last.number, profile, read, start, count, rows, total)) return false;
    append_page(profile, requested, rows, list);
    return true;
}

bool media_provider::browse_level_page(media_database& db, const std::string& profile, const std::string& requested,
                                       const resolved_object& target, int64_t start, int64_t count,
                                       std::vector<didl_object>& list, int64_t& total) {
    // The levels that list_navigation_node answers with its query.
    const object_id_path& path = target.path();
    const nav_level& node = *target.node();
    const int depth = target.depth();
    const int level_count = node.level_count();
    if (depth > level_count) return false;
    if (depth < level_count && node.level_at(depth).kind == nav_kind_playlist) return false;
    if (depth == level_count && node.level_at(depth - 1).kind == nav_kind_playlist) {
        return browse_playlist_page(db, profile, requested, path.last().number, start, count, list, total);
    }

    const navigation_query q = build_navigation_query(db, path, node, target.settings());
    LOG_DEBUG << "SQL: " << q.sql;
    if (q.inconsistent) {
        total = 0;
        return true;
    }
    std::vector<media_item> children;
    if (q.items) {
        // Rows of a level: the light read is the level's query with a
        // light select list; a listing is kept under its query and profile.
        const auto read = [&](std::vector<child_entry>& entries) {
            return db.read_child_entries(navigation_light_select + q.body, entries);
        };
        if (!page_of_rows(db, listings_, profile, -1, profile + "\n" + q.body, read, start, count, children, total)) {
            return false;
        }
    } else {
        level_page(db, listings_, q, start, count, children, total);
    }
    append_page(profile, requested, children, list);
    return true;
}

bool media_provider::browse_playlist_page(media_database& db, const std::string& profile, const std::string& requested,
                                          int64_t container_id, int64_t start, int64_t count,
                                          std::vector<didl_object>& list, int64_t& total) {
    // The rows of the entries that resolve_playlist_entries lists (an
    // existing file, the first row of its path, that row's media path
    // enabled), as list_playlist_entries lists them too, in the file's
    // order: resolved once, then kept for as long as the file, the library
    // and the profiles stay, and looked at again on the disk before each
    // page (playlist_listing.h).
    container row;
    if (!db.get_container(container_id, row, false) || row.type != object_type_playlist) return false;
    const std::string path = playlist_file_path(row.name);
    const playlist_file_version version(path);
    if (version.key.empty()) return false;
    const bool settled = clock_() - version.changed >= playlist_settle_ms;
    playlist_entries found;
    // A row of no object type whose file is missing: not listed now, but
    // the whole list answers once it is (as for a folder), so such a
    // listing is read anew at every page.
    bool odd_row_missing = false;
    const auto read = [&](std::vector<child_entry>& entries) {
        playlist file;
        if (!file.read_m3u(path, true) || !found.resolve(db, file)) return false;
        for (std::size_t k = 0; k < found.rows.size(); ++k) {
            if (found.rows[k].type != 0) continue;
            // A listed row of no object type: the whole list answers, as
            // for a folder.
            if (found.present[k] != 0) return false;
            odd_row_missing = true;
        }
        entries = std::move(found.rows);
        return true;
    };
    listing_checks checks;
    checks.make = [&](const std::vector<child_entry>& entries, const std::vector<bool>& kept) {
        return playlist_listing::make(entries, found, kept, clock_());
    };
    checks.keepable = [&] { return settled && !odd_row_missing && playlist_file_version(path).key == version.key; };
    checks.revise = [&](const listing_cache::kept& kept) -> listing_cache::kept {
        const auto listing = std::dynamic_pointer_cast<const playlist_listing>(kept);
        if (!listing) return kept;
        return playlist_listing::revised(listing, db, start, count, clock_());
    };
    std::vector<media_item> rows;
    if (!page_of_rows(db, listings_, profile, playlist_listing_parent, profile + "\n" + version.key, read, start, count,
                      rows, total, checks)) {
        return false;
    }
    append_page(profile, requested, rows, list);
    return true;
}
