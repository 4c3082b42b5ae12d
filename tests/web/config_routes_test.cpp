// The /control routes that read and change the settings: the configuration
// (never with a password digest in it), the media paths with their shares,
// and the navigation trees, all over a real socket and a real configuration
// file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <tinyxml.h>

#include "http/access_control.h"
#include "http/http_utils.h"
#include "library/CppSQLite3DB.h"
#include "library/media_database.h"
#include "library/media_path.h"
#include "library/media_share.h"
#include "runtime/parked_threads.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/on_this_computer.h"
#include "tests/support/outside_write.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"
#include "tests/web/web_fixture.h"
#include "utils/md5.h"
#include "utils/xml_escape.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"
#include "web/handler_control.h"

namespace {

using kr_test::parse_json;

std::string digest(const std::string& password) { return CMD5(password.c_str()).GetHexDigest(); }

// The text of an element of a configuration document; "?" when it is missing.
std::string value_at(const std::string& xml, const std::string& path) {
    TiXmlDocument doc;
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    const TiXmlElement* e = xml_find_element(doc.RootElement(), path);
    return e == nullptr ? "?" : xml_get_text(e, "", false);
}

class ConfigRoutes : public kr_test::web_server_test {
protected:
    void SetUp() override {
        // A configuration with a file, so changes are saved.
        configuration::instance().load_from(tmp.file("korvelandine.xml"), true);
        web_server_test::SetUp();
        ASSERT_TRUE(configuration::instance().update([](config_values& v) {
            v.security.config_password = digest("admin secret");
            v.security.browsing_password = digest("family secret");
        }));
    }

    std::string config_file() const { return kr_test::temp_folder::read_file(tmp.file("korvelandine.xml")); }
    std::vector<media_path> paths() { return lib.media_paths(); }

