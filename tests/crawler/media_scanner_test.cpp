// The video rescanner: probed columns written back into the same row, the
// rest kept; vanished files and deleted rows left alone.
#include "crawler/media_scanner.h"

#include <stdio.h>

#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/crawler/crawler_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"

namespace {

class MediaScannerTest : public kr_test::crawler_test {
protected:
    // Runs one scanner to its end; the rows it wrote back.
    int rescan() {
        media_scanner scanner;
        EXPECT_TRUE(scanner.database().open(db_path(), false, true));
        scanner.start();
        scanner.waitfor();
        return scanner.rewritten();
    }
};

TEST_F(MediaScannerTest, WritesOnlyProbedColumnsBack) {
    kr_test::log_file log(log_verbose);
    EXPECT_EQ(0, rescan());
    EXPECT_FALSE(log.contains("Rescanning video properties of "));

    video("videos/clip.mp4");
    video("videos/gone.mp4");
    add_media_path(tmp.file("videos"), {share_type_video});
    crawl();
    stop_crawler();
    const media_item clip = row(tmp.file("videos/clip.mp4"));
    ASSERT_EQ(64, clip.width);

    // Stale probe values, a movie database id and a new version set since.
    db.connection().execDML(
        "update MEDIA set WIDTH=1, HEIGHT=1, VIDEO_CODEC='old', MOVIEDB_ID='tt7', VERSION=9, "
        "TITLE='Edited' where ID=" +
        std::to_string(clip.row_id));
    // A vanished file: its row stays as it is.
    const media_item gone = row(tmp.file("videos/gone.mp4"));
    db.connection().execDML("update MEDIA set WIDTH=5 where ID=" + std::to_string(gone.row_id));
    ASSERT_EQ(0, ::remove(tmp.file("videos/gone.mp4").c_str()));

    EXPECT_EQ(1, rescan());
    const media_item after = row(tmp.file("videos/clip.mp4"));
    EXPECT_EQ(clip.row_id, after.row_id);
    EXPECT_EQ(64, after.width);
    EXPECT_EQ(48, after.height);
    EXPECT_EQ(clip.video_codec, after.video_codec);
    EXPECT_EQ("tt7", after.moviedb_id);
    EXPECT_EQ(9, after.version);
    EXPECT_EQ("Edited", after.title);
    EXPECT_EQ(5, row(tmp.file("videos/gone.mp4")).width);
    EXPECT_TRUE(log.contains("Rescanning video properties of " + tmp.file("videos/clip.mp4")));
}

TEST_F(MediaScannerTest, RowDeletedMeanwhileIsNotCreatedAgain) {
    video("videos/clip.mp4");
    add_media_path(tmp.file("videos"), {share_type_video});
    crawl();
    stop_crawler();
    const int64_t id = row(tmp.file("videos/clip.mp4")).row_id;
    db.connection().execDML("update MEDIA set WIDTH=1 where ID=" + std::to_string(id));

    // The scanner reads its list, then the row goes before the write; the
    // database's write lock holds the scanner's write back until then.
    kr_test::log_file log(log_verbose);
    media_scanner scanner;
    ASSERT_TRUE(scanner.database().open(db_path(), false, true));
    db.connection().execDML("begin immediate transaction;");
    scanner.start();
    db.connection().execDML("delete from MEDIA where ID=" + std::to_string(id));
    // Commit once the scanner has read its list (it reads on in WAL mode);
    // its write waits for this commit.
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("Rescanning video properties of "); }));
    db.connection().execDML("commit;");
    scanner.waitfor();
    EXPECT_EQ(0, scalar("select count(*) from MEDIA where ID=" + std::to_string(id)));
}

// Another program's hold on the database (its sqlite3 shell in a
// transaction: readers go on, writers wait; or in exclusive mode: nothing
// reads) is waited out: a scanner whose connection was opened without
// waiting for it rescans once the program lets go, with no SQLite error in
// the log meanwhile; and a stop while it waits ends it.
TEST_F(MediaScannerTest, AnotherProgramsHoldIsWaitedOut) {
    video("videos/clip.mp4");
    add_media_path(tmp.file("videos"), {share_type_video});
    crawl();
    stop_crawler();
    const int64_t id = row(tmp.file("videos/clip.mp4")).row_id;
    const std::string stale = "update MEDIA set WIDTH=1 where ID=" + std::to_string(id);
    db.close();  // the program in exclusive mode needs the file to itself
    const auto start = [this](media_scanner& scanner) {
        if (!scanner.database().open(db_path(), false, true, 0)) {
            EXPECT_TRUE(scanner.database().locked_out());
        }
        scanner.start();
    };
    for (const auto shape : {kr_test::outside_hold::write, kr_test::outside_hold::exclusive}) {
        SCOPED_TRACE(shape);
        kr_test::outside_write(db_path(), stale);
        kr_test::log_file log(log_info);
        kr_test::outside_hold program(db_path(), shape);
        media_scanner scanner;
        start(scanner);
        EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("The video rescan waits for the lock"); }));
        program.release();
        scanner.waitfor();
        EXPECT_EQ(1, scanner.rewritten());
        EXPECT_EQ(0, log.count("SQLite error")) << log.text();
        EXPECT_TRUE(log.contains("The video rescan goes on"));
    }
    kr_test::log_file log(log_info);
    kr_test::outside_hold program(db_path(), kr_test::outside_hold::exclusive);
    auto scanner = std::make_unique<media_scanner>();
    start(*scanner);
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("The video rescan waits for the lock"); }));
    scanner->signal();
    EXPECT_TRUE(kr_test::wait_until([&] { return scanner->get_finished(); }));
    program.release();
}

}  // namespace
