// The SQLite wrapper, the connection's statement cache, the error
// convention, transactions and two connections on one file.
#include <atomic>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "library/another_programs_lock.h"
#include "library/database_lock.h"
#include "library/database_statement.h"
#include "library/literal_statement.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "library/sql_quote.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::media_db_test;

// The message of the wrapper exception that `f` throws ("" when none).
template <class F>
std::string thrown(F f) {
    try {
        f();
    } catch (const CppSQLite3Exception& e) {
        return std::to_string(e.errorCode()) + " " + e.errorMessage();
    }
    return "";
}

TEST(SqlQuote, DoublesQuotesAndEnclosesText) {
    EXPECT_EQ("'it''s'", sql_quote("it's"));
    EXPECT_EQ("''", sql_quote(""));
    EXPECT_EQ("''''''", sql_quote("''"));
    EXPECT_EQ("'Les Étoiles'", sql_quote("Les Étoiles"));
}

TEST(SqlQuote, QuotedTextIsOneValueInSqlite) {
    CppSQLite3DB raw;
    raw.open(":memory:");
    for (const std::string value : {"it's", "'); drop table x; --", "a\"b", "\\'", ""}) {
        CppSQLite3Query q = raw.execQuery("select " + sql_quote(value) + ";");
        EXPECT_EQ(value, q.getStringField(0)) << value;
    }
}

TEST(CppSQLite3Exception, NamesCodesAndFormatsMessages) {
    const std::pair<int, const char*> names[] = {
        {0, "SQLITE_OK"},          {1, "SQLITE_ERROR"},       {5, "SQLITE_BUSY"},    {14, "SQLITE_CANTOPEN"},
        {19, "SQLITE_CONSTRAINT"}, {25, "SQLITE_RANGE"},      {26, "UNKNOWN_ERROR"}, {100, "SQLITE_ROW"},
        {101, "SQLITE_DONE"},      {1000, "CPPSQLITE_ERROR"}, {-1, "UNKNOWN_ERROR"}, {517, "UNKNOWN_ERROR"},
    };
    for (const auto& n : names) EXPECT_STREQ(n.second, CppSQLite3Exception::errorCodeAsString(n.first)) << n.first;
    EXPECT_EQ("SQLITE_ERROR[1]: no such table: MEDIA", CppSQLite3Exception(1, "no such table: MEDIA").errorMessage());
    EXPECT_EQ("SQLITE_BUSY[5]: ", CppSQLite3Exception(5, static_cast<const char*>(nullptr)).errorMessage());
}

TEST(CppSQLite3DB, WrapperErrorsCarryCode1000) {
    CppSQLite3DB raw;
    EXPECT_EQ("1000 CPPSQLITE_ERROR[1000]: Database not open", thrown([&] { raw.execDML("select 1;"); }));
    raw.open(":memory:");
    raw.execDML("create table T(A integer, B text);");
    EXPECT_EQ("1000 CPPSQLITE_ERROR[1000]: Invalid scalar query", thrown([&] { raw.execScalar("select A from T;"); }));
    raw.execDML("insert into T values(7, 'x');");
    EXPECT_EQ(7, raw.execScalar("select A from T;"));
    EXPECT_EQ(0, raw.execScalar("select B from T;"));  // not a number
    EXPECT_EQ(0, raw.execScalar("select NULL;"));

    CppSQLite3Query q = raw.execQuery("select A, B from T;");
    EXPECT_EQ("1000 CPPSQLITE_ERROR[1000]: Invalid field name requested", thrown([&] { q.getIntField("a"); }));
    EXPECT_EQ("1000 CPPSQLITE_ERROR[1000]: Invalid field index requested", thrown([&] { q.getIntField(2); }));
    EXPECT_EQ(7, q.getIntField("A"));
    EXPECT_STREQ("x", q.getStringField("B"));
    q.finalize();
    EXPECT_EQ("1000 CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer", thrown([&] { q.getIntField(0); }));

    EXPECT_EQ("1 SQLITE_ERROR[1]: no such table: MISSING", thrown([&] { raw.execQuery("select * from MISSING;"); }));
}

TEST(CppSQLite3DB, OpeningAFolderFailsWithCantOpen) {
    kr_test::temp_folder tmp;
    CppSQLite3DB raw;
    EXPECT_EQ(0u, thrown([&] { raw.open(tmp.path()); }).find("14 SQLITE_CANTOPEN[14]: "));
    EXPECT_FALSE(raw.is_open());
}

