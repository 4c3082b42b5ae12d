/*
 * Builds the SQL for each browse level of a navigation node and turns the values a container level
 * lists into CONTAINER rows with stable ids, then serves those rows page by page as children.
 * build_navigation_query composes the select, the joins of MEDIA, MEDIA_SHARE and MEDIA_PATH, one
 * filter per chosen path element and the level's order, taking each level's expression from
 * navigation_column. level_page either serves a window from a listing kept in listing_cache, or
 * runs read_level_values and find_stored_containers inside one snapshot and then
 * make_missing_containers after it. Row creation gives way to another program's write lock, and a
 * listing with values left out is never kept.
 */
#include "provider/navigation_query.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "library/database_statement.h"
#include "library/dispensable_write.h"
#include "library/literal_statement.h"
#include "library/lock_refusal_watch.h"
#include "library/media_columns.h"
#include "library/media_database.h"
#include "library/media_db_snapshot.h"
#include "library/media_db_transaction.h"
#include "library/sort_keys.h"
#include "library/sql_quote.h"
#include "provider/media_provider.h"
#include "runtime/logger.h"
#include "sdk/config_values.h"
#include "sdk/label_manager.h"
#include "sdk/server_constants.h"
#include "utils/str_utils.h"

const char* const navigation_light_select =
    "select MEDIA.ID, MEDIA.TYPE, MEDIA.FILENAME, MEDIA.AUDIO_CODEC, MEDIA.VIDEO_CODEC";

navigation_settings navigation_settings::from(const config_values& values) {
    navigation_settings s;
    s.use_album_artist = values.navigation.use_album_artist;
    s.show_compilations = values.navigation.show_compilations;
    s.collapse_one_node_trees = values.navigation.collapse_one_node_trees;
    s.sort_artist_albums = values.navigation.sort_artist_albums;
    return s;
}

std::string child_id_prefix(const std::string& object_id) {
    // Only spaces are trimmed, and then every trailing '$' is dropped, so " 2$5$$ " becomes "2$5"
    // and an id made only of '$' becomes empty.
    std::string text = str_utils::trim(object_id, ' ');
    while (!text.empty() && text.back() == '$') text.pop_back();
    return text;
}

int media_kind_bit(int64_t media_root_number) {
    switch (media_root_number) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
            return 4;
        default:
            return 0;
    }
}

std::string node_title(const nav_level& node) {
    const std::string& label = node.label;
    // The braces need at least two characters: "{}" asks for the label of the empty key, and a
    // lone "{" is shown as it is.
    if (label.size() >= 2 && label.front() == '{' && label.back() == '}') {
        return label_manager::get_label(label.substr(1, label.size() - 2));
    }
    // No name of its own choosing: the node is called after its first level
    // (a node is never shown without a name).
    if (label.find_first_not_of(" \t\r\n") == std::string::npos && !node.entries.empty()) {
        const char* kind = nav_level::kind_name(node.entries.front().kind);
        // When kind_name gives an empty text, or the node has no entries, the blank label falls
        // through to the return below unchanged.
        if (*kind != 0) return label_manager::get_label(std::string("node_") + kind);
    }
    return label;
}

namespace {

// The label of a media root's entry of three (photo, music, video).
std::string media_root_label(int64_t media_root_number, const char* const (&labels)[3]) {
    // Bounds are checked before labels is indexed by number - 1, so 0, 4 or a negative number
    // gives "" without asking the label manager.
    if (media_root_number < 1 || media_root_number > 3) return std::string();
    return label_manager::get_label(labels[media_root_number - 1]);
}

}  // namespace

std::string media_root_title(int64_t media_root_number) {
    static const char* const labels[] = {"media_photo", "media_music", "media_video"};
    return media_root_label(media_root_number, labels);
}

std::string all_items_title(int64_t media_root_number) {
    static const char* const labels[] = {"all_photo_items", "all_music_items", "all_video_items"};
    return media_root_label(media_root_number, labels);
}

