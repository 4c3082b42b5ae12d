// Change notices: batches posted straight to a running crawler (what each
// notice does to the rows), then the whole chain with the watchers on real
// folders (the rows follow what happens to the files).
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crawler/media_update_message.h"
#include "library/CppSQLite3DB.h"
#include "library/another_programs_lock.h"
#include "sdk/object_type.h"
#include "sdk/thread_suspender.h"
#include "tests/crawler/crawler_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "utils/deletion_journal.h"
#include "utils/file_set_aside.h"
#include "utils/path_utils.h"

namespace {

using kr_test::wait_until;

class ChangeNoticesTest : public kr_test::crawler_test {
protected:
    void SetUp() override {
        crawler_test::SetUp();
        mp3("music/Band/Blue/one.mp3", "One", "Band", "Blue");
        mp3("music/Band/Blue/two.mp3", "Two", "Band", "Blue");
        mp3("music/top.mp3", "Top");
        path_id = add_media_path(tmp.file("music"), {share_type_music});
        root.path = without_trailing_separator(tmp.file("music"));
        root.share_id = share_ids[0];
        root.kind_mask = 10;
    }
    std::string music(const std::string& rel) { return tmp.file("music/" + rel); }

    // Posts one batch and waits until the crawler applied it (every applied
    // batch is notified once).
    void apply(media_update_kind kind, const std::vector<media_change>& changes) {
        const int before = notifies.load();
        auto* m = new media_update_message(root, kind);
        m->changes = changes;
        ASSERT_TRUE(crawler->post(m, 5000));
        ASSERT_TRUE(wait_until([&] { return notifies.load() > before; }));
        EXPECT_EQ(before + 1, notifies.load());
    }

