// The movie database client: the id text form, and the search, configuration
// and poster requests against a fake service on 127.0.0.1.
#include "online/moviedb_utils.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/log_file.h"

namespace {

// Key of 32 hex characters that the fixture puts in the environment; being unique text, it lets
// the log test search for it.
const char* const key = "0123456789abcdef0123456789abcdef";
const std::vector<std::pair<std::string, std::string>> json = {{"Content-Type", "application/json"}};

// Only type "tv" gets the "t" prefix, with s<season> and e<episode> added when positive;
// {"tv","1399",0,3} gives "t1399e3". Any other type, including "TV", gives "m" and drops season
// and episode. An id that is not all decimal digits, an empty id and "-5" give "".
TEST(MoviedbId, EncodesOnlyDecimalIds) {
    struct row {
        const char* type;
        const char* id;
        int season, episode;
        const char* text;
    };
    const row rows[] = {
        {"tv", "1399", 2, 5, "t1399s2e5"}, {"tv", "1399", -1, -1, "t1399"}, {"tv", "1399", 0, 3, "t1399e3"},
        {"movie", "603", 2, 5, "m603"},    {"person", "42", -1, -1, "m42"}, {"TV", "7", 1, 1, "m7"},
        {"movie", "603/../x", -1, -1, ""}, {"tv", "12?x=1", 1, 1, ""},      {"movie", "", -1, -1, ""},
        {"movie", "-5", -1, -1, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(moviedb_encode_id(r.type, r.id, r.season, r.episode), r.text) << r.type << " " << r.id;
    }
}

// "t" decodes as a show, and "m" or no prefix as a movie. "t1399s0e3" gives season -1, episode 3
// and path "tv/1399". The path adds the season but never the episode. Any character other than
// digits leaves the id and path empty but keeps the kind from the prefix.
TEST(MoviedbId, DecodesAndRefusesAnythingButDigits) {
    struct row {
        const char* text;
        int kind;
        const char* id;
        int season, episode;
        const char* api_path;
    };
    const row rows[] = {
        {"t1399s2e5", moviedb_media_id::show, "1399", 2, 5, "tv/1399/season/2"},
        {"t1399s2", moviedb_media_id::show, "1399", 2, -1, "tv/1399/season/2"},
        {"t1399s0e3", moviedb_media_id::show, "1399", -1, 3, "tv/1399"},
        {"t1399", moviedb_media_id::show, "1399", -1, -1, "tv/1399"},
        {"m603", moviedb_media_id::movie, "603", -1, -1, "movie/603"},
        {"603", moviedb_media_id::movie, "603", -1, -1, "movie/603"},
        // An episode without a season: the id would be "1399e5", which is
        // no id at all.
        {"t1399e5", moviedb_media_id::show, "", -1, -1, ""},
        {"t", moviedb_media_id::show, "", -1, -1, ""},
        {"m603/../../account", moviedb_media_id::movie, "", -1, -1, ""},
        {"603?api_key=x", moviedb_media_id::movie, "", -1, -1, ""},
        {"t12/x s1", moviedb_media_id::show, "", -1, -1, ""},
        {"", moviedb_media_id::movie, "", -1, -1, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const moviedb_media_id ref = moviedb_decode_id(r.text);
        EXPECT_EQ(ref.kind, r.kind);
        EXPECT_EQ(ref.id, r.id);
        EXPECT_EQ(ref.season, r.season);
        EXPECT_EQ(ref.episode, r.episode);
        EXPECT_EQ(moviedb_api_path(ref), r.api_path);
    }
    // A path built by hand is held to the same rule.
    moviedb_media_id hand;
    // The same digit rule holds when the id is set by hand instead of decoded.
    hand.id = "5/../../x";
    EXPECT_EQ(moviedb_api_path(hand), "");
}

// Letters and hyphens pass, and so does "". Ampersand, space, slash, percent and underscore fail,
// and so does a run of 36 letters.
TEST(MoviedbId, LanguageTags) {
    for (const char* ok : {"en-US", "de", "pt-BR", "zh-Hant-TW", ""}) EXPECT_TRUE(moviedb_valid_language(ok)) << ok;
    for (const char* bad : {"en&api_key=x", "en US", "de/..", "fr%20", "a_b", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}) {
        EXPECT_FALSE(moviedb_valid_language(bad)) << bad;
    }
}

// Fixture that points the client at the fake service and puts the key in the environment, then
// resets key and configuration so each test starts without either; TearDown restores settings,
// removes the key and resets both again.
class MoviedbService : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        config_values v = saved_;
        v.network.moviedb_address = service.url("");
        configuration::instance().set_values(v);
        ::setenv("KORVELANDINE_MOVIEDB_API_KEY", key, 1);
        // The reset comes after setenv so the client takes up the key now in the environment.
        reset_moviedb_api_key();
        moviedb_reset_configuration();
    }
    void TearDown() override {
        configuration::instance().set_values(saved_);
        ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
        reset_moviedb_api_key();
        moviedb_reset_configuration();
    }
    void answer_configuration() {
        service.set_answer(
            "GET", std::string("/3/configuration?api_key=") + key,
            {200, json, R"({"images":{"base_url":"http://x/","secure_base_url":"https://img.test/t/p/"}})"});
    }
    // Compares the path without its query, so requests of any key or language are counted.
    std::size_t count_requests(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : service.requests()) n += r.path == path ? 1 : 0;
        return n;
    }

    kr_test::fake_http_service service;
    config_values saved_;
};

// "My Movie (4K)" is sent as "My Movie". Results with id 0, with no id, or with a string id are
// skipped; the first usable one is tv 1399, which takes the given season 2 and episode 5 and
// becomes "t1399s2e5".
TEST_F(MoviedbService, SearchTakesTheFirstResultWithAnId) {
    service.set_answer(
        "GET", std::string("/3/search/multi?api_key=") + key + "&query=My%20Movie&language=en-US",
        {200, json,
         R"({"page":1,"results":[{"id":0,"media_type":"movie"},{"media_type":"tv"},)"
         R"({"id":"77","media_type":"movie"},{"id":1399,"media_type":"tv"},{"id":5,"media_type":"movie"}]})"});
    EXPECT_EQ(moviedb_search_id("My Movie (4K)", 2, 5, "en-US"), "t1399s2e5");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].headers.at("accept"), "application/json");

