#pragma once
// The web server of tests/web/web_fixture.h, asking for the external
// address, with a fake outside service on 127.0.0.1 that the movie
// database, the speaker service, the film search and the artist search are
// pointed at.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "online/external_ip.h"
#include "online/moviedb_utils.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/json_text.h"
#include "tests/web/web_fixture.h"
#include "web/handler_utils.h"

namespace kr_test {

class utility_server_test : public web_server_test {
protected:
    void SetUp() override {
        web_server_test::SetUp();
        if (HasFatalFailure()) return;
        context->external_address = [] { return external_ip::get(); };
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
};

}  // namespace kr_test
