#pragma once
// Shared fixture of the media database tests: a temporary folder with a
// database file opened with the schema check, plus helpers to read the file
// directly and to build MEDIA rows.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "library/media_database.h"
#include "tests/support/temp_folder.h"

namespace kr_test {

class media_db_test : public temp_folder_test {
protected:
    void SetUp() override { ASSERT_TRUE(db.open(db_path(), true, false)); }

    std::string db_path() const { return tmp.file("media.db"); }

    // Column 0 of the first row of a query on the fixture's connection.
    int64_t scalar(const std::string& sql) { return scalar(db, sql); }
    static int64_t scalar(media_database& d, const std::string& sql) {
        CppSQLite3Query q = d.connection().execQuery(sql);
        return q.eof() ? -1 : q.getInt64Field(0, -1);
    }
    std::string text(const std::string& sql) {
        CppSQLite3Query q = db.connection().execQuery(sql);
        return q.eof() ? "<no row>" : q.getStringField(0, "<null>");
    }
    // Column 0 of every row.
    std::vector<std::string> texts(const std::string& sql) {
        std::vector<std::string> out;
        for (CppSQLite3Query q = db.connection().execQuery(sql); !q.eof(); q.nextRow()) {
            out.emplace_back(q.getStringField(0, "<null>"));
        }
        return out;
    }

    // A new (not stored) item of the path.
    static media_item item(const std::string& path, int32_t type, const std::string& title = "",
                           int64_t parent = 1000) {
        media_item m;
        m.set_path(path);
        m.type = type;
        m.title = title;
        m.parent_row_id = parent;
        return m;
    }
    // Stores a new item and returns its row id.
    int64_t add(const std::string& path, int32_t type, int64_t share = 1, const std::string& title = "",
                int64_t parent = 1000) {
        media_item m = item(path, type, title, parent);
        EXPECT_TRUE(db.insert_media(m, share));
        return m.row_id;
    }
    static std::vector<std::string> paths(const std::vector<media_item>& items) {
        std::vector<std::string> out;
        for (const media_item& m : items) out.push_back(m.path);
        return out;
    }
    static std::vector<std::string> titles(const std::vector<media_item>& items) {
        std::vector<std::string> out;
        for (const media_item& m : items) out.push_back(m.title);
        return out;
    }

    media_database db;
};

}  // namespace kr_test
