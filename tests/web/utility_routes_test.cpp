// The /utils routes: folder browser, latest videos, slideshow pictures,
// lyrics, log, update check, where the client stands, the router port, the
// external address and the relays - with their access rules.
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_utils.h"
#include "online/external_ip.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/web/utility_fixture.h"
#include "utils/path_utils.h"
#include "web/handler_utils.h"
#include "web/igd_client.h"

namespace {

// A fake internet gateway device: its root description and its
// WANIPConnection control point.
const char* const igd_description = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major><minor>0</minor></specVersion>
<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><friendlyName>Router</friendlyName>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CmnIfCfg</controlURL>
<eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL></service></serviceList>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>
<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>)";

// A successful AddPortMapping answer with an empty response element.
const char* const igd_accepted =
    R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:AddPortMappingResponse )"
    R"(xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1"></u:AddPortMappingResponse></s:Body></s:Envelope>)";

// A SOAP fault whose error detail reports a conflicting mapping. It makes the port route fail.
const char* const igd_refused =
    R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault><faultcode>s:Client</faultcode>)"
    R"(<faultstring>UPnPError</faultstring><detail><UPnPError xmlns="urn:schemas-upnp-org:control-1-0">)"
    R"(<errorCode>718</errorCode><errorDescription>ConflictInMappingEntry</errorDescription></UPnPError>)"
    R"(</detail></s:Fault></s:Body></s:Envelope>)";

// The text of an element of a SOAP body ("" when absent).
std::string soap_value(const std::string& body, const std::string& name) {
    // Only the first element written exactly as "<name>" is found. An element with attributes is
    // not matched.
    const std::size_t open = body.find("<" + name + ">");
    if (open == std::string::npos) return std::string();
    // Skips the name plus the two characters "<" and ">". For "<NewProtocol>TCP</NewProtocol>",
    // begin is 13 and the result is "TCP". If the closing tag is missing, substr runs to the end
    // of the body.
    const std::size_t begin = open + name.size() + 2;
    return body.substr(begin, body.find("</" + name + ">", begin) - begin);
}

class UtilityRoutes : public kr_test::utility_server_test {
protected:
    // Sets an environment variable for the test and restores it after.
    void set_env(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        // "\x01" marks a variable that was unset before, so the destructor unsets it instead of
        // setting it.
        saved_env_.emplace_back(name, old ? std::string(old) : std::string("\x01"));
        ::setenv(name, value.c_str(), 1);
    }
    ~UtilityRoutes() override {
        // Restores in reverse order, so a variable set twice ends with its value from before the
        // first set.
        for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
            if (it->second == "\x01") {
                ::unsetenv(it->first.c_str());
            } else {
                ::setenv(it->first.c_str(), it->second.c_str(), 1);
            }
        }
    }
    // Each statement opens its own connection to the library database and closes it afterwards. A
    // failed open ends only this helper, not the test.
    void sql(const std::string& statement) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(lib.db_path().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << statement;
        sqlite3_close(db);
    }
    // A configuration file of the test's own, so that routes can save it.
    void use_configuration_file() {
        // load_from replaces the values with those of the new file. The copy taken first is
        // written back, so the test's settings survive while saves go to the temporary file.
        const config_values before = *configuration::get();
        configuration::instance().load_from(tmp.file("korvelandine.xml"), false);
        configuration::instance().update([&](config_values& v) { v = before; });
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_env_;
};

}  // namespace

// --- folder browser ---------------------------------------------------------------

