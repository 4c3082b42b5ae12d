// media_database: opening, schema creation, version check and migrations.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sqlite3.h>

#include "library/another_programs_lock.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database.h"
#include "library/media_database_errors.h"
#include "library/sql_functions.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"

namespace {

// Indexes added after schema version 10 without a new version: a file that
// lacks them gets them at the next open with the schema check, and a
// program that does not know them reads the file as before. Each gives a
// listing's order without a sort (every index ends with the row id, which
// breaks the ties of the listings):
//   media_idx7   the children of a folder (get_child_entries);
//   media_idx8   an album's tracks below its artist (type, album artist,
//                album, then the track order);
//   media_idx9   an album's tracks without an artist (compilations, the
//                console's albums);
//   media_idx10  years, months and the pictures of a month (type, year,
//                month, then date and title);
//   media_idx11  every item of a kind by title (the console's songs);
//   media_idx12  a genre's tracks.
// Their expressions are written as the navigation queries write them, so
// that SQLite matches them.
const char* const added_indexes[] = {
    "create index if not exists media_idx7 on MEDIA(PARENT_ID, ALBUM_INDEX, TRACK_INDEX, TITLE)",
    "create index if not exists media_idx8 on MEDIA(TYPE, ARTIST, ALBUM, ALBUM_INDEX, TRACK_INDEX, TITLE)",
    "create index if not exists media_idx9 on MEDIA(TYPE, ALBUM, ALBUM_INDEX, TRACK_INDEX, TITLE)",
    "create index if not exists media_idx10 on MEDIA(TYPE, substr(DATE,1,4), substr(DATE,6,2), DATE, TITLE)",
    "create index if not exists media_idx11 on MEDIA(TYPE, TITLE)",
    "create index if not exists media_idx12 on MEDIA(TYPE, GENRE, ALBUM_INDEX, TRACK_INDEX, TITLE)",
};

// The state of the library that listings are read from (library_state.h):
// its one row, made when missing, and the triggers that raise its count
// with every change of the tables a listing reads. Added like the indexes
// above, all together in one transaction.
const char* const library_state_statements[] = {
    "create table if not exists LIBRARY_STATE(ID integer primary key, EPOCH integer, CHANGES integer);",
    "insert into LIBRARY_STATE(ID, EPOCH, CHANGES) select 1, random(), 0 where not exists (select 1 from "
    "LIBRARY_STATE where ID=1);",
    "create trigger if not exists library_state_media_insert after insert on MEDIA begin update LIBRARY_STATE "
    "set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_media_update after update on MEDIA begin update LIBRARY_STATE "
    "set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_media_delete after delete on MEDIA begin update LIBRARY_STATE "
    "set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_share_insert after insert on MEDIA_SHARE begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_share_update after update on MEDIA_SHARE begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_share_delete after delete on MEDIA_SHARE begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_path_insert after insert on MEDIA_PATH begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_path_update after update on MEDIA_PATH begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
    "create trigger if not exists library_state_path_delete after delete on MEDIA_PATH begin update "
    "LIBRARY_STATE set CHANGES=CHANGES+1 where ID=1; end;",
};

// The name of what a "create ... if not exists <name> ..." statement makes;
// "" for another statement.
std::string created_name(const char* sql) {
    static const char marker[] = "if not exists ";
    const char* at = std::strstr(sql, marker);
    if (at == nullptr) return "";
    at += sizeof(marker) - 1;
    const char* end = at;
    while (*end != '\0' && *end != ' ' && *end != '(') ++end;
    return std::string(at, end);
}

const char* const create_statements[] = {
    "create table if not exists MEDIA_PATH(ID integer primary key, PATH text, ENABLED integer, VISIBLE integer, "
    "DIRTY integer);",
    "create table if not exists MEDIA_SHARE(ID integer primary key, MEDIA_PATH_ID integer, TYPE integer, FOLDER "
    "text, ENABLED integer);",
    "create table if not exists MEDIA(ID integer primary key autoincrement, SHARE_ID integer, PARENT_ID integer, "
    "TYPE integer, FILEPATH text, FILENAME text, FILESIZE integer, LAST_MODIFICATION integer, TITLE text, DATE "
    "text, ALBUM text, ALBUM_INDEX integer, TRACK_INDEX integer, COMPILATION integer, GENRE text, ARTIST text, "
    "PERFORMER text, DURATION integer, WIDTH integer, HEIGHT integer, AUDIO_CODEC text, AUDIO_BITRATE real, "
    "NUM_CHANNELS integer, SAMPLE_RATE integer, BITS_PER_SAMPLE integer, VIDEO_CODEC text, VIDEO_BITRATE real, "
    "BITS_PER_PIXEL integer, FRAMES_PER_SECOND real, MOVIEDB_ID text, VERSION integer, EXTRA text, DYNAMIC_RANGE "
    "text);",
    "create table if not exists CONTAINER(ID integer primary key autoincrement, TYPE integer, NAME text, PARENT "
    "text, MIME_TYPE text, DATA blob, LAST_MODIFICATION integer, USER_THUMB integer, VERSION integer);",
    "create table if not exists THUMBNAIL(ID integer, MIME_TYPE text, DATA blob, LAST_MODIFICATION integer, "
    "USER_THUMB integer);",
    "create index if not exists share_idx1 on MEDIA_SHARE(MEDIA_PATH_ID)",
    "create index if not exists media_idx1 on MEDIA(PARENT_ID)",
    "create index if not exists media_idx2 on MEDIA(FILEPATH, FILENAME, TYPE)",
    "create index if not exists media_idx3 on MEDIA(GENRE, ARTIST, ALBUM)",
    "create index if not exists media_idx4 on MEDIA(ARTIST, ALBUM)",
    "create index if not exists media_idx5 on MEDIA(ALBUM)",
    "create index if not exists media_idx6 on MEDIA(TYPE)",
    "create index if not exists container_idx1 on CONTAINER(TYPE, NAME, PARENT)",
    "create index if not exists thumb_idx1 on THUMBNAIL(ID)",
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Removes a file; true when it is gone.
bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// Moves the database file at `from` to `to` with the files SQLite keeps
// beside it. The write-ahead log and a rollback journal go with the
// database (they may hold its last committed changes, and left behind they
// would be replayed into whatever file appears at `from` next); the shared
// memory index is only a cache and is deleted. Stale companions of an
// earlier copy at `to` are removed first for the same reason.
bool move_database_files(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (!remove_file(to + suffix)) {
            LOG_ERROR << "Cannot remove " << to << suffix << ": " << std::strerror(errno);
            return false;
        }
    }
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        LOG_ERROR << "Cannot move " << from << " to " << to << ": " << std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const char* suffix : {"-wal", "-journal"}) {
        const std::string companion = from + suffix;
        if (!exists(companion)) continue;
        if (std::rename(companion.c_str(), (to + suffix).c_str()) != 0 && !remove_file(companion)) {
            LOG_ERROR << "Cannot remove " << companion << ": " << std::strerror(errno);
            ok = false;
        }
    }
    if (!remove_file(from + "-shm")) {
        LOG_ERROR << "Cannot remove " << from << "-shm: " << std::strerror(errno);
        ok = false;
    }
    return ok;
}

