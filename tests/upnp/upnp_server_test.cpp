// The UPnP server on real sockets: the device description, service
// descriptions, SOAP control, GENA eventing against a local callback
// server, the address check, port choice, SSDP answers and restarts.
#include "upnp/upnp_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "http/access_control.h"
#include "http/http_utils.h"
#include "http/refusal_log.h"
#include "media_types/file_type.h"
#include "platform/system_services.h"
#include "runtime/ipstmserver.h"
#include "runtime/parked_threads.h"
#include "sdk/didl_object.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/ports.h"
#include "tests/support/route_walk.h"
#include "tests/support/scripted_responder.h"
#include "tests/support/strict_xml.h"
#include "tests/support/temp_folder.h"
#include "tests/support/udp_drops.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/test_upnp_server.h"
#include "tests/upnp/udp_test_socket.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/handler_description.h"
#include "upnp/handler_download.h"
#include "upnp/handler_service.h"
#include "utils/str_utils.h"

namespace {

// Four profiles: generic is the default, and the other three are chosen by a User-Agent detector.
// The second profile's own model name is expected never to reach a description. The last profile
// sets only a manufacturer, so its model name and number stay the defaults.
const char* const profiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="text/xml"><extension>xml</extension></mime-type>
    <mime-type value="text/html"><extension>html</extension></mime-type>
  </profile>
  <profile name="xbox">
    <detector field="User-Agent" value="Xbox"/>
    <settings><description><model_name>Ignored</model_name></description></settings>
  </profile>
  <profile name="XBOX360">
    <detector field="User-Agent" value="Console360"/>
    <settings><description><model_name>Media Sharing</model_name><model_number>12.0</model_number></description></settings>
  </profile>
  <profile name="maker">
    <detector field="User-Agent" value="MakerTV"/>
    <settings><description><manufacturer>Maker Inc.</manufacturer></description></settings>
  </profile>
</profiles>
)";

// The test device's identifier; it appears in the UDN, in the uuid query of each service URL and
// in the SSDP USN.
const std::string uuid = kr_test::test_uuid;

// A raw GET to the loopback host. extra must be whole header lines, each ending in CRLF, because
// the final CRLF here closes the head; get("/a") ends with the Host line and then an empty line.
std::string get(const std::string& target, const std::string& extra = std::string()) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// Like get, but with any method; headers follows the same whole-line rule, and the body goes
// unchanged after the head.
std::string request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = std::string()) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // Content-Length goes on any non-empty body and on every POST, so an empty POST declares 0,
    // while a SUBSCRIBE or HEAD without a body declares nothing.
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// A SOAP envelope whose action element is in the ContentDirectory service namespace; args are
// pasted in unescaped, so they must already be well-formed XML fragments.
std::string soap_body(const std::string& action, const std::string& args) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + " xmlns:u=\"" + kr_test::cds_type + "\">" + args + "</u:" + action + "></s:Body></s:Envelope>";
}

// The header in its quoted service-type#action form; the malformed-request tests send variants of
// it to see each way it is refused.
std::string soap_action(const std::string& action) {
    return std::string("SOAPACTION: \"") + kr_test::cds_type + "#" + action + "\"\r\n";
}

// The error code of a SOAP fault body; "" when there is none.
std::string fault_code(const std::string& body) {
    TiXmlDocument doc;
    // A body that does not parse leaves no root element, which gives an empty code below, as an
    // empty 500 body does.
    doc.Parse(body.c_str());
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) return std::string();
    // Each step follows one prefixed child name. A missing link makes e null and every later step
    // passes the null along, so a fault of another shape reads as no code.
    const TiXmlElement* e = root->FirstChildElement("s:Body");
    e = e ? e->FirstChildElement("s:Fault") : nullptr;
    e = e ? e->FirstChildElement("detail") : nullptr;
    e = e ? e->FirstChildElement("UPnPError") : nullptr;
    e = e ? e->FirstChildElement("errorCode") : nullptr;
    return e && e->GetText() ? e->GetText() : std::string();
}

// The names of this process's threads, sorted: a thread left behind shows
// by its name.
std::vector<std::string> thread_names() {
    // Each entry of /proc/self/task is one thread of the process, and its comm file holds that
    // thread's name.
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            // Skips the . and .. entries of the listing.
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        ::closedir(d);
    }
    // Sorted, so that two snapshots compare element by element and join into a stable message.
    std::sort(names.begin(), names.end());
    return names;
}

// The number of task entries read, that is, the threads alive at the moment of reading.
int thread_count() { return static_cast<int>(thread_names().size()); }

// Each test gets a fresh server with the test profiles loaded from its temporary folder and the
// test device added; nothing listens until the test calls start.
class UpnpServer : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // The profiles are loaded before the server is made; KeptDescriptionFollowsWhatItIsMadeOf
        // loads them again mid-test to change what a description holds.
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles)));
        // An alive interval of 200 ms, and the private SSDP port written into ssdp_port for the
        // tests that search or listen.
        server = kr_test::make_test_upnp_server(200, &ssdp_port);
        // The casts rely on make_test_device building a test_device whose second service is a
        // test_service. DeviceDescription confirms the order: ConnectionManager first, then
        // ContentDirectory.
        device = static_cast<kr_test::test_device*>(server->add_device(kr_test::make_test_device(server.get()), true));
        cds = static_cast<kr_test::test_service*>(device->services()[1].get());
    }
    // The server is destroyed here, inside TearDown, so it is gone before the fixture's other
    // members and its base are destroyed.
    void TearDown() override { server.reset(); }

    // The port is read only after start, because the server picks it from its range then. A fatal
    // assertion here returns only from this helper, so the calling test goes on.
    void start() {
        ASSERT_TRUE(server->start());
        port = static_cast<uint16_t>(server->get_port());
        ASSERT_GT(port, 0);
    }

    // Sends one raw request to the server on loopback and returns the parsed reply.
    kr_test::http_reply exchange(const std::string& text) { return kr_test::http_exchange(port, text); }

    // Starts the server with its address read from `address` (set through
    // set_address) and waits until it watches for address events.
    void start_watching_address() {
        // An empty forced address makes the server ask the address source below instead.
        server->set_forced_address("");
        // The source may be called while the test thread changes address through set_address, so
        // both sides take address_lock.
        server->set_address_source([this](const std::string&) {
            std::lock_guard<std::mutex> guard(address_lock);
            return address;
        });
        server->quiet_period_ms = 50;
        start();
        // An address event sent before the watch is set up would be missed, so the test waits for
        // it.
        ASSERT_TRUE(kr_test::wait_until([&] { return server->watching(); }));
    }
    void set_address(const std::string& a) {
        std::lock_guard<std::mutex> guard(address_lock);
        address = a;
    }

    // Guards address between the test thread and the address source callback.
    std::mutex address_lock;
    // Loopback at first, so a watching server starts on the address the tests reach it at.
    std::string address = "127.0.0.1";
    std::unique_ptr<upnp_server> server;
    kr_test::test_device* device = nullptr;
    kr_test::test_service* cds = nullptr;
    uint16_t port = 0;
    int ssdp_port = 0;
};

// The names of e's child elements in document order, so a test can pin their order as well as
// their presence.
std::vector<std::string> child_names(const TiXmlElement* e) {
    std::vector<std::string> names;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) names.push_back(c->Value());
    return names;
}

// An absent child and an empty one both give an empty string, so this helper cannot tell them
// apart.
std::string child_text(const TiXmlElement* e, const char* name) {
    const TiXmlElement* c = e->FirstChildElement(name);
    return c && c->GetText() ? c->GetText() : std::string();
}

// The body of the answer as a client reads it (Content-Length long).
std::string answer_body(const kr_test::http_reply& r) {
    // Cut to the declared length, so bytes the reader took past it do not count; without the
    // header, the whole body is used.
    const std::string length = r.header("Content-Length");
    return length.empty() ? r.body : r.body.substr(0, std::stoul(length));
}

}  // namespace

