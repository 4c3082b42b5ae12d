// The library state that readers share what they derived from the library
// under: read inside a read transaction it is the state of exactly the rows
// that transaction reads; every change of a table that listings read moves
// it, whichever connection or process commits it; reads, rollbacks and
// changes of other tables never do.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/library_state.h"
#include "library/media_database.h"
#include "library/media_db_snapshot.h"
#include "library/pooled_database.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/outside_write.h"

namespace {

using library_state_test = kr_test::media_db_test;

// The state as a new snapshot on the connection sees it.
std::optional<library_state> state_of(media_database& d) {
    media_db_snapshot snapshot(d);
    snapshot.begin();
    return snapshot.state();
}

using kr_test::outside_write;

TEST_F(library_state_test, EveryChangeOfAListedTableMovesItByAnyWriter) {
    const int64_t row = add("/music/a.mp3", object_type_audio_track, 1, "A");
    pooled_database reader(db_path());
    ASSERT_TRUE(reader.is_open());
    const std::string id = std::to_string(row);
    struct change {
        const char* what;
        std::function<void()> run;
        bool moves;
    };
    const std::vector<change> changes = {
        {"insert MEDIA", [&] { add("/music/b.mp3", object_type_audio_track); }, true},
        {"update MEDIA", [&] { db.connection().execDML("update MEDIA set TITLE='B' where ID=" + id); }, true},
        {"delete MEDIA", [&] { db.connection().execDML("delete from MEDIA where FILENAME='b.mp3'"); }, true},
        {"insert MEDIA_PATH", [&] { db.connection().execDML("insert into MEDIA_PATH(PATH) values ('/x/')"); }, true},
        {"update MEDIA_PATH", [&] { db.connection().execDML("update MEDIA_PATH set ENABLED=0"); }, true},
        {"delete MEDIA_PATH", [&] { db.connection().execDML("delete from MEDIA_PATH"); }, true},
        {"insert MEDIA_SHARE", [&] { db.connection().execDML("insert into MEDIA_SHARE(TYPE) values (2)"); }, true},
        {"update MEDIA_SHARE", [&] { db.connection().execDML("update MEDIA_SHARE set ENABLED=0"); }, true},
        {"delete MEDIA_SHARE", [&] { db.connection().execDML("delete from MEDIA_SHARE"); }, true},
        {"outside update", [&] { outside_write(db_path(), "update MEDIA set TITLE='C' where ID=" + id + ";"); }, true},
        {"outside delete", [&] { outside_write(db_path(), "delete from MEDIA where ID=" + id + ";"); }, true},
        {"a transaction of two",
         [&] {
             db.connection().execDML("begin immediate transaction;");
             add("/music/c.mp3", object_type_audio_track);
             add("/music/d.mp3", object_type_audio_track);
             db.connection().execDML("commit;");
         },
         true},
        {"rolled back",
         [&] {
             db.connection().execDML("begin immediate transaction;");
             db.connection().execDML("delete from MEDIA where ID<>1000");
             db.connection().execDML("rollback;");
         },
         false},
        {"reads",
         [&] {
             media_item m;
             reader->get_media(1000, m);
         },
         false},
        {"a container", [&] { db.insert_container(object_type_music_album, "Album", ""); }, false},
        {"a thumbnail", [&] { db.connection().execDML("insert into THUMBNAIL(ID) values (1000)"); }, false},
    };
    for (const change& c : changes) {
        const std::optional<library_state> before = state_of(*reader);
        ASSERT_TRUE(before) << c.what;
        c.run();
        const std::optional<library_state> after = state_of(*reader);
        ASSERT_TRUE(after) << c.what;
        EXPECT_EQ(after->epoch, before->epoch) << c.what;
        EXPECT_EQ(*after != *before, c.moves) << c.what;
        EXPECT_EQ(state_of(db), after) << c.what << ": every connection sees the same state";
    }
}

// A reader that holds its snapshot while another connection commits keeps
// seeing the state of the rows it reads; the next snapshot sees the new
// state and the new rows.
TEST_F(library_state_test, ASnapshotSeesTheStateOfItsOwnRows) {
    const int64_t row = add("/music/a.mp3", object_type_audio_track);
    pooled_database reader(db_path());
    ASSERT_TRUE(reader.is_open());
    std::optional<library_state> held;
    {
        media_db_snapshot snapshot(*reader);
        snapshot.begin();
        held = snapshot.state();
        ASSERT_TRUE(held);
        EXPECT_EQ(scalar(*reader, "select count(*) from MEDIA"), 2);
        db.connection().execDML("delete from MEDIA where ID=" + std::to_string(row));
        EXPECT_EQ(snapshot.state(), held);
        EXPECT_EQ(scalar(*reader, "select count(*) from MEDIA"), 2);
    }
    media_db_snapshot snapshot(*reader);
    snapshot.begin();
    EXPECT_NE(snapshot.state(), held);
    EXPECT_EQ(scalar(*reader, "select count(*) from MEDIA"), 1);
}

// Reads whose moment is not the snapshot's have no state: in autocommit
// mode, inside a transaction opened by someone else, and on a file that has
// no state row.
TEST_F(library_state_test, NoStateOutsideASnapshotOfItsOwn) {
    media_db_snapshot not_begun(db);
    EXPECT_FALSE(not_begun.state());

    db.connection().execDML("begin immediate transaction;");
    add("/music/a.mp3", object_type_audio_track);
    {
        media_db_snapshot inside(db);
        inside.begin();
        EXPECT_FALSE(inside.state());
    }
    db.connection().execDML("rollback;");
    EXPECT_TRUE(state_of(db));

    db.connection().execDML("drop table LIBRARY_STATE;");
    EXPECT_FALSE(state_of(db));
}

// A file made anew (deleted and created again here) starts another epoch:
// its states never equal those of the file before it.
TEST_F(library_state_test, AFileMadeAnewHasAnotherEpoch) {
    const std::optional<library_state> first = state_of(db);
    ASSERT_TRUE(first);
    db.close();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db_path() + suffix).c_str());
    ASSERT_TRUE(db.open(db_path(), true, false));
    const std::optional<library_state> second = state_of(db);
    ASSERT_TRUE(second);
    EXPECT_NE(second->epoch, first->epoch);
}