void rollback_quietly(CppSQLite3DB& db) {
    try {
        if (db.inTransaction()) db.execDML("rollback transaction;");
    } catch (...) {
    }
}

// Whether an open left the schema to complete_schema because the file was
// locked (said in the log once it is done).
std::atomic<bool> schema_postponed{false};
// Whether the server's schema may be missing from the file: an open with
// the schema check met a lock before it could make or confirm it (a first
// start beside another program's write lock finds a file without tables).
// Until complete_schema makes it, or a serving connection finds the
// current version, the library is not served (schema_servable).
std::atomic<bool> schema_unconfirmed{false};

// The open stopped at a refused wait for a lock; `outside`: another
// program held it, reported (once in the log).
void note_schema_postponed(const std::string& path, bool outside) {
    schema_postponed.store(true);
    if (outside) another_programs_lock::met(path);
}

void note_schema_complete(const std::string& path) {
    schema_unconfirmed.store(false);
    if (schema_postponed.exchange(false)) LOG_INFO << "Media database " << path << ": schema completed";
}

bool is_busy(const CppSQLite3Exception& e) { return e.errorCode() == SQLITE_BUSY; }

}  // namespace

bool media_database::open_file(const std::string& path) {
    close();
    if (path.empty()) {
        // SQLite would open a private temporary database: nothing to keep.
        LOG_ERROR << "SQLite error " << CPPSQLITE_ERROR << ": "
                  << CppSQLite3Exception(CPPSQLITE_ERROR, "No database file given").errorMessage();
        return false;
    }
    path_ = path;
    try {
        db_.open(path);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            file_device_ = static_cast<uint64_t>(st.st_dev);
            file_inode_ = static_cast<uint64_t>(st.st_ino);
        }
        return true;
    }
    MEDIA_DB_CATCH(path_.clear(); return false)
}

