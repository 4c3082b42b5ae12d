// The media provider runs the library crawler: a full crawl of a generated
// library started through the provider, seen in Browse, with the status
// hook called and a clean stop.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "library/another_programs_lock.h"
#include "provider/media_provider.h"
#include "tests/crawler/crawler_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "upnp/upnp_exception.h"

namespace {

using kr_test::wait_until;

class ProviderCrawler : public kr_test::crawler_test {};

TEST_F(ProviderCrawler, StartedCrawlFillsTheLibraryAndStopsCleanly) {
    mp3("music/Band/Blue/one.mp3", "One", "Band", "Blue");
    mp3("music/Band/Blue/two.mp3", "Two", "Band", "Blue");
    add_media_path(tmp.file("music"), {share_type_music});

    media_provider provider(nullptr, db_path());
    std::atomic<int> status_writes{0};
    provider.crawler().set_status_writer([&] {
        // The hook may ask the provider on the crawler's own thread.
        (void)provider.crawler().idle();
        ++status_writes;
    });
    EXPECT_TRUE(provider.crawler().idle());
    provider.start_crawler(true);
    EXPECT_TRUE(provider.crawler().running());
    const auto albums = [&] {
        std::vector<media_item> out;
        provider.list_children("", "M2$M0", "", "", 0, 0, out);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return provider.crawler().idle() && !albums().empty(); }, 30000));
    EXPECT_EQ(albums()[0].title, "Band");
    EXPECT_GE(status_writes.load(), 2);
    const int64_t before = provider.system_update_id();
    EXPECT_GT(before, 1) << "the crawl raised SystemUpdateID";

    provider.stop_crawler();
    EXPECT_FALSE(provider.crawler().running());
    EXPECT_TRUE(provider.crawler().idle());
    // A restart after a settings change: the crawler comes back.
    provider.start_crawler(false);
    EXPECT_TRUE(provider.crawler().running());
}

// Another program holds the database exclusively when the crawler starts:
// the crawler runs anyway and waits for the lock on its own thread (one
// warning), a Browse or a download meanwhile is refused as unavailable
// rather than answered as an empty library, and once the program lets go
// the crawler does the start's work (once), crawls everything and lists a
// file added while the database was locked.
TEST_F(ProviderCrawler, ComesUpOnceAnotherProgramLetsGoOfTheDatabase) {
    mp3("music/Band/Blue/one.mp3", "One", "Band", "Blue");
    add_media_path(tmp.file("music"), {share_type_music});
    db.close();
    kr_test::log_file log;
    auto holder = std::make_unique<kr_test::outside_hold>(db_path(), kr_test::outside_hold::exclusive);

    media_provider provider(nullptr, db_path());
    std::atomic<int> start_work{0};
    provider.crawler().set_start_work([&](media_database& d) {
        ++start_work;
        media_path later;
        later.path = tmp.file("later");
        later.enabled = later.visible = true;
        return d.save_media_path(later, false);
    });
    provider.start_crawler(true);
    EXPECT_TRUE(provider.crawler().running());
    mp3("music/Other/Red/two.mp3", "Two", "Other", "Red");  // while locked: nothing watches

    std::vector<didl_object> list;
    int64_t start = 0, count = 0;
    try {
        provider.browse_children("", "M2$M0", "", "*", start, count, list);
        ADD_FAILURE() << "a Browse of a locked library answered " << list.size() << " objects";
    } catch (const upnp_exception& e) {
        EXPECT_EQ(501, e.code());
    }
    EXPECT_EQ(1, log.count("is locked by another program")) << log.text();
    EXPECT_FALSE(log.contains("cannot open")) << log.text();
    EXPECT_EQ(0, start_work.load());

    holder->release();
    const auto artists = [&] {
        std::vector<media_item> out;
        provider.list_children("", "M2$M0", "", "", 0, 0, out);
        return out;
    };
    ASSERT_TRUE(wait_until([&] { return provider.crawler().idle() && artists().size() == 2; }, 30000)) << log.text();
    EXPECT_EQ(1, start_work.load());
    EXPECT_TRUE(log.contains("is no longer locked")) << log.text();
    EXPECT_FALSE(log.contains("SQLITE_BUSY")) << log.text();

    // A hold that a request meets while the crawler runs (a file another
    // program holds in its rollback journal; in WAL mode no program can
    // take the file exclusively while the crawler's connection is open) is
    // checked by the crawler, which ends it once the file is free: nothing
    // is refused after.
    another_programs_lock::met(db_path());
    EXPECT_TRUE(wait_until([&] { return !another_programs_lock::known() && provider.crawler().idle(); }, 30000))
        << log.text();
    list.clear();
    provider.browse_children("", "M2$M0", "", "*", start, count, list);
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(2, log.count("is no longer locked")) << log.text();
    provider.stop_crawler();
    provider.start_crawler(false);  // the start's work is done: not again
    ASSERT_TRUE(wait_until([&] { return provider.crawler().idle(); }, 30000));
    EXPECT_EQ(1, start_work.load());
    ASSERT_TRUE(db.open(db_path(), false, false));
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH where PATH='" + tmp.file("later") + "'"));
}

}  // namespace