// A copy put back in the database's place is another file: a reader of it
// never finds the state that a reader of the file it replaced found (a
// listing kept for that state would show the other file's rows), even when
// both reach the same EPOCH and count with different rows.
TEST_F(library_state_test, ACopyPutBackIsAnotherFile) {
    const std::string copy = tmp.file("copy.db");
    db.connection().execDML("vacuum into '" + copy + "';");
    db.connection().execDML("update MEDIA set TITLE='Live' where ID=1000;");
    std::optional<library_state> live;
    {
        media_database reader;
        ASSERT_TRUE(reader.open_reader(db_path()));
        live = state_of(reader);
        ASSERT_TRUE(live);
    }
    db.close();
    // Nothing of the replaced file is left beside it (its log folded in).
    outside_write(db_path(), "pragma journal_mode=delete;");

    ASSERT_EQ(std::rename(copy.c_str(), db_path().c_str()), 0);
    outside_write(db_path(), "update MEDIA set TITLE='Copy' where ID=1000;");
    media_database reader;
    ASSERT_TRUE(reader.open_reader(db_path()));
    const std::optional<library_state> put_back = state_of(reader);
    ASSERT_TRUE(put_back);
    ASSERT_EQ(put_back->epoch, live->epoch);
    ASSERT_EQ(put_back->changes, live->changes);
    EXPECT_NE(*put_back, *live);
}

// Many commits leave no log that grows without end.
TEST_F(library_state_test, TheLogIsStillCheckpointed) {
    const int64_t page = scalar("pragma page_size;");
    const int pages = 1000;  // SQLite's automatic checkpoint
    db.connection().execDML("create table PAD (X blob);");
    for (int i = 0; i < 3 * pages; ++i) db.connection().execDML("insert into PAD values (randomblob(3000));");
    std::FILE* log = std::fopen((db_path() + "-wal").c_str(), "rb");
    ASSERT_NE(log, nullptr);
    std::fseek(log, 0, SEEK_END);
    const long size = std::ftell(log);
    std::fclose(log);
    // Each commit adds a page of its own to the log (a frame: the page and
    // its 24-byte header): without checkpoints it would hold all of them.
    EXPECT_LT(size, 2 * pages * (page + 24) + 32);
}

}  // namespace