TEST(CppSQLite3Statement, IdsAboveThirtyTwoBitsBindAndReadWhole) {
    CppSQLite3DB raw;
    raw.open(":memory:");
    raw.execDML("create table T(ID integer);");
    CppSQLite3Statement insert = raw.compileStatement("insert into T values(?);");
    const int64_t big = (int64_t(1) << 32) + 5;
    insert.bind(1, big);
    insert.execQuery();
    CppSQLite3Statement select = raw.compileStatement("select ID from T where ID=?;");
    select.bind(1, big);
    CppSQLite3Query q = select.execQuery();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(big, q.getInt64Field(0));
}

TEST_F(media_db_test, StatementCacheKeysOnExactTextAndSurvivesFailedSteps) {
    const std::size_t before = db.cached_statement_count();
    CppSQLite3Statement& a = db.get_statement("select count(*) from MEDIA");
    EXPECT_EQ(&a, &db.get_statement("select count(*) from MEDIA"));
    EXPECT_NE(&a, &db.get_statement("SELECT count(*) from MEDIA"));
    EXPECT_NE(&a, &db.get_statement("select count(*)  from MEDIA"));
    EXPECT_EQ(before + 3, db.cached_statement_count());

    // A text that does not compile throws and is not cached.
    EXPECT_EQ("1 SQLITE_ERROR[1]: no such table: NOPE", thrown([&] { db.get_statement("select * from NOPE"); }));
    EXPECT_EQ(before + 3, db.cached_statement_count());

    // A step that fails resets the statement, which stays usable.
    CppSQLite3Statement& check = db.get_statement("select containers_first(?)");
    {
        database_statement st(check);
        st->bind(1, 99);
        EXPECT_NE("", thrown([&] { st->execQuery(); }));
    }
    {
        database_statement st(check);
        st->bind(1, 5);
        EXPECT_EQ(1, st->execQuery().getIntField(0));
    }

    // Closing empties the cache; reopening compiles again.
    db.close();
    EXPECT_EQ(0u, db.cached_statement_count());
    ASSERT_TRUE(db.open(db_path(), false, false));
    EXPECT_EQ(0u, db.cached_statement_count());
    EXPECT_EQ(1, db.count_media_of_type(object_type_container));
    EXPECT_EQ(1u, db.cached_statement_count());
}

// Literal texts: the same text runs its kept statement again (and sees the
// rows as they are now), the least recently used text goes when the cache is
// full, an abandoned query leaves no read snapshot behind, and no lock is
// taken.
TEST_F(media_db_test, LiteralStatementsAreKeptPerTextAndResetWhenDone) {
    db.execute_query("create table T (ID integer)").finalize();
    auto count = [&] {
        literal_statement st(db.get_literal_statement("select count(*) from T where ID >= 0"));
        return st->execQuery().getIntField(0);
    };
    CppSQLite3Statement& first = db.get_literal_statement("select count(*) from T where ID >= 0");
    EXPECT_EQ(0, count());
    db.execute_query("insert into T values (1)").finalize();
    EXPECT_EQ(1, count());
    EXPECT_EQ(&first, &db.get_literal_statement("select count(*) from T where ID >= 0"));

    // Full: the text used least recently is compiled again, the others kept.
    for (std::size_t i = 1; i < media_database::literal_cache_size; ++i)
        db.get_literal_statement("select " + std::to_string(i));
    CppSQLite3Statement& kept = db.get_literal_statement("select 1");
    db.get_literal_statement("select count(*) from T where ID >= 0");  // the oldest now: "select 2"
    db.get_literal_statement("select 'new'");
    EXPECT_EQ(&kept, &db.get_literal_statement("select 1"));

    // A query left half read: once its literal_statement ends, another
    // connection can checkpoint the whole log (no snapshot held open).
    db.execute_query("insert into T values (2)").finalize();
    {
        literal_statement st(db.get_literal_statement("select ID from T where ID >= 0"));
        CppSQLite3Query q = st->execQuery();
        ASSERT_FALSE(q.eof());
        EXPECT_FALSE(database_lock_held_here());  // not held by the statement
    }
    media_database other;
    ASSERT_TRUE(other.open(db_path(), false, false));
    other.execute_query("insert into T values (3)").finalize();
    CppSQLite3Query checkpoint = other.execute_query("pragma wal_checkpoint(PASSIVE)");
    EXPECT_EQ(checkpoint.getIntField(1), checkpoint.getIntField(2)) << "a reader still holds part of the log";
}

