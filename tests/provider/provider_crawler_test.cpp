// The media provider runs the library crawler: a full crawl of a generated
// library started through the provider, seen in Browse, with the status
// hook called and a clean stop.
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/media_provider.h"
#include "tests/crawler/crawler_fixture.h"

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

}  // namespace
