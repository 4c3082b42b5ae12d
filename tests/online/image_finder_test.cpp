// The artist picture finder against a fake proxy on 127.0.0.1, its search
// pacing (on a clock the test drives, and once on the real clock), and the
// picture downloads of the online artwork.
#include "online/image_finder.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "online/picture_download.h"
#include "sdk/configuration.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"

namespace {

// Header list for the fake service's JSON answers, passed as the headers of each answer built
// below.
const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};

// Fixture that points the artist search at the fake service and, afterwards, undoes that and the
// shared search state, so one test's clock, pacing memory or remembered artists cannot carry into
// the next test in this process.
class ArtistFinder : public ::testing::Test {
protected:
    // The whole configuration is saved first so TearDown can put it back; only the search address
    // changes, to the fake service's "/lastfm.php" path.
    void SetUp() override {
        saved_ = *configuration::get();
        config_values v = saved_;
        v.network.artist_search_address = service.url("/lastfm.php");
        configuration::instance().set_values(v);
    }
    // The configuration is restored first, then the clock set by drive_clock or a test is cleared
    // with two nullptr callbacks, and then every remembered search is forgotten.
    void TearDown() override {
        configuration::instance().set_values(saved_);
        set_artist_search_clock(nullptr, nullptr);
        forget_artist_searches();
    }

    // A test clock for the pacing and the memory, whose waits pass at once.
    void drive_clock() {
        // The first callback reads now_ and the second adds the asked wait to it, so a wait of 300
        // ms at 1000 moves the clock to 1300 without sleeping.
        set_artist_search_clock([this] { return now_; }, [this](int64_t ms) { now_ += ms; });
    }
    // Counts every request the fake service received; in these tests each one is an artist search.
    std::size_t searches() const { return service.requests().size(); }

    // Start of the driven clock in milliseconds; tests move it by hand to cross the memory and
    // retry intervals.
    int64_t now_ = 1000;

    kr_test::fake_http_service service;
    config_values saved_;
};

// The configured proxy address gets the URL-encoded artist and the exact flag appended; a space
// becomes %20 and an ampersand %26, so "Simon & Garfunkel" stays one query value instead of
// splitting into a second parameter.
TEST_F(ArtistFinder, SearchAddress) {
    const std::string proxy = service.url("/lastfm.php");
    EXPECT_EQ(artist_search_url("Some Band", false), proxy + "?artist=Some%20Band&exact=false");
    EXPECT_EQ(artist_search_url("Some Band", true), proxy + "?artist=Some%20Band&exact=true");
    EXPECT_EQ(artist_search_url("Simon & Garfunkel", false), proxy + "?artist=Simon%20%26%20Garfunkel&exact=false");
    // Accented Latin-1 letters are sent plain (case kept).
    EXPECT_EQ(artist_search_url("Beyonc\xC3\xA9 \xC3\x89"
                                "dith",
                                false),
              proxy + "?artist=Beyonce%20Edith&exact=false");
}

