// Address lists and Basic authentication.
#include "http/access_control.h"

#include <arpa/inet.h>

#include <initializer_list>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "http/http_utils.h"

namespace {

// Converts dotted IPv4 text to a 32-bit address in network byte order, as inet_pton stores it.
// Text that does not parse leaves the zero-initialised address, so the result is 0.
uint32_t addr(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

class AccessControl : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_address_source([] { return std::vector<uint32_t>{addr("192.168.1.10"), addr("10.1.2.3")}; });
    }
    void TearDown() override {
        set_local_address_source(nullptr);
        set_external_address_source(nullptr);
    }
};

struct context_fixture {
    explicit context_fixture(pt::ipaddress peer) : ctx(socket, req, pt::ipaddress(127, 0, 0, 1), 80, peer, 40000) {}
    std::unique_ptr<http_socket> socket = std::make_unique<http_socket>();
    http_request req;
    http_request_context ctx;
};

}  // namespace

TEST_F(AccessControl, AddressLists) {
    // Each case gives a ";"-separated list, a client address, and whether is_ip_allowed admits it
    // with no external address.
    struct {
        const char* list;
        const char* ip;
        bool allowed;
    } cases[] = {
        {"192.168.1.*", "192.168.1.77", true},
        {"192.168.1.*", "192.168.2.1", false},
        {"*.*.*.*", "8.8.4.4", true},
        {"*", "8.8.4.4", true},
        {"10.*.*", "10.0.0.1", false},
        {"192.168..1", "192.168.0.1", false},
        {"", "8.8.8.8", true},
        {"garbage;192.168.1.5", "192.168.1.5", true},
        {"localhost", "127.0.0.1", true},
        {"LocalHost", "192.168.1.10", true},
        {"localhost", "10.1.2.3", true},
        {"localhost", "192.168.1.11", false},
        {"subnet", "192.168.1.11", true},
        {"Subnet", "10.1.2.200", true},
        {"subnet", "127.0.0.1", true},
        {"subnet", "192.168.2.11", false},
        {"subnet", "203.0.113.7", false},
        {"192.168.2.*;subnet", "192.168.2.9", true},
        {" 192.168.2.* ; SubNet ", "192.168.1.11", true},
        // A typing mistake matches nothing, never what its digits begin.
        {"10.99.0.1x", "10.99.0.1", false},
        {"192.168.001.5x;10.1.2.3", "192.168.1.5", false},
        // A list with no entry that reads admits this computer alone.
        {"10.99.O.2", "127.0.0.1", true},
        {"10.99.O.2", "192.168.1.10", true},
        {"10.99.O.2;garbage", "10.1.2.3", true},
        {"10.99.O.2", "192.168.1.11", false},
        {"10.99.O.2;10.99.0.2", "127.0.0.1", false},
        {"10.99.O.2;10.99.0.2", "10.99.0.2", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_ip_allowed(c.ip, str_utils::split(c.list, ";"), ""), c.allowed) << c.list << " " << c.ip;
    }
    // The server's own public address counts as local for "subnet" only,
    // and only as a literal address.
    EXPECT_TRUE(is_ip_allowed("203.0.113.7", {"subnet"}, "203.0.113.7"));
    // A public address equal to the client widens "subnet" only; "localhost" still refuses it.
    EXPECT_FALSE(is_ip_allowed("203.0.113.7", {"localhost"}, "203.0.113.7"));
    // An external address given as a name adds nothing, so loopback stays outside "10.*.*.*".
    EXPECT_FALSE(is_ip_allowed("127.0.0.1", {"10.*.*.*"}, "localhost"));
}

