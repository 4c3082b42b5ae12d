// The pool of reader connections: a connection comes back with its
// statement cache, never with a transaction left open, and never for a file
// that was replaced or for another library; the waiting ones stay open
// while the server is idle.
#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "library/media_database_pool.h"
#include "library/pooled_database.h"
#include "runtime/memory.h"
#include "tests/library/media_db_fixture.h"

namespace {

using media_db_pool_test = kr_test::media_db_test;

TEST_F(media_db_pool_test, ConnectionsComeBackWithTheirStatementsAndWithoutTransactions) {
    media_database_pool& pool = media_database_pool::instance();
    pool.clear();
    const media_database* first = nullptr;
    {
        pooled_database reader(db_path());
        ASSERT_TRUE(reader.is_open());
        first = &*reader;
        media_item root;
        EXPECT_TRUE(reader->get_media(1000, root));
        // A writer that forgot its transaction: rolled back on the way back.
        reader->connection().execDML("begin immediate transaction;");
        reader->connection().execDML("delete from MEDIA where ID=1000;");
    }
    EXPECT_EQ(1u, pool.idle_count());
    {
        pooled_database again(db_path());
        EXPECT_EQ(first, &*again);                       // the same connection ...
        EXPECT_EQ(1u, again->cached_statement_count());  // ... with its compiled statement
        EXPECT_FALSE(again->connection().inTransaction());
        media_item root;
        EXPECT_TRUE(again->get_media(1000, root)) << "the delete was rolled back";
        // Two at once: the second is a connection of its own.
        pooled_database other(db_path());
        EXPECT_NE(&*again, &*other);
    }
    EXPECT_EQ(2u, pool.idle_count());
    pool.clear();
    EXPECT_EQ(0u, pool.idle_count());
}

// Once the server has gone idle, the waiting connections stay open as they
// were (statements compiled, children listed): the first requests after a
// pause do not open the library anew.
TEST_F(media_db_pool_test, WaitingConnectionsStayOpenAcrossAnIdlePeriod) {
    media_database_pool& pool = media_database_pool::instance();
    pool.clear();
    std::set<const media_database*> waiting;
    {
        pooled_database one(db_path());
        pooled_database two(db_path());
        media_item root;
        ASSERT_TRUE(one->get_media(1000, root));
        ASSERT_TRUE(two->get_media(1000, root));
        waiting = {&*one, &*two};
    }
    ASSERT_EQ(2u, pool.idle_count());
    pt::release_idle_memory();
    EXPECT_EQ(2u, pool.idle_count());
    pooled_database one(db_path());
    pooled_database two(db_path());
    EXPECT_EQ(waiting, (std::set<const media_database*>{&*one, &*two}));
    // Not new connections at the same addresses: their statements are there.
    EXPECT_EQ(1u, one->cached_statement_count());
    EXPECT_EQ(1u, two->cached_statement_count());
}

TEST_F(media_db_pool_test, AReplacedFileOrAnotherLibraryIsOpenedAnew) {
    media_database_pool& pool = media_database_pool::instance();
    pool.clear();
    { pooled_database reader(db_path()); }
    ASSERT_EQ(1u, pool.idle_count());

    // The library moved aside and a new one created at the same path.
    db.close();
    ASSERT_EQ(0, std::rename(db_path().c_str(), tmp.file("old.db").c_str()));
    media_database fresh;
    ASSERT_TRUE(fresh.open(db_path(), true, false));
    fresh.connection().execDML("update MEDIA set TITLE='new' where ID=1000;");
    {
        pooled_database reader(db_path());
        media_item root;
        ASSERT_TRUE(reader->get_media(1000, root));
        EXPECT_EQ("new", root.title);
    }
    EXPECT_EQ(1u, pool.idle_count());

    // Another library: the connections of the first one are closed.
    media_database second;
    ASSERT_TRUE(second.open(tmp.file("second.db"), true, false));
    {
        pooled_database reader(tmp.file("second.db"));
        EXPECT_EQ(0u, pool.idle_count());
    }
    EXPECT_EQ(1u, pool.idle_count());
    pool.clear();
}

TEST_F(media_db_pool_test, AFileThatCannotBeOpenedGivesAClosedConnection) {
    pooled_database reader(tmp.file("missing/folder/media.db"));
    EXPECT_FALSE(reader.is_open());
    media_item root;
    EXPECT_FALSE(reader->get_media(1000, root));
}

}  // namespace
