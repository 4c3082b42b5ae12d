#pragma once
// One connection to the media database: the SQLite file that holds the
// user's library (configured folders and shares, one MEDIA row per file and
// folder, virtual containers, thumbnails).
//
// Connections and threads
//   Every thread that works on the library opens its own media_database on
//   the same file and keeps it for as long as it needs it; a connection is
//   never shared between threads. Connections run in WAL mode with
//   synchronous=NORMAL, so readers (Browse, web pages) never wait for the
//   crawler's write transactions and a writer waits only for another
//   writer, at most the busy time-out (60000 ms, CppSQLite3DB), after which
//   its statement fails with "SQLITE_BUSY". The files "<db>-wal" and
//   "<db>-shm" live beside the database while connections are open.
//
// Two ways of running SQL
//   cached:  fixed SQL text with "?" parameters, compiled once per
//            connection (get_statement) and used under the process-wide
//            database_lock through a database_statement;
//   literal: text with its values written in (numbers in decimal, texts
//            only through sql_quote), run at once without the lock.
//   Row ids are bound and read as 64-bit numbers everywhere.
//
// Error convention
//   No operation lets an exception out (except bump_container_version and
//   the raw get_statement / execute_query, whose callers catch). A
//   CppSQLite3Exception is logged at error level as
//     "SQLite error <code>: <name>[<code>]: <message>"
//   e.g. "SQLite error 1: SQLITE_ERROR[1]: no such table: MEDIA"; any other
//   exception as "Unknown error while in SQLite". The operation then returns
//   its failure value (false, 0, -1, an emptied list or nothing; see each).
//   Rows already appended to an out list stay there unless said otherwise.
//
// Paths
//   Full paths use "/". A row's FILEPATH is the folder of its full path
//   without the trailing "/" (media_folder_of), FILENAME its last
//   component. Paths are compared byte for byte, case-sensitively: two
//   folders that differ only in case are two folders.
//
// Schema (open with check_schema): version 10 in "pragma user_version";
// a new file gets the schema, versions 4 to 9 are migrated step by step
// (each step all-or-nothing, so an interrupted migration resumes), older
// files keep their folders and shares and lose the library rows (they are
// scanned again), and a file of a newer version is moved aside to
// "<db>.newer.bak" (with its journal files) and replaced by a new one.
// Every file opened with the check also gets the LIBRARY_STATE row and its
// triggers (library_state.h), and the indexes added after version 10, when
// it lacks any of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/CppSQLite3DB.h"
#include "library/child_entry.h"
#include "library/media_path.h"
#include "sdk/container.h"
#include "sdk/media_item.h"
#include "utils/str_utils.h"

// MEDIA.FILEPATH of a full path: its folder without the trailing "/"
// ("/music/a.mp3" -> "/music", "/a.mp3" -> "/").
std::string media_folder_of(const std::string& path);

class media_database {
public:
    // The current schema version.
    static constexpr int schema_version = 10;
    // The artist value that stands for the compilation pseudo-artist.
    static const char* const compilation_artist;  // "[compilation]"

    media_database();
    virtual ~media_database();
    media_database(const media_database&) = delete;
    media_database& operator=(const media_database&) = delete;

    // --- connection -----------------------------------------------------