TEST_F(media_db_test, DatabaseStatementHoldsTheProcessLockUntilItEnds) {
    std::atomic<bool> other_got_lock{false};
    std::thread other;
    {
        database_statement st(db.get_statement("select count(*) from MEDIA"));
        other = std::thread([&] {
            database_lock_guard guard;
            other_got_lock = true;
        });
        // Re-entrant for this thread.
        database_statement nested(db.get_statement("select count(*) from CONTAINER"));
        EXPECT_FALSE(other_got_lock.load());
    }
    other.join();
    EXPECT_TRUE(other_got_lock.load());
}

TEST_F(media_db_test, OperationErrorsAreLoggedWithCodeAndMessage) {
    kr_test::log_file log;
    db.connection().execDML("drop table MEDIA;");
    media_item out;
    EXPECT_FALSE(db.get_media(1000, out));
    EXPECT_TRUE(log.contains("SQLite error 1: SQLITE_ERROR[1]: no such table: MEDIA")) << log.text();
    EXPECT_EQ(0, db.count_media_of_type(1));
    EXPECT_EQ(-1, db.find_album_first_item("x", ""));
    EXPECT_EQ(3, log.count("SQLite error 1: SQLITE_ERROR[1]: no such table: MEDIA"));
}

TEST_F(media_db_test, TransactionRollsBackUnlessCommitted) {
    {
        media_db_transaction tr(db);
        tr.begin();
        EXPECT_TRUE(tr.active());
        add("/m/a.mp3", object_type_audio_track);
    }
    EXPECT_EQ(1, scalar("select count(*) from MEDIA"));
    {
        media_db_transaction tr(db);
        tr.begin();
        add("/m/a.mp3", object_type_audio_track);
        tr.end(false);
        EXPECT_FALSE(tr.active());
    }
    EXPECT_EQ(1, scalar("select count(*) from MEDIA"));
}

TEST_F(media_db_test, NestedTransactionStaysInactiveAndOuterDecides) {
    media_db_transaction outer(db);
    outer.begin();
    add("/m/a.mp3", object_type_audio_track);
    {
        media_db_transaction inner(db);
        inner.begin();
        EXPECT_FALSE(inner.active());
        add("/m/b.mp3", object_type_audio_track);
        EXPECT_EQ(0, inner.end(true));
    }
    // Nothing is visible to another connection before the outer commit.
    media_database other;
    ASSERT_TRUE(other.open(db_path(), false, false));
    EXPECT_EQ(1, scalar(other, "select count(*) from MEDIA"));
    outer.end(true);
    EXPECT_FALSE(outer.commit_failed());
    EXPECT_EQ(3, scalar(other, "select count(*) from MEDIA"));
}

TEST_F(media_db_test, FailedCommitRollsBackAndLaterWritesAreKept) {
    // A deferred foreign key makes COMMIT itself fail (SQLite then keeps the
    // transaction open, as it does for a busy file).
    db.connection().execDML(
        "pragma foreign_keys=ON; create table P(ID integer primary key);"
        "create table C(P_ID integer references P(ID) deferrable initially deferred);");
    kr_test::log_file log;
    {
        media_db_transaction tr(db);
        tr.begin();
        ASSERT_TRUE(tr.active());
        db.connection().execDML("insert into C values(42);");
        add("/m/lost.mp3", object_type_audio_track);
        EXPECT_EQ(0, tr.end(true));
        EXPECT_TRUE(tr.commit_failed());
    }
    EXPECT_FALSE(db.connection().inTransaction());
    EXPECT_TRUE(
        log.contains("Database transaction could not be committed and was rolled back: "
                     "SQLITE_CONSTRAINT[19]: FOREIGN KEY constraint failed"))
        << log.text();
    EXPECT_EQ(0, scalar("select count(*) from C"));

    // The connection is back in autocommit mode: later writes reach the file.
    add("/m/kept.mp3", object_type_audio_track);
    media_database other;
    ASSERT_TRUE(other.open(db_path(), false, false));
    media_item found;
    EXPECT_TRUE(other.find_media_by_path("/m/kept.mp3", -1, found));
    EXPECT_FALSE(other.find_media_by_path("/m/lost.mp3", -1, found));
}

