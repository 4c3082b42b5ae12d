// The web control server of the built program, run as the user runs it,
// over a generated library: its port in status.xml, its pages and status,
// /browse against the UPnP Browse of the same ids, a refused address, a
// scan whose end shows in the status, and the stop route.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <tinyxml.h>

#include "http/http_utils.h"
#include "sdk/configuration.h"
#include "sdk/server_constants.h"
#include "tests/host/control_point.h"
#include "tests/host/program_process.h"
#include "tests/support/http_client.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

using kr_test::program_process;
using kr_test::wait_until;

namespace {

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

class WebProgram : public kr_test::program_home_test {
protected:
    void SetUp() override {
        program_home_test::SetUp();
        for (const char* f : {"/Music", "/Pictures", "/Videos"}) create_folder(home_ + f);
        ASSERT_FALSE(
            kr_test::make_tone(home_ + "/Music/tone.mp3", 1.0, "libmp3lame",
                               {"-metadata", "title=Tone", "-metadata", "artist=Band", "-metadata", "album=First"})
                .empty());
        ASSERT_FALSE(kr_test::make_picture(home_ + "/Pictures/picture.jpg", 64, 48).empty());
        ASSERT_FALSE(kr_test::make_video(home_ + "/Videos/clip.mp4", kr_test::video_spec()).empty());
        // The external address is asked of a closed local port, never of
        // the outside service.
        configuration settings;
        settings.load_from(data("korvelandine.xml"), true);
        settings.update([](config_values& v) {
            v.network.external_ip_host = "127.0.0.1";
            v.network.external_ip_port = 9;
        });
        uuid_ = settings.values()->general.uuid;
    }

    int log_count(const std::string& part) const {
        const std::string all = log();
        int n = 0;
        for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
        return n;
    }

    // Starts the program and waits until it runs and its first crawl ended.
    std::unique_ptr<program_process> start() {
        auto p = std::make_unique<program_process>(std::vector<std::string>{"--program"}, tmp.file("output.txt"));
        EXPECT_TRUE(wait_until([&] { return (status().first > 0 && status().second == 1) || p->wait(0) >= 0; }, 90000))
            << p->output() << log();
        port_ = static_cast<uint16_t>(status().first);
        return p;
    }
    kr_test::http_reply get(const std::string& target, const std::string& headers = std::string()) {
        return kr_test::http_exchange(port_, kr_test::get_request(target, headers));
    }
    Json::Value control_status() { return parse(get("/control/status").body); }

    std::string uuid_;
    uint16_t port_ = 0;
};

}  // namespace

TEST_F(WebProgram, ServesTheWebInterfaceUntilItsStopRoute) {
    auto server = start();
    ASSERT_TRUE(server->running()) << server->output() << log();
    ASSERT_GT(port_, 0);
    EXPECT_NE(log().find("HTTP server Browsing listening on port " + std::to_string(port_)), std::string::npos);

    const kr_test::http_reply page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>Korvelandine</title>"), std::string::npos);

    Json::Value s = control_status();
    EXPECT_EQ(s["config_port"].asInt(), port_);
    EXPECT_EQ(s["photo_count"].asInt(), 1);
    EXPECT_EQ(s["music_count"].asInt(), 1);
    EXPECT_EQ(s["video_count"].asInt(), 1);
    EXPECT_EQ(s["crawling_status"].asString(), "Scan completed");
    EXPECT_NE(s["local_ip"].asString(), "255.255.255.255");

    // The address lists: another network is refused with a sentence.
    for (const char* target : {"/browse", "/control/status"}) {
        const kr_test::http_reply refused = get(target, "X-Real-IP: 203.0.113.5\r\n");
        EXPECT_EQ(refused.status, 403) << target;
        EXPECT_NE(refused.body.find("does not admit requests from 203.0.113.5"), std::string::npos) << refused.raw;
    }

    // A scan: the crawl runs again and its end shows in the status.
    const int crawls = log_count("Crawling completed (");
    EXPECT_EQ(get("/control/scan").body, "Error 200 - OK");
    EXPECT_TRUE(wait_until([&] { return log_count("Crawling completed (") > crawls; }, 60000)) << log();
    EXPECT_TRUE(wait_until([&] { return control_status()["crawling_status"].asString() == "Scan completed"; }, 30000));
    // The status file follows on its own thread.
    EXPECT_TRUE(wait_until([&] { return status().second == 1; }, 30000));

    // A page of another site cannot stop the server; the web interface can.
    EXPECT_EQ(get("/control/stop", "Origin: http://evil.example\r\n").status, 403);
    EXPECT_TRUE(server->running());
    EXPECT_EQ(get("/control/stop").body, "Error 200 - OK");
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_NE(log().find("stop command received"), std::string::npos);
    EXPECT_EQ(status(), std::make_pair(-1, -1)) << "status.xml is gone";
}

TEST_F(WebProgram, BrowseListsWhatTheUpnpBrowseLists) {
    auto server = start();
    ASSERT_TRUE(server->running()) << server->output() << log();
    kr_test::control_point cp;
    ASSERT_FALSE(cp.discover(uuid_).empty()) << log();
    ASSERT_TRUE(cp.read_description());

    std::vector<std::string> queue{"0"};
    int items = 0;
    for (std::size_t i = 0; i < queue.size() && i < 60; ++i) {
        const std::string& id = queue[i];
        SCOPED_TRACE(id);
        std::vector<kr_test::didl_entry> upnp;
        ASSERT_TRUE(cp.browse(id, upnp));
        const Json::Value web = parse(get("/browse?id=" + url_encode(id)).body);
        ASSERT_EQ(web.size(), upnp.size());
        for (Json::ArrayIndex k = 0; k < web.size(); ++k) {
            EXPECT_EQ(web[k]["id"].asString(), upnp[k].id);
            EXPECT_EQ(web[k]["title"].asString(), upnp[k].title);
            EXPECT_EQ(web[k]["container"].asBool(), upnp[k].container);
            if (upnp[k].container) {
                queue.push_back(upnp[k].id);
            } else {
                ++items;
            }
        }
    }
    EXPECT_GE(items, 3) << "the walk reached the generated files";
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0);
}