TEST_F(UtilityRoutes, FolderBrowserWalksFromTheDesktop) {
    const std::string home = tmp.file("home");
    for (const char* f :
         {"home/Desktop/b", "home/Desktop/A", "home/Desktop/.hidden", "home/Documents", "home/Music", "home/.config"}) {
        ASSERT_TRUE(create_folder(tmp.file(f)));
    }
    tmp.write_file("home/Desktop/file.txt", "x");
    // HOME and XDG_CONFIG_HOME point into the temporary folder, so the desktop is looked up there.
    set_env("HOME", home);
    set_env("XDG_CONFIG_HOME", home + "/.config");
    tmp.write_file("lang/en_US.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<language lang=\"English\">"
                   "<label id=\"my_computer\">This computer</label></language>\n");
    // Supplies the "This computer" label that the listing uses for the [COMPUTER] entry.
    ASSERT_TRUE(label_manager::load_language("en_US"));

    kr_test::http_reply r = get("/utils/folders/list");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("standalone=\"yes\""), std::string::npos);
    EXPECT_NE(r.body.find("<path label=\"Desktop\">" + home + "/Desktop</path>"), std::string::npos) << r.body;
    // The first listing, with no path, shows only the desktop and not the other home folders.
    EXPECT_EQ(r.body.find("Documents"), std::string::npos);

    r = get("/utils/folders/list?path=" + home + "/Desktop");
    ASSERT_EQ(r.status, 200);
    const std::vector<std::string> expected = {
        "<path label=\"This computer\">[COMPUTER]</path>",
        "<path label=\"Documents\">" + home + "/Documents</path>",
        "<path label=\"Music\">" + home + "/Music</path>",
        "<path label=\".hidden\">" + home + "/Desktop/.hidden</path>",
        "<path label=\"A\">" + home + "/Desktop/A</path>",
        "<path label=\"b\">" + home + "/Desktop/b</path>",
    };
    // Each expected entry is searched from where the previous one was found, so they must appear
    // in this order. A missing entry leaves the position unchanged, so the later entries are still
    // checked.
    std::size_t at = 0;
    for (const std::string& e : expected) {
        const std::size_t found = r.body.find(e, at);
        EXPECT_NE(found, std::string::npos) << e << "\n" << r.body;
        if (found != std::string::npos) at = found;
    }
    // Files are never listed, only folders.
    EXPECT_EQ(r.body.find("file.txt"), std::string::npos);

    // The encoded "[COMPUTER]" lists the mounted folders, starting with "/".
    r = get("/utils/folders/list?path=%5BCOMPUTER%5D");
    EXPECT_NE(r.body.find("<path label=\"/\">/</path>"), std::string::npos) << r.body;

    // An unknown folder is not an error: the answer is 200 with an empty list.
    r = get("/utils/folders/list?path=/no/such/folder");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("<paths />"), std::string::npos) << r.body;

    // As a system service, the listing starts at the computer entry and shows no desktop.
    host.service = true;  // a system service has no desktop of its own
    r = get("/utils/folders/list");
    EXPECT_NE(r.body.find("<path label=\"This computer\">[COMPUTER]</path>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Desktop"), std::string::npos);
}

TEST(ComputerFolders, DiskAndNetworkMountsOnly) {
    const std::string mountinfo =
        "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "22 21 0:5 / /proc rw - proc proc rw\n"
        "23 21 0:20 / /sys rw - sysfs sysfs rw\n"
        "24 21 0:21 / /run rw - tmpfs tmpfs rw\n"
        "25 21 8:17 / /srv/media rw shared:5 master:2 - xfs /dev/sdb1 rw\n"
        "26 21 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
        "27 21 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro\n"
        "28 21 8:33 / /mnt/my\\040disk rw - ntfs3 /dev/sdc1 rw\n"
        "29 21 0:50 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
        "30 21 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "31 21 8:1 /home /home rw - ext4 /dev/sda1 rw\n"
        "garbage\n";
    // Kept: ext4, xfs, nfs4 and ntfs3 mounts, including the second ext4 mount at /home. Dropped:
    // proc, sysfs, tmpfs, overlay, squashfs and the iso9660 disc. The escape "\040" becomes a
    // space, the result is sorted, and a line that cannot be parsed is skipped.
    EXPECT_EQ(handler_utils::computer_folders(mountinfo),
              (std::vector<std::string>{"/", "/home", "/mnt/my disk", "/mnt/nas", "/srv/media"}));
    // With no mount table, "/" is still listed.
    EXPECT_EQ(handler_utils::computer_folders(""), std::vector<std::string>{"/"});
}

// --- library ------------------------------------------------------------------------