// A grouped entry takes two browse levels and a plain one takes one: for entries [grouped artist,
// album], level 0 is the artist group keys (true), 1 the artists (false), 2 the albums (false),
// and 3 throws.
bool is_grouping_level(const nav_level& node, int level) {
    int index = 0;
    for (const nav_level::entry& e : node.entries) {
        if (e.grouped()) {
            if (level == index) return true;
            if (level == index + 1) return false;
            index += 2;
        } else {
            if (level == index) return false;
            index += 1;
        }
    }
    // A negative level never equals a running index, which starts at 0, so it also ends here.
    throw std::out_of_range("browse level " + std::to_string(level) + " beyond the navigation node");
}

std::string navigation_column(const nav_level& node, int level, int mode, bool album_flag, bool use_album_artist) {
    const bool grouping = is_grouping_level(node, level);
    const nav_level::entry& e = node.level_at(level);
    std::string expr;
    switch (e.kind) {
        case nav_kind_playlist:
            expr = column_MEDIA__TITLE();
            break;
        case nav_kind_compilation:
        case nav_kind_album:
            expr = column_MEDIA__ALBUM();
            break;
        case nav_kind_artist:
            expr = use_album_artist ? column_MEDIA__ARTIST() : column_MEDIA__PERFORMER();
            break;
        case nav_kind_genre:
            expr = column_MEDIA__GENRE();
            break;
        case nav_kind_decade:
            expr = "case when length(" + column_MEDIA__DATE() + ")>=3 then substr(" + column_MEDIA__DATE() +
                   ",1,3)||'0' else '' end";
            break;
        case nav_kind_year:
            expr = "substr(" + column_MEDIA__DATE() + ",1,4)";
            break;
        case nav_kind_month:
            expr = "substr(" + column_MEDIA__DATE() + ",6,2)";
            break;
        default:
            return std::string();
    }
    // These rely on the numeric order of the nav_kind constants: text kinds run from compilation
    // to genre, and titled kinds from compilation to album.
    const bool text_kind = e.kind >= nav_kind_compilation && e.kind <= nav_kind_genre;
    const bool titled_kind = e.kind >= nav_kind_compilation && e.kind <= nav_kind_album;
    // Lowering happens only in order mode on a value level, so filters and selects keep comparing
    // and returning the stored text.
    if (mode == navigation_order && !grouping && text_kind) expr = "lower(" + expr + ")";
    if ((mode == navigation_order || grouping) && titled_kind) expr += " COLLATE UNPREFIXED";
    // The wrappings nest in this order: a grouped album level with group 1 gives
    // "upper(substr(MEDIA.ALBUM COLLATE UNPREFIXED,1,1))".
    if (grouping && text_kind) expr = "upper(substr(" + expr + ",1," + std::to_string(e.group) + "))";
    // The test is against the bare album column, so only an unwrapped album expression gets the
    // artist (or compilation_artist) as a second column; filter mode never does, which keeps every
    // filter a single comparison with a single value.
    if ((mode == navigation_select || mode == navigation_order) && album_flag && expr == column_MEDIA__ALBUM()) {
        expr += ", case " + column_MEDIA__COMPILATION() + " when 1 then " + sql_quote(compilation_artist) + " else " +
                column_MEDIA__ARTIST() + " end";
    }
    return expr;
}