bool media_database::open_connection(const std::string& path, bool check_schema, bool purge_on_close, int lock_wait_ms,
                                     int depth) {
    purge_on_close_ = purge_on_close;
    locked_out_ = false;
    if (!open_file(path)) return false;

    // What an open writes is never worth a long wait for another
    // connection's lock (a person's sqlite3 shell, a backup): the open
    // gives up after lock_wait_ms and leaves the rest to complete_schema,
    // which the crawler calls on its own thread.
    const shortened_wait wait(db_, lock_wait_ms);

    try {
        // Functions and collations belong to the connection: registered
        // before anything reads the file, so that a connection opened
        // beside a lock has them when complete_schema does the rest.
        register_containers_first(db_);
        register_unprefixed_collation(db_);
        // A connection that does not make the schema waits for it as for
        // the lock that keeps it from being made.
        if (!check_schema && !schema_servable()) {
            locked_out_ = true;
            return false;
        }
        int version = schema_version;
        if (check_schema) {
            version = db_.execScalar("pragma user_version;");
            if (version > schema_version) {
                // Written by a newer version of the server, whose schema we
                // cannot read: moved aside (kept as a copy) and replaced by
                // a new, empty library.
                const std::string copy = path + ".newer.bak";
                LOG_WARN << "Media database " << path << " has schema version " << version << " (newer than "
                         << schema_version << "); it is moved to " << copy << " and a new database is created";
                purge_on_close_ = false;  // leave the copy as it is
                close();
                if (depth > 0 || !move_database_files(path, copy)) return false;
                return open_connection(path, true, purge_on_close, lock_wait_ms, depth + 1);
            }
        }
        set_journal_mode();
        if (check_schema) return update_schema(version);
        seed_root_rows();
        return true;
    } catch (const CppSQLite3Exception& e) {
        rollback_quietly(db_);
        if (!is_busy(e)) {
            LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
            return false;
        }
        locked_out_ = true;
        if (check_schema) schema_unconfirmed.store(true);
        note_schema_postponed(path, locked_by_another_program());
        return false;
    } catch (...) {
        rollback_quietly(db_);
        LOG_ERROR << "Unknown error while in SQLite";
        return false;
    }
}

bool media_database::complete_schema(int wait_ms) {
    locked_out_ = false;
    if (!is_open()) return false;
    const shortened_wait wait(db_, wait_ms);
    try {
        const int version = db_.execScalar("pragma user_version;");
        // A newer file is moved aside only by an open with the check.
        if (version > schema_version) return false;
        set_journal_mode();
        if (update_schema(version)) return true;
    } catch (const CppSQLite3Exception& e) {
        rollback_quietly(db_);
        // Still locked: the warning of the open stands.
        if (is_busy(e)) {
            locked_out_ = true;
            return false;
        }
        LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
    } catch (...) {
        rollback_quietly(db_);
        LOG_ERROR << "Unknown error while in SQLite";
    }
    // Not for a lock: the library is served from the file as it is.
    schema_unconfirmed.store(false);
    return false;
}