TEST_F(UtilityRoutes, LatestVideosByAge) {
    // Movie A was changed 600 s ago, Movie B 60 s ago, and Notes 30 days ago.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    sql("update MEDIA set LAST_MODIFICATION = " + std::to_string(now - 600) + " where TITLE = 'Movie A';");
    sql("update MEDIA set LAST_MODIFICATION = " + std::to_string(now - 60) + " where TITLE = 'Movie B';");
    sql("update MEDIA set LAST_MODIFICATION = " + std::to_string(now - 86400 * 30) + " where TITLE = 'Notes';");
    const struct {
        const char* target;
        std::vector<std::string> titles;
    } cases[] = {
        {"/utils/latest?delay=3600", {"Movie B", "Movie A"}},
        {"/utils/latest?delay=300", {"Movie B"}},
        {"/utils/latest", {"Movie B", "Movie A", "Notes"}},
        {"/utils/latest?delay=0", {"Movie B", "Movie A", "Notes"}},
        {"/utils/latest?delay=abc", {"Movie B", "Movie A", "Notes"}},
        {"/utils/latest?delay=-5", {"Movie B", "Movie A", "Notes"}},
    };
    // With delay=3600 both movies are listed, newest first. With 300 only Movie B is listed. A
    // missing, zero, negative or non-numeric delay sets no limit, so all three appear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const kr_test::http_reply r = get(c.target);
        ASSERT_EQ(r.status, 200);
        const Json::Value list = parse(r.body);
        std::vector<std::string> titles;
        for (const Json::Value& item : list) {
            titles.push_back(item["title"].asString());
            EXPECT_FALSE(item["id"].asString().empty());
        }
        EXPECT_EQ(titles, c.titles);
    }
    // The same filter with format=xml gives an XML list of item elements.
    const kr_test::http_reply xml = get("/utils/latest?delay=300&format=xml");
    EXPECT_NE(xml.body.find(">Movie B</item>"), std::string::npos) << xml.body;
}

TEST_F(UtilityRoutes, RandomPictureHonoursFiltersAndIgnoreFiles) {
    kr_test::http_reply r = get("/utils/randpic?year=2019");
    ASSERT_EQ(r.status, 200);
    // The body is exactly the one library picture dated 2019.
    EXPECT_EQ(r.body, kr_test::library::pattern(300));
    r = get("/utils/randpic?year=1999");
    EXPECT_EQ(r.status, 404);
    // No picture is portrait, so asking for one finds nothing and gives 404.
    r = get("/utils/randpic?year=2019&orientation=portrait");  // every picture is 640 x 480
    EXPECT_EQ(r.status, 404);

    // An ignore file above every picture: ten tries, each logged, then 500.
    kr_test::log_file log(log_debug);
    // The ignore file in the temporary root sits above every picture. Each try is skipped and
    // logged, and after ten tries the route gives up with 500.
    tmp.write_file(".noslideshow", "");
    r = get("/utils/randpic");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(log.count("Skipping random picture "), 10);
    EXPECT_EQ(log.count(" because of ignore file"), 10);
}

