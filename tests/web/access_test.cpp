// The access rules of the web control server over real connections: the
// browsing switch, the address lists (simulated with X-Real-IP from
// loopback), the password modes, the control exemptions, the limit on
// password guessing, and the refusal of state-changing requests from pages
// of other sites.
#include <arpa/inet.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "http/access_policy.h"
#include "http/http_utils.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/on_this_computer.h"
#include "tests/support/own_network_namespace.h"
#include "tests/web/web_fixture.h"

namespace {

class WebAccess : public kr_test::web_server_test {
protected:
    void protect_browsing(int mode) {
        change([&](config_values& v) {
            v.security.browsing_protected = mode;
            v.security.browsing_username = "anna";
            v.security.browsing_password = md5_hex("s3cret");
        });
    }
    // The library and the administration each name their own realm, so a
    // browser asks for the password of the area it needs.
    static void expect_challenge(const kr_test::http_reply& r, const std::string& realm = "Korvelandine") {
        EXPECT_EQ(r.status, 401) << r.raw;
        EXPECT_EQ(r.header("WWW-Authenticate"), "Basic realm=\"" + realm + "\"");
    }
    static constexpr const char* administration = "Korvelandine administration";
    // A refused address is told so, with its address, never reset.
    static void expect_refused(const kr_test::http_reply& r, const std::string& address) {
        EXPECT_EQ(r.status, 403);
        EXPECT_FALSE(r.reset);
        // The address named whole: followed by the sentence's end, or by
        // the note that a proxy named it.
        const std::string named = "does not admit requests from " + address;
        const std::size_t at = r.body.find(named);
        ASSERT_NE(at, std::string::npos) << r.body;
        const std::string rest = r.body.substr(at + named.size());
        EXPECT_TRUE(rest.rfind(";", 0) == 0 || rest.rfind(" (named by a proxy on this computer", 0) == 0) << r.body;
    }
    // Both passwords set, every address admitted, the clock the test's.
    void protect_both_areas() {
        protect_browsing(browsing_protected_always);
        change([](config_values& v) {
            v.security.config_protected = true;
            v.security.config_username = "admin";
            v.security.config_password = md5_hex("pw");
            v.security.browsing_allowed_ips = {"*"};
            v.security.config_allowed_ips = {"*"};
        });
        context->clock = [this] { return now.load(); };
    }
    static void expect_held(const kr_test::http_reply& r, const std::string& seconds) {
        EXPECT_EQ(r.status, 429) << r.raw;
        EXPECT_EQ(r.header("Retry-After"), seconds);
        const std::string unit = seconds == "1" ? " second," : " seconds,";
        EXPECT_NE(r.body.find("too many wrong passwords came from this address. Wait " + seconds + unit),
                  std::string::npos)
            << r.body;
    }

    std::atomic<pt::datetime> now{740000LL * pt::msecs_per_day};
};

}  // namespace

TEST_F(WebAccess, BrowsingSwitchedOffAnswers404EvenWithCredentials) {
    protect_browsing(browsing_protected_always);
    change([](config_values& v) { v.security.browsing_enabled = false; });
    for (const char* target : {"/browse", "/browse/search?type=audio&find=a", "/browse/search/tracks?album=x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target, basic("anna", "s3cret")).status, 404);
    }
}

TEST_F(WebAccess, AddressListsAdmitOrRefuseWithASentence) {
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"192.168.1.*"};
        v.security.config_allowed_ips = {"10.0.0.7"};
    });
    expect_refused(get("/browse", from("192.168.2.5")), "192.168.2.5");
    EXPECT_EQ(get("/browse", from("192.168.1.77")).status, 200);
    expect_refused(get("/control/status", from("192.168.1.77")), "192.168.1.77");
    EXPECT_EQ(get("/control/status", from("10.0.0.7")).status, 200);
    // The language file needs no address check at all.
    EXPECT_EQ(get("/control/locale?id=en_US", from("192.168.2.5")).status, 200);
    // The default "subnet" admits loopback and refuses another network.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"subnet"}; });
    EXPECT_EQ(get("/browse").status, 200);
    expect_refused(get("/browse", from("203.0.113.9")), "203.0.113.9");
}