    // Closes an open connection first (purging by the new flag), then opens
    // the file (created when missing). With check_schema the file is brought
    // to version 10 (see above; a newly created or rebuilt library also sets
    // general/full_scan_completed to false and saves the configuration).
    // Every open registers containers_first and UNPREFIXED and adds the root
    // rows (MEDIA 1000, CONTAINER 1000) when their table is empty. False on
    // any failure (logged); the path stays set when the file was opened.
    //
    // Another connection's write lock (a person's sqlite3 shell holding a
    // transaction, a backup) is waited for at most open_lock_wait_ms during
    // the open: a file that lacks part of its schema and is locked that long
    // is opened as it is (false, one warning in the log for the process,
    // the connection usable for what the file has), and complete_schema
    // adds the rest later. A file that lacks nothing is opened without the
    // write lock.
    //
    // lock_wait_ms is that wait (0: none at all, for a caller that must not
    // be held up and leaves the rest to complete_schema on another thread).
    // Without the check the open also stops (false, locked_out, the
    // connection open) while the schema is not servable (schema_servable).
    // The warning is logged only when the lock that stopped an open was
    // another program's; a wait refused for this server's own connections
    // is not reported as one.
    bool open(const std::string& path, bool check_schema, bool purge_on_close, int lock_wait_ms = open_lock_wait_ms);
    static constexpr int open_lock_wait_ms = 1000;
    // Whether the last open or complete_schema stopped at a refused wait
    // for a lock (SQLITE_BUSY; locked_by_another_program() tells whether
    // another program held it) or for a schema that is not
    // servable: the connection is open, and complete_schema does the rest
    // once the lock is gone. False after any other failure (a file that is
    // no database, cannot be opened ...).
    bool locked_out() const { return locked_out_; }
    // Whether the lock that refused this connection last was another
    // program's: the connection's refusal() says so, or another process
    // holds a lock on the file now (SQLite refuses some waits without the
    // connection's busy handler). What reports a hold
    // (another_programs_lock::met) asks this.
    bool locked_by_another_program() const;
    // What open with check_schema does to the schema of the open file (not
    // moving a newer file aside), waiting at most wait_ms for another
    // connection's lock: the media crawler calls it on its own thread
    // until it succeeds. True when the schema is complete; false when the
    // file is still locked (locked_out(); nothing more is logged) or the
    // step failed (logged).
    bool complete_schema(int wait_ms);
    // Whether the library may be served from this open connection: false
    // while the server's schema may be missing from the file because an
    // open with the schema check met a lock before it could make it (a
    // first start beside another program's write lock or read), until
    // complete_schema makes it or this connection reads the current
    // version. False is recorded as a refusal for another program's lock
    // by the watches of this thread (library/lock_refusal_watch.h): a
    // request answers as while the file is locked. The connections that do
    // not make the schema ask it when they open (open without the check,
    // the pool).
    bool schema_servable();
    // A connection for the serving path (Browse, object lookups, downloads;
    // normally taken from media_database_pool): opened as open() opens it,
    // but nothing is checked or written at open (no journal mode, no root
    // rows: the schema check at start-up does that); containers_first and
    // UNPREFIXED are registered, synchronous is NORMAL as on every
    // connection, the page cache is kept small (512 KiB). False (logged)
    // when the file cannot be opened; false and closed, without a line in
    // the log, when another program holds it.
    bool open_reader(const std::string& path);
    // Nothing when closed. Interrupts a running statement, purges orphan
    // thumbnails when opened with the purge flag, finalises the cached
    // statements and closes the file. May be opened again. A purge that
    // meets another program's lock and gives up (a stop: see
    // CppSQLite3DB::set_give_up) is left to the next close with the flag,
    // said in the log at info level: the thumbnails of removed rows are
    // never read, they only take room until then.
    void close();
    bool is_open() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // The file the connection opened (device and inode, read right after
    // SQLite opened it; 0 when closed): another file put in its place
    // later has others (library_state.h).
    uint64_t file_device() const { return file_device_; }
    uint64_t file_inode() const { return file_inode_; }

