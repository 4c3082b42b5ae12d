// media_database: the connection, media paths and shares, and the
// library-wide row operations (counts, subtree deletes, clearing).
#include "library/media_database.h"

#include <cstdio>
#include <set>

#include <sqlite3.h>
#include <utility>

#include "library/another_programs_lock.h"
#include "library/database_statement.h"
#include "library/literal_statement.h"
#include "library/media_database_errors.h"
#include "library/media_db_transaction.h"
#include "library/sql_quote.h"
#include "runtime/logger.h"
#include "utils/path_utils.h"

const char* const media_database::compilation_artist = "[compilation]";

// Lock order. A cached statement runs under database_lock; a statement that
// writes also needs the file's write lock, which another connection (the
// crawler's per-folder transaction) may hold while it waits for
// database_lock in turn. Every operation here that writes through cached
// statements therefore begins its transaction (BEGIN IMMEDIATE: the write
// lock, waited for up to the busy time-out) before it takes database_lock.
// Inside a caller's transaction the connection already holds the write lock.
// A begin that is refused ends the operation (media_db_transaction throws
// into the operation's error handling): its statements never run one by
// one without the transaction, which would wait for the lock again inside
// database_lock and could leave half of a change. Another program's lock
// is never waited for inside database_lock (CppSQLite3DB). Reads never
// wait for the file in WAL mode.

namespace {

std::string id_or_null(int64_t id) { return id == -1 ? std::string("NULL") : std::to_string(id); }

const char* flag(bool b) { return b ? "1" : "0"; }

}  // namespace

std::string media_folder_of(const std::string& path) { return without_trailing_separator(path_folder(path)); }

media_database::media_database() = default;

bool media_database::locked_by_another_program() const {
    return db_.refusal() == lock_refusal::another_program || another_programs_lock::holds(db_.file());
}

media_database::~media_database() { close(); }

bool media_database::open(const std::string& path, bool check_schema, bool purge_on_close, int lock_wait_ms) {
    return open_connection(path, check_schema, purge_on_close, lock_wait_ms, 0);
}

void media_database::close() {
    if (path_.empty()) return;
    if (purge_on_close_) purge_orphan_thumbnails();
    // A connection belongs to one thread, so nothing of ours can be running
    // here; this only stops what a caller may have left half-stepped.
    db_.interrupt();
    cache_.clear();  // finalises the cached statements
    literal_cache_.clear();
    db_.close();
    path_.clear();
    file_device_ = 0;
    file_inode_ = 0;
}

CppSQLite3Statement& media_database::get_statement(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return *it->second;
    auto statement = std::make_unique<CppSQLite3Statement>(db_.compileStatement(sql));
    CppSQLite3Statement& ref = *statement;
    cache_.emplace(sql, std::move(statement));
    return ref;
}

CppSQLite3Query media_database::execute_query(const std::string& sql) { return db_.execQuery(sql); }

CppSQLite3Statement& media_database::get_literal_statement(const std::string& sql) {
    for (auto it = literal_cache_.begin(); it != literal_cache_.end(); ++it) {
        if (it->first != sql) continue;
        literal_cache_.splice(literal_cache_.begin(), literal_cache_, it);
        return *literal_cache_.front().second;
    }
    auto statement = std::make_unique<CppSQLite3Statement>(db_.compileStatement(sql));
    if (literal_cache_.size() >= literal_cache_size) literal_cache_.pop_back();
    literal_cache_.emplace_front(sql, std::move(statement));
    return *literal_cache_.front().second;
}

void media_database::release_memory() {
    if (db_.handle() != nullptr) sqlite3_db_release_memory(db_.handle());
}

// --- media paths and shares ------------------------------------------------