TEST_F(WebAccess, BrowsingPasswordModes) {
    protect_browsing(browsing_protected_outside);
    EXPECT_EQ(get("/browse").status, 200);  // the local subnet needs none
    // Forwarded by a proxy here that names nobody (any case, even empty):
    // someone outside, whom "subnet" refuses and "*" asks for the password.
    const kr_test::http_reply unnamed = get("/browse", "x-forwarded-for: \r\n");
    EXPECT_EQ(unnamed.status, 403);
    EXPECT_NE(unnamed.body.find("without naming their client"), std::string::npos) << unnamed.body;
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    expect_challenge(get("/browse", "x-forwarded-for: \r\n"));
    expect_challenge(get("/browse", from("198.51.100.4")));
    EXPECT_EQ(get("/browse", from("198.51.100.4") + basic("anna", "s3cret")).status, 200);

    protect_browsing(browsing_protected_always);
    expect_challenge(get("/browse"));
    for (const std::string& bad : {basic("anna", "wrong"), basic("Anna", "s3cret"), basic("anna", ""),
                                   std::string("Authorization: Bearer abc\r\n")}) {
        SCOPED_TRACE(bad);
        expect_challenge(get("/browse", bad));
    }
    EXPECT_EQ(get("/browse", basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get("/browse", "Authorization: basic  " + basic("anna", "s3cret").substr(21)).status, 200);
}

TEST_F(WebAccess, ControlPasswordSparesOnlyStatusAndTheLanguageFile) {
    change([](config_values& v) {
        v.security.config_protected = true;
        v.security.config_username = "admin";
        v.security.config_password = md5_hex("pw");
    });
    EXPECT_EQ(get("/control/status").status, 200);
    EXPECT_EQ(get("/control/locale").status, 200);
    expect_challenge(get("/control/locales"), administration);
    expect_challenge(get("/control/stop"), administration);
    EXPECT_TRUE(host.calls().empty());
    EXPECT_EQ(get("/control/stop", basic("admin", "pw")).status, 200);
    EXPECT_EQ(host.calls(), std::vector<std::string>{"stop"});
    // A configuration without a password digest lets nobody in.
    change([](config_values& v) { v.security.config_password.clear(); });
    expect_challenge(get("/control/locales", basic("admin", "")), administration);
}

TEST_F(WebAccess, WrongPasswordsHoldOffTheirAddressAndNobodyElse) {
    kr_test::log_file log(log_info);
    protect_both_areas();
    // Behind a reverse proxy on this computer: X-Real-IP names the client.
    const std::string guesser = from("203.0.113.7");
    const std::string owner = from("198.51.100.4");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        expect_challenge(get("/browse", guesser + basic("anna", "guess " + std::to_string(i))));
    }
    // Held: not even the right password is checked, in either area.
    expect_held(get("/browse", guesser + basic("anna", "s3cret")), "1");
    expect_held(get("/control/config", guesser + basic("admin", "pw")), "1");
    expect_held(get("/browse", guesser), "1");
    // What needs no password is served as before.
    EXPECT_EQ(get("/control/status", guesser).status, 200);
    EXPECT_EQ(get("/", guesser).status, 200);
    // The owner on another address: at once, in both areas.
    EXPECT_EQ(get("/browse", owner + basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get("/control/config", owner + basic("admin", "pw")).status, 200);
    expect_challenge(get("/control/config", owner + basic("admin", "typo")), administration);

    // Served again once the hold is over; another wrong one holds it twice
    // as long (the administrator's right password in between leaves the
    // library's count as it is).
    now = now.load() + 1000;
    EXPECT_EQ(get("/control/config", guesser + basic("admin", "pw")).status, 200);
    expect_challenge(get("/browse", guesser + basic("anna", "guess 11")));
    expect_held(get("/browse", guesser + basic("anna", "s3cret")), "2");
    now = now.load() + 1500;
    expect_held(get("/browse", guesser + basic("anna", "s3cret")), "1");
    now = now.load() + 500;
    EXPECT_EQ(get("/control/config", guesser + basic("admin", "pw")).status, 200);

    // One line for the episode; none for each request held off.
    EXPECT_EQ(log.count("Wrong passwords: 10 from 203.0.113.7"), 1) << log.text();
    EXPECT_EQ(log.count("Error 429"), 0) << log.text();  // not "429" alone: a time may hold it
}

TEST_F(WebAccess, WhatABrowserResendsIsNoGuess) {
    protect_both_areas();
    const std::string visitor = from("203.0.113.8");
    // A browser that keeps the library's password sends it to the
    // administration's routes too; one that keeps a stale password sends
    // that with every request.
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        expect_challenge(get("/control/config", visitor + basic("anna", "s3cret")), administration);
        expect_challenge(get("/browse", visitor + basic("anna", "last year's")));
        expect_challenge(get("/browse", visitor));
    }
    EXPECT_EQ(get("/browse", visitor + basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get("/control/config", visitor + basic("admin", "pw")).status, 200);
}

// At home: the server on its LAN address, the guessers and the owner on
// addresses of their own, no proxy. The other addresses of the namespace
// stand for other hosts: this computer's addresses are loopback and the
// server's.
class WebAccessAtHome : public kr_test::on_this_computer<WebAccess> {
protected:
    void SetUp() override {
        on_this_computer::SetUp();
        set_local_address_source([] {
            in_addr a{};
            ::inet_pton(AF_INET, kr_test::own_network_namespace::address, &a);
            return std::vector<uint32_t>{a.s_addr};
        });
    }
    void TearDown() override {
        set_local_address_source(nullptr);
        on_this_computer::TearDown();
    }
    std::vector<std::string> more_addresses() const override {
        std::vector<std::string> hosts{owner, stranger};
        for (int i = 0; i <= 20; ++i) hosts.push_back(guessers(i));
        return hosts;
    }
    static std::string guessers(int i) { return "10.99.0." + std::to_string(100 + i); }
    kr_test::http_reply get_from(const std::string& address, const std::string& target, const std::string& headers) {
        return get_named(address, target,
                         std::string(kr_test::own_network_namespace::address) + ":" + std::to_string(port), headers);
    }
    // The same under a Host of the caller's.
    kr_test::http_reply get_named(const std::string& address, const std::string& target, const std::string& host,
                                  const std::string& headers) {
        kr_test::raw_connection c;
        EXPECT_TRUE(c.connect(port, address, kr_test::own_network_namespace::address));
        EXPECT_TRUE(c.send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers + "\r\n"));
        return c.read_reply();
    }

    const std::string owner = "10.99.0.3";
    // A host of another network.
    const std::string stranger = "192.0.2.50";
    const std::string here = kr_test::own_network_namespace::address;
};

TEST_F(WebAccessAtHome, ManyGuessingHostsAreHeldOffTheOwnerIsServedAtOnce) {
    protect_both_areas();
    const std::string here = kr_test::own_network_namespace::address;
    // The owner's laptop signed in before; this computer's own browser
    // (loopback or its LAN address) never needs to.
    EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
    int checked = 0;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(guessers(i));
        for (int guess = 0; guess < 12; ++guess) {
            // A name of its own in X-Real-IP each time: honoured only from
            // a proxy on this computer.
            const kr_test::http_reply r = get_from(guessers(i), "/control/config",
                                                   basic("admin", std::to_string(i) + "/" + std::to_string(guess)) +
                                                       from("192.0.2." + std::to_string(guess)));
            if (r.status == 401) {
                ++checked;
            } else {
                EXPECT_EQ(r.status, 429) << r.raw;
                EXPECT_FALSE(r.header("Retry-After").empty());
            }
        }
        EXPECT_EQ(get_from(guessers(i), "/control/config", basic("admin", "pw")).status, 429);
        EXPECT_EQ(get_from(guessers(i), "/browse", basic("anna", "s3cret")).status, 429);
        // The owner meanwhile, at the laptop and at this computer.
        EXPECT_EQ(get_from(owner, "/control/config", basic("admin", "pw")).status, 200);
        EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get_from(here, "/control/config", basic("admin", "pw")).status, 200);
        EXPECT_EQ(get("/browse", basic("anna", "s3cret")).status, 200);
    }
    // However many hosts guess, no more are checked than their shared rate.
    EXPECT_EQ(checked, 30);
    // A device that never signed in is told to wait a moment, and why.
    const kr_test::http_reply newcomer = get_from(guessers(20), "/browse", basic("anna", "s3cret"));
    EXPECT_EQ(newcomer.status, 429) << newcomer.raw;
    EXPECT_EQ(newcomer.header("Retry-After"), "2");
    EXPECT_NE(newcomer.body.find("many addresses that have not signed in here are trying passwords. Wait 2 seconds,"),
              std::string::npos)
        << newcomer.body;
    // The guessing over, every host is served again.
    now = now.load() + 60 * 1000;
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(get_from(guessers(i), "/browse", basic("anna", "s3cret")).status, 200);
}