TEST_F(UpnpServer, DeviceDescription) {
    start();
    // The query string is not part of the path, so the description is still served.
    const auto reply = exchange(get("/description.xml?x=1"));
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(reply.header("Content-Type"), "text/xml;charset=utf-8");
    // The Server header holds the platform name and version, the UPnP version, and then the
    // program token that get_server_token also returns.
    EXPECT_TRUE(
        std::regex_match(reply.header("Server"), std::regex("Linux/\\d+\\.\\d+ UPnP/1\\.0 Korvelandine/1\\.2")));
    // Last-Modified is the server's start time, not the time of the request.
    EXPECT_EQ(reply.header("Last-Modified"), format_http_date(server->get_start_time()));
    // Checked on the raw text, because a parse would lose the order of the namespace declarations
    // on root.
    EXPECT_NE(reply.body.find("<root xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\" "
                              "xmlns=\"urn:schemas-upnp-org:device-1-0\" xmlns:av=\"urn:schemas-sony-com:av\">"),
              std::string::npos);
    // The two-space indentation is checked on the raw text, as the parsed checks below cannot see
    // it.
    EXPECT_NE(reply.body.find("\n  <specVersion>\n    <major>1</major>"), std::string::npos);

    TiXmlDocument doc;
    doc.Parse(reply.body.c_str());
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    // URLBase carries the address and port the server was reached at, with a trailing slash.
    EXPECT_EQ(child_text(root, "URLBase"), "http://127.0.0.1:" + std::to_string(port) + "/");
    const TiXmlElement* d = root->FirstChildElement("device");
    // The full ordered list of the device's children, with the two DLNA document elements first;
    // an added, dropped or moved field fails here.
    EXPECT_EQ(child_names(d),
              (std::vector<std::string>{"dlna:X_DLNADOC", "dlna:X_DLNADOC", "UDN", "friendlyName", "manufacturer",
                                        "manufacturerURL", "modelName", "modelNumber", "modelURL", "deviceType",
                                        "modelDescription", "serialNumber", "UPC", "presentationURL", "serviceList",
                                        "av:standardCDS", "av:photoRoot", "av:musicRoot", "av:videoRoot"}));
    EXPECT_EQ(child_text(d, "UDN"), "uuid:" + uuid);
    // The name holds & and <, so reading it back intact shows the server escaped it in the XML.
    EXPECT_EQ(child_text(d, "friendlyName"), "Living room & <music>");
    EXPECT_EQ(child_text(d, "deviceType"), "urn:schemas-upnp-org:device:MediaServer:1");
    EXPECT_EQ(child_text(d, "modelName"), "Korvelandine");
    // Present but empty; child_names above already requires the elements to be there.
    EXPECT_EQ(child_text(d, "serialNumber"), "");
    EXPECT_EQ(child_text(d, "UPC"), "");
    EXPECT_EQ(child_text(d, "av:standardCDS"), "5.0");
    EXPECT_EQ(child_text(d, "av:videoRoot"), "M3");
    // ConnectionManager comes first and ContentDirectory second, the order the fixture relies on
    // for cds.
    const TiXmlElement* s = d->FirstChildElement("serviceList")->FirstChildElement("service");
    EXPECT_EQ(child_text(s, "serviceType"), kr_test::cm_type);
    EXPECT_EQ(child_text(s, "SCPDURL"), "/ConnectionManager/scpd.xml?uuid=" + uuid);
    s = s->NextSiblingElement("service");
    EXPECT_EQ(child_text(s, "serviceId"), "urn:upnp-org:serviceId:ContentDirectory");
    EXPECT_EQ(child_text(s, "controlURL"), "/ContentDirectory/control.xml?uuid=" + uuid);
    EXPECT_EQ(child_text(s, "eventSubURL"), "/ContentDirectory/event.xml?uuid=" + uuid);

    // The same document again: Last-Modified is the start of the run.
    EXPECT_EQ(exchange(get("/description.xml")).header("Last-Modified"), reply.header("Last-Modified"));
    // HEAD: the same answer without the body.
    const auto head = exchange("HEAD /description.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header_names(), reply.header_names());
    // Content-Length is the size of the GET body, not 0 for the empty body HEAD sends.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(head.header("Content-Type"), reply.header("Content-Type"));
    // Not this handler's requests.
    const auto other_case = exchange(get("/Description.xml"));
    // Path matching is case-sensitive, so a capital D misses the handler.
    EXPECT_EQ(other_case.status, 404);
    EXPECT_EQ(other_case.header("Server"), reply.header("Server"));  // the worker's own answers name us too
    // The description handler takes no POST, so the request falls through to a 404.
    EXPECT_EQ(exchange(request("POST", "/description.xml", "")).status, 404);
}

TEST_F(UpnpServer, ForcedAddressInEveryUrl) {
    server->set_forced_address("192.168.1.20");
    start();
    const std::string base = "http://192.168.1.20:" + std::to_string(port) + "/";
    EXPECT_EQ(server->get_description_url(), base + "description.xml");
    const auto reply = exchange(get("/description.xml"));
    EXPECT_NE(reply.body.find("<URLBase>" + base + "</URLBase>"), std::string::npos);
}

TEST_F(UpnpServer, DescriptionPerProfileAndIcons) {
    // Two icons: the second has no MIME type and a depth of 0, so the description leaves out those
    // two fields for it, as the last check shows.
    device->icons = {{"0", "image/png", 48, 48, 24}, {"1", "", 120, 120, 0}};
    start();
    auto description = [&](const std::string& agent) {
        const auto reply = exchange(get("/description.xml", "User-Agent: " + agent + "\r\n"));
        auto doc = std::make_shared<TiXmlDocument>();
        doc->Parse(reply.body.c_str());
        return doc;
    };
    // This agent matches the second profile's detector. The name gains a :1 suffix, and the model
    // name and number are replaced, with the profile's own model name not used.
    auto xbox = description("Xbox/2.0");
    const TiXmlElement* d = xbox->RootElement()->FirstChildElement("device");
    EXPECT_EQ(child_text(d, "friendlyName"), "Living room & <music>:1");
    EXPECT_EQ(child_text(d, "modelName"), "Windows Media Connect");
    EXPECT_EQ(child_text(d, "modelNumber"), "1.2");

    // The third profile's description values take effect as written, and the manufacturer stays
    // the lower-case default.
    auto other_case = description("Console360");
    d = other_case->RootElement()->FirstChildElement("device");
    EXPECT_EQ(child_text(d, "friendlyName"), "Living room & <music>");
    EXPECT_EQ(child_text(d, "modelName"), "Media Sharing");
    EXPECT_EQ(child_text(d, "modelNumber"), "12.0");
    EXPECT_EQ(child_text(d, "manufacturer"), "korvelandine");

    // The last profile changes only the manufacturer, so the model name and number keep the
    // default profile's values.
    auto maker = description("MakerTV");
    d = maker->RootElement()->FirstChildElement("device");
    EXPECT_EQ(child_text(d, "manufacturer"), "Maker Inc.");
    EXPECT_EQ(child_text(d, "modelName"), "Korvelandine");
    EXPECT_EQ(child_text(d, "modelNumber"), "1.2");

    const TiXmlElement* icon = d->FirstChildElement("iconList")->FirstChildElement("icon");
    // The full icon has every field, in this order; its URL is built from the device uuid and the
    // icon's id.
    EXPECT_EQ(child_names(icon), (std::vector<std::string>{"mimetype", "width", "height", "depth", "url"}));
    EXPECT_EQ(child_text(icon, "url"), "/download/icon/" + uuid + "/0");
    icon = icon->NextSiblingElement("icon");
    EXPECT_EQ(child_names(icon), (std::vector<std::string>{"width", "height", "url"}));
}

// The description is kept per profile while what it is made of stays: a
// kept answer reads none of the device's values again. Each change below
// shows in the next answer.
TEST_F(UpnpServer, KeptDescriptionFollowsWhatItIsMadeOf) {
    start();
    const auto answer = [&](const std::string& agent) {
        return exchange(get("/description.xml", agent.empty() ? "" : "User-Agent: " + agent + "\r\n")).body;
    };
    // No User-Agent, so this is the default profile's document.
    const std::string first = answer("");
    const int reads = device->icon_reads;
    EXPECT_EQ(answer(""), first);
    EXPECT_EQ(device->icon_reads, reads);
    // No icons yet, so the first document has no iconList, and the first change must make one
    // appear.
    EXPECT_EQ(first.find("<iconList>"), std::string::npos);

    // One change: its name for the trace, the action, the agent whose document is checked, and a
    // piece of text that must show afterwards.
    struct change {
        std::string what;
        std::function<void()> make;
        std::string agent;
        std::string shows;
    };
    // The rows run in order and each builds on the one before; the icon set in the first row is
    // what the second row's profile must also show.
    const std::vector<change> changes = {
        {"an icon of the device",
         [&] {
             // A new icon set through set_icons must drop every kept description.
             device->set_icons({{"0", "image/png", 48, 48, 24}});
         },
         "", "<iconList>"},
        {"the same for another profile", [] {}, "Xbox/2.0", "<iconList>"},
        {"a profile's description values (profiles loaded again)",
         [&] {
             std::string changed = profiles;
             // 10 is the length of Maker Inc., so exactly that name is replaced.
             changed.replace(changed.find("Maker Inc."), 10, "Other Inc.");
             // Profiles loaded from a new file must drop the documents kept for the old values.
             ASSERT_TRUE(load_profiles(tmp.write_file("changed.xml", changed)));
         },
         "MakerTV", "<manufacturer>Other Inc.</manufacturer>"},
        {"the server's address (a restart)",
         [&] {
             server->set_forced_address("192.168.1.20");
             // A restart may pick another port, so the port that exchange uses is read again.
             ASSERT_TRUE(server->restart());
             port = static_cast<uint16_t>(server->get_port());
         },
         "", "<URLBase>http://192.168.1.20:"},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        // Asked before the change, so a kept document exists that the change must displace.
        answer(c.agent);
        c.make();
        EXPECT_NE(answer(c.agent).find(c.shows), std::string::npos);
    }

    // Kept: one document per profile that clients were found to be, at most
    // max_kept of them, the one used longest ago going first.
    std::string many = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<profiles>\n";
    // A generic default plus max_kept + 1 detector profiles, one more than can be kept.
    many += "<profile name=\"generic\" default=\"true\"/>\n";
    const int count = static_cast<int>(handler_description::max_kept) + 1;
    for (int i = 0; i < count; ++i) {
        // Each agent is Set<i>x; the trailing x keeps one detector value from lying inside another
        // agent, as Set1 would inside Set10x.
        many += "<profile name=\"tv" + std::to_string(i) + "\"><detector field=\"User-Agent\" value=\"Set" +
                std::to_string(i) + "x\"/><settings><description><model_name>Set " + std::to_string(i) +
                "</model_name></description></settings></profile>\n";
    }
    ASSERT_TRUE(load_profiles(tmp.write_file("many.xml", many + "</profiles>\n")));
    // Asking each profile once, in order, fills the store past its bound, so Set0x, the first one
    // asked, is the one dropped.
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(answer("Set" + std::to_string(i) + "x").find("<modelName>Set " + std::to_string(i) + "<"),
                  std::string::npos);
    }
    const int before = device->icon_reads;
    // The profile asked last is still kept, so there is no icon read.
    answer("Set" + std::to_string(count - 1) + "x");
    EXPECT_EQ(device->icon_reads, before) << "the last one used is kept";
    // Set0x must be built again, which reads the icons exactly once.
    answer("Set0x");
    EXPECT_EQ(device->icon_reads, before + 1) << "the first one went";
}

