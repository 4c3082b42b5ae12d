// "Clear the media database" killed (kill -9) at each of its steps, then the
// server started again with the default settings (no scan at start-up): the
// library is the old one, or one the start rebuilds; never an empty library
// that only a person's Scan fills again.
//
// The clearing runs in a child process, which SIGKILLs itself when its
// connection is about to run, or has just run, the statement of a step
// (SQLite's trace of every connection the child opens).
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "library/media_database_pool.h"
#include "sdk/configuration.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "tests/crawler/crawler_fixture.h"

namespace {

struct kill_point {
    const char* step;
    const char* sql;  // the statement's text begins with it; null: not killed
    unsigned event;   // SQLITE_TRACE_STMT: before it runs; SQLITE_TRACE_PROFILE: after
    bool rows_deleted;
};

const kill_point* armed = nullptr;

int kill_at_step(unsigned event, void*, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    if (armed != nullptr && event == armed->event && sql != nullptr &&
        std::strncmp(sql, armed->sql, std::strlen(armed->sql)) == 0) {
        ::raise(SIGKILL);
    }
    return 0;
}

int trace_connection(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, kill_at_step, nullptr);
    return SQLITE_OK;
}

class ClearingKilled : public kr_test::crawler_test {
protected:
    // Runs the clearing in a child process killed at `point`; the signal
    // that ended it (0: it ended by itself).
    int clear_in_child(const kill_point& point) {
        // Nothing of SQLite's may cross the fork: every connection of this
        // process is closed first.
        db.close();
        media_database_pool::instance().clear();
        const pid_t child = ::fork();
        if (child == 0) {
            armed = point.sql != nullptr ? &point : nullptr;
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(trace_connection));
            server_context servers;  // the crawler is stopped, as the server's clearing stops it
            ::_exit(clear_media_database(servers) == clear_result::cleared ? 0 : 1);
        }
        int status = 0;
        EXPECT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(db.open(db_path(), false, false));
        if (WIFSIGNALED(status)) return WTERMSIG(status);
        EXPECT_EQ(0, WEXITSTATUS(status)) << point.step;
        return 0;
    }
    int64_t tracks() { return scalar("select count(*) from MEDIA where TYPE=2"); }
};

TEST_F(ClearingKilled, AtAnyStepLeavesTheOldLibraryOrOneTheNextStartRebuilds) {
    const std::string music = tmp.file("music");
    mp3("music/one.mp3", "One");
    mp3("music/two.mp3", "Two");
    mp3("music/Album/three.mp3", "Three");
    const int64_t path_id = add_media_path(music, {share_type_music});
    configure([&](config_values& v) { v.general.database_filename = db_path(); });

    const kill_point points[] = {
        {"the deletion begins", "delete from MEDIA", SQLITE_TRACE_STMT, false},
        {"the deletion is to be committed", "commit", SQLITE_TRACE_STMT, false},
        {"the space is to be given back", "vacuum", SQLITE_TRACE_STMT, true},
        {"the space was given back, the settings not saved", "vacuum", SQLITE_TRACE_PROFILE, true},
        {"never: the clearing ends", nullptr, 0, true},
    };
    for (const kill_point& point : points) {
        SCOPED_TRACE(point.step);
        // The library as a finished first scan leaves it.
        configure([](config_values& v) { v.general.full_scan_completed = false; });
        crawl(true);
        stop_crawler();
        ASSERT_EQ(3, tracks());
        ASSERT_TRUE(configuration::get()->general.full_scan_completed);

        EXPECT_EQ(point.sql != nullptr ? SIGKILL : 0, clear_in_child(point));
        EXPECT_EQ(point.rows_deleted ? 0 : 3, tracks());
        // What the child saved is what the next start reads.
        ASSERT_FALSE(configuration::instance().load_from(tmp.file("korvelandine.xml"), true)) << "read as saved";
        ASSERT_FALSE(configuration::get()->general.scan_startup);

        // The next start, with the default settings.
        crawl(true);
        EXPECT_EQ(3, tracks());
        EXPECT_TRUE(has_row(music + "/one.mp3"));
        EXPECT_TRUE(has_row(music + "/Album/three.mp3"));
        EXPECT_FALSE(dirty(path_id));
        stop_crawler();
    }
}

}  // namespace
