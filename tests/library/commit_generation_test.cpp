// The commit count that lets readers share what they derived from the
// library: every commit of any connection moves it once it has taken
// place, reads never do, and a file that is not in WAL mode says so.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "library/commit_generation.h"
#include "library/media_database.h"
#include "library/pooled_database.h"
#include "tests/library/media_db_fixture.h"

namespace {

using commit_generation_test = kr_test::media_db_test;

TEST_F(commit_generation_test, EveryCommitOfAnyConnectionMovesItReadsNever) {
    ASSERT_TRUE(db.in_wal_mode());
    pooled_database reader(db_path());
    ASSERT_TRUE(reader.is_open());
    EXPECT_TRUE(reader->in_wal_mode());

    uint64_t before = commit_generation();
    media_item root;
    EXPECT_TRUE(reader->get_media(1000, root));
    EXPECT_EQ(scalar(*reader, "select count(*) from MEDIA"), 1);
    EXPECT_EQ(commit_generation(), before) << "reads commit nothing";

    // A statement in autocommit mode, then a transaction of two.
    db.connection().execDML("update MEDIA set TITLE='a' where ID=1000;");
    EXPECT_GT(commit_generation(), before);
    before = commit_generation();
    db.connection().execDML("begin immediate transaction;");
    db.connection().execDML("update MEDIA set TITLE='b' where ID=1000;");
    db.connection().execDML("update MEDIA set TITLE='c' where ID=1000;");
    EXPECT_EQ(commit_generation(), before) << "not before the commit has taken place";
    db.connection().execDML("commit;");
    EXPECT_GT(commit_generation(), before);
    // What the count promised: the other connection reads the commit.
    EXPECT_EQ(scalar(*reader, "select count(*) from MEDIA where TITLE='c'"), 1);

    // A rolled back transaction leaves it.
    before = commit_generation();
    db.connection().execDML("begin immediate transaction;");
    db.connection().execDML("update MEDIA set TITLE='d' where ID=1000;");
    db.connection().execDML("rollback;");
    EXPECT_EQ(commit_generation(), before);
}

// The hook that counts also checkpoints the log as SQLite's own does:
// many commits leave no log that grows without end.
TEST_F(commit_generation_test, TheLogIsStillCheckpointed) {
    const int64_t page = scalar("pragma page_size;");
    const int commits = 3 * auto_checkpoint_pages;
    db.connection().execDML("create table PAD (X blob);");
    for (int i = 0; i < commits; ++i) db.connection().execDML("insert into PAD values (randomblob(3000));");
    std::FILE* log = std::fopen((db_path() + "-wal").c_str(), "rb");
    ASSERT_NE(log, nullptr);
    std::fseek(log, 0, SEEK_END);
    const long size = std::ftell(log);
    std::fclose(log);
    // Each commit adds a page of its own to the log (a frame: the page and
    // its 24-byte header): without checkpoints it would hold all of them.
    EXPECT_LT(size, 2 * auto_checkpoint_pages * (page + 24) + 32);
}

// A file that stays in its rollback journal mode does not count commits:
// it must say so, so that nobody relies on the count for it.
TEST_F(commit_generation_test, AFileOutsideWalModeSaysSo) {
    db.close();
    {
        media_database plain;
        ASSERT_TRUE(plain.open(db_path(), false, false));
        plain.connection().execQuery("pragma journal_mode=DELETE;");
        plain.close();
    }
    media_database reader;
    ASSERT_TRUE(reader.open_reader(db_path()));
    EXPECT_FALSE(reader.in_wal_mode());
}

}  // namespace
