// Schema creation, version check, migrations from older files and the
// replacement of files written by a newer version.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "library/CppSQLite3DB.h"
#include "library/CppSQLite3Exception.h"
#include "library/another_programs_lock.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database.h"
#include "library/media_database_pool.h"
#include "sdk/configuration.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"

namespace {

using kr_test::temp_folder_test;

// The columns of each table at version 10, in order.
const std::vector<std::pair<std::string, std::vector<std::string>>> v10_columns = {
    {"MEDIA_PATH", {"ID", "PATH", "ENABLED", "VISIBLE", "DIRTY"}},
    {"MEDIA_SHARE", {"ID", "MEDIA_PATH_ID", "TYPE", "FOLDER", "ENABLED"}},
    {"MEDIA",
     {"ID",
      "SHARE_ID",
      "PARENT_ID",
      "TYPE",
      "FILEPATH",
      "FILENAME",
      "FILESIZE",
      "LAST_MODIFICATION",
      "TITLE",
      "DATE",
      "ALBUM",
      "ALBUM_INDEX",
      "TRACK_INDEX",
      "COMPILATION",
      "GENRE",
      "ARTIST",
      "PERFORMER",
      "DURATION",
      "WIDTH",
      "HEIGHT",
      "AUDIO_CODEC",
      "AUDIO_BITRATE",
      "NUM_CHANNELS",
      "SAMPLE_RATE",
      "BITS_PER_SAMPLE",
      "VIDEO_CODEC",
      "VIDEO_BITRATE",
      "BITS_PER_PIXEL",
      "FRAMES_PER_SECOND",
      "MOVIEDB_ID",
      "VERSION",
      "EXTRA",
      "DYNAMIC_RANGE"}},
    {"CONTAINER", {"ID", "TYPE", "NAME", "PARENT", "MIME_TYPE", "DATA", "LAST_MODIFICATION", "USER_THUMB", "VERSION"}},
    {"THUMBNAIL", {"ID", "MIME_TYPE", "DATA", "LAST_MODIFICATION", "USER_THUMB"}},
};

std::vector<std::string> columns_of(CppSQLite3DB& c, const std::string& table) {
    std::vector<std::string> out;
    for (CppSQLite3Query q = c.execQuery("pragma table_info(" + table + ");"); !q.eof(); q.nextRow()) {
        out.emplace_back(q.getStringField("name"));
    }
    return out;
}

std::vector<std::string> names_of(CppSQLite3DB& c, const std::string& kind) {
    std::vector<std::string> out;
    for (CppSQLite3Query q = c.execQuery("select name from sqlite_master where type='" + kind +
                                         "' and name not like 'sqlite_%' order by name;");
         !q.eof(); q.nextRow()) {
        out.emplace_back(q.getStringField(0));
    }
    return out;
}

int64_t scalar(CppSQLite3DB& c, const std::string& sql) {
    CppSQLite3Query q = c.execQuery(sql);
    return q.eof() ? -1 : q.getInt64Field(0, -1);
}

// The columns that the migration steps added, by the version that gained them.
std::vector<std::string> columns_at(const std::string& table, int version) {
    std::vector<std::string> cols;
    for (const auto& t : v10_columns) {
        if (t.first == table) cols = t.second;
    }
    auto drop = [&](const std::string& name) {
        for (auto it = cols.begin(); it != cols.end(); ++it) {
            if (*it == name) {
                cols.erase(it);
                return;
            }
        }
    };
    if (version <= 4 && (table == "CONTAINER" || table == "THUMBNAIL")) drop("USER_THUMB");
    if (version <= 5 && table == "MEDIA_PATH") drop("DIRTY");
    if (version <= 6 && table == "MEDIA") drop("MOVIEDB_ID");
    if (version <= 7 && (table == "MEDIA" || table == "CONTAINER")) drop("VERSION");
    if (version <= 8 && table == "MEDIA") drop("EXTRA");
    if (version <= 9 && table == "MEDIA") drop("DYNAMIC_RANGE");
    return cols;
}

// Writes a database file of an older schema version as that version's
// program created it, with one row in every table.
void write_old_database(const std::string& path, int version) {
    CppSQLite3DB c;
    c.open(path);
    for (const auto& t : v10_columns) {
        std::string sql = "create table " + t.first + "(";
        std::string values;
        const std::vector<std::string> cols = columns_at(t.first, version);
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) {
                sql += ", ";
                values += ", ";
            }
            sql += cols[i];
            if (cols[i] == "ID" && t.first != "THUMBNAIL") {
                sql += (t.first == "MEDIA" || t.first == "CONTAINER") ? " integer primary key autoincrement"
                                                                      : " integer primary key";
            }
            if (cols[i] == "ID") {
                values += t.first == "MEDIA_PATH" || t.first == "MEDIA_SHARE" ? "1" : "1001";
            } else if (cols[i] == "PATH" || cols[i] == "FILEPATH") {
                values += "'/music'";
            } else if (cols[i] == "FILENAME") {
                values += "'a.mp3'";
            } else if (cols[i] == "TITLE" || cols[i] == "NAME") {
                values += "'Kept'";
            } else if (cols[i] == "DATA") {
                values += "x'FFD8FF'";
            } else {
                values += "1";
            }
        }
        c.execDML(sql + ");");
        c.execDML("insert into " + t.first + " values(" + values + ");");
    }
    c.execDML("pragma user_version=" + std::to_string(version) + ";");
}