// Behind a reverse proxy on this computer, guessers that name a new
// address (IPv4, or an IPv6 /48) for each wrong password: no more are
// checked than the shared rate, and the owner, who signed in to both areas
// before through the proxy or on the LAN, or sits at this computer, is
// served throughout.
TEST_F(WebAccessAtHome, GuessersCyclingAddressesBehindAProxyGainNothing) {
    protect_both_areas();
    const struct {
        const char* shape;
        std::function<std::string(int)> name;
        std::string owner_outside;
    } shapes[] = {
        {"IPv4", [](int i) { return "10.20." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250); },
         "10.20.0.252"},
        {"IPv6 /48s", [](int i) { return "2001:db8:" + std::to_string(100 + i) + "::1"; }, "2001:db8:107:1::5"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        EXPECT_EQ(get("/browse", from(shape.owner_outside) + basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get("/control/config", from(shape.owner_outside) + basic("admin", "pw")).status, 200);
        EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
        int checked = 0;
        for (int i = 0; i < 300; ++i) {
            const kr_test::http_reply r =
                get("/control/config", from(shape.name(i)) + basic("admin", "guess " + std::to_string(i)));
            if (r.status == 401) ++checked;
            if (i % 50 != 0) continue;
            EXPECT_EQ(get("/control/config", from(shape.owner_outside) + basic("admin", "pw")).status, 200);
            EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
            EXPECT_EQ(get("/control/config", basic("admin", "pw")).status, 200);
        }
        EXPECT_EQ(checked, 30);
        now = now.load() + 60 * 1000;
    }
}

// A typing mistake in both lists shuts out the network, never the owner:
// this computer (loopback and its own address) is still admitted, so the
// lists can be mended in the page, and every other host is told why it is
// refused.
TEST_F(WebAccessAtHome, ListsWithoutAReadableEntryAdmitThisComputerAlone) {
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"10.99.O.2"};
        v.security.config_allowed_ips = {" 10.99.O.2 "};
    });
    for (const char* target : {"/browse", "/control/status", "/control/config"}) {
        SCOPED_TRACE(target);
        expect_refused(get_from(owner, target, ""), owner);
        EXPECT_EQ(get_from(here, target, "").status, 200);
        EXPECT_EQ(get(target).status, 200);
    }
    // One readable entry: the list is what it says.
    change([](config_values& v) { v.security.config_allowed_ips = {"10.99.O.2", "10.99.0.3"}; });
    EXPECT_EQ(get_from(owner, "/control/config", "").status, 200);
    expect_refused(get_from(here, "/control/config", ""), here);
}

// Behind a reverse proxy on this computer, the server on its LAN address:
// the client the proxy names is who asks, never the proxy (this computer).
TEST_F(WebAccessAtHome, AClientNamedByAProxyIsItselfWhateverItsAddress) {
    protect_browsing(browsing_protected_outside);
    change([](config_values& v) {
        v.security.config_protected = true;
        v.security.config_username = "admin";
        v.security.config_password = md5_hex("pw");
        v.security.config_allowed_ips = {"localhost"};
        v.security.browsing_allowed_ips = {"*"};
    });
    const std::string admin = basic("admin", "pw");
    // Administration from this computer only.
    for (const char* client : {"fd00::2", "10.97.1.0", "10.99.0.7"}) {
        SCOPED_TRACE(client);
        expect_refused(get("/control/config", from(client) + admin), client);
    }
    EXPECT_EQ(get("/control/config", admin).status, 200);
    EXPECT_EQ(get_from(kr_test::own_network_namespace::address, "/control/config", admin).status, 200);
    // Named by an address of this computer, the proxy's client is still
    // outside it, and told so.
    for (const std::string& named : {std::string("127.0.0.1"), std::string(kr_test::own_network_namespace::address)}) {
        const kr_test::http_reply through = get("/control/config", from(named) + admin);
        EXPECT_EQ(through.status, 403);
        EXPECT_NE(through.body.find("from " + named + " (named by a proxy on this computer, so from outside it)"),
                  std::string::npos)
            << through.body;
    }
    // Library browsing is free at home only.
    for (const char* client : {"fd00::2", "2001:db8::5", "10.97.1.0", "203.0.113.5"}) {
        SCOPED_TRACE(client);
        expect_challenge(get("/browse", from(client)));
        EXPECT_EQ(get("/browse", from(client) + basic("anna", "s3cret")).status, 200);
    }
    EXPECT_EQ(get("/browse", from("10.99.0.7")).status, 200);
    EXPECT_EQ(get_from(owner, "/browse", "").status, 200);
    // An IPv6 client passes an address list only through "*".
    change([](config_values& v) { v.security.browsing_allowed_ips = {"subnet", "localhost", "*.*.*.*"}; });
    expect_refused(get("/browse", from("fd00::2") + basic("anna", "s3cret")), "fd00::2");
    EXPECT_EQ(get("/browse", from("10.99.0.7")).status, 200);
}

