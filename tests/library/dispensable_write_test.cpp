// A write that its caller can go without (the container rows a listing
// makes for names it lists first): beside another program's write lock it
// gives up at once, never after a request's patience, and what it met stays
// with it; this server's own lock is waited for as ever.
#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "library/dispensable_write.h"
#include "library/lock_refusal_watch.h"
#include "library/media_db_transaction.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/outside_write.h"
#include "tests/support/wait_until.h"

namespace {

class DispensableWrite : public kr_test::media_db_test {};

// Whose write lock stands: another program's (its sqlite3 shell in
// "BEGIN IMMEDIATE") or a transaction of this server's other connection.
// Either is let go after a second (less than a request's patience for
// another program) unless the write ended first: a write that waited for
// the lock is done after that, a write that gave up was refused before it.
TEST_F(DispensableWrite, GivesUpAtOnceOnlyForAnotherProgramsLockAndKeepsWhatItMet) {
    static_assert(CppSQLite3DB::default_outside_patience_ms > 1000, "the lock goes within the patience");
    for (const bool another_program : {true, false}) {
        SCOPED_TRACE(another_program ? "another program's lock" : "this server's own lock");
        std::unique_ptr<kr_test::outside_hold> program;
        media_database own;
        ASSERT_TRUE(own.open(db_path(), false, false));
        media_db_transaction own_write(own);
        if (another_program) {
            program = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
        } else {
            own_write.begin();
        }
        std::atomic<bool> ended{false};
        std::atomic<bool> let_go{false};
        std::thread holder([&] {
            kr_test::wait_until([&] { return ended.load(); }, 1000);
            let_go = true;
            if (program) program->release();
            if (own_write.active()) own_write.end(false);
        });

        const lock_refusal_watch request;
        bool refused = false;
        bool while_held = false;
        {
            const dispensable_write write(db.connection());
            try {
                db.connection().execDML("begin immediate;");
                db.connection().execDML("rollback;");
            } catch (const CppSQLite3Exception& e) {
                EXPECT_EQ(5, e.errorCode());  // SQLITE_BUSY
            }
            while_held = !let_go;
            ended = true;
            refused = write.refused();
            EXPECT_EQ(another_program, db.connection().refusal() == lock_refusal::another_program);
        }
        holder.join();
        EXPECT_EQ(another_program, refused);
        EXPECT_EQ(another_program, while_held) << "waited for the lock";
        EXPECT_FALSE(request.met()) << "what the write met is its own";
        EXPECT_EQ(CppSQLite3DB::default_outside_patience_ms, db.connection().outside_patience());
        db.connection().forget_refusal();
    }
}

}  // namespace
