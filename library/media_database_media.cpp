// media_database: MEDIA rows.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "library/database_statement.h"
#include "library/literal_statement.h"
#include "library/media_columns.h"
#include "library/media_database.h"
#include "library/media_database_errors.h"
#include "library/media_db_transaction.h"
#include "library/sql_quote.h"
#include "runtime/logger.h"
#include "utils/path_utils.h"

namespace {

// Column positions of "select * from MEDIA" (table order).
enum media_column_index : int {
    c_id,
    c_share_id,
    c_parent_id,
    c_type,
    c_filepath,
    c_filename,
    c_filesize,
    c_last_modification,
    c_title,
    c_date,
    c_album,
    c_album_index,
    c_track_index,
    c_compilation,
    c_genre,
    c_artist,
    c_performer,
    c_duration,
    c_width,
    c_height,
    c_audio_codec,
    c_audio_bitrate,
    c_num_channels,
    c_sample_rate,
    c_bits_per_sample,
    c_video_codec,
    c_video_bitrate,
    c_bits_per_pixel,
    c_frames_per_second,
    c_moviedb_id,
    c_version,
    c_extra,
    c_dynamic_range,
};

int32_t dynamic_range_value(const char* text) {
    if (std::strcmp(text, "sdr") == 0) return 1;
    if (std::strcmp(text, "hdr") == 0) return 2;
    return 0;
}

// The statement that writes a whole row: the 33 columns in table order, the
// ID bound (a stored row, replaced) or NULL (a new row: SQLite assigns it).
std::string insert_row_sql(bool with_id) {
    std::string sql = with_id ? "insert or replace into MEDIA values(?" : "insert or replace into MEDIA values(NULL";
    for (int column = 1; column < 33; ++column) sql += ", ?";
    sql += ");";
    return sql;
}

// A real as a default output stream writes it: at most 6 significant
// digits, in exponent form where that is shorter (29.97002997 -> "29.97",
// 1234567 -> "1.23457e+06"), with a "." whatever the process locale. A value
// that is not finite is written 0. The text is bound to a REAL column, which
// converts it exactly as SQLite reads the same number written into a
// statement: the stored value is SQLite's reading of the rounded number
// (not always the C library's reading of it), the value a literal of that
// number stores. Binding the double itself would store other values.
std::string real_text(double d) {
    if (!std::isfinite(d)) d = 0;
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, d, std::chars_format::general, 6);
    return std::string(text, r.ptr);
}

// A path as stored: without a trailing "/" (except the root "/").
std::string stored_form(const std::string& path) { return without_trailing_separator(path); }

// A column name from the fixed MEDIA list, or an exception naming the refused
// text (which therefore never reaches SQL).
std::string checked_column(const std::string& name) {
    std::string column = media_column_name(name);
    if (column.empty()) throw std::invalid_argument(name);
    return column;
}

}  // namespace

bool media_database::read_media_list(CppSQLite3Query& query, std::vector<media_item>& out) {
    for (; !query.eof(); query.nextRow()) {
        media_item item;
        if (!read_media_row(query, item)) throw std::runtime_error("unreadable MEDIA row");
        out.push_back(std::move(item));
    }
    return true;
}

