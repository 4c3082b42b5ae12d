// GENA: the TIMEOUT and CALLBACK headers, event keys, and the subscription
// table's expiry and limits.
#include <atomic>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "http/http_request_context.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/handler_service.h"
#include "upnp/subscriber.h"
#include "upnp/upnp_event_sender.h"

TEST(Gena, Timeouts) {
    struct row {
        std::string header;
        int requested;
        int granted;
    };
    const std::vector<row> table{
        {"Second-1800", 1800, 1800},
        {"second-300", 300, 300},
        {"Minute-2", 120, 120},
        {"MINUTE-5", 300, 300},
        {"Second-infinite", 0, 1800},
        {"infinite", 0, 1800},
        {"", 0, 1800},
        {"Second-0", 0, 1800},
        {"Second-", 0, 1800},
        {"Second-999999", 999999, 86400},
        {"Second-99999999999999", INT_MAX, 86400},
        {"Second--5", 5, 5},
    };
    for (const row& r : table) {
        EXPECT_EQ(handler_service::parse_timeout(r.header), r.requested) << r.header;
        EXPECT_EQ(handler_service::granted_timeout(handler_service::parse_timeout(r.header)), r.granted) << r.header;
    }
}

TEST(Gena, Callbacks) {
    struct row {
        std::string header;
        bool ok;
        std::string host;
        int port;
        std::string path;
    };
    const std::vector<row> table{
        {"<http://192.168.1.5:49152/upnp/event/cds>", true, "192.168.1.5", 49152, "/upnp/event/cds"},
        // Only the first URL of the header: never several glued together.
        {"<http://192.168.1.5:1/a><http://10.0.0.1:2/b>", true, "192.168.1.5", 1, "/a"},
        {"<http://192.168.1.5>", true, "192.168.1.5", 80, "/"},
        {"http://192.168.1.5:8080/x", true, "192.168.1.5", 8080, "/x"},
        {"<http://printer.local:80/x>", false, "", 0, ""},
        {"<https://192.168.1.5/x>", false, "", 0, ""},
        {"<ftp://192.168.1.5/x>", false, "", 0, ""},
        {"<http://192.168.1.5:0/x>", false, "", 0, ""},
        {"<http://192.168.1.5/x", false, "", 0, ""},
        {"<>", false, "", 0, ""},
        {"", false, "", 0, ""},
        // Paths that would not make a valid request line, or hold more than
        // URL characters, are refused.
        {"<http://192.168.1.5:1/a b>", false, "", 0, ""},
        {"<http://192.168.1.5:1/a\tb>", false, "", 0, ""},
        {"<http://192.168.1.5:1/a\"b>", false, "", 0, ""},
        {"<http://192.168.1.5:1/a%zz>", false, "", 0, ""},
        {"<http://192.168.1.5:1/a#frag>", false, "", 0, ""},
        {"<http://192.168.1.5:1?x>", false, "", 0, ""},
        {"<http://192.168.1.5:1/caf\xC3\xA9>", false, "", 0, ""},
        {"<http://192.168.1.5:1/a%20b/c-d_e.f~g?h=i&j=k;l:m@n!$'()*+,>", true, "192.168.1.5", 1,
         "/a%20b/c-d_e.f~g?h=i&j=k;l:m@n!$'()*+,"},
    };
    for (const row& r : table) {
        std::string host, path;
        int port = 0;
        EXPECT_EQ(handler_service::parse_callback(r.header, host, port, path), r.ok) << r.header;
        if (r.ok) {
            EXPECT_EQ(host, r.host) << r.header;
            EXPECT_EQ(port, r.port) << r.header;
            EXPECT_EQ(path, r.path) << r.header;
        }
    }
}