class BusyDatabaseTest : public media_db_test {
protected:
    void SetUp() override {
        CppSQLite3DB::set_default_busy_timeout(200);
        media_db_test::SetUp();
    }
    void TearDown() override {
        CppSQLite3DB::set_default_busy_timeout(60000);
        // A hold a test met is over for the process.
        another_programs_lock::let_go(db_path());
    }
};

TEST_F(BusyDatabaseTest, WriterFailsAfterTheBusyTimeOutWhileReadersGoOn) {
    add("/m/a.mp3", object_type_audio_track);
    media_database other;
    ASSERT_TRUE(other.open(db_path(), false, false));
    EXPECT_EQ(200, other.connection().busyTimeout());

    media_db_transaction tr(db);
    tr.begin();
    ASSERT_TRUE(tr.active());
    add("/m/b.mp3", object_type_audio_track);

    kr_test::log_file log;
    // Readers do not wait for the writer (WAL) and see the last commit.
    std::vector<media_item> rows;
    EXPECT_TRUE(other.get_folder_media("/m", -1, rows));
    EXPECT_EQ(std::vector<std::string>{"/m/a.mp3"}, paths(rows));
    // A writer waits for the time-out, then fails.
    media_item c = item("/m/c.mp3", object_type_audio_track);
    EXPECT_FALSE(other.insert_media(c, 1));
    EXPECT_TRUE(log.contains("SQLite error 5: SQLITE_BUSY[5]: database is locked")) << log.text();
    // A transaction of the other connection cannot begin either: its
    // operation ends there.
    media_db_transaction blocked(other);
    EXPECT_THROW(blocked.begin(), CppSQLite3Exception);
    EXPECT_FALSE(blocked.active());

    tr.end(true);
    EXPECT_TRUE(other.insert_media(c, 1));
    EXPECT_EQ(4, scalar(other, "select count(*) from MEDIA"));
}

// A write beside another program's open write transaction (a person's
// sqlite3 shell after "BEGIN IMMEDIATE; UPDATE ..."): every operation that
// begins a transaction gives up within the connection's patience for
// another program, long before the busy time-out, with nothing changed, and
// never waits for that program while it holds database_lock (which would
// keep every other connection's statements waiting behind it).
TEST_F(BusyDatabaseTest, WritesBesideAnotherProgramsHoldChangeNothingAndNeverWaitInsideTheStatementLock) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const int64_t album = db.insert_container(object_type_music_album, "Arrival", "ABBA");
    const unsigned char mine[] = {1, 2, 3};
    ASSERT_TRUE(db.save_thumbnail(id, true, "image/jpeg", mine, sizeof mine));
    ASSERT_TRUE(db.set_container_thumbnail(album, true, "image/jpeg", mine, sizeof mine));
    const std::string library =
        "select (select group_concat(ID || hex(DATA)) from THUMBNAIL), (select group_concat(ID || VERSION) from MEDIA),"
        " (select group_concat(ID || ifnull(hex(DATA), '-') || VERSION) from CONTAINER)";
    const std::string before = text(library);
    media_item row;
    ASSERT_TRUE(db.get_media(id, row));

    const unsigned char made[] = {9};
    const struct {
        const char* name;
        std::function<bool()> write;
    } writes[] = {
        {"save_thumbnail", [&] { return db.save_thumbnail(id, false, "image/png", made, sizeof made); }},
        {"delete_thumbnail", [&] { return db.delete_thumbnail(id); }},
        {"set_container_thumbnail",
         [&] { return db.set_container_thumbnail(album, false, "image/png", made, sizeof made); }},
        {"delete_media", [&] { return db.delete_media(row); }},
        {"clear_thumbnails", [&] { return db.clear_thumbnails(true); }},
    };
    kr_test::outside_hold program(db_path(), kr_test::outside_hold::write);
    // The server's busy time-out, not the fixture's short one.
    constexpr int busy_timeout_ms = 20000;
    db.connection().setBusyTimeout(busy_timeout_ms);
    bool waited_inside_the_lock = false;
    db.connection().set_give_up([&] {
        waited_inside_the_lock = waited_inside_the_lock || database_lock_held_here();
        return false;
    });
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        db.connection().forget_refusal();
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(w.write());
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(busy_timeout_ms));
        EXPECT_FALSE(waited_inside_the_lock);
        EXPECT_TRUE((db.connection().refusal() == lock_refusal::another_program));
        EXPECT_FALSE(db.connection().inTransaction());
        EXPECT_EQ(before, text(library));
    }
    db.connection().set_give_up(nullptr);

    // A statement of the cache that writes without a transaction waits
    // inside database_lock: it gives up at once, however patient its
    // connection is.
    db.connection().set_outside_patience(busy_timeout_ms);
    db.connection().forget_refusal();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(
        {
            database_statement st(db.get_statement("update MEDIA set VERSION = VERSION + 1"));
            st->execQuery();
        },
        CppSQLite3Exception);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(busy_timeout_ms));
    EXPECT_TRUE((db.connection().refusal() == lock_refusal::another_program));
    EXPECT_EQ(before, text(library));

    program.release();
    EXPECT_TRUE(db.save_thumbnail(id, false, "image/png", made, sizeof made));
    EXPECT_NE(before, text(library));
}

