#pragma once
// The web control server of the tests: a real http_korvelandine_server on
// 127.0.0.1 over the seeded library of tests/provider/library_fixture.h,
// with its own web folder and languages folder in the test's temporary
// folder, and server operations that answer from a real media provider
// and record the commands they were given.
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
#include "tests/provider/library_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "web/http_korvelandine_server.h"
#include "web/web_operations.h"

namespace kr_test {

// Operations over a media provider; commands are only recorded.
class test_operations : public web_operations {
public:
    explicit test_operations(media_provider& provider) : provider_(provider) {}

    void request_stop() override { record("stop"); }
    bool restart_upnp_server() override {
        record("restart");
        return false;
    }
    void rescan_all() override { record("scan all"); }
    void rescan_media_path(int64_t id) override { record("scan " + std::to_string(id)); }
    void rescan_videos() override { record("rescan videos"); }
    void clear_media_database() override { record("clear media"); }
    void clear_thumbnails(bool include_user) override { record(include_user ? "clear thumbs 1" : "clear thumbs 0"); }
    server_state current_state() override {
        std::lock_guard<std::mutex> guard(lock_);
        return state;
    }

    bool get_media_object(const std::string& id, media_item& out) override { return provider_.get_object("", id, out); }
    void list_media_children(const std::string& id, std::vector<media_item>& out) override {
        if (children_override) {
            children_override(id, out);
            return;
        }
        provider_.list_children("", id, "", "*", 0, 0, out);
    }
    void search_media(const std::string& text, int32_t type, std::vector<media_item>& out) override {
        record("search " + std::to_string(type) + " " + text);
        media_database db;
        db.open(provider_.database_path(), false, false);
        string_list words;
        for (const std::string& w : str_utils::split(text, " ")) words.push_back(w);
        db.search_media(type, {"MEDIA.TITLE"}, words, {"MEDIA.TITLE"}, out);
    }

    std::string make_download_url(const media_item& item, bool utf8) override {
        return std::string(utf8 ? "/download/" : "/dl/") + item.file_name + "?id=" + item.id;
    }
    std::string make_thumbnail_url(const media_item& item) override {
        return "/thumb?id=" + item.id + "&v=" + std::to_string(item.version);
    }
    std::string make_upnp_url(const media_item& item) override { return "upnp:" + item.id; }

    // Object downloads through the provider; thumbnail edits only recorded.
    void get_media_download_info(http_request_context& ctx, const std::string& id, upnp_download_info& info) override {
        provider_.get_download_info(ctx, "", id, info);
    }
    bool get_media_thumbnail_info(http_request_context& ctx, const std::string& id, upnp_download_info& info) override {
        provider_.get_thumbnail_info(ctx, "", id, info);
        return true;
    }
    void delete_user_thumbnail(const std::string& id) override { record("delete thumb " + id); }
    bool restore_default_thumbnail(http_request_context&, const std::string& id) override {
        record("default thumb " + id);
        return true;
    }
    bool set_thumbnail_from_album(http_request_context&, const std::string& id, const std::string& album) override {
        record("album thumb " + id + " " + album);
        return true;
    }
    bool set_thumbnail_from_url(const std::string& id, const std::string& address, target_scope scope) override {
        thumbnail_scope = scope;
        record("url thumb " + id + " " + address);
        return true;
    }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    void clear_calls() {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.clear();
    }
    void set_state(const server_state& s) {
        std::lock_guard<std::mutex> guard(lock_);
        state = s;
    }

    std::function<void(const std::string&, std::vector<media_item>&)> children_override;

    // --- configuration, shares and playlists: recorded, the paths kept
    void with_crawler_stopped(const std::function<void()>& change) override {
        record("crawler stopped");
        change();
        record("crawler started");
    }
    bool add_media_path(media_path& path) override {
        record("add path");
        std::lock_guard<std::mutex> guard(lock_);
        posted_paths_.push_back(path);
        return store_paths;
    }
    bool update_media_path(media_path& posted) override {
        record("update path");
        std::lock_guard<std::mutex> guard(lock_);
        posted_paths_.push_back(posted);
        return store_paths;
    }
    bool has_media_provider() override { return true; }
    std::vector<media_path> posted_paths() {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_paths_;
    }
    std::atomic<bool> store_paths{true};                           // the result of add and update
    std::atomic<target_scope> thumbnail_scope{target_scope::any};  // of the last thumbnail from an address

private:
    void record(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
    }

    media_provider& provider_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    server_state state;
    std::vector<media_path> posted_paths_;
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
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
        ops = std::make_unique<test_operations>(*provider);
        server = std::make_unique<http_korvelandine_server>(*ops);
        ASSERT_TRUE(server->bind({"30000-39999"}));
        port = static_cast<uint16_t>(server->get_port());
        server->start();
    }
    void TearDown() override {
        server.reset();
        ops.reset();
        provider.reset();
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }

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
    std::unique_ptr<media_provider> provider;
    std::unique_ptr<test_operations> ops;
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