    // A form-encoded body with the field xml (none for an empty document).
    kr_test::http_reply send(const std::string& method, const std::string& target, const std::string& xml,
                             const std::string& headers = std::string()) {
        const std::string body = xml.empty() ? std::string() : "xml=" + url_encode(xml);
        return kr_test::http_exchange(port, method + " " + target +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                                "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    }
};

TEST_F(ConfigRoutes, ConfigurationIsReadWithoutDigestsAndPatchedKeyByKey) {
    kr_test::log_file log(log_info);
    const kr_test::http_reply read = get("/control/config");
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(read.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(value_at(read.body, "security/config_password"), "");
    EXPECT_EQ(value_at(read.body, "security/browsing_password"), "");
    EXPECT_EQ(read.body.find(digest("admin secret")), std::string::npos);
    EXPECT_EQ(read.body.find(digest("family secret")), std::string::npos);
    EXPECT_EQ(value_at(read.body, "general/friendly_name"), configuration::get()->general.friendly_name);

    // The page posts back what it read: every password stays as it was.
    const std::string friendly = configuration::get()->general.friendly_name;
    kr_test::http_reply r = send("PATCH", "/control/config", read.body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(configuration::get()->security.config_password, digest("admin secret"));
    EXPECT_EQ(configuration::get()->security.browsing_password, digest("family secret"));
    // Nothing the crawler reads changed: no crawler was started.
    EXPECT_EQ(crawlers.started, 0);

    // Only the player's uid: nothing else changes, the whole file comes back.
    r = send("PATCH", "/control/config", "<configuration><player><uid>player-7</uid></player></configuration>");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(value_at(r.body, "player/uid"), "player-7");
    EXPECT_EQ(value_at(r.body, "general/friendly_name"), friendly);
    EXPECT_EQ(value_at(r.body, "security/config_password"), "");
    EXPECT_EQ(configuration::get()->security.config_password, digest("admin secret"));
    EXPECT_NE(config_file().find("player-7"), std::string::npos) << "saved before the answer";

    // A posted digest of the stored password is no new password (an older
    // page that still had the digest to read).
    r = send("PATCH", "/control/config",
             "<configuration><security><config_password>" + digest("admin secret") +
                 "</config_password></security></configuration>");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(configuration::get()->security.config_password, digest("admin secret"));

    // A new password is stored as its digest, which never comes back.
    r = send("PATCH", "/control/config",
             "<configuration><security><browsing_password>new family</browsing_password></security>"
             "</configuration>");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(configuration::get()->security.browsing_password, digest("new family"));
    EXPECT_NE(config_file().find(digest("new family")), std::string::npos);
    EXPECT_EQ(r.body.find(digest("new family")), std::string::npos);
    EXPECT_EQ(value_at(r.body, "security/browsing_password"), "");

    EXPECT_EQ(log.count("Parsing configuration update"), 4);
    for (const std::string& secret : {std::string("new family"), digest("new family"), digest("admin secret")}) {
        EXPECT_FALSE(log.contains(secret)) << "no secret in the log";
    }
}

TEST_F(ConfigRoutes, OnlyANewForcedAddressRestartsTheUpnpServer) {
    struct {
        const char* xml;
        bool restarts;
    } cases[] = {
        {"<configuration><network><http_config_ports>8123</http_config_ports></network></configuration>", false},
        {"<configuration><network><forced_local_ip>127.0.0.1</forced_local_ip></network></configuration>", true},
        {"<configuration><network><forced_local_ip>127.0.0.1</forced_local_ip></network></configuration>", false},
        {"<configuration><network><forced_local_ip></forced_local_ip></network></configuration>", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        host.clear_calls();
        ASSERT_EQ(send("PATCH", "/control/config", c.xml).status, 200);
        const std::vector<std::string> calls = host.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "restart"), c.restarts ? 1 : 0);
    }
    EXPECT_EQ(configuration::get()->network.http_config_ports, string_list{"8123"});
    // The control server keeps its port.
    EXPECT_EQ(get("/control/status").status, 200);
}

// An update restarts the crawler only when it changes a setting that the
// crawler reads (media_crawler::settings_changed), and then after the
// answer; the answer never waits for the crawler, which at the lowest
// priority on a busy server takes seconds to stop.
TEST_F(ConfigRoutes, OnlySettingsTheCrawlerReadsRestartItAfterTheAnswer) {
    provider->start_crawler(false);
    ASSERT_EQ(crawlers.started, 1);
    const int64_t update_id = provider->system_update_id();
    const struct {
        const char* general;
        bool restarts;
    } cases[] = {
        {"", false},  // <configuration/>
        {"<friendly_name>Living room</friendly_name>", false},
        {"<scan_startup>1</scan_startup><rotate_images>0</rotate_images>", false},
        {"<scan_time>5</scan_time>", false},  // no daily scan: the hour is not read
        {"<scan_scheduled>1</scan_scheduled>", true},
        {"<scan_time>6</scan_time>", true},
        {"<scan_time>6</scan_time>", false},  // the same value again
        {"<ignored_files>._*;*.part</ignored_files>", true},
        {"<scan_background>0</scan_background>", true},
    };
    int restarts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.general);
        const std::string xml = *c.general
                                    ? "<configuration><general>" + std::string(c.general) + "</general></configuration>"
                                    : std::string("<configuration/>");
        ASSERT_EQ(send("PATCH", "/control/config", xml).status, 200);
        if (c.restarts) ++restarts;
        EXPECT_TRUE(kr_test::wait_until([&] { return crawlers.started == 1 + restarts && crawlers.live == 1; }));
        EXPECT_EQ(crawlers.started, 1 + restarts);
    }
    EXPECT_EQ(crawlers.scan_time, 6) << "the new crawler read the new settings";
    EXPECT_EQ(crawlers.most, 1);
    // Every update tells the renderers that the library may look different.
    EXPECT_EQ(provider->system_update_id(), update_id + 9);
}

TEST_F(ConfigRoutes, SavesDuringASlowCrawlerStopAreAnsweredAndEndWithOneCrawler) {
    provider->start_crawler(false);
    crawlers.slow_stop = true;
    const std::string first =
        "<configuration><general><scan_scheduled>1</scan_scheduled><scan_time>5</scan_time></general>"
        "</configuration>";
    kr_test::http_reply r = send("PATCH", "/control/config", first);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(value_at(r.body, "general/scan_time"), "5");
    // The old crawler winds down meanwhile; a second save is answered too
    // and piles up no second restart.
    ASSERT_TRUE(kr_test::wait_until([&] { return crawlers.stopping == 1; }));
    r = send("PATCH", "/control/config", "<configuration><general><scan_time>6</scan_time></general></configuration>");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(crawlers.stopping, 1) << "answered while the crawler was still stopping";
    EXPECT_EQ(get("/control/status").status, 200);

    crawlers.slow_stop = false;
    EXPECT_TRUE(kr_test::wait_until([&] { return crawlers.started == 2 && crawlers.live == 1; }));
    EXPECT_EQ(crawlers.started, 2);
    EXPECT_EQ(crawlers.most, 1);
    EXPECT_EQ(crawlers.scan_time, 6) << "the one new crawler runs with the last settings";
    EXPECT_TRUE(provider->crawler().running());
}

TEST_F(ConfigRoutes, BadDocumentsAndOtherSitesChangeNothing) {
    const std::string before = config_file();
    const struct {
        const char* method;
        const char* target;
        std::string xml;
        std::string headers;
        int status;
    } cases[] = {
        {"PATCH", "/control/config", "", "", 400},
        {"PATCH", "/control/config", "<configuration><general>", "", 400},
        {"PATCH", "/control/config", "<settings><player><uid>x</uid></player></settings>", "", 400},
        {"PATCH", "/control/config", "<configuration><player><uid>x</uid></player></configuration>",
         "Origin: http://evil.example\r\n", 403},
        {"PUT", "/control/share", "", "", 400},
        {"PUT", "/control/share", "<share path=\"\"><music>1</music></share>", "", 400},
        {"PUT", "/control/share", "<share><music>1</music></share>", "", 400},
        {"PUT", "/control/share", "<folder path=\"/m\"/>", "", 400},
        {"PUT", "/control/share", "<share path=\"/m\"/>", "Origin: http://evil.example\r\n", 403},
        {"PUT", "/control/tree/music", "", "", 400},
        {"PUT", "/control/tree/music", "<tree><folder label=\"x\"/></tree>", "", 400},
        {"PUT", "/control/tree/music", "<tree><node label=\"x\"><step type=\"album\"/></node></tree>", "", 400},
        {"PUT", "/control/tree/music", "<tree><node label=\"x\"><level type=\"colour\"/></node></tree>", "", 400},
        {"PUT", "/control/tree/music", "<tree/>", "", 400},
        {"PUT", "/control/tree/music", "<tree><node label=\"x\"><level type=\"album\"/></node></tree>",
         "Origin: http://evil.example\r\n", 403},
        {"PUT", "/control/tree/audio", "<tree><node label=\"x\"><level type=\"album\"/></node></tree>", "", 404},
        {"DELETE", "/control/share?id=5", "", "Origin: http://evil.example\r\n", 403},
        {"DELETE", "/control/share?id=", "", "", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.xml);
        EXPECT_EQ(send(c.method, c.target, c.xml, c.headers).status, c.status);
        EXPECT_EQ(crawlers.started, 0);
    }
    EXPECT_EQ(paths().size(), 3u);
    EXPECT_EQ(config_file(), before);

    // A setting beyond its bound: the answer names it, and the rest of the
    // document is not applied either.
    const kr_test::http_reply r = send("PATCH", "/control/config",
                                       "<configuration><general><scan_time>9</scan_time><friendly_name>" +
                                           std::string(1 << 20, 'x') + "</friendly_name></general></configuration>");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, "The setting general/friendly_name is longer than 63 characters");
    EXPECT_EQ(r.header("Content-Type"), "text/plain;charset=utf-8");
    EXPECT_EQ(configuration::get()->general.scan_time, 3);
    EXPECT_EQ(config_file(), before);
    EXPECT_EQ(crawlers.started, 0);
}

// A tree saved with no entry is refused with the sentence the page shows,
// and the tree stays as it was.
TEST_F(ConfigRoutes, ATreeWithoutEntriesIsRefusedWithItsReason) {
    const nav_tree photo = *configuration::get()->navigation.tree(1);
    const std::string before = config_file();
    for (const std::string xml : {"<tree></tree>", "<tree><!-- nothing --></tree>"}) {
        SCOPED_TRACE(xml);
        const kr_test::http_reply r = send("PUT", "/control/tree/photo", xml);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body.substr(0, std::stoul(r.header("Content-Length"))),
                  "Error 400 - Bad Request: A navigation tree needs at least one entry");
        // The pages ask for problem details, and word the reason.
        const kr_test::http_reply p = send("PUT", "/control/tree/photo", xml, "Accept: application/problem+json\r\n");
        EXPECT_EQ(p.status, 400);
        EXPECT_EQ(p.header("Content-Type"), "application/problem+json");
        const Json::Value problem = parse_json(p.body);
        EXPECT_EQ(problem["detail"].asString(), "A navigation tree needs at least one entry");
        EXPECT_EQ(problem["reason"].asString(), "tree_empty");
    }
    EXPECT_EQ(*configuration::get()->navigation.tree(1), photo);
    EXPECT_EQ(config_file(), before);
}

