#pragma once
// The web control server of the tests: a real http_korvelandine_server on
// 127.0.0.1 over the seeded library of tests/provider/library_fixture.h,
// with its own web folder and languages folder in the test's temporary
// folder. Its context holds the real server operations' context: a media
// provider over the library whose crawlers only count
// (tests/server/counting_crawler.h) and a UPnP server that is built but
// not started (a test starts it when it needs it running); the host is
// test_host, which records the commands it was given.
//
// Addresses other than 127.0.0.1 are simulated with "X-Real-IP", which the
// server honours from a loopback peer.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "library/sort_keys.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/upnp_download_info.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "tests/provider/library_fixture.h"
#include "tests/server/counting_crawler.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_folder.h"
#include "tests/upnp/test_upnp_server.h"
#include "upnp/upnp_server.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "web/host_control.h"
#include "web/http_korvelandine_server.h"
#include "web/web_context.h"

namespace kr_test {

// The program around the web server: commands are only recorded.
class test_host : public host_control {
public:
    void request_stop() override { record("stop"); }
    bool restart_upnp_server() override {
        record("restart");
        return false;
    }
    update_check_result check_for_update_now() override {
        record("update check");
        std::lock_guard<std::mutex> guard(lock_);
        return update_result_;
    }
    bool runs_as_service() const override { return service; }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }

    std::atomic<bool> service{false};

    // What the update check finds.
    void set_update_result(const update_check_result& result) {
        std::lock_guard<std::mutex> guard(lock_);
        update_result_ = result;
    }

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
    }

    std::mutex lock_;
    std::vector<std::string> calls_;
    update_check_result update_result_;
};

// The media provider over the library, whose listings a test may replace.
class test_provider : public media_provider {
public:
    using media_provider::media_provider;

    void list_children(const std::string& profile, const std::string& object_id, const std::string& criteria,
                       const std::string& filter, int64_t start, int64_t count, std::vector<media_item>& out) override {
        if (children_override) {
            children_override(object_id, out);
            return;
        }
        media_provider::list_children(profile, object_id, criteria, filter, start, count, out);
    }

    std::function<void(const std::string&, std::vector<media_item>&)> children_override;
};

class web_server_test : public temp_folder_test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        lib.build();
        // The real profiles: the web answers' types (.json, .xml, .m3u, .png).
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
        set_mute_prefixes(configuration::get()->navigation.mute_prefixes);
        tmp.write_file("lang/en_US.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language lang=\"English\">"
                       "<label id=\"status_pending\">Pending</label><label id=\"status_wip\">Working</label>"
                       "<label id=\"status_completed\">Done</label></language>\n");
        label_manager::set_folder_for_testing(tmp.file("lang"));
        ASSERT_TRUE(label_manager::load_language("en_US"));
        web_folder = tmp.file("web/");
        tmp.write_file("web/index.html", "<html>home</html>");
        change([&](config_values& v) {
            v.general.database_filename = lib.db_path();
            v.network.http_config_root = tmp.file("web");
            v.security.browsing_allowed_ips = {"subnet"};
            v.security.config_allowed_ips = {"subnet"};
        });
        provider = std::make_unique<test_provider>(nullptr, lib.db_path());
        count_crawlers(*provider, crawlers);
        servers.provider = provider.get();
        servers.upnp = make_test_upnp_server();
        context = std::make_unique<web_context>(servers, host, configuration::instance(), label_manager::table());
        start_server();
    }
    void TearDown() override {
        server.reset();
        context.reset();
        stop_video_rescan(servers);
        servers.upnp.reset();
        servers.provider = nullptr;
        provider.reset();
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }

    // A new control server over the context.
    void start_server() {
        server.reset();
        server = std::make_unique<http_korvelandine_server>(*context);
        ASSERT_TRUE(server->bind({"30000-39999"}));
        port = static_cast<uint16_t>(server->get_port());
        server->start();
    }

    // The library's row of a title, read directly.
    media_item row(const std::string& title) { return lib.read_row(title); }

    void change(const std::function<void(config_values&)>& fn) {
        config_values v = *configuration::get();
        fn(v);
        configuration::instance().set_values(v);
    }

    // One GET (or another method) with extra header lines ("Name: value\r\n").
    http_reply get(const std::string& target, const std::string& headers = std::string()) {
        return http_exchange(port, get_request(target, headers));
    }
    http_reply request(const std::string& method, const std::string& target, const std::string& headers = "") {
        return http_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    // "X-Real-IP: <a>" as seen from the loopback peer.
    static std::string from(const std::string& address) { return "X-Real-IP: " + address + "\r\n"; }
    static std::string basic(const std::string& user, const std::string& password);

    library lib{tmp};
    std::string web_folder;
    crawler_counts crawlers;
    std::unique_ptr<test_provider> provider;
    server_context servers;
    test_host host;
    std::unique_ptr<web_context> context;
    std::unique_ptr<http_korvelandine_server> server;
    uint16_t port = 0;

private:
    config_values saved_;
};

// "Authorization: Basic <base64 of user:password>\r\n".
inline std::string web_server_test::basic(const std::string& user, const std::string& password) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string in = user + ":" + password;
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int k = 3; k >= 0; --k) out += alphabet[(n >> (6 * k)) & 63];
    }
    if (i + 1 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += '=';
    }
    return "Authorization: Basic " + out + "\r\n";
}

}  // namespace kr_test
