// /player over real sockets: the local player on the null output of a clock
// the test runs, remote players registered at a fake player on 127.0.0.1,
// and browsers waiting on the long poll.
#include <arpa/inet.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "http/access_control.h"
#include "http/http_utils.h"
#include "platform/audio/sound_engine.h"
#include "tests/platform/manual_audio_clock.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/json_text.h"
#include "tests/support/media_generator.h"
#include "tests/support/on_this_computer.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/ports.h"
#include "tests/support/scripted_responder.h"
#include "tests/support/wait_until.h"
#include "tests/web/web_fixture.h"
#include "web/handler_player.h"
#include "web/media_item_json.h"

namespace {

using kr_test::http_reply;

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

class PlayerRoutes : public kr_test::web_server_test {
protected:
    void SetUp() override {
        web_server_test::SetUp();
        change([](config_values& v) {
            v.general.uuid = "5e1f0000-0000-4000-8000-000000000001";
            v.general.friendly_name = "Living room";
            v.player.local = true;
            v.player.uid = "5e1f0000-0000-4000-8000-000000000001";
            v.player.volume = 0.5f;
        });
        // Three tracks of the library made playable tones.
        const std::string tone = kr_test::make_tone(tmp.file("tone.wav"), 2.0, "pcm_s16le");
        for (const char* title : {"SOS", "When I Kissed", "Dancing Queen"}) {
            const media_item track = row(title);
            tmp.write_file(track.path.substr(tmp.path().size()), kr_test::temp_folder::read_file(tone));
            tracks.push_back(std::to_string(track.row_id));
        }
        server.reset();
        server = std::make_unique<http_korvelandine_server>(
            *context, http_server_settings(), [this] { return platform::sound_engine::create_null(clock_); });
        ASSERT_TRUE(server->bind({"30000-39999"}));
        port = static_cast<uint16_t>(server->get_port());
        server->start();
    }
    void TearDown() override {
        set_local_address_source(nullptr);
        web_server_test::TearDown();
    }

    // The player's item of an id, as the server finds it.
    media_item item(const std::string& id) {
        media_item out;
        EXPECT_TRUE(get_playlist_item(servers, id, out)) << id;
        return out;
    }
    audio_player& player() { return server->player(); }

    // A request with a form body ("name=value" pairs, already encoded).
    http_reply send(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& headers = std::string()) {
        return kr_test::http_exchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                                "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    static std::string id_list(const std::vector<std::string>& ids) {
        std::string xml = "<list>";
        for (const std::string& id : ids) xml += "<item id=\"" + id + "\"/>";
        return "xml=" + url_encode(xml + "</list>");
    }
    Json::Value status() { return parse(get("/player/status/get").body); }
    bool status_becomes(const std::string& state, int index) {
        return kr_test::wait_until([&] {
            const player_status s = player().get_status();
            return s.status == state && s.index == index;
        });
    }
    // A browser that waits on the long poll.
    std::unique_ptr<kr_test::raw_connection> subscriber() {
        auto c = std::make_unique<kr_test::raw_connection>();
        EXPECT_TRUE(c->connect(port));
        EXPECT_TRUE(c->send(kr_test::get_request("/player/subscribe")));
        return c;
    }
    void register_fake(const std::string& uid, const kr_test::fake_http_service& fake) {
        ASSERT_EQ(get("/player/register?uid=" + uid + "&ip=127.0.0.1&port=" + std::to_string(fake.port())).status, 200);
    }