class MediaDatabaseSchemaTest : public temp_folder_test {
protected:
    void SetUp() override {
        // A saved configuration whose full scan is marked done.
        configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
        configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });
    }
    std::string path() const { return tmp.file("media.db"); }
    static bool saved_full_scan_completed() {
        configuration reread;
        reread.load_from(configuration::instance().file_path(), true);
        return reread.values()->general.full_scan_completed;
    }
};

const std::vector<std::string> all_indexes = {"container_idx1", "media_idx1", "media_idx10", "media_idx11",
                                              "media_idx12",    "media_idx2", "media_idx3",  "media_idx4",
                                              "media_idx5",     "media_idx6", "media_idx7",  "media_idx8",
                                              "media_idx9",     "share_idx1", "thumb_idx1"};

const std::vector<std::string> all_triggers = {
    "library_state_media_delete", "library_state_media_insert", "library_state_media_update",
    "library_state_path_delete",  "library_state_path_insert",  "library_state_path_update",
    "library_state_share_delete", "library_state_share_insert", "library_state_share_update"};

// A library made anew is scanned: the settings keep the scan pending
// before the library is made, so that no crash or failure in between
// leaves an empty library the settings call scanned. Settings that cannot
// be saved (a full disk) make nothing; once they can, the library is made.
TEST_F(MediaDatabaseSchemaTest, ALibraryMadeAnewIsMarkedForAScanFirst) {
    kr_test::small_disk disk(1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    configuration::instance().load_from(disk.root() + "korvelandine.xml", true);
    ASSERT_TRUE(configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; }));
    ASSERT_TRUE(disk.fill());
    {
        media_database db;
        EXPECT_FALSE(db.open(path(), true, false));
    }
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    EXPECT_TRUE(saved_full_scan_completed());

    disk.make_room();
    media_database db;
    ASSERT_TRUE(db.open(path(), true, false));
    EXPECT_EQ(10, scalar(db.connection(), "pragma user_version;"));
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    EXPECT_FALSE(saved_full_scan_completed());
    configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
}