TEST_F(UpnpServer, ServiceDescriptionAndFaults) {
    start();
    // The scpd request names the device by the uuid in its query.
    const auto scpd = exchange(get("/ContentDirectory/scpd.xml?uuid=" + uuid));
    ASSERT_EQ(scpd.status, 200);
    EXPECT_EQ(scpd.header("Content-Type"), "text/xml");
    // The body is exactly the text that handler_service::scpd_text makes for the service.
    EXPECT_EQ(scpd.body, handler_service::scpd_text(*cds));
    EXPECT_FALSE(scpd.header("Server").empty());

    const auto missing = exchange(get("/ContentDirectory/scpd.xml"));
    // Without a uuid, the answer is a SOAP fault with status 500 and UPnP code 402.
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(fault_code(missing.body), "402");
    const auto missing_head = exchange("HEAD /ContentDirectory/scpd.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(missing_head.status, 500);
    EXPECT_EQ(missing_head.body, "");
    // HEAD of a fault keeps the fault's status and the Content-Length of its body.
    EXPECT_EQ(missing_head.header("Content-Length"), std::to_string(missing.body.size()));
    const auto unknown = exchange(get("/ContentDirectory/scpd.xml?uuid=0000"));
    EXPECT_EQ(unknown.status, 500);
    // A uuid that names no device gives code 600 instead.
    EXPECT_EQ(fault_code(unknown.body), "600");
    // A path of a service kind that the device does not have.
    EXPECT_EQ(exchange(get("/MicrosoftMediaReceiverRegistrar/scpd.xml?uuid=" + uuid)).status, 404);

    // HEAD on the scpd gives the headers of its GET and no body.
    const auto head = exchange("HEAD /ContentDirectory/scpd.xml?uuid=" + uuid + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(scpd.body.size()));
    EXPECT_EQ(head.header_names(), scpd.header_names());
    // The control path is known, so GET on it is refused with 405 rather than 404.
    EXPECT_EQ(exchange(get("/ContentDirectory/control.xml?uuid=" + uuid)).status, 405);
}

TEST_F(UpnpServer, SoapControl) {
    start();
    const std::string target = "/ContentDirectory/control.xml?uuid=" + uuid;
    // This User-Agent selects the maker profile, which the service then sees as the profile of the
    // call.
    const auto ok =
        exchange(request("POST", target, soap_action("Browse") + "User-Agent: MakerTV\r\nContent-Type: text/xml\r\n",
                         soap_body("Browse", "<ObjectID>0$7</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>")));
    ASSERT_EQ(ok.status, 200) << ok.raw;
    EXPECT_EQ(ok.header("Content-Type"), "text/xml;charset=utf-8");
    EXPECT_EQ(cds->last_profile(), "maker");
    // The inputs arrive as a map from argument name to text, so their order in the body does not
    // matter.
    EXPECT_EQ(cds->last_inputs(), (argument_map{{"BrowseFlag", "BrowseMetadata"}, {"ObjectID", "0$7"}}));
    // The Browse outputs must come in declared order. A missing earlier one gives npos, which
    // fails the < after it; a missing UpdateID would still pass t < u, hence its own npos check.
    const std::size_t n = ok.body.find("<NumberReturned>1</NumberReturned>");
    // The Result is DIDL-Lite escaped as element text, so its tags read as &lt; and &gt;.
    const std::size_t r = ok.body.find("<Result>&lt;DIDL-Lite&gt;&lt;item id=&quot;0$7&quot;&gt;A &amp; B");
    const std::size_t t = ok.body.find("<TotalMatches>1</TotalMatches>");
    const std::size_t u = ok.body.find("<UpdateID>7</UpdateID>");
    EXPECT_TRUE(n < r && r < t && t < u && u != std::string::npos) << ok.body;

    const auto failed = exchange(request("POST", target, soap_action("Fail"), soap_body("Fail", "")));
    // A declared action that fails is answered with the fault code it set, here 701.
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(fault_code(failed.body), "701");
    const auto undeclared = exchange(request("POST", target, soap_action("Nope"), soap_body("Nope", "")));
    EXPECT_EQ(undeclared.status, 500);
    // An action the service does not declare gets code 401.
    EXPECT_EQ(fault_code(undeclared.body), "401");
    const auto no_uuid =
        exchange(request("POST", "/ContentDirectory/control.xml", soap_action("Browse"), soap_body("Browse", "")));
    // A control URL without a uuid gets code 402, as the scpd does.
    EXPECT_EQ(fault_code(no_uuid.body), "402");

    // Malformed: 500 without a fault.
    const auto malformed = exchange(request("POST", target, "SOAPACTION: \"a#b#c\"\r\n", soap_body("Browse", "")));
    // With three parts split by #, no service and action can be named, so the answer is a bare
    // 500.
    EXPECT_EQ(malformed.status, 500);
    EXPECT_EQ(fault_code(malformed.body), "");
    // A body beyond what any control request needs is refused unread,
    // with the bound.
    const auto huge = exchange(request("POST", target, soap_action("Browse"), std::string(100 * 1024, 'x')));
    // A 100 KiB body is refused with 413 before it is read, and the answer states the bound.
    EXPECT_EQ(huge.status, 413);
    EXPECT_NE(huge.body.find("at most"), std::string::npos) << huge.body;
}

// The requests control points send that are no action of the service: the
// deprecated QueryStateVariable (Net::UPnP's getsystemupdateid) gets the
// fault of an unknown action; a malformed one 500 without a fault. Each
// says in the log what it was.
TEST_F(UpnpServer, QueryStateVariableAndMalformedControlRequests) {
    kr_test::log_file log;
    start();
    const std::string target = "/ContentDirectory/control.xml?uuid=" + uuid;
    // A QueryStateVariable request in the control-1-0 namespace rather than under the
    // ContentDirectory type.
    const std::string query =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<s:Body>\n<u:QueryStateVariable "
        "xmlns:u=\"urn:schemas-upnp-org:control-1-0\">\n<u:varName>SystemUpdateID</u:varName>\n"
        "</u:QueryStateVariable>\n</s:Body>\n</s:Envelope>\n";
    const auto queried = exchange(
        request("POST", target, "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n", query));
    // A 500 with a well-formed fault body, code 401 and the text Invalid action.
    EXPECT_EQ(queried.status, 500);
    EXPECT_EQ(queried.header("Content-Type"), "text/xml;charset=utf-8");
    EXPECT_EQ(kr_test::strict_xml_error(queried.body), "") << queried.body;
    EXPECT_EQ(fault_code(queried.body), "401");
    EXPECT_NE(queried.body.find("<errorDescription>Invalid action</errorDescription>"), std::string::npos);
    // The log names the action and the service type it was asked of.
    EXPECT_TRUE(log.contains("SOAP action QueryStateVariable asked of " + std::string(kr_test::cds_type)));

    // Each SOAPACTION is paired with the log text it must produce. The body is never XML, so the
    // fourth, whose header is valid, fails at the envelope.
    const struct {
        const char* soap_action;
        const char* logged;
    } malformed[] = {
        {"SOAPACTION: \"a#b#c\"\r\n", "Malformed SOAP request: SOAPACTION \"a#b#c\" is not <service type>#<action>"},
        {"", "Malformed SOAP request: SOAPACTION \"\" is not"},
        {"SOAPACTION: \"urn:schemas-upnp-org:service:ConnectionManager:1#Browse\"\r\n",
         "Malformed SOAP request: SOAPACTION names the service type urn:schemas-upnp-org:service:ConnectionManager:1"},
        {"SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n",
         "Malformed SOAP request: no envelope"},
    };
    for (const auto& m : malformed) {
        SCOPED_TRACE(m.soap_action);
        // Each one gives a bare 500: an empty body with Content-Length 0, and the Server header
        // still present.
        const auto r = exchange(request("POST", target, m.soap_action, "not xml"));
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.header("Content-Length"), "0");
        EXPECT_FALSE(r.header("Server").empty());
        EXPECT_TRUE(log.contains(m.logged)) << log.text();
    }
    // No refusal here falls through to the generic error line.
    EXPECT_FALSE(log.contains("Unknown Error"));
}