TEST_F(ConfigRoutes, ShareDocumentsBecomeMediaPaths) {
    // How a posted document reads.
    TiXmlDocument doc;
    doc.Parse(
        "<share path=\"/m\"><music folder=\"\">1</music><!-- a note -->"
        "<video id=\"7\" folder=\"x\">0</video><audio>TRUE</audio></share>");
    media_path p;
    ASSERT_TRUE(handler_control(*context).read_media_path(doc, p));
    EXPECT_EQ(p.id, -1);
    EXPECT_EQ(p.path, "/m");
    EXPECT_TRUE(p.enabled);
    EXPECT_TRUE(p.visible);
    EXPECT_FALSE(p.dirty);
    ASSERT_EQ(p.shares.size(), 3u);
    const struct {
        int64_t type, id;
        const char* folder;
        bool enabled;
    } shares[] = {{2, -1, "", true}, {3, 7, "x", false}, {-1, -1, "", true}};
    for (std::size_t i = 0; i < p.shares.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.shares[i].type, shares[i].type);
        EXPECT_EQ(p.shares[i].id, shares[i].id);
        EXPECT_EQ(p.shares[i].folder, shares[i].folder);
        EXPECT_EQ(p.shares[i].enabled, shares[i].enabled);
    }

    // A new path is stored, marked for the crawler, which runs again.
    const std::string fresh = tmp.file("fresh/");
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    kr_test::http_reply r =
        send("PUT", "/control/share", "<share path=\"" + fresh + "\"><music folder=\"\">1</music></share>");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // The answer says it is whole (a browser does not wait for the close)
    // and the connection ends with a FIN.
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    const std::vector<media_path> stored = paths();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored.back().path, fresh);
    EXPECT_TRUE(stored.back().dirty) << "a new path is crawled at once";
    ASSERT_EQ(stored.back().shares.size(), 1u);
    EXPECT_EQ(stored.back().shares[0].type, share_type_music);
    EXPECT_EQ(crawlers.started, 1);

    // A stored id is an update of that path; another path text for it, or
    // an id that names none, answers 500 and changes nothing.
    const media_path second = stored[1];
    ASSERT_TRUE(second.enabled);
    r = send("PUT", "/control/share",
             "<share id=\"" + std::to_string(second.id) + "\" path=\"" + second.path + "\" enabled=\"no\"/>");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(paths()[1].enabled);
    for (const std::string& xml : {"<share id=\"" + std::to_string(second.id) + "\" path=\"/n\" enabled=\"yes\"/>",
                                   std::string("<share id=\"77\" path=\"/n\"/>")}) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(send("PUT", "/control/share", xml).status, 500);
    }
    EXPECT_FALSE(paths()[1].enabled);
    EXPECT_EQ(paths().size(), 4u);
}