TEST_F(MediaDatabaseSchemaTest, NewFileGetsTheWholeSchemaAndRootRows) {
    media_database db;
    ASSERT_TRUE(db.open(path(), true, false));
    CppSQLite3DB& c = db.connection();
    EXPECT_EQ(10, scalar(c, "pragma user_version;"));
    for (const auto& t : v10_columns) EXPECT_EQ(t.second, columns_of(c, t.first)) << t.first;
    EXPECT_EQ(
        (std::vector<std::string>{"CONTAINER", "LIBRARY_STATE", "MEDIA", "MEDIA_PATH", "MEDIA_SHARE", "THUMBNAIL"}),
        names_of(c, "table"));
    EXPECT_EQ(all_indexes, names_of(c, "index"));
    EXPECT_EQ(all_triggers, names_of(c, "trigger"));
    EXPECT_EQ(1, scalar(c, "select count(*) from LIBRARY_STATE where ID=1 and EPOCH is not null"));

    media_item root;
    ASSERT_TRUE(db.get_media(1000, root));
    EXPECT_EQ(object_type_container, root.type);
    EXPECT_EQ(-1, root.parent_row_id);
    EXPECT_EQ(-1, root.share_id);
    EXPECT_EQ("", root.title);
    EXPECT_EQ("", root.path);
    EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA"));
    EXPECT_EQ(1, scalar(c,
                        "select count(*) from CONTAINER where ID=1000 and TYPE=0 and NAME='' and PARENT='' "
                        "and MIME_TYPE is null and DATA is null and VERSION=1"));
    EXPECT_EQ(1, scalar(c, "select count(*) from CONTAINER"));

    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    EXPECT_FALSE(saved_full_scan_completed());

    // New rows are numbered after the roots.
    media_item m;
    m.set_path("/music/a.mp3");
    m.type = object_type_audio_track;
    ASSERT_TRUE(db.insert_media(m, 1));
    EXPECT_EQ(1001, m.row_id);
    EXPECT_EQ(1001, db.insert_container(object_type_music_album, "Album", ""));
}

TEST_F(MediaDatabaseSchemaTest, EachOldVersionIsMigratedKeepingItsRows) {
    for (int version = 4; version <= 9; ++version) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string file = tmp.file("v" + std::to_string(version) + ".db");
        write_old_database(file, version);
        configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });

        media_database db;
        ASSERT_TRUE(db.open(file, true, false));
        CppSQLite3DB& c = db.connection();
        EXPECT_EQ(10, scalar(c, "pragma user_version;"));
        for (const auto& t : v10_columns) EXPECT_EQ(t.second, columns_of(c, t.first)) << t.first;

        // Every row stays; added columns are NULL, except VERSION (1) when
        // step 7 added it. The library is not scanned again.
        EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA where ID=1001 and TITLE='Kept'"));
        EXPECT_EQ(1, scalar(c, "select count(*) from CONTAINER where ID=1001 and NAME='Kept'"));
        EXPECT_EQ(1, scalar(c, "select count(*) from THUMBNAIL where ID=1001"));
        EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA_PATH where PATH='/music'"));
        EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA_SHARE where ID=1"));
        EXPECT_EQ(1, scalar(c, "select VERSION from MEDIA where ID=1001"));
        EXPECT_EQ(1, scalar(c, "select VERSION from CONTAINER where ID=1001"));
        EXPECT_EQ(version <= 6, scalar(c, "select MOVIEDB_ID is null from MEDIA where ID=1001") == 1);
        EXPECT_EQ(1, scalar(c, "select DYNAMIC_RANGE is null from MEDIA where ID=1001"));
        EXPECT_TRUE(configuration::get()->general.full_scan_completed);
        // The listing indexes are added (the old file here has no others).
        EXPECT_EQ((std::vector<std::string>{"media_idx10", "media_idx11", "media_idx12", "media_idx7", "media_idx8",
                                            "media_idx9"}),
                  names_of(c, "index"));
        // And the library state with its triggers.
        EXPECT_EQ(all_triggers, names_of(c, "trigger"));
        EXPECT_EQ(1, scalar(c, "select count(*) from LIBRARY_STATE"));

        // The migrated file works with the row operations.
        media_item row;
        ASSERT_TRUE(db.get_media(1001, row));
        EXPECT_EQ("/music/a.mp3", row.path);
        std::vector<media_path> paths;
        ASSERT_TRUE(db.get_media_paths(paths, false));
        ASSERT_EQ(1u, paths.size());
        EXPECT_EQ(1u, paths[0].shares.size());
    }
}