    int64_t path_id = -1;
    crawl_root root;
};

TEST_F(ChangeNoticesTest, BatchesUpdateTheRows) {
    crawl();
    const media_item one = row(music("Band/Blue/one.mp3"));
    ASSERT_GT(one.row_id, 0);

    // Modified: parsed again into the same row.
    retag(music("Band/Blue/one.mp3"), "One again", "Band", "Blue");
    apply(media_update_files, {{music("Band/Blue/one.mp3"), media_change_modified}});
    EXPECT_EQ(one.row_id, row(music("Band/Blue/one.mp3")).row_id);
    EXPECT_EQ("One again", row(music("Band/Blue/one.mp3")).title);

    // Added for a file that has a row: that row is updated, no second one.
    retag(music("Band/Blue/one.mp3"), "One thrice", "Band", "Blue");
    shift_mtime(music("Band/Blue/one.mp3"), 5);
    apply(media_update_files, {{music("Band/Blue/one.mp3"), media_change_added}});
    EXPECT_EQ(1, count_rows(music("Band/Blue/one.mp3")));
    EXPECT_EQ("One thrice", row(music("Band/Blue/one.mp3")).title);

    // Added in a new folder: folder rows on the way.
    mp3("music/Other/Green/five.mp3", "Five");
    apply(media_update_files, {{music("Other/Green/five.mp3"), media_change_added}});
    EXPECT_EQ(row(music("Other/Green")).row_id, row(music("Other/Green/five.mp3")).parent_row_id);
    EXPECT_EQ(root.share_id, row(music("Other")).parent_row_id);

    // Only ignored and unknown files: nothing stored, still one notification.
    tmp.write_file("music/Band/Blue/notes.txt", "x");
    mp3("music/Band/Blue/._one.mp3", "AppleDouble");
    apply(media_update_files,
          {{music("Band/Blue/notes.txt"), media_change_added}, {music("Band/Blue/._one.mp3"), media_change_added}});
    EXPECT_FALSE(has_row(music("Band/Blue/notes.txt")));
    EXPECT_FALSE(has_row(music("Band/Blue/._one.mp3")));

    // folder.jpg only raises the version of its folder's row.
    const media_item blue = row(music("Band/Blue"));
    jpeg("music/Band/Blue/Folder.jpg");
    apply(media_update_files, {{music("Band/Blue/Folder.jpg"), media_change_added}});
    EXPECT_EQ(blue.version + 1, row(music("Band/Blue")).version);
    EXPECT_FALSE(has_row(music("Band/Blue/Folder.jpg")));

    // Removing the last file of a folder removes the emptied folder rows.
    ASSERT_EQ(0, ::remove(music("Other/Green/five.mp3").c_str()));
    apply(media_update_files, {{music("Other/Green/five.mp3"), media_change_removed}});
    EXPECT_FALSE(has_row(music("Other/Green/five.mp3")));
    EXPECT_FALSE(has_row(music("Other/Green")));
    EXPECT_FALSE(has_row(music("Other")));

    // A folder removed: its rows and everything below it.
    ASSERT_TRUE(delete_folder_tree(music("Band")));
    apply(media_update_folders, {{music("Band"), media_change_removed}});
    EXPECT_FALSE(has_row(music("Band")));
    EXPECT_FALSE(has_row(music("Band/Blue/two.mp3")));
    EXPECT_TRUE(has_row(music("top.mp3")));
}

// A "removed" notice of a file that is there again when it is applied
// (renamed away and back: a deletion that put its file back) keeps the
// rows, and so does one of a file whose deletion is under way (set aside,
// not yet committed or put back): that deletion decides.
TEST_F(ChangeNoticesTest, ARemovalNoticeOfAFileThatIsThereOrBeingDeletedKeepsItsRows) {
    crawl();
    const int64_t one = row(music("Band/Blue/one.mp3")).row_id;
    const int64_t two = row(music("Band/Blue/two.mp3")).row_id;
    file_set_aside under_way(
        music("Band/Blue/two.mp3"),
        deletion_journal::of(deletion_journal::folder_of(configuration::instance().app_data_folder())));
    ASSERT_EQ(under_way.move_aside(), 0);
    apply(media_update_files,
          {{music("Band/Blue/one.mp3"), media_change_removed}, {music("Band/Blue/two.mp3"), media_change_removed}});
    EXPECT_EQ(one, row(music("Band/Blue/one.mp3")).row_id);
    EXPECT_EQ(two, row(music("Band/Blue/two.mp3")).row_id);
    ASSERT_EQ(under_way.put_back(), 0);
}

// A notice never stores what the crawl itself would never enter.
TEST_F(ChangeNoticesTest, NoticesHonourTheCrawlsExclusions) {
    configure([](config_values& v) { v.general.ignored_paths = {"Private"}; });
    tmp.write_file("music/Hidden/.mediaignore", "");
    mp3("music/Hidden/Deep/a.mp3", "A");
    mp3("music/Band/private/b.mp3", "B");  // the names compare without case
    tmp.write_file("music/Band/Blue/.mediaignore", "");
    crawl();
    EXPECT_TRUE(has_row(music("top.mp3")));
    EXPECT_FALSE(has_row(music("Band/Blue/one.mp3")));
    EXPECT_FALSE(has_row(music("Hidden/Deep/a.mp3")));
    EXPECT_FALSE(has_row(music("Band/private/b.mp3")));

    mp3("music/Hidden/c.mp3", "C");
    mp3("music/Band/Blue/three.mp3", "Three");
    apply(media_update_files, {{music("Hidden/Deep/a.mp3"), media_change_added},
                               {music("Hidden/c.mp3"), media_change_added},
                               {music("Band/private/b.mp3"), media_change_modified},
                               {music("Band/Blue/three.mp3"), media_change_added}});
    for (const char* f : {"Hidden/Deep/a.mp3", "Hidden/c.mp3", "Band/private/b.mp3", "Band/Blue/three.mp3"}) {
        EXPECT_FALSE(has_row(music(f))) << f;
    }
    EXPECT_FALSE(has_row(music("Hidden")));

    // A .mediaignore in the share's root folder excludes the whole share.
    mp3("music/new.mp3", "New");
    tmp.write_file("music/.mediaignore", "");
    apply(media_update_files, {{music("new.mp3"), media_change_added}});
    EXPECT_FALSE(has_row(music("new.mp3")));

    // Without the markers the same notices store the files.
    ::remove(music(".mediaignore").c_str());
    ::remove(music("Hidden/.mediaignore").c_str());
    apply(media_update_files, {{music("new.mp3"), media_change_added}, {music("Hidden/c.mp3"), media_change_added}});
    EXPECT_TRUE(has_row(music("new.mp3")));
    EXPECT_TRUE(has_row(music("Hidden/c.mp3")));
}

TEST_F(ChangeNoticesTest, LostNoticesMakeThePathDirtyAndCrawled) {
    crawl();
    // A file the watchers never reported, then a resync (overflow).
    mp3("music/unreported.mp3", "Unreported");
    auto* m = new media_update_message(root, media_update_resync);
    ASSERT_TRUE(crawler->post(m, 5000));
    EXPECT_TRUE(wait_until([&] { return has_row(music("unreported.mp3")); }));
    EXPECT_TRUE(wait_until([&] { return crawler->is_idle() && !dirty(path_id); }));
}

// Notices that a stop leaves unapplied while another program holds the
// write lock cannot be marked in the database either: the stop does not
// wait for the lock, and the settings ask for a crawl of everything, which
// the next start runs and lists the file.
TEST_F(ChangeNoticesTest, NoticesBesideAnotherProgramsLockAreCrawledAtTheNextStart) {
    crawl();
    ASSERT_TRUE(configuration::get()->general.full_scan_completed);
    const std::string added = mp3("music/added.mp3", "Added");
    {
        kr_test::outside_hold writer(db_path(), kr_test::outside_hold::write);
        kr_test::log_file log;
        auto* m = new media_update_message(root, media_update_files);
        m->changes = {{added, media_change_added}};
        ASSERT_TRUE(crawler->post(m, 5000));
        EXPECT_LT(stop_crawler(), 3000);
        EXPECT_TRUE(log.contains("every media folder is crawled at the next start")) << log.text();
    }
    EXPECT_FALSE(configuration::get()->general.full_scan_completed);
    EXPECT_FALSE(has_row(added));
    crawl();
    EXPECT_TRUE(has_row(added));
}

// A batch whose share cannot be marked beside another program's lock asks
// for a crawl of everything only until one is done: the crawler's crawl of
// everything after the hold lists the file, and a stop after it leaves the
// scan state completed (no "Scan pending" for a library that was scanned).
TEST_F(ChangeNoticesTest, AMarkLostBesideAnotherProgramsLockIsSettledByTheCrawlAfterIt) {
    media_crawler& c = make_crawler();
    c.database().connection().setBusyTimeout(300);
    c.start();
    ASSERT_TRUE(wait_until([&] { return c.is_idle(); }, 60000));
    ASSERT_TRUE(configuration::get()->general.full_scan_completed);
    const std::string added = mp3("music/added.mp3", "Added");
    kr_test::log_file log;
    {
        kr_test::outside_hold writer(db_path(), kr_test::outside_hold::write);
        const int before = notifies.load();
        auto* m = new media_update_message(root, media_update_files);
        m->changes = {{added, media_change_added}};
        ASSERT_TRUE(c.post(m, 5000));
        ASSERT_TRUE(wait_until([&] { return notifies.load() > before; }));
        EXPECT_FALSE(has_row(added));
    }
    EXPECT_TRUE(wait_until([&] { return has_row(added) && c.is_idle(); }, 60000)) << log.text();
    EXPECT_TRUE(configuration::get()->general.full_scan_completed);
    stop_crawler();
    EXPECT_TRUE(configuration::get()->general.full_scan_completed) << log.text();
    EXPECT_FALSE(log.contains("could not be marked")) << log.text();
}

// A batch that meets another program's write lock opens its transaction
// once: the refusal comes after one busy time-out, not two.
TEST_F(ChangeNoticesTest, ABatchBesideAnotherProgramsLockWaitsForItOnce) {
    // Counts the crawler's "begin immediate" statements until the batch is
    // notified (both on the crawler's thread).
    struct begin_count {
        std::atomic<int>* notifies;
        std::atomic<int> before{-1};
        std::atomic<int> begins{0};
    } count{&notifies};
    auto on_statement = [](unsigned, void* context, void*, void* sql) -> int {
        auto* c = static_cast<begin_count*>(context);
        if (c->before.load() == c->notifies->load() &&
            std::strncmp(static_cast<const char*>(sql), "begin immediate", 15) == 0) {
            ++c->begins;
        }
        return 0;
    };
    media_crawler& c = make_crawler();
    c.database().connection().setBusyTimeout(200);
    sqlite3_trace_v2(c.database().connection().handle(), SQLITE_TRACE_STMT, on_statement, &count);
    c.start();
    ASSERT_TRUE(wait_until([&] { return c.is_idle(); }, 60000));

    const std::string added = mp3("music/added.mp3", "Added");
    {
        kr_test::outside_hold writer(db_path(), kr_test::outside_hold::write);
        count.before.store(notifies.load());
        apply(media_update_files, {{added, media_change_added}});
        EXPECT_EQ(1, count.begins.load());
        EXPECT_FALSE(has_row(added));
    }
    stop_crawler();  // before the count goes
}

// Unlike a request, which gives up after its patience (a second and a
// half), the crawler waits another program's lock out (up to the busy
// time-out): a batch that meets a hold of a few seconds is applied once
// the program lets go, and no hold is reported.
TEST_F(ChangeNoticesTest, ABatchWaitsOutAShortHoldOfAnotherProgram) {
    crawl();
    const std::string added = mp3("music/added.mp3", "Added");
    kr_test::log_file log;
    auto writer = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
    const int before = notifies.load();
    auto* m = new media_update_message(root, media_update_files);
    m->changes = {{added, media_change_added}};
    ASSERT_TRUE(crawler->post(m, 5000));
    EXPECT_FALSE(wait_until([&] { return has_row(added); }, 3000));
    writer.reset();
    EXPECT_TRUE(wait_until([&] { return notifies.load() > before && has_row(added); }));
    EXPECT_FALSE(log.contains("is locked by another program")) << log.text();
    EXPECT_FALSE(another_programs_lock::known());
}

// A hold that a request met while the crawler is idle (another program's
// open write transaction: the schema is complete and can be read) is
// waited for by the crawler until the kernel says the file is free, with
// no crawl meanwhile (it could write nothing): the hold stays known, past
// its own few seconds (the next requests are refused at once), and its end
// is said once after the program lets go, followed by a crawl.
TEST_F(ChangeNoticesTest, AHoldARequestMetStaysKnownUntilTheProgramLetsGo) {
    crawl();
    const int64_t id = row(music("top.mp3")).row_id;
    kr_test::log_file log;
    auto writer = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::write);
    EXPECT_FALSE(db.delete_thumbnail(id));
    EXPECT_TRUE(another_programs_lock::known());
    EXPECT_FALSE(wait_until([] { return !another_programs_lock::known(); }, another_programs_lock::known_ms + 1000));
    EXPECT_FALSE(log.contains("no longer locked")) << log.text();
    EXPECT_FALSE(log.contains("Crawling started")) << log.text();