// Events never go to the server's own services for a subscriber on another
// host, nor to a whole segment at once; a subscriber on this computer
// (loopback or its network address) may have them.
TEST(Gena, CallbackAddresses) {
    auto addr = [](const char* text) { return parse_ipv4_literal(text); };
    set_local_address_source([&] { return std::vector<uint32_t>{addr("192.168.1.10").ldata}; });
    struct row {
        const char* callback;
        const char* requester;
        bool allowed;
    };
    const std::vector<row> table{
        {"192.168.1.20", "192.168.1.20", true},    // the subscriber itself
        {"192.168.1.30", "192.168.1.20", true},    // another host of the segment
        {"127.0.0.1", "127.0.0.1", true},          // a control point on this computer
        {"127.0.0.1", "192.168.1.20", false},      // loopback for a subscriber elsewhere
        {"127.0.0.5", "192.168.1.20", false},      //
        {"192.168.1.10", "192.168.1.20", false},   // this computer's address, the same
        {"192.168.1.10", "192.168.1.10", true},    // from this computer, through its address
        {"127.0.0.1", "192.168.1.10", true},       //
        {"192.168.1.10", "127.0.0.1", true},       // and from its loopback
        {"192.168.1.255", "192.168.1.20", false},  // the segment's broadcast address
        {"192.168.1.0", "192.168.1.20", false},    // its network address
        {"255.255.255.255", "192.168.1.20", false}, {"0.0.0.0", "192.168.1.20", false},
        {"10.0.0.5", "192.168.1.20", false},  // another segment
        {"127.255.255.255", "127.0.0.1", false},    {"127.0.0.0", "127.0.0.1", false},
    };
    for (const row& r : table) {
        EXPECT_EQ(is_callback_address(addr(r.callback), addr(r.requester)), r.allowed)
            << r.callback << " for " << r.requester;
    }
    set_local_address_source(nullptr);
}

TEST(Gena, EventKeysCountPerSubscriberAndWrapToOne) {
    subscriber s;
    EXPECT_EQ(s.next_event_key(), 0u);
    EXPECT_EQ(s.next_event_key(), 1u);
    s.next_key = UINT32_MAX;
    EXPECT_EQ(s.next_event_key(), UINT32_MAX);
    EXPECT_EQ(s.next_event_key(), 1u);
}

TEST(Gena, NotifyMessage) {
    upnp_event_sender::delivery d{"192.168.1.5", 49152, "/cb", "1234", 3, "<e:propertyset/>"};
    const std::string text = upnp_event_sender::notify_message(d);
    EXPECT_EQ(text.rfind("NOTIFY /cb HTTP/1.1\r\nHOST: 192.168.1.5:49152\r\nNTS: upnp:propchange\r\nNT: upnp:event\r\n"
                         "User-Agent: SSDP CD Events\r\nSID: uuid:1234\r\nseq: 3\r\n"
                         "Cache-Control: no-cache, no-store\r\nPragma: no-cache\r\nExpires: 0\r\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\r\nContent-Length: 16\r\n\r\n<e:propertyset/>"), std::string::npos);
}

TEST(Gena, ExpiryAndLimits) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    std::atomic<pt::datetime> now{1000LL * 1000 * 1000 * 60};
    service.set_clock([&] { return now.load(); });
    service.expiry_grace_ms = 60000;
    service.max_subscribers_per_client = 2;
    service.max_subscribers = 3;
    const pt::ipaddress a(127, 0, 0, 1), b(127, 0, 0, 2);
    // Callbacks on a port where nobody listens: the events just fail.
    std::string sid1, sid2, sid3, sid4;
    ASSERT_EQ(service.add_subscriber("127.0.0.1", 1, "/a", 10, a, sid1), 200);
    ASSERT_EQ(service.add_subscriber("127.0.0.1", 1, "/b", 10, a, sid2), 200);
    EXPECT_EQ(service.add_subscriber("127.0.0.1", 1, "/c", 10, a, sid3), 503);
    // The same callback again replaces its subscription with a new SID.
    ASSERT_EQ(service.add_subscriber("127.0.0.1", 1, "/b", 10, a, sid3), 200);
    EXPECT_NE(sid3, sid2);
    EXPECT_FALSE(service.renew_subscriber(sid2, 10));
    ASSERT_EQ(service.add_subscriber("127.0.0.1", 1, "/d", 10, b, sid4), 200);
    std::string sid5;
    EXPECT_EQ(service.add_subscriber("127.0.0.1", 1, "/e", 10, b, sid5), 503);  // the service's limit
    EXPECT_EQ(service.subscribers().size(), 3u);

    // Expired but within the grace: a renewal still works.
    now += 10 * 1000 + 30000;
    EXPECT_TRUE(service.renew_subscriber(sid1, 10));
    // Past the grace: dropped.
    now += 10 * 1000 + 60001;
    EXPECT_FALSE(service.renew_subscriber(sid3, 10));
    EXPECT_TRUE(service.subscribers().empty());
    EXPECT_EQ(service.add_subscriber("127.0.0.1", 1, "/e", 10, b, sid5), 200);
    EXPECT_TRUE(service.remove_subscriber(sid5));
    EXPECT_FALSE(service.remove_subscriber(sid5));
}