    // The connection's cached statement for exactly this text (byte for
    // byte), compiled on a miss; a text that does not compile is not cached
    // and its CppSQLite3Exception is thrown. Use it under a
    // database_statement.
    CppSQLite3Statement& get_statement(const std::string& sql);
    std::size_t cached_statement_count() const { return cache_.size(); }
    // Compiles and steps a literal query (first row current), without the
    // lock. Throws CppSQLite3Exception.
    CppSQLite3Query execute_query(const std::string& sql);
    // A literal query's compiled statement, kept for the next run of exactly
    // this text (a navigation level that a client browses again skips
    // SQLite's parser): the literal_cache_size texts used last are kept, the
    // least recently used one goes. Use it under a literal_statement, without
    // database_lock like every literal query, and let its query end before
    // the next get_literal_statement on this connection (a new text may
    // finalise the oldest kept one). Throws CppSQLite3Exception.
    static constexpr std::size_t literal_cache_size = 32;
    CppSQLite3Statement& get_literal_statement(const std::string& sql);
    // Frees what the connection's page cache holds beyond what is in use
    // (sqlite3_db_release_memory): for a connection that read a lot and now
    // waits, such as the crawler's after a crawl. Nothing when closed.
    void release_memory();
    // The wrapped connection (transactions, literal statements).
    CppSQLite3DB& connection() { return db_; }

    // --- media paths and shares -----------------------------------------

    // Appends the MEDIA_PATH rows in ID order (only VISIBLE=1 ones when
    // visible_only), each with its MEDIA_SHARE rows in ID order. On failure
    // the list is emptied and false returned.
    bool get_media_paths(std::vector<media_path>& out, bool visible_only);
    // Stores the path row (a new one, id -1, receives its id) and, with
    // with_shares, each share through save_media_share, in one transaction.
    // False (rolled back) when the path row cannot be stored; a failing
    // share is logged and the others are still stored.
    bool save_media_path(media_path& path, bool with_shares);
    // An enabled share is stored (a new one receives its id); a disabled
    // share with an id is deleted with everything below it
    // (delete_media_share); a disabled share without id: nothing, true.
    bool save_media_share(int64_t media_path_id, media_share& share);
    // Deletes the share's thumbnails, MEDIA rows and MEDIA_SHARE row in one
    // transaction (inside a caller's transaction the caller's decides).
    bool delete_media_share(int64_t share_id);
    // Deletes every share of the path (as above) and the MEDIA_PATH row in
    // one transaction; true also when nothing matched.
    bool delete_media_path(int64_t media_path_id);
    // Number of MEDIA rows of the object type / with this PARENT_ID; 0 on
    // failure.
    int count_media_of_type(int32_t type);
    int count_children(int64_t parent_row_id);
    // Deletes the folder row of `folder` (a path without trailing "/") and
    // every row at any depth below it, of that share only unless share_id
    // is -1. Byte-exact: "/m/Rock" and "/m/Rock2" are untouched by
    // "/m/rock". Thumbnails stay until purge_orphan_thumbnails.
    void delete_media_under(const std::string& folder, int64_t share_id);
    // Deletes every MEDIA and CONTAINER row but the roots (1000) and every
    // thumbnail and marks every media path dirty, in one transaction, then
    // gives the space back ("vacuum"). The marks make the library rebuild
    // itself: the crawler's next pass crawls every dirty path, also when
    // the process ends before its caller saves anything else. True when
    // the rows were deleted (a "vacuum" that fails is only logged: the
    // library is cleared all the same); false with nothing changed.
    bool clear_media();

    // --- media rows -----------------------------------------------------

