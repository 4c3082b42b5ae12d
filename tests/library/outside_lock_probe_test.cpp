// Whether another program holds the media database, in each shape a
// person's sqlite3 shell leaves it: only the locks that keep a connection
// of ours out count, and only another process's.
#include "library/outside_lock_probe.h"

#include <string>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::outside_hold;

class OutsideLockProbe : public kr_test::temp_folder_test {
protected:
    // A database with one table, in WAL mode or in the rollback journal.
    std::string make_file(bool wal) {
        const std::string path = tmp.file(wal ? "wal.db" : "rollback.db");
        CppSQLite3DB c;
        c.open(path);
        if (wal) c.execDML("pragma journal_mode=WAL;");
        c.execDML("create table T(X);");
        return path;
    }
};

TEST_F(OutsideLockProbe, CountsTheLocksThatKeepAConnectionOutAndOnlyAnotherProcesss) {
    const struct {
        bool wal;
        outside_hold::shape shape;
        outside_lock expected;
    } cases[] = {
        // A reader of a WAL file keeps nobody out; of a rollback file, the writers.
        {true, outside_hold::idle, outside_lock::none},   {true, outside_hold::read, outside_lock::none},
        {true, outside_hold::write, outside_lock::held},  {true, outside_hold::exclusive, outside_lock::held},
        {false, outside_hold::idle, outside_lock::none},  {false, outside_hold::read, outside_lock::held},
        {false, outside_hold::write, outside_lock::held}, {false, outside_hold::exclusive, outside_lock::held},
    };
    const char* const own_sql[] = {"begin immediate; insert into T values (1);",
                                   "pragma locking_mode=EXCLUSIVE; begin immediate; insert into T values (1); commit;",
                                   "begin; select count(*) from T;", "select count(*) from T;"};
    for (const bool wal : {true, false}) {
        const std::string path = make_file(wal);
        EXPECT_EQ(outside_lock::none, outside_lock_probe::check(path));
        for (const auto& c : cases) {
            if (c.wal != wal) continue;
            SCOPED_TRACE(testing::Message() << "wal " << wal << ", shape " << c.shape);
            {
                outside_hold program(path, c.shape, "insert into T values (1);");
                EXPECT_EQ(c.expected, outside_lock_probe::check(path));
            }
            EXPECT_EQ(outside_lock::none, outside_lock_probe::check(path));
            // The same hold by a connection of this process.
            CppSQLite3DB own;
            own.open(path);
            own.execDML(own_sql[c.shape]);
            EXPECT_EQ(outside_lock::none, outside_lock_probe::check(path));
        }
    }
}

// A file that cannot be asked is neither held nor free: said once.
TEST_F(OutsideLockProbe, AFileThatCannotBeAskedIsUnknown) {
    kr_test::log_file log;
    EXPECT_EQ(outside_lock::unknown, outside_lock_probe::check(tmp.file("missing.db")));
    EXPECT_EQ(outside_lock::unknown, outside_lock_probe::check(tmp.file("missing.db")));
    EXPECT_EQ(1, log.count("Cannot tell whether another program holds the media database")) << log.text();
}

}  // namespace
