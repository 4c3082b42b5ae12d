// media_database: MEDIA rows.
#include <cmath>
#include <cstring>
#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "runtime/logger.h"
#include "server/src/database_statement.h"
#include "server/src/media_columns.h"
#include "server/src/media_database.h"
#include "server/src/media_database_errors.h"
#include "server/src/media_db_transaction.h"
#include "server/src/sql_quote.h"
#include "utils/path_utils.h"

namespace {

// Column positions of "select * from MEDIA" (table order).
enum media_column_index : int {
    // Each value is the position of a column in "select * from MEDIA", so this list must follow
    // the table's column order exactly; read_media_row reads by these positions and insert_media
    // writes its values in the same order.
    c_id, c_share_id, c_parent_id, c_type, c_filepath, c_filename, c_filesize, c_last_modification, c_title,
    c_date, c_album, c_album_index, c_track_index, c_compilation, c_genre, c_artist, c_performer, c_duration,
    c_width, c_height, c_audio_codec, c_audio_bitrate, c_num_channels, c_sample_rate, c_bits_per_sample,
    c_video_codec, c_video_bitrate, c_bits_per_pixel, c_frames_per_second, c_moviedb_id, c_version, c_extra,
    c_dynamic_range,
};

// Turns the stored dynamic range number into its text. 1 gives "sdr" and 2 gives "hdr"; every
// other value, 0 included, is written as "unknown".
const char* dynamic_range_text(int32_t value) {
    switch (value) {
        case 1: return "sdr";
        case 2: return "hdr";
        default: return "unknown";
    }
}

// The reverse of dynamic_range_text. "unknown", or any text other than "sdr" or "hdr", reads back
// as 0. So a value such as 3 is stored as "unknown" and comes back as 0.
int32_t dynamic_range_value(const char* text) {
    if (std::strcmp(text, "sdr") == 0) return 1;
    if (std::strcmp(text, "hdr") == 0) return 2;
    return 0;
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

// Appends one item per remaining row, without clearing `out`. The result is always true: a row
// that cannot be read throws instead, and the items read before it stay in `out`.
bool media_database::read_media_list(CppSQLite3Query& query, std::vector<media_item>& out) {
    for (; !query.eof(); query.nextRow()) {
        media_item item;
        if (!read_media_row(query, item)) throw std::runtime_error("unreadable MEDIA row");
        out.push_back(std::move(item));
    }
    return true;
}

// Fills `out` from the current row only, by column position, and does not advance the query. It
// gives false at the end of the rows or when a field read fails.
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
        // Only a stored 1 counts as a compilation; any other number reads as false.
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
        // Run after all fields are set, so the ids that update_ids derives can see the row, parent
        // and share numbers just read.
        out.update_ids();
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Reads one row by its number. A missing row is logged as an error just like a failed read, and
// both give false.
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

// Finds the storage-folder row that stands for the folder itself, not its content. The path is
// first stripped of its trailing "/", then split into the parent folder (FILEPATH) and the last
// name (FILENAME), so "/a/b/" and "/a/b" find the same row.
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

// With share_id -1 the lookup matches in every share, and the lowest ID wins because only the
// first row is read. With any other share_id it matches in that share only. False when no row
// matches.
bool media_database::find_media_by_path(const std::string& full_path, int64_t share_id, media_item& out) {
    try {
        const std::string path = stored_form(full_path);
        database_statement st(get_statement(share_id != -1
                                                ? "select * from MEDIA where FILEPATH=? and FILENAME=? and SHARE_ID=?"
                                                : "select * from MEDIA where FILEPATH=? and FILENAME=? order by ID"));
        st->bind(1, media_folder_of(path));
        st->bind(2, path_file_name(path));
        // Parameter 3 exists only in the share-restricted statement, so the bind is skipped for
        // -1.
        if (share_id != -1) st->bind(3, share_id);
        CppSQLite3Query q = st->execQuery();
        return !q.eof() && read_media_row(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

// With a share the share number is parameter 1 and the parent is 2; without one (-1) the parent is
// parameter 1. `param` keeps that numbering right. Containers come first, then album, track and
// title order.
bool media_database::get_children(int64_t share_id, int64_t parent_row_id, std::vector<media_item>& out) {
    try {
        const char* const order = " order by containers_first(TYPE), ALBUM_INDEX, TRACK_INDEX, TITLE;";
        database_statement st(get_statement(share_id != -1
                                                ? std::string("select * from MEDIA where SHARE_ID=? and PARENT_ID=?") + order
                                                : std::string("select * from MEDIA where PARENT_ID=?") + order));
        int param = 1;
        if (share_id != -1) st->bind(param++, share_id);
        st->bind(param, parent_row_id);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

// Lists the rows whose FILEPATH is the folder (trailing "/" removed), which means the entries
// directly inside it and not deeper ones, sorted by file name. With share_id -1 rows of every
// share are listed.
bool media_database::get_folder_media(const std::string& folder, int64_t share_id, std::vector<media_item>& out) {
    try {
        database_statement st(get_statement(share_id != -1
                                                ? "select * from MEDIA where FILEPATH=? and SHARE_ID=? order by FILENAME;"
                                                : "select * from MEDIA where FILEPATH=? order by FILENAME;"));
        st->bind(1, stored_form(folder));
        if (share_id != -1) st->bind(2, share_id);
        CppSQLite3Query q = st->execQuery();
        return read_media_list(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

// The album's first item in album, track and title order, or -1 when there is none. The artist
// filter has three cases. An empty artist means any artist. compilation_artist means COMPILATION=1
// with no artist bound. Any other name must match ARTIST, which is then parameter 2.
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

// Videos of enabled shares on enabled media paths only, newest first. For example an age of 604800
// lists the videos modified within the last seven days.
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

// A random picture id, or -1 when none matches. A non-empty "year" such as "2019" becomes DATE
// like "2019-%", which binds as parameter 2. "orientation" is compared in lower case: p or
// portrait keeps WIDTH < HEIGHT, l or landscape keeps WIDTH > HEIGHT, so square pictures match
// neither. Any other orientation value adds no filter.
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

// Appends the artist's distinct album names to `out`. Ordering by COMPILATION puts albums stored
// with 0 before those stored with 1, and names sort within each group.
bool media_database::get_artist_albums(const std::string& artist, string_list& out) {
    try {
        database_statement st(get_statement("select distinct ALBUM from MEDIA where ARTIST=? order by COMPILATION, ALBUM"));
        st->bind(1, artist);
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) out.emplace_back(q.getStringField(0));
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Every column name, searched and ordering alike, must come from the fixed MEDIA list; one refused
// name logs and gives false before any SQL is built. Terms without any column to search in are
// also refused.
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
        // Each term is matched against the searched columns joined with spaces. For example
        // ARTIST, ALBUM, TITLE with terms "rock" and "live" gives two clauses, ARTIST||'
        // '||ALBUM||' '||TITLE like ?, bound as "%rock%" and "%live%", so every term must occur
        // somewhere.
        const std::string match = str_utils::join(search, "||' '||");
        // Without explicit order columns the results are ordered by the searched columns. With
        // neither, no order by clause is added.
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

// Album and artist match without regard to case. An empty artist lists the album's compilation
// tracks instead; the artist is then not bound. ID breaks the remaining ties so the order is
// fixed.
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

// Raises the row's VERSION by one inside its own transaction, so the change is committed on its
// own. An unknown id changes no row.
void media_database::bump_media_version(int64_t row_id) {
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        transaction.begin();
        database_statement st(get_statement("update MEDIA set VERSION = VERSION+1 where ID = ?"));
        st->bind(1, row_id);
        st->execQuery();
        transaction.end(true);
    }
    MEDIA_DB_CATCH(return)
}

// "insert or replace" with a row id of -1 writes NULL, so the database assigns a new ID. A known
// row id replaces that row whole. The values follow media_column_index order.
bool media_database::insert_media(media_item& item, int64_t share_id) {
    try {
        // Reals as a default output stream writes them (6 significant
        // digits), always in the "C" locale: a process locale must never
        // write "29,97" into SQL. A value that is not finite has no SQL
        // literal and is stored as 0.
        std::ostringstream sql;
        sql.imbue(std::locale::classic());
        auto real = [](double d) { return std::isfinite(d) ? d : 0.0; };
        const char* const sep = ", ";
        sql << "insert or replace into MEDIA values(";
        if (item.row_id == -1) {
            sql << "NULL";
        } else {
            sql << item.row_id;
        }
        // Text goes through sql_quote and numbers are streamed as they are. The path is split into
        // folder and file name, just as read_media_row joins them again.
        sql << sep << share_id << sep << item.parent_row_id << sep << item.type << sep
            << sql_quote(media_folder_of(item.path)) << sep << sql_quote(path_file_name(item.path)) << sep
            << item.file_size << sep << item.last_modification << sep << sql_quote(item.title) << sep
            << sql_quote(item.date) << sep << sql_quote(item.album) << sep << item.album_index << sep
            << item.track_index << sep << (item.compilation ? 1 : 0) << sep << sql_quote(item.genre) << sep
            << sql_quote(item.artist) << sep << sql_quote(item.performer) << sep << item.duration << sep
            << item.width << sep << item.height << sep << sql_quote(item.audio_codec) << sep
            << real(item.audio_bitrate) << sep << item.channels << sep << item.sample_rate << sep
            << item.bits_per_sample << sep << sql_quote(item.video_codec) << sep << real(item.video_bitrate) << sep
            << item.bits_per_pixel << sep << real(item.frames_per_second) << sep << sql_quote(item.moviedb_id)
            << sep << item.version << sep << sql_quote(item.extra) << sep
            << sql_quote(dynamic_range_text(item.dynamic_range)) << ");";
        db_.execDML(sql.str());
        // On success the item takes the share it was stored in.
        item.share_id = share_id;
        if (item.row_id == -1) {
            // A new row learns its assigned id here, and its derived ids are rebuilt from it. A
            // replaced row keeps the id it already had.
            item.row_id = db_.lastRowId();
            item.update_ids();
        }
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Sets one column of one row to a text value. The column must be in the fixed MEDIA list, or the
// call logs and gives false without touching the database; the value is quoted and the row is
// named by its number.
bool media_database::update_media_field(const media_item& item, const std::string& column, const std::string& value) {
    const std::string name = media_column_name(column);
    if (name.empty()) {
        LOG_ERROR << "Media update refused the column name \"" << column << "\"";
        return false;
    }
    try {
        db_.execDML("update MEDIA set " + name + " = " + sql_quote(value) + " where id=" + std::to_string(item.row_id) +
                    ";");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Deletes the media row and the thumbnail stored under the same ID. Both deletes are committed
// together by end(true).
void media_database::delete_media(const media_item& item) {
    // The row id (a number), not the id text, goes into the statement.
    const std::string id = std::to_string(item.row_id);
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        db_.execDML("delete from MEDIA where ID=" + id + ";");
        db_.execDML("delete from THUMBNAIL where ID=" + id + ";");
        transaction.end(true);
    }
    MEDIA_DB_CATCH(return)
}

// Deletes the row for this folder and name in that one share. Unlike delete_media it leaves the
// THUMBNAIL table as it is and opens no transaction of its own.
void media_database::delete_media_by_path(const std::string& full_path, int64_t share_id) {
    try {
        const std::string path = stored_form(full_path);
        db_.execDML("delete from MEDIA where FILEPATH=" + sql_quote(media_folder_of(path)) +
                    " and FILENAME=" + sql_quote(path_file_name(path)) + " and SHARE_ID=" + std::to_string(share_id) +
                    ";");
    }
    MEDIA_DB_CATCH(return)
}
