#include "library/media_db_snapshot.h"

#include "library/literal_statement.h"
#include "library/media_database.h"

namespace {

// Runs one of the statements that begin and end the snapshot, kept
// compiled on the connection (these run twice for every page).
void run_kept(media_database& db, const char* sql) {
    literal_statement st(db.get_literal_statement(sql));
    st->execQuery();
}

}  // namespace

media_db_snapshot::media_db_snapshot(media_database& db) : db_(db) {}

media_db_snapshot::~media_db_snapshot() {
    if (!active_) return;
    try {
        run_kept(db_, "commit transaction;");
    } catch (...) {
        // A read transaction ends with any statement that ends it.
        try {
            db_.connection().execDML("rollback transaction;");
        } catch (...) {
        }
    }
}

void media_db_snapshot::begin() {
    CppSQLite3DB& connection = db_.connection();
    if (active_ || !connection.is_open() || connection.inTransaction()) return;
    try {
        run_kept(db_, "begin deferred transaction;");
        active_ = true;
    } catch (...) {
    }
}

std::optional<library_state> media_db_snapshot::state() {
    if (!active_) return std::nullopt;
    try {
        literal_statement st(db_.get_literal_statement("select EPOCH, CHANGES from LIBRARY_STATE where ID=1;"));
        CppSQLite3Query q = st->execQuery();
        if (q.eof()) return std::nullopt;
        return library_state{q.getInt64Field(0), q.getInt64Field(1), db_.file_device(), db_.file_inode()};
    } catch (...) {
        return std::nullopt;
    }
}