// A file of the current version stored before the listing indexes existed
// gets them at the next checked open, with its rows; an open without the
// check leaves it as it is.
TEST_F(MediaDatabaseSchemaTest, CurrentFileWithoutTheListingIndexesGetsThem) {
    {
        media_database db;
        ASSERT_TRUE(db.open(path(), true, false));
        media_item m;
        m.set_path("/music/a.mp3");
        m.type = object_type_audio_track;
        m.title = "Kept";
        ASSERT_TRUE(db.insert_media(m, 1));
        for (const char* name :
             {"media_idx7", "media_idx8", "media_idx9", "media_idx10", "media_idx11", "media_idx12"}) {
            db.connection().execDML(std::string("drop index ") + name + ";");
        }
    }
    {
        media_database db;
        ASSERT_TRUE(db.open(path(), false, false));
        EXPECT_EQ(9u, names_of(db.connection(), "index").size());
    }
    media_database db;
    ASSERT_TRUE(db.open(path(), true, false));
    EXPECT_EQ(all_indexes, names_of(db.connection(), "index"));
    EXPECT_EQ(1, scalar(db.connection(), "select count(*) from MEDIA where TITLE='Kept'"));
}

TEST_F(MediaDatabaseSchemaTest, FailedMigrationStepIsUndoneAndEarlierStepsStay) {
    write_old_database(path(), 6);
    {
        // Step 7's second ALTER will fail: CONTAINER already has VERSION.
        CppSQLite3DB c;
        c.open(path());
        c.execDML("alter table CONTAINER add column VERSION integer;");
    }
    kr_test::log_file log;
    media_database db;
    EXPECT_FALSE(db.open(path(), true, false));
    EXPECT_TRUE(log.contains("SQLite error 1: SQLITE_ERROR[1]: duplicate column name: VERSION")) << log.text();
    db.close();

    CppSQLite3DB c;
    c.open(path());
    EXPECT_EQ(7, scalar(c, "pragma user_version;"));  // step 6 stays applied
    std::vector<std::string> media = columns_of(c, "MEDIA");
    EXPECT_EQ("MOVIEDB_ID", media.back());  // and step 7 left nothing behind
}

TEST_F(MediaDatabaseSchemaTest, VeryOldFileKeepsFoldersAndSharesAndLosesTheLibrary) {
    write_old_database(path(), 4);
    {
        CppSQLite3DB c;
        c.open(path());
        c.execDML("alter table MEDIA_PATH add column DIRTY integer; pragma user_version=3;");
    }
    media_database db;
    ASSERT_TRUE(db.open(path(), true, false));
    CppSQLite3DB& c = db.connection();
    EXPECT_EQ(10, scalar(c, "pragma user_version;"));
    EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA_PATH"));
    EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA_SHARE"));
    EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA"));  // the root only
    EXPECT_EQ(1, scalar(c, "select count(*) from CONTAINER"));
    EXPECT_EQ(0, scalar(c, "select count(*) from THUMBNAIL"));
    for (const auto& t : v10_columns) EXPECT_EQ(t.second, columns_of(c, t.first)) << t.first;
    EXPECT_EQ(all_triggers, names_of(c, "trigger"));
    EXPECT_FALSE(saved_full_scan_completed());
}

