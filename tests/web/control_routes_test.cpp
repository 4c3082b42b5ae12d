// The /control routes: the commands and what they ask of the server, the
// status summary, and the language list and files.
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "runtime/utc_clock.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/web/web_fixture.h"
#include "web/handler_control.h"

namespace {

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

class ControlRoutes : public kr_test::web_server_test {};

}  // namespace

TEST_F(ControlRoutes, CommandsAnswerOkAndReachTheServer) {
    kr_test::log_file log(log_info);
    const auto command = [&](const std::string& target) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "Error 200 - OK");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    };
    const auto paths = [&] { return lib.media_paths(); };
    const auto thumbnail_of = [&](const std::string& title) {
        media_database db;
        db.open(lib.db_path(), false, false);
        std::vector<unsigned char> data;
        return db.get_thumbnail_data(lib.rows.at(title), data);
    };

    // What only the program does: stop, restart.
    command("/control/stop");
    command("/control/restart");
    EXPECT_EQ(host.calls(), (std::vector<std::string>{"stop", "restart"}));
    EXPECT_EQ(log.count("stop command received"), 1);
    EXPECT_EQ(log.count("restart command received"), 1);

    // A full scan: pending again, the crawler started anew.
    for (const char* target : {"/control/scan", "/control/scan/"}) {
        change([](config_values& v) { v.general.full_scan_completed = true; });
        const int crawls = crawlers.started;
        command(target);
        EXPECT_EQ(crawlers.started, crawls + 1) << target;
        EXPECT_FALSE(configuration::get()->general.full_scan_completed) << target;
    }
    EXPECT_EQ(log.count("scan command received"), 2);

    // One media path by the leading number of the rest; a number that names
    // none changes nothing.
    const int crawls = crawlers.started;
    for (const char* target : {"/control/scan/abc", "/control/scan/99999999999999999999", "/control/scan/12"}) {
        command(target);
    }
    EXPECT_EQ(crawlers.started, crawls);
    const media_path second = paths()[1];
    ASSERT_FALSE(second.dirty);
    command("/control/scan/" + std::to_string(second.id) + "x");
    EXPECT_TRUE(paths()[1].dirty);
    EXPECT_EQ(crawlers.started, crawls + 1);
    EXPECT_EQ(log.count("scan command received"), 2);

    // The videos probed again, in the background.
    command("/control/rescan/videos");
    {
        std::lock_guard<std::mutex> hold(servers.video_rescan.lock);
        EXPECT_TRUE(servers.video_rescan.scanner);
    }

    // Thumbnails: the generated ones, and the user's only with exactly "1".
    {
        media_database db;
        ASSERT_TRUE(db.open(lib.db_path(), false, false));
        db.save_thumbnail(lib.rows.at("SOS"), false, "image/png", "made", 4);
        db.save_thumbnail(lib.rows.at("Dancing Queen"), true, "image/png", "mine", 4);
    }
    command("/control/db/thumb/delete");
    EXPECT_FALSE(thumbnail_of("SOS"));
    EXPECT_TRUE(thumbnail_of("Dancing Queen"));
    command("/control/db/thumb/delete?del_user_thumbs=true");
    EXPECT_TRUE(thumbnail_of("Dancing Queen"));
    command("/control/db/thumb/delete?del_user_thumbs=1");
    EXPECT_FALSE(thumbnail_of("Dancing Queen"));
    EXPECT_EQ(log.count("delete thumbs command received"), 3);

    // Only GET: other methods are no route of these paths.
    EXPECT_EQ(request("POST", "/control/stop", "Content-Length: 0\r\n").status, 404);
    EXPECT_EQ(host.calls().size(), 2u);

    // The library emptied, the crawler left stopped.
    const int before_clearing = crawlers.started;
    command("/control/db/media/delete");
    EXPECT_EQ(log.count("delete media command received"), 1);
    media_database db;
    ASSERT_TRUE(db.open(lib.db_path(), false, false));
    media_item gone;
    EXPECT_FALSE(db.get_media(lib.rows.at("SOS"), gone));
    EXPECT_EQ(crawlers.started, before_clearing);
    EXPECT_EQ(crawlers.live, 0);
}

