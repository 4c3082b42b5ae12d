// The settings routes of the built program's web control server, end to
// end: a configuration change that survives a restart, a share that the
// crawler scans and forgets again, a navigation tree that a UPnP Browse
// shows, and a playlist saved, read, renamed and deleted.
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
#include "tests/support/media_generator.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/md5.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

using kr_test::program_process;
using kr_test::wait_until;

namespace {

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

// Returns the text of the element at a slash-separated path below the root of an XML text. It
// returns "?" when the text does not parse or the element is absent, so a missing value never
// compares equal to a real name.
std::string text_at(const std::string& xml, const std::string& path) {
    TiXmlDocument doc;
    if (!xml_parse_bytes(doc, xml)) return "?";
    const TiXmlElement* e = xml_find_element(doc.RootElement(), path);
    return e == nullptr ? "?" : xml_get_text(e, "", false);
}

// Fixture for end-to-end runs of the built program in its own home folder. SetUp prepares media
// and saved settings before any start. The helpers then talk to the running program in two ways:
// to its web control server over HTTP, and to its UPnP device as a control point.
class WebSettingsProgram : public kr_test::program_home_test {
protected:
    // Makes one-second tagged MP3 tones in Music and in Extra. At first only Music is counted, so
    // music_count starts at 1 and reaches 2 only after Extra is added as a share.
    void SetUp() override {
        program_home_test::SetUp();
        ASSERT_FALSE(kr_test::make_tone(home_ + "/Music/tone.mp3", 1.0, "libmp3lame",
                                        {"-metadata", "title=Tone", "-metadata", "artist=Band"})
                         .empty());
        create_folder(home_ + "/Extra");
        ASSERT_FALSE(kr_test::make_tone(home_ + "/Extra/more.mp3", 1.0, "libmp3lame",
                                        {"-metadata", "title=More", "-metadata", "artist=Other"})
                         .empty());
        configuration settings;
        settings.load_from(data("korvelandine.xml"), true);
        settings.update([](config_values& v) {
            v.network.external_ip_host = "127.0.0.1";
            v.network.external_ip_port = 9;
            v.security.config_password = CMD5("stored secret").GetHexDigest();
        });
        // The device uuid from the same settings is what the control point discovers by, so every
        // UPnP check finds this program's device.
        uuid_ = settings.values()->general.uuid;
    }