// A refused address is told why in a form a page words in its person's
// language: the reason and the address as problem details to a client that
// asks for them (the pages), the sentence to every other; once the list
// admits the address, it is served.
TEST_F(WebAccessAtHome, ARefusedAddressGetsItsReasonAndAddressAsProblemDetails) {
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"10.99.0.50"};
        v.security.config_allowed_ips = {"10.99.0.50"};
    });
    const std::string problem = "Accept: */*, application/problem+json\r\n";
    struct refused_client {
        const char* sender;  // the peer: owner (at home) or loopback (a proxy)
        const char* named;   // what the proxy names, "" for none
        const char* address;
        const char* reason;
    };
    const refused_client clients[] = {
        {"owner", "", "10.99.0.3", "address_not_admitted"},
        {"proxy", "203.0.113.5", "203.0.113.5", "address_not_admitted_proxied"},
        {"proxy", "fd00::2", "fd00::2", "address_not_admitted_proxied"},
    };
    for (const refused_client& client : clients) {
        for (const char* target : {"/browse?id=M2", "/control/status", "/item?id=M2", "/player/list"}) {
            SCOPED_TRACE(std::string(client.address) + " " + target);
            const std::string named = *client.named != 0 ? from(client.named) : std::string();
            const auto ask = [&](const std::string& accept) {
                return std::string(client.sender) == "owner" ? get_from(owner, target, accept)
                                                             : get(target, named + accept);
            };
            const kr_test::http_reply worded = ask(problem);
            EXPECT_EQ(worded.status, 403) << worded.raw;
            EXPECT_EQ(worded.header("Content-Type"), "application/problem+json") << worded.raw;
            const Json::Value details = kr_test::parse_json(worded.body);
            EXPECT_EQ(details["status"].asInt(), 403);
            EXPECT_EQ(details["reason"].asString(), client.reason);
            EXPECT_EQ(details["values"]["address"].asString(), client.address);
            // The sentence is there too, for a page without words for it.
            EXPECT_NE(details["detail"].asString().find("does not admit requests from " + std::string(client.address)),
                      std::string::npos)
                << worded.body;
            // Without the ask: the sentence as before.
            for (const std::string& accept : {std::string(), std::string("Accept: application/json\r\n")}) {
                const kr_test::http_reply plain = ask(accept);
                expect_refused(plain, client.address);
                EXPECT_EQ(plain.body.find("\"reason\""), std::string::npos) << plain.body;
            }
        }
    }
    // Admitted: served.
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"10.99.0.3", "203.0.113.5"};
        v.security.config_allowed_ips = {"10.99.0.3"};
    });
    EXPECT_EQ(get_from(owner, "/control/status", problem).status, 200);
    EXPECT_EQ(get_from(owner, "/browse?id=M2", problem).status, 200);
    EXPECT_EQ(get("/browse?id=M2", from("203.0.113.5") + problem).status, 200);
}

TEST_F(WebAccessAtHome, AProxyThatNamesNoClientGets400) {
    const std::vector<std::string> values = {
        "X-Real-IP: not-an-address\r\n", "X-Real-IP: localhost\r\n", "X-Real-IP: \r\n",
        "X-Real-IP: 255.255.255.255\r\n", "X-Real-IP: 0.0.0.0\r\n", "X-Real-IP: ::\r\n",
        // Two headers name no one client, even twice the same.
        "X-Real-IP: 203.0.113.9\r\nX-Real-IP: 198.51.100.4\r\n", "X-Real-IP: 203.0.113.9\r\nx-real-ip: 203.0.113.9\r\n",
        // The network and broadcast addresses of this computer's segment,
        // "this network", multicast and the reserved block.
        "X-Real-IP: 10.99.0.255\r\n", "X-Real-IP: 10.99.0.0\r\n", "X-Real-IP: 0.1.2.3\r\n", "X-Real-IP: 224.0.0.1\r\n",
        "X-Real-IP: 239.255.255.250\r\n", "X-Real-IP: 240.0.0.9\r\n", "X-Real-IP: ff02::1\r\n",
        "X-Real-IP: ::ffff:224.0.0.251\r\n",
        // Loopback's network and broadcast addresses.
        "X-Real-IP: 127.0.0.0\r\n", "X-Real-IP: 127.255.255.255\r\n", "X-Real-IP: ::ffff:127.255.255.255\r\n",
        // Beside the lists too.
        "X-Real-IP: not-an-address\r\nX-Forwarded-For: 10.99.0.2\r\n",
        "X-Real-IP: 127.0.0.0\r\nForwarded: for=127.0.0.0\r\n"};
    // Through loopback and through this computer's LAN address alike.
    for (const std::string& proxy : {std::string("127.0.0.1"), here}) {
        for (const std::string& value : values) {
            SCOPED_TRACE(proxy + " " + value);
            const kr_test::http_reply r = get_from(proxy, "/", value);
            EXPECT_EQ(r.status, 400) << r.raw;
            EXPECT_NE(r.body.find("the proxy's X-Real-IP header names no client address"), std::string::npos) << r.body;
        }
    }
    // From any other peer the header means nothing.
    EXPECT_EQ(get_from(owner, "/", "X-Real-IP: not-an-address\r\n").status, 200);
    EXPECT_EQ(get_from(owner, "/", "X-Real-IP: 10.99.0.255\r\nX-Real-IP: 1.2.3.4\r\n").status, 200);
}

// A reverse proxy on this computer that reaches the server by its LAN
// address (proxy_pass http://10.99.0.1) is heard as one through loopback:
// its client is who asks, never this computer; one that it does not name
// is someone outside.
TEST_F(WebAccessAtHome, AProxyOnTheLanAddressGivesItsClientsNoRightsOfThisComputer) {
    const std::string log = tmp.write_file("logs/server.log", "line one\n");
    change([&](config_values& v) {
        v.general.logging_filename = log;
        v.security.browsing_allowed_ips = {"localhost"};
        v.security.config_allowed_ips = {"localhost"};
    });
    const char* const targets[] = {"/control/status", "/utils/log", "/browse"};
    for (const std::string& proxy : {std::string("127.0.0.1"), here}) {
        const struct {
            std::string headers;
            std::string refused;  // as the refusal names it; "": named nobody
        } outside[] = {
            {"X-Real-IP: 203.0.113.9\r\n", "203.0.113.9"},
            {"X-Real-IP: 10.99.0.7\r\n", "10.99.0.7"},
            {"X-Real-IP: " + here + "\r\n", here},
            // Proxy headers that name nobody: the proxy's client is unknown.
            {"X-Forwarded-For: 203.0.113.9\r\n", ""},
            {"X-Forwarded-For: 203.0.113.9, 127.0.0.1\r\n", ""},
            {"Forwarded: for=203.0.113.9;proto=http\r\n", ""},
        };
        for (const auto& c : outside) {
            for (const char* target : targets) {
                SCOPED_TRACE(proxy + " " + c.headers + target);
                const kr_test::http_reply r = get_from(proxy, target, c.headers);
                if (!c.refused.empty()) {
                    expect_refused(r, c.refused);
                    continue;
                }
                // The proxy's own address would not admit its client: the
                // sentence names none, and says what does.
                EXPECT_EQ(r.status, 403);
                EXPECT_NE(r.body.find("forwards without naming their client in X-Real-IP"), std::string::npos)
                    << r.body;
                EXPECT_EQ(r.body.find(proxy), std::string::npos) << r.body;
            }
        }
        // This computer itself.
        for (const char* target : targets) {
            SCOPED_TRACE(proxy + target);
            EXPECT_EQ(get_from(proxy, target, "").status, 200);
        }
    }
    // The default "subnet" admits a client of the LAN that the proxy names,
    // not one of another network nor one it does not name; a pattern that
    // fits the proxy's own address does not either; "*" admits everyone.
    const struct {
        string_list list;
        std::string headers;
        int status;
    } lists[] = {
        {{"subnet"}, "X-Real-IP: 10.99.0.7\r\n", 200},          {{"subnet"}, "X-Real-IP: 203.0.113.9\r\n", 403},
        {{"subnet"}, "X-Forwarded-For: 10.99.0.7\r\n", 403},    {{"10.99.0.*"}, "X-Real-IP: 10.99.0.7\r\n", 200},
        {{"10.99.0.*"}, "X-Forwarded-For: 10.99.0.7\r\n", 403}, {{"*.*.*.*"}, "Forwarded: for=10.99.0.7\r\n", 403},
        {{"*"}, "X-Forwarded-For: 203.0.113.9\r\n", 200},       {{"*"}, "Forwarded: for=203.0.113.9\r\n", 200},
    };
    for (const auto& c : lists) {
        SCOPED_TRACE(c.list.front() + " " + c.headers);
        change([&](config_values& v) { v.security.browsing_allowed_ips = c.list; });
        EXPECT_EQ(get_from(here, "/browse", c.headers).status, c.status);
    }
    // From a host that is not this computer the headers mean nothing but
    // that the request was forwarded: a password where "outside" asks one.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"subnet"}; });
    EXPECT_EQ(get_from(owner, "/browse", "X-Real-IP: 203.0.113.9\r\n").status, 200);
    expect_refused(get_from(owner, "/control/status", "X-Real-IP: 127.0.0.1\r\n"), owner);
    protect_browsing(browsing_protected_outside);
    EXPECT_EQ(get_from(owner, "/browse", "").status, 200);
    expect_challenge(get_from(owner, "/browse", "X-Forwarded-For: 10.99.0.3\r\n"));
}

