#pragma once
// The web server of tests/web/web_fixture.h with operations that also
// answer the utility and movie database routes, and a fake outside service
// on 127.0.0.1 that the movie database, the speaker service, the film
// search and the artist search are pointed at.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "online/lyrics.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/json_text.h"
#include "tests/web/web_fixture.h"
#include "web/handler_utils.h"

namespace kr_test {

class utility_operations : public test_operations {
public:
    explicit utility_operations(media_provider& provider) : test_operations(provider), provider_(provider) {}

    bool get_lyrics(const std::string& id, media_item& item, lyrics& out) override {
        if (!get_media_object(id, item)) return false;
        out = read_lyrics(item.path, configuration::get()->general.save_lyrics_type);
        return !out.text.empty();
    }
    std::string get_moviedb_id(const std::string& id, const std::string& language) override {
        moviedb_lookups.push_back(id + " " + language);
        return id == stored_id_object ? stored_id : std::string();
    }
    bool set_moviedb_id(const std::string& id, const std::string& type, const std::string& moviedb_id, int season,
                        int episode, const std::string& language) override {
        stored.push_back(id + " " + type + " " + moviedb_id + " " + std::to_string(season) + " " +
                         std::to_string(episode) + " " + language);
        return store_result;
    }
    void get_picture_download_info(http_request_context& ctx, const std::string& id,
                                   upnp_download_info& info) override {
        picture_requests.push_back(id);
        provider_.get_download_info(ctx, "", id, info);
    }
    void check_for_update_now() override { ++update_checks; }
    bool runs_as_service() override { return service; }

    std::string stored_id_object;
    std::string stored_id;
    bool store_result = true;
    bool service = false;
    int update_checks = 0;
    std::vector<std::string> moviedb_lookups;
    std::vector<std::string> stored;
    std::vector<std::string> picture_requests;

private:
    media_provider& provider_;
};

class utility_server_test : public web_server_test {
protected:
    void SetUp() override {
        web_server_test::SetUp();
        if (HasFatalFailure()) return;
        server.reset();
        auto own = std::make_unique<utility_operations>(*provider);
        uops = own.get();
        ops = std::move(own);
        server = std::make_unique<http_korvelandine_server>(*ops);
        ASSERT_TRUE(server->bind({"30000-39999"}));
        port = static_cast<uint16_t>(server->get_port());
        server->start();
        ::setenv("KORVELANDINE_MOVIEDB_API_KEY", api_key, 1);
        reset_moviedb_api_key();
        change([&](config_values& v) {
            v.network.moviedb_address = service.url("");
            v.network.film_search_address = service.url("");
            v.network.artist_search_address = service.url("/lastfm.php");
            v.general.moviedb_lang = "locale";
            v.general.locale = "en_US";
        });
    }
    void TearDown() override {
        ::unsetenv("KORVELANDINE_MOVIEDB_API_KEY");
        reset_moviedb_api_key();
        web_server_test::TearDown();
    }

    // The last request the fake service received.
    fake_http_service::request last_request() {
        EXPECT_TRUE(service.wait_for_requests(1));
        auto all = service.requests();
        return all.empty() ? fake_http_service::request() : all.back();
    }

    static Json::Value parse(const std::string& text) { return parse_json(text); }

    static constexpr const char* api_key = "0123456789abcdef0123456789abcdef";
    fake_http_service service;
    utility_operations* uops = nullptr;
};

}  // namespace kr_test