// Each row pairs one service answer with the expected address. Only a first result that is an http
// or https string is taken, with its size segment (64s, avatar170s) replaced by 770x0. An empty
// list, a count given as a string, a non-string result, other schemes, a body that is no object
// and a 500 status all give "".
TEST_F(ArtistFinder, TakesTheFirstResultInItsLargeSize) {
    struct row {
        int status;
        const char* body;
        std::string address;
    };
    const row rows[] = {
        {200, R"({"count":2,"results":["https://img.test/i/u/64s/abc.png","https://img.test/other.png"]})",
         "https://img.test/i/u/770x0/abc.png"},
        {200, R"({"count":1,"results":["http://img.test/i/u/avatar170s/abc.jpg"]})",
         "http://img.test/i/u/770x0/abc.jpg"},
        {200, R"({"count":0,"results":[]})", ""},
        {200, R"({"count":3,"results":[]})", ""},
        {200, R"({"count":"1","results":["https://img.test/a.png"]})", ""},
        {200, R"({"count":1,"results":[7]})", ""},
        {200, R"({"count":1,"results":["file:///etc/passwd"]})", ""},
        {200, R"x({"count":1,"results":["javascript:alert(1)"]})x", ""},
        {200, "[1]", ""},
        {200, "<html>", ""},
        {500, R"({"count":1,"results":["https://img.test/a.png"]})", ""},
    };
    // Every row searches the same artist, so the last request target checked after the loop holds
    // for each row.
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        service.set_default({r.status, json, r.body});
        EXPECT_EQ(find_artist_image_url("Band"), r.address);
    }
    ASSERT_FALSE(service.requests().empty());
    EXPECT_EQ(service.requests().back().target, "/lastfm.php?artist=Band&exact=false");

    // An unreachable proxy, and one that is no http address.
    config_values v = *configuration::get();
    // Nothing listens on a free port, so the connection is refused and the finder returns ""
    // instead of an address.
    v.network.artist_search_address = "http://127.0.0.1:" + std::to_string(kr_test::free_port()) + "/lastfm.php";
    configuration::instance().set_values(v);
    EXPECT_EQ(find_artist_image_url("Band"), "");
    // Even a local address is refused when its scheme is not http.
    v.network.artist_search_address = "ftp://127.0.0.1/lastfm.php";
    configuration::instance().set_values(v);
    EXPECT_EQ(find_artist_image_url("Band"), "");
}

// Starts are kept 500 ms apart by asking the wait callback for the remainder: 120 ms after the
// first search it waits 500 - 120 = 380 ms, moving now to 1500; 499 ms later, at 1999, only 1 ms
// is left. Gaps of 500 ms or more ask no wait.
TEST_F(ArtistFinder, SearchesStartAtLeast500MsApart) {
    int64_t now = 1000;
    std::vector<int64_t> waits;
    // Both callbacks capture the local clock and wait list by reference, so each requested wait is
    // recorded and also advances the clock.
    set_artist_search_clock([&] { return now; },
                            [&](int64_t ms) {
                                waits.push_back(ms);
                                now += ms;
                            });
    // Debug logging is captured so the wait message can be counted, once for each of the two
    // waits.
    kr_test::log_file log(log_debug);
    pace_artist_search();  // the first never waits
    EXPECT_TRUE(waits.empty());
    now += 120;
    pace_artist_search();  // 380 ms to go
    now += 499;
    pace_artist_search();  // 1 ms to go
    now += 500;
    pace_artist_search();  // none
    now += 10000;
    pace_artist_search();  // none
    EXPECT_EQ(waits, (std::vector<int64_t>{380, 1}));
    EXPECT_EQ(log.count("Waiting a bit to relax last.fm connection"), 2);

    // After the reset the next search counts as a first one, so no third wait is recorded although
    // no time has passed.
    reset_artist_search_pacing();
    pace_artist_search();
    EXPECT_EQ(waits.size(), 2u);
}

// With no test clock set, three threads pace at once on the steady clock; one shared pacing means
// their sorted starts lie at least 500 ms apart, with 10 and 20 ms taken off the bounds as slack.
TEST_F(ArtistFinder, ThreadsShareOnePacingOnTheRealClock) {
    using clock = std::chrono::steady_clock;
    // Pacing left by the earlier tests is cleared so that the first thread here starts at once.
    reset_artist_search_pacing();
    // Each thread writes only its own element, so the vector is shared without a lock and read
    // only after every join.
    std::vector<clock::time_point> starts(3);
    std::vector<std::thread> threads;
    for (auto& start : starts) {
        threads.emplace_back([&start] {
            pace_artist_search();
            start = clock::now();
        });
    }
    for (auto& t : threads) t.join();
    std::sort(starts.begin(), starts.end());
    // Lower bounds only: three searches span at least two spacings.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(starts[2] - starts[0]).count(), 2 * 500 - 20);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(starts[1] - starts[0]).count(), 500 - 10);
}

// An artist without a picture is remembered for artist_search_memory_ms on the driven clock: one
// millisecond short of that, "Nobody" gets "" with no request, and at the full interval a search
// goes out again.
TEST_F(ArtistFinder, AnArtistWithoutAPictureIsNotSearchedAgainForADay) {
    drive_clock();
    service.set_default({200, json, R"({"count":0,"results":[]})"});
    EXPECT_EQ(search_artist_image_url("Nobody"), "");
    EXPECT_EQ(searches(), 1u);
    now_ += artist_search_memory_ms - 1;
    EXPECT_EQ(search_artist_image_url("Nobody"), "");
    EXPECT_EQ(searches(), 1u);
    // Others are still searched; a picture found is not remembered here
    // (the thumbnail that was made from it is stored).
    service.set_default({200, json, R"({"count":1,"results":["https://img.test/a.png"]})"});
    // Found pictures are not remembered, so both calls for "Somebody" are requests, the second and
    // third.
    EXPECT_EQ(search_artist_image_url("Somebody"), "https://img.test/a.png");
    EXPECT_EQ(search_artist_image_url("Somebody"), "https://img.test/a.png");
    EXPECT_EQ(searches(), 3u);
    // The clock now stands a whole artist_search_memory_ms after the first search, so "Nobody" is
    // asked again and this time gets the service's picture.
    now_ += 1;
    EXPECT_EQ(search_artist_image_url("Nobody"), "https://img.test/a.png");
    EXPECT_EQ(searches(), 4u);

    // A picture that could not be used counts as none. Settings saved and
    // read again change nothing; a change of the search's settings forgets
    // every artist.
    remember_artist_without_picture("Somebody");
    EXPECT_EQ(search_artist_image_url("Somebody"), "");
    config_values v = *configuration::get();
    v.general.friendly_name += " 2";
    configuration::instance().set_values(v);
    EXPECT_EQ(search_artist_image_url("Somebody"), "");
    EXPECT_EQ(searches(), 4u);
    // A new search address is a change of the search's settings, so "Somebody" is searched again,
    // as the fifth request.
    v.network.artist_search_address = service.url("/other.php");
    configuration::instance().set_values(v);
    EXPECT_EQ(search_artist_image_url("Somebody"), "https://img.test/a.png");
    EXPECT_EQ(searches(), 5u);
}

// The test runs two rounds, one with a 503 status and one with a closed port (0). In each round,
// the first failure logs one line starting with "The artist picture service ". The service then
// rests for artist_service_retry_ms: searches sent during the rest send nothing and mark no artist
// as lacking a picture, and the one retry after the rest fails without logging again.
TEST_F(ArtistFinder, AFailingServiceIsLoggedOncePerOutageAndLeftToRest) {
    drive_clock();
    kr_test::log_file log(log_info);
    const std::string failing = "The artist picture service ";
    for (const int status : {503, 0}) {
        SCOPED_TRACE(status);
        // Each round starts from no memory, with the service seen as working.
        forget_artist_searches();
        // An error status, or no answer at all (a closed port).
        config_values v = *configuration::get();
        v.network.artist_search_address =
            status == 0 ? "http://127.0.0.1:" + std::to_string(kr_test::free_port()) + "/lastfm.php"
                        : service.url("/lastfm.php");
        configuration::instance().set_values(v);
        // In the closed-port round the fake service's status is unused, since no request reaches
        // it.
        service.set_default({status == 0 ? 200 : status, json, "{}"});
        // The log and the request counter keep counting across both rounds, so the checks below
        // compare against these baselines.
        const int warned = log.count(failing);
        const std::size_t asked = searches();

        EXPECT_EQ(search_artist_image_url("A"), "");
        EXPECT_EQ(log.count(failing), warned + 1);
        // Resting: nothing goes out, and nobody is held to blame.
        for (const char* name : {"A", "B", "C"}) EXPECT_EQ(search_artist_image_url(name), "");
        now_ += artist_service_retry_ms;
        EXPECT_EQ(search_artist_image_url("B"), "");  // one more try, still failing
        EXPECT_EQ(search_artist_image_url("C"), "");
        // With 503 the two requests are the first "A" and the retry "B"; "C" right after the
        // failed retry rests again. The closed port lets nothing reach the fake service, so the
        // count is 0.
        EXPECT_EQ(searches() - asked, status == 0 ? 0u : 2u);
        EXPECT_EQ(log.count(failing), warned + 1);
        // No line with "curl_easy_perform failed" appears either, so the single warning is the
        // only trace of the outage.
        EXPECT_EQ(log.count("curl_easy_perform failed"), 0);
    }
    // The service answers again: logged, and the artist of the first
    // failure is searched as any other.
    service.set_default({200, json, R"({"count":1,"results":["https://img.test/a.png"]})"});
    config_values v = *configuration::get();
    // Back on the fake service, the first search of "A" meets a 503 and starts a rest.
    v.network.artist_search_address = service.url("/lastfm.php");
    configuration::instance().set_values(v);
    service.set_default({503, json, "{}"});
    EXPECT_EQ(search_artist_image_url("A"), "");
    service.set_default({200, json, R"({"count":1,"results":["https://img.test/a.png"]})"});
    // After the rest "A" is searched like any other artist and gets the picture, and one "answers
    // again" line is logged.
    now_ += artist_service_retry_ms;
    EXPECT_EQ(search_artist_image_url("A"), "https://img.test/a.png");
    EXPECT_EQ(log.count("answers again"), 1);
}

// download_picture follows a redirect to "/p.jpg". It refuses a body one byte over
// max_picture_download, a 404, and a redirect to a file: address, and each refusal leaves bytes
// empty. Addresses that are not absolute http send no request at all.
TEST(PictureDownload, OnlyHttpWithinTheCap) {
    kr_test::fake_http_service service;
    service.set_answer("GET", "/p.jpg", {200, {{"Content-Type", "image/jpeg"}}, "JPEGBYTES"});
    service.set_answer("GET", "/big.jpg", {200, {}, std::string(std::size_t(max_picture_download) + 1, 'x')});
    service.set_answer("GET", "/gone.jpg", {404, {}, "not here"});
    service.set_answer("GET", "/to-file", {302, {{"Location", "file:///etc/passwd"}}, ""});
    service.set_answer("GET", "/to-p", {302, {{"Location", "/p.jpg"}}, ""});

    std::string bytes;
    EXPECT_TRUE(download_picture(service.url("/p.jpg"), bytes));
    EXPECT_EQ(bytes, "JPEGBYTES");
    EXPECT_TRUE(download_picture(service.url("/to-p"), bytes));
    EXPECT_EQ(bytes, "JPEGBYTES");
    // bytes still held "JPEGBYTES" from the call before, so the empty check also shows that a
    // failure clears what was there.
    for (const char* path : {"/big.jpg", "/gone.jpg", "/to-file"}) {
        EXPECT_FALSE(download_picture(service.url(path), bytes)) << path;
        EXPECT_TRUE(bytes.empty()) << path;
    }
    // Baseline: none of the following addresses may reach the fake service.
    const std::size_t asked = service.requests().size();
    for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/p.jpg", "gopher://127.0.0.1/", "/p.jpg", ""}) {
        EXPECT_FALSE(download_picture(address, bytes)) << address;
    }
    EXPECT_EQ(service.requests().size(), asked);
}

}  // namespace