// A proxy told to set X-Forwarded-For (or Forwarded) alone passes on the
// X-Real-IP its client sent: where a list is present, X-Real-IP names the
// client only as the address the nearest proxy appended to it (the last
// entry, the last element's "for"), which no client can choose; else the
// client is unnamed. Under the default "subnet", a LAN client named so is
// served, an outside one is refused by its address, and an unnamed one as
// such.
TEST_F(WebAccessAtHome, XRealIpNamesTheClientOnlyAsTheAddressTheProxyAppended) {
    const std::string log = tmp.write_file("logs/server.log", "line one\n");
    change([&](config_values& v) { v.general.logging_filename = log; });
    const std::string unnamed;      // expected: refused as unnamed
    const std::string lan = "lan";  // expected: served as a host of the LAN
    const struct {
        std::string headers;
        std::string client;
    } cases[] = {
        // X-Forwarded-For alone ($proxy_add_x_forwarded_for): an outside
        // client's forged X-Real-IP, with or without a forged list before
        // what the proxy appends, on its line or on one of its own.
        {"X-Real-IP: 10.99.0.200\r\nX-Forwarded-For: 192.0.2.50\r\n", unnamed},
        {"X-Real-IP: 10.99.0.200\r\nX-Forwarded-For: 10.99.0.200, 192.0.2.50\r\n", unnamed},
        {"X-Real-IP: 10.99.0.200\r\nX-Forwarded-For: 10.99.0.200\r\nX-Forwarded-For: 192.0.2.50\r\n", unnamed},
        {"X-Real-IP: 10.99.0.200\r\nForwarded: for=10.99.0.200\r\nX-Forwarded-For: 192.0.2.50\r\n", unnamed},
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: 10.99.0.2,\r\n", unnamed},
        // ... and a client that names its own address there.
        {"X-Real-IP: 192.0.2.50\r\nX-Forwarded-For: 192.0.2.50\r\n", "192.0.2.50"},
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: 10.99.0.200\r\nX-Forwarded-For: 10.99.0.2\r\n", lan},
        // Both headers set by the proxy; a Forwarded the client sent makes
        // it unknown.
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: 10.99.0.200, 10.99.0.2\r\n", lan},
        {"X-Real-IP: 192.0.2.50\r\nX-Forwarded-For: 10.99.0.200, 192.0.2.50\r\n", "192.0.2.50"},
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: 10.99.0.2\r\nForwarded: for=10.99.0.200\r\n", unnamed},
        // X-Real-IP alone; beside a list the client sent, unknown.
        {"X-Real-IP: 10.99.0.2\r\n", lan},
        {"X-Real-IP: 192.0.2.50\r\nX-Forwarded-For: 10.99.0.200\r\n", unnamed},
        // Forwarded, read as the list it is: quoted commas, ports, any case
        // of "for"; a quotation mark the client leaves open hides nothing.
        {"X-Real-IP: 10.99.0.200\r\nForwarded: for=10.99.0.200, for=192.0.2.50;proto=http\r\n", unnamed},
        {"X-Real-IP: 10.99.0.200\r\nForwarded: for=10.99.0.200;x=\", for=192.0.2.50\r\n", unnamed},
        {"X-Real-IP: 10.99.0.200\r\nForwarded: x=\"\\\", for=10.99.0.200\r\n", unnamed},
        {"X-Real-IP: 10.99.0.2\r\nForwarded: for=10.99.0.200;by=\"a, b\", For=\"10.99.0.2:4711\";proto=http\r\n", lan},
        {"X-Real-IP: 10.99.0.2\r\nForwarded: for=10.99.0.2, proto=http\r\n", unnamed},
        {"X-Real-IP: 10.99.0.2\r\nForwarded: for=10.99.0.2;for=10.99.0.2\r\n", unnamed},
        {"X-Real-IP: 10.99.0.2\r\nForwarded: for=_hidden\r\n", unnamed},
        {"X-Real-IP: 10.99.0.2\r\nForwarded: for=unknown\r\n", unnamed},
        // Addresses compare as addresses, whatever their form.
        {"X-Real-IP: ::ffff:10.99.0.2\r\nX-Forwarded-For: 10.99.0.2\r\n", lan},
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: ::FFFF:10.99.0.2\r\nForwarded: for=\"[::ffff:10.99.0.2]:80\"\r\n",
         lan},
        {"X-Real-IP: 10.99.0.2\r\nX-Forwarded-For: 10.99.0.2:5123\r\n", lan},
        {"X-Real-IP: fd00::2\r\nX-Forwarded-For: fd00:0:0::2\r\nForwarded: for=\"[FD00::2]:4711\"\r\n", "fd00::2"},
        {"X-Real-IP: fd00::2\r\nX-Forwarded-For: [fd00::2]:4711\r\n", "fd00::2"},
        {"X-Real-IP: fd00::2\r\nForwarded: for=\"[fd00::3]\"\r\n", unnamed},
    };
    for (const std::string& proxy : {std::string("127.0.0.1"), here}) {
        for (const auto& c : cases) {
            for (const char* target : {"/control/status", "/utils/log", "/browse"}) {
                SCOPED_TRACE(proxy + " " + c.headers + target);
                const kr_test::http_reply r = get_from(proxy, target, c.headers);
                if (c.client == lan) {
                    EXPECT_EQ(r.status, 200) << r.raw;
                } else if (c.client.empty()) {
                    EXPECT_EQ(r.status, 403) << r.raw;
                    EXPECT_NE(r.body.find("forwards without naming their client"), std::string::npos) << r.body;
                } else {
                    expect_refused(r, c.client);
                }
            }
        }
    }
}