TEST_F(UtilityRoutes, LyricsReadAndWritten) {
    const std::string queen = std::to_string(lib.rows.at("Dancing Queen"));
    // Lyrics are saved as a text file beside the track, in confirm mode.
    change([](config_values& v) {
        v.general.save_lyrics_type = save_lyrics_txt;
        v.general.save_lyrics_mode = save_lyrics_confirm;
    });
    kr_test::http_reply r = get("/utils/lyrics?id=" + queen);
    ASSERT_EQ(r.status, 200);
    Json::Value v = parse(r.body);
    // getMemberNames returns sorted keys. The answer must have exactly these nine fields, no more
    // and no fewer.
    EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"album", "artist", "editable", "found", "id", "lyrics",
                                                            "modified", "origin", "title"}));
    EXPECT_FALSE(v["found"].asBool());
    EXPECT_TRUE(v["editable"].asBool());
    EXPECT_EQ(v["title"].asString(), "Dancing Queen");

    // The 11-byte body is written to queen.txt next to the track.
    r = request("PUT", "/utils/lyrics?id=" + queen, "Content-Length: 11\r\n\r\nFriday nigh");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("lib/music/ABBA/queen.txt")), "Friday nigh");

    // A text longer than lyrics ever are is refused unsaved.
    const std::string huge(handler_utils::max_lyrics_bytes + 1, 'l');
    r = request("PUT", "/utils/lyrics?id=" + queen,
                "Content-Length: " + std::to_string(huge.size()) + "\r\n\r\n" + huge);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("lib/music/ABBA/queen.txt")), "Friday nigh");
    // Refused from its announced length: the client is never told to send
    // it.
    kr_test::raw_connection announced;
    ASSERT_TRUE(announced.connect(port));
    // Only the headers are sent, announcing 16000000 bytes and asking for 100-continue. The 413
    // must come from the headers alone, with no 100 Continue before it.
    ASSERT_TRUE(
        announced.send("PUT /utils/lyrics?id=" + queen +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 16000000\r\n\r\n"));
    r = announced.read_reply(5000);
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.raw.find("100 Continue"), std::string::npos);

    r = get("/utils/lyrics?id=" + queen);
    v = parse(r.body);
    EXPECT_TRUE(v["found"].asBool());
    // Lyrics just saved by this route are found, and are not reported as modified.
    EXPECT_FALSE(v["modified"].asBool());
    EXPECT_EQ(str_utils::trim(v["lyrics"].asString(), '\n'), "Friday nigh");

    // A missing, empty or non-numeric id gives 404 for GET and 500 for PUT.
    for (const char* target : {"/utils/lyrics", "/utils/lyrics?id=", "/utils/lyrics?id=nope"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
        EXPECT_EQ(request("PUT", target, "Content-Length: 1\r\n\r\nx").status, 500);
    }
    // Only an audio track takes lyrics: nothing is written beside a video.
    EXPECT_EQ(request("PUT", "/utils/lyrics?id=" + std::to_string(lib.movie_b), "Content-Length: 1\r\n\r\nx").status,
              500);
    // The refused PUT for a video leaves no text file beside it.
    EXPECT_FALSE(file_exists(tmp.file("lib/video/b.txt")));
}

TEST_F(UtilityRoutes, VideoInfoNeedsAKnownObject) {
    for (const char* target : {"/utils/video/info", "/utils/video/info?id=nope"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
    }
}

// --- server ---------------------------------------------------------------------------

TEST_F(UtilityRoutes, LogIsAnAttachmentUnlessItGoesToTheConsole) {
    // The log file is named server.log, but the attachment is offered under a fixed name,
    // korvelandine.log.
    const std::string path = tmp.write_file("logs/server.log", "line one\nline two\n");
    change([&](config_values& v) { v.general.logging_filename = path; });
    kr_test::http_reply r = get("/utils/log");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "line one\nline two\n");
    EXPECT_NE(r.header("Content-Disposition").find("korvelandine.log"), std::string::npos);
    // A log that goes to standard output cannot be served, so the route answers 500.
    change([](config_values& v) { v.general.logging_filename = "stdout"; });
    EXPECT_EQ(get("/utils/log").status, 500);
}

TEST_F(UtilityRoutes, CheckUpdateRunsTheCheckAndSaysWhatItFound) {
    const struct {
        update_check_result found;
        std::string answer;
    } cases[] = {
        {{update_check_result::up_to_date, "", ""},
         R"x({"outcome":"current","sentence":"This is the newest release: there is no update"})x"},
        {{update_check_result::newer_release, "2.1.6.0", "stable"},
         R"x({"channel":"stable","outcome":"newer","release":"2.1.6.0","sentence":"A newer release was found: )x"
         R"x(2.1.6.0 (stable)"})x"},
        {{update_check_result::unreachable, "", ""},
         R"x({"outcome":"unreachable","sentence":"The update site could not be reached"})x"},
        {{update_check_result::unreadable, "", ""},
         R"x({"outcome":"unreadable","sentence":"The update site did not answer with a release list"})x"},
        {{update_check_result::checks_off, "", ""},
         R"x({"outcome":"off","sentence":"Update checks are off (setting general/update_check)"})x"},
    };
    // Each case clears the recorded calls, so host.calls() shows exactly one update check per
    // request. Each outcome maps to its JSON, with keys in alphabetical order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        host.clear_calls();
        host.set_update_result(c.found);
        const kr_test::http_reply r = get("/utils/check_update");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
        EXPECT_EQ(r.body, c.answer);
        EXPECT_EQ(host.calls(), std::vector<std::string>{"update check"});
    }
    // A foreign Origin gives 403, and the unchanged call list shows the check never ran.
    EXPECT_EQ(get("/utils/check_update", "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(host.calls(), std::vector<std::string>{"update check"});
}

TEST_F(UtilityRoutes, AdministrativeRoutesNeedTheControlRights) {
    change([](config_values& v) {
        v.security.config_protected = true;
        v.security.config_username = "admin";
        v.security.config_password = "5f933566e6a228758725650790720349";  // "password"
    });
    // With configuration protected, each of these administrative routes asks for credentials with
    // 401.
    for (const char* target : {"/utils/folders/list", "/utils/log", "/utils/check_update", "/utils/port/open?port=1"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 401);
    }
    EXPECT_EQ(get("/utils/check_update", basic("admin", "password")).status, 200);
    EXPECT_EQ(host.calls(), std::vector<std::string>{"update check"});
    // The browsing password is another one.
    change([](config_values& v) { v.security.config_allowed_ips = {"192.168.77.*"}; });
    EXPECT_EQ(get("/utils/check_update", basic("admin", "password")).status, 403);  // a refused address
    EXPECT_EQ(get("/utils/latest").status, 200);
    // Once browsing is disabled, every browsing route and relay answers 404.
    change([](config_values& v) { v.security.browsing_enabled = false; });
    for (const char* target : {"/utils/latest", "/utils/randpic", "/utils/lyrics?id=1", "/utils/video/info?id=1",
                               "/utils/proxy?url=http://127.0.0.1:1/", "/utils/artist/thumb/lastfm?artist=x",
                               "/utils/movie/thumb/allocine?q=x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
    }
}

// --- where the client stands --------------------------------------------------------------

TEST_F(UtilityRoutes, LocalSubnetTests) {
    // A client on this computer may control the server, so the answer is "yes" as plain text.
    kr_test::http_reply r = get("/utils/is_remote_control_allowed");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "yes");
    EXPECT_EQ(r.header("Content-Type").substr(0, 10), "text/plain");
    EXPECT_EQ(get("/utils/is_subnet").status, 200);

    // Browsing is open to all, but a client outside the local network is told "disabled", and
    // is_subnet gives 404.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    r = get("/utils/is_remote_control_allowed", from("203.0.113.9"));
    EXPECT_EQ(r.body, "disabled");
    EXPECT_EQ(get("/utils/is_subnet", from("203.0.113.9")).status, 404);
    // Browsing closed to it, the control list still admits it (and the
    // other way round); neither list: refused.
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"subnet"};
        v.security.config_allowed_ips = {"203.0.113.*"};
    });
    // 404 means the client was admitted but is not local. 403 means neither list admits it.
    EXPECT_EQ(get("/utils/is_subnet", from("203.0.113.9")).status, 404);
    EXPECT_EQ(get("/utils/is_subnet", from("198.51.100.1")).status, 403);
}