TEST_F(ConfigRoutes, AFolderThatIsMissingOrSharedAlreadyIsRefusedWithASentence) {
    const std::vector<media_path> before = paths();
    const std::string shared = before[0].path;
    const std::string hostile = tmp.file("<b>gone</b>");
    const std::string link = tmp.file("link-to-shared");
    ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
    const struct {
        std::string path;
        int status;
        std::string body;
        std::string reason;  // with the value "path" (the posted one) and "stored" for share_taken_as
    } cases[] = {
        {"/no/such/folder", 400, "Error 400 - Bad Request: There is no folder /no/such/folder", "share_no_folder"},
        {hostile, 400, "Error 400 - Bad Request: There is no folder " + xml_escape_text(hostile), "share_no_folder"},
        {shared, 409,
         "Error 409 - Conflict: " + shared + " is already shared: to change what it holds, change that share",
         "share_taken"},
        {shared.substr(0, shared.size() - 1), 409,
         "Error 409 - Conflict: " + shared.substr(0, shared.size() - 1) +
             " is already shared: to change what it holds, change that share",
         "share_taken"},
        {link, 409,
         "Error 409 - Conflict: " + link + " is already shared as " + shared +
             ": to change what it holds, change that share",
         "share_taken_as"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string xml = "<share path=\"" + xml_escape_attribute(c.path) + "\"><photo>1</photo></share>";
        const kr_test::http_reply r = send("PUT", "/control/share", xml);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        // The pages ask for problem details: the sentence, its reason and
        // the folder as posted, in the answer's own JSON (never markup).
        const kr_test::http_reply p = send("PUT", "/control/share", xml, "Accept: */*, application/problem+json\r\n");
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.header("Content-Type"), "application/problem+json");
        const Json::Value problem = parse_json(p.body);
        EXPECT_EQ(problem["status"].asInt(), c.status);
        EXPECT_EQ(problem["reason"].asString(), c.reason);
        EXPECT_EQ(problem["values"]["path"].asString(), c.path);
        EXPECT_EQ(problem["values"]["stored"].asString(), c.reason == "share_taken_as" ? shared : "");
    }
    EXPECT_EQ(paths().size(), before.size());
    // Its kinds are changed through the share itself, as before.
    media_path first = before[0];
    const kr_test::http_reply r =
        send("PUT", "/control/share",
             "<share id=\"" + std::to_string(first.id) + "\" path=\"" + first.path + "\" enabled=\"0\"/>");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(paths()[0].enabled);
}

TEST_F(ConfigRoutes, SettingsThatLockTheOwnerOutOrLeaveTheirRangeAreRefused) {
    const std::string before = config_file();
    const struct {
        std::string security;
        std::string general;
        std::string sentence;
    } cases[] = {
        {"<config_protected>1</config_protected><config_username/>", "",
         "The administration asks for a password: fill in a user name (security/config_username), or let it ask "
         "for none"},
        // The fixture stores both passwords: the user names are missing.
        {"<browsing_protected>always</browsing_protected>", "",
         "The library asks for a password: fill in a user name (security/browsing_username), or let it ask for "
         "none"},
        {"", "<scan_time>99</scan_time>",
         "The setting general/scan_time takes a whole number from 0 to 23, not \"99\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const kr_test::http_reply r =
            send("PATCH", "/control/config",
                 "<configuration><general><friendly_name>Changed</friendly_name>" + c.general + "</general><security>" +
                     c.security + "</security></configuration>");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.sentence);
        EXPECT_EQ(r.header("Content-Type"), "text/plain;charset=utf-8");
        EXPECT_EQ(config_file(), before);
        EXPECT_EQ(crawlers.started, 0);
    }
    // With a user name and the stored password, the administration may ask.
    const kr_test::http_reply r = send("PATCH", "/control/config",
                                       "<configuration><security><config_protected>1</config_protected>"
                                       "<config_username>owner</config_username></security></configuration>");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(configuration::get()->security.config_protected);
}