// A control request with a chunked body is asked for its length (411, with
// a sentence that says so), and the log says so; with its length it is
// served.
TEST_F(UpnpServer, AChunkedControlRequestIsAskedForItsLength) {
    kr_test::log_file log(log_info);
    start();
    const std::string target = "/ContentDirectory/control.xml?uuid=" + uuid;
    const std::string body = soap_body("Browse", "<ObjectID>0$7</ObjectID><BrowseFlag>BrowseMetadata</BrowseFlag>");
    char size[16];
    // The chunk size line is the body length in hex, as chunked framing requires; the zero-size
    // chunk after it ends the body.
    std::snprintf(size, sizeof size, "%zx", body.size());
    const auto chunked = exchange("POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + soap_action("Browse") +
                                  "Content-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
                                  body + "\r\n0\r\n\r\n");
    // The answer is 411 even though the framing is valid, because a control body is taken only
    // with a Content-Length.
    EXPECT_EQ(chunked.status, 411);
    EXPECT_NE(chunked.body.find("only with a Content-Length that gives its size"), std::string::npos) << chunked.body;
    // The refusal goes out with its length and the connection is not reset, so the client can read
    // it.
    EXPECT_EQ(chunked.header("Content-Length"), std::to_string(chunked.body.size()));
    EXPECT_FALSE(chunked.reset);
    EXPECT_TRUE(log.contains("Request refused: a chunked body, without its Content-Length"));
    EXPECT_FALSE(log.contains("Unknown Error"));
    // The same body sent with a Content-Length is served, so only the framing was refused.
    EXPECT_EQ(exchange(request("POST", target, soap_action("Browse") + "Content-Type: text/xml\r\n", body)).status,
              200);
}

TEST_F(UpnpServer, EventingRoundTrip) {
    kr_test::fake_http_service callback;
    callback.set_default({200, {}, "", 0});
    start();
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    // Two callback URLs; port 1 has no listener, and the NOTIFY must arrive at the first URL, /cb.
    const std::string cb = "CALLBACK: <" + callback.url("/cb") + "><http://127.0.0.1:1/other>\r\n";
    const auto sub = exchange(request("SUBSCRIBE", target, cb + "NT: upnp:event\r\nTIMEOUT: Second-1800\r\n"));
    ASSERT_EQ(sub.status, 200) << sub.raw;
    const std::string sid = sub.header("sid");
    // The SID is uuid: followed by a lower-case hex UUID in 8-4-4-4-12 groups.
    EXPECT_TRUE(std::regex_match(sid, std::regex("uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")));
    EXPECT_EQ(sub.header("timeout"), "Second-1800");
    // The raw text shows the header names go out in lower case.
    EXPECT_NE(sub.raw.find("\r\nsid: "), std::string::npos);
    EXPECT_NE(sub.raw.find("\r\ntimeout: "), std::string::npos);
    EXPECT_EQ(sub.header("Content-Length"), "0");
    EXPECT_TRUE(sub.body.empty());

    // The initial event, about a second later.
    ASSERT_TRUE(callback.wait_for_requests(1, 5000));
    auto first = callback.requests()[0];
    EXPECT_EQ(first.method, "NOTIFY");
    EXPECT_EQ(first.target, "/cb");
    EXPECT_EQ(first.headers["host"], "127.0.0.1:" + std::to_string(callback.port()));
    EXPECT_EQ(first.headers["nt"], "upnp:event");
    EXPECT_EQ(first.headers["nts"], "upnp:propchange");
    EXPECT_EQ(first.headers["sid"], sid);
    // SEQ is 0 for the initial event and counts up by one with each event after it.
    EXPECT_EQ(first.headers["seq"], "0");
    EXPECT_EQ(first.headers["content-type"], "text/xml;charset=utf-8");
    // The initial event carries each evented variable: SystemUpdateID at the test service's 7, and
    // an empty ContainerUpdateIDs.
    EXPECT_EQ(first.body,
              "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">\n"
              "  <e:property>\n    <SystemUpdateID>7</SystemUpdateID>\n  </e:property>\n"
              "  <e:property>\n    <ContainerUpdateIDs />\n  </e:property>\n"
              "</e:propertyset>\n");

    // A renewal by SID keeps the SID and sends nothing; a missing time-out
    // grants the default, not 0.
    const auto renew = exchange(request("SUBSCRIBE", target, "SID: " + sid + "\r\n"));
    EXPECT_EQ(renew.status, 200);
    // A renewal keeps the SID rather than making a new subscription.
    EXPECT_EQ(renew.header("sid"), sid);
    EXPECT_EQ(renew.header("timeout"), "Second-1800");
    const auto minutes = exchange(request("SUBSCRIBE", target, "SID: " + sid + "\r\nTIMEOUT: Minute-2\r\n"));
    // Minute-2 is granted as Second-120, that is, 2 times 60.
    EXPECT_EQ(minutes.header("timeout"), "Second-120");

    // A change: the next key.
    cds->change();
    // The change raises SystemUpdateID from 7 to 8, and its event has SEQ 1.
    ASSERT_TRUE(callback.wait_for_requests(2, 5000));
    auto second = callback.requests()[1];
    EXPECT_EQ(second.headers["seq"], "1");
    EXPECT_NE(second.body.find("<SystemUpdateID>8</SystemUpdateID>"), std::string::npos);

    EXPECT_EQ(exchange(request("UNSUBSCRIBE", target, "SID: " + sid + "\r\n")).status, 200);
    // A second UNSUBSCRIBE finds no subscription and gets a 404 with an empty body.
    const auto gone = exchange(request("UNSUBSCRIBE", target, "SID: " + sid + "\r\n"));
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(gone.header("Content-Length"), "0");
    // Only the initial event and the change reached the callback; the two renewals sent none.
    EXPECT_EQ(callback.requests().size(), 2u);
    EXPECT_TRUE(cds->subscribers().empty());
}