TEST_F(UtilityRoutes, ExternalAddress) {
    // Points the external address lookup at the fake service's /ip. reset clears the remembered
    // address, so each request really asks again.
    change([&](config_values& v) {
        v.network.external_ip_host = "127.0.0.1";
        v.network.external_ip_port = service.port();
        v.network.external_ip_path = "/ip";
    });
    external_ip::reset();
    service.set_answer("GET", "/ip", {200, {}, "8.8.4.4\n"});
    kr_test::http_reply r = get("/utils/external_ip");
    EXPECT_EQ(r.status, 200);
    // The trailing newline of the answer is dropped.
    EXPECT_EQ(parse(r.body)["external_ip"].asString(), "8.8.4.4");
    external_ip::reset();
    service.set_answer("GET", "/ip", {500, {}, "down"});
    r = get("/utils/external_ip");
    // A failing lookup still gives 200, with an empty address.
    EXPECT_EQ(r.body, R"({"external_ip":""})");
    // Cleared again, so the address from this test is not remembered by later ones.
    external_ip::reset();
}

// --- router port -------------------------------------------------------------------------

TEST_F(UtilityRoutes, PortOpensOnTheGatewayAndBecomesTheControlPort) {
    // The saved port list must go to the test's own configuration file.
    use_configuration_file();
    service.set_answer("GET", "/rootDesc.xml", {200, {{"Content-Type", "text/xml"}}, igd_description});
    service.set_answer("POST", "/ctl/IPConn", {200, {{"Content-Type", "text/xml"}}, igd_accepted});
    // Skips discovery by giving the router client the description address directly.
    context->router = igd_client(service.url("/rootDesc.xml"));

    kr_test::http_reply r = get("/utils/port/open?port=8080");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    const auto posts = service.requests();
    ASSERT_FALSE(posts.empty());
    const auto& soap = posts.back();
    EXPECT_EQ(soap.path, "/ctl/IPConn");
    EXPECT_NE(soap.headers.at("soapaction").find("#AddPortMapping"), std::string::npos);
    // The mapping is permanent (lease 0), uses TCP, and maps the same port number outside and
    // inside.
    EXPECT_EQ(soap_value(soap.body, "NewExternalPort"), "8080");
    EXPECT_EQ(soap_value(soap.body, "NewInternalPort"), "8080");
    EXPECT_EQ(soap_value(soap.body, "NewProtocol"), "TCP");
    EXPECT_EQ(soap_value(soap.body, "NewInternalClient"), "127.0.0.1");
    EXPECT_EQ(soap_value(soap.body, "NewEnabled"), "1");
    EXPECT_EQ(soap_value(soap.body, "NewPortMappingDescription"), "Korvelandine");
    EXPECT_EQ(soap_value(soap.body, "NewLeaseDuration"), "0");
    // After success, the mapped port becomes the only control port, both in memory and in the
    // saved file.
    EXPECT_EQ(configuration::get()->network.http_config_ports, string_list{"8080"});
    EXPECT_NE(kr_test::temp_folder::read_file(tmp.file("korvelandine.xml")).find("8080</http_config_ports>"),
              std::string::npos);

    // A refusal, a port that could not be bound, no port: nothing changes.
    service.set_answer("POST", "/ctl/IPConn", {500, {{"Content-Type", "text/xml"}}, igd_refused});
    // A fault from the gateway gives 500. The request count is taken after it, so the next checks
    // prove no further request was sent.
    EXPECT_EQ(get("/utils/port/open?port=9090").status, 500);
    const std::size_t asked = service.requests().size();
    // Anything but a plain decimal number from 1 to 65535 is refused with 400 before the gateway
    // is asked.
    for (const char* bad : {"abc", "0", "65536", "1;2", "80a", "-1"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(get(std::string("/utils/port/open?port=") + bad).status, 400);
    }
    // No port at all gives 500, and the control port stays 8080 throughout.
    EXPECT_EQ(get("/utils/port/open").status, 500);
    EXPECT_EQ(service.requests().size(), asked);
    EXPECT_EQ(configuration::get()->network.http_config_ports, string_list{"8080"});
}

// The fixture's router is used as it stands, so no gateway is found, the route fails, and the port
// list is left as it was.
TEST_F(UtilityRoutes, PortWithoutGatewayFails) {
    use_configuration_file();
    const string_list before = configuration::get()->network.http_config_ports;
    // The fixture's client finds the router by discovery: nothing answers here.
    EXPECT_EQ(get("/utils/port/open?port=8080").status, 500);
    EXPECT_EQ(configuration::get()->network.http_config_ports, before);
}

TEST(PortText, OnlyAPortNumber) {
    // parse_port returns the number, or 0 for any text it refuses.
    EXPECT_EQ(handler_utils::parse_port("8080"), 8080);
    EXPECT_EQ(handler_utils::parse_port("1"), 1);
    EXPECT_EQ(handler_utils::parse_port("65535"), 65535);
    // Refused: empty text, 0, values over 65535, trailing text, a leading space, a plus sign and
    // an exponent.
    for (const char* bad : {"", "0", "65536", "99999999", "8080;80", " 80", "+80", "8e3"}) {
        EXPECT_EQ(handler_utils::parse_port(bad), 0) << bad;
    }
}

// --- relays -------------------------------------------------------------------------------

TEST_F(UtilityRoutes, ProxyRelaysAGetOfTheAddress) {
    // The answer carries a header that the relay must not pass on.
    service.set_answer("GET", "/page", {200, {{"Content-Type", "text/html"}, {"Access-Control-Max-Age", "5"}}, "hi"});
    // A missing url parameter gives 400. An empty url or a non-HTTP address gives 404, and none of
    // them reaches the service.
    EXPECT_EQ(get("/utils/proxy").status, 400);
    EXPECT_EQ(get("/utils/proxy?url=").status, 404);
    EXPECT_EQ(get("/utils/proxy?url=file:///etc/passwd").status, 404);
    EXPECT_TRUE(service.requests().empty());

    // A POST with a body and a cookie is relayed as a bare GET.
    kr_test::http_reply r =
        request("POST", "/utils/proxy?url=" + service.url("/page"), "Content-Length: 4\r\nCookie: a=b\r\n\r\nbody");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hi");
    EXPECT_FALSE(r.has_header("Access-Control-Max-Age"));
    // A relayed page is never a page of this server.
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Content-Security-Policy"), "sandbox");
    // Beside the server's own rule against framing: two policies, and a
    // browser applies both.
    std::vector<std::string> policies;
    for (const auto& h : r.headers) {
        if (h.first == "Content-Security-Policy") policies.push_back(h.second);
    }
    EXPECT_EQ(policies, (std::vector<std::string>{"sandbox", "frame-ancestors 'self'"}));
    EXPECT_EQ(r.header("X-Frame-Options"), "SAMEORIGIN");
    // The relayed page is offered as a download, not shown as a page.
    EXPECT_EQ(r.header("Content-Disposition"), "attachment");
    const auto req = last_request();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.body, "");
    EXPECT_EQ(req.headers.count("cookie"), 0u);

    // The service's 404 for an unknown path reaches the client as 404.
    EXPECT_EQ(get("/utils/proxy?url=" + service.url("/missing")).status, 404);
}