navigation_query build_navigation_query(media_database& db, const object_id_path& path, const nav_level& node,
                                        const navigation_settings& settings) {
    navigation_query q;
    // A path needs the media root and the node; depth is the number of elements below them, so a
    // path of four elements lists browse level 2.
    if (path.size() < 2) throw std::out_of_range("navigation path without node");
    const int64_t media_number = path[0].number;
    const int media_bit = media_kind_bit(media_number);
    const bool music = media_number == 2;
    const int depth = static_cast<int>(path.size()) - 2;
    const int level_count = node.level_count();
    if (level_count == 0) throw std::out_of_range("navigation node without levels");
    if (depth > level_count) throw std::out_of_range("navigation path beyond the node's levels");
    // A trailing "*" lists the items below the levels chosen so far, and it is not used as a
    // filter itself (see filtered_levels).
    const bool last_all = path.last().kind == object_id::kind_all;
    const int32_t first_kind = node.entries.front().kind;
    const bool compilation_node = first_kind == nav_kind_compilation;

    // Albums are dated only when the level being listed is an album level directly below an artist
    // level, and never inside a compilation node.
    q.chronological = !compilation_node && settings.sort_artist_albums == sort_artist_albums_chrono && depth > 0 &&
                      static_cast<int>(node.entries.size()) >= depth + 1 && depth < level_count &&
                      node.level_at(depth).kind == nav_kind_album && node.level_at(depth - 1).kind == nav_kind_artist;
    // In a compilation node every album row hangs under compilation_artist, so single-column rows
    // still get that parent.
    q.default_parent = compilation_node ? compilation_artist : "";
    // The album flag stays set only when no artist level lies above the listed depth, so albums
    // listed without an artist carry their artist as parent.
    bool album_flag = !compilation_node;
    for (int i = 0; i < depth && i < level_count; ++i) {
        if (node.level_at(i).kind == nav_kind_artist) album_flag = false;
    }
    // Items are listed once the path has used every level, or when it ends in "*".
    q.items = depth == level_count || last_all;
    q.child_type = q.items ? map_object_type(media_bit) : node.object_type_at(depth, media_bit);
    if (!q.items) q.level_kind = node.level_at(depth).kind;

    std::string select;
    if (q.items) {
        select = "select " + table_MEDIA() + ".*";
    } else {
        const std::string column =
            navigation_column(node, depth, navigation_select, album_flag, settings.use_album_artist);
        // Only the album-flag expression holds both a comma and " case ": the decade expression
        // has commas but starts with "case" without a leading space, so it stays single-column.
        q.two_columns = column.find(',') != std::string::npos && column.find(" case ") != std::string::npos;
        select = "select distinct " + column;
    }
    std::string sql = " from " + table_MEDIA() + " inner join " + table_MEDIA_SHARE() + " on " +
                      column_MEDIA_SHARE__ID() + "=" + column_MEDIA__SHARE_ID() + " inner join " + table_MEDIA_PATH() +
                      " on " + column_MEDIA_PATH__ID() + "=" + column_MEDIA_SHARE__MEDIA_PATH_ID() + " where " +
                      column_MEDIA__TYPE() + "=" + std::to_string(media_number);

    // Under show_compilations a top artist level of a music node omits compilations, and a
    // compilation node lists only compilations.
    if (music && settings.show_compilations) {
        if (depth == 0 && first_kind == nav_kind_artist) {
            sql += " and " + column_MEDIA__COMPILATION() + "=0";
        } else if (compilation_node) {
            sql += " and " + column_MEDIA__COMPILATION() + "=1";
        }
    }

    const std::string artist_column = settings.use_album_artist ? column_MEDIA__ARTIST() : column_MEDIA__PERFORMER();
    bool unknown_artist_above = false;
    // With a trailing "*" the last element is not a value, so one level fewer is filtered.
    const int filtered_levels = depth - (last_all ? 1 : 0);
    for (int i = 0; i < filtered_levels; ++i) {
        const object_id& element = path[static_cast<std::size_t>(i) + 2];
        const std::string column = navigation_column(node, i, navigation_filter, album_flag, settings.use_album_artist);
        // Element numbers 1 to 3 choose the empty value (empty or NULL); number 1 also stops the
        // artist narrowing of the levels below.
        if (element.number >= 1 && element.number <= 3) {
            sql += " and (" + column + "=''" + " or " + column + " is null)";
            if (element.number == 1) unknown_artist_above = true;
            continue;
        }
        container row;
        int32_t row_type = 0;
        std::string name;
        std::string parent;
        // The row must also have the type the level lists; otherwise name stays empty, the filter
        // below compares with '' and matches only empty values, and the query is marked
        // inconsistent.
        if (db.get_container(element.number, row, false) && row.type == node.object_type_at(i, media_bit)) {
            row_type = row.type;
            name = row.name;
            parent = row.parent;
        } else {
            LOG_WARN << "Inconsistent navigation data passed";
            q.inconsistent = true;
        }
        sql += " and " + column + "=" + sql_quote(name);
        // These narrow same-named values: an artist also filters on the artist column, and an
        // album filters by compilation or by MEDIA.ARTIST, the same column that navigation_column
        // returned as the album's parent.
        if (music && !compilation_node && !unknown_artist_above) {
            if (row_type == object_type_music_artist && !name.empty()) {
                sql += " and " + artist_column + "=" + sql_quote(name);
            } else if (row_type == object_type_music_album && parent == compilation_artist) {
                sql += " and " + column_MEDIA__COMPILATION() + "=1";
            } else if (row_type == object_type_music_album && !parent.empty()) {
                sql += " and " + column_MEDIA__ARTIST() + "=" + sql_quote(parent);
            }
        }
    }

    sql += " and " + column_MEDIA_PATH__ENABLED() + "=1";

    if (q.items) {
        // Rows of equal keys in row id order: the order of the indexes that
        // serve these levels (each index ends with the row id), and one order
        // for every page of the level.
        if (q.child_type == object_type_picture) {
            sql += " order by " + column_MEDIA__DATE() + ", " + column_MEDIA__TITLE();
        } else if (!last_all && is_audio_type(q.child_type)) {
            sql += " order by " + column_MEDIA__ALBUM_INDEX() + ", " + column_MEDIA__TRACK_INDEX() + ", " +
                   column_MEDIA__TITLE();
        } else {
            sql += " order by " + column_MEDIA__TITLE();
        }
        sql += ", " + column_MEDIA__ID();
    } else {
        sql += " order by ";
        // Chronological albums sort by date first, and an empty date sorts as '9999-12-31', so
        // undated albums come after dated ones.
        if (q.chronological) sql += "case date when '' then '9999-12-31' else date end, ";
        sql += navigation_column(node, depth, navigation_order, album_flag, settings.use_album_artist);
    }
    // body keeps everything after the select list, so item levels can be read again with
    // navigation_light_select.
    q.body = sql;
    q.sql = select + sql;
    return q;
}