bool media_database::get_media_paths(std::vector<media_path>& out, bool visible_only) {
    try {
        database_statement paths(get_statement("select * from MEDIA_PATH order by ID;"));
        database_statement shares(get_statement("select * from MEDIA_SHARE where MEDIA_PATH_ID=? order by ID;"));
        const std::size_t first = out.size();
        {
            CppSQLite3Query q = paths->execQuery();
            if (!q.eof()) {
                const int c_id = q.fieldIndex("ID"), c_path = q.fieldIndex("PATH");
                const int c_enabled = q.fieldIndex("ENABLED"), c_visible = q.fieldIndex("VISIBLE");
                const int c_dirty = q.fieldIndex("DIRTY");
                for (; !q.eof(); q.nextRow()) {
                    media_path p;
                    p.id = q.getInt64Field(c_id, 0);
                    p.path = q.getStringField(c_path, "");
                    p.enabled = q.getIntField(c_enabled, 0) == 1;
                    p.visible = q.getIntField(c_visible, 0) == 1;
                    p.dirty = q.getIntField(c_dirty, 0) == 1;
                    if (!visible_only || p.visible) out.push_back(std::move(p));
                }
            }
        }
        for (std::size_t i = first; i < out.size(); ++i) {
            shares->reset();
            shares->bind(1, out[i].id);
            CppSQLite3Query q = shares->execQuery();
            if (q.eof()) continue;
            const int c_id = q.fieldIndex("ID"), c_type = q.fieldIndex("TYPE");
            const int c_folder = q.fieldIndex("FOLDER"), c_enabled = q.fieldIndex("ENABLED");
            for (; !q.eof(); q.nextRow()) {
                media_share s;
                s.id = q.getInt64Field(c_id, 0);
                s.type = q.getInt64Field(c_type, 0);
                s.folder = q.getStringField(c_folder, "");
                s.enabled = q.getIntField(c_enabled, 0) == 1;
                out[i].shares.push_back(std::move(s));
            }
        }
        return true;
    }
    MEDIA_DB_CATCH(out.clear(); return false)
}

bool media_database::save_media_path(media_path& path, bool with_shares) {
    const bool new_path = path.id == -1;
    std::vector<bool> new_shares;
    for (const media_share& s : path.shares) new_shares.push_back(s.id == -1);
    // Ids handed out inside a transaction that did not commit name no row.
    auto forget_new_ids = [&] {
        if (new_path) path.id = -1;
        for (std::size_t i = 0; i < path.shares.size() && i < new_shares.size(); ++i) {
            if (new_shares[i]) path.shares[i].id = -1;
        }
    };
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        db_.execDML("insert or replace into MEDIA_PATH values(" + id_or_null(path.id) + ", " + sql_quote(path.path) +
                    ", " + flag(path.enabled) + ", " + flag(path.visible) + ", " + flag(path.dirty) + ");");
        if (new_path) path.id = db_.lastRowId();
        if (with_shares) {
            for (media_share& share : path.shares) save_media_share(path.id, share);
        }
        transaction.end(true);
        if (transaction.commit_failed()) {
            forget_new_ids();
            return false;
        }
        return true;
    }
    MEDIA_DB_CATCH(transaction.end(false); forget_new_ids(); return false)
}