// A request's wait for another program's lock lasts its patience, about a
// second and a half, not the program's whole hold: a program that lets go
// three seconds later still finds the request refused, with nothing
// written. A connection as patient as its busy time-out (the media
// crawler's) waits the hold out and writes.
TEST_F(BusyDatabaseTest, ARequestWaitsItsPatienceForAnotherProgramNotItsWholeHold) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const struct {
        const char* name;
        int patience_ms;
        bool written;
    } cases[] = {
        {"a request", CppSQLite3DB::default_outside_patience_ms, false},
        {"the crawler", std::numeric_limits<int>::max(), true},
    };
    const unsigned char made[] = {9};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        another_programs_lock::let_go(db_path());  // what the row before met
        ASSERT_TRUE(db.delete_thumbnail(id));
        media_database request;
        ASSERT_TRUE(request.open(db_path(), false, false));
        request.connection().setBusyTimeout(20000);
        if (c.patience_ms != CppSQLite3DB::default_outside_patience_ms) {
            request.connection().set_outside_patience(c.patience_ms);
        }
        auto program = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
        std::thread letting_go([&] {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            program->release();
        });
        EXPECT_EQ(c.written, request.save_thumbnail(id, false, "image/png", made, sizeof made));
        EXPECT_EQ(!c.written, (request.connection().refusal() == lock_refusal::another_program));
        letting_go.join();
        std::vector<unsigned char> stored;
        EXPECT_EQ(c.written, db.get_thumbnail_data(id, stored));
    }
}

// Thumbnails asked one after another (a TV filling a grid, each on a
// connection of the pool) while another program keeps a write transaction
// open: the first save waits its patience and is refused; that refusal
// makes the hold known, so each later save, on any connection, is refused
// at the first step of its wait. The log says once that another program
// holds the file, and has no error line for any refusal. Once the program
// lets go, saves are stored again.
TEST_F(BusyDatabaseTest, OnlyTheFirstWriteBesideAnotherProgramsHoldWaitsItsPatience) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const unsigned char made[] = {9};
    kr_test::log_file log;
    auto program = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
    std::vector<int> steps;  // of each save's wait
    std::chrono::steady_clock::duration first{};
    for (int i = 0; i < 6; ++i) {
        media_database request;
        ASSERT_TRUE(request.open(db_path(), false, false));
        request.connection().setBusyTimeout(20000);
        int step = 0;
        request.connection().set_give_up([&] {
            ++step;
            return false;
        });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(request.save_thumbnail(id, false, "image/png", made, sizeof made));
        if (i == 0) first = std::chrono::steady_clock::now() - began;
        EXPECT_TRUE((request.connection().refusal() == lock_refusal::another_program));
        steps.push_back(step);
    }
    EXPECT_GE(first, std::chrono::milliseconds(CppSQLite3DB::default_outside_patience_ms));
    EXPECT_GT(steps[0], 1);
    EXPECT_EQ(std::vector<int>(5, 1), std::vector<int>(steps.begin() + 1, steps.end()));
    EXPECT_TRUE(another_programs_lock::known());
    EXPECT_EQ(1, log.count("is locked by another program:")) << log.text();
    EXPECT_FALSE(log.contains("[ERR]")) << log.text();

    program->release();
    EXPECT_TRUE(db.save_thumbnail(id, false, "image/png", made, sizeof made));
    another_programs_lock::let_go(db_path());
    EXPECT_EQ(1, log.count("is no longer locked")) << log.text();
}