TEST_F(UtilityRoutes, ProxyNeverReachesThisComputerForAnotherHost) {
    service.set_answer("GET", "/page", {200, {{"Content-Type", "text/plain"}}, "hi"});
    // Every client may browse, so the 404s below come from the target check, not from the access
    // rules.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    // Every spelling of this computer, for a client on the network.
    for (const std::string& target :
         {service.url("/page"), std::string("http://localhost:") + std::to_string(service.port()) + "/page",
          std::string("http://127.1:") + std::to_string(service.port()) + "/page",
          std::string("http://x@127.0.0.1:") + std::to_string(service.port()) + "/page",
          std::string("http://2130706433:") + std::to_string(service.port()) + "/page"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get("/utils/proxy?url=" + url_encode(target), from("192.168.1.20")).status, 404);
    }
    EXPECT_TRUE(service.requests().empty());
    // Someone on this computer may.
    EXPECT_EQ(get("/utils/proxy?url=" + service.url("/page")).status, 200);
    EXPECT_EQ(service.requests().size(), 1u);
    // Not an address at all.
    EXPECT_FALSE(handler_utils::proxy_target_allowed("file:///etc/passwd"));
    EXPECT_TRUE(handler_utils::proxy_target_allowed("https://8.8.8.8/x"));
}