TEST_F(MediaDatabaseSchemaTest, NewerFileIsMovedAsideWithItsLogAndReplaced) {
    write_old_database(path(), 9);
    {
        media_database newer;
        ASSERT_TRUE(newer.open(path(), true, false));
        newer.connection().execDML("pragma user_version=11;");
    }
    // A newer server that stopped without closing: its last commit is only
    // in the write-ahead log beside the file.
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        CppSQLite3DB c;
        c.open(path());
        c.execDML("pragma wal_autocheckpoint=0; update MEDIA set TITLE='Newest' where ID=1001;");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    struct stat st;
    ASSERT_EQ(0, ::stat((path() + "-wal").c_str(), &st));
    ASSERT_GT(st.st_size, 0);
    {
        CppSQLite3DB c;
        c.open(path());
        ASSERT_EQ(11, scalar(c, "pragma user_version;"));
    }
    configuration::instance().update([](config_values& v) { v.general.full_scan_completed = true; });

    media_database db;
    ASSERT_TRUE(db.open(path(), true, true));
    CppSQLite3DB& c = db.connection();
    EXPECT_EQ(10, scalar(c, "pragma user_version;"));
    EXPECT_EQ(1, scalar(c, "select count(*) from MEDIA"));
    EXPECT_EQ(0, scalar(c, "select count(*) from MEDIA_PATH"));
    EXPECT_FALSE(saved_full_scan_completed());

    // The copy holds the newer file whole, its last change included.
    CppSQLite3DB copy;
    copy.open(path() + ".newer.bak");
    EXPECT_EQ(11, scalar(copy, "pragma user_version;"));
    CppSQLite3Query q = copy.execQuery("select TITLE from MEDIA where ID=1001;");
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ("Newest", q.getStringField(0));
}

TEST_F(MediaDatabaseSchemaTest, RootRowsComeBackOnEveryOpen) {
    {
        media_database db;
        ASSERT_TRUE(db.open(path(), true, false));
        db.connection().execDML("delete from MEDIA; delete from CONTAINER;");
    }
    media_database db;
    ASSERT_TRUE(db.open(path(), false, false));
    media_item root;
    EXPECT_TRUE(db.get_media(1000, root));
    container c;
    EXPECT_TRUE(db.get_container(1000, c, false));
}

TEST_F(MediaDatabaseSchemaTest, OpenWithoutCheckOfAFileWithoutTablesFails) {
    kr_test::log_file log;
    media_database db;
    EXPECT_FALSE(db.open(path(), false, false));
    EXPECT_TRUE(log.contains("SQLite error 1: SQLITE_ERROR[1]: no such table: MEDIA")) << log.text();
    EXPECT_TRUE(db.is_open());  // the file was opened
}

TEST_F(MediaDatabaseSchemaTest, FileThatIsNoDatabaseIsRefusedAndKept) {
    const std::string junk(4096, 'x');
    tmp.write_file("media.db", junk);
    kr_test::log_file log;
    media_database db;
    EXPECT_FALSE(db.open(path(), true, false));
    // SQLite 3.40's wording (older series: "file is encrypted or is not a database").
    EXPECT_TRUE(log.contains("SQLite error 26: UNKNOWN_ERROR[26]: file is not a database")) << log.text();
    EXPECT_FALSE(db.locked_out());  // broken, not locked: nobody waits for it
    db.close();
    EXPECT_EQ(junk, kr_test::temp_folder::read_file(path()));
}

TEST_F(MediaDatabaseSchemaTest, UnopenableFileFailsWithCantOpen) {
    kr_test::log_file log;
    media_database db;
    EXPECT_FALSE(db.open(tmp.file("missing/folder/media.db"), true, false));
    EXPECT_TRUE(log.contains("SQLite error 14: SQLITE_CANTOPEN[14]: unable to open database file")) << log.text();
    EXPECT_FALSE(db.is_open());
}

}  // namespace