    std::shared_ptr<kr_test::manual_audio_clock> clock_ = std::make_shared<kr_test::manual_audio_clock>();
    std::vector<std::string> tracks;  // the ids of the three tones
};

TEST_F(PlayerRoutes, CommandsDriveTheLocalPlayer) {
    EXPECT_FALSE(player().get_running());
    EXPECT_EQ(get("/player/status/get").status, 200);
    EXPECT_TRUE(player().get_running());  // started by the first request
    ASSERT_TRUE(kr_test::wait_until([&] { return player().has_engine(); }));
    // Nothing is loaded yet: what needs a sound or a playlist is pointless
    // now, which the answer says (409 and why), not a failure of the server.
    for (const char* command : {"/player/play", "/player/pause", "/player/stop", "/player/next", "/player/prev",
                                "/player/seek?position=1", "/player/volume/set?volume=0.35", "/player/volume/up"}) {
        const http_reply r = get(command);
        EXPECT_EQ(r.status, 409) << command;
        EXPECT_NE(r.body.find("Error 409 - Conflict: "), std::string::npos) << command << ": " << r.body;
    }

    // The body's ids, from the index; GET with a body and POST alike.
    http_reply r = send("GET", "/player/play?index=2", id_list(tracks));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("Error 200 - OK"), std::string::npos);
    EXPECT_TRUE(status_becomes("playing", 2));
    // Ids that name nothing are left out.
    EXPECT_EQ(send("POST", "/player/play?index=7", id_list({tracks[0], "M9$1", "nope", tracks[2]})).status, 200);
    EXPECT_TRUE(status_becomes("playing", 0));
    Json::Value s = status();
    EXPECT_EQ(s["uid"].asString(), "5e1f0000-0000-4000-8000-000000000001");
    Json::Value playlist = parse(s["playlist"].asString());
    ASSERT_EQ(playlist.size(), 2u);
    EXPECT_EQ(playlist[1]["id"].asString(), tracks[2]);

    EXPECT_EQ(get("/player/pause").status, 200);
    EXPECT_TRUE(status_becomes("paused", 0));
    EXPECT_EQ(get("/player/play").status, 200);  // no index: resume
    EXPECT_TRUE(status_becomes("playing", 0));
    EXPECT_EQ(get("/player/next").status, 200);
    EXPECT_TRUE(status_becomes("playing", 1));
    EXPECT_EQ(get("/player/prev").status, 200);
    EXPECT_TRUE(status_becomes("playing", 0));

    ASSERT_TRUE(clock_->run_ms(1200));
    EXPECT_EQ(status()["position"].asInt(), 1);
    EXPECT_EQ(get("/player/seek").status, 400);
    EXPECT_EQ(get("/player/seek?position=0").status, 200);
    EXPECT_EQ(status()["position"].asInt(), 0);
    for (const char* bad : {"", "?volume=", "?volume=loud", "?volume=nan"}) {
        EXPECT_EQ(get(std::string("/player/volume/set") + bad).status, 400) << bad;
    }
    EXPECT_EQ(get("/player/volume/set?volume=0.35").status, 200);
    EXPECT_FLOAT_EQ(static_cast<float>(status()["volume"].asDouble()), 0.35f);
    EXPECT_EQ(get("/player/volume/up").status, 200);
    EXPECT_FLOAT_EQ(player().volume(), 0.45f);
    EXPECT_EQ(get("/player/volume/down").status, 200);

    // The playlist is replaced; the current item stays when it is listed.
    EXPECT_EQ(send("POST", "/player/playlist/set", id_list({tracks[1], tracks[0]})).status, 200);
    EXPECT_EQ(player().get_status().index, 1);
    EXPECT_EQ(send("POST", "/player/playlist/set", "other=1").status, 400);  // no document

    EXPECT_EQ(get("/player/stop").status, 200);
    EXPECT_TRUE(status_becomes("stopped", 1));
    EXPECT_EQ(get("/player/stop").status, 409);
    EXPECT_EQ(get("/player/volume/set?volume=0.35").status, 409);

    // A document without ids: 200, and nothing plays.
    EXPECT_EQ(send("POST", "/player/play?index=0", "xml=" + url_encode("<list/>")).status, 200);
    EXPECT_TRUE(status_becomes("stopped", -1));
    EXPECT_EQ(status()["playlist"].asString(), "null");
    EXPECT_EQ(send("POST", "/player/play?index=0", "").status, 400);

    // A posted document that does not read is refused on every route that
    // takes one, also where a resume would not use it; nothing is played.
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep = "<a>" + deep + "</a>";
    for (const std::string& body : {"xml=" + url_encode(deep), "xml=" + url_encode("<list><item id=\"1\">")}) {
        for (const char* target : {"/player/play", "/player/play?index=0", "/player/playlist/set"}) {
            EXPECT_EQ(send("POST", target, body).status, 400) << target << " " << body.substr(0, 40);
        }
    }
    EXPECT_TRUE(status_becomes("stopped", -1));
}