    writer.reset();
    EXPECT_TRUE(wait_until([] { return !another_programs_lock::known(); }, 30000));
    EXPECT_TRUE(wait_until([&] { return log.contains("Crawling started") && crawler->is_idle(); }));
    EXPECT_EQ(1, log.count("is locked by another program:")) << log.text();
    EXPECT_EQ(1, log.count("is no longer locked")) << log.text();
    EXPECT_FALSE(log.contains("[ERR]")) << log.text();
    EXPECT_TRUE(db.delete_thumbnail(id));
}

TEST_F(ChangeNoticesTest, RowsFollowTheFilesWhileTheWatchersRun) {
    configure([](config_values& v) { v.general.scan_background = true; });
    crawl();

    // A new file in a sub-folder.
    const std::string three = mp3("music/Band/Blue/three.mp3", "Three", "Band", "Blue");
    EXPECT_TRUE(wait_until([&] { return row(three).title == "Three"; }));

    // Changed in place.
    const int64_t id = row(three).row_id;
    retag(three, "Three (live)", "Band", "Blue");
    EXPECT_TRUE(wait_until([&] { return row(three).title == "Three (live)"; }));
    EXPECT_EQ(id, row(three).row_id);

    // Renamed.
    const std::string renamed = music("Band/Blue/drei.mp3");
    ASSERT_EQ(0, ::rename(three.c_str(), renamed.c_str()));
    EXPECT_TRUE(wait_until([&] { return has_row(renamed) && !has_row(three); }));

    // A folder moved in from outside the share, with files in sub-folders.
    mp3("incoming/Album/d1/a.mp3", "A");
    mp3("incoming/Album/d2/b.mp3", "B");
    ASSERT_EQ(0, ::rename(tmp.file("incoming/Album").c_str(), music("Album").c_str()));
    EXPECT_TRUE(wait_until([&] { return has_row(music("Album/d1/a.mp3")) && has_row(music("Album/d2/b.mp3")); }));
    EXPECT_EQ(row(music("Album/d1")).row_id, row(music("Album/d1/a.mp3")).parent_row_id);

    // A folder renamed within the share.
    ASSERT_EQ(0, ::rename(music("Album").c_str(), music("Album (2024)").c_str()));
    EXPECT_TRUE(wait_until([&] {
        return has_row(music("Album (2024)/d2/b.mp3")) && !has_row(music("Album/d2/b.mp3")) && !has_row(music("Album"));
    }));

    // Deleted: a file, then a whole folder.
    ASSERT_EQ(0, ::remove(music("top.mp3").c_str()));
    EXPECT_TRUE(wait_until([&] { return !has_row(music("top.mp3")); }));
    ASSERT_TRUE(delete_folder_tree(music("Band")));
    EXPECT_TRUE(wait_until([&] { return !has_row(music("Band/Blue/one.mp3")) && !has_row(music("Band")); }));

    // Nothing was stored twice on the way.
    EXPECT_EQ(0, scalar("select count(*) from (select FILEPATH, FILENAME from MEDIA group by FILEPATH, FILENAME "
                        "having count(*) > 1)"));
    EXPECT_LT(stop_crawler(), 3000);
}

