#pragma once
// The thumbnail fixture with the MediaServer serving its media database
// (<tmp>/media.db) on 127.0.0.1: start_server makes the UPnP server with the
// provider (no crawler) and the download handler, and starts it.
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "tests/provider/thumbnail_fixture.h"
#include "tests/upnp/test_upnp_server.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"

namespace kr_test {

class served_thumbnail_test : public thumbnail_test {
protected:
    void TearDown() override {
        server.reset();
        thumbnail_test::TearDown();
    }

    std::string db_path() const { return tmp.file("media.db"); }

    void start_server(const char* uuid) {
        server = make_test_upnp_server();
        auto provider = std::make_unique<media_provider>(server.get(), db_path());
        provider->crawler().set_factory([](bool) { return nullptr; });
        server->add_device(std::make_unique<media_server>(server.get(), uuid, std::move(provider)), true);
        server->add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });
        ASSERT_TRUE(server->start());
        port = static_cast<uint16_t>(server->get_port());
    }

    std::unique_ptr<upnp_server> server;
    uint16_t port = 0;
};

}  // namespace kr_test