    // The MEDIA row of the id; false (logged "Error while reading item in
    // SQLite for item <id>") when there is none.
    bool get_media(int64_t row_id, media_item& out);
    // The same for a caller to which a missing row is an outcome, not an
    // error (the ids a client names, of items maybe deleted since): false
    // without a line when there is none; an error is logged as usual.
    bool find_media(int64_t row_id, media_item& out);
    // Appends the folder rows (TYPE 5) of the folder path.
    bool get_folder_rows(const std::string& folder, std::vector<media_item>& out);
    // The first row of this full path (lowest ID unless a share is given);
    // false when none.
    bool find_media_by_path(const std::string& full_path, int64_t share_id, media_item& out);
    // For each of these full paths, the row that find_media_by_path(path,
    // -1) finds (the lowest ID of that path, the path compared byte for
    // byte), read light (ID, TYPE, FILENAME, codecs) into out[i] when its
    // media path is enabled and keep(i) holds (no `keep`: always); out[i]
    // empty otherwise, and when no row has the path or that row's media path
    // is disabled or missing (another row of the same path does not stand in
    // for it). A row whose TYPE is no object type (1 to 11) comes with type
    // 0. keep is asked for each path that has such a row, the paths of a
    // folder one after another, paths written alike one after another.
    //
    // The paths are looked up folder by folder, up to 32 names of a folder
    // at a time, each name once: the folder's rows from the first name to
    // the last read in one statement, or (where the names are one or two,
    // and where the folder holds many other names between them) each name
    // sought alone. Kept as literal
    // statements are (no database_lock); run it inside one read
    // transaction. False, with `out` empty, on error (logged).
    bool find_enabled_entries_by_path(const std::vector<std::string_view>& paths,
                                      std::vector<std::optional<child_entry>>& out,
                                      const std::function<bool(std::size_t)>& keep = {});
    // The full path (FILEPATH and FILENAME) of each row, in the order of the
    // ids; "" for a row without either (the root row). False, with `out`
    // empty, when an id has no row and on error (logged).
    bool get_row_paths(const std::vector<int64_t>& row_ids, std::vector<std::string>& out);
    // Appends the rows with this PARENT_ID (and share unless -1), folders
    // first, then by ALBUM_INDEX, TRACK_INDEX, TITLE. The top rows of a
    // share have the share's id as parent.
    bool get_children(int64_t share_id, int64_t parent_row_id, std::vector<media_item>& out);
    // The children of a parent row (any share) in the order of get_children
    // (folders and other containers first, then ALBUM_INDEX, TRACK_INDEX,
    // TITLE; equal keys by ID), each read light (ID, TYPE, FILENAME, codecs),
    // walked in the order of media_idx7 without a sort. False, with `out`
    // emptied, when a child's TYPE is not an object type (1 to 11), which
    // get_children orders differently or refuses, and on error (logged).
    bool get_child_entries(int64_t parent_row_id, std::vector<child_entry>& out);
    // The rows of a literal query whose columns are ID, TYPE, FILENAME,
    // AUDIO_CODEC and VIDEO_CODEC, in its order, into `out` (its compiled
    // statement kept as get_literal_statement keeps it). False, with `out`
    // emptied, for a TYPE that is no object type and on error (logged).
    bool read_child_entries(const std::string& sql, std::vector<child_entry>& out);
    // Appends the rows of these ids in this order, read with a statement
    // kept as literal statements are (no database_lock); an id without a row
    // is an error (false, logged, nothing appended).
    bool get_media_rows(const std::vector<int64_t>& row_ids, std::vector<media_item>& out);
    // The same for a Browse answer: only the columns its objects and their
    // resources are made of (row id, type, file name, size, title, date,
    // album, track number, genre, artist, duration, width, height, codecs,
    // bit rates, channels, sample rate, bits per sample and per pixel);
    // every other field keeps its default: the id texts and the path stay
    // empty (the file name carries the extension).
    bool get_browse_rows(const std::vector<int64_t>& row_ids, std::vector<media_item>& out);
    // Appends every row stored directly in the folder (files and folder
    // rows; share unless -1), ordered by FILENAME.
    bool get_folder_media(const std::string& folder, int64_t share_id, std::vector<media_item>& out);
    // ID of the album's first row by ALBUM_INDEX, TRACK_INDEX, TITLE; the
    // artist "[compilation]" selects COMPILATION=1, "" the album alone; -1
    // when none.
    int64_t find_album_first_item(const std::string& album, const std::string& artist);
    // Appends the videos of enabled shares of enabled paths modified in the
    // last age_seconds, newest first, then by TITLE.
    bool get_latest_videos(int64_t age_seconds, std::vector<media_item>& out);
    // ID of a random picture; filters "year" (DATE starts with it) and
    // "orientation" ("p"/"portrait", "l"/"landscape", any case); -1 when
    // none.
    int64_t random_photo_id(const std::map<std::string, std::string>& filters);
    // Appends the distinct ALBUM values of the artist, non-compilations first.
    bool get_artist_albums(const std::string& artist, string_list& out);
    // Appends the rows of the type whose columns, joined with spaces,
    // contain every term (LIKE, ASCII case folded), ordered by the order
    // columns, else by the search columns. Column names must be MEDIA
    // columns (bare or "MEDIA."-qualified); anything else fails the call
    // (false, logged) without running SQL.
    bool search_media(int32_t type, const string_list& columns, const string_list& terms,
                      const string_list& order_columns, std::vector<media_item>& out);
    // Appends the album's tracks (ALBUM and ARTIST compared ignoring ASCII
    // case; COMPILATION=1 instead of the artist when it is empty), by
    // album index, track index, title, id.
    bool get_album_tracks(const std::string& artist, const std::string& album, std::vector<media_item>& out);
    // VERSION := VERSION + 1 of the row.
    void bump_media_version(int64_t row_id);
    // Writes the whole row (insert or replace, through a cached statement;
    // its own transaction unless the caller's is open). An item with row id
    // -1 becomes a new row and receives its id (and id texts); its share id
    // becomes share_id. Reals are stored rounded to 6 significant digits
    // (29.97002997 as 29.97), not-finite ones as 0; a text ends at a NUL
    // byte. False (item untouched) when the row could not be stored.
    bool insert_media(media_item& item, int64_t share_id);
    // Sets one column of the item's row to the value as text (a bound
    // parameter; the text ends at a NUL byte).
    // The column must be a MEDIA column ("VERSION" or "MEDIA.VERSION");
    // any other name is refused (false, logged) without running SQL.
    bool update_media_field(const media_item& item, const std::string& column, const std::string& value);
    // Deletes the item's MEDIA row and its thumbnail, together (cached
    // statements). True when both were deleted and committed; false when
    // nothing was (the write lock refused, an error). Inside a caller's
    // transaction the caller's decides (a deletion whose file goes with
    // it: web/handler_contents.cpp).
    bool delete_media(const media_item& item);
    // Deletes the rows of this full path in the share.
    void delete_media_by_path(const std::string& full_path, int64_t share_id);
    // Reads the query's current row (a "select *" of MEDIA) into the item;
    // false at the end of the result or on error.
    bool read_media_row(CppSQLite3Query& query, media_item& out);