// Returns one (name, parent) pair per row; NULL fields read as "", and single-column rows take
// q.default_parent.
level_values read_level_values(media_database& db, const navigation_query& q) {
    level_values values;
    literal_statement statement(db.get_literal_statement(q.sql));
    CppSQLite3Query rows = statement->execQuery();
    std::set<std::string> seen;
    for (; !rows.eof(); rows.nextRow()) {
        std::string name = rows.getStringField(0, "");
        std::string parent = q.two_columns ? rows.getStringField(1, "") : q.default_parent;
        // With the date in the order, one name can come back more than once; only its first
        // occurrence in query order is kept, and seen is keyed by name alone.
        if (q.chronological && !seen.insert(name).second) continue;
        values.emplace_back(std::move(name), std::move(parent));
    }
    return values;
}

std::vector<container> find_stored_containers(media_database& db, int32_t type, level_values::const_iterator from,
                                              level_values::const_iterator to, container_counts& counts) {
    // Each entry starts as a default container; empty names are skipped and stay that way.
    std::vector<container> rows(static_cast<std::size_t>(to - from));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const level_value& v = from[static_cast<std::ptrdiff_t>(i)];
        if (v.first.empty()) continue;
        if (find_container_exact(db, type, v.first, v.second, rows[i])) {
            ++counts.stored;
        } else {
            // Reset so an unfound value is a plain default container, whatever the lookup left in
            // the row.
            rows[i] = container();
        }
    }
    return rows;
}

void make_missing_containers(media_database& db, int32_t type, level_values::const_iterator from,
                             std::vector<container>& rows, container_counts& counts) {
    const std::size_t n = rows.size();
    // missing is evaluated again after the transaction, so it counts values that are still without
    // a row, including rows reset after a rollback.
    const auto missing = [&](std::size_t i) {
        return rows[i].id == -1 && !from[static_cast<std::ptrdiff_t>(i)].first.empty();
    };
    std::size_t without_row = 0;
    for (std::size_t i = 0; i < n; ++i) without_row += missing(i) ? 1 : 0;
    // With nothing missing, no transaction is begun at all.
    if (without_row == 0) return;
    // New values get their rows in one transaction. A listing can do
    // without them: it does not wait for another program's write lock, and
    // leaves them out while that lock stands.
    const dispensable_write write(db.connection());
    media_db_transaction transaction(db);
    std::vector<std::size_t> made;
    bool rolled_back = false;
    try {
        transaction.begin();
        for (std::size_t i = 0; i < n; ++i) {
            if (!missing(i)) continue;
            const level_value& v = from[static_cast<std::ptrdiff_t>(i)];
            if (find_or_create_container(db, type, v.first, v.second, rows[i])) {
                made.push_back(i);
            } else {
                rows[i] = container();
            }
        }
        transaction.end(true);
    } catch (const CppSQLite3Exception&) {
        // Only the refusal for another program's lock is absorbed; any other database error
        // propagates.
        if (!write.refused()) throw;
        transaction.end(false);
        rolled_back = true;
    }
    // Rows made in a transaction that rolled back or failed to commit do not exist, so their ids
    // are cleared and the values are treated as missing.
    if (rolled_back || transaction.commit_failed()) {
        for (const std::size_t i : made) rows[i] = container();  // not stored
        made.clear();
    }
    // stored counts only committed rows, which is what refuse_when_nothing_stored tests.
    counts.stored += made.size();
    if (!write.refused()) return;
    std::size_t left_out = 0;
    for (std::size_t i = 0; i < n; ++i) left_out += missing(i) ? 1 : 0;
    counts.left_out += left_out;
    LOG_VERBOSE << left_out << " entries of a listing are left out until another program lets go of the media "
                << "database's write lock";
}