TEST_F(UpnpServer, SubscriptionRules) {
    start();
    // From here 192.168.77.10 is an address of this computer besides loopback.
    struct own_addresses {
        own_addresses() {
            set_local_address_source([] { return std::vector<uint32_t>{inet_addr("192.168.77.10")}; });
        }
        ~own_addresses() { set_local_address_source(nullptr); }
    } own;
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    struct row {
        std::string headers;
        int status;
    };
    // Each row is one SUBSCRIBE and its expected status: 412 for a request that cannot make a
    // valid subscription, and 400 where SID is mixed with CALLBACK.
    const std::vector<row> table{
        {"CALLBACK: <http://10.1.2.3:5000/cb>\r\nNT: upnp:event\r\n", 412},     // not our segment
        {"CALLBACK: <http://example.org:5000/cb>\r\nNT: upnp:event\r\n", 412},  // never resolved
        {"CALLBACK: <https://127.0.0.1:5000/cb>\r\nNT: upnp:event\r\n", 412},
        {"CALLBACK: nothing\r\nNT: upnp:event\r\n", 412},
        {"NT: upnp:event\r\n", 412},
        {"CALLBACK: <http://127.0.0.1:5000/cb>\r\nNT: upnp:other\r\n", 412},
        {"SID: uuid:00000000-0000-0000-0000-000000000000\r\n", 412},
        {"SID: uuid:1\r\nCALLBACK: <http://127.0.0.1:5000/cb>\r\n", 400},
        // No request line could carry this path.
        {"CALLBACK: <http://127.0.0.1:5000/c b>\r\n", 412},
        // A subscriber that the local proxy names never gets this
        // computer's own services as its callback, whatever address it is
        // named by: a proxy's client is outside this computer.
        {"CALLBACK: <http://127.0.0.1:5000/cb>\r\nX-Real-IP: 192.168.77.20\r\n", 412},
        {"CALLBACK: <http://192.168.77.10:5000/cb>\r\nX-Real-IP: 192.168.77.20\r\n", 412},
        {"CALLBACK: <http://127.0.0.1:5000/cb>\r\nX-Real-IP: 192.168.77.10\r\n", 412},
        {"CALLBACK: <http://192.168.77.10:5000/cb>\r\nX-Real-IP: 127.0.0.1\r\n", 412},
        // A subscriber on this computer does.
        {"CALLBACK: <http://127.0.0.1:5001/cb>\r\n", 200},
    };
    // Each request goes out on its own connection, and the headers are printed on failure to name
    // the row.
    for (const row& r : table) {
        EXPECT_EQ(exchange(request("SUBSCRIBE", target, r.headers)).status, r.status) << r.headers;
    }
    // Only the last row made a subscription.
    EXPECT_EQ(cds->subscribers().size(), 1u);
    // SID together with NT on an UNSUBSCRIBE is the same kind of mix, so it gets 400.
    EXPECT_EQ(exchange(request("UNSUBSCRIBE", target, "SID: uuid:1\r\nNT: upnp:event\r\n")).status, 400);
}

// A control point on the server's own computer finds it through the
// network address the announcements give, and subscribes from that address
// with a callback on it: its events come. Another host of the segment gets
// neither that address nor loopback as its callback. The address is a real
// one of this computer, in a namespace of the test's own.
TEST_F(UpnpServer, AControlPointOnThisComputerGetsEventsAtItsNetworkAddress) {
    if (pt::parked_threads::instance().parked_count() > 0) {
        GTEST_SKIP() << "needs a process of its own: worker threads of earlier tests are parked";
    }
    // Gives the process a non-loopback address of its own, held in own_network_namespace::address.
    kr_test::own_network_namespace net;
    ASSERT_EQ(net.failure(), "");
    // Clears any source an earlier test set, so the namespace's address counts as local.
    set_local_address_source(nullptr);  // this computer's addresses, read anew
    const std::string here = kr_test::own_network_namespace::address;
    // The callback listens on the namespace address and answers every request with 200.
    kr_test::scripted_responder callback(
        [](const std::string&) { return kr_test::scripted_responder::reply{"HTTP/1.1 200 OK\r\n\r\n"}; }, here);
    start();
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    // Connects from the given source address, so the server sees that address as the client's.
    auto subscribe_from = [&](const std::string& from, const std::string& headers) {
        kr_test::raw_connection c;
        EXPECT_TRUE(c.connect(port, from)) << from;
        EXPECT_TRUE(c.send(request("SUBSCRIBE", target, headers)));
        return c.read_reply().status;
    };
    // X-Real-IP names a client behind the proxy on another host.
    const std::string neighbour = "X-Real-IP: 10.99.0.7\r\n";  // another host of the segment
    // For such a client, neither a callback on this computer's network address nor one on loopback
    // is taken.
    EXPECT_EQ(subscribe_from("127.0.0.1", "CALLBACK: <" + callback.url("/n") + ">\r\n" + neighbour), 412);
    EXPECT_EQ(subscribe_from("127.0.0.1", "CALLBACK: <http://127.0.0.1:5000/n>\r\n" + neighbour), 412);
    EXPECT_TRUE(cds->subscribers().empty());

    // Subscribing from the network address itself with a callback there is accepted, and the
    // initial NOTIFY comes with SEQ 0.
    EXPECT_EQ(subscribe_from(here, "CALLBACK: <" + callback.url("/cb") + ">\r\nNT: upnp:event\r\n"), 200);
    ASSERT_TRUE(callback.wait_for_requests(1, 5000));
    const std::string notify = callback.requests()[0];
    EXPECT_EQ(kr_test::scripted_responder::request_line(notify), "NOTIFY /cb HTTP/1.1");
    EXPECT_EQ(kr_test::scripted_responder::header_value(notify, "SEQ"), "0");
}

TEST_F(UpnpServer, UnreachableSubscriberDoesNotHoldTheOthers) {
    kr_test::fake_http_service callback;
    callback.set_default({200, {}, "", 0});
    start();
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    // A port with no listener. The subscription to it is still accepted, so the callback is not
    // tried at SUBSCRIBE.
    const int closed = kr_test::free_port();  // nobody listens there
    ASSERT_EQ(
        exchange(request("SUBSCRIBE", target, "CALLBACK: <http://127.0.0.1:" + std::to_string(closed) + "/x>\r\n"))
            .status,
        200);
    ASSERT_EQ(exchange(request("SUBSCRIBE", target, "CALLBACK: <" + callback.url("/cb") + ">\r\n")).status, 200);
    ASSERT_TRUE(callback.wait_for_requests(1, 5000));
    // The change event reaches the good subscriber with SEQ 1, although the sends to the first one
    // fail.
    cds->change();
    ASSERT_TRUE(callback.wait_for_requests(2, 5000));
    EXPECT_EQ(callback.requests()[1].headers["seq"], "1");
}