// Batches still queued when the crawler is asked to stop are not worked
// through one by one: their share is marked for the next start's crawl
// once, and that crawl lists what they reported.
TEST_F(ChangeNoticesTest, BatchesQueuedAtTheStopAreLeftToTheNextStart) {
    crawl();
    kr_test::log_file log;
    pt::datetime now = pt::now(true);
    thread_suspender suspender([&] { return now; });
    suspender.set_target(crawler.get(), "media_crawler");
    suspender.request_pause(1000);
    suspender.step();
    // The crawler takes the first batch and is held at its notice; the
    // others queue behind it.
    const std::string late = mp3("music/late.mp3", "Late");
    const int batches = 300;
    for (int i = 0; i < batches; ++i) {
        auto* m = new media_update_message(root, media_update_files);
        m->changes = {{late, media_change_added}};
        ASSERT_TRUE(crawler->post(m, 5000));
    }
    ASSERT_TRUE(wait_until([&] { return crawler->get_count() == batches - 1; }));
    crawler->signal();
    suspender.set_target(nullptr, "");
    crawler->waitfor();
    EXPECT_EQ(1, log.count("will be crawled again")) << log.text();
    EXPECT_FALSE(has_row(late));
    EXPECT_TRUE(dirty(path_id));

    crawler.reset();
    media_crawler& next = start_crawler();
    EXPECT_TRUE(wait_until([&] { return next.is_idle(); }, 60000));
    EXPECT_TRUE(has_row(late));
    EXPECT_FALSE(dirty(path_id));
}

