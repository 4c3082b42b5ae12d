// The /moviedb routes: which API request each one makes, the language and
// id checks, the status relayed from the service, /id/set, and access.
#include <string>

#include <gtest/gtest.h>

#include "tests/web/utility_fixture.h"
#include "web/handler_moviedb.h"

namespace {

class MoviedbRoutes : public kr_test::utility_server_test {
protected:
    void SetUp() override {
        utility_server_test::SetUp();
        // Every path without its own answer replies 200 with body "{}" and an
        // `Access-Control-Allow-Origin` header, so the route tests can check that this header is
        // not relayed to the client.
        service.set_default({200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}, "{}"});
    }
    // Builds the query the handler must send ahead of any client parameters, with the fixture's
    // `api_key` first and the language second.
    std::string key_query(const std::string& language) {
        return std::string("api_key=") + api_key + "&language=" + language;
    }
};

}  // namespace

// A movie id, given as "m603" or as a bare "603", leads to /3/movie; a "t1399s2" id leads to the
// season, and any episode part is dropped. With `level=show` or `level=root`, the request goes to
// the show itself.
TEST_F(MoviedbRoutes, EachRouteAsksForItsApiPath) {
    const struct {
        const char* route;
        const char* path;
    } cases[] = {
        {"/moviedb/info?moviedb_id=m603", "/3/movie/603"},
        {"/moviedb/info?moviedb_id=603", "/3/movie/603"},
        {"/moviedb/info?moviedb_id=t1399s2", "/3/tv/1399/season/2"},
        {"/moviedb/info?moviedb_id=t1399s2e5", "/3/tv/1399/season/2"},
        {"/moviedb/info?moviedb_id=t1399s2&level=show", "/3/tv/1399"},
        {"/moviedb/info?moviedb_id=t1399s2&level=root", "/3/tv/1399"},
        {"/moviedb/credits?moviedb_id=t1399s2", "/3/tv/1399/season/2/aggregate_credits"},
        {"/moviedb/credits?moviedb_id=t1399", "/3/tv/1399/credits"},
        {"/moviedb/credits?moviedb_id=m603", "/3/movie/603/credits"},
        {"/moviedb/videos?moviedb_id=m603", "/3/movie/603/videos"},
        {"/moviedb/videos?moviedb_id=t1399s2e5", "/3/tv/1399/season/2/videos"},
        {"/moviedb/configuration", "/3/configuration"},
    };
    // `seen` counts the requests made so far, so once `wait_for_requests(++seen)` passes, `back()`
    // is the request this route caused; the ASSERT ends the test if that count is never reached.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const kr_test::http_reply r = get(c.route);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "{}");
        EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
        ASSERT_TRUE(service.wait_for_requests(++seen));
        const auto req = service.requests().back();
        EXPECT_EQ(req.path, c.path);
        EXPECT_EQ(req.query, key_query("en-US"));  // "locale" with the locale en_US
    }
}

// The client's whole query string goes after the key and language, so "query=alien&lang=fr-FR"
// appears in full and fr-FR also becomes the language.
TEST_F(MoviedbRoutes, SearchAppendsTheClientsQueryAndTakesItsLanguage) {
    EXPECT_EQ(get("/moviedb/search?query=alien&lang=fr-FR").status, 200);
    const auto req = last_request();
    EXPECT_EQ(req.path, "/3/search/multi");
    EXPECT_EQ(req.query, key_query("fr-FR") + "&query=alien&lang=fr-FR");
}

// With no `lang` in the request, the configured `moviedb_lang` is used in place of en-US.
TEST_F(MoviedbRoutes, ConfiguredLanguageWhenTheRequestHasNone) {
    change([](config_values& v) { v.general.moviedb_lang = "de-DE"; });
    EXPECT_EQ(get("/moviedb/configuration").status, 200);
    EXPECT_EQ(last_request().query, key_query("de-DE"));
}