// Callbacks that take the connection and never answer (a full backlog on
// a listener that never accepts) cost their own time-out only: a good
// subscriber's events come as if they were not there.
TEST_F(UpnpServer, StalledSubscribersDoNotDelayTheOthers) {
    kr_test::fake_http_service callback;
    callback.set_default({200, {}, "", 0});
    // A listener that never accepts: connections complete into its backlog of 64, so a NOTIFY sent
    // to it is taken and never answered.
    const int stalled = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(stalled, 64), 0);
    ASSERT_EQ(::getsockname(stalled, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string stalled_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    start();
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    // Fifteen stalled subscriptions are made ahead of the good one.
    for (int i = 0; i < 15; ++i) {
        const std::string cb = "CALLBACK: <" + stalled_url + "/s" + std::to_string(i) + ">\r\n";
        ASSERT_EQ(exchange(request("SUBSCRIBE", target, cb)).status, 200);
    }
    ASSERT_EQ(exchange(request("SUBSCRIBE", target, "CALLBACK: <" + callback.url("/cb") + ">\r\n")).status, 200);
    // Sent one after the other, the good initial event would wait 15
    // time-outs of 3 s, and so would the change.
    ASSERT_TRUE(callback.wait_for_requests(1, 8000));
    cds->change();
    ASSERT_TRUE(callback.wait_for_requests(2, 8000));
    EXPECT_EQ(callback.requests()[0].headers["seq"], "0");
    EXPECT_EQ(callback.requests()[1].headers["seq"], "1");
    ::close(stalled);
}

// Changes raised faster than a subscriber takes them are merged: its keys
// still count up one by one, and the last event carries the last values.
TEST_F(UpnpServer, EventsForASlowSubscriberKeepTheirOrder) {
    kr_test::fake_http_service callback;
    // A slow callback, so changes pile up while a NOTIFY is out.
    callback.set_default({200, {}, "", 300});
    start();
    const std::string target = "/ContentDirectory/event.xml?uuid=" + uuid;
    ASSERT_EQ(exchange(request("SUBSCRIBE", target, "CALLBACK: <" + callback.url("/cb") + ">\r\n")).status, 200);
    ASSERT_TRUE(callback.wait_for_requests(1, 5000));
    // Ten changes at once take SystemUpdateID from 7 to 17.
    for (int i = 0; i < 10; ++i) cds->change();
    const std::string last = "<SystemUpdateID>" + std::to_string(7 + 10) + "</SystemUpdateID>";
    // Waits until the latest event carries 17, the last value.
    ASSERT_TRUE(kr_test::wait_until([&] {
        const auto r = callback.requests();
        return r.back().body.find(last) != std::string::npos;
    }));
    auto r = callback.requests();
    // Fewer than 11 events (the initial one plus ten) shows that some changes were merged.
    EXPECT_LT(r.size(), 11u);
    // SEQ still runs 0, 1, 2 and on in the order received, with no gap or repeat.
    for (std::size_t i = 0; i < r.size(); ++i) EXPECT_EQ(r[i].headers["seq"], std::to_string(i));
}

TEST_F(UpnpServer, RefusesClientsOutsideTheAllowedList) {
    server->set_allowed_ips({"10.9.9.9"});
    start();
    kr_test::log_file log;
    const auto reply = exchange(get("/description.xml"));
    EXPECT_EQ(reply.status, 403);
    // The 403 body names the refused address.
    EXPECT_NE(reply.body.find("does not admit requests from 127.0.0.1;"), std::string::npos) << reply.body;
    // The log line may come after the reply, so the test waits for it.
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("Refused request from unallowed IP 127.0.0.1"); }));
    // localhost admits loopback, and the new list applies without a restart.
    server->set_allowed_ips({"localhost"});
    EXPECT_EQ(exchange(get("/description.xml")).status, 200);
}

// The SSDP socket's filter follows the allowed list: a searcher outside it
// never reaches the listener; once the list takes it in, it is answered.
TEST_F(UpnpServer, SearchesFollowTheAllowedList) {
    server->set_allowed_ips({"10.9.9.9"});
    start();
    kr_test::udp_test_socket searcher;
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
        "ST: upnp:rootdevice\r\n\r\n";
    // Dropped by the kernel (once the listener has set its socket up).
    EXPECT_TRUE(kr_test::wait_until([&] {
        // Each try notes the drop count, sends one search and waits up to 200 ms for the count to
        // rise. It is repeated because the filter may not be on the socket yet.
        const long long dropped = kr_test::udp_drops(ssdp_port);
        return searcher.send_to(search, "239.255.255.250", ssdp_port) &&
               kr_test::wait_until([&] { return kr_test::udp_drops(ssdp_port) > dropped; }, 200);
    }));
    // Once the list takes loopback in, searches are sent until one is answered.
    server->set_allowed_ips({"localhost"});
    EXPECT_TRUE(kr_test::wait_until([&] {
        searcher.send_to(search, "239.255.255.250", ssdp_port);
        return searcher.receive_some(1, 200).size() == 1;
    }));
}

TEST_F(UpnpServer, PortChoiceAndFailure) {
    // Three consecutive free ports; the first is then held by another listener.
    const int first = kr_test::free_ports_in_a_row(3);
    // Hold the first port of the range.
    pt::ipstmserver holder;
    // Binds the first port of the range, so the server must pass over it.
    holder.bind(pt::ipaddress(127, 0, 0, 1), first);
    holder.poll(-1, 0);
    server->set_upnp_ports({std::to_string(first) + "-" + std::to_string(first + 2)});
    start();
    // The server took another port of the range, and its description URL follows that port.
    EXPECT_NE(server->get_port(), first);
    EXPECT_EQ(server->get_description_url(),
              "http://127.0.0.1:" + std::to_string(server->get_port()) + "/description.xml");
    // stop_servers frees the server's ports, so create_servers can be tried again.
    server->stop_servers();

    kr_test::log_file log;
    // Port 0, and 70000, which is beyond 65535, are both refused; the log lists them joined by ;.
    server->set_upnp_ports({"0", "70000"});
    EXPECT_FALSE(server->create_servers());
    EXPECT_TRUE(log.contains("Could not bind UPNP HTTP server to ports 0;70000"));
    EXPECT_FALSE(server->servers_running());
    // A failed create leaves the port at 0 and no server running.
    EXPECT_EQ(server->get_port(), 0);
}

TEST_F(UpnpServer, DeviceThatDoesNotStart) {
    // With start_result false the device's start fails, so server->start returns false and leaves
    // nothing running.
    device->start_result = false;
    kr_test::log_file log;
    EXPECT_FALSE(server->start());
    EXPECT_TRUE(log.contains("Could not start device Living room & <music>"));
    EXPECT_FALSE(server->servers_running());
}

TEST_F(UpnpServer, AnswersSearchesWithItsDescription) {
    start();
    kr_test::udp_test_socket searcher;
    // The listener may still be joining the group: ask until it answers.
    std::vector<kr_test::udp_test_socket::datagram> got;
    // Searches go to the group on the private SSDP port, and each try waits 200 ms for an answer.
    ASSERT_TRUE(kr_test::wait_until([&] {
        searcher.send_to(
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
            "ST: upnp:rootdevice\r\n\r\n",
            "239.255.255.250", ssdp_port);
        got = searcher.receive_some(1, 200);
        return got.size() == 1;
    }));
    // Exactly one answer for the root device.
    kr_test::udp_test_socket::datagram more;
    // 300 ms of silence after the first answer shows that the root-device search got exactly one
    // answer.
    EXPECT_FALSE(searcher.receive(more, 300)) << more.text;
    for (const auto& d : got) {
        // The answer's Location is the description URL, and its Server header has the same form as
        // the HTTP one.
        EXPECT_EQ(kr_test::datagram_header(d.text, "Location"), server->get_description_url());
        EXPECT_TRUE(std::regex_match(kr_test::datagram_header(d.text, "Server"),
                                     std::regex("Linux/\\d+\\.\\d+ UPnP/1\\.0 Korvelandine/1\\.2")));
    }
    // The USN joins the device's UDN and the searched type with ::.
    EXPECT_EQ(kr_test::datagram_header(got[0].text, "USN"), "uuid:" + uuid + "::upnp:rootdevice");
}