// An address list the access rules cannot read, or one that leaves out
// the address saving it, would shut the owner out of the administration:
// it is refused with a sentence, nothing is applied, the crawler is not
// stopped, and the administration still answers. The sender is the client
// the access rules see: X-Real-IP from a proxy on this computer included.
TEST_F(ConfigRoutes, AddressListsThatWouldShutTheOwnerOutAreRefused) {
    change([](config_values& v) { v.security.config_allowed_ips = {"subnet", "10.1.2.*"}; });
    const std::string before = config_file();
    const std::string address_form =
        " is not an address form the server reads: *, localhost, subnet or four numbers from 0 to 255 or * "
        "separated by dots, such as 192.168.1.*";
    const std::string shut_out =
        ", the address this change comes from: the administration could no longer be reached from there";
    const struct {
        std::string posted;  // the elements of a section
        std::string headers;
        std::string sentence;
    } cases[] = {
        {"<security><config_allowed_ips>not-an-ip;300.1.1.1</config_allowed_ips></security>", "",
         "The entry \"not-an-ip\" of the setting security/config_allowed_ips" + address_form},
        {"<security><browsing_allowed_ips>subnet;300.1.1.1</browsing_allowed_ips></security>", "",
         "The entry \"300.1.1.1\" of the setting security/browsing_allowed_ips" + address_form},
        {"<security><config_allowed_ips>10.1.2.3</config_allowed_ips></security>", "",
         "The setting security/config_allowed_ips would leave out 127.0.0.1" + shut_out},
        {"<security><config_allowed_ips>subnet;10.1.3.*</config_allowed_ips></security>", from("10.1.2.4"),
         "The setting security/config_allowed_ips would leave out 10.1.2.4" + shut_out},
        {"<network><forced_local_ip>999.999.1.1</forced_local_ip></network>", "",
         "The setting network/forced_local_ip takes an IPv4 address (such as 192.168.1.10) or a host name, not "
         "\"999.999.1.1\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.posted + " " + c.headers);
        const kr_test::http_reply r = send(
            "PATCH", "/control/config",
            "<configuration><general><friendly_name>Changed</friendly_name></general>" + c.posted + "</configuration>",
            c.headers);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, c.sentence);
        EXPECT_EQ(config_file(), before);
        EXPECT_EQ(crawlers.started, 0);
        EXPECT_EQ(get("/control/status", c.headers).status, 200);
    }
    EXPECT_TRUE(host.calls().empty()) << "no restart of the UPnP server";

    // The pages ask for problem details: the same sentence, and its parts.
    kr_test::http_reply r =
        send("PATCH", "/control/config",
             "<configuration><security><config_allowed_ips>10.1.2.3</config_allowed_ips></security></configuration>",
             "Accept: application/xml, application/problem+json\r\n");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.header("Content-Type"), "application/problem+json");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    Json::Value problem = parse_json(r.body);
    EXPECT_EQ(problem["status"].asInt(), 400);
    EXPECT_EQ(problem["detail"].asString(),
              "The setting security/config_allowed_ips would leave out 127.0.0.1" + shut_out);
    EXPECT_EQ(problem["reason"].asString(), "self_excluded");
    ASSERT_EQ(problem["settings"].size(), 1u);
    EXPECT_EQ(problem["settings"][0].asString(), "security/config_allowed_ips");
    EXPECT_EQ(problem["values"].getMemberNames(), std::vector<std::string>{"address"});
    EXPECT_EQ(problem["values"]["address"].asString(), "127.0.0.1");
    EXPECT_EQ(config_file(), before);

    // A list that keeps its sender is taken, also one that leaves out
    // others; the sender is still served.
    r = send("PATCH", "/control/config",
             "<configuration><security><config_allowed_ips>10.1.2.4; </config_allowed_ips></security>"
             "</configuration>",
             from("10.1.2.4"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(configuration::get()->security.config_allowed_ips, string_list{"10.1.2.4"});
    EXPECT_EQ(get("/control/status", from("10.1.2.4")).status, 200);
}

// The server on a computer with a network address, as at home; the owner
// saves from that address, which "subnet" admits and loopback does not.
class ConfigRoutesOnThisComputer : public kr_test::on_this_computer<ConfigRoutes> {
protected:
    // A PATCH of the administration's list from this computer's network
    // address.
    kr_test::http_reply patch_from_here(const std::string& list, const std::string& headers = std::string()) {
        const std::string body = "xml=" + url_encode("<configuration><security><config_allowed_ips>" + list +
                                                     "</config_allowed_ips></security></configuration>");
        kr_test::raw_connection c;
        EXPECT_TRUE(c.connect(port, here));
        EXPECT_TRUE(
            c.send("PATCH /control/config HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body));
        return c.read_reply();
    }
    kr_test::http_reply status_from_here() {
        kr_test::raw_connection c;
        EXPECT_TRUE(c.connect(port, here));
        EXPECT_TRUE(c.send(kr_test::get_request("/control/status")));
        return c.read_reply();
    }

    const std::string here = kr_test::own_network_namespace::address;
};

TEST_F(ConfigRoutesOnThisComputer, AListThatLeavesOutTheOwnersAddressIsRefused) {
    const std::string before = config_file();
    const struct {
        std::string list;
        std::string headers;
    } refused[] = {
        {"10.1.2.3", ""},
        {"127.0.0.1", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.list + " " + c.headers);
        const kr_test::http_reply r = patch_from_here(c.list, c.headers);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.body, "The setting security/config_allowed_ips would leave out " + here +
                              ", the address this change comes from: the administration could no longer be "
                              "reached from there");
        EXPECT_EQ(config_file(), before);
        EXPECT_EQ(status_from_here().status, 200);
    }
    // From this computer's address too, X-Real-IP is a proxy's word for its
    // client: that client is who asks, and outside "subnet" it is refused
    // before the list is read.
    EXPECT_EQ(patch_from_here("10.1.2.3", "X-Real-IP: 10.1.2.3\r\n").status, 403);
    EXPECT_EQ(config_file(), before);
    EXPECT_EQ(crawlers.started, 0);

    const kr_test::http_reply r = patch_from_here("10.99.0.*");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(configuration::get()->security.config_allowed_ips, string_list{"10.99.0.*"});
    EXPECT_EQ(status_from_here().status, 200);
}

TEST_F(ConfigRoutes, SharesAreListedAndDeletedByNumber) {
    // The library of the fixture: its paths as the database holds them.
    media_database db;
    ASSERT_TRUE(db.open(lib.db_path(), false, false));
    std::vector<media_path> stored;
    ASSERT_TRUE(db.get_media_paths(stored, true));
    ASSERT_FALSE(stored.empty());
    media_path extra;
    extra.path = tmp.file("extra/");
    extra.enabled = false;
    extra.visible = true;
    media_share virtual_share;
    virtual_share.type = share_type_video;
    virtual_share.folder = "Films";
    virtual_share.enabled = true;
    media_share odd;  // a type the interface has no name for
    odd.type = 9;
    odd.enabled = true;
    extra.shares = {virtual_share, odd};
    ASSERT_TRUE(db.save_media_path(extra, true));
    stored.push_back(extra);

    kr_test::http_reply r = get("/control/shares");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    Json::Value list = parse_json(r.body);
    ASSERT_EQ(list.size(), stored.size());
    const Json::Value& last = list[list.size() - 1];
    EXPECT_EQ(last["id"].asInt64(), extra.id);
    EXPECT_EQ(last["path"].asString(), extra.path);
    EXPECT_FALSE(last["enabled"].asBool());
    ASSERT_EQ(last["shares"].size(), 2u);
    EXPECT_EQ(last["shares"][0]["type"].asString(), "video");
    EXPECT_TRUE(last["shares"][0]["virtual"].asBool());
    EXPECT_EQ(last["shares"][0]["folder"].asString(), "Films");
    EXPECT_FALSE(last["shares"][1].isMember("type"));
    EXPECT_FALSE(last["shares"][1]["virtual"].asBool());
    EXPECT_TRUE(last["shares"][1]["enabled"].asBool());

    // The kind letter of the id is ignored; an unknown id is no error.
    kr_test::log_file log(log_verbose);
    r = send("DELETE", "/control/share?id=M" + std::to_string(extra.id), "");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.reset);
    EXPECT_EQ(crawlers.started, 1);  // deleted with the crawler stopped
    EXPECT_TRUE(log.contains("Deleting media path " + std::to_string(extra.id)));
    EXPECT_EQ(parse_json(get("/control/shares").body).size(), stored.size() - 1);
    EXPECT_EQ(send("DELETE", "/control/share?id=9999", "").status, 200);

    // Every path gone: null, not an empty list.
    for (const media_path& p : stored) ASSERT_TRUE(db.delete_media_path(p.id));
    EXPECT_EQ(get("/control/shares").body, "null");
}

TEST(SharesJson, VirtualOnlyForAFolderAndTypeOnlyForKnownTypes) {
    EXPECT_EQ(handler_control::shares_json({}), "null");
    media_path p;
    p.id = 4;
    p.path = "/m/";
    p.enabled = true;
    for (int64_t type : {0, 1, 2, 3, 4}) {
        media_share s;
        s.id = 10 + type;
        s.type = type;
        s.enabled = type % 2 == 0;
        p.shares.push_back(s);
    }
    const Json::Value v = parse_json(handler_control::shares_json({p}));
    ASSERT_EQ(v.size(), 1u);
    const char* names[] = {"", "photo", "music", "video", ""};
    for (Json::ArrayIndex i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Json::Value& s = v[0]["shares"][i];
        EXPECT_EQ(s["id"].asInt64(), static_cast<int64_t>(10 + i));
        EXPECT_FALSE(s["virtual"].asBool());
        EXPECT_EQ(s["enabled"].asBool(), i % 2 == 0);
        EXPECT_EQ(s.isMember("type"), *names[i] != '\0');
        if (*names[i]) {
            EXPECT_EQ(s["type"].asString(), names[i]);
        }
    }
}

TEST_F(ConfigRoutes, DocumentsKeepWhatWasTypedInThem) {
    // The page escapes what a person typed for XML and sends the document
    // URL-encoded in the form field: the server reads the document's own
    // escapes once, so each text is stored as typed.
    const std::string typed[] = {"Tom & Jerry", "a<b>c \"quoted\" 'single'", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                                 "&eacute; &amp; &#65;"};
    for (const std::string& text : typed) {
        SCOPED_TRACE(text);
        kr_test::http_reply r = send("PATCH", "/control/config",
                                     "<configuration><general><friendly_name>" + xml_escape_text(text) +
                                         "</friendly_name></general></configuration>");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(configuration::get()->general.friendly_name, text);
        EXPECT_EQ(value_at(r.body, "general/friendly_name"), text);

        r = send("PUT", "/control/tree/music",
                 "<tree><node label=\"" + xml_escape_attribute(text) + "\"><level type=\"artist\"/></node></tree>");
        ASSERT_EQ(r.status, 200);
        ASSERT_EQ(configuration::get()->navigation.tree(2)->nodes.size(), 1u);
        EXPECT_EQ(configuration::get()->navigation.tree(2)->nodes[0].label, text);

        const std::string folder = tmp.file(text + "/");
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        r = send("PUT", "/control/share",
                 "<share path=\"" + xml_escape_attribute(folder) + "\"><music folder=\"\">1</music></share>");
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(paths().back().path, folder);
    }
}

TEST_F(ConfigRoutes, TreeIsSwappedAndSavedBeforeTheAnswer) {
    const std::string tree =
        "<tree><!-- by genre first --><node label=\"By genre\"><level type=\"genre\"/>"
        "<level type=\"artist\" group=\"1\"/></node><node label=\"{node_folder}\"><level type=\"folder\"/></node>"
        "</tree>";
    const nav_tree photo_before = *configuration::get()->navigation.tree(1);
    const kr_test::http_reply r = send("PUT", "/control/tree/music", tree);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"collapsed":false})");
    const nav_tree* music = configuration::get()->navigation.tree(2);
    ASSERT_EQ(music->nodes.size(), 2u);
    EXPECT_EQ(music->nodes[0].label, "By genre");
    ASSERT_EQ(music->nodes[0].entries.size(), 2u);
    EXPECT_EQ(music->nodes[0].entries[0].kind, nav_kind_genre);
    EXPECT_EQ(music->nodes[0].entries[1].kind, nav_kind_artist);
    EXPECT_EQ(music->nodes[0].entries[1].group, 1);
    EXPECT_EQ(*configuration::get()->navigation.tree(1), photo_before);

    // In the file already: a fresh load reads the same tree.
    configuration reread;
    reread.load_from(tmp.file("korvelandine.xml"), false);
    EXPECT_EQ(*reread.values()->navigation.tree(2), *music);

    // The routes of the other kinds change their own tree.
    ASSERT_EQ(send("PUT", "/control/tree/video", tree).status, 200);
    EXPECT_EQ(*configuration::get()->navigation.tree(4), *music);
    EXPECT_EQ(*configuration::get()->navigation.tree(1), photo_before);
}