// Each target has an id or language that breaks the accepted forms, such as an encoded slash, a
// non-numeric id, an encoded "&" or "?", or a one-letter tag. Each is refused with 400 before the
// service is asked, and /id/set stores nothing.
TEST_F(MoviedbRoutes, OutsideInputNeverShapesTheRequest) {
    for (const char* target : {"/moviedb/info?moviedb_id=m603%2f..%2f..%2faccount", "/moviedb/info?moviedb_id=mabc",
                               "/moviedb/credits?moviedb_id=t%3Fx%3D1", "/moviedb/search?query=a&lang=en%26x%3Dy",
                               "/moviedb/configuration?lang=e", "/moviedb/info?moviedb_id=m603&lang=de-DE%2f..",
                               "/moviedb/id/set?id=7&moviedb_type=tv&moviedb_id=12%2f..%2fx"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 400);
    }
    EXPECT_TRUE(service.requests().empty());
    EXPECT_EQ(row("Movie B").moviedb_id, "");
}

TEST_F(MoviedbRoutes, ReferenceFromTheLibraryOrNone) {
    {
        // The database is opened only inside this block, so it is closed before the route reads
        // the same file.
        media_database db;
        ASSERT_TRUE(db.open(lib.db_path(), false, false));
        media_item movie = row("Movie B");
        ASSERT_TRUE(db.update_media_field(movie, "MEDIA.MOVIEDB_ID", "t1399s2"));
    }
    // A library `id` makes the route use that item's stored moviedb id, so this request asks for
    // season 2's aggregate credits, and the two-letter "it" passes as the language.
    EXPECT_EQ(get("/moviedb/credits?id=" + std::to_string(lib.movie_b) + "&lang=it").status, 200);
    EXPECT_EQ(last_request().path, "/3/tv/1399/season/2/aggregate_credits");
    EXPECT_EQ(last_request().query, key_query("it"));

    // An unknown item, a missing id and an empty id each give 404 without a request, so the
    // service still holds the single request made above.
    for (const char* target : {"/moviedb/info?id=999999", "/moviedb/credits", "/moviedb/videos?id="}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
    }
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(MoviedbRoutes, ServiceStatusIsPassedOnAndFailuresAre404) {
    // A 404 is passed on with its body, a 429 keeps its Retry-After header, and a 401 becomes 502
    // with the service's auth and cookie headers removed.
    service.set_answer("GET", "/3/movie/1", {404, {{"Content-Type", "application/json"}}, R"({"status_code":34})"});
    service.set_answer("GET", "/3/movie/2",
                       {401, {{"WWW-Authenticate", "Bearer"}, {"Set-Cookie", "a=b"}}, R"({"status_code":7})"});
    service.set_answer("GET", "/3/movie/3", {429, {{"Retry-After", "2"}}, "slow down"});
    kr_test::http_reply r = get("/moviedb/info?moviedb_id=m1");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, R"({"status_code":34})");
    r = get("/moviedb/info?moviedb_id=m2");
    EXPECT_EQ(r.status, 502);  // never this server's own login challenge
    EXPECT_FALSE(r.has_header("WWW-Authenticate"));
    EXPECT_FALSE(r.has_header("Set-Cookie"));
    r = get("/moviedb/info?moviedb_id=m3");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.header("Retry-After"), "2");

    // Port 1 on the loopback address has no listener, so the request fails and the client gets
    // 404.
    change([](config_values& v) { v.network.moviedb_address = "http://127.0.0.1:1"; });
    EXPECT_EQ(get("/moviedb/info?moviedb_id=m603").status, 404);
    ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
    // Called after the environment variable is unset, so the next request finds no key and sends
    // nothing.
    reset_moviedb_api_key();
    change([&](config_values& v) { v.network.moviedb_address = service.url(""); });
    const std::size_t before = service.requests().size();
    EXPECT_EQ(get("/moviedb/info?moviedb_id=m603").status, 404);  // no key: nothing asked
    EXPECT_EQ(service.requests().size(), before);
}