// A share whose folder is a link, pointed at another folder while the
// server runs: the share lists the new folder's files, not the old one's,
// without a scan being asked for, and the old folder's changes no longer
// reach it.
TEST_F(ChangeNoticesTest, ALinkedShareFollowsTheLinkWhenItIsPointedElsewhere) {
    mp3("disks/old/Album/old.mp3", "Old");
    mp3("disks/new/Album/new.mp3", "New");
    mp3("disks/new/top.mp3", "New top");
    ASSERT_EQ(0, ::symlink(tmp.file("disks/old").c_str(), tmp.file("linked").c_str()));
    const int64_t linked_path = add_media_path(tmp.file("linked"), {share_type_music});
    configure([](config_values& v) { v.general.scan_background = true; });
    crawl();
    const std::string linked = tmp.file("linked/");
    ASSERT_TRUE(has_row(linked + "Album/old.mp3"));

    const std::string made = tmp.file("linked.new");
    ASSERT_EQ(0, ::symlink(tmp.file("disks/new").c_str(), made.c_str()));
    ASSERT_EQ(0, ::rename(made.c_str(), tmp.file("linked").c_str()));
    EXPECT_TRUE(wait_until([&] {
        return has_row(linked + "Album/new.mp3") && has_row(linked + "top.mp3") && !has_row(linked + "Album/old.mp3");
    }));
    EXPECT_TRUE(wait_until([&] { return crawler->is_idle() && !dirty(linked_path); }));

    // A file added to the old folder is not listed; one added to the new
    // folder is.
    mp3("disks/old/Album/later.mp3", "Old later");
    mp3("disks/new/Album/later2.mp3", "New later");
    EXPECT_TRUE(wait_until([&] { return has_row(linked + "Album/later2.mp3"); }));
    EXPECT_FALSE(has_row(linked + "Album/later.mp3"));
    EXPECT_LT(stop_crawler(), 3000);
}