    // A "person" result is encoded like a movie: "m603".
    service.set_default({200, json, R"({"results":[{"id":603,"media_type":"person"}]})"});
    EXPECT_EQ(moviedb_search_id("Someone", -1, -1, "de"), "m603");
    EXPECT_EQ(service.requests().back().target,
              std::string("/3/search/multi?api_key=") + key + "&query=Someone&language=de");
}

// An object as results, a string id, entries that are no objects, an array root, a negative id,
// non-JSON and an empty body all give "". A 404 gives "" even when its body would have been
// usable.
TEST_F(MoviedbService, WrongAnswersGiveNothing) {
    const char* bodies[] = {
        R"({"results":{}})",
        R"({"results":[{"id":"12"}]})",
        R"({"results":[1,"a",null]})",
        R"([1,2])",
        R"({"results":[{"id":-4}]})",
        "not json",
        "",
    };
    for (const char* body : bodies) {
        service.set_default({200, json, body});
        EXPECT_EQ(moviedb_search_id("x", -1, -1, "en"), "") << body;
    }
    service.set_default({404, json, R"({"results":[{"id":5,"media_type":"movie"}]})"});
    EXPECT_EQ(moviedb_search_id("x", -1, -1, "en"), "");
}

// A cover address is the secure base, then "w780", then the poster path. For "t1399s2e5" the
// request goes to tv/1399/season/2, and the first season 2 entry with a non-empty poster wins,
// "/s2.jpg" over "". When "seasons" is no array the top-level poster is used, and an empty poster
// gives "".
TEST_F(MoviedbService, PosterOfAMovieAndOfASeason) {
    answer_configuration();
    service.set_answer("GET", std::string("/3/movie/603?api_key=") + key + "&language=en-US",
                       {200, json, R"({"id":603,"poster_path":"/matrix.jpg"})"});
    service.set_answer("GET", std::string("/3/tv/1399/season/2?api_key=") + key + "&language=en-US",
                       {200, json,
                        R"({"poster_path":"/show.jpg","seasons":[{"season_number":1,"poster_path":"/s1.jpg"},)"
                        R"({"season_number":2,"poster_path":""},{"season_number":2,"poster_path":"/s2.jpg"}]})"});
    service.set_answer("GET", std::string("/3/tv/1399/season/3?api_key=") + key + "&language=en-US",
                       {200, json, R"({"poster_path":"/season3.jpg","seasons":"none"})"});
    service.set_answer("GET", std::string("/3/movie/604?api_key=") + key + "&language=en-US",
                       {200, json, R"({"id":604,"poster_path":""})"});

    EXPECT_EQ(moviedb_cover_url("m603", "en-US"), "https://img.test/t/p/w780/matrix.jpg");
    EXPECT_EQ(moviedb_image_base_url(), "https://img.test/t/p/");
    EXPECT_EQ(moviedb_cover_url("t1399s2e5", "en-US"), "https://img.test/t/p/w780/s2.jpg");
    EXPECT_EQ(moviedb_cover_url("t1399s3", "en-US"), "https://img.test/t/p/w780/season3.jpg");
    EXPECT_EQ(moviedb_cover_url("m604", "en-US"), "");
    // The configuration was asked for once.
    EXPECT_EQ(count_requests("/3/configuration"), 1u);
}