// A begin where a refusal is an answer (the server's changes of the
// shares): false when refused, with an error line unless the lock was
// another program's (whoever answers says the library is locked).
TEST_F(BusyDatabaseTest, ATriedBeginSaysAnErrorUnlessAnotherProgramHeldTheLock) {
    enum holder { nobody, own_transaction, another_program };
    const struct {
        holder held_by;
        bool begun;
        int error_lines;
    } cases[] = {{nobody, true, 0}, {own_transaction, false, 1}, {another_program, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held_by);
        another_programs_lock::let_go(db_path());
        media_db_transaction own(db);
        std::unique_ptr<kr_test::outside_hold> program;
        if (c.held_by == own_transaction) own.begin();
        if (c.held_by == another_program) {
            program = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
        }
        media_database other;
        ASSERT_TRUE(other.open(db_path(), false, false));
        kr_test::log_file log;
        media_db_transaction tried(other);
        EXPECT_EQ(c.begun, tried.try_begin());
        EXPECT_EQ(c.begun, tried.active());
        EXPECT_EQ(c.error_lines, log.count("[ERR]")) << log.text();
        EXPECT_EQ(c.error_lines, log.count("SQLite error 5: SQLITE_BUSY[5]")) << log.text();
    }
}

// A transaction that cannot begin ends its operation: its statements never
// run one by one without it, so a replacement whose insert fails cannot
// have deleted the stored picture before.
TEST_F(BusyDatabaseTest, ARefusedBeginKeepsTheStoredPicture) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const unsigned char mine[] = {1, 2, 3};
    ASSERT_TRUE(db.save_thumbnail(id, true, "image/jpeg", mine, sizeof mine));
    db.connection().execDML(
        "create trigger no_new_picture before insert on THUMBNAIL begin select raise(abort, 'refused'); end;");

    // Another connection of the server holds the write lock and lets go of
    // it just as the wait of the begin is given up (its thread stops).
    media_database other;
    ASSERT_TRUE(other.open(db_path(), false, false));
    media_db_transaction holder(other);
    holder.begin();
    ASSERT_TRUE(holder.active());
    db.connection().set_give_up([&] {
        holder.end(false);
        return true;
    });
    const unsigned char made[] = {9};
    EXPECT_FALSE(db.save_thumbnail(id, false, "image/png", made, sizeof made));
    db.connection().set_give_up(nullptr);
    std::vector<unsigned char> stored;
    ASSERT_TRUE(db.get_thumbnail_data(id, stored));
    EXPECT_EQ(std::vector<unsigned char>(mine, mine + sizeof mine), stored);
}