TEST_F(PlayerRoutes, APlayerWithoutEngineFails) {
    // Switched off before its thread starts: it never has an engine, and
    // every command is a failure of the server, not a pointless request.
    change([](config_values& v) { v.player.local = false; });
    EXPECT_EQ(send("POST", "/player/play?index=0", id_list(tracks)).status, 500);
    for (const char* command : {"/player/play", "/player/stop", "/player/next", "/player/volume/set?volume=0.35"}) {
        EXPECT_EQ(get(command).status, 500) << command;
    }
}

TEST_F(PlayerRoutes, RegistrationAndTheListOfPlayers) {
    // This host is 10.0.0.1 for the subnet test (loopback stays local).
    set_local_address_source([] { return std::vector<uint32_t>{inet_addr("10.0.0.1")}; });
    EXPECT_EQ(get("/player/list").body,
              "[{\"default\":true,\"name\":\"Living room\","
              "\"uid\":\"5e1f0000-0000-4000-8000-000000000001\"}]");
    for (const char* query : {"uid=A&ip=10.0.0.0&port=80",     // a network address
                              "uid=A&ip=192.168.7.5&port=80",  // not this network
                              "uid=A&ip=93.184.216.34&port=80", "uid=&ip=10.0.0.5&port=80", "uid=A&ip=10.0.0.5&port=0",
                              "uid=A&ip=10.0.0.5&port=99999", "uid=A&ip=10.0.0.5", "uid=A&ip=&port=80"}) {
        EXPECT_EQ(get(std::string("/player/register?") + query).status, 400) << query;
    }
    http_reply r = get("/player/register?uid=A&ip=10.0.0.5&port=80");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.has_header("Cache-Control"));
    EXPECT_EQ(get("/player/register?uid=B&name=Kitchen&ip=10.0.0.6&port=8080").status, 200);
    change([](config_values& v) { v.player.uid = "B"; });
    r = get("/player/list");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(
        r.body,
        "[{\"default\":false,\"name\":\"Living room\",\"uid\":\"5e1f0000-0000-4000-8000-000000000001\"},"
        "{\"default\":false,\"name\":\"A\",\"uid\":\"A\"},{\"default\":true,\"name\":\"Kitchen\",\"uid\":\"B\"}]");

    EXPECT_EQ(get("/player/unregister?uid=B").status, 200);
    EXPECT_EQ(get("/player/unregister?uid=never").status, 200);
    EXPECT_EQ(get("/player/unregister?uid=A").status, 200);
    change([](config_values& v) { v.player.local = false; });
    EXPECT_EQ(get("/player/list").body, "[]");
}

// A player's address is what an event callback may be (the same rule):
// a host of the segment, never its broadcast or network address, a
// multicast group, the unspecified address or a name.
TEST_F(PlayerRoutes, APlayerAddressIsOneAnEventCallbackMayHave) {
    set_local_address_source([] { return std::vector<uint32_t>{inet_addr("10.0.0.1")}; });
    const std::string neighbour = from("10.0.0.9");
    const struct {
        const char* ip;
        int status;
    } table[] = {
        {"10.0.0.255", 400},      {"255.255.255.255", 400}, {"10.0.0.0", 400},       {"224.0.0.251", 400},
        {"239.255.255.250", 400}, {"0.0.0.0", 400},         {"player.example", 400}, {"10.0.0.7", 200},
    };
    for (const auto& row : table) {
        EXPECT_EQ(get(std::string("/player/register?uid=P&port=80&ip=") + row.ip, neighbour).status, row.status)
            << row.ip;
        EXPECT_EQ(get(std::string("/player/register?uid=P&port=80&ip=") + row.ip).status, row.status) << row.ip;
    }
}

TEST_F(PlayerRoutes, AnotherHostReachesNoServiceOfThisComputerThroughAPlayer) {
    // This host is 10.0.0.1; the client 10.0.0.9 is on its network.
    set_local_address_source([] { return std::vector<uint32_t>{inet_addr("10.0.0.1")}; });
    const std::string neighbour = from("10.0.0.9");
    EXPECT_EQ(get("/player/register?uid=x&ip=127.0.0.1&port=9999", neighbour).status, 400);
    EXPECT_EQ(get("/player/register?uid=x&ip=localhost&port=9999", neighbour).status, 400);
    EXPECT_EQ(get("/player/register?uid=x&ip=10.0.0.1&port=9999", neighbour).status, 400);
    EXPECT_EQ(get("/player/register?uid=x&ip=10.0.0.5&port=9999", neighbour).status, 200);

    // A player of this computer registered by this computer: its commands
    // reach it from here, never from another host.
    kr_test::fake_http_service fake;
    fake.set_default({200, {}, "remote says ok"});
    register_fake("R", fake);
    EXPECT_EQ(get("/player/pause?player=R", neighbour).status, 404);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(get("/player/pause?player=R").status, 200);
    EXPECT_EQ(fake.requests().size(), 1u);
}