// A proxy that reaches the server by an address added to this computer just
// now is known as this computer at once: its clients are who it names,
// never hosts of the LAN by the proxy's address.
TEST_F(WebAccessAtHome, AProxyOnAnAddressAddedJustNowIsKnownAtOnce) {
    set_local_address_source(nullptr);  // this computer's addresses as the kernel has them
    EXPECT_EQ(get_from(here, "/browse", "").status, 200);
    for (int i = 0; i < 3; ++i) {
        const std::string added = "10.99.0." + std::to_string(60 + i);
        SCOPED_TRACE(added);
        ASSERT_TRUE(net->add_address(added));
        const kr_test::http_reply unknown = get_from(added, "/browse", "X-Forwarded-For: 192.0.2.50\r\n");
        EXPECT_EQ(unknown.status, 403) << unknown.raw;
        expect_refused(get_from(added, "/control/status", "X-Real-IP: 192.0.2.50\r\n"), "192.0.2.50");
        EXPECT_EQ(get_from(added, "/browse", "X-Real-IP: 10.99.0.7\r\n").status, 200);
    }
}

// Under a name that is not the server's, as under its own, the address
// lists come first: a refused address cannot learn by its answers which
// password is right, and its guesses count for nothing.
TEST_F(WebAccessAtHome, ARefusedAddressIsRefusedUnderAnyNameItsPasswordsUnread) {
    protect_both_areas();
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"subnet"};
        v.security.config_allowed_ips = {"subnet"};
    });
    const std::string foreign = "foo.example";
    const struct {
        const char* target;
        std::string right;
        std::string wrong;
    } routes[] = {
        {"/browse", basic("anna", "s3cret"), basic("anna", "guess")},
        {"/control/config", basic("admin", "pw"), basic("admin", "guess")},
        {"/utils/is_subnet", basic("admin", "pw"), basic("admin", "guess")},
    };
    for (const auto& r : routes) {
        for (const std::string& credentials : {r.right, r.wrong, std::string()}) {
            SCOPED_TRACE(std::string(r.target) + " " + credentials);
            expect_refused(get_named(stranger, r.target, foreign, credentials), stranger);
            expect_refused(get_from(stranger, r.target, credentials), stranger);
        }
    }
    for (int i = 0; i < 20; ++i) {
        expect_refused(get_named(stranger, "/control/config", foreign, basic("admin", std::to_string(i))), stranger);
    }
    // Once admitted, the host starts with a clean slate; the owner is
    // served under that name all along.
    EXPECT_EQ(get_named(owner, "/control/config", foreign, basic("admin", "pw")).status, 200);
    change([](config_values& v) { v.security.config_allowed_ips = {"*"}; });
    EXPECT_EQ(get_named(stranger, "/control/config", foreign, basic("admin", "pw")).status, 200);
    expect_challenge(get_named(stranger, "/control/config", foreign, basic("admin", "typo")), administration);
    EXPECT_EQ(get_named(stranger, "/control/config", foreign, basic("admin", "pw")).status, 200);
    // Without a password guarding the route, another name is still 421
    // for an admitted address, and 403 for a refused one.
    change([](config_values& v) { v.security.config_protected = false; });
    EXPECT_EQ(get_named(stranger, "/control/config", foreign, "").status, 421);
    change([](config_values& v) { v.security.config_allowed_ips = {"subnet"}; });
    expect_refused(get_named(stranger, "/control/config", foreign, ""), stranger);
}

TEST_F(WebAccessAtHome, WrongPasswordsThroughAProxyHoldOffOnlyTheirSender) {
    kr_test::log_file log(log_info);
    protect_both_areas();
    for (const char* guesser : {"fd00::3", "10.97.1.0"}) {
        SCOPED_TRACE(guesser);
        for (int i = 0; i < 12; ++i) get("/browse", from(guesser) + basic("anna", "guess " + std::to_string(i)));
        expect_held(get("/browse", from(guesser) + basic("anna", "s3cret")), "1");
        // The owner at the server's own browser, on the LAN, and elsewhere.
        EXPECT_EQ(get("/browse", basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get("/control/config", basic("admin", "pw")).status, 200);
        EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get("/browse", from("fd00:0:0:1::5") + basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get("/browse", from("10.97.1.1") + basic("anna", "s3cret")).status, 200);
    }
    // An IPv6 host is its /64.
    expect_held(get("/control/config", from("fd00::4:5") + basic("admin", "pw")), "1");
    // Served again once the hold is over.
    now = now.load() + 1000;
    EXPECT_EQ(get("/browse", from("fd00::3") + basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get("/control/config", from("10.97.1.0") + basic("admin", "pw")).status, 200);
    EXPECT_EQ(log.count("Wrong passwords: 10 from fd00::/64"), 1) << log.text();
    EXPECT_EQ(log.count("Wrong passwords: 10 from 10.97.1.0 "), 1) << log.text();
}

// Someone given the library's password guesses the administrator's: from
// LAN hosts that each sign in to the library, and from one address after
// another of one IPv6 /64. Signing in to the library frees nothing for the
// administrator's password: the hosts share the rate of addresses that
// have not signed in to the administration, the /64 is one client. The
// owner, signed in to both areas, and this computer are served throughout.
TEST_F(WebAccessAtHome, TheLibrarysPasswordOpensNoGuessingOfTheAdministrators) {
    protect_both_areas();
    EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get_from(owner, "/control/config", basic("admin", "pw")).status, 200);
    const auto owner_served = [&] {
        EXPECT_EQ(get_from(owner, "/control/config", basic("admin", "pw")).status, 200);
        EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
        EXPECT_EQ(get_from(here, "/control/config", basic("admin", "pw")).status, 200);
    };
    const struct {
        const char* shape;
        int hosts;
        int guesses;  // each
        std::function<kr_test::http_reply(int, const std::string&, const std::string&)> ask;
        int checked;
    } shapes[] = {
        {"20 LAN hosts", 20, 12,
         [&](int i, const std::string& target, const std::string& credentials) {
             return get_from(guessers(i), target, credentials);
         },
         30},
        {"300 addresses of one /64 through the proxy", 300, 1,
         [&](int i, const std::string& target, const std::string& credentials) {
             char address[40];
             std::snprintf(address, sizeof address, "2001:db8:5:6::%x", 1 + i);
             return get(target, from(address) + credentials);
         },
         10},
    };
    int guess = 0;
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.shape);
        int checked = 0;
        for (int i = 0; i < shape.hosts; ++i) {
            const int signed_in = shape.ask(i, "/browse", basic("anna", "s3cret")).status;
            EXPECT_TRUE(signed_in == 200 || signed_in == 429) << signed_in;
            for (int g = 0; g < shape.guesses; ++g) {
                const kr_test::http_reply r =
                    shape.ask(i, "/control/config", basic("admin", "guess " + std::to_string(++guess)));
                if (r.status == 401) {
                    ++checked;
                } else {
                    EXPECT_EQ(r.status, 429) << r.raw;
                }
            }
            if (i % 10 == 0) owner_served();
        }
        EXPECT_EQ(checked, shape.checked);
        owner_served();
        now = now.load() + 60 * 1000;
    }
}