// Every change of the settings that the full disk refuses changes nothing
// and says so as a playlist save does: 507 with a sentence and the reason
// disk_full, no Retry-After. The settings in use (what the pages and the
// device's description are made of) and the file stay as they were, and so
// does what the change came with (the share's rows, which are saved after
// the settings keep the scan pending). Once there is room, the same change
// is done.
TEST_F(ConfigRoutes, AChangeOfTheSettingsOnAFullDiskChangesNothingAndSaysSo) {
    // The workers of earlier tests end first: every one that serves this
    // test is then started from its server, and sees the small disk.
    ASSERT_TRUE(kr_test::wait_until([] { return pt::parked_threads::instance().parked_count() == 0; }, 15000));
    kr_test::small_disk disk(1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    const std::string file = disk.root() + "korvelandine.xml";
    configuration& config = configuration::instance();
    // The settings of the test, saved on the small disk.
    const config_values kept = *configuration::get();
    config.load_from(file, true);
    ASSERT_TRUE(config.update([&](config_values& v) {
        v = kept;
        v.general.full_scan_completed = true;
    }));
    start_server();
    const media_path shared = paths()[0];
    ASSERT_FALSE(shared.shares.empty());
    // A share switched off is deleted.
    const auto shared_still = [&] {
        const std::vector<media_share> now = paths()[0].shares;
        return std::any_of(now.begin(), now.end(), [&](const media_share& s) { return s.id == shared.shares[0].id; });
    };
    const std::string share_off = "<share id=\"" + std::to_string(shared.id) + "\" path=\"" + shared.path +
                                  "\"><music id=\"" + std::to_string(shared.shares[0].id) + "\">0</music></share>";

    const struct {
        const char* method;
        const char* target;
        std::string xml;
        std::string sentence;
        std::function<bool()> done;
    } changes[] = {
        {"PATCH", "/control/config",
         "<configuration><general><friendly_name>Full Disk</friendly_name></general></configuration>",
         "The server's disk is full; the settings were not saved",
         [] { return configuration::get()->general.friendly_name == "Full Disk"; }},
        {"PUT", "/control/tree/music", "<tree><node label=\"By genre\"><level type=\"genre\"/></node></tree>",
         "The server's disk is full; the music navigation tree was not saved",
         [] { return configuration::get()->navigation.tree(2)->nodes[0].label == "By genre"; }},
        {"GET", "/control/scan", "", "The server's disk is full; the scan was not started",
         [] { return !configuration::get()->general.full_scan_completed; }},
        {"PUT", "/control/share", share_off, "The server's disk is full; the share " + shared.path + " was not changed",
         [&] { return !shared_still(); }},
    };
    const std::string problem = "Accept: */*, application/problem+json\r\n";
    const auto answer = [&](const auto& c, const std::string& headers) {
        return std::string(c.method) == "GET" ? get(c.target, headers) : send(c.method, c.target, c.xml, headers);
    };
    const auto before = configuration::get();
    const std::string saved = kr_test::temp_folder::read_file(file);
    ASSERT_TRUE(disk.fill());
    for (const auto& c : changes) {
        SCOPED_TRACE(c.target);
        const kr_test::http_reply page = answer(c, "");
        EXPECT_EQ(page.status, 507);
        EXPECT_EQ(page.header("Retry-After"), "");
        EXPECT_EQ(page.body.substr(0, std::stoul(page.header("Content-Length"))),
                  "Error 507 - Insufficient Storage: " + xml_escape_text(c.sentence));
        const kr_test::http_reply named = answer(c, problem);
        EXPECT_EQ(named.status, 507);
        EXPECT_NE(named.body.find("\"reason\":\"disk_full\""), std::string::npos) << named.body;
        EXPECT_FALSE(c.done());
        EXPECT_EQ(configuration::get(), before) << "nothing published";
        EXPECT_EQ(kr_test::temp_folder::read_file(file), saved);
        EXPECT_EQ(value_at(get("/control/config").body, "general/friendly_name"), before->general.friendly_name);
    }
    EXPECT_TRUE(shared_still());
    EXPECT_EQ(kr_test::temp_folder::entries(disk.root()), (std::vector<std::string>{".filler", "korvelandine.xml"}));
    disk.make_room();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(answer(c, problem).status, 200);
        EXPECT_TRUE(c.done());
    }
    configuration next_start;
    next_start.load_from(file, true);
    EXPECT_EQ(next_start.values()->general.friendly_name, "Full Disk");
    EXPECT_EQ(next_start.values()->navigation.tree(2)->nodes[0].label, "By genre");
    EXPECT_FALSE(next_start.values()->general.full_scan_completed);
    // The settings' file is the test folder's again (the small disk goes).
    config.load_from(tmp.file("korvelandine.xml"), true);
}

