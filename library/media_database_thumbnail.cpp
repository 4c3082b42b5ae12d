// media_database: THUMBNAIL rows.
#include <climits>
#include <ctime>
#include <stdexcept>

#include <sqlite3.h>

#include "library/CppSQLite3Exception.h"
#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/media_database_errors.h"
#include "library/media_db_transaction.h"
#include "runtime/logger.h"

// Reads the row's MIME type and last modification (0 when that column is NULL). It returns false
// with both outputs untouched when there is no row, and false through MEDIA_DB_CATCH on a database
// error.
bool media_database::get_thumbnail_info(int64_t media_id, std::string& mime_type, int64_t& last_modification) {
    try {
        database_statement st(get_statement("select MIME_TYPE, LAST_MODIFICATION from THUMBNAIL where ID=?"));
        st->bind(1, media_id);
        CppSQLite3Query q = st->execQuery();
        if (q.eof()) {
            LOG_VERBOSE << "No data to read for thumbnail in SQLite for item/container " << media_id;
            return false;
        }
        mime_type = q.getStringField(0);
        last_modification = q.getInt64Field(1, 0);
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

// Replaces data with the DATA bytes of the first row that has them; a row whose blob pointer is
// null is skipped, and a false result leaves data as it was.
bool media_database::get_thumbnail_data(int64_t media_id, std::vector<unsigned char>& data) {
    try {
        database_statement st(get_statement("select DATA from THUMBNAIL where ID=?"));
        st->bind(1, media_id);
        for (CppSQLite3Query q = st->execQuery(); !q.eof(); q.nextRow()) {
            int length = 0;
            const unsigned char* bytes = q.getBlobField(0, length);
            if (bytes) {
                data.assign(bytes, bytes + length);
                return true;
            }
        }
        return false;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::save_thumbnail(int64_t media_id, bool user_thumbnail, const std::string& mime_type,
                                    const void* data, std::size_t size) {
    // Delete and insert commit together, so a failed insert never loses the
    // stored picture. The transaction takes the file's write lock before
    // database_lock (see media_database.cpp).
    media_db_transaction transaction(*this);
    try {
        // The blob length is bound as an int, so a larger size is refused before the transaction
        // begins and nothing is touched.
        if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("thumbnail too large");
        transaction.begin();
        {
            database_statement remove(get_statement("delete from THUMBNAIL where ID=?;"));
            database_statement insert(get_statement("insert or replace into THUMBNAIL values(?, ?, ?, ?, ?);"));
            remove->bind(1, media_id);
            remove->execQuery();
            // Values bind by position, so their order must follow THUMBNAIL's column order.
            insert->bind(1, media_id);
            insert->bind(2, mime_type);
            insert->bind(3, static_cast<const unsigned char*>(data), static_cast<int>(size));
            insert->bind(4, static_cast<int64_t>(std::time(nullptr)));
            insert->bind(5, user_thumbnail ? 1 : 0);
            insert->execQuery();
            // Bumped inside the transaction, so the version change commits or rolls back together
            // with the row.
            bump_media_version(media_id);
        }
        transaction.end(true);
        // False when the commit failed and the changes were rolled back. Inside an outer
        // transaction this object stays inactive, so this is true and the outer transaction
        // decides.
        return !transaction.commit_failed();
    }
    // An exception skips end(true); the transaction's destructor then rolls back.
    MEDIA_DB_CATCH(return false)
}

// True also when there was no row to delete: deleting nothing succeeds and the version is still
// bumped.
bool media_database::delete_thumbnail(int64_t media_id) {
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        transaction.begin();
        {
            database_statement st(get_statement("delete from THUMBNAIL where ID=?;"));
            st->bind(1, media_id);
            st->execQuery();
            bump_media_version(media_id);
        }
        transaction.end(true);
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

// Runs without media_db_transaction and never throws: a busy file is only logged, and the orphan
// rows stay until a later call.
void media_database::purge_orphan_thumbnails() {
    try {
        db_.execDML("delete from THUMBNAIL where ID not in (select ID from MEDIA);");
    } catch (const CppSQLite3Exception& e) {
        if (e.errorCode() == SQLITE_BUSY) {
            LOG_INFO << "Media database " << path_ << " is locked by another program: the thumbnails of removed "
                     << "items are deleted at a later close";
        } else {
            LOG_ERROR << "SQLite error " << e.errorCode() << ": " << e.errorMessage();
        }
    } catch (...) {
        LOG_ERROR << "Unknown error while in SQLite";
    }
}