// A wait for another connection's write lock ends as soon as it is given
// up, whichever says so: the connection's own test (its thread is asked to
// stop), the process (the server stops), or a hold by another program that
// is known already; or when the time-out is over. The statement fails with
// SQLITE_BUSY, and the refusal is the connection's result. It is told as
// another program's (the connection's refusal(), recorded by the thread's
// watch) only when another process held the lock: a wait behind this process's own
// transaction is never one, and a known hold does not end it (it waits for
// the transaction, up to its time-out).
TEST_F(BusyDatabaseTest, AWaitForALockEndsWhenItIsGivenUpAndIsAnotherProgramsOnlyWhenItHeldTheLock) {
    enum source { own_test, process, known_hold, time_out };
    const struct {
        bool outside;  // another program holds the lock, else a transaction of ours
        source ends_by;
        bool refused;
    } cases[] = {
        {true, own_test, true},  {true, process, true},  {true, known_hold, true},   {true, time_out, true},
        {false, own_test, true}, {false, process, true}, {false, known_hold, false}, {false, time_out, true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "outside " << c.outside << ", ends by " << c.ends_by);
        const std::string path = "/waiting" + std::to_string(++row) + "/";
        media_database other;
        ASSERT_TRUE(other.open(db_path(), false, false));
        // Longer than the test may last, but for the time-out's own row.
        if (c.ends_by != time_out) other.connection().setBusyTimeout(600000);
        std::atomic<bool> give_up{false};
        other.connection().set_give_up([&] { return give_up.load(); });

        std::unique_ptr<kr_test::outside_hold> program;
        media_db_transaction own(db);
        if (c.outside) {
            program = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
        } else {
            own.begin();
            ASSERT_TRUE(own.active());
        }
        std::atomic<bool> done{false};
        int code = 0;
        bool watched = false;
        std::thread waiting([&] {
            const lock_refusal_watch watch;
            try {
                other.connection().execDML("insert into MEDIA_PATH(PATH) values ('" + path + "');");
            } catch (const CppSQLite3Exception& e) {
                code = e.errorCode();
            }
            watched = watch.met();
            done = true;
        });
        if (c.ends_by != time_out) {
            EXPECT_FALSE(kr_test::wait_until([&] { return done.load(); }, 300));  // it waits
        }
        switch (c.ends_by) {
            case own_test:
                give_up = true;
                break;
            case process:
                CppSQLite3DB::give_up_waits(true);
                break;
            case known_hold:
                another_programs_lock::met(db_path());
                break;
            case time_out:
                break;
        }
        // A wait that is not refused goes on while the lock is held.
        EXPECT_EQ(c.refused, kr_test::wait_until([&] { return done.load(); }, c.refused ? 30000 : 1000));
        // Lets a wait that was not given up end too.
        if (program) program->release();
        if (own.active()) own.end(false);
        waiting.join();
        CppSQLite3DB::give_up_waits(false);
        another_programs_lock::let_go(db_path());
        EXPECT_EQ(c.refused ? 5 : 0, code);  // SQLITE_BUSY
        EXPECT_EQ(c.refused, other.connection().lock_refused());
        EXPECT_EQ(c.refused && c.outside, (other.connection().refusal() == lock_refusal::another_program));
        EXPECT_EQ(c.refused && c.outside, watched);
        EXPECT_EQ(c.refused ? 0 : 1, scalar("select count(*) from MEDIA_PATH where PATH='" + path + "'"));
        other.connection().forget_refusal();
        EXPECT_FALSE(other.connection().lock_refused());
        EXPECT_EQ(lock_refusal::none, other.connection().refusal());
    }
}

// A connection that closes while its thread stops does not wait for
// another program's write lock to purge the thumbnails of removed rows:
// they stay (they are never read) until a later close with the purge.
TEST_F(BusyDatabaseTest, APurgeThatMeetsALockAtAStopIsLeftToALaterClose) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const unsigned char jpeg[] = {1, 2, 3};
    db.save_thumbnail(id, false, "image/jpeg", jpeg, sizeof jpeg);
    db.delete_media_by_path("/m/a.jpg", 1);

    media_database stopping;
    ASSERT_TRUE(stopping.open(db_path(), false, true));
    stopping.connection().setBusyTimeout(600000);
    stopping.connection().set_give_up([] { return true; });  // its thread was asked to stop
    {
        media_db_transaction writer(db);
        writer.begin();
        ASSERT_TRUE(writer.active());
        kr_test::log_file log;
        stopping.close();
        EXPECT_TRUE(log.contains("the thumbnails of removed items are deleted at a later close")) << log.text();
        EXPECT_FALSE(log.contains("SQLite error")) << log.text();
        writer.end(false);
    }
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL"));
    ASSERT_TRUE(stopping.open(db_path(), false, true));
    stopping.close();
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
}

TEST_F(media_db_test, ReopeningOnAnotherPathClosesTheFirstAndPurgesByTheNewFlag) {
    const int64_t id = add("/m/a.jpg", object_type_picture);
    const unsigned char jpeg[] = {1, 2, 3};
    db.save_thumbnail(id, false, "image/jpeg", jpeg, sizeof jpeg);
    db.delete_media_by_path("/m/a.jpg", 1);
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL"));

    ASSERT_TRUE(db.open(tmp.file("second.db"), true, true));  // purges the first file on close
    EXPECT_EQ(tmp.file("second.db"), db.path());
    db.close();
    EXPECT_FALSE(db.is_open());
    ASSERT_TRUE(db.open(db_path(), false, false));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
}

TEST_F(media_db_test, ConnectionsUseWriteAheadLogging) {
    EXPECT_EQ("wal", text("pragma journal_mode;"));
    EXPECT_EQ(1, scalar("pragma synchronous;"));  // NORMAL
    EXPECT_EQ(60000, db.connection().busyTimeout());
}

}  // namespace