// An address held off for its wrong administrator's passwords stays held,
// and its episode goes on, however many addresses sign in meanwhile and
// push it out of those that signed in; the administrator's right password,
// once the hold is over, starts its count afresh.
TEST_F(WebAccessAtHome, AHoldOutlastsSignInsOfOtherAddresses) {
    protect_both_areas();
    const std::string guesser = guessers(0);
    EXPECT_EQ(get_from(guesser, "/browse", basic("anna", "s3cret")).status, 200);
    now = now.load() + 20 * 60 * 1000;  // its sign-in no longer in use: the next ones push it out
    // The owner's laptop, in use, is pushed out by none.
    EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
    EXPECT_EQ(get_from(owner, "/control/config", basic("admin", "pw")).status, 200);
    for (int i = 0; i < 10; ++i) {
        expect_challenge(get_from(guesser, "/control/config", basic("admin", "guess " + std::to_string(i))),
                         administration);
    }
    expect_held(get_from(guesser, "/control/config", basic("admin", "pw")), "1");
    // 257 sign-ins to the library, through the proxy and on the LAN.
    for (int i = 0; i < 257; ++i) {
        const std::string address = "10.20." + std::to_string(i / 200) + "." + std::to_string(1 + i % 200);
        ASSERT_EQ(get("/browse", from(address) + basic("anna", "s3cret")).status, 200) << address;
    }
    for (int i = 1; i <= 20; ++i) {
        EXPECT_EQ(get_from(guessers(i), "/browse", basic("anna", "s3cret")).status, 200);
        get_from(guessers(i), "/control/config", basic("admin", "guess"));  // the shared rate spent
    }
    EXPECT_EQ(get_from(guessers(20), "/control/config", basic("admin", "pw")).status, 429);
    EXPECT_EQ(get_from(owner, "/control/config", basic("admin", "pw")).status, 200);
    EXPECT_EQ(get_from(owner, "/browse", basic("anna", "s3cret")).status, 200);
    expect_held(get_from(guesser, "/control/config", basic("admin", "pw")), "1");
    expect_held(get_from(guesser, "/browse", basic("anna", "s3cret")), "1");
    now = now.load() + 60 * 1000;  // its hold over, the shared rate filled again
    expect_challenge(get_from(guesser, "/control/config", basic("admin", "guess 10")), administration);
    expect_held(get_from(guesser, "/control/config", basic("admin", "pw")), "2");
    now = now.load() + 2000;
    EXPECT_EQ(get_from(guesser, "/control/config", basic("admin", "pw")).status, 200);
    expect_challenge(get_from(guesser, "/control/config", basic("admin", "typo")), administration);
    EXPECT_EQ(get_from(guesser, "/control/config", basic("admin", "pw")).status, 200);
}

// A hold is for guessers: once it is over, the right password of an area
// starts that area's count afresh (a typo after it is a typo, not the next
// step of the hold), and leaves the other area's as it is. So for the
// owner's laptop, this computer and a client through the proxy.
TEST_F(WebAccessAtHome, ARightPasswordStartsItsAreaAfreshAndOnlyIts) {
    protect_both_areas();
    const struct {
        const char* client;
        std::function<kr_test::http_reply(const std::string&, const std::string&)> ask;
    } clients[] = {
        {"the laptop", [&](const std::string& t, const std::string& c) { return get_from(owner, t, c); }},
        {"this computer", [&](const std::string& t, const std::string& c) { return get_from(here, t, c); }},
        {"through the proxy", [&](const std::string& t, const std::string& c) { return get(t, from("fd00::7") + c); }},
    };
    const std::string library = "/browse", administration_route = "/control/config";
    const std::string library_right = basic("anna", "s3cret"), administration_right = basic("admin", "pw");
    int guess = 0;
    for (const auto& c : clients) {
        SCOPED_TRACE(c.client);
        const auto wrong = [&](const std::string& target) {
            const kr_test::http_reply r = c.ask(target, basic("x", "guess " + std::to_string(++guess)));
            EXPECT_EQ(r.status, 401) << r.raw;
        };
        // Held by its library typos, longer each time: 1, 2, 4 s.
        for (int i = 0; i < 10; ++i) wrong(library);
        expect_held(c.ask(administration_route, administration_right), "1");
        for (const char* seconds : {"2", "4"}) {
            now = now.load() + 5000;
            wrong(library);
            expect_held(c.ask(library, library_right), seconds);
        }
        now = now.load() + 5000;
        EXPECT_EQ(c.ask(library, library_right).status, 200);
        // Typos after it are typos again.
        for (int i = 0; i < 9; ++i) {
            wrong(library);
            EXPECT_EQ(c.ask(library, library_right).status, 200);
        }
        // A quarter of an hour on, the library's typos are forgotten. The
        // administration's count goes on past the library's right
        // password, and starts afresh with its own.
        now = now.load() + 15 * 60 * 1000;
        for (int i = 0; i < 10; ++i) wrong(administration_route);
        expect_held(c.ask(library, library_right), "1");
        now = now.load() + 1000;
        EXPECT_EQ(c.ask(library, library_right).status, 200);
        wrong(administration_route);
        expect_held(c.ask(administration_route, administration_right), "2");
        now = now.load() + 2000;
        EXPECT_EQ(c.ask(administration_route, administration_right).status, 200);
        // A quarter of an hour on, the hold's length is forgotten too.
        now = now.load() + 15 * 60 * 1000;
        for (int i = 0; i < 10; ++i) wrong(administration_route);
        expect_held(c.ask(administration_route, administration_right), "1");
        now = now.load() + 1000;
        EXPECT_EQ(c.ask(administration_route, administration_right).status, 200);
        wrong(administration_route);
        EXPECT_EQ(c.ask(administration_route, administration_right).status, 200);
        now = now.load() + 60 * 1000;
    }
}

