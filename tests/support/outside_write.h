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

}  // namespace kr_test
