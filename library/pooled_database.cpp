/*
 * Borrows a pooled connection for the scope, with a closed media_database in its place when the
 * pool gives none.
 */
#include "library/pooled_database.h"

#include "library/media_database_pool.h"

pooled_database::pooled_database(const std::string& path) : db_(media_database_pool::instance().acquire(path)) {
    if (!db_) db_ = std::make_unique<media_database>();
}

pooled_database::~pooled_database() {
    // A closed connection is not given back; it is destroyed with db_.
    if (db_->is_open()) media_database_pool::instance().release(std::move(db_));
}
