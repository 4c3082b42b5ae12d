// The /control routes: the commands and what they ask of the server, the
// status summary, and the language list and files.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/web/web_fixture.h"
#include "web/handler_control.h"

namespace {

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

class ControlRoutes : public kr_test::web_server_test {};

}  // namespace

TEST_F(ControlRoutes, CommandsAnswerOkAndReachTheServer) {
    kr_test::log_file log(log_info);
    const struct {
        const char* target;
        const char* call;
        const char* logged;  // "" for none
    } cases[] = {
        {"/control/stop", "stop", "stop command received"},
        {"/control/restart", "restart", "restart command received"},
        {"/control/scan", "scan all", "scan command received"},
        {"/control/scan/", "scan all", "scan command received"},
        {"/control/scan/12", "scan 12", ""},
        {"/control/scan/abc", "scan 0", ""},
        {"/control/scan/99999999999999999999", "scan 999999999999999999", ""},  // stops before it overflows
        {"/control/rescan/videos", "rescan videos", ""},
        {"/control/db/media/delete", "clear media", "delete media command received"},
        {"/control/db/thumb/delete", "clear thumbs 0", "delete thumbs command received"},
        {"/control/db/thumb/delete?del_user_thumbs=true", "clear thumbs 0", ""},
        {"/control/db/thumb/delete?del_user_thumbs=1", "clear thumbs 1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ops->clear_calls();
        const int before = std::string(c.logged).empty() ? 0 : log.count(c.logged);
        const kr_test::http_reply r = get(c.target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "Error 200 - OK");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
        EXPECT_EQ(ops->calls(), std::vector<std::string>{c.call});
        if (*c.logged) {
            EXPECT_EQ(log.count(c.logged), before + 1);
        }
    }
    // Only GET: other methods are no route of these paths.
    ops->clear_calls();
    EXPECT_EQ(request("POST", "/control/stop", "Content-Length: 0\r\n").status, 404);
    EXPECT_TRUE(ops->calls().empty());
}

TEST_F(ControlRoutes, StatusSummarisesTheServer) {
    web_operations::server_state state;
    state.config_port = 8088;
    ops->set_state(state);
    const kr_test::http_reply r = get("/control/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_FALSE(r.has_header("Server"));
    EXPECT_EQ(r.body.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(r.body.find("\": "), std::string::npos) << "compact";
    const Json::Value v = parse(r.body);
    EXPECT_EQ(v.getMemberNames(),
              (std::vector<std::string>{"browsing_enabled", "config_port", "crawling_status", "db_size_kb", "local_ip",
                                        "music_count", "photo_count", "uptime", "version", "video_count"}));
    // The members come out in that (sorted) order in the text itself.
    std::size_t at = 0;
    for (const std::string& key : v.getMemberNames()) {
        const std::size_t found = r.body.find("\"" + key + "\"");
        EXPECT_GT(found, at == 0 ? 0 : at) << key;
        at = found;
    }
    EXPECT_TRUE(v["browsing_enabled"].asBool());
    EXPECT_EQ(v["config_port"].asInt(), 8088);
    EXPECT_EQ(v["local_ip"].asString(), "255.255.255.255");
    EXPECT_EQ(v["crawling_status"].asString(), "Pending");
    EXPECT_EQ(v["photo_count"].asInt(), 5);
    EXPECT_EQ(v["music_count"].asInt(), 9);
    EXPECT_EQ(v["video_count"].asInt(), 3);
    EXPECT_TRUE(std::regex_match(v["version"].asString(), std::regex(R"(\d+\.\d+\.\d+ \(Build \d+\))")))
        << v["version"].asString();
    // The size counts the write-ahead log, where fresh rows sit until the
    // next checkpoint.
    struct stat st {
    }, wal{};
    ASSERT_EQ(::stat(lib.db_path().c_str(), &st), 0);
    ASSERT_EQ(::stat((lib.db_path() + "-wal").c_str(), &wal), 0);
    ASSERT_GT(wal.st_size, 1024);
    EXPECT_EQ(v["db_size_kb"].asString(), std::to_string((st.st_size + wal.st_size) >> 10) + " KB");
    EXPECT_TRUE(std::regex_match(v["uptime"].asString(), std::regex(R"((\d+d )?\d+h \d\dm)")))
        << v["uptime"].asString();

    // A running UPnP server gives its address and start; a crawl in
    // progress and a completed one their labels.
    state.upnp_running = true;
    state.local_address = pt::ipaddress(127, 0, 0, 1);
    state.start_time = static_cast<int64_t>(::time(nullptr)) - 90061;
    state.crawling = true;
    ops->set_state(state);
    Json::Value running = parse(get("/control/status").body);
    EXPECT_EQ(running["local_ip"].asString(), "127.0.0.1");
    EXPECT_EQ(running["uptime"].asString(), "1d 1h 01m");
    EXPECT_EQ(running["crawling_status"].asString(), "Working");
    state.crawling = false;
    ops->set_state(state);
    change([](config_values& v) { v.general.full_scan_completed = true; });
    EXPECT_EQ(parse(get("/control/status").body)["crawling_status"].asString(), "Done");

    // A database file that cannot be measured: the unexpected-error answer.
    change([&](config_values& v) { v.general.database_filename = tmp.file("gone/none.db"); });
    const kr_test::http_reply broken = get("/control/status");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "");
}

TEST(ControlText, UptimeAndCrawlStates) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{90061, "1d 1h 01m"},
                 {59, "0h 00m"},
                 {-5, "0h 00m"},
                 {3 * 86400 + 4 * 3600 + 5 * 60, "3d 4h 05m"},
                 {7 * 60, "0h 07m"}};
    for (const auto& c : cases) EXPECT_EQ(handler_control::uptime_text(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(handler_control::crawling_status_text(7), "???");
}

TEST_F(ControlRoutes, LanguagesAreListedByNameAndServedByPlainId) {
    tmp.write_file("lang/de_DE.xml", "<?xml version=\"1.0\"?><language lang=\"Deutsch\"/>");
    tmp.write_file("lang/en_GB.xml", "<?xml version=\"1.0\"?><language lang=\"English\"/>");
    tmp.write_file("lang/fr_FR.xml",
                   "<?xml version=\"1.0\"?><language lang=\"Fran\xC3\xA7"
                   "ais\"/>");
    tmp.write_file("other.xml", "<secret/>");
    label_manager::set_folder_for_testing(tmp.file("lang"));  // read the list anew

    const kr_test::http_reply list = get("/control/locales");
    ASSERT_EQ(list.status, 200);
    const Json::Value v = parse(list.body);
    ASSERT_TRUE(v.isArray());
    std::vector<std::string> shown;
    for (const Json::Value& entry : v) shown.push_back(entry["id"].asString() + "=" + entry["name"].asString());
    EXPECT_EQ(shown, (std::vector<std::string>{"de_DE=Deutsch", "en_GB=English",
                                               "fr_FR=Fran\xC3\xA7"
                                               "ais"}));

    const kr_test::http_reply de = get("/control/locale?id=de_DE");
    EXPECT_EQ(de.status, 200);
    EXPECT_EQ(de.body, "<?xml version=\"1.0\"?><language lang=\"Deutsch\"/>");
    EXPECT_EQ(de.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(de.header("Content-Type").rfind("text/xml", 0), 0u) << de.header("Content-Type");
    // No id: the configured locale.
    for (const char* target : {"/control/locale", "/control/locale?id="}) {
        EXPECT_NE(get(target).body.find("status_pending"), std::string::npos) << target;
    }
    for (const char* target :
         {"/control/locale?id=../other", "/control/locale?id=..%2Fother", "/control/locale?id=%2Fetc%2Fpasswd",
          "/control/locale?id=zz_ZZ", "/control/locale?id=de_DE%00", "/control/locale?id=de_DE.xml"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
    }
}