// The list as address sets (the SSDP socket's filter admits by them)
// allows exactly the addresses is_ip_allowed allows, over generated lists.
TEST_F(AccessControl, AddressSetsAllowWhatTheListAllows) {
    // Each shape gives a list and the number of masks allowed_ip_masks returns, or -1 where it
    // returns no set, which stands for every address.
    struct {
        const char* list;
        int sets;  // -1: every address
    } shapes[] = {
        {"", -1},
        {"*", -1},
        {"*.*.*.*", -1},
        {"subnet;*", -1},
        // Nothing reads: loopback and this computer's two addresses.
        {"garbage;10.*.*;1.2.3.256", 3},
        {"10.99.0.1x", 3},
        // loopback and the two /24 of this computer; its own addresses are
        // in them.
        {"localhost;subnet", 3},
        {"10.*.*.*;10.1.*.*;10.*.*.5", 1},
        {"192.168.1.5;192.168.001.5x", 1},
    };
    for (const auto& s : shapes) {
        const auto sets = allowed_ip_masks(str_utils::split(s.list, ";"), "");
        EXPECT_EQ(sets ? static_cast<int>(sets->size()) : -1, s.sets) << s.list;
    }

    // The fixed seed 57 repeats the same 3000 rounds on every run, so a reported list can be
    // reproduced.
    std::mt19937 random(57);
    // Chooses one of the given strings by random() modulo their count.
    auto pick = [&](std::initializer_list<const char*> from) {
        return std::string(*(from.begin() + random() % from.size()));
    };
    // Parts mix wildcards, leading zeros, out-of-range and non-numeric text, so generated entries
    // hit both readable and unreadable patterns.
    auto part = [&] {
        return pick({"*", "192", "168", "1", "10", "2", "3", "127", "0", "01", "1x", "256", "x", "255"});
    };
    // First octets 192, 10, 127 and 203 cover both of this computer's networks, loopback and the
    // external candidate, so many generated patterns match something.
    auto address = [&] {
        std::string a = pick({"192", "10", "127", "203"});
        for (int i = 0; i < 3; ++i) a += "." + pick({"0", "1", "2", "3", "10", "168", "113", "255"});
        return a;
    };
    // Each round builds 0 to 3 entries: one in six is a keyword, "*", garbage or empty; one in six
    // has three parts; the rest have four.
    for (int round = 0; round < 3000; ++round) {
        string_list list;
        const int entries = static_cast<int>(random() % 4);
        for (int e = 0; e < entries; ++e) {
            switch (random() % 6) {
                case 0:
                    list.push_back(pick({"localhost", "SUBNET", "*", "garbage", ""}));
                    break;
                case 1:
                    list.push_back(part() + "." + part() + "." + part());
                    break;
                default:
                    list.push_back(part() + "." + part() + "." + part() + "." + part());
                    break;
            }
        }
        // The external address is empty, a literal address, or a name, so rounds cover each way
        // "subnet" can treat it.
        const std::string external = pick({"", "203.0.113.7", "10.2.3.4", "name.example"});
        const auto sets = allowed_ip_masks(list, external);
        for (int a = 0; a < 40; ++a) {
            const std::string dotted = address();
            const pt::ipaddress ip(addr(dotted.c_str()));
            // No set means every address is admitted; otherwise an address is in when any one mask
            // matches it.
            bool in_sets = !sets;
            if (sets) {
                for (const pt::ipmask& m : *sets) in_sets = in_sets || m.matches(ip);
            }
            // ASSERT stops the test at the first disagreement and prints the list, the external
            // address and the client address needed to reproduce it.
            ASSERT_EQ(in_sets, is_ip_allowed(ip, list, external))
                << str_utils::join(list, ";") << " (external " << external << ") " << dotted;
        }
    }
}