// A share reached through a link to a link, and one below a folder that is
// a link: pointing the inner link, or the folder above, elsewhere lists the
// new folder's files in place of the old ones without a scan being asked
// for, and the old folders' changes no longer reach the shares.
TEST_F(ChangeNoticesTest, ALinkedShareFollowsEveryLinkOnItsPath) {
    mp3("disks/old/Album/old.mp3", "Old");
    mp3("disks/new/Album/new.mp3", "New");
    mp3("mounts/old/Music/old2.mp3", "Old 2");
    mp3("mounts/new/Music/new2.mp3", "New 2");
    ASSERT_EQ(0, ::symlink("old", tmp.file("disks/current").c_str()));
    ASSERT_EQ(0, ::symlink("disks/current", tmp.file("chained").c_str()));
    ASSERT_EQ(0, ::symlink("mounts/old", tmp.file("up").c_str()));
    const int64_t chained_path = add_media_path(tmp.file("chained"), {share_type_music});
    const int64_t below_path = add_media_path(tmp.file("up/Music"), {share_type_music});
    configure([](config_values& v) { v.general.scan_background = true; });
    crawl();
    const std::string chained = tmp.file("chained/");
    const std::string below = tmp.file("up/Music/");
    ASSERT_TRUE(has_row(chained + "Album/old.mp3"));
    ASSERT_TRUE(has_row(below + "old2.mp3"));

    const std::string made = tmp.file("disks/current.new");
    ASSERT_EQ(0, ::symlink("new", made.c_str()));
    ASSERT_EQ(0, ::rename(made.c_str(), tmp.file("disks/current").c_str()));
    ASSERT_EQ(0, ::unlink(tmp.file("up").c_str()));
    ASSERT_EQ(0, ::symlink("mounts/new", tmp.file("up").c_str()));
    EXPECT_TRUE(wait_until([&] {
        return has_row(chained + "Album/new.mp3") && !has_row(chained + "Album/old.mp3") &&
               has_row(below + "new2.mp3") && !has_row(below + "old2.mp3");
    }));
    EXPECT_TRUE(wait_until([&] { return crawler->is_idle() && !dirty(chained_path) && !dirty(below_path); }));

    mp3("disks/old/Album/later.mp3", "Old later");
    mp3("mounts/old/Music/later.mp3", "Old later 2");
    mp3("disks/new/Album/later2.mp3", "New later");
    mp3("mounts/new/Music/later2.mp3", "New later 2");
    EXPECT_TRUE(wait_until([&] { return has_row(chained + "Album/later2.mp3") && has_row(below + "later2.mp3"); }));
    EXPECT_FALSE(has_row(chained + "Album/later.mp3"));
    EXPECT_FALSE(has_row(below + "later.mp3"));
    EXPECT_LT(stop_crawler(), 3000);
}

}  // namespace
