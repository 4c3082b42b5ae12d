#include "library/media_db_snapshot.h"

#include "library/media_database.h"

media_db_snapshot::media_db_snapshot(media_database& db) : db_(db) {}

media_db_snapshot::~media_db_snapshot() {
    if (!active_) return;
    try {
        db_.connection().execDML("commit transaction;");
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
        connection.execDML("begin deferred transaction;");
        active_ = true;
    } catch (...) {
    }
}