TEST_F(MoviedbRoutes, RelayCarriesOnlyHarmlessHeaders) {
    // Of the client's headers, only Accept reaches the service. Cookie, Authorization and the
    // custom header are dropped, and Host names the service's own address.
    EXPECT_EQ(get("/moviedb/info?moviedb_id=m603",
                  "Accept: application/json\r\nCookie: session=1\r\nAuthorization: Basic eDp5\r\nX-Custom: 1\r\n")
                  .status,
              200);
    const auto req = last_request();
    EXPECT_EQ(req.headers.count("accept"), 1u);
    EXPECT_EQ(req.headers.count("cookie"), 0u);
    EXPECT_EQ(req.headers.count("authorization"), 0u);
    EXPECT_EQ(req.headers.count("x-custom"), 0u);
    EXPECT_EQ(req.headers.at("host"), "127.0.0.1:" + std::to_string(service.port()));
}

TEST_F(MoviedbRoutes, SetIdStoresAndAnswersTheItem) {
    const std::string movie_b = std::to_string(lib.movie_b);
    kr_test::http_reply r =
        get("/moviedb/id/set?id=" + movie_b + "&moviedb_type=tv&moviedb_id=1399&season=2&episode=x&lang=de");
    ASSERT_EQ(r.status, 200);
    // The episode "x" reads as none, taken from the file name (which has none).
    EXPECT_EQ(row("Movie B").moviedb_id, "t1399s2");
    EXPECT_EQ(parse(r.body)["title"].asString(), "Movie B");
    EXPECT_EQ(parse(r.body)["moviedb_id"].asString(), "t1399s2");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");

    // No such video: nothing stored, 500.
    for (const char* id : {"nope", "999999"}) {
        SCOPED_TRACE(id);
        // A non-numeric id and an unknown id both give 500 and leave the earlier stored value as
        // it was.
        EXPECT_EQ(get(std::string("/moviedb/id/set?id=") + id + "&moviedb_type=movie&moviedb_id=5").status, 500);
    }
    EXPECT_EQ(row("Movie B").moviedb_id, "t1399s2");
    // It changes the library: a page of another site may not ask for it.
    EXPECT_EQ(
        get("/moviedb/id/set?id=" + movie_b + "&moviedb_type=movie&moviedb_id=5", "Origin: http://evil.example\r\n")
            .status,
        403);
}

TEST_F(MoviedbRoutes, BrowsingAccessRules) {
    // With browsing disabled, the route answers 404 as if it did not exist.
    change([](config_values& v) { v.security.browsing_enabled = false; });
    EXPECT_EQ(get("/moviedb/configuration").status, 404);
    change([](config_values& v) {
        v.security.browsing_enabled = true;
        v.security.browsing_protected = browsing_protected_always;
        v.security.browsing_username = "u";
        v.security.browsing_password = "5f933566e6a228758725650790720349";  // "password"
    });
    // With protection always on, a request without credentials gets 401 and matching Basic
    // credentials get 200; only that second request reaches the service.
    EXPECT_EQ(get("/moviedb/configuration").status, 401);
    EXPECT_EQ(get("/moviedb/configuration", basic("u", "password")).status, 200);
    change([](config_values& v) {
        v.security.browsing_protected = browsing_protected_never;
        v.security.browsing_allowed_ips = {"192.168.9.*"};
    });
    // With protection off, an address outside the allowed pattern still gets 403, and no request
    // is sent.
    const kr_test::http_reply refused = get("/moviedb/configuration", from("10.1.2.3"));
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(service.requests().size(), 1u);
}

// The accepted examples have a 2- or 3-letter primary part and optional hyphen-joined subtags such
// as "Hant", "TW" or "1996". The rejected ones have a wrong primary length, an empty or one-letter
// subtag, an underscore or space, an over-long subtag, or a leading digit.
TEST(MoviedbLanguageTag, Forms) {
    for (const char* ok : {"en", "fra", "en-US", "zh-Hant-TW", "de-1996"}) {
        EXPECT_TRUE(handler_moviedb::valid_language_tag(ok)) << ok;
    }
    for (const char* bad : {"", "e", "engl", "en-", "en-U", "en_US", "en-US-", "en US", "en-toolongtag", "1a"}) {
        EXPECT_FALSE(handler_moviedb::valid_language_tag(bad)) << bad;
    }
}