bool media_database::schema_servable() {
    if (!schema_unconfirmed.load()) return true;
    try {
        if (db_.execScalar("pragma user_version;") == schema_version) {
            schema_unconfirmed.store(false);
            return true;
        }
    } catch (const CppSQLite3Exception&) {
        // The file is locked: so is the library.
    }
    lock_refusal_watch::record();
    return false;
}

bool media_database::update_schema(int version) {
    if (version < 4) {
        if (version > 0) {
            LOG_WARN << "Media database schema version " << version << " is rebuilt; the library is scanned again";
        }
        // The scan is kept pending first: a rebuild that fails or is cut
        // short leaves at most a scan too many, never an empty library that
        // the settings call scanned. Without that mark, nothing is rebuilt.
        if (configuration::get()->general.full_scan_completed) {
            const config_saved marked =
                configuration::instance().update([](config_values& v) { v.general.full_scan_completed = false; });
            if (!marked.applied) return false;
        }
        if (!recreate_schema()) return false;
    } else {
        for (int step = version; step < schema_version; ++step) {
            if (!run_migration_step(step)) return false;
        }
    }
    if (!has_added_parts()) add_missing_parts();
    seed_root_rows();
    note_schema_complete(path_);
    return true;
}

void media_database::seed_root_rows() {
    if (db_.execScalar("select count(*) from MEDIA") == 0) seed_root_item();
    if (db_.execScalar("select count(*) from CONTAINER") == 0) seed_root_container();
}

bool media_database::open_reader(const std::string& path) {
    purge_on_close_ = false;
    locked_out_ = false;
    if (!open_file(path)) return false;
    try {
        // Several of these wait in the pool: each keeps a small page cache
        // (512 KiB, of 2 MiB by default); what a Browse reads again comes
        // from the system's file cache.
        db_.execDML("pragma synchronous=NORMAL; pragma cache_size=-512;");
        register_containers_first(db_);
        register_unprefixed_collation(db_);
        return true;
    } catch (const CppSQLite3Exception& e) {
        // Another program's hold: the caller tells the refusal (its thread
        // counted it), one line in the log is the hold's own.
        if (is_busy(e)) {
            close();
            return false;
        }
        LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
    } catch (...) {
        LOG_ERROR << "Unknown error while in SQLite";
    }
    close();
    return false;
}

void media_database::set_journal_mode() {
    // WAL: readers never wait for a writer and a writer never waits for
    // readers. synchronous=NORMAL is safe in WAL mode (a power cut may lose
    // the last commits, never the file's consistency). A file that cannot be
    // switched (another connection still uses the old journal) keeps its
    // mode; this is tried again at the next open. A file that another
    // program holds (SQLITE_BUSY) is the caller's to report.
    try {
        db_.execDML("pragma synchronous=NORMAL;");
        // The switch needs the file to itself: asked only when needed.
        CppSQLite3Query mode = db_.execQuery("pragma journal_mode;");
        const bool wal = !mode.eof() && str_utils::iequals(mode.getStringField(0, ""), "wal");
        mode.finalize();
        if (!wal) db_.execQuery("pragma journal_mode=WAL;");
    } catch (const CppSQLite3Exception& e) {
        if (is_busy(e)) throw;
        LOG_WARN << "Media database " << path_ << " stays in its journal mode: " << e.errorMessage();
    }
}

bool media_database::recreate_schema() {
    // The write lock first: a file locked by another connection throws
    // SQLITE_BUSY out of here, untouched.
    db_.execDML("begin immediate transaction;");
    try {
        // The old tables, the schema, the root rows and the version commit
        // together.
        for (const char* table : {"MEDIA", "CONTAINER", "THUMBNAIL"}) {
            db_.execDML(std::string("drop table if exists ") + table + ";");
        }
        for (const char* sql : create_statements) db_.execDML(sql);
        for (const char* sql : added_indexes) db_.execDML(sql);
        for (const char* sql : library_state_statements) db_.execDML(sql);
        seed_root_item();
        seed_root_container();
        set_schema_version();
        db_.execDML("commit transaction;");
    }
    MEDIA_DB_CATCH(rollback_quietly(db_); return false)
    try {
        // What the dropped tables held goes back to the file system.
        db_.execDML("vacuum");
    } catch (const CppSQLite3Exception& e) {
        LOG_WARN << "Media database " << path_ << " is not compacted now: " << e.errorMessage();
    }
    return true;
}