    // --- containers -----------------------------------------------------

    // The CONTAINER row of the id. with_data: the thumbnail bytes are read
    // (has_data false for a NULL or empty blob, the record's bytes then
    // untouched); without: has_data tells whether DATA is not NULL.
    bool get_container(int64_t id, container& out, bool with_data);
    // The first row of this type and name (and parent, unless it is empty);
    // false at once for an empty name. Data fields untouched.
    bool find_container(int32_t type, const std::string& name, const std::string& parent, container& out);
    // Inserts (or, with an id, replaces) a row with VERSION 1 and no
    // thumbnail; its id, -1 on failure.
    int64_t insert_container(int32_t type, const std::string& name, const std::string& parent, int64_t id = -1);
    // Stores the thumbnail with the current time and raises VERSION. The
    // writes of this and the other thumbnail operations below commit
    // together: true when they did, false when nothing was changed (the
    // write lock refused, an error).
    bool set_container_thumbnail(int64_t id, bool user_thumbnail, const std::string& mime_type, const void* data,
                                 std::size_t size);
    // Clears MIME type, data and time, USER_THUMB := 0, raises VERSION;
    // nothing for -1 (true).
    bool clear_container_thumbnail(int64_t id);
    // VERSION := VERSION + 1; throws CppSQLite3Exception (no handler).
    void bump_container_version(int64_t id);
    // Reads the current row of a "select ID, TYPE, NAME, PARENT, USER_THUMB,
    // MIME_TYPE, LAST_MODIFICATION, VERSION ..." query.
    bool read_container_row(CppSQLite3Query& query, container& out);