// The same server on a computer with a network address (a namespace of the
// test's own): a client on this computer that uses that address counts as
// this computer, another host of the network does not.
class PlayerRoutesOnThisComputer : public kr_test::on_this_computer<PlayerRoutes> {
protected:
    // A GET from this computer's network address.
    http_reply get_from_here(const std::string& target) {
        kr_test::raw_connection c;
        EXPECT_TRUE(c.connect(port, here));
        EXPECT_TRUE(c.send(kr_test::get_request(target)));
        return c.read_reply();
    }

    const std::string here = kr_test::own_network_namespace::address;
    const std::string neighbour = from("10.99.0.7");  // another host of the network
};

TEST_F(PlayerRoutesOnThisComputer, APlayerHereRegistersAndIsCommandedFromTheNetworkAddress) {
    kr_test::scripted_responder remote(
        [](const std::string&) {
            return kr_test::scripted_responder::reply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
        },
        here);
    const std::string at_here = "&ip=" + here + "&port=" + std::to_string(remote.port());
    // Another host names neither this computer's address nor loopback.
    EXPECT_EQ(get("/player/register?uid=R" + at_here, neighbour).status, 400);
    EXPECT_EQ(get("/player/register?uid=R&ip=127.0.0.1&port=9999", neighbour).status, 400);

    // A player on this computer registers from its network address, and
    // its commands from there reach it.
    EXPECT_EQ(get_from_here("/player/register?uid=R" + at_here).status, 200);
    EXPECT_EQ(get_from_here("/player/pause?player=R").status, 200);
    ASSERT_EQ(remote.requests().size(), 1u);
    EXPECT_EQ(kr_test::scripted_responder::request_line(remote.requests()[0]), "GET /player/pause?player=R HTTP/1.1");
    // Another host's command for it is not relayed to this computer.
    EXPECT_EQ(get("/player/pause?player=R", neighbour).status, 404);
    EXPECT_EQ(remote.requests().size(), 1u);
}

TEST_F(PlayerRoutes, CommandsForARemotePlayerAreForwardedWithoutCredentials) {
    kr_test::fake_http_service fake;
    fake.set_default({200, {{"X-Player", "fake"}, {"Access-Control-Allow-Origin", "*"}}, "remote says ok"});
    register_fake("R", fake);
    const std::string credentials = basic("admin", "secret") + "Cookie: session=1\r\nUser-Agent: TestBrowser\r\n";

    http_reply r = get("/player/pause?player=R", credentials);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "remote says ok");
    EXPECT_EQ(r.header("X-Player"), "fake");
    EXPECT_FALSE(r.has_header("Access-Control-Allow-Origin"));
    ASSERT_TRUE(fake.wait_for_requests(1));
    kr_test::fake_http_service::request sent = fake.requests()[0];
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, "/player/pause?player=R");
    EXPECT_EQ(sent.headers.count("authorization"), 0u);
    EXPECT_EQ(sent.headers.count("cookie"), 0u);
    EXPECT_EQ(sent.headers["user-agent"], "TestBrowser");

    // A playlist goes as the items themselves, posted as JSON.
    r = send("POST", "/player/play?index=1&player=R", id_list({tracks[0], "M9$1", tracks[1]}), credentials);
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(fake.wait_for_requests(2));
    sent = fake.requests()[1];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, "/player/play?index=1&player=R");
    EXPECT_EQ(sent.headers["content-type"], "application/x-www-form-urlencoded;charset=utf-8");
    EXPECT_EQ(sent.headers.count("authorization"), 0u);
    EXPECT_EQ(sent.body, media_items_to_json({item(tracks[0]), item(tracks[1])}, servers));

    // The configured player is used without a "player" parameter.
    change([](config_values& v) { v.player.uid = "R"; });
    EXPECT_EQ(get("/player/status/get").body, "remote says ok");
    ASSERT_TRUE(fake.wait_for_requests(3));
    EXPECT_EQ(fake.requests()[2].target, "/player/status/get");
    // The local player was never touched.
    EXPECT_EQ(player().get_status().status, "stopped");
    EXPECT_TRUE(player().get_status().playlist.empty());

    // The server's own uuid is the local player, even when a remote took it;
    // an unregistered uid is the local player too.
    register_fake("5e1f0000-0000-4000-8000-000000000001", fake);
    const std::size_t before = fake.requests().size();
    EXPECT_EQ(get("/player/pause?player=5e1f0000-0000-4000-8000-000000000001").status, 409);
    EXPECT_EQ(get("/player/pause?player=nobody").status, 409);
    EXPECT_EQ(fake.requests().size(), before);

    // A remote player that cannot be reached: 404, and it stays registered.
    ASSERT_EQ(get("/player/register?uid=D&ip=127.0.0.1&port=" + std::to_string(kr_test::free_port())).status, 200);
    EXPECT_EQ(get("/player/next?player=D").status, 404);
    EXPECT_NE(get("/player/list").body.find("\"uid\":\"D\""), std::string::npos);
}