    // Launches the program and waits up to 90 seconds until status.xml reports a port and a
    // finished crawl (second value 1), or until wait(0) reports an exit, so a failed start ends
    // the wait early. The port is read from status.xml, so get and send use the port actually
    // bound.
    std::unique_ptr<program_process> start() {
        auto p = std::make_unique<program_process>(std::vector<std::string>{"--program"}, tmp.file("output.txt"));
        EXPECT_TRUE(wait_until([&] { return (status().first > 0 && status().second == 1) || p->wait(0) >= 0; }, 90000))
            << p->output() << log();
        port_ = static_cast<uint16_t>(status().first);
        return p;
    }
    // SIGTERM and exit status 0 are required, so a restart within a test begins after a cleanly
    // ended run.
    void stop(program_process& p) {
        p.send(SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.output();
    }
    kr_test::http_reply get(const std::string& target) {
        return kr_test::http_exchange(port_, kr_test::get_request(target));
    }
    // Sends any method. A non-empty XML argument becomes a form body with the single field xml,
    // percent-encoded, and Content-Length counts the encoded bytes. An empty argument sends
    // Content-Length 0.
    kr_test::http_reply send(const std::string& method, const std::string& target, const std::string& xml = "") {
        const std::string body = xml.empty() ? std::string() : "xml=" + url_encode(xml);
        return kr_test::http_exchange(port_, method + " " + target +
                                                 " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                 "Content-Type: application/x-www-form-urlencoded\r\n"
                                                 "Content-Length: " +
                                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    // Each call asks /control/status anew, so it can be polled inside wait_until while a crawl
    // runs.
    int music_count() { return parse(get("/control/status").body)["music_count"].asInt(); }
    bool crawled() { return parse(get("/control/status").body)["crawling_status"].asString() == "Scan completed"; }

    // Whether a container of the UPnP root has exactly these children, by
    // title.
    bool upnp_shows(const std::vector<std::string>& titles) {
        // A fresh control point per call discovers and reads the description before browsing, so
        // each check sees the device after the latest change.
        kr_test::control_point cp;
        if (cp.discover(uuid_).empty() || !cp.read_description()) return false;
        std::vector<kr_test::didl_entry> roots;
        if (!cp.browse("0", roots)) return false;
        // Browses each child of the root container "0" and compares its children's titles in
        // order. A child that fails to browse is skipped, and the first exact match returns true.
        for (const kr_test::didl_entry& root : roots) {
            std::vector<kr_test::didl_entry> children;
            if (!cp.browse(root.id, children)) continue;
            std::vector<std::string> seen;
            for (const auto& c : children) seen.push_back(c.title);
            if (seen == titles) return true;
        }
        return false;
    }

    std::string uuid_;
    uint16_t port_ = 0;
};

}  // namespace

TEST_F(WebSettingsProgram, SettingsRoundTrip) {
    auto server = start();
    ASSERT_TRUE(server->running()) << server->output() << log();
    const std::string digest = CMD5("stored secret").GetHexDigest();

    // The configuration: no digest leaves, a change is saved.
    kr_test::http_reply r = get("/control/config");
    ASSERT_EQ(r.status, 200);
    // The stored digest must not appear in the configuration sent out.
    EXPECT_EQ(r.body.find(digest), std::string::npos);
    // The PATCH carries only the changed element; its reply is the whole resulting configuration,
    // read back with text_at.
    r = send("PATCH", "/control/config",
             "<configuration><general><friendly_name>Round Trip</friendly_name></general></configuration>");
    ASSERT_EQ(r.status, 200) << log();
    EXPECT_EQ(text_at(r.body, "general/friendly_name"), "Round Trip");
    EXPECT_EQ(r.body.find(digest), std::string::npos);

    // A share: the crawler scans it, then forgets it again.
    ASSERT_EQ(music_count(), 1);
    // The trailing slash matters: the new entry is found later in /control/shares by exact path
    // text.
    const std::string extra = home_ + "/Extra/";
    // Without an id, this PUT adds a new entry with music switched on.
    r = send("PUT", "/control/share", "<share path=\"" + extra + "\"><music>1</music></share>");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(wait_until([&] { return music_count() == 2; }, 60000)) << log();
    Json::Value shares = parse(get("/control/shares").body);
    Json::Value added;
    // The entry's id and its one music share's id are both needed to edit it rather than add
    // another.
    for (const Json::Value& p : shares) {
        if (p["path"].asString() == extra) added = p;
    }
    ASSERT_TRUE(added.isObject()) << shares.toStyledString();
    ASSERT_EQ(added["shares"].size(), 1u);
    EXPECT_EQ(added["shares"][0]["type"].asString(), "music");
    // The same path with its share switched off.
    r = send("PUT", "/control/share",
             "<share id=\"" + added["id"].asString() + "\" path=\"" + extra + "\"><music id=\"" +
                 added["shares"][0]["id"].asString() + "\">0</music></share>");
    // Reusing both ids edits the entry in place. With music set to 0, the tone leaves the count,
    // and the wait also requires the scan to have finished.
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(wait_until([&] { return music_count() == 1 && crawled(); }, 60000)) << log();
    // Another path text under the same id is refused.
    EXPECT_EQ(
        send("PUT", "/control/share", "<share id=\"" + added["id"].asString() + "\" path=\"/elsewhere/\"/>").status,
        500);
    // After DELETE by id, no listed entry may still carry the Extra path.
    EXPECT_EQ(send("DELETE", "/control/share?id=" + added["id"].asString()).status, 200);
    for (const Json::Value& p : parse(get("/control/shares").body)) EXPECT_NE(p["path"].asString(), extra);

    // A navigation tree: the next Browse shows it.
    r = send("PUT", "/control/tree/music",
             "<tree><node label=\"By genre\"><level type=\"genre\"/></node>"
             "<node label=\"Files\"><level type=\"folder\"/></node></tree>");
    ASSERT_EQ(r.status, 200);
    // Passes when some root container has exactly the two labels, in the order they were sent.
    EXPECT_TRUE(upnp_shows({"By genre", "Files"})) << log();

    // A playlist: saved, read, renamed, deleted.
    std::string tone_id;
    // The tone's object id comes from walking every item the device lists, since playlist entries
    // name items by these ids.
    kr_test::control_point cp;
    ASSERT_FALSE(cp.discover(uuid_).empty());
    ASSERT_TRUE(cp.read_description());
    for (const kr_test::didl_entry& e : cp.all_items()) {
        if (e.title == "Tone") tone_id = e.id;
    }
    ASSERT_FALSE(tone_id.empty());
    // The title is percent-encoded twice. One decoding turns %2520 into %20 and a second turns %20
    // into a space, which is why the list reads "Road trip".
    EXPECT_EQ(send("PUT", "/playlist?title=Road%2520trip", "<list><i id=\"" + tone_id + "\"/></list>").status, 200);
    EXPECT_EQ(get("/playlists").body, "[\"Road trip\"]");
    Json::Value list = parse(get("/playlist?title=Road%2520trip").body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["title"].asString(), "Tone");
    // Renaming takes the old and new titles; afterwards only the new name is listed.
    EXPECT_EQ(send("PATCH", "/playlist?old=Road%2520trip&new=Drive").status, 200);
    EXPECT_EQ(get("/playlists").body, "[\"Drive\"]");
    EXPECT_EQ(send("DELETE", "/playlist?title=Drive").status, 200);
    EXPECT_EQ(get("/playlists").body, "[]");
    // Decoded twice, this title becomes "../escape", with a parent-folder step and a slash; the
    // route answers 400.
    EXPECT_EQ(send("PUT", "/playlist?title=..%252fescape", "<list><i id=\"" + tone_id + "\"/></list>").status, 400);

    // After a restart: the name and the tree are still there.
    stop(*server);
    // The restart shows the name and the tree come from saved files, and the whole log must still
    // never hold the digest.
    server = start();
    ASSERT_TRUE(server->running()) << server->output() << log();
    EXPECT_EQ(text_at(get("/control/config").body, "general/friendly_name"), "Round Trip");
    EXPECT_TRUE(upnp_shows({"By genre", "Files"}));
    EXPECT_EQ(log().find(digest), std::string::npos);
    stop(*server);
}

// A change of the settings on a full disk (the program's data folder a
// small disk of its own): refused with 507 and a sentence, and nothing of
// it is served or kept: the device's description and the pages keep the
// name, the file keeps it, and so does the next start. Once there is room
// the same change is saved, served at once and kept.
TEST_F(WebSettingsProgram, AChangeOnAFullDiskIsNeitherServedNorKept) {
    // A 48 MiB disk of its own. put_over places the program's data folder on it before the start,
    // so filling it affects that folder's writes.
    kr_test::small_disk disk(48 * 1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    ASSERT_TRUE(disk.put_over(data(""), "data")) << disk.failure();
    auto server = start();
    ASSERT_TRUE(server->running()) << server->output() << log();
    // The name before any change is the baseline every later check compares with.
    const std::string name = text_at(get("/control/config").body, "general/friendly_name");
    // Discovers the device afresh and returns its description's friendly name. It returns "?" when
    // discovery or reading fails, so a failure never matches a name.
    const auto described = [&] {
        kr_test::control_point cp;
        return !cp.discover(uuid_).empty() && cp.read_description() ? cp.friendly_name : std::string("?");
    };
    ASSERT_EQ(described(), name);
    const std::string change =
        "<configuration><general><friendly_name>Full Disk</friendly_name></general></configuration>";

    // The disk is filled only after the start and the baseline, so the PATCH is the write that
    // finds no room.
    ASSERT_TRUE(disk.fill());
    const kr_test::http_reply r = send("PATCH", "/control/config", change);
    EXPECT_EQ(r.status, 507);
    // rfind from position 0 checks only that the body begins with the sentence.
    EXPECT_EQ(r.body.rfind("Error 507 - Insufficient Storage: The server's disk is full; the settings were not "
                           "saved",
                           0),
              0u)
        << r.body;
    // The old name must stay in all three places: the device description, the configuration route
    // and the file on disk.
    EXPECT_EQ(described(), name);
    EXPECT_EQ(text_at(get("/control/config").body, "general/friendly_name"), name);
    EXPECT_EQ(text_at(kr_test::temp_folder::read_file(data("korvelandine.xml")), "general/friendly_name"), name);
    // Room is made before the restart so the program can start again. The restart then shows the
    // refused change was not kept anywhere.
    disk.make_room();
    stop(*server);
    server = start();
    EXPECT_EQ(described(), name);

    // The same change now succeeds, is described at once without a restart, and survives the next
    // start.
    ASSERT_EQ(send("PATCH", "/control/config", change).status, 200);
    EXPECT_EQ(described(), "Full Disk");
    stop(*server);
    server = start();
    EXPECT_EQ(described(), "Full Disk");
    stop(*server);
}