TEST_F(UpnpServer, UrlBuilders) {
    start();
    didl_object item("1234", "0", "A B", 2);
    item.file_name = "a b.mp3";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The space in the file name becomes %20.
    EXPECT_EQ(server->get_resource_url("U", "default", item), base + "/download/file/U/default/1234/a%20b.mp3");
    didl_object movie("M3$C7/x:1", "0", "Movie", 3);
    movie.file_name = "movie.avi";
    // In the thumbnail path, the object id's $, / and : become %24, %2f and %3a, so the id stays
    // one path segment.
    EXPECT_EQ(server->get_thumbnail_url("U", "tv", movie), base + "/download/thumb/U/tv/M3%24C7%2fx%3a1");
    // The subtitle name is the file's base name with .srt in place of .avi.
    EXPECT_EQ(server->get_subtitle_url("U", "tv", 2, movie),
              base + "/download/subtitles/U/tv/M3%24C7%2fx%3a1/movie.srt");
    // With 3 instead of 2 as the third argument, no subtitle URL is made.
    EXPECT_EQ(server->get_subtitle_url("U", "tv", 3, movie), "");
    EXPECT_EQ(server->get_uuid(), uuid);
    EXPECT_EQ(server->get_server_token(), "Korvelandine/1.2");
    // The peer info is the address and port the HTTP server listens on.
    EXPECT_EQ(server->get_peer_info()->asstring(true).str(), "127.0.0.1:" + std::to_string(port));

    // A server with no device that was never started has an empty uuid and an empty server token.
    upnp_server bare;
    EXPECT_EQ(bare.get_uuid(), "");
    EXPECT_EQ(bare.get_server_token(), "");
}

TEST_F(UpnpServer, RestartsOnAddressChangeWithoutLeakingThreads) {
    start_watching_address();
    // Let the first workers and the announcer settle before counting: the
    // SSDP server starts its announcer only once its sockets are set up,
    // which a busy machine may take a while to do.
    EXPECT_EQ(exchange(get("/description.xml")).status, 200);
    // The baseline is counted only once the ssdp_notifier thread runs, so a late start cannot pass
    // for a leaked thread.
    ASSERT_TRUE(kr_test::wait_until([] {
        const auto names = thread_names();
        return std::find(names.begin(), names.end(), "ssdp_notifier") != names.end();
    }));
    kr_test::log_file log;
    const auto before = thread_names();
    const int threads = static_cast<int>(before.size());

    // An event without a change of address restarts nothing.
    server->simulate_address_event();
    // With the same address, no restart line appears within 300 ms.
    EXPECT_FALSE(kr_test::wait_until([&] { return log.contains("IP address changed"); }, 300));

    for (int i = 0; i < 3; ++i) {
        set_address(i % 2 == 0 ? "127.0.0.2" : "127.0.0.1");
        server->simulate_address_event();
        // The i + 1-th completion line shows that this round's restart has ended.
        ASSERT_TRUE(kr_test::wait_until([&] { return log.count("UPNP server restart completed") == i + 1; }));
        const std::string expected = i % 2 == 0 ? "127.0.0.2" : "127.0.0.1";
        EXPECT_EQ(pt::iptostring(server->get_local_address()).str(), expected);
        // Each restart may bind a new port, so the port is read again before asking.
        port = static_cast<uint16_t>(server->get_port());
        const auto reply = exchange(get("/description.xml"));
        EXPECT_NE(reply.body.find("<URLBase>http://" + expected + ":" + std::to_string(port) + "/</URLBase>"),
                  std::string::npos);
    }
    EXPECT_EQ(log.count("IP address changed. Restarting UPNP server"), 3);
    // Three restarts mean three device stops and four starts, counting the first start.
    EXPECT_EQ(device->stops.load(), 3);
    EXPECT_EQ(device->starts.load(), 4);
    // The threads of the stopped servers must end, bringing the count back to the baseline or
    // below; a failure lists both snapshots.
    EXPECT_TRUE(kr_test::wait_until([&] { return thread_count() <= threads; }))
        << str_utils::join(thread_names(), ", ") << " after " << str_utils::join(before, ", ");
}

// A stop tells the HTTP server and the SSDP server at once: connections end
// while the final bye-bye cycle is still going out, not after it.
TEST_F(UpnpServer, StopEndsConnectionsWhileTheByebyeGoesOut) {
    ssdp_settings ssdp;
    ssdp.port = ssdp_port;
    ssdp.message_gap_ms = 250;  // a cycle takes a second or more
    ssdp.first_alive_delay_ms = 10;
    ssdp.alive_interval_ms = 60000;
    ssdp.answer_delay_ms = [](int) { return 0; };
    server->set_ssdp_settings(ssdp);
    // A group member bound to the any address on the SSDP port and joined to the group, so it
    // receives the server's announcements.
    kr_test::udp_test_socket member("0.0.0.0", ssdp_port);
    ASSERT_TRUE(member.join("239.255.255.250"));
    start();
    kr_test::udp_test_socket::datagram d;
    // Past the first bye-bye cycle: every bye-bye from now on is the last one.
    std::size_t cycle = 0;
    while (member.receive(d, 5000) && kr_test::datagram_header(d.text, "NTS") != "ssdp:alive") ++cycle;
    // The loop counted the datagrams sent before the first alive, so cycle is the length of one
    // bye-bye cycle.
    ASSERT_EQ(kr_test::datagram_header(d.text, "NTS"), "ssdp:alive");
    kr_test::raw_connection held;
    ASSERT_TRUE(held.connect(port));
    // Half a head keeps a request pending on the connection, which the stop must end.
    ASSERT_TRUE(held.send("GET /description.xml HTTP/1.1\r\nX-A: "));  // half a head

    using clock = std::chrono::steady_clock;
    std::vector<clock::time_point> byebyes;
    // Records the time of each bye-bye of the final cycle, up to cycle of them.
    std::thread listener([&] {
        kr_test::udp_test_socket::datagram got;
        while (byebyes.size() < cycle && member.receive(got, 3000)) {
            if (kr_test::datagram_header(got.text, "NTS") == "ssdp:byebye") byebyes.push_back(clock::now());
        }
    });
    // stop_servers runs on its own thread, so the main thread can time the connection's close
    // while the stop is under way.
    std::thread stopper([&] { server->stop_servers(); });
    EXPECT_TRUE(held.wait_closed(10000));
    const clock::time_point closed = clock::now();
    stopper.join();
    listener.join();
    ASSERT_EQ(byebyes.size(), cycle);
    // The last bye-bye goes out after the connection closed, so the close did not wait for the
    // cycle.
    EXPECT_GT(byebyes.back(), closed);
}

TEST_F(UpnpServer, WatchesTheKernelsAddressEvents) {
    start_watching_address();
    kr_test::log_file log;
    set_address("127.0.0.3");
    // A real address event of the (private) network namespace.
    const std::string extra = "10.77." + std::to_string(::getpid() % 250) + ".1/32";
    int status = -1;
    // Adding an address to lo in the namespace makes the kernel send a real address event; the pid
    // modulo 250 keeps the third octet within 0 to 249.
    ASSERT_TRUE(run_program({"ip", "addr", "add", extra, "dev", "lo"}, true, true, &status));
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("UPNP server restart completed"); }));
    // The address is removed again afterwards, and the status of that removal is not checked.
    run_program({"ip", "addr", "del", extra, "dev", "lo"}, true, true, &status);
    // The restart took the address that the source gave.
    EXPECT_EQ(pt::iptostring(server->get_local_address()).str(), "127.0.0.3");
}