TEST_F(UtilityRoutes, FilmAndArtistSearchRelays) {
    service.set_default({200, {{"Content-Type", "application/json"}}, "{}"});
    // The query is relayed under /rest/v3/search. The client's User-Agent is replaced by a fixed
    // one.
    EXPECT_EQ(get("/utils/movie/thumb/allocine?q=alien", "User-Agent: browser\r\n").status, 200);
    auto req = last_request();
    EXPECT_EQ(req.target, "/rest/v3/search?q=alien");
    EXPECT_EQ(req.headers.at("user-agent"), "Dalvik/1.6.0 (Linux; U; Android 4.2.2; Nexus 4 Build/JDQ39E)");

    // The artist search goes to /lastfm.php. The artist comes first in the query, right after
    // "artist=". "TRUE" is sent as exact=false, and only a lowercase "true" stays true.
    EXPECT_EQ(get("/utils/artist/thumb/lastfm?artist=Caf%C3%A9%20Band&exact=TRUE").status, 200);
    req = last_request();
    EXPECT_EQ(req.path, "/lastfm.php");
    EXPECT_NE(req.query.find("exact=false"), std::string::npos) << req.query;
    EXPECT_EQ(req.query.find("Caf"), std::string("artist=").size()) << req.query;
    EXPECT_EQ(get("/utils/artist/thumb/lastfm?artist=X&exact=true").status, 200);
    EXPECT_NE(last_request().query.find("exact=true"), std::string::npos);
}
