#pragma once
// A connection of media_database_pool for one scope: taken at construction,
// given back at destruction. When the pool cannot open the file, is_open()
// is false and the connection is a closed media_database (its operations
// fail as on any closed connection, through the error convention).
#include <memory>
#include <string>

#include "library/media_database.h"

class pooled_database {
public:
    explicit pooled_database(const std::string& path);
    virtual ~pooled_database();
    pooled_database(const pooled_database&) = delete;
    pooled_database& operator=(const pooled_database&) = delete;

    bool is_open() const { return db_->is_open(); }
    media_database& operator*() const { return *db_; }
    media_database* operator->() const { return db_.get(); }

private:
    std::unique_ptr<media_database> db_;
};