TEST_F(UpnpServer, EveryRouteAnswersAsItDeclares) {
    // The handlers the program adds: the downloads.
    server->add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });
    // With the download handler added, there are six routes.
    start();
    const std::vector<handler_route> routes = server->http_routes();
    ASSERT_EQ(routes.size(), 6u);
    const std::string own_host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const handler_route& route : routes) {
        // route_request gives a method and target that reach this route, and the uuid query is
        // added for the routes that need it.
        auto [method, target] = kr_test::route_request(route);
        target += "?uuid=" + uuid;
        SCOPED_TRACE(method + " " + target + (route.access.changes_state ? " (changes state)" : ""));
        // Each route's access right is address.
        EXPECT_EQ(route.access.right, route_right::address);
        const std::string line = method + " " + target + " HTTP/1.1\r\n";
        // Another name for this server: 421, and nothing else happens; no
        // password opens it here.
        const kr_test::http_reply foreign = exchange(line + "Host: rebound.example\r\n\r\n");
        // An unknown Host name gets a 421 with a fixed body.
        EXPECT_EQ(foreign.status, 421);
        EXPECT_EQ(answer_body(foreign),
                  "Error 421 - Misdirected Request: reach this server by its address or its own name.");
        // Credentials do not change the 421.
        EXPECT_EQ(exchange(line + "Host: rebound.example\r\nAuthorization: Basic YTpi\r\n\r\n").status, 421);
        // A page of another site reaches no route that changes anything.
        const int plain = exchange(line + own_host + "\r\n").status;
        // A cross-site fetch is refused with 403 only on routes that change state; the others
        // answer as the plain request did.
        const int cross = exchange(line + own_host + "Sec-Fetch-Site: cross-site\r\n\r\n").status;
        EXPECT_EQ(cross, route.access.changes_state ? 403 : plain);
        // Nor does a browser's request without proof of its page (a POST
        // without SOAPAction: a form or an <img> can send no more).
        const std::string browser = "User-Agent: Mozilla/5.0 (SMART-TV; Linux; Tizen 6.0)\r\n";
        // A browser User-Agent without SOAPAction is treated the same way.
        EXPECT_EQ(exchange(line + own_host + browser + "\r\n").status, route.access.changes_state ? 403 : plain);
        // Television sets and players send none of those headers: their
        // requests are taken as before (no route refuses them), also when
        // their User-Agent names a browser: SOAP control carries
        // SOAPAction, and SUBSCRIBE/UNSUBSCRIBE are no methods a page sends
        // without a preflight.
        EXPECT_NE(plain, 403);
        EXPECT_NE(plain, 421);
        // With a SOAPAction, the browser's request is answered as the plain one is.
        EXPECT_EQ(exchange(line + own_host + browser + "SOAPACTION: \"urn:x#Browse\"\r\n\r\n").status, plain);
        if (route.access.changes_state) {
            // These methods are not refused for a browser User-Agent.
            for (const char* method : {"SUBSCRIBE", "UNSUBSCRIBE"}) {
                const std::string other = std::string(method) + " " + target + " HTTP/1.1\r\n" + own_host;
                EXPECT_NE(exchange(other + browser + "\r\n").status, 403) << method;
            }
        }
    }
    // The address list applies to every route: a refused client is told
    // why, and nothing runs.
    server->set_allowed_ips({"192.168.1.*"});
    // Set while running: every route now answers 403 with the reason.
    for (const handler_route& route : routes) {
        auto [method, target] = kr_test::route_request(route);
        const kr_test::http_reply r = exchange(method + " " + target + " HTTP/1.1\r\n" + own_host + "\r\n");
        EXPECT_EQ(r.status, 403) << method << " " << target;
        EXPECT_NE(r.body.find("does not admit requests from 127.0.0.1"), std::string::npos) << r.raw;
    }
}

namespace {

// The UPnP server whose logs of a run of refusals report every 300 ms
// instead of every 10 s (made before its handlers).
class UpnpServerQuickLogs : public UpnpServer {
protected:
    // Set before the base SetUp, because the refusal logs take their interval from the default
    // when the server's handlers are made.
    void SetUp() override {
        refusal_log::set_default_interval_for_testing(interval);
        UpnpServer::SetUp();
    }
    void TearDown() override {
        // Set back to 0 once the server is gone, so no later test keeps the 300 ms.
        UpnpServer::TearDown();
        refusal_log::set_default_interval_for_testing(std::chrono::milliseconds(0));
    }
    // 300 ms is short enough for two report windows in one test.
    const std::chrono::milliseconds interval{300};
};

}  // namespace

// A flood of malformed control requests is a few lines for each rule
// broken, each with the number of requests it stands for; none is lost.
TEST_F(UpnpServerQuickLogs, MalformedControlRequestsAreLoggedOncePerKind) {
    kr_test::log_file log(log_info);
    start();
    const std::string target = "/ContentDirectory/control.xml?uuid=" + uuid;
    // Each kind of refusal with its text in the log; an empty body marks the subscription kind.
    const struct {
        std::string headers, body, logged;
    } kinds[] = {
        {"SOAPACTION: \"a#b#c\"\r\n", soap_body("Browse", ""), "not <service type>#<action>"},
        {soap_action("Browse"), "not xml", "Malformed SOAP request: no envelope"},
        {soap_action("Nope"), soap_body("Nope", ""), "which it does not have: UPnP error 401"},
        {"CALLBACK: <http://10.1.2.3:5000/cb>\r\nNT: upnp:event\r\n", "", "Subscription refused"},
    };
    // i runs from 0 to 125, giving 126 rounds of four requests each.
    constexpr int rounds = 125;  // 500 requests
    for (int i = 0; i <= rounds; ++i) {
        // Before the last round the test sleeps past one interval, so that round falls in a new
        // report window after the earlier ones.
        if (i == rounds) std::this_thread::sleep_for(interval + std::chrono::milliseconds(100));
        for (const auto& k : kinds) {
            const bool subscribe = k.body.empty();
            const auto r =
                exchange(request(subscribe ? "SUBSCRIBE" : "POST",
                                 subscribe ? "/ContentDirectory/event.xml?uuid=" + uuid : target, k.headers, k.body));
            ASSERT_EQ(r.status, subscribe ? 412 : 500);
        }
    }
    const std::string text = log.text();
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.logged);
        const int lines = log.count(k.logged);
        // At least two lines per kind, one early and one after the pause, and far fewer than the
        // kind's 126 refusals.
        EXPECT_GE(lines, 2);
        EXPECT_LT(lines, 40) << text;
        // Summed over its lines, the reported counts for a kind must give all 126 refusals, none
        // lost.
        EXPECT_EQ(kr_test::refusals_reported(text, k.logged), rounds + 1) << text;
    }
    // The number of warning lines must equal the number of malformed-SOAP and subscription-refusal
    // lines.
    EXPECT_EQ(log.count("[WRN]"), log.count("Malformed SOAP") + log.count("Subscription refused")) << text;
}

// HEAD reads: on the service addresses it runs no action and makes no
// subscription (405 with the methods they take); the descriptions answer
// it as their GET.
TEST_F(UpnpServer, HeadRunsNoControlOrEventRequest) {
    start();
    // Every HEAD carries a SOAPACTION and subscription headers, so one that ran as control or
    // SUBSCRIBE would leave a trace.
    const struct {
        std::string target;
        int status;
        std::string allow;
    } cases[] = {
        {"/ContentDirectory/control.xml?uuid=" + uuid, 405, "GET, POST, SUBSCRIBE, UNSUBSCRIBE"},
        {"/ContentDirectory/event.xml?uuid=" + uuid, 405, "GET, POST, SUBSCRIBE, UNSUBSCRIBE"},
        {"/ConnectionManager/control.xml?uuid=" + uuid, 405, "GET, POST, SUBSCRIBE, UNSUBSCRIBE"},
        {"/ContentDirectory/scpd.xml?uuid=" + uuid, 200, ""},
        {"/description.xml", 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto r = exchange(request("HEAD", c.target,
                                        soap_action("Browse") + "CALLBACK: <http://127.0.0.1:5001/cb>\r\n"
                                                                "NT: upnp:event\r\n"));
        EXPECT_EQ(r.status, c.status);
        // A 405 lists the allowed methods, and the 200 answers carry no Allow header.
        EXPECT_EQ(r.header("Allow"), c.allow);
        EXPECT_EQ(r.body, "");
    }
    // No action ran and no subscription was made.
    EXPECT_TRUE(cds->last_inputs().empty());
    EXPECT_TRUE(cds->subscribers().empty());
}

// The absolute form of a target is served on the UPnP port too: its path,
// when its authority names this server.
TEST_F(UpnpServer, AbsoluteFormTargetsAreServed) {
    start();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const auto plain = exchange(get("/description.xml"));
    ASSERT_EQ(plain.status, 200);
    // An absolute-form target with this server's authority gets the same body as the origin form.
    const auto absolute = exchange("GET http://" + own + "/description.xml HTTP/1.1\r\nHost: " + own + "\r\n\r\n");
    EXPECT_EQ(absolute.status, 200);
    EXPECT_EQ(absolute.body, plain.body);
    // HTTP/1.0 without a Host header is served when the target's authority names this server.
    EXPECT_EQ(exchange("GET http://" + own + "/ContentDirectory/scpd.xml?uuid=" + uuid + " HTTP/1.0\r\n\r\n").status,
              200);
    // An authority naming another host gets 421, even with the right Host header.
    EXPECT_EQ(exchange("GET http://rebound.example/description.xml HTTP/1.1\r\nHost: " + own + "\r\n\r\n").status, 421);
}
