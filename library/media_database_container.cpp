// media_database: CONTAINER rows.
#include <climits>
#include <ctime>
#include <stdexcept>

#include "library/database_statement.h"
#include "library/literal_statement.h"
#include "library/media_database.h"
#include "library/media_database_errors.h"
#include "library/media_db_transaction.h"
#include "library/sql_quote.h"

namespace {

// Columns 0 to 7 in the order read_container_row reads them by position; get_container appends a
// ninth column, index 8.
const char* const container_columns =
    "select ID, TYPE, NAME, PARENT, USER_THUMB, MIME_TYPE, LAST_MODIFICATION, VERSION";

}  // namespace

// Reads by column position, so the query must start with container_columns. A NULL USER_THUMB or
// VERSION reads as 0 through the default passed. At the end of the result it returns false and
// leaves out untouched.
bool media_database::read_container_row(CppSQLite3Query& q, container& out) {
    try {
        if (q.eof()) return false;
        out.id = q.getInt64Field(0);
        out.type = q.getIntField(1);
        out.name = q.getStringField(2);
        out.parent = q.getStringField(3);
        out.user_thumbnail = q.getIntField(4, 0) != 0;
        out.mime_type = q.getStringField(5);
        out.last_modification = static_cast<int32_t>(q.getInt64Field(6));
        out.version = q.getIntField(7, 0);
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::get_container(int64_t id, container& out, bool with_data) {
    try {
        // Kept compiled on the connection without database_lock: the
        // navigation reads the containers of a path for every page.
        literal_statement st(
            get_literal_statement(std::string(container_columns) +
                                  (with_data ? ", DATA" : ", case typeof(DATA) when 'null' then 0 else 1 end") +
                                  " from CONTAINER where ID=?"));
        st->bind(1, id);
        CppSQLite3Query q = st->execQuery();
        if (q.eof() || !read_container_row(q, out)) return false;
        if (with_data) {
            int length = 0;
            const unsigned char* bytes = q.getBlobField(8, length);
            // Without bytes only has_data is cleared; bytes set on out earlier are not reset.
            if (bytes) {
                out.set_data(bytes, static_cast<std::size_t>(length));
                out.data_size = length;
                out.has_data = true;
            } else {
                out.has_data = false;
            }
        } else {
            out.has_data = q.getIntField(8, 0) != 0;
        }
        return true;
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::find_container(int32_t type, const std::string& name, const std::string& parent, container& out) {
    if (name.empty()) return false;
    try {
        // The text has two forms, with and without the PARENT test, so each is cached as its own
        // statement; parameter 3 is bound only in the form that has it.
        database_statement st(get_statement(std::string(container_columns) + " from CONTAINER where TYPE=? and NAME=?" +
                                            (parent.empty() ? "" : " and PARENT=?")));
        st->bind(1, static_cast<int>(type));
        st->bind(2, name);
        if (!parent.empty()) st->bind(3, parent);
        CppSQLite3Query q = st->execQuery();
        return read_container_row(q, out);
    }
    MEDIA_DB_CATCH(return false)
}

int64_t media_database::insert_container(int32_t type, const std::string& name, const std::string& parent, int64_t id) {
    try {
        // A literal statement, with texts written in only through sql_quote. For id -1, NULL lets
        // SQLite choose the new row id; for an existing id, "replace" drops the old row, thumbnail
        // included. lastRowId then returns the id used, e.g. 42 for id 42.
        db_.execDML("insert or replace into CONTAINER values(" + (id == -1 ? std::string("NULL") : std::to_string(id)) +
                    ", " + std::to_string(type) + ", " + sql_quote(name) + ", " + sql_quote(parent) +
                    ", NULL, NULL, NULL, NULL, 1);");
        return db_.lastRowId();
    }
    MEDIA_DB_CATCH(return -1)
}

bool media_database::set_container_thumbnail(int64_t id, bool user_thumbnail, const std::string& mime_type,
                                             const void* data, std::size_t size) {
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        // The blob is bound with an int length, so a larger size is refused before the transaction
        // begins; MEDIA_DB_CATCH turns the length_error into false.
        if (size > static_cast<std::size_t>(INT_MAX)) throw std::length_error("thumbnail too large");
        transaction.begin();
        {
            database_statement st(get_statement(
                "update CONTAINER set MIME_TYPE=?, DATA=?, LAST_MODIFICATION=?, USER_THUMB=? where ID=?"));
            st->bind(1, mime_type);
            st->bind(2, static_cast<const unsigned char*>(data), static_cast<int>(size));
            st->bind(3, static_cast<int64_t>(std::time(nullptr)));
            st->bind(4, user_thumbnail ? 1 : 0);
            st->bind(5, id);
            st->execQuery();
            // The version is raised in the same transaction as the picture, so both change
            // together or neither does.
            bump_container_version(id);
        }
        transaction.end(true);
        // end(true) commits; a failed commit leaves nothing changed and returns false.
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

bool media_database::clear_container_thumbnail(int64_t id) {
    // -1 names no row: true without opening a transaction.
    if (id == -1) return true;
    media_db_transaction transaction(*this);  // the write lock before database_lock
    try {
        transaction.begin();
        {
            database_statement st(get_statement(
                "update CONTAINER set MIME_TYPE=NULL, DATA=NULL, LAST_MODIFICATION=NULL, USER_THUMB=0 where ID=?"));
            st->bind(1, id);
            st->execQuery();
            bump_container_version(id);
        }
        transaction.end(true);
        return !transaction.commit_failed();
    }
    MEDIA_DB_CATCH(return false)
}

// No handler here: an error reaches the caller's MEDIA_DB_CATCH and rolls back its transaction. An
// id without a row changes nothing.
void media_database::bump_container_version(int64_t id) {
    database_statement st(get_statement("update CONTAINER set VERSION = VERSION+1 where ID = ?"));
    st->bind(1, id);
    st->execQuery();
}