TEST_F(PlayerRoutes, WaitingBrowsersGetTheStatusOfLocalCommandsOnly) {
    kr_test::fake_http_service fake;
    register_fake("R", fake);
    auto first = subscriber();
    auto second = subscriber();
    ASSERT_TRUE(kr_test::wait_until([&] { return player().waiting() == 2; }));

    // A forwarded command pushes nothing.
    EXPECT_EQ(get("/player/stop?player=R").status, 200);
    EXPECT_EQ(player().waiting(), 2u);

    ASSERT_TRUE(kr_test::wait_until([&] { return player().has_engine(); }));
    ASSERT_EQ(send("POST", "/player/play?index=0", id_list({tracks[0]})).status, 200);
    const http_reply a = first->read_reply();
    const http_reply b = second->read_reply();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json;charset=utf-8");
    EXPECT_EQ(a.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(a.header("Connection"), "close");
    EXPECT_FALSE(a.has_header("Content-Length"));
    EXPECT_EQ(a.body, b.body);
    EXPECT_EQ(parse(a.body)["status"].asString(), "playing");

    // A status pushed by someone else (a remote player) reaches the browsers
    // when it is JSON.
    auto third = subscriber();
    ASSERT_TRUE(kr_test::wait_until([&] { return player().waiting() == 1; }));
    EXPECT_EQ(send("POST", "/player/status/push", "status=" + url_encode("<script>x</script>")).status, 400);
    EXPECT_EQ(player().waiting(), 1u);
    http_reply pushed = send("POST", "/player/status/push", "status=" + url_encode("{\"status\":\"caf\xe9\"}"));
    EXPECT_EQ(pushed.status, 200);
    EXPECT_EQ(pushed.body, "");
    EXPECT_EQ(pushed.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(third->read_reply().body, "{\"status\":\"caf\xc3\xa9\"}");

    // Stopping the server ends the connection of a browser still waiting.
    auto fourth = subscriber();
    ASSERT_TRUE(kr_test::wait_until([&] { return player().waiting() == 1; }));
    server.reset();
    EXPECT_TRUE(fourth->wait_closed());
}

TEST_F(PlayerRoutes, AccessNeedsBrowsingAndTheLocalSubnet) {
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    // Browsing lets every address in; the player only its own network.
    EXPECT_EQ(get("/browse", from("8.8.8.8")).status, 200);
    http_reply r = get("/player/list", from("8.8.8.8"));
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(player().get_running());
    EXPECT_EQ(get("/player/list").status, 200);
    // A client that the local proxy names is outside this computer, also
    // when it is named by this computer's address.
    EXPECT_EQ(get("/player/list", from("127.0.0.1")).status, 403);

    // Pages of other sites cannot command the player, but may read it.
    EXPECT_EQ(get("/player/pause", "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(get("/player/register?uid=Z&ip=127.0.0.1&port=80", "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(get("/player/status/get", "Origin: http://evil.example\r\n").status, 200);

    change([](config_values& v) { v.security.browsing_protected = browsing_protected_always; });
    EXPECT_EQ(get("/player/status/get").status, 401);
    change([](config_values& v) { v.security.browsing_enabled = false; });
    EXPECT_EQ(get("/player/status/get").status, 404);
}

}  // namespace