TEST_F(AccessControl, ClientAddressAndXRealIp) {
    {
        // From a local reverse proxy the named client counts.
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        // The peer is loopback, so the header's address is the one reported and checked.
        f.req.headers["x-real-ip"] = "192.168.1.9";
        EXPECT_EQ(f.ctx.get_client_ip_text(), "192.168.1.9");
        EXPECT_NO_THROW(check_client_ip(f.ctx, {"192.168.1.*"}));
        EXPECT_THROW(check_client_ip(f.ctx, {"localhost"}), http_invalid_ip_exception);
    }
    {
        // A client the proxy names by this computer's address is still
        // outside it: "*" or a pattern that fits admits it, "localhost" and
        // "subnet" do not, and nothing takes it for this computer.
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        f.req.headers["x-real-ip"] = "127.0.0.1";
        EXPECT_EQ(f.ctx.get_client_ip_text(), "127.0.0.1");
        EXPECT_EQ(f.ctx.get_client_ip(), pt::ipnone);
        EXPECT_THROW(check_client_ip(f.ctx, {"localhost"}), http_invalid_ip_exception);
        EXPECT_THROW(check_client_ip(f.ctx, {"subnet"}), http_invalid_ip_exception);
        // The spaced " * " entry still admits everyone, whatever "subnet" decided.
        EXPECT_NO_THROW(check_client_ip(f.ctx, {"subnet", " * "}));
        EXPECT_NO_THROW(check_client_ip(f.ctx, {"127.0.*.*"}));
    }
    {
        // Any other peer cannot claim an address.
        context_fixture f(pt::ipaddress(192, 168, 7, 7));
        f.req.headers["x-real-ip"] = "127.0.0.1";
        // A non-loopback peer's header is ignored; the peer's own address is reported.
        EXPECT_EQ(f.ctx.get_client_ip_text(), "192.168.7.7");
        EXPECT_THROW(check_client_ip(f.ctx, {"localhost"}), http_invalid_ip_exception);
    }
    {
        // A network's first address is a host of a wider network: taken as
        // given, never as the proxy.
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        f.req.headers["x-real-ip"] = "10.97.1.0";
        EXPECT_EQ(f.ctx.get_client_ip_text(), "10.97.1.0");
        EXPECT_NO_THROW(check_client_ip(f.ctx, {"10.97.1.*"}));
        EXPECT_THROW(check_client_ip(f.ctx, {"localhost"}), http_invalid_ip_exception);
    }
    // Named by a proxy, an IPv6 client is itself: no IPv4 address, and in
    // the address lists only "*" (or an empty list) admits it.
    for (const char* value : {"fd00::2", "::1", "2001:DB8::7"}) {
        SCOPED_TRACE(value);
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        f.req.headers["x-real-ip"] = value;
        EXPECT_TRUE(f.ctx.client().is_ipv6());
        EXPECT_TRUE(f.ctx.client().proxied);
        EXPECT_EQ(f.ctx.get_client_ip(), pt::ipnone);
        // "*.*.*.*" is an IPv4 pattern and refuses an IPv6 client, as the bare "*" does not. Both
        // check functions are held to this.
        for (const char* refusing : {"localhost", "subnet", "*.*.*.*", "127.*.*.*", "255.255.255.255"}) {
            EXPECT_THROW(check_client_ip(f.ctx, {refusing}), http_invalid_ip_exception) << refusing;
            EXPECT_THROW(check_allowed_ip(f.ctx, {refusing}), http_invalid_ip_exception) << refusing;
        }
        EXPECT_NO_THROW(check_client_ip(f.ctx, {"localhost", "*"}));
        EXPECT_NO_THROW(check_allowed_ip(f.ctx, {}));
        // With no IPv4 value, neither helper counts the client as local or as this computer.
        EXPECT_FALSE(is_local_subnet(f.ctx.get_client_ip()));
        EXPECT_FALSE(is_own_address(f.ctx.get_client_ip()));
    }
    {
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        f.req.headers["x-real-ip"] = "2001:DB8::7";
        // The reported IPv6 text is lowercased.
        EXPECT_EQ(f.ctx.get_client_ip_text(), "2001:db8::7");
        // An IPv4 client of a dual-stack proxy.
        context_fixture g(pt::ipaddress(127, 0, 0, 1));
        // An IPv4-mapped IPv6 value unwraps to dotted IPv4, which then matches IPv4 patterns.
        g.req.headers["x-real-ip"] = "::ffff:192.168.1.9";
        EXPECT_EQ(g.ctx.get_client_ip_text(), "192.168.1.9");
        EXPECT_NO_THROW(check_client_ip(g.ctx, {"192.168.1.*"}));
    }
    // What names no client at all leaves it unknown: no list admits it
    // (the server answers 400 before any list is read).
    for (const char* value : {"not-an-address", "localhost", "255.255.255.255", "0.0.0.0", "::", "", "fe80::1%eth0",
                              "10.0.0.1, 10.0.0.2"}) {
        SCOPED_TRACE(value);
        context_fixture f(pt::ipaddress(127, 0, 0, 1));
        f.req.headers["x-real-ip"] = value;
        // Each of these values names no one usable client: a host name, broadcast, unspecified,
        // unscoped-only text, a scoped link-local, or two addresses. All leave the family none.
        EXPECT_EQ(f.ctx.client().family, client_address::kind::none);
        EXPECT_EQ(f.ctx.get_client_ip(), pt::ipnone);
        EXPECT_THROW(check_client_ip(f.ctx, {"*"}), http_invalid_ip_exception);
    }
    {
        // The peer is the server's public address. "subnet" refuses it until the external source
        // reports that same literal, and the next check admits it, so the source is consulted at
        // check time.
        context_fixture f(pt::ipaddress(203, 0, 113, 7));
        EXPECT_THROW(check_allowed_ip(f.ctx, {"subnet"}), http_invalid_ip_exception);
        set_external_address_source([] { return std::string("203.0.113.7"); });
        EXPECT_NO_THROW(check_allowed_ip(f.ctx, {"subnet"}));
    }
}