std::vector<container> find_or_create_containers(media_database& db, int32_t type, level_values::const_iterator from,
                                                 level_values::const_iterator to, container_counts& counts) {
    std::vector<container> rows = find_stored_containers(db, type, from, to, counts);
    make_missing_containers(db, type, from, rows, counts);
    return rows;
}

// A listing whose only values are empty (nothing stored, nothing left out) is not refused.
void refuse_when_nothing_stored(const container_counts& counts) {
    if (counts.left_out > 0 && counts.stored == 0) lock_refusal_watch::record();
}

namespace {

// The parent under which the listings of container levels are kept (their
// key names the level).
constexpr int64_t level_listing = -3;
// The id that stands for the empty value in a kept listing (row ids are
// above 1000).
constexpr int64_t unknown_value = 0;

// What a kept listing of the level is found by: its query and the title
// articles that the UNPREFIXED collation sorted its values by.
std::string level_key(const navigation_query& q) {
    // The articles are appended after newlines, so a change to the article list gives a different
    // key and an older kept listing is no longer found.
    std::string key = q.sql;
    for (const std::string& article : mute_prefixes()) {
        key += '\n';
        key += article;
    }
    return key;
}

// The child of a level for its row, or for the empty value (row null).
media_item level_child(const navigation_query& q, const container* row) {
    if (row != nullptr) {
        media_item child("C" + std::to_string(row->id), "", row->name, q.child_type);
        child.version = row->version;
        return child;
    }
    // A level of another kind gets number -1, so its empty value is listed as "S-1".
    int64_t number = -1;
    if (q.level_kind == nav_kind_artist)
        number = media_provider::unknown_artist;
    else if (q.level_kind == nav_kind_album)
        number = media_provider::unknown_album;
    else if (q.level_kind == nav_kind_genre)
        number = media_provider::unknown_genre;
    media_item child("S" + std::to_string(number), "", media_provider::unknown_container_title(number), q.child_type);
    child.version = 1;
    return child;
}

// The children of the window [first, last) of a kept listing; false when a
// row of it is gone or is no longer a row of the level's type.
bool kept_window(media_database& db, const navigation_query& q, const std::vector<int64_t>& ids, int64_t first,
                 int64_t last, std::vector<media_item>& out) {
    // Children are gathered first and appended only when the whole window is valid, so out stays
    // untouched when false is returned.
    std::vector<media_item> children;
    children.reserve(static_cast<std::size_t>(last - first));
    container row;
    for (int64_t i = first; i < last; ++i) {
        const int64_t id = ids[static_cast<std::size_t>(i)];
        if (id == unknown_value) {
            children.push_back(level_child(q, nullptr));
            continue;
        }
        // One stale, retyped or unnamed row rejects the whole window, and the caller then reads
        // the level anew.
        if (!db.get_container(id, row, false) || row.type != q.child_type || row.name.empty()) return false;
        children.push_back(level_child(q, &row));
    }
    for (media_item& child : children) out.push_back(std::move(child));
    return true;
}

}  // namespace