namespace {

// Another program's hold on the file (see outside_hold) whose change is a
// media path of its own, '/held/'.
class outside_writer : public kr_test::outside_hold {
public:
    explicit outside_writer(const std::string& path, shape held = write)
        : outside_hold(path, held, "insert into MEDIA_PATH(PATH) values ('/held/');") {}
};

// The writer never lets go while an open runs, so an open that asked for
// the write lock would wait (at most the busy time-out, shortened here)
// and fail.
class LockedDatabaseTest : public MediaDatabaseSchemaTest {
protected:
    void SetUp() override {
        MediaDatabaseSchemaTest::SetUp();
        CppSQLite3DB::set_default_busy_timeout(10000);
        media_database db;
        ASSERT_TRUE(db.open(path(), true, false));
    }
    void TearDown() override {
        CppSQLite3DB::set_default_busy_timeout(60000);
        // The hold a test met is over for the process.
        another_programs_lock::let_go(path());
    }
};

}  // namespace

// A whole file is opened, checked or not, without the write lock; the
// connection keeps its busy time-out for its own writes.
TEST_F(LockedDatabaseTest, AWholeFileOpensBesideAnotherProgramsWriteTransaction) {
    kr_test::log_file log;
    outside_writer writer(path());
    for (const bool check : {true, false}) {
        media_database db;
        EXPECT_TRUE(db.open(path(), check, false)) << check;
        EXPECT_EQ(10000, db.connection().busyTimeout());
        EXPECT_EQ(1000, scalar(db.connection(), "select ID from MEDIA where PARENT_ID=-1"));
    }
    EXPECT_FALSE(log.contains("SQLITE_BUSY")) << log.text();
    EXPECT_FALSE(log.contains("locked")) << log.text();
}

// A file that lacks some of what a checked open adds is opened as it is
// while another program holds the write lock (false, the connection
// usable, one line in the log however often it is opened) and completed by
// complete_schema once the lock is free.
TEST_F(LockedDatabaseTest, MissingPartsWaitForTheLockToBeFree) {
    {
        CppSQLite3DB c;
        c.open(path());
        c.execDML("drop index media_idx12;");
        c.execDML("drop trigger library_state_media_insert;");
        c.execDML("delete from LIBRARY_STATE;");
    }
    kr_test::log_file log;
    outside_writer writer(path());
    media_database db;
    EXPECT_FALSE(db.open(path(), true, false));
    EXPECT_EQ(1000, scalar(db.connection(), "select ID from MEDIA where PARENT_ID=-1"));
    EXPECT_EQ(10000, db.connection().busyTimeout());
    media_database again;
    EXPECT_FALSE(again.open(path(), true, false));
    again.close();
    EXPECT_EQ(1, log.count("is locked by another program")) << log.text();
    EXPECT_FALSE(log.contains("SQLITE_BUSY")) << log.text();

    EXPECT_FALSE(db.complete_schema(media_database::open_lock_wait_ms));  // still locked
    EXPECT_EQ(1, log.count("is locked by another program")) << log.text();
    EXPECT_EQ(10000, db.connection().busyTimeout());
    writer.commit();
    EXPECT_TRUE(db.complete_schema(media_database::open_lock_wait_ms));
    EXPECT_TRUE(log.contains("schema completed")) << log.text();
    EXPECT_EQ(all_indexes, names_of(db.connection(), "index"));
    EXPECT_EQ(all_triggers, names_of(db.connection(), "trigger"));
    EXPECT_EQ(1, scalar(db.connection(), "select count(*) from LIBRARY_STATE where ID=1"));
    EXPECT_EQ(1, scalar(db.connection(), "select count(*) from MEDIA_PATH where PATH='/held/'"));
}