    // --- thumbnails -----------------------------------------------------

    // MIME type and time of the media row's thumbnail; false (logged at
    // verbose) when there is none.
    bool get_thumbnail_info(int64_t media_id, std::string& mime_type, int64_t& last_modification);
    // A copy of the first stored picture of the id that holds bytes; false
    // (out untouched) when none does.
    bool get_thumbnail_data(int64_t media_id, std::vector<unsigned char>& data);
    // Replaces the thumbnail of the id (current time) and raises the row's
    // VERSION.
    bool save_thumbnail(int64_t media_id, bool user_thumbnail, const std::string& mime_type, const void* data,
                        std::size_t size);
    // Deletes the thumbnail of the id and raises the row's VERSION.
    bool delete_thumbnail(int64_t media_id);
    // Deletes the thumbnails of rows that no longer exist. Refused for
    // another program's lock: said at info level (they are deleted at a
    // later close with the purge flag); any other failure is logged.
    void purge_orphan_thumbnails();
    // Deletes generated thumbnails (all with include_user) and clears the
    // matching container pictures, then "vacuum"; true as clear_media. With
    // an undoable_step, it runs once they are changed, inside the
    // transaction (the library's write lock held), so it must change
    // nothing but this database through this connection: whatever it does
    // is rolled back with the rest when it answers false (nothing is
    // changed then) or the commit fails.
    bool clear_thumbnails(bool include_user_thumbnails, const std::function<bool()>& undoable_step = {});

private:
    // "vacuum"; a failure is logged.
    void give_space_back();
    bool open_connection(const std::string& path, bool check_schema, bool purge_on_close, int lock_wait_ms, int depth);
    // Closes what is open and opens the file, nothing more; false (logged)
    // without a path or when SQLite cannot open it.
    bool open_file(const std::string& path);
    // Schema (media_database_schema.cpp).
    bool check_schema_version(bool& reopen);
    bool recreate_schema();
    // Brings a file of that version to the current schema: rebuilt or
    // migrated, then the added indexes and the library state when any of
    // them is missing, and the root rows. The write lock is taken only for
    // what is missing; a file locked by another connection throws
    // CppSQLite3Exception SQLITE_BUSY (other failures are logged: false).
    bool update_schema(int version);
    // Whether the file has every added index, the LIBRARY_STATE table, its
    // triggers and its row (library_state.h). Reads only; throws.
    bool has_added_parts();
    // The added indexes and the library state, in one transaction of their
    // own. Throws CppSQLite3Exception.
    void add_missing_parts();
    // The root rows, each when its table is empty.
    void seed_root_rows();
    void set_schema_version();
    bool run_migration_step(int from_version);
    bool migrate_4();
    bool migrate_5();
    bool migrate_6();
    bool migrate_7();
    bool migrate_8();
    bool migrate_9();
    void seed_root_item();
    void seed_root_container();
    void set_journal_mode();
    // Lists of MEDIA rows read by a cached statement.
    bool read_media_list(CppSQLite3Query& query, std::vector<media_item>& out);

    CppSQLite3DB db_;
    std::string path_;
    uint64_t file_device_ = 0;
    uint64_t file_inode_ = 0;
    bool purge_on_close_ = false;
    bool locked_out_ = false;
    std::map<std::string, std::unique_ptr<CppSQLite3Statement>> cache_;
    // Most recently used first.
    std::list<std::pair<std::string, std::unique_ptr<CppSQLite3Statement>>> literal_cache_;
};