TEST_F(AccessControl, BasicAuthentication) {
    // Only the MD5 hex of the password is passed in, so the check must hash what the header
    // carries and compare.
    const std::string stored = md5_hex("pa:ss");
    // Encodes credentials in Base64: three bytes become four six-bit characters, and a remainder
    // of one or two bytes gets "==" or "=". For example, "admin:pa:ss" has 11 bytes: three full
    // groups give 12 characters, and the last 2 bytes give three more plus "=", 16 in all.
    auto basic = [](const std::string& credentials) {
        static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::size_t i = 0;
        for (; i + 2 < credentials.size(); i += 3) {
            const unsigned n = (static_cast<unsigned char>(credentials[i]) << 16) |
                               (static_cast<unsigned char>(credentials[i + 1]) << 8) |
                               static_cast<unsigned char>(credentials[i + 2]);
            out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], table[n & 63]};
        }
        if (credentials.size() - i == 1) {
            const unsigned n = static_cast<unsigned char>(credentials[i]) << 16;
            out += {table[n >> 18], table[(n >> 12) & 63], '=', '='};
        } else if (credentials.size() - i == 2) {
            const unsigned n = (static_cast<unsigned char>(credentials[i]) << 16) |
                               (static_cast<unsigned char>(credentials[i + 1]) << 8);
            out += {table[n >> 18], table[(n >> 12) & 63], table[(n >> 6) & 63], '='};
        }
        return out;
    };
    // The first colon splits user from password. So "admin::pa:ss" gives user "admin" with
    // password ":pa:ss", and "adminpa:ss" gives user "adminpa"; both fail.
    struct {
        std::string header;
        bool ok;
    } cases[] = {
        {"Basic " + basic("admin:pa:ss"), true},   // the password may hold ":"
        {"basic  " + basic("admin:pa:ss"), true},  // scheme in any case, extra space
        {"Basic " + basic("Admin:pa:ss"), false},  // user name case matters
        {"Basic " + basic("admin:pa"), false},
        {"Basic " + basic("admin:"), false},
        {"Basic " + basic(":pa:ss"), false},
        {"Basic " + basic("adminpa:ss"), false},
        {"Basic " + basic("admin::pa:ss"), false},
        {"Bearer " + basic("admin:pa:ss"), false},
        {"Basic", false},
        {"Basic a b", false},
        {"Basic !!!!", false},
        {"", false},
    };
    // Every refusal must be a 401 with exactly one WWW-Authenticate header naming the realm, and a
    // case that passes without a throw must be marked ok.
    for (const auto& c : cases) {
        context_fixture f(pt::ipaddress(192, 168, 1, 2));
        if (!c.header.empty()) f.req.headers["authorization"] = c.header;
        try {
            check_authentication(f.ctx, "Korvelandine", "admin", stored);
            EXPECT_TRUE(c.ok) << c.header;
        } catch (const http_exception& e) {
            EXPECT_FALSE(c.ok) << c.header;
            EXPECT_EQ(e.status(), 401);
            ASSERT_EQ(e.headers().size(), 1u);
            EXPECT_EQ(e.headers()[0].first, "WWW-Authenticate");
            EXPECT_EQ(e.headers()[0].second, "Basic realm=\"Korvelandine\"");
        }
    }
}