// A file of an older version waits the same way, and complete_schema
// migrates it with its rows; each step is announced once, when it runs,
// however often it was tried.
TEST_F(LockedDatabaseTest, AMigrationWaitsForTheLockToBeFree) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path() + suffix).c_str());
    write_old_database(path(), 8);
    kr_test::log_file log;
    auto writer = std::make_unique<outside_writer>(path());
    media_database db;
    EXPECT_FALSE(db.open(path(), true, false));
    EXPECT_TRUE(db.locked_out());
    EXPECT_EQ(1, log.count("is locked by another program")) << log.text();
    EXPECT_EQ(8, scalar(db.connection(), "pragma user_version;"));
    EXPECT_FALSE(db.complete_schema(media_database::open_lock_wait_ms));
    EXPECT_TRUE(db.locked_out());
    EXPECT_EQ(0, log.count("Migrating media database")) << log.text();
    writer.reset();
    EXPECT_TRUE(db.complete_schema(media_database::open_lock_wait_ms));
    EXPECT_FALSE(db.locked_out());
    EXPECT_EQ(10, scalar(db.connection(), "pragma user_version;"));
    EXPECT_EQ(1, scalar(db.connection(), "select count(*) from MEDIA where TITLE='Kept'"));
    EXPECT_EQ(all_triggers, names_of(db.connection(), "trigger"));
    EXPECT_EQ(1, log.count("Migrating media database from schema version 8 to 9")) << log.text();
    EXPECT_EQ(1, log.count("Migrating media database from schema version 9 to 10")) << log.text();
}

// Another program that holds the file exclusively refuses even reads: an
// open (checked or not, waiting or not) stops at once with the connection
// open and its functions registered, says so once, and complete_schema
// finishes the job once the program lets go.
TEST_F(LockedDatabaseTest, AnExclusiveHoldIsWaitedForByCompleteSchema) {
    for (const bool check : {true, false}) {
        SCOPED_TRACE(check);
        kr_test::log_file log;
        auto holder = std::make_unique<outside_writer>(path(), outside_writer::exclusive);
        media_database db;
        EXPECT_FALSE(db.open(path(), check, false, 0));
        EXPECT_TRUE(db.locked_out());
        EXPECT_TRUE(db.is_open());
        media_database waited;
        EXPECT_FALSE(waited.open(path(), check, false));  // known now: no wait
        EXPECT_TRUE(waited.locked_out());
        EXPECT_FALSE(db.complete_schema(0));
        EXPECT_TRUE(db.locked_out());
        EXPECT_EQ(1, log.count("is locked by another program")) << log.text();
        EXPECT_FALSE(log.contains("SQLITE_BUSY")) << log.text();
        EXPECT_FALSE(log.contains("journal mode")) << log.text();

        holder.reset();
        EXPECT_TRUE(db.complete_schema(0));
        EXPECT_FALSE(db.locked_out());
        EXPECT_EQ("wal", std::string(db.connection().execQuery("pragma journal_mode;").getStringField(0, "")));
        EXPECT_EQ(1000,
                  scalar(db.connection(), "select ID from MEDIA where containers_first(TYPE)=1 and PARENT_ID=-1"));
        another_programs_lock::let_go(path());
    }
}

// A hold that a request met is known only while somebody keeps meeting it
// (the crawler reports it at each try): with no crawler running and the
// other program gone, a write that meets a short lock of our own waits
// for it again instead of being refused at once, and a hold met later is
// another episode, said again in the log.
TEST_F(LockedDatabaseTest, AHoldNobodyMeetsAnyMoreIsForgotten) {
    kr_test::log_file log;
    for (int episode = 1; episode <= 2; ++episode) {
        {
            outside_writer holder(path(), outside_writer::exclusive);
            media_database request;  // a request's connection (no schema check)
            EXPECT_FALSE(request.open(path(), false, false));
            EXPECT_TRUE(request.locked_out());
            EXPECT_TRUE(another_programs_lock::known());
        }
        EXPECT_TRUE(kr_test::wait_until([] { return !another_programs_lock::known(); }, 30000));
        EXPECT_EQ(episode, log.count("is locked by another program:")) << log.text();
    }

    media_database own, other;
    ASSERT_TRUE(own.open(path(), false, false));
    ASSERT_TRUE(other.open(path(), false, false));
    own.connection().execDML("begin immediate transaction;");
    std::atomic<bool> waiting{false}, done{false};
    other.connection().set_give_up([&] {
        waiting = true;
        return false;
    });
    std::string failure;
    std::thread writer([&] {
        try {
            other.connection().execDML("insert into MEDIA_PATH(PATH) values ('/own/');");
        } catch (const CppSQLite3Exception& e) {
            failure = e.errorMessage();
        }
        done = true;
    });
    EXPECT_TRUE(kr_test::wait_until([&] { return waiting.load() || done.load(); }, 30000));
    own.connection().execDML("commit transaction;");
    writer.join();
    EXPECT_TRUE(waiting.load());
    EXPECT_EQ("", failure);
    EXPECT_EQ(1, scalar(own.connection(), "select count(*) from MEDIA_PATH where PATH='/own/'"));
}

