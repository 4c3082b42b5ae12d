#pragma once
// Runs SQL through a connection of its own made with the plain SQLite API,
// as another program (a person's sqlite3 shell) writes the file.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

namespace kr_test {

inline void outside_write(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(raw);
}

// Another program's connection that holds the file while it lives, in one
// of the shapes a person's sqlite3 shell leaves it:
//   write      "BEGIN IMMEDIATE" and a change, not committed: readers go
//              on (WAL), writers wait;
//   exclusive  "PRAGMA locking_mode=EXCLUSIVE" and a committed change: every
//              other connection is refused, readers too;
//   read       "BEGIN" and a read, not ended: hinders nobody.
// The change is `change` (by default a row of a table of its own).
// commit() ends a write's transaction; release() (or the end of the
// object) lets go.
class outside_hold {
public:
    enum shape { write, exclusive, read };
    outside_hold(const std::string& path, shape held,
                 const std::string& change = "create table if not exists HELD(X); insert into HELD values (1);") {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
        switch (held) {
            case write:
                run("begin immediate; " + change);
                break;
            case exclusive:
                run("pragma locking_mode=EXCLUSIVE; begin immediate; " + change + " commit;");
                break;
            case read:
                run("begin; select count(*) from sqlite_master;");
                break;
        }
    }
    ~outside_hold() { release(); }
    outside_hold(const outside_hold&) = delete;
    outside_hold& operator=(const outside_hold&) = delete;

    void commit() { run("commit;"); }

    void release() {
        if (db_ == nullptr) return;
        if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "rollback;", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

private:
    void run(const std::string& sql) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
    }
    sqlite3* db_ = nullptr;
};

}  // namespace kr_test