bool media_database::save_media_share(int64_t media_path_id, media_share& share) {
    if (!share.enabled) return share.id == -1 ? true : delete_media_share(share.id);
    try {
        db_.execDML("insert or replace into MEDIA_SHARE values(" + id_or_null(share.id) + ", " +
                    std::to_string(media_path_id) + ", " + std::to_string(share.type) + ", " + sql_quote(share.folder) +
                    ", 1);");
        if (share.id == -1) share.id = db_.lastRowId();
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::delete_media_share(int64_t share_id) {
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        {
            database_statement thumbs(
                get_statement("delete from THUMBNAIL where ID in (select ID from MEDIA where SHARE_ID=?)"));
            database_statement media(get_statement("delete from MEDIA where SHARE_ID=?"));
            database_statement share(get_statement("delete from MEDIA_SHARE where ID=?"));
            thumbs->bind(1, share_id);
            thumbs->execQuery();
            media->bind(1, share_id);
            media->execQuery();
            share->bind(1, share_id);
            share->execQuery();
        }
        transaction.end(true);
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::delete_media_path(int64_t media_path_id) {
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        std::set<int64_t> share_ids;
        {
            database_statement shares(get_statement("select ID from MEDIA_SHARE where MEDIA_PATH_ID=?"));
            shares->bind(1, media_path_id);
            for (CppSQLite3Query q = shares->execQuery(); !q.eof(); q.nextRow()) share_ids.insert(q.getInt64Field(0));
        }
        for (int64_t id : share_ids) {
            if (!delete_media_share(id)) {
                LOG_ERROR << "Unknown error while in SQLite";
                transaction.end(false);
                return false;
            }
        }
        {
            database_statement path(get_statement("delete from MEDIA_PATH where ID=?"));
            path->bind(1, media_path_id);
            path->execQuery();
        }
        transaction.end(true);
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

int media_database::count_media_of_type(int32_t type) {
    try {
        database_statement st(get_statement("select count(*) from MEDIA where TYPE=?"));
        st->bind(1, static_cast<int>(type));
        CppSQLite3Query q = st->execQuery();
        return q.eof() ? 0 : q.getIntField(0);
    }
    MEDIA_DB_CATCH(return 0)
}

int media_database::count_children(int64_t parent_row_id) {
    try {
        database_statement st(get_statement("select count(*) from MEDIA where PARENT_ID=?"));
        st->bind(1, parent_row_id);
        CppSQLite3Query q = st->execQuery();
        return q.eof() ? 0 : q.getIntField(0);
    }
    MEDIA_DB_CATCH(return 0)
}

void media_database::delete_media_under(const std::string& folder, int64_t share_id) {
    try {
        const std::string base = without_trailing_separator(folder);
        if (base.empty()) return;
        // Rows below the folder have a FILEPATH that starts with "<base>/":
        // exactly the texts from "<base>/" up to, not including, "<base>0"
        // ('0' follows '/'). Byte comparison, no pattern characters, and the
        // range and equality tests are served by media_idx2.
        const std::string prefix = with_trailing_separator(base);
        std::string upper = prefix;
        upper.back() = static_cast<char>('/' + 1);
        std::string sql = "delete from MEDIA where ((FILEPATH=" + sql_quote(media_folder_of(base)) +
                          " and FILENAME=" + sql_quote(path_file_name(base)) +
                          " and TYPE=5) or FILEPATH=" + sql_quote(base) + " or (FILEPATH>=" + sql_quote(prefix) +
                          " and FILEPATH<" + sql_quote(upper) + "))";
        if (share_id != -1) sql += " and SHARE_ID=" + std::to_string(share_id);
        sql += ";";
        db_.execDML(sql);
    }
    MEDIA_DB_CATCH(return )
}

bool media_database::clear_media() {
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        db_.execDML("delete from MEDIA where ID>1000;");
        db_.execDML("delete from CONTAINER where ID>1000;");
        db_.execDML("delete from THUMBNAIL;");
        // The library's own record that it must be scanned again, committed
        // with the deletion: whatever ends the process after it, the next
        // start crawls every media path ("Checking dirty paths"), whatever
        // the settings say.
        db_.execDML("update MEDIA_PATH set DIRTY=1;");
        transaction.end(true);
        if (transaction.commit_failed()) return false;
    }
    MEDIA_DB_CATCH(return false)
    give_space_back();
    return true;
}

bool media_database::clear_thumbnails(bool include_user_thumbnails, const std::function<bool()>& undoable_step) {
    media_db_transaction transaction(*this);
    try {
        transaction.begin();
        db_.execDML(include_user_thumbnails ? "delete from THUMBNAIL;" : "delete from THUMBNAIL where USER_THUMB=0;");
        db_.execDML(include_user_thumbnails ? "update CONTAINER set MIME_TYPE=NULL,DATA=NULL;"
                                            : "update CONTAINER set MIME_TYPE=NULL,DATA=NULL where USER_THUMB=0;");
        if (undoable_step && !undoable_step()) return false;  // rolled back
        transaction.end(true);
        if (transaction.commit_failed()) return false;
    }
    MEDIA_DB_CATCH(return false)
    give_space_back();
    return true;
}

void media_database::give_space_back() {
    try {
        db_.execDML("vacuum");
    }
    MEDIA_DB_CATCH(return )
}