// A first start beside another program that holds a new file (in a write
// transaction, or a read of the rollback journal): the schema cannot be
// made, and the connections that serve the library refuse as while the
// file is locked (counted for their thread) instead of reading a file
// without tables; once complete_schema made it, they serve.
TEST_F(LockedDatabaseTest, AFileWithoutTheSchemaIsNotServedUntilItIsMade) {
    for (const auto shape : {outside_writer::write, outside_writer::read}) {
        SCOPED_TRACE(shape);
        const std::string fresh = tmp.file("fresh" + std::to_string(shape) + ".db");
        auto holder = std::make_unique<kr_test::outside_hold>(fresh, shape);
        kr_test::log_file log;
        media_database start;
        EXPECT_FALSE(start.open(fresh, true, false));
        EXPECT_TRUE(start.locked_out());
        EXPECT_TRUE(start.locked_by_another_program());
        EXPECT_EQ(1, log.count("is locked by another program")) << log.text();

        const lock_refusal_watch watch;
        EXPECT_EQ(nullptr, media_database_pool::instance().acquire(fresh));
        EXPECT_TRUE(watch.met());
        const lock_refusal_watch request;
        media_database web;
        EXPECT_FALSE(web.open(fresh, false, false));
        EXPECT_TRUE(request.met());
        EXPECT_FALSE(log.contains("no such table")) << log.text();

        holder.reset();
        EXPECT_TRUE(start.complete_schema(media_database::open_lock_wait_ms));
        const lock_refusal_watch served;
        auto pooled = media_database_pool::instance().acquire(fresh);
        ASSERT_NE(nullptr, pooled);
        EXPECT_EQ(1000, scalar(pooled->connection(), "select ID from MEDIA where PARENT_ID=-1"));
        media_database_pool::instance().release(std::move(pooled));
        EXPECT_TRUE(web.open(fresh, false, false));
        EXPECT_FALSE(served.met());
        another_programs_lock::let_go(fresh);
    }
}

// A schema step that this server's own transaction keeps waiting (a
// connection of the process holds the write lock) is no other program's
// hold: nothing is said of one and nothing is refused at once after it.
TEST_F(LockedDatabaseTest, TheServersOwnTransactionIsNoOtherProgramsHold) {
    {
        CppSQLite3DB c;
        c.open(path());
        c.execDML("drop index media_idx12;");
    }
    kr_test::log_file log;
    media_database own;
    ASSERT_TRUE(own.open(path(), false, false));
    own.connection().execDML("begin immediate transaction;");
    media_database db;
    EXPECT_FALSE(db.open(path(), true, false));
    EXPECT_TRUE(db.locked_out());
    EXPECT_FALSE(db.locked_by_another_program());
    EXPECT_FALSE(another_programs_lock::known());
    EXPECT_FALSE(log.contains("locked by another program")) << log.text();
    own.connection().execDML("commit transaction;");
    EXPECT_TRUE(db.complete_schema(media_database::open_lock_wait_ms));
}