bool media_database::read_media_row(CppSQLite3Query& q, media_item& out) {
    try {
        if (q.eof()) return false;
        out.row_id = q.getInt64Field(c_id);
        out.share_id = q.getInt64Field(c_share_id);
        out.parent_row_id = q.getInt64Field(c_parent_id);
        out.type = q.getIntField(c_type);
        const char* folder = q.getStringField(c_filepath);
        const char* name = q.getStringField(c_filename);
        // The root row has neither; it has no file.
        out.set_path(*folder || *name ? path_combine(folder, name) : std::string());
        out.file_size = q.getInt64Field(c_filesize);
        out.last_modification = q.getInt64Field(c_last_modification);
        out.title = q.getStringField(c_title);
        out.date = q.getStringField(c_date);
        out.album = q.getStringField(c_album);
        out.album_index = q.getIntField(c_album_index);
        out.track_index = q.getIntField(c_track_index);
        out.compilation = q.getIntField(c_compilation) == 1;
        out.genre = q.getStringField(c_genre);
        out.artist = q.getStringField(c_artist);
        out.performer = q.getStringField(c_performer);
        out.duration = q.getIntField(c_duration);
        out.width = q.getIntField(c_width);
        out.height = q.getIntField(c_height);
        out.audio_codec = q.getStringField(c_audio_codec);
        out.audio_bitrate = q.getFloatField(c_audio_bitrate);
        out.channels = q.getIntField(c_num_channels);
        out.sample_rate = q.getIntField(c_sample_rate);
        out.bits_per_sample = q.getIntField(c_bits_per_sample);
        out.video_codec = q.getStringField(c_video_codec);
        out.video_bitrate = q.getFloatField(c_video_bitrate);
        out.bits_per_pixel = q.getIntField(c_bits_per_pixel);
        out.frames_per_second = q.getFloatField(c_frames_per_second);
        out.moviedb_id = q.getStringField(c_moviedb_id);
        out.version = q.getIntField(c_version);
        out.extra = q.getStringField(c_extra);
        out.dynamic_range = dynamic_range_value(q.getStringField(c_dynamic_range));
        out.update_ids();
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_media(int64_t row_id, media_item& out) {
    try {
        database_statement st(get_statement("select * from MEDIA where ID=?;"));
        st->bind(1, row_id);
        CppSQLite3Query q = st->execQuery();
        if (!q.eof() && read_media_row(q, out)) return true;
        LOG_ERROR << "Error while reading item in SQLite for item " << row_id;
        return false;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::find_media(int64_t row_id, media_item& out) {
    try {
        database_statement st(get_statement("select * from MEDIA where ID=?;"));
        st->bind(1, row_id);
        CppSQLite3Query q = st->execQuery();
        return !q.eof() && read_media_row(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_folder_rows(const std::string& folder, std::vector<media_item>& out) {
    try {
        const std::string path = stored_form(folder);
        database_statement st(get_statement("select * from MEDIA where FILEPATH=? and FILENAME=? and TYPE=?"));
        st->bind(1, media_folder_of(path));
        st->bind(2, path_file_name(path));
        st->bind(3, static_cast<int>(object_type_storage_folder));
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::find_media_by_path(const std::string& full_path, int64_t share_id, media_item& out) {
    try {
        const std::string path = stored_form(full_path);
        database_statement st(get_statement(share_id != -1
                                                ? "select * from MEDIA where FILEPATH=? and FILENAME=? and SHARE_ID=?"
                                                : "select * from MEDIA where FILEPATH=? and FILENAME=? order by ID"));
        st->bind(1, media_folder_of(path));
        st->bind(2, path_file_name(path));
        if (share_id != -1) st->bind(3, share_id);
        CppSQLite3Query q = st->execQuery();
        return !q.eof() && read_media_row(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_children(int64_t share_id, int64_t parent_row_id, std::vector<media_item>& out) {
    try {
        const char* const order = " order by containers_first(TYPE), ALBUM_INDEX, TRACK_INDEX, TITLE;";
        database_statement st(
            get_statement(share_id != -1 ? std::string("select * from MEDIA where SHARE_ID=? and PARENT_ID=?") + order
                                         : std::string("select * from MEDIA where PARENT_ID=?") + order));
        int param = 1;
        if (share_id != -1) st->bind(param++, share_id);
        st->bind(param, parent_row_id);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

namespace {

// The current row of a query whose columns are ID, TYPE, FILENAME,
// AUDIO_CODEC, VIDEO_CODEC; false for a TYPE that is no object type (1 to
// 11): containers_first gives NULL for a TYPE that is no integer and fails
// for one outside the object types.
bool read_child_entry(CppSQLite3Query& q, child_entry& e) {
    e.row_id = q.getInt64Field(0);
    if (q.fieldDataType(1) != SQLITE_INTEGER) return false;
    const int64_t type = q.getInt64Field(1);
    if (type < object_type_picture || type > object_type_audio_item) return false;
    e.type = static_cast<int32_t>(type);
    e.file_name = q.getStringField(2);
    e.audio_codec = q.getStringField(3);
    e.video_codec = q.getStringField(4);
    return true;
}

// Ids asked for by one run of a statement "... where ID in (?, ...)".
constexpr std::size_t ids_per_run = 32;

// The select of `columns` from MEDIA for ids_per_run ids ("ID" first).
std::string rows_of_ids_sql(const std::string& columns) {
    std::string s = "select " + columns + " from MEDIA where ID in (?";
    for (std::size_t i = 1; i < ids_per_run; ++i) s += ",?";
    return s + ");";
}

// Runs `statement` (rows_of_ids_sql) over the ids, ids_per_run at a time
// (the places left over are given the run's first id again), and hands
// each row read to fill(q, i, first) for every place i of its id, `first`
// being the place that took the row first (== i for that one): an id asked
// for twice gets the row twice. Throws when an id has no row.
template <class Fill>
void read_rows_of_ids(CppSQLite3Statement& statement, const std::vector<int64_t>& ids, Fill fill) {
    std::vector<bool> filled(ids.size(), false);
    for (std::size_t from = 0; from < ids.size(); from += ids_per_run) {
        const std::size_t to = std::min(ids.size(), from + ids_per_run);
        literal_statement st(statement);
        for (std::size_t k = 0; k < ids_per_run; ++k) {
            st->bind(static_cast<int>(k + 1), ids[from + k < to ? from + k : from]);
        }
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) {
            const int64_t id = q.getInt64Field(0);
            std::size_t first = to;
            for (std::size_t i = from; i < to; ++i) {
                if (ids[i] != id) continue;
                if (first == to) first = i;
                fill(q, i, first);
                filled[i] = true;
            }
        }
    }
    if (std::find(filled.begin(), filled.end(), false) != filled.end()) throw std::runtime_error("missing MEDIA row");
}

}  // namespace

namespace {

// Names of one folder asked for by one run of find_enabled_entries_by_path.
constexpr std::size_t names_per_run = 32;

// The columns of the rows of a path, as read_child_entry reads them, and the
// share of the row.
#define KR_ENTRY_COLUMNS "select ID, TYPE, FILENAME, AUDIO_CODEC, VIDEO_CODEC, SHARE_ID from MEDIA "

// The rows of a folder from one name to another, in the order of the names:
// along media_idx2 (FILEPATH, FILENAME), which gives that order.
const char* const entries_between_sql =
    KR_ENTRY_COLUMNS "where FILEPATH=? and FILENAME>=? and FILENAME<=? order by FILENAME;";

// The rows of one name of a folder, sought along media_idx2.
const char* const entries_named_sql = KR_ENTRY_COLUMNS "where FILEPATH=? and FILENAME=?;";

#undef KR_ENTRY_COLUMNS

// Whether each share's media path is enabled, as media_row_enabled joins
// them: a share of no media path is not.
const char* const shares_enabled_sql =
    "select MEDIA_SHARE.ID, coalesce(MEDIA_PATH.ENABLED=1, 0) from MEDIA_SHARE left join MEDIA_PATH on "
    "MEDIA_PATH.ID=MEDIA_SHARE.MEDIA_PATH_ID;";

// The FILEPATH and FILENAME under which the rows of a full path are stored
// (media_folder_of and path_file_name of its stored form), as views of it.
struct stored_name {
    std::string_view folder;
    std::string_view name;

    explicit stored_name(std::string_view path) {
        if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
        const std::size_t slash = path.rfind('/');
        const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
        folder = path.substr(0, name_at);
        if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
        name = path.substr(name_at);
    }
};

// The text of a column as stored, NUL bytes included.
std::string_view text_column(CppSQLite3Query& q, int column) {
    int length = 0;
    const unsigned char* bytes = q.getBlobField(column, length);
    return bytes != nullptr ? std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                            : std::string_view();
}

}  // namespace

namespace {

// The paths of a lookup in the order of their stored names, which is the
// order of media_idx2: folder by folder, and by name within a folder; each
// distinct stored name once.
struct stored_order {
    std::vector<stored_name> names;  // of each path
    std::vector<uint32_t> order;     // the paths, in that order (paths written alike together)
    std::vector<uint32_t> starts;    // where each distinct stored name starts in `order`, and the end
    std::vector<uint32_t> folder;    // of each distinct name: the rank of its folder

    explicit stored_order(const std::vector<std::string_view>& paths);
    std::size_t distinct() const { return folder.size(); }
    const stored_name& at(std::size_t k) const { return names[order[starts[k]]]; }
};

stored_order::stored_order(const std::vector<std::string_view>& paths) {
    const uint32_t count = static_cast<uint32_t>(paths.size());
    names.reserve(count);
    // Each folder numbered once, then ranked in order.
    std::vector<uint32_t> folder_of(count);
    std::vector<std::string_view> folders;
    {
        std::unordered_map<std::string_view, uint32_t> numbers;
        for (uint32_t i = 0; i < count; ++i) {
            names.emplace_back(paths[i]);
            const auto found = numbers.try_emplace(names[i].folder, static_cast<uint32_t>(folders.size()));
            if (found.second) folders.push_back(names[i].folder);
            folder_of[i] = found.first->second;
        }
    }
    {
        std::vector<uint32_t> by_folder(folders.size());
        for (uint32_t f = 0; f < by_folder.size(); ++f) by_folder[f] = f;
        std::sort(by_folder.begin(), by_folder.end(), [&](uint32_t a, uint32_t b) { return folders[a] < folders[b]; });
        std::vector<uint32_t> rank(folders.size());
        for (uint32_t r = 0; r < by_folder.size(); ++r) rank[by_folder[r]] = r;
        for (uint32_t i = 0; i < count; ++i) folder_of[i] = rank[folder_of[i]];
    }
    // The paths by folder (counting), then by name within each folder.
    std::vector<uint32_t> bucket(folders.size() + 1, 0);
    for (uint32_t i = 0; i < count; ++i) ++bucket[folder_of[i] + 1];
    for (std::size_t f = 1; f < bucket.size(); ++f) bucket[f] += bucket[f - 1];
    order.resize(count);
    {
        std::vector<uint32_t> next(bucket.begin(), bucket.end() - 1);
        for (uint32_t i = 0; i < count; ++i) order[next[folder_of[i]]++] = i;
    }
    for (std::size_t f = 0; f + 1 < bucket.size(); ++f) {
        std::sort(order.begin() + bucket[f], order.begin() + bucket[f + 1], [&](uint32_t a, uint32_t b) {
            return names[a].name != names[b].name ? names[a].name < names[b].name : paths[a] < paths[b];
        });
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t i = order[k];
        if (k == 0 || folder_of[i] != folder_of[order[k - 1]] || names[i].name != names[order[k - 1]].name) {
            starts.push_back(k);
            folder.push_back(folder_of[i]);
        }
    }
    starts.push_back(count);
}

// The shares whose media path is enabled, sorted.
std::vector<int64_t> enabled_shares(CppSQLite3Statement& statement) {
    std::vector<int64_t> shares;
    literal_statement st(statement);
    for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) {
        if (q.getIntField(1) != 0) shares.push_back(q.getInt64Field(0));
    }
    std::sort(shares.begin(), shares.end());
    return shares;
}

// The row of one distinct name: its lowest ID, read light when its share
// is enabled.
struct lowest_row {
    int64_t id = -1;
    bool enabled = false;
    child_entry entry;
};

// Names of a folder (a run or fewer) below which each is sought alone; from
// this many on, the folder's rows between the first and the last are read.
constexpr std::size_t names_for_a_range = 3;

// Reads the rows of the names [from, to) of one folder into found[k -
// from]: the folder's rows from the first name to the last in one
// statement (a name's rows come together) while the names are most of
// them; each name sought alone where they are few, and those left where
// the folder holds too many rows of other names between them.
void read_run(CppSQLite3Statement& between, CppSQLite3Statement& named, const stored_order& names, std::size_t from,
              std::size_t to, const std::vector<int64_t>& shares, std::vector<lowest_row>& found) {
    for (std::size_t k = 0; k < to - from; ++k) found[k].id = -1;
    // The lowest ID of each name, picked without a sort (there is mostly
    // one row).
    const auto take = [&](std::size_t k, CppSQLite3Query& q) {
        lowest_row& row = found[k - from];
        const int64_t id = q.getInt64Field(0);
        if (row.id != -1 && id >= row.id) return;
        row.id = id;
        row.enabled = q.fieldDataType(5) == SQLITE_INTEGER &&
                      std::binary_search(shares.begin(), shares.end(), q.getInt64Field(5));
        if (!row.enabled) return;
        if (!read_child_entry(q, row.entry)) {
            row.entry = child_entry();
            row.entry.type = 0;
        }
        row.entry.row_id = id;
    };
    const std::string_view folder = names.at(from).folder;
    std::size_t next = from;  // the first name whose rows have not come yet
    if (to - from >= names_for_a_range) {
        literal_statement st(between);
        st->bind_text(1, folder);
        st->bind_text(2, names.at(from).name);
        st->bind_text(3, names.at(to - 1).name);
        std::size_t others = 0;
        const std::size_t most_others = 2 * (to - from) + 4;
        CppSQLite3Query q = st->execQuery();
        for (; !q.eof(); q.nextRow()) {
            const std::string_view name = text_column(q, 2);
            while (next < to && names.at(next).name < name) ++next;
            if (next == to) break;
            if (names.at(next).name == name) {
                take(next, q);
            } else if (++others > most_others) {
                break;
            }
        }
        if (q.eof()) next = to;
    }
    for (; next < to; ++next) {
        literal_statement st(named);
        st->bind_text(1, folder);
        st->bind_text(2, names.at(next).name);
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) take(next, q);
    }
}

}  // namespace

bool media_database::find_enabled_entries_by_path(const std::vector<std::string_view>& paths,
                                                  std::vector<std::optional<child_entry>>& out,
                                                  const std::function<bool(std::size_t)>& keep) {
    out.assign(paths.size(), std::nullopt);
    try {
        const stored_order names(paths);
        const std::vector<int64_t> shares = enabled_shares(get_literal_statement(shares_enabled_sql));
        CppSQLite3Statement& between = get_literal_statement(entries_between_sql);
        CppSQLite3Statement& named = get_literal_statement(entries_named_sql);
        std::vector<lowest_row> found(names_per_run);
        for (std::size_t from = 0, to = 0; from < names.distinct(); from = to) {
            // A run: up to names_per_run names of one folder, in order.
            to = from + 1;
            while (to < names.distinct() && to - from < names_per_run && names.folder[to] == names.folder[from]) ++to;
            read_run(between, named, names, from, to, shares, found);
            // Each path of a name found: its row, when `keep` takes it.
            for (std::size_t k = from; k < to; ++k) {
                lowest_row& row = found[k - from];
                if (row.id == -1 || !row.enabled) continue;
                for (uint32_t p = names.starts[k]; p < names.starts[k + 1]; ++p) {
                    const std::size_t i = names.order[p];
                    if (keep && !keep(i)) continue;
                    // The last path of the name takes the entry itself.
                    if (p + 1 == names.starts[k + 1]) {
                        out[i] = std::move(row.entry);
                    } else {
                        out[i] = row.entry;
                    }
                }
            }
        }
        return true;
    }
    MEDIA_DB_CATCH(out.clear(); return false)
}

bool media_database::get_row_paths(const std::vector<int64_t>& row_ids, std::vector<std::string>& out) {
    out.clear();
    try {
        static const std::string sql = rows_of_ids_sql("ID, FILEPATH, FILENAME");
        std::vector<std::string> paths(row_ids.size());
        read_rows_of_ids(get_literal_statement(sql), row_ids, [&](CppSQLite3Query& q, std::size_t i, std::size_t) {
            const char* folder = q.getStringField(1);
            const char* name = q.getStringField(2);
            paths[i] = *folder || *name ? path_combine(folder, name) : std::string();
        });
        out = std::move(paths);
        return true;
    }
    MEDIA_DB_CATCH(out.clear(); return false)
}

bool media_database::read_child_entries(const std::string& sql, std::vector<child_entry>& out) {
    out.clear();
    try {
        literal_statement st(get_literal_statement(sql));
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) {
            child_entry e;
            if (!read_child_entry(q, e)) {
                out.clear();
                return false;
            }
            out.push_back(std::move(e));
        }
        return true;
    }
    MEDIA_DB_CATCH(out.clear(); return false)
}

bool media_database::get_child_entries(int64_t parent_row_id, std::vector<child_entry>& out) {
    out.clear();
    try {
        // media_idx7 gives the rows of the parent in (ALBUM_INDEX,
        // TRACK_INDEX, TITLE, ID) order: the order of get_children within
        // each of its two groups. The stable partition below puts the
        // containers in front, as containers_first(TYPE) does.
        database_statement st(
            get_statement("select ID, TYPE, FILENAME, AUDIO_CODEC, VIDEO_CODEC from MEDIA indexed by media_idx7 where "
                          "PARENT_ID=? order by ALBUM_INDEX, TRACK_INDEX, TITLE, ID;"));
        st->bind(1, parent_row_id);
        std::vector<child_entry> items;
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) {
            child_entry e;
            if (!read_child_entry(q, e)) {
                out.clear();
                return false;
            }
            if (e.type >= object_type_container && e.type <= object_type_playlist)
                out.push_back(std::move(e));
            else
                items.push_back(std::move(e));
        }
        out.reserve(out.size() + items.size());
        for (child_entry& e : items) out.push_back(std::move(e));
        return true;
    }
    MEDIA_DB_CATCH(out.clear(); return false)
}

bool media_database::get_media_rows(const std::vector<int64_t>& row_ids, std::vector<media_item>& out) {
    try {
        // One compiled statement of this connection, kept as literal
        // statements are (no process-wide lock: pages of many threads are
        // read side by side), run once per id: a seek by row id each, and
        // no text to parse per page.
        std::vector<media_item> rows(row_ids.size());
        CppSQLite3Statement& statement = get_literal_statement("select * from MEDIA where ID=?;");
        for (std::size_t i = 0; i < row_ids.size(); ++i) {
            literal_statement st(statement);
            st->bind(1, row_ids[i]);
            CppSQLite3Query q = st->execQuery();
            if (q.eof()) throw std::runtime_error("missing MEDIA row");
            if (!read_media_row(q, rows[i])) throw std::runtime_error("unreadable MEDIA row");
        }
        out.reserve(out.size() + rows.size());
        for (media_item& item : rows) out.push_back(std::move(item));
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

namespace {

// The columns of a Browse answer's rows, in the order get_browse_rows
// selects them.
enum browse_column : int {
    b_id,
    b_type,
    b_filename,
    b_filesize,
    b_title,
    b_date,
    b_album,
    b_track_index,
    b_genre,
    b_artist,
    b_duration,
    b_width,
    b_height,
    b_audio_codec,
    b_audio_bitrate,
    b_num_channels,
    b_sample_rate,
    b_bits_per_sample,
    b_video_codec,
    b_video_bitrate,
    b_bits_per_pixel,
};

const std::string& browse_rows_sql() {
    static const std::string sql = rows_of_ids_sql(
        "ID, TYPE, FILENAME, FILESIZE, TITLE, DATE, ALBUM, TRACK_INDEX, GENRE, ARTIST, DURATION, WIDTH, HEIGHT, "
        "AUDIO_CODEC, AUDIO_BITRATE, NUM_CHANNELS, SAMPLE_RATE, BITS_PER_SAMPLE, VIDEO_CODEC, VIDEO_BITRATE, "
        "BITS_PER_PIXEL");
    return sql;
}

void read_browse_row(CppSQLite3Query& q, media_item& m) {
    m.row_id = q.getInt64Field(b_id);
    m.type = q.getIntField(b_type);
    m.file_name = q.getStringField(b_filename);
    m.file_size = q.getInt64Field(b_filesize);
    m.title = q.getStringField(b_title);
    m.date = q.getStringField(b_date);
    m.album = q.getStringField(b_album);
    m.track_index = q.getIntField(b_track_index);
    m.genre = q.getStringField(b_genre);
    m.artist = q.getStringField(b_artist);
    m.duration = q.getIntField(b_duration);
    m.width = q.getIntField(b_width);
    m.height = q.getIntField(b_height);
    m.audio_codec = q.getStringField(b_audio_codec);
    m.audio_bitrate = q.getFloatField(b_audio_bitrate);
    m.channels = q.getIntField(b_num_channels);
    m.sample_rate = q.getIntField(b_sample_rate);
    m.bits_per_sample = q.getIntField(b_bits_per_sample);
    m.video_codec = q.getStringField(b_video_codec);
    m.video_bitrate = q.getFloatField(b_video_bitrate);
    m.bits_per_pixel = q.getIntField(b_bits_per_pixel);
}

}  // namespace

bool media_database::get_browse_rows(const std::vector<int64_t>& row_ids, std::vector<media_item>& out) {
    try {
        // As get_media_rows, with the columns of a Browse answer only; the
        // rows go to the places of their ids.
        std::vector<media_item> rows(row_ids.size());
        read_rows_of_ids(get_literal_statement(browse_rows_sql()), row_ids,
                         [&](CppSQLite3Query& q, std::size_t i, std::size_t first) {
                             if (first == i) {
                                 read_browse_row(q, rows[i]);
                             } else {
                                 rows[i] = rows[first];
                             }
                         });
        out.reserve(out.size() + rows.size());
        for (media_item& item : rows) out.push_back(std::move(item));
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_folder_media(const std::string& folder, int64_t share_id, std::vector<media_item>& out) {
    try {
        database_statement st(
            get_statement(share_id != -1 ? "select * from MEDIA where FILEPATH=? and SHARE_ID=? order by FILENAME;"
                                         : "select * from MEDIA where FILEPATH=? order by FILENAME;"));
        st->bind(1, stored_form(folder));
        if (share_id != -1) st->bind(2, share_id);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

int64_t media_database::find_album_first_item(const std::string& album, const std::string& artist) {
    try {
        std::string sql = "select ID from MEDIA where ALBUM=?";
        const bool compilation = artist == compilation_artist;
        if (!artist.empty()) sql += compilation ? " and COMPILATION=1" : " and ARTIST=?";
        sql += " order by ALBUM_INDEX, TRACK_INDEX, TITLE";
        database_statement st(get_statement(sql));
        st->bind(1, album);
        if (!artist.empty() && !compilation) st->bind(2, artist);
        CppSQLite3Query q = st->execQuery();
        return q.eof() ? -1 : q.getInt64Field(0, -1);
    }
    MEDIA_DB_CATCH(return -1)
}

bool media_database::get_latest_videos(int64_t age_seconds, std::vector<media_item>& out) {
    try {
        // The time limit is a parameter: one cached statement for every call.
        database_statement st(get_statement(
            "select MEDIA.* from MEDIA inner join MEDIA_SHARE on MEDIA.SHARE_ID = MEDIA_SHARE.ID inner join "
            "MEDIA_PATH on MEDIA_SHARE.MEDIA_PATH_ID = MEDIA_PATH.ID where MEDIA_SHARE.ENABLED=1 and "
            "MEDIA_PATH.ENABLED=1 and MEDIA.TYPE = ? and MEDIA.LAST_MODIFICATION >= ? order by "
            "LAST_MODIFICATION desc, TITLE;"));
        st->bind(1, static_cast<int>(object_type_video));
        st->bind(2, static_cast<int64_t>(std::time(nullptr)) - age_seconds);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

int64_t media_database::random_photo_id(const std::map<std::string, std::string>& filters) {
    try {
        std::string sql = "select ID from MEDIA where TYPE = ? ";
        auto year = filters.find("year");
        const bool by_year = year != filters.end() && !year->second.empty();
        if (by_year) sql += " and DATE like ? ";
        auto orientation = filters.find("orientation");
        if (orientation != filters.end()) {
            const std::string o = str_utils::to_lower(orientation->second);
            if (o == "p" || o == "portrait") sql += " and WIDTH < HEIGHT";
            if (o == "l" || o == "landscape") sql += " and WIDTH > HEIGHT";
        }
        sql += " order by random() limit 1";
        database_statement st(get_statement(sql));
        st->bind(1, static_cast<int>(object_type_picture));
        if (by_year) st->bind(2, year->second + "-%");
        CppSQLite3Query q = st->execQuery();
        return q.eof() ? -1 : q.getInt64Field(0, -1);
    }
    MEDIA_DB_CATCH(return -1)
}

bool media_database::get_artist_albums(const std::string& artist, string_list& out) {
    try {
        database_statement st(
            get_statement("select distinct ALBUM from MEDIA where ARTIST=? order by COMPILATION, ALBUM"));
        st->bind(1, artist);
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) out.emplace_back(q.getStringField(0));
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::search_media(int32_t type, const string_list& columns, const string_list& terms,
                                  const string_list& order_columns, std::vector<media_item>& out) {
    try {
        string_list search, order;
        try {
            for (const std::string& c : columns) search.push_back(checked_column(c));
            for (const std::string& c : order_columns) order.push_back(checked_column(c));
        } catch (const std::invalid_argument& e) {
            LOG_ERROR << "Media search refused the column name \"" << e.what() << "\"";
            return false;
        }
        if (!terms.empty() && search.empty()) {
            LOG_ERROR << "Media search without columns to search in";
            return false;
        }
        const std::string match = str_utils::join(search, "||' '||");
        const std::string order_text = str_utils::join(order.empty() ? search : order, ",");
        std::string sql = "select * from MEDIA where TYPE=?";
        for (std::size_t i = 0; i < terms.size(); ++i) sql += " and " + match + " like ?";
        if (!order_text.empty()) sql += " order by " + order_text;
        sql += ";";
        database_statement st(get_statement(sql));
        st->bind(1, static_cast<int>(type));
        int param = 2;
        for (const std::string& term : terms) st->bind(param++, "%" + term + "%");
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_album_tracks(const std::string& artist, const std::string& album,
                                      std::vector<media_item>& out) {
    try {
        std::string sql = "select * from MEDIA where ALBUM=? collate nocase and ";
        sql += artist.empty() ? "COMPILATION=1 " : "ARTIST=? collate nocase ";
        sql += "order by album_index, track_index, title, id";
        database_statement st(get_statement(sql));
        st->bind(1, album);
        if (!artist.empty()) st->bind(2, artist);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

void media_database::bump_media_version(int64_t row_id) {
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        transaction.begin();
        database_statement st(get_statement("update MEDIA set VERSION = VERSION+1 where ID = ?"));
        st->bind(1, row_id);
        st->execQuery();
        transaction.end(true);
    }
    MEDIA_DB_CATCH(return )
}

bool media_database::insert_media(media_item& item, int64_t share_id) {
    // Every file the crawler stores comes through here, so the row is
    // written by a cached statement (one text for a new row, one for the
    // replacement of a stored row) with bound values. Texts are bound up to
    // a first NUL byte, as sql_quote writes them; reals as real_text. The
    // transaction takes the file's write lock before database_lock; inside
    // the crawler's per-folder transaction it stays inactive and the
    // crawler's decides.
    static const std::string insert_new = insert_row_sql(false);
    static const std::string insert_stored = insert_row_sql(true);
    const bool is_new = item.row_id == -1;
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        int64_t row_id = item.row_id;
        {
            database_statement st(get_statement(is_new ? insert_new : insert_stored));
            int p = 1;
            if (!is_new) st->bind(p++, item.row_id);
            st->bind(p++, share_id);
            st->bind(p++, item.parent_row_id);
            st->bind(p++, item.type);
            st->bind(p++, media_folder_of(item.path).c_str());
            st->bind(p++, path_file_name(item.path).c_str());
            st->bind(p++, item.file_size);
            st->bind(p++, item.last_modification);
            st->bind(p++, item.title.c_str());
            st->bind(p++, item.date.c_str());
            st->bind(p++, item.album.c_str());
            st->bind(p++, item.album_index);
            st->bind(p++, item.track_index);
            st->bind(p++, item.compilation ? 1 : 0);
            st->bind(p++, item.genre.c_str());
            st->bind(p++, item.artist.c_str());
            st->bind(p++, item.performer.c_str());
            st->bind(p++, item.duration);
            st->bind(p++, item.width);
            st->bind(p++, item.height);
            st->bind(p++, item.audio_codec.c_str());
            st->bind(p++, real_text(item.audio_bitrate));
            st->bind(p++, item.channels);
            st->bind(p++, item.sample_rate);
            st->bind(p++, item.bits_per_sample);
            st->bind(p++, item.video_codec.c_str());
            st->bind(p++, real_text(item.video_bitrate));
            st->bind(p++, item.bits_per_pixel);
            st->bind(p++, real_text(item.frames_per_second));
            st->bind(p++, item.moviedb_id.c_str());
            st->bind(p++, item.version);
            st->bind(p++, item.extra.c_str());
            st->bind(p++, dynamic_range_text(item.dynamic_range));
            st->execQuery();
            if (is_new) row_id = db_.lastRowId();
        }
        transaction.end(true);
        if (transaction.commit_failed()) return false;
        item.share_id = share_id;
        if (is_new) {
            item.row_id = row_id;
            item.update_ids();
        }
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::update_media_field(const media_item& item, const std::string& column, const std::string& value) {
    const std::string name = media_column_name(column);
    if (name.empty()) {
        LOG_ERROR << "Media update refused the column name \"" << column << "\"";
        return false;
    }
    try {
        // The value is bound, never written into the SQL text (it may come
        // from a web request). Like a literal statement, this runs without
        // the database lock.
        CppSQLite3Statement st = db_.compileStatement("update MEDIA set " + name + " = ? where ID=?;");
        st.bind(1, value.c_str());  // a text ends at a NUL byte, as everywhere
        st.bind(2, item.row_id);
        st.execQuery();
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::delete_media(const media_item& item) {
    // Cached statements: the crawler deletes every file that left the disk
    // through here. The row id (a number), not the id text, is bound.
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        transaction.begin();
        {
            database_statement media(get_statement("delete from MEDIA where ID=?;"));
            database_statement thumbnail(get_statement("delete from THUMBNAIL where ID=?;"));
            media->bind(1, item.row_id);
            media->execQuery();
            thumbnail->bind(1, item.row_id);
            thumbnail->execQuery();
        }
        transaction.end(true);
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

void media_database::delete_media_by_path(const std::string& full_path, int64_t share_id) {
    try {
        const std::string path = stored_form(full_path);
        db_.execDML("delete from MEDIA where FILEPATH=" + sql_quote(media_folder_of(path)) + " and FILENAME=" +
                    sql_quote(path_file_name(path)) + " and SHARE_ID=" + std::to_string(share_id) + ";");
    }
    MEDIA_DB_CATCH(return )
}