// A 500, then an images object without a base, leave the configuration unknown: each cover call
// asks for it again and sends no movie request. Once it is known, the third request succeeds and
// the cover follows.
TEST_F(MoviedbService, FailedConfigurationIsAskedAgainAndMakesNoPosterRequest) {
    service.set_default({500, json, "{}"});
    EXPECT_EQ(moviedb_cover_url("m603", "en-US"), "");
    // An answer without an image address does not count as known either.
    service.set_answer("GET", std::string("/3/configuration?api_key=") + key, {200, json, R"({"images":{}})"});
    EXPECT_EQ(moviedb_cover_url("m603", "en-US"), "");
    EXPECT_EQ(count_requests("/3/configuration"), 2u);
    EXPECT_EQ(count_requests("/3/movie/603"), 0u);
    EXPECT_EQ(moviedb_image_base_url(), "");

    answer_configuration();
    service.set_answer("GET", std::string("/3/movie/603?api_key=") + key + "&language=en-US",
                       {200, json, R"({"poster_path":"/m.jpg"})"});
    EXPECT_EQ(moviedb_cover_url("m603", "en-US"), "https://img.test/t/p/w780/m.jpg");
    EXPECT_EQ(count_requests("/3/configuration"), 3u);
}

// Ids that fail to decode ("t1399e5" included) and languages that fail the tag check are refused
// before any request is sent.
TEST_F(MoviedbService, RefusedInputMakesNoRequest) {
    answer_configuration();
    service.set_default({200, json, R"({"poster_path":"/x.jpg","results":[{"id":1,"media_type":"movie"}]})"});
    EXPECT_EQ(moviedb_cover_url("603/../../3/account", "en-US"), "");
    EXPECT_EQ(moviedb_cover_url("t1399e5", "en-US"), "");
    EXPECT_EQ(moviedb_cover_url("m603", "en&page=2"), "");
    EXPECT_EQ(moviedb_search_id("x", -1, -1, "en-US&include_adult=true"), "");
    EXPECT_TRUE(service.requests().empty());

    // Without a key nothing is asked either.
    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    reset_moviedb_api_key();
    EXPECT_EQ(moviedb_search_id("x", -1, -1, "en"), "");
    EXPECT_EQ(moviedb_cover_url("m603", "en"), "");
    EXPECT_TRUE(service.requests().empty());

    // A service address that is not http(s).
    ::setenv("KORVELANDINE_MOVIEDB_API_KEY", key, 1);
    reset_moviedb_api_key();
    config_values v = *configuration::get();
    // A file: service address is refused before any request goes out.
    v.network.moviedb_address = "file:///etc";
    configuration::instance().set_values(v);
    EXPECT_EQ(moviedb_search_id("x", -1, -1, "en"), "");
    EXPECT_TRUE(service.requests().empty());
}

// Debug logs name the search, the configuration, the cover fetch and the download address. Neither
// the key nor the text "api_key" ever shows up in them.
TEST_F(MoviedbService, TheKeyNeverReachesTheLog) {
    kr_test::log_file log(log_debug);
    answer_configuration();
    service.set_default({200, json, R"({"poster_path":"/x.jpg","results":[{"id":1,"media_type":"movie"}]})"});
    EXPECT_EQ(moviedb_search_id("Film", -1, -1, "en"), "m1");
    EXPECT_EQ(moviedb_cover_url("m1", "en"), "https://img.test/t/p/w780/x.jpg");
    EXPECT_TRUE(log.contains("Running moviedb id search for Film"));
    EXPECT_TRUE(log.contains("Getting moviedb configuration"));
    EXPECT_TRUE(log.contains("Running moviedb cover fetch for m1"));
    EXPECT_TRUE(log.contains("Using curl to download " + service.url("/3/search/multi")));
    EXPECT_FALSE(log.contains(key));
    EXPECT_FALSE(log.contains("api_key"));
}

}  // namespace