// A tree whose one entry the library lists in its place keeps that entry's
// name out of sight: the answer says so, so that the page does not claim a
// change that shows nowhere.
TEST_F(ConfigRoutes, ATreeWhoseOneEntryIsNotShownSaysSo) {
    const std::string renamed = "<tree><node label=\"My films\"><level type=\"folder\"/></node></tree>";
    const std::string two =
        "<tree><node label=\"My films\"><level type=\"folder\"/></node>"
        "<node label=\"By year\"><level type=\"year\"/></node></tree>";
    const std::string compilations_and_one =
        "<tree><node label=\"{node_compilation}\"><level type=\"compilation\"/>"
        "</node><node label=\"Bands\"><level type=\"artist\"/></node></tree>";
    const struct {
        const char* kind;
        std::string tree;
        bool collapse;
        bool show_compilations;
        bool collapsed;
    } cases[] = {
        {"video", renamed, true, true, true},
        {"video", two, true, true, false},
        {"video", renamed, false, true, false},
        {"music", compilations_and_one, true, true, false},
        {"music", compilations_and_one, true, false, true},  // the compilations are hidden
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.tree);
        ASSERT_TRUE(configuration::instance().update([&](config_values& v) {
            v.navigation.collapse_one_node_trees = c.collapse;
            v.navigation.show_compilations = c.show_compilations;
        }));
        const kr_test::http_reply r = send("PUT", std::string("/control/tree/") + c.kind, c.tree);
        ASSERT_EQ(r.status, 200);
        const Json::Value answer = parse_json(r.body);
        EXPECT_EQ(answer["collapsed"].asBool(), c.collapsed);
        EXPECT_EQ(answer.isMember("sentence"), c.collapsed);
        // What the library lists agrees: the entries by name, or the one
        // entry's content in its place.
        const Json::Value listed = parse_json(get(std::string("/browse?id=") + (*c.kind == 'v' ? "M3" : "M2")).body);
        bool named = false;
        for (const Json::Value& entry : listed)
            named = named || entry["title"].asString() == "My films" || entry["title"].asString() == "Bands";
        EXPECT_EQ(named, !c.collapsed);
    }
    EXPECT_EQ(parse_json(send("PUT", "/control/tree/video", renamed).body)["sentence"].asString(),
              "Saved. While the tree shows one entry, the library lists that entry's content in its place, so its "
              "name is not shown (setting navigation/collapse_one_node_trees)");
}

}  // namespace