// The administrator's password sent to a library route is one more wrong
// password there: it signs nobody in and is counted like any other, so the
// library's routes tell nothing about it.
TEST_F(WebAccessAtHome, ALibraryRouteTakesTheAdministratorsPasswordForAWrongOne) {
    protect_both_areas();
    for (int i = 0; i < 9; ++i) expect_challenge(get_from(guessers(0), "/browse", basic("x", std::to_string(i))));
    expect_challenge(get_from(guessers(0), "/browse", basic("admin", "pw")));
    expect_held(get_from(guessers(0), "/control/config", basic("admin", "pw")), "1");
}

TEST_F(WebAccess, ATokenOpensItsObjectOnlyToTheClientThatAskedForIt) {
    protect_browsing(browsing_protected_always);
    change([](config_values& v) { v.security.browsing_allowed_ips = {"*"}; });
    const std::string sos = std::to_string(lib.rows["SOS"]);
    const kr_test::http_reply r = get("/token?id=" + sos, from("fd00::2") + basic("anna", "s3cret"));
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string with_token = "/download/sos.mp3?id=" + sos + "&token=" + r.body;
    EXPECT_EQ(get(with_token, from("fd00::2")).status, 200);
    for (const std::string& other : {from("fd00::9"), from("2001:db8::2"), std::string()}) {
        SCOPED_TRACE(other);
        expect_challenge(get(with_token, other));
    }
}

TEST_F(WebAccess, StateChangingRequestsFromOtherSitesAre403) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string browser = "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0 Safari/537.36\r\n";
    const struct {
        std::string headers;
        int status;
    } cases[] = {
        {"", 200},  // programs send neither header
        {"Origin: http://" + own + "\r\n", 200},
        {"Origin: HTTP://" + own + "\r\nReferer: http://evil.example/\r\n", 200},  // Origin decides
        {"Referer: http://" + own + "/index.html\r\n", 200},
        {"Origin: http://evil.example\r\n", 403},
        {"Origin: null\r\n", 403},
        {"Origin: http://127.0.0.1:1\r\n", 403},
        {"Referer: http://evil.example/" + own + "\r\n", 403},
        {"Referer: http://" + own + "@evil.example/\r\n", 403},
        // Browsers name the kind of site on every request, also where a
        // page sends no Origin and no Referer ("no-referrer").
        {"Sec-Fetch-Site: cross-site\r\n", 403},
        {"Sec-Fetch-Site: same-site\r\n", 403},
        {"Sec-Fetch-Site: same-origin\r\n", 200},
        {"Sec-Fetch-Site: none\r\n", 200},
        {"Sec-Fetch-Site: same-origin\r\nOrigin: http://evil.example\r\n", 403},
        // A browser on a LAN address sends no Fetch Metadata, and a page
        // may send no Origin or Referer: only proof of the page passes.
        {browser, 403},
        {browser + "X-Requested-With: XMLHttpRequest\r\n", 200},
        {browser + "Origin: http://" + own + "\r\n", 200},
        {browser + "Referer: http://" + own + "/index.html\r\n", 200},
        {browser + "Sec-Fetch-Site: same-origin\r\n", 200},
        {browser + "Origin: http://evil.example\r\nX-Requested-With: XMLHttpRequest\r\n", 403},
        {"User-Agent: VLC/3.0.18 LibVLC/3.0.18\r\n", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        const int scans = crawlers.started;
        // get_request writes "Host: 127.0.0.1": name the port as a browser does.
        const kr_test::http_reply r =
            kr_test::http_exchange(port, "GET /control/scan HTTP/1.1\r\nHost: " + own + "\r\n" + c.headers + "\r\n");
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_EQ(crawlers.started - scans, c.status == 200 ? 1 : 0);  // the scan restarts the crawler
    }
    // The request that emptied the library from a page of another site.
    const int scans = crawlers.started;
    const kr_test::http_reply r = kr_test::http_exchange(
        port, "GET /control/db/media/delete HTTP/1.1\r\nHost: " + own + "\r\nSec-Fetch-Site: cross-site\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(row("SOS").title, "SOS");
    EXPECT_EQ(crawlers.started, scans);
    // Reading routes are not affected.
    EXPECT_EQ(get("/control/status", "Sec-Fetch-Site: cross-site\r\n").status, 200);
    EXPECT_EQ(get("/control/status", "Origin: http://evil.example\r\n").status, 200);
    EXPECT_EQ(get("/browse", "Origin: http://evil.example\r\n").status, 200);
}

TEST(WebAccessText, AuthoritiesOfOriginsAndHosts) {
    const struct {
        const char* value;
        const char* authority;
    } origins[] = {
        {"http://Box:8000", "box:8000"},
        {"http://box:80", "box"},
        {"https://box:443/a", "box"},
        {"https://box:80", "box:80"},
        {"http://user:pw@box:9/x?y", "box:9"},
        {"null", ""},
        {"", ""},
        {"://box", ""},
        {"http://[::1]:8080/", "[::1]:8080"},
    };
    for (const auto& o : origins) {
        SCOPED_TRACE(o.value);
        EXPECT_EQ(origin_authority(o.value), o.authority);
    }
    EXPECT_EQ(host_authority("Box:80"), "box");
    EXPECT_EQ(host_authority("box:8080"), "box:8080");
}
