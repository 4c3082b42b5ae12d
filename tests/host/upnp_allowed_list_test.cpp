// The UPnP allowed-address list as the program wires it (apply_upnp_settings):
// a list saved through the settings applies to the UPnP HTTP server and to
// its SSDP listener at once, without a restart.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "host/korvelandine.h"
#include "media_types/file_type.h"
#include "sdk/configuration.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/http_client.h"
#include "tests/support/on_this_computer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/test_upnp_server.h"
#include "tests/upnp/udp_test_socket.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/upnp_server.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"

namespace {

class UpnpAllowedListAtHome : public kr_test::on_this_computer<kr_test::temp_folder_test> {
protected:
    std::vector<std::string> more_addresses() const override { return {device, other}; }

    void SetUp() override {
        on_this_computer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        configuration& config = configuration::instance();
        config.load_from(config.config_file_path(), true);
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
        save_list(other);
        server = kr_test::make_test_upnp_server(60000, &ssdp_port);
        auto made = kr_test::make_test_device(server.get());
        cds = static_cast<kr_test::test_service*>(made->services()[1].get());
        server->add_device(std::move(made), true);
        apply_upnp_settings(*server);
        server->set_forced_address(here);  // the program's would be this address too
        ASSERT_TRUE(server->start());
        port = static_cast<uint16_t>(server->get_port());
    }
    void TearDown() override {
        server.reset();
        on_this_computer::TearDown();
    }

    // Saves the list as the settings page does.
    void save_list(const std::string& list) {
        TiXmlDocument doc;
        ASSERT_TRUE(xml_parse_bytes(doc, "<configuration><security><upnp_allowed_ips>" + list +
                                             "</upnp_allowed_ips></security></configuration>"));
        ASSERT_TRUE(configuration::instance().apply_update(doc));
    }
    int description_status(const std::string& from) {
        kr_test::raw_connection c;
        if (!c.connect(port, from, here)) return -1;
        c.send("GET /description.xml HTTP/1.1\r\nHost: " + std::string(here) + ":" + std::to_string(port) + "\r\n\r\n");
        return c.read_reply().status;
    }
    // Whether one search from the address is answered within a second.
    bool search_answered(const std::string& from) {
        kr_test::udp_test_socket s(from);
        s.send_to(
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: upnp:rootdevice\r\n\r\n",
            "239.255.255.250", ssdp_port);
        return s.receive_some(1, 1000).size() == 1;
    }

    const char* const here = kr_test::own_network_namespace::address;
    const std::string device = "10.99.0.5";
    const std::string other = "10.99.0.6";
    // A subscription to the ContentDirectory's events from the address, with
    // the callback; the answer's status.
    int subscribe(const std::string& from, const std::string& callback) {
        kr_test::raw_connection c;
        if (!c.connect(port, from, here)) return -1;
        c.send("SUBSCRIBE /ContentDirectory/event.xml?uuid=" + std::string(kr_test::test_uuid) +
               " HTTP/1.1\r\nHost: " + std::string(here) + ":" + std::to_string(port) + "\r\nCALLBACK: <" + callback +
               ">\r\nNT: upnp:event\r\nTIMEOUT: Second-1800\r\n\r\n");
        return c.read_reply().status;
    }

    std::unique_ptr<upnp_server> server;
    kr_test::test_service* cds = nullptr;
    uint16_t port = 0;
    int ssdp_port = 0;
};

}  // namespace

TEST_F(UpnpAllowedListAtHome, ASavedListAppliesWithoutARestart) {
    EXPECT_EQ(description_status(device), 403);
    EXPECT_EQ(description_status(other), 200);
    EXPECT_FALSE(search_answered(device));

    // The device added: served and answered, with no restart.
    save_list(other + ";" + device);
    EXPECT_EQ(description_status(device), 200);
    EXPECT_TRUE(kr_test::wait_until([&] { return search_answered(device); }, 5000));

    // And taken off again: cut off.
    save_list(other);
    EXPECT_EQ(description_status(device), 403);
    EXPECT_TRUE(kr_test::wait_until([&] { return !search_answered(device); }, 5000));
    EXPECT_FALSE(search_answered(device));
    EXPECT_TRUE(search_answered(other));
}

// A device taken off the list loses its event subscription at once: the
// next change is sent to the devices still on it and not to it, and it is
// no longer among the subscribers.
TEST_F(UpnpAllowedListAtHome, ADeviceTakenOffTheListHearsNoMoreEvents) {
    save_list(other + ";" + device);
    kr_test::fake_http_service to_device;
    kr_test::fake_http_service to_other;
    to_device.set_default({200, {}, "", 0});
    to_other.set_default({200, {}, "", 0});
    ASSERT_EQ(subscribe(device, to_device.url("/cb")), 200);
    ASSERT_EQ(subscribe(other, to_other.url("/cb")), 200);
    ASSERT_TRUE(to_device.wait_for_requests(1, 5000));  // the initial events
    ASSERT_TRUE(to_other.wait_for_requests(1, 5000));
    EXPECT_EQ(cds->subscribers().size(), 2u);

    save_list(other);
    EXPECT_EQ(cds->subscribers().size(), 1u);
    cds->change();
    ASSERT_TRUE(to_other.wait_for_requests(2, 5000));
    EXPECT_EQ(to_device.requests().size(), 1u);
    EXPECT_EQ(subscribe(device, to_device.url("/cb")), 403);

    // Put back on the list, it subscribes and hears events again.
    save_list(other + ";" + device);
    ASSERT_EQ(subscribe(device, to_device.url("/cb")), 200);
    ASSERT_TRUE(to_device.wait_for_requests(2, 5000));
    cds->change();
    EXPECT_TRUE(to_device.wait_for_requests(3, 5000));
}