void level_page(media_database& db, listing_cache& listings, const navigation_query& q, int64_t start, int64_t count,
                std::vector<media_item>& out, int64_t& total) {
    const std::string key = level_key(q);
    std::optional<library_state> state;
    level_values values;
    std::vector<container> rows;
    container_counts counts;
    {
        // The kept listing, or the values and their stored rows, as one
        // read transaction sees the library.
        media_db_snapshot snapshot(db);
        snapshot.begin();
        state = snapshot.state();
        // Without a library state nothing is looked up, and nothing is kept at the end.
        if (const listing_cache::kept kept = state ? listings.find(level_listing, key, nullptr, *state) : nullptr) {
            const std::vector<int64_t>& ids = kept->ids();
            const auto [first, last] = page_window(start, count, static_cast<int64_t>(ids.size()));
            if (kept_window(db, q, ids, first, last, out)) {
                total = static_cast<int64_t>(ids.size());
                return;
            }
        }
        // Values and stored rows come from the same read state; making rows waits until the
        // snapshot has ended, because make_missing_containers must run outside any transaction.
        values = read_level_values(db, q);
        rows = find_stored_containers(db, q.child_type, values.begin(), values.end(), counts);
    }
    make_missing_containers(db, q.child_type, values.begin(), rows, counts);
    refuse_when_nothing_stored(counts);

    // The level without the values that have no row.
    std::vector<std::size_t> listed;
    listed.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Empty values are always listed as the unknown container; named values are listed only
        // when they have a row.
        if (values[i].first.empty() || rows[i].id != -1) listed.push_back(i);
    }
    total = static_cast<int64_t>(listed.size());
    const auto [first, last] = page_window(start, count, total);
    out.reserve(out.size() + static_cast<std::size_t>(last - first));
    for (int64_t p = first; p < last; ++p) {
        const std::size_t i = listed[static_cast<std::size_t>(p)];
        // Example: values "", "Abba", "Beatles" with Abba at row 1204 and Beatles left out give
        // listed [0, 1], total 2 and, at an artist level, the children S1 and C1204.
        out.push_back(level_child(q, values[i].first.empty() ? nullptr : &rows[i]));
    }
    // Kept only whole, and only when the articles stayed while it was read.
    if (!state || listed.size() != values.size() || level_key(q) != key) return;
    std::vector<int64_t> ids;
    ids.reserve(listed.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The empty value is kept as unknown_value, and kept_window turns it back into the unknown
        // container.
        ids.push_back(values[i].first.empty() ? unknown_value : rows[i].id);
    }
    listings.keep(level_listing, key, nullptr, *state, std::make_shared<const kept_listing>(std::move(ids)));
}

// Of several matching rows, the lowest ID wins. A query error is logged and returns false like an
// absent row, so find_or_create_container would then insert.
bool find_container_exact(media_database& db, int32_t type, const std::string& name, const std::string& parent,
                          container& out) {
    if (name.empty()) return false;
    try {
        database_statement st(db.get_statement(
            "select ID, TYPE, NAME, PARENT, USER_THUMB, MIME_TYPE, LAST_MODIFICATION, VERSION from CONTAINER where "
            "TYPE=? and NAME=? and ifnull(PARENT,'')=? order by ID"));
        st->bind(1, static_cast<int>(type));
        st->bind(2, name);
        st->bind(3, parent);
        CppSQLite3Query q = st->execQuery();
        return db.read_container_row(q, out);
    } catch (CppSQLite3Exception& e) {
        LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
        return false;
    }
}

bool find_or_create_container(media_database& db, int32_t type, const std::string& name, const std::string& parent,
                              container& out) {
    if (find_container_exact(db, type, name, parent, out)) return true;
    const int64_t id = db.insert_container(type, name, parent);
    // A negative id means the insert failed; otherwise the row is read back so that out holds
    // every stored column, version included.
    if (id < 0) return false;
    return db.get_container(id, out, false);
}

// Containers come first; the final byte comparison orders titles that the collation finds equal,
// and equal titles return false both ways.
bool child_order(const media_item& a, const media_item& b) {
    const bool a_container = !a.is_item();
    const bool b_container = !b.is_item();
    if (a_container != b_container) return a_container;
    const int c = compare_unprefixed(a.title, b.title);
    if (c != 0) return c < 0;
    return a.title < b.title;
}