bool media_database::has_added_parts() {
    // What added_indexes and library_state_statements make, by name: a file
    // that has every one of them and the state's row needs neither, and is
    // opened without taking the write lock.
    std::string names;
    int wanted = 0;
    auto add = [&](const char* sql) {
        const std::string name = created_name(sql);
        if (name.empty()) return;
        names += (wanted++ == 0 ? "'" : ",'") + name + "'";
    };
    for (const char* sql : added_indexes) add(sql);
    for (const char* sql : library_state_statements) add(sql);
    const int found = db_.execScalar("select count(*) from sqlite_master where name in (" + names + ");");
    if (found != wanted) return false;
    return db_.execScalar("select count(*) from LIBRARY_STATE where ID=1;") == 1;
}

void media_database::add_missing_parts() {
    try {
        db_.execDML("begin immediate transaction;");
        for (const char* sql : added_indexes) db_.execDML(sql);
        for (const char* sql : library_state_statements) db_.execDML(sql);
        db_.execDML("commit transaction;");
    } catch (...) {
        rollback_quietly(db_);
        throw;
    }
}

void media_database::set_schema_version() {
    db_.execDML("pragma user_version=" + std::to_string(schema_version) + ";");
}

bool media_database::run_migration_step(int from_version) {
    // One step and its new version number commit together: a step that
    // fails leaves the file at the version before it, so the next open
    // resumes there (ALTER TABLE is transactional in SQLite).
    // A file locked by another connection throws SQLITE_BUSY out of here,
    // before the step is announced: a step is said once, when it runs.
    db_.execDML("begin immediate transaction;");
    LOG_INFO << "Migrating media database from schema version " << from_version << " to " << (from_version + 1);
    bool ok = false;
    switch (from_version) {
        case 4:
            ok = migrate_4();
            break;
        case 5:
            ok = migrate_5();
            break;
        case 6:
            ok = migrate_6();
            break;
        case 7:
            ok = migrate_7();
            break;
        case 8:
            ok = migrate_8();
            break;
        case 9:
            ok = migrate_9();
            break;
        default:
            break;
    }
    if (ok) {
        try {
            db_.execDML("pragma user_version=" + std::to_string(from_version + 1) + ";");
            db_.execDML("commit transaction;");
        }
        MEDIA_DB_CATCH(ok = false)
    }
    if (!ok) rollback_quietly(db_);
    return ok;
}

bool media_database::migrate_4() {
    try {
        db_.execDML("alter table CONTAINER add column USER_THUMB integer;");
        db_.execDML("alter table THUMBNAIL add column USER_THUMB integer;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::migrate_5() {
    try {
        db_.execDML("alter table MEDIA_PATH add column DIRTY integer;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::migrate_6() {
    try {
        db_.execDML("alter table MEDIA add column MOVIEDB_ID text;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::migrate_7() {
    try {
        db_.execDML("alter table MEDIA add column VERSION integer;");
        db_.execDML("update MEDIA set VERSION = 1;");
        db_.execDML("alter table CONTAINER add column VERSION integer;");
        db_.execDML("update CONTAINER set VERSION = 1;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::migrate_8() {
    try {
        db_.execDML("alter table MEDIA add column EXTRA text;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::migrate_9() {
    try {
        db_.execDML("alter table MEDIA add column DYNAMIC_RANGE text;");
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

void media_database::seed_root_item() {
    media_item root = media_item::make_root("");
    insert_media(root, -1);
}

void media_database::seed_root_container() { insert_container(0, "", "", 1000); }