// Changes asked while another program holds an open write transaction on
// the library (a person's sqlite3 shell after "BEGIN IMMEDIATE; UPDATE"),
// which it ends a moment after the server gave its wait up: each answer
// says what happened. A 503 (with Retry-After) changed nothing, on disk or
// in the library, and the same request once the program has gone is done
// and answered 200; a 200 was done.
TEST_F(ConfigRoutes, ChangesBesideAnotherProgramsWriteAreDoneOrRefusedWithNothingChanged) {
    // Short waits, so that the program lets go while the request is still
    // being answered.
    const struct short_waits {
        short_waits() { CppSQLite3DB::set_default_busy_timeout(1000); }
        ~short_waits() { CppSQLite3DB::set_default_busy_timeout(60000); }
    } waits;
    const auto library_count = [&](const std::string& sql) {
        media_database reader;
        EXPECT_TRUE(reader.open(lib.db_path(), false, false));
        return reader.connection().execScalar(sql);
    };
    {
        media_database db;
        ASSERT_TRUE(db.open(lib.db_path(), false, false));
        ASSERT_TRUE(db.save_thumbnail(lib.rows.at("Dancing Queen"), true, "image/png", "mine", 4));
    }
    const media_item sos = row("SOS");
    ASSERT_TRUE(file_exists(sos.path));
    const std::vector<media_path> stored = paths();
    ASSERT_GE(stored.size(), 3u);
    const std::string fresh = tmp.file("fresh/");
    ASSERT_EQ(::mkdir(fresh.c_str(), 0700), 0);
    const auto has_path = [&](int64_t id) {
        for (const media_path& p : paths()) {
            if (p.id == id) return true;
        }
        return false;
    };
    const std::string sos_row = "select count(*) from MEDIA where ID=" + std::to_string(sos.row_id);

    const struct {
        const char* name;
        std::function<kr_test::http_reply()> ask;
        std::function<bool()> unchanged;
        std::function<bool()> done;
    } changes[] = {
        {"an item deleted", [&] { return request("DELETE", "/item?id=" + std::to_string(sos.row_id)); },
         [&] { return file_exists(sos.path) && library_count(sos_row) == 1; },
         [&] { return !file_exists(sos.path) && library_count(sos_row) == 0; }},
        {"the thumbnails cleared", [&] { return get("/control/db/thumb/delete?del_user_thumbs=1"); },
         [&] { return library_count("select count(*) from THUMBNAIL") == 1; },
         [&] { return library_count("select count(*) from THUMBNAIL") == 0; }},
        {"a share added",
         [&] {
             return send("PUT", "/control/share", "<share path=\"" + fresh + "\"><music folder=\"\">1</music></share>");
         },
         [&] { return paths().size() == stored.size(); }, [&] { return paths().size() == stored.size() + 1; }},
        {"a share switched off",
         [&] {
             return send(
                 "PUT", "/control/share",
                 "<share id=\"" + std::to_string(stored[1].id) + "\" path=\"" + stored[1].path + "\" enabled=\"no\"/>");
         },
         [&] { return paths()[1].enabled; }, [&] { return !paths()[1].enabled; }},
        {"a share deleted", [&] { return send("DELETE", "/control/share?id=" + std::to_string(stored[2].id), ""); },
         [&] { return has_path(stored[2].id); }, [&] { return !has_path(stored[2].id); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.unchanged());
        auto program = std::make_unique<kr_test::outside_hold>(lib.db_path(), kr_test::outside_hold::write);
        std::thread lets_go([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1400));
            program->release();
        });
        kr_test::http_reply r = c.ask();
        lets_go.join();
        if (r.status == 503) {
            EXPECT_NE(r.header("Retry-After"), "");
            EXPECT_TRUE(c.unchanged());
            r = c.ask();
        }
        EXPECT_EQ(r.status, 200);
        EXPECT_TRUE(c.done());
    }
}