// The commands while another program holds the library (its sqlite3 shell
// in a transaction, or in exclusive mode): a command that cannot be
// carried out says so (503 with Retry-After, and nothing of it done: the
// rows, the scan state and the crawler stay); a scan is taken only where it
// runs once the lock goes (the share's scan kept as a full scan pending,
// the video rescanner waiting), never "started" for nothing.
TEST_F(ControlRoutes, CommandsDuringAnotherProgramsHoldAreDoneLaterOrRefused) {
    const int64_t path_id = lib.media_paths().at(0).id;
    provider->start_crawler(true);
    for (const auto shape : {kr_test::outside_hold::write, kr_test::outside_hold::exclusive}) {
        SCOPED_TRACE(shape);
        change([](config_values& v) { v.general.full_scan_completed = true; });
        const int crawls = crawlers.started;
        kr_test::outside_hold program(lib.db_path(), shape);
        for (const char* target : {"/control/db/media/delete", "/control/db/thumb/delete"}) {
            const kr_test::http_reply r = get(target);
            EXPECT_EQ(r.status, 503) << target;
            EXPECT_EQ(r.header("Retry-After"), "5") << target;
        }
        EXPECT_EQ(crawlers.started, crawls);
        EXPECT_TRUE(provider->crawler().running());
        EXPECT_TRUE(configuration::get()->general.full_scan_completed);

        EXPECT_EQ(get("/control/scan/" + std::to_string(path_id)).status, 200);
        EXPECT_FALSE(configuration::get()->general.full_scan_completed);
        EXPECT_EQ(crawlers.started, crawls + 1);
        EXPECT_EQ(get("/control/rescan/videos").status, 200);
        {
            std::lock_guard<std::mutex> hold(servers.video_rescan.lock);
            EXPECT_TRUE(servers.video_rescan.scanner) << "waits for the lock";
        }
        // The status says so where it can be read (the write hold), and says
        // it no more once the program lets go.
        const kr_test::http_reply status = get("/control/status");
        if (shape == kr_test::outside_hold::write) {
            ASSERT_EQ(status.status, 200);
            EXPECT_TRUE(parse(status.body)["library_locked"].asBool());
        } else {
            EXPECT_EQ(status.status, 503);
        }
        program.release();
        stop_video_rescan(servers);
        EXPECT_EQ(row("SOS").title, "SOS");
        EXPECT_FALSE(parse(get("/control/status").body)["library_locked"].asBool());
    }
}

TEST_F(ControlRoutes, StatusSummarisesTheServer) {
    servers.upnp.reset();  // no UPnP server yet
    const kr_test::http_reply r = get("/control/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_FALSE(r.has_header("Server"));
    EXPECT_EQ(r.body.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(r.body.find("\": "), std::string::npos) << "compact";
    const Json::Value v = parse(r.body);
    EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"browsing_enabled", "config_port", "crawling_status",
                                                            "db_size_kb", "library_locked", "local_ip", "music_count",
                                                            "photo_count", "uptime", "version", "video_count"}));
    // The members come out in that (sorted) order in the text itself.
    std::size_t at = 0;
    for (const std::string& key : v.getMemberNames()) {
        const std::size_t found = r.body.find("\"" + key + "\"");
        EXPECT_GT(found, at == 0 ? 0 : at) << key;
        at = found;
    }
    EXPECT_TRUE(v["browsing_enabled"].asBool());
    EXPECT_EQ(v["config_port"].asInt(), port);
    EXPECT_EQ(v["local_ip"].asString(), "255.255.255.255");
    EXPECT_EQ(v["crawling_status"].asString(), "Pending");
    EXPECT_FALSE(v["library_locked"].asBool());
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

    // A running UPnP server gives its address and its start; a completed
    // scan its label.
    servers.upnp = kr_test::make_test_upnp_server();  // on 127.0.0.1
    ASSERT_TRUE(servers.upnp->start());
    const int64_t started = servers.upnp->get_start_time();
    context->clock = [started] { return time_t_to_datetime(static_cast<time_t>(started + 90061)); };
    change([](config_values& v) { v.general.full_scan_completed = true; });
    Json::Value running = parse(get("/control/status").body);
    EXPECT_EQ(running["local_ip"].asString(), "127.0.0.1");
    EXPECT_EQ(running["uptime"].asString(), "1d 1h 01m");
    EXPECT_EQ(running["crawling_status"].asString(), "Done");
    servers.upnp->stop_servers();

    // A database file that cannot be measured: the plain failure answer.
    change([&](config_values& v) { v.general.database_filename = tmp.file("gone/none.db"); });
    const kr_test::http_reply broken = get("/control/status");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body, "");
}

TEST(ControlText, Uptime) {
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {{90061, "1d 1h 01m"},
                 {59, "0h 00m"},
                 {-5, "0h 00m"},
                 {3 * 86400 + 4 * 3600 + 5 * 60, "3d 4h 05m"},
                 {7 * 60, "0h 07m"}};
    for (const auto& c : cases) EXPECT_EQ(handler_control::uptime_text(c.seconds), c.text) << c.seconds;
}

TEST_F(ControlRoutes, CrawlStatesByTheirLabels) {
    const handler_control control(*context);
    EXPECT_EQ(control.crawling_status_text(handler_control::crawl_pending), "Pending");
    EXPECT_EQ(control.crawling_status_text(handler_control::crawl_in_progress), "Working");
    EXPECT_EQ(control.crawling_status_text(handler_control::crawl_completed), "Done");
    EXPECT_EQ(control.crawling_status_text(7), "???");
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
