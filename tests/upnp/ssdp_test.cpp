// SSDP: the NOTIFY datagrams, the answers per search target, the M-SEARCH
// filter, and the listener and announcer on real sockets (a test port of
// their own on loopback, inside the private network namespace).
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "http/header.h"
#include "runtime/socket_lib.h"
#include "tests/support/log_file.h"
#include "tests/support/own_network_namespace.h"
#include "tests/support/udp_drops.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/forged_datagrams.h"
#include "tests/upnp/udp_test_socket.h"
#include "upnp/ssdp_answer_texts.h"
#include "upnp/ssdp_message.h"
#include "upnp/ssdp_notifier.h"
#include "upnp/ssdp_responder.h"
#include "upnp/ssdp_server.h"
#include "upnp/upnp_constants.h"
#include "utils/time_of_day.h"

namespace {

const char* const uuid = "4d696e69-444c-164e-9d41-b827eb54e7a4";
const char* const media_server = "urn:schemas-upnp-org:device:MediaServer:1";
const char* const connection_manager = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const content_directory = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const registrar = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";
const char* const location = "http://127.0.0.1:5001/description.xml";

std::shared_ptr<const ssdp_identity> identity() {
    auto id = std::make_shared<ssdp_identity>();
    id->root_uuid = uuid;
    id->server_token = "Korvelandine/1.0";
    id->location = location;
    id->devices.push_back({uuid, media_server, {connection_manager, content_directory, registrar}});
    return id;
}

ssdp_settings test_settings(int port) {
    ssdp_settings s;
    s.port = port;
    s.message_gap_ms = 0;
    s.first_alive_delay_ms = 10;
    s.alive_interval_ms = 50;
    s.initial_retry_ms = 50;
    s.setup_retry_ms = 50;
    s.answer_delay_ms = [](int) { return 0; };
    return s;
}

std::string search(const std::string& st, const std::string& mx = "0", const std::string& man = "\"ssdp:discover\"") {
    std::string text = "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: " + man + "\r\n";
    if (mx != "-") text += "MX: " + mx + "\r\n";
    return text + "ST: " + st + "\r\n\r\n";
}

std::multiset<std::string> sts(const std::vector<kr_test::udp_test_socket::datagram>& got) {
    std::multiset<std::string> out;
    for (const auto& d : got) out.insert(kr_test::datagram_header(d.text, "ST"));
    return out;
}

}  // namespace

TEST(SsdpMessage, AliveAndByebyeBytes) {
    const std::string server = header::server_value("Korvelandine/1.0");
    EXPECT_EQ(
        ssdp_message::make_alive("239.255.255.250:1900", uuid, "Korvelandine/1.0", location, content_directory).text(),
        std::string("NOTIFY * HTTP/1.1\r\n"
                    "Host: 239.255.255.250:1900\r\n"
                    "Cache-Control: max-age=1800\r\n"
                    "Location: http://127.0.0.1:5001/description.xml\r\n"
                    "NT: urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
                    "NTS: ssdp:alive\r\n"
                    "Server: ") +
            server +
            "\r\n"
            "USN: uuid:4d696e69-444c-164e-9d41-b827eb54e7a4::urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
            "\r\n");
    EXPECT_EQ(ssdp_message::make_byebye("239.255.255.250:1900", uuid, "").text(),
              "NOTIFY * HTTP/1.1\r\n"
              "Host: 239.255.255.250:1900\r\n"
              "NT: uuid:4d696e69-444c-164e-9d41-b827eb54e7a4\r\n"
              "NTS: ssdp:byebye\r\n"
              "USN: uuid:4d696e69-444c-164e-9d41-b827eb54e7a4\r\n"
              "\r\n");
    EXPECT_TRUE(std::regex_match(server, std::regex("Linux/[0-9]+\\.[0-9]+ UPnP/1\\.0 Korvelandine/1\\.0")));
}

TEST(SsdpMessage, CycleOrder) {
    EXPECT_EQ(ssdp_notifier::notification_types(*identity()),
              (std::vector<std::string>{"upnp:rootdevice", "", media_server, connection_manager, content_directory,
                                        registrar}));
}

TEST(SsdpResponder, AnswersPerSearchTarget) {
    const std::string u = std::string("uuid:") + uuid;
    struct row {
        std::string st;
        std::vector<std::pair<std::string, std::string>> answers;
    };
    const std::vector<row> table{
        {"ssdp:all",
         {{"upnp:rootdevice", u + "::upnp:rootdevice"},
          {u, u},
          {media_server, u + "::" + media_server},
          {connection_manager, u + "::" + connection_manager},
          {content_directory, u + "::" + content_directory},
          {registrar, u + "::" + registrar}}},
        // Every other target gets exactly its own answer, with its own ST.
        {"upnp:rootdevice", {{"upnp:rootdevice", u + "::upnp:rootdevice"}}},
        {media_server, {{media_server, u + "::" + media_server}}},
        {content_directory, {{content_directory, u + "::" + content_directory}}},
        {connection_manager, {{connection_manager, u + "::" + connection_manager}}},
        {registrar, {{registrar, u + "::" + registrar}}},
        {u, {{u, u}}},
        {"urn:schemas-upnp-org:device:MediaServer:0", {}},
        {"urn:schemas-upnp-org:device:MediaServer:2", {}},
        {"urn:schemas-upnp-org:device:MediaServer:", {}},
        {"urn:schemas-upnp-org:device:MediaServer", {}},
        {"urn:schemas-upnp-org:device:mediaserver:1", {}},
        {"uuid:" + std::string(uuid).substr(1), {}},
        {"urn:schemas-upnp-org:device:MediaRenderer:1", {}},
        {"uuid:00000000-0000-0000-0000-000000000000", {}},
        {"SSDP:ALL", {}},
        {"", {}},
        {"whatever", {}},
    };
    for (const row& r : table) {
        EXPECT_EQ(ssdp_responder::matches(*identity(), r.st), r.answers) << "ST " << r.st;
    }

    // A lower version of a type is answered with the version asked for; a
    // higher one is not.
    ssdp_identity two = *identity();
    two.devices[0].device_type = "urn:schemas-upnp-org:device:MediaServer:2";
    EXPECT_EQ(ssdp_responder::matches(two, media_server),
              (std::vector<std::pair<std::string, std::string>>{{media_server, u + "::" + media_server}}));
    EXPECT_TRUE(ssdp_responder::matches(two, "urn:schemas-upnp-org:device:MediaServer:3").empty());
}

TEST(SsdpResponder, AnswerDatagram) {
    const std::string text = ssdp_responder::answer(*identity(), content_directory,
                                                    std::string("uuid:") + uuid + "::" + content_directory, 1800);
    const std::regex form(
        "HTTP/1\\.1 200 OK\r\n"
        "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "Connection: close\r\n"
        "Cache-Control: private, max-age=1800\r\n"
        "Expires: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
        "EXT: \r\n"
        "Location: http://127\\.0\\.0\\.1:5001/description\\.xml\r\n"
        "Server: Linux/\\d+\\.\\d+ UPnP/1\\.0 Korvelandine/1\\.0\r\n"
        "ST: urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
        "USN: uuid:4d696e69-444c-164e-9d41-b827eb54e7a4::urn:schemas-upnp-org:service:ContentDirectory:1\r\n"
        "\r\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

// The texts the listener keeps make the responder's answers byte for byte,
// for more targets than it keeps and for a target asked again after others
// took its place.
TEST(SsdpAnswerTexts, MakeTheAnswersOfTheResponder) {
    const auto id = identity();
    ssdp_answer_texts texts(id, 1800);
    std::vector<std::string> targets = {"ssdp:all",
                                        "upnp:rootdevice",
                                        media_server,
                                        content_directory,
                                        connection_manager,
                                        registrar,
                                        std::string("uuid:") + uuid,
                                        "whatever",
                                        "urn:schemas-upnp-org:device:MediaServer:0",
                                        "ssdp:all",
                                        media_server};
    for (const std::string& st : targets) {
        const auto expected = ssdp_responder::matches(*id, st);
        const std::vector<std::string>& tails = texts.tails(st);
        ASSERT_EQ(tails.size(), expected.size()) << st;
        for (std::size_t i = 0; i < tails.size(); ++i) {
            // (Made again when the second turns meanwhile.)
            std::string made, answer;
            do {
                const int64_t now = current_time();
                made = texts.head(now) + tails[i];
                answer = ssdp_responder::answer(*id, expected[i].first, expected[i].second, 1800);
                if (current_time() == now) break;
            } while (true);
            EXPECT_EQ(made, answer) << st;
        }
    }
}

TEST(SsdpResponder, DefaultDelayStaysWithinMx) {
    EXPECT_EQ(ssdp_settings::default_answer_delay_ms(0), 0);
    std::set<int> mx3;
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(ssdp_settings::default_answer_delay_ms(1), 0);
        mx3.insert(ssdp_settings::default_answer_delay_ms(3));
        const int d = ssdp_settings::default_answer_delay_ms(100);
        EXPECT_TRUE(d >= 0 && d <= 9000 && d % 1000 == 0) << d;
    }
    EXPECT_EQ(mx3, (std::set<int>{0, 1000, 2000}));
}

// The listener waits for the policy's next event rounded up to whole
// milliseconds: an event less than a millisecond away is waited for, never
// polled for with a time-out of 0 over and over.
TEST(SsdpServer, WaitsRoundUp) {
    using namespace std::chrono;
    const auto now = ssdp_responder::clock::now();
    const struct {
        ssdp_responder::clock::duration until;
        int wait;
    } table[] = {{microseconds(-5), 0},    {nanoseconds(0), 0},  {microseconds(1), 1},    {microseconds(300), 1},
                 {microseconds(999), 1},   {milliseconds(1), 1}, {microseconds(1001), 2}, {milliseconds(99), 99},
                 {milliseconds(250), 100}, {hours(1), 100}};
    for (const auto& row : table) {
        EXPECT_EQ(ssdp_server::wait_ms(now, now + row.until, 100), row.wait) << row.until.count() << " ns";
    }
    EXPECT_EQ(ssdp_server::wait_ms(now, ssdp_responder::clock::time_point::max(), 100), 100);
}

TEST(SsdpServer, SearchFilter) {
    struct row {
        std::string datagram;
        bool accepted;
        std::string st;
        int mx;
    };
    const std::vector<row> table{
        {search("ssdp:all", "3"), true, "ssdp:all", 3},
        {"M-SEARCH * HTTP/1.1\nman: \"ssdp:discover\"\nmx: 1\nst: upnp:rootdevice\n\n", true, "upnp:rootdevice", 1},
        {search("ssdp:all", "x"), true, "ssdp:all", 0},  // no number reads as 0
        // The end of the datagram ends its headers.
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all", true, "ssdp:all", 2},
        {search("ssdp:all", "0", "ssdp:discover"), false, "", 0},
        {search("ssdp:all", "0", "\"SSDP:DISCOVER\""), false, "", 0},
        {search("ssdp:all", "-"), false, "", 0},
        {search("ssdp:all", ""), false, "", 0},
        {search("ssdp:all", "-1"), false, "", 0},
        {"NOTIFY * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 0\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"m-search * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 0\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"", false, "", 0},
        {"\r\n" + search("ssdp:all"), false, "", 0},
        {"HELLO", false, "", 0},
        {std::string("\x01\xff\x00\x80 \x7f", 6), false, "", 0},
        // Headers after the empty line are not headers.
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nST: ssdp:all\r\n\r\nMX: 1\r\n", false, "", 0},
        // Names in any case with spaces around them, values with spaces
        // around them (tabs are kept), the last of a repeated header, lines
        // without a colon, ends of line with more than one CR.
        {"M-SEARCH * HTTP/1.1\r\n  mAn :  \"ssdp:discover\"  \r\n Mx :   4\t\r\nsT:ssdp:all\r\n\r\n", true, "ssdp:all",
         4},
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nMX: 5\r\nST: a\r\nST: upnp:rootdevice\r\n\r\n",
         true, "upnp:rootdevice", 5},
        {"M-SEARCH * HTTP/1.1\r\r\nno colon\r\nMAN: \"ssdp:discover\"\r\r\nMX: 2\r\r\r\nST: x y \r\n\r\r\nMX: "
         "3\r\n\r\n",
         true, "x y", 3},
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX\t: 2\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"M-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\n\r\n", true, "", 2},
        // The request line's pieces are split at spaces: at least two, the
        // first the method.
        {"  M-SEARCH   *\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", true, "ssdp:all", 1},
        {"M-SEARCH\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"M-SEARCH  \r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"M-SEARCH\t* HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", false, "", 0},
        {"\r\r\nM-SEARCH * HTTP/1.1\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\nST: ssdp:all\r\n\r\n", false, "", 0},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        ssdp_search s;
        EXPECT_EQ(ssdp_server::parse_search(table[i].datagram, s), table[i].accepted) << "row " << i;
        if (table[i].accepted) {
            EXPECT_EQ(s.st, table[i].st) << "row " << i;
            EXPECT_EQ(s.mx, table[i].mx) << "row " << i;
        }
    }
}

TEST(SsdpServer, AnswersSearchesFromItsPort) {
    const int port = kr_test::free_udp_port();
    kr_test::log_file log(log_verbose);
    ssdp_settings settings = test_settings(port);
    std::atomic<int> last_mx{-1};
    settings.answer_delay_ms = [&last_mx](int mx) {
        last_mx = mx;
        return 0;
    };
    // 127.0.0.2 stands for a searcher outside the allowed list.
    settings.is_allowed = [](pt::ipaddress ip) { return ip != pt::ipaddress(127, 0, 0, 2); };
    ssdp_server server(identity(), settings);
    server.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));

    kr_test::udp_test_socket refused("127.0.0.2");
    ASSERT_TRUE(refused.send_to(search("ssdp:all"), "239.255.255.250", port));

    kr_test::udp_test_socket searcher;
    // Garbage and refused searches first: each is dropped, and the listener
    // still answers the search that follows.
    for (const std::string& bad : {std::string("HELLO"), std::string("\r\n"), std::string("\x01\x02\xff", 3),
                                   search("upnp:rootdevice", "0", "ssdp:discover"), search("upnp:rootdevice", "-"),
                                   search("upnp:rootdevice", "-1")}) {
        ASSERT_TRUE(searcher.send_to(bad, "239.255.255.250", port));
    }
    ASSERT_TRUE(searcher.send_to(search("ssdp:all", "3"), "239.255.255.250", port));
    const auto got = searcher.receive_some(6, 3000);
    ASSERT_EQ(got.size(), 6u);
    for (const auto& d : got) {
        EXPECT_EQ(d.from_port, port);
        EXPECT_EQ(kr_test::datagram_header(d.text, "Location"), location);
    }
    EXPECT_EQ(sts(got), (std::multiset<std::string>{"upnp:rootdevice", std::string("uuid:") + uuid, media_server,
                                                    connection_manager, content_directory, registrar}));
    EXPECT_EQ(last_mx.load(), 3);

    // A unicast search to the port is answered the same way.
    ASSERT_TRUE(searcher.send_to(search(content_directory), "127.0.0.1", port));
    const auto one = searcher.receive_some(1, 3000);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(kr_test::datagram_header(one[0].text, "USN"), std::string("uuid:") + uuid + "::" + content_directory);

    // Nothing more: not a seventh answer, nothing for the refused searcher.
    kr_test::udp_test_socket::datagram none;
    EXPECT_FALSE(searcher.receive(none, 200));
    EXPECT_FALSE(refused.receive(none, 0));
    EXPECT_EQ(log.count("Processing SSDP M-SEARCH message with ST="), 2);
    EXPECT_TRUE(log.contains("Processing SSDP M-SEARCH message with ST=ssdp:all"));
}

TEST(SsdpServer, BoundsWaitingSearches) {
    const int port = kr_test::free_udp_port();
    ssdp_settings settings = test_settings(port);
    // Four places; a sender that searched again within a second (the
    // searches after the first here) may take half of them.
    settings.max_pending_searches = 4;
    settings.answer_delay_ms = [](int) { return 500; };
    ssdp_server server(identity(), settings);
    server.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));

    kr_test::udp_test_socket searcher;
    // The repeat of a waiting search is dropped; the third distinct search
    // finds the queue full.
    ASSERT_TRUE(searcher.send_to(search(content_directory, "5"), "127.0.0.1", port));
    ASSERT_TRUE(searcher.send_to(search(content_directory, "5"), "127.0.0.1", port));
    ASSERT_TRUE(searcher.send_to(search(connection_manager, "5"), "127.0.0.1", port));
    ASSERT_TRUE(searcher.send_to(search(registrar, "5"), "127.0.0.1", port));
    const auto got = searcher.receive_some(2, 3000);
    EXPECT_EQ(sts(got), (std::multiset<std::string>{content_directory, connection_manager}));
    kr_test::udp_test_socket::datagram none;
    EXPECT_FALSE(searcher.receive(none, 300));
}

// One host flooding searches holds only a share of the waiting queue: the
// searches of the others are all answered.
TEST(SsdpServer, AFloodingSenderLeavesRoomForTheOthers) {
    const int port = kr_test::free_udp_port();
    ssdp_settings settings = test_settings(port);
    settings.answer_delay_ms = [](int) { return 300; };
    ssdp_server server(identity(), settings);
    server.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));

    // 40 searchers on one address, each from a port of its own.
    std::vector<std::unique_ptr<kr_test::udp_test_socket>> flood;
    for (int i = 0; i < 40; ++i) {
        flood.push_back(std::make_unique<kr_test::udp_test_socket>("127.0.0.2"));
        ASSERT_TRUE(flood.back()->send_to(search("ssdp:all", "3"), "127.0.0.1", port));
    }
    std::vector<std::unique_ptr<kr_test::udp_test_socket>> real;
    for (int i = 0; i < 10; ++i) {
        const std::string address = i % 2 ? "127.0.0." + std::to_string(10 + i) : std::string("127.0.0.3");
        real.push_back(std::make_unique<kr_test::udp_test_socket>(address));
        ASSERT_TRUE(real.back()->send_to(search(i % 2 ? content_directory : "ssdp:all", "3"), "127.0.0.1", port));
    }
    for (int i = 0; i < 10; ++i) {
        const std::size_t expected = i % 2 ? 1 : 6;
        EXPECT_EQ(real[static_cast<std::size_t>(i)]->receive_some(expected, 5000).size(), expected) << "searcher " << i;
    }
    std::size_t answered = 0;
    for (auto& f : flood) answered += f->receive_some(6, 100).size();
    EXPECT_LE(answered, 8u * 6u);  // its share of the queue
}

// However fast one host searches, it gets a bounded number of answers.
TEST(SsdpServer, AnswersPerSenderAreRateLimited) {
    const int port = kr_test::free_udp_port();
    ssdp_settings settings = test_settings(port);
    settings.answer_burst = 30;
    settings.answers_per_second = 12;
    ssdp_server server(identity(), settings);
    server.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));

    kr_test::udp_test_socket flood("127.0.0.2");
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(flood.send_to(search("ssdp:all"), "127.0.0.1", port));
    const std::size_t got = flood.receive_some(2000, 1000).size();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(got, 30u);
    EXPECT_LE(static_cast<double>(got), 30 + 12 * (seconds + 1)) << "in " << seconds << " s";

    // Another host is answered all the same.
    kr_test::udp_test_socket other("127.0.0.3");
    ASSERT_TRUE(other.send_to(search("ssdp:all"), "127.0.0.1", port));
    EXPECT_EQ(other.receive_some(6, 3000).size(), 6u);
}

// A host that sends searches faster than the listener reads them would fill
// the socket's receive buffer, and the kernel would drop the datagrams of
// every other searcher before the limits above saw them. Once the host is
// beyond its share its datagrams are dropped before they are queued, so a
// searcher amid its flood (from several ports at once, to the group) is
// answered.
TEST(SsdpServer, AFloodFromOneHostLeavesTheSocketToTheOthers) {
    const int port = kr_test::free_udp_port();
    ssdp_settings settings = test_settings(port);
    settings.answers_per_second = 1;  // the flooding host's budget stays spent for the whole test
    ssdp_server server(identity(), settings);
    server.start();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));

    // The host spends its budget (60 answers: ten "ssdp:all"). Another
    // searcher's answer after it shows that the listener has read it all.
    kr_test::udp_test_socket flood("127.0.0.2");
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(flood.send_to(search("ssdp:all", "5"), "239.255.255.250", port));
    kr_test::udp_test_socket marker("127.0.0.4");
    ASSERT_TRUE(marker.send_to(search("upnp:rootdevice", "5"), "239.255.255.250", port));
    ASSERT_EQ(marker.receive_some(1, 5000).size(), 1u);
    EXPECT_EQ(flood.receive_some(61, 200).size(), 60u);

    // Then the host floods from four ports at once, faster than one listener
    // reads, and amid the flood another searcher searches once.
    std::vector<std::unique_ptr<kr_test::udp_test_socket>> ports;
    for (int i = 0; i < 4; ++i) ports.push_back(std::make_unique<kr_test::udp_test_socket>("127.0.0.2"));
    const std::string datagram = search("ssdp:all", "5");
    std::atomic<bool> flooding{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (auto& p : ports) {
        senders.emplace_back([&, socket = p.get()] {
            while (flooding) {
                socket->send_to(datagram, "239.255.255.250", port);
                ++sent;
            }
        });
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return sent >= 2000; }));
    kr_test::udp_test_socket searcher("127.0.0.3");
    ASSERT_TRUE(searcher.send_to(search("ssdp:all", "5"), "239.255.255.250", port));
    const std::size_t answers = searcher.receive_some(6, 5000).size();
    flooding = false;
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(answers, 6u) << "amid " << sent << " searches of the flooding host";
    kr_test::udp_test_socket::datagram none;
    for (auto& p : ports) EXPECT_FALSE(p->receive(none, 0));
}

TEST(SsdpServer, AnnouncesAndSaysByebyeOnStop) {
    const int port = kr_test::free_udp_port();
    kr_test::udp_test_socket member("0.0.0.0", port);
    ASSERT_TRUE(member.bound());
    ASSERT_TRUE(member.join("239.255.255.250"));
    auto server = std::make_unique<ssdp_server>(identity(), test_settings(port));
    server->start();

    // Six bye-bye datagrams, then alive cycles of six.
    const auto first = member.receive_some(12, 5000);
    ASSERT_EQ(first.size(), 12u);
    const std::vector<std::string> nts{"upnp:rootdevice",  std::string("uuid:") + uuid, media_server,
                                       connection_manager, content_directory,           registrar};
    for (std::size_t i = 0; i < 12; ++i) {
        const std::string& text = first[i].text;
        EXPECT_EQ(text.rfind("NOTIFY * HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(kr_test::datagram_header(text, "Host"), "239.255.255.250:" + std::to_string(port));
        EXPECT_EQ(kr_test::datagram_header(text, "NT"), nts[i % 6]);
        EXPECT_EQ(kr_test::datagram_header(text, "NTS"), i < 6 ? "ssdp:byebye" : "ssdp:alive");
        if (i >= 6) {
            EXPECT_EQ(kr_test::datagram_header(text, "Location"), location);
            EXPECT_EQ(kr_test::datagram_header(text, "Cache-Control"), "max-age=1800");
        }
    }

    server->signal();
    server->waitfor();
    // The rest: whole alive cycles, then the final bye-bye cycle.
    std::vector<kr_test::udp_test_socket::datagram> rest;
    kr_test::udp_test_socket::datagram d;
    while (member.receive(d, 300)) rest.push_back(d);
    ASSERT_GE(rest.size(), 6u);
    ASSERT_EQ(rest.size() % 6, 0u);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(kr_test::datagram_header(rest[i].text, "NTS"), i + 6 < rest.size() ? "ssdp:alive" : "ssdp:byebye");
        EXPECT_EQ(kr_test::datagram_header(rest[i].text, "NT"), nts[i % 6]);
    }
    server.reset();
}

TEST(SsdpServer, RetriesWhileThePortIsTaken) {
    const int port = kr_test::free_udp_port();
    auto holder = std::make_unique<kr_test::udp_test_socket>("0.0.0.0", port, false);
    ASSERT_TRUE(holder->bound());
    kr_test::log_file log;
    ssdp_server server(identity(), test_settings(port));
    server.start();
    ASSERT_TRUE(kr_test::wait_until(
        [&] { return log.count("Error when setting up SSDP server. Waiting to retry. Error= ") >= 2; }));
    EXPECT_FALSE(server.ready());
    holder.reset();
    ASSERT_TRUE(kr_test::wait_until([&] { return server.ready(); }));
    EXPECT_TRUE(log.contains("SSDP server ready. Starting to listen"));
}

TEST(SsdpServer, StopsWhileRetrying) {
    const int port = kr_test::free_udp_port();
    kr_test::udp_test_socket holder("0.0.0.0", port, false);
    ssdp_settings settings = test_settings(port);
    settings.setup_retry_ms = 60000;
    ssdp_server server(identity(), settings);
    server.start();
    server.signal();
    server.waitfor();  // does not wait for the retry
    EXPECT_FALSE(server.ready());
}

namespace {

// Sends a datagram to the group from each socket in turn, over and over,
// from `threads` threads (each its share of the sockets, then `pause_ms`),
// until it is destroyed.
class group_flood {
public:
    group_flood(std::vector<kr_test::udp_test_socket*> sockets, std::string datagram, int port, int threads,
                int pause_ms)
        : sockets_(std::move(sockets)), datagram_(std::move(datagram)) {
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this, t, threads, port, pause_ms] {
                while (running_) {
                    for (std::size_t i = static_cast<std::size_t>(t); i < sockets_.size();
                         i += static_cast<std::size_t>(threads)) {
                        sockets_[i]->send_to(datagram_, "239.255.255.250", port);
                    }
                    if (pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                }
            });
        }
    }
    ~group_flood() { stop(); }
    group_flood(const group_flood&) = delete;
    group_flood& operator=(const group_flood&) = delete;

    void stop() {
        running_ = false;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::vector<kr_test::udp_test_socket*> sockets_;
    std::string datagram_;
    std::atomic<bool> running_{true};
    std::vector<std::thread> threads_;
};

// The listener as it runs at home: on the address of a network interface
// (10.99.0.1, one end of a veth pair in a network namespace of the test's
// own), with the default settings but fixed answer delays, searched from
// other addresses of the segment.
class SsdpAtHome : public ::testing::Test {
protected:
    void SetUp() override {
        net_ = std::make_unique<kr_test::own_network_namespace>();
        ASSERT_EQ(net_->failure(), "");
        port_ = kr_test::free_udp_port();
        settings_.port = port_;
        settings_.interface_address = pt::ipaddress(10, 99, 0, 1);
        // Searches wait: a burst outgrows its share.
        settings_.answer_delay_ms = [this](int) { return delay_ms_; };
    }
    void TearDown() override {
        server_.reset();
        set_optmem(131072);
        set_local_address_source(nullptr);
        net_.reset();
    }

    // The UPnP allowed-address list, handed on as the UPnP server does; it
    // may change while the listener runs. "localhost" and "subnet" stand
    // for the addresses given by this_computer (every address of the test's
    // interface is the namespace's own).
    void allow(const string_list& list) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            list_ = list;
        }
        settings_.allowed_sets = [this] { return allowed_ip_masks(allowed_list(), std::string()); };
    }
    string_list allowed_list() {
        std::lock_guard<std::mutex> guard(lock_);
        return list_;
    }
    void this_computer(const std::string& address) {
        in_addr a{};
        ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &a), 1);
        set_local_address_source([a] { return std::vector<uint32_t>{a.s_addr}; });
    }

    // Sends searches from the socket until the kernel drops one of them
    // for the listener (the filter may take a moment to change).
    bool dropped_by_kernel(kr_test::udp_test_socket& s) {
        return kr_test::wait_until([&] {
            const long long dropped = kernel_drops();
            return s.send_to(search("ssdp:all", "1"), "239.255.255.250", port_) &&
                   kr_test::wait_until([&] { return kernel_drops() > dropped; }, 200);
        });
    }

    void start() {
        server_ = std::make_unique<ssdp_server>(identity(), settings_);
        server_->start();
        ASSERT_TRUE(kr_test::wait_until([&] { return server_->ready(); }));
    }

    // Runs `ip -batch` with these commands; whether it worked.
    static bool ip_batch(const std::string& commands) {
        return std::system(("printf '" + commands + "' | ip -batch - >/dev/null").c_str()) == 0;
    }

    // More addresses on the interface: prefix + first ... prefix + last.
    static void add_addresses(const std::string& prefix, int first, int last) {
        std::string commands;
        for (int i = first; i <= last; ++i) commands += "addr add " + prefix + std::to_string(i) + "/24 dev v0\n";
        ASSERT_TRUE(ip_batch(commands));
    }

    // Starts the listener with 10.99.0.2 as a searcher of its network and
    // 10.99.32.0/19 behind a gateway that takes every answer at once (a
    // neighbour entry nobody has to answer): the addresses that forged
    // searches come from.
    bool start_behind_a_gateway() {
        add_addresses("10.99.0.", 2, 2);
        delay_ms_ = 0;
        if (!ip_batch("neigh replace 10.99.0.254 lladdr 02:00:00:00:00:fe dev v0 nud permanent\\n"
                      "route replace 10.99.32.0/19 via 10.99.0.254 dev v0\\n")) {
            return false;
        }
        start();
        return server_ != nullptr && server_->ready();
    }

    // The option memory of every socket of the namespace (optmem_max).
    static bool set_optmem(int bytes) {
        std::ofstream f("/proc/sys/net/core/optmem_max");
        f << bytes;
        f.close();
        return f.good();
    }

    // Datagrams the kernel dropped for the listener's socket (its filter
    // among them).
    long long kernel_drops() const { return kr_test::udp_drops(port_); }

    // Reads the datagrams the socket holds; their number.
    static std::size_t waiting_datagrams(kr_test::udp_test_socket& s) {
        std::size_t n = 0;
        kr_test::udp_test_socket::datagram d;
        while (s.receive(d, 0)) ++n;
        return n;
    }

    // Reads the answers still to come to searches sent before the listener
    // took a change (each is due within its MX of one second): until none
    // comes for longer than that.
    static void answers_to_earlier_searches(kr_test::udp_test_socket& s) {
        kr_test::udp_test_socket::datagram d;
        while (s.receive(d, 1500)) {
        }
    }

    // The listener's socket.
    int server_socket() const {
        for (int fd = 3; fd < 4096; ++fd) {
            int type = 0;
            socklen_t len = sizeof type;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
            sockaddr_in a{};
            len = sizeof a;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ntohs(a.sin_port) == port_) return fd;
        }
        return -1;
    }

    // 24 searches at once, as a control point sends them when it starts:
    // from 6 sockets, for 4 targets each.
    void startup_burst(const std::string& address) {
        for (int i = 0; i < 6; ++i) {
            kr_test::udp_test_socket s(address);
            for (const char* st : {"upnp:rootdevice", media_server, content_directory, "ssdp:all"}) {
                ASSERT_TRUE(s.send_to(search(st, "3"), "239.255.255.250", port_));
            }
        }
    }

    // Whether a single search from the address (a socket of its own, one
    // datagram each time) is answered before the time runs out; it asks
    // again every second.
    bool answered_again(const std::string& address, int timeout_ms = 30000) {
        return kr_test::wait_until(
            [&] {
                kr_test::udp_test_socket s(address);
                s.send_to(search(content_directory, "1"), "239.255.255.250", port_);
                return s.receive_some(1, delay_ms_ + 1500).size() == 1;
            },
            timeout_ms);
    }

    std::unique_ptr<kr_test::own_network_namespace> net_;
    std::mutex lock_;
    string_list list_;
    int port_ = 0;
    // The delay of every answer; a burst is held off until the first is due.
    int delay_ms_ = 2000;
    ssdp_settings settings_;
    std::unique_ptr<ssdp_server> server_;
};

}  // namespace

// A control point that starts sends a burst of searches beyond its share
// and is held off; once the hold ends, the kernel's filter is removed and
// the host is answered again.
TEST_F(SsdpAtHome, AHostHeldOffByItsStartupBurstIsAnsweredAgain) {
    add_addresses("10.99.0.", 2, 2);
    kr_test::log_file log(log_verbose);
    delay_ms_ = 5000;  // the hold outlasts the look at the kernel's drops
    start();
    startup_burst("10.99.0.2");
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("SSDP searches from 10.99.0.2 beyond their share"); }));
    // Held off by the kernel: its datagrams are dropped before they are
    // queued on the socket.
    kr_test::udp_test_socket late("10.99.0.2");
    // The filter reaches the kernel a moment after the log line (a datagram
    // that comes meanwhile is dropped by the listener as it reads it).
    ASSERT_TRUE(dropped_by_kernel(late));
    const long long before = kernel_drops();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(late.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
    EXPECT_TRUE(kr_test::wait_until([&] { return kernel_drops() >= before + 5; }, 3000));

    EXPECT_TRUE(answered_again("10.99.0.2"));
    EXPECT_FALSE(log.contains("refused its sender filter"));
    EXPECT_EQ(waiting_datagrams(late), 0u);
}

// Hosts that flood searches (each a socket of its own, a search every 20
// ms) are held off once beyond their share, and a place in the queue and
// in the answers is kept for a searcher that sends one datagram.
TEST_F(SsdpAtHome, ASearcherIsAnsweredWhile200HostsFlood) {
    add_addresses("10.99.1.", 1, 200);
    add_addresses("10.99.0.", 2, 2);
    start();
    std::vector<std::unique_ptr<kr_test::udp_test_socket>> hosts;
    for (int i = 1; i <= 200; ++i) {
        hosts.push_back(std::make_unique<kr_test::udp_test_socket>("10.99.1." + std::to_string(i)));
    }
    std::vector<kr_test::udp_test_socket*> sockets;
    for (auto& h : hosts) sockets.push_back(h.get());
    group_flood flood(sockets, search("ssdp:all", "3"), port_, 2, 20);
    // The hosts' first searches, each the search of a quiet host, take the
    // whole queue at first: its answers have gone out.
    std::size_t flood_answers = 0;
    ASSERT_TRUE(kr_test::wait_until([&] {
        for (auto& h : hosts) flood_answers += waiting_datagrams(*h);
        return flood_answers >= 32u * 6u;
    }));
    kr_test::udp_test_socket searcher("10.99.0.2");
    ASSERT_TRUE(searcher.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
    EXPECT_EQ(searcher.receive_some(6, 10000).size(), 6u);
}

// A host that repeats one search from one socket is held off like any
// other, and answered again once it stops.
TEST_F(SsdpAtHome, RepeatsOfOneSearchHoldTheHostOff) {
    add_addresses("10.99.0.", 2, 3);
    kr_test::log_file log(log_verbose);
    start();
    kr_test::udp_test_socket host("10.99.0.2");
    // About a thousand a second: far beyond any control point, and within
    // what the listener reads even when slowed down (the loss of datagrams
    // to a faster flood is measured by flood_bench.py).
    group_flood flood({&host}, search("ssdp:all", "3"), port_, 1, 1);
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("SSDP searches from 10.99.0.2 beyond"); }));
    kr_test::udp_test_socket searcher("10.99.0.3");
    ASSERT_TRUE(searcher.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
    EXPECT_EQ(searcher.receive_some(6, 10000).size(), 6u);
    flood.stop();
    EXPECT_TRUE(answered_again("10.99.0.2"));
}

// When the kernel refuses a filter, none is left that drops anyone, and the
// listener tries again later rather than giving the filter up.
TEST_F(SsdpAtHome, ARefusedFilterIsTriedAgain) {
    add_addresses("10.99.0.", 2, 3);
    kr_test::log_file log(log_verbose);
    delay_ms_ = 5000;  // the hold outlasts the look at the kernel's drops
    start();
    ASSERT_TRUE(set_optmem(64));  // no room for any filter
    startup_burst("10.99.0.2");
    ASSERT_TRUE(
        kr_test::wait_until([&] { return log.contains("The SSDP socket refused its sender filter. Error= "); }));
    ASSERT_TRUE(set_optmem(131072));
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("The SSDP socket takes its sender filter again"); }));
    EXPECT_TRUE(answered_again("10.99.0.2"));
    // A filter again for the next host held off.
    startup_burst("10.99.0.3");
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("SSDP searches from 10.99.0.3 beyond their share"); }));
    kr_test::udp_test_socket late("10.99.0.3");
    // The filter reaches the kernel a moment after the log line (paced as
    // every upkeep of it is); a datagram that comes meanwhile is dropped by
    // the listener as it reads it.
    ASSERT_TRUE(dropped_by_kernel(late));
    const long long before = kernel_drops();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(late.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
    EXPECT_TRUE(kr_test::wait_until([&] { return kernel_drops() >= before + 5; }, 3000));
    EXPECT_EQ(log.count("refused its sender filter"), 1);
}

// A filter that can be neither replaced nor removed (locked) goes with its
// socket: the listener opens a new one (retrying while that fails) and the
// host held off is answered again.
TEST_F(SsdpAtHome, AFilterThatCannotBeRemovedGoesWithItsSocket) {
    add_addresses("10.99.0.", 2, 3);
    kr_test::log_file log(log_verbose);
    settings_.setup_retry_ms = 200;
    start();
    startup_burst("10.99.0.2");
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("SSDP searches from 10.99.0.2 beyond their share"); }));
    const int socket = server_socket();
    ASSERT_GE(socket, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one), 0);
    ASSERT_TRUE(set_optmem(1));  // the new socket cannot join the group at first
    ASSERT_TRUE(kr_test::wait_until(
        [&] { return log.contains("Error when adding multicast membership on SSDP server socket. Error= "); }));
    EXPECT_TRUE(log.contains("The SSDP socket kept a sender filter it could not remove. Error= "));
    ASSERT_TRUE(set_optmem(131072));
    ASSERT_TRUE(kr_test::wait_until([&] { return log.count("SSDP server ready. Starting to listen") == 2; }));
    EXPECT_TRUE(answered_again("10.99.0.2"));
    kr_test::udp_test_socket other("10.99.0.3");
    ASSERT_TRUE(other.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
    EXPECT_EQ(other.receive_some(6, 10000).size(), 6u);
}

// A host outside the allowed list (the default "subnet": this computer's
// /24 and loopback) is never answered; its datagrams are dropped by the
// kernel before they are queued, so its flood costs the listener nothing,
// and a listed searcher amid it is answered. The filter follows the list
// and this computer's address as they change.
TEST_F(SsdpAtHome, SendersOutsideTheAllowedListNeverReachTheListener) {
    add_addresses("10.99.0.", 2, 2);
    add_addresses("10.99.5.", 1, 1);
    this_computer("10.99.0.1");
    allow({"subnet"});
    delay_ms_ = 0;
    start();
    kr_test::udp_test_socket outside("10.99.5.1");
    kr_test::udp_test_socket listed("10.99.0.2");
    const long long before = kernel_drops();
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(outside.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    EXPECT_TRUE(kr_test::wait_until([&] { return kernel_drops() >= before + 50; }, 5000))
        << kernel_drops() - before << " of 50 dropped by the kernel";
    {
        group_flood flood({&outside}, search("ssdp:all", "3"), port_, 1, 0);
        ASSERT_TRUE(listed.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
        EXPECT_EQ(listed.receive_some(6, 10000).size(), 6u);
    }
    EXPECT_EQ(waiting_datagrams(outside), 0u);

    // This computer moves to the other network: its hosts are answered,
    // those of the old one dropped by the kernel.
    this_computer("10.99.5.20");
    EXPECT_TRUE(answered_again("10.99.5.1"));
    EXPECT_TRUE(dropped_by_kernel(listed));
    // The listener follows the list at its next check (allowed_check_ms):
    // searches sent before it may have their answers.
    answers_to_earlier_searches(listed);
    // A host added to the list is answered again.
    allow({"subnet", "10.99.0.2"});
    EXPECT_TRUE(answered_again("10.99.0.2"));
    // One taken off it is dropped by the kernel.
    allow({"10.99.0.*"});
    EXPECT_TRUE(dropped_by_kernel(outside));
    answers_to_earlier_searches(outside);  // as above
    ASSERT_TRUE(outside.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    EXPECT_TRUE(outside.receive_some(1, 1500).empty());
    EXPECT_EQ(waiting_datagrams(listed), 0u);
}

// While the kernel holds no filter (refused, or gone with a locked one),
// the listener itself keeps the senders outside the list unanswered; the
// filter, with the list, comes back.
TEST_F(SsdpAtHome, TheAllowedListHoldsWhileTheFilterFails) {
    add_addresses("10.99.0.", 2, 2);
    add_addresses("10.99.5.", 1, 1);
    this_computer("10.99.0.1");
    allow({"subnet"});
    delay_ms_ = 0;
    settings_.setup_retry_ms = 200;
    kr_test::log_file log(log_verbose);
    start();
    ASSERT_TRUE(set_optmem(64));  // no room for any filter
    allow({"subnet", "10.99.9.9"});
    ASSERT_TRUE(
        kr_test::wait_until([&] { return log.contains("The SSDP socket refused its sender filter. Error= "); }));
    kr_test::udp_test_socket outside("10.99.5.1");
    kr_test::udp_test_socket listed("10.99.0.2");
    // The listener reads them in order: once the listed searcher has its
    // answers, the other's search has been read and dropped.
    ASSERT_TRUE(outside.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    ASSERT_TRUE(listed.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    EXPECT_EQ(listed.receive_some(6, 10000).size(), 6u);
    EXPECT_EQ(waiting_datagrams(outside), 0u);

    ASSERT_TRUE(set_optmem(131072));
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("The SSDP socket takes its sender filter again"); }));
    EXPECT_TRUE(dropped_by_kernel(outside));

    // A locked filter cannot follow the list: the socket is opened again,
    // with a filter of the new list.
    const int socket = server_socket();
    ASSERT_GE(socket, 0);
    const int one = 1;
    ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one), 0);
    allow({"10.99.0.2"});
    ASSERT_TRUE(kr_test::wait_until([&] { return log.count("SSDP server ready. Starting to listen") == 2; }));
    EXPECT_TRUE(log.contains("The SSDP socket kept a sender filter it could not remove. Error= "));
    EXPECT_TRUE(dropped_by_kernel(outside));
    EXPECT_TRUE(answered_again("10.99.0.2"));
    EXPECT_EQ(waiting_datagrams(outside), 0u);
}

// A list of more address sets than the filter takes is left to the
// listener, with one warning; a list that fits again goes to the kernel.
TEST_F(SsdpAtHome, AListBeyondTheFilterIsCheckedByTheListener) {
    add_addresses("10.99.0.", 2, 2);
    add_addresses("10.99.5.", 1, 1);
    string_list many{"10.99.0.2"};
    for (int i = 0; i < pt::max_admitted_sets; ++i) {
        many.push_back("10.99." + std::to_string(7 + i / 256) + "." + std::to_string(i % 256));
    }
    allow(many);
    delay_ms_ = 0;
    settings_.allowed_check_ms = 20;
    kr_test::log_file log;
    start();
    kr_test::udp_test_socket outside("10.99.5.1");
    kr_test::udp_test_socket listed("10.99.0.2");
    const long long before = kernel_drops();
    ASSERT_TRUE(outside.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    ASSERT_TRUE(listed.send_to(search("ssdp:all", "1"), "239.255.255.250", port_));
    EXPECT_EQ(listed.receive_some(6, 10000).size(), 6u);
    EXPECT_EQ(waiting_datagrams(outside), 0u);
    EXPECT_EQ(kernel_drops(), before);
    const std::string warning = "The UPnP allowed-address list makes " + std::to_string(many.size()) +
                                " address sets, more than the " + std::to_string(pt::max_admitted_sets) +
                                " the SSDP socket's filter takes; senders outside it are dropped as they are read";
    EXPECT_TRUE(answered_again("10.99.0.2"));  // some checks of the list later
    EXPECT_EQ(log.count(warning), 1);

    many.resize(2);
    allow(many);
    EXPECT_TRUE(dropped_by_kernel(outside));
    EXPECT_EQ(waiting_datagrams(outside), 0u);
}

namespace {

// The bytes waiting in a socket's send buffer.
int send_queue(int socket) {
    int queued = -1;
    return ::ioctl(socket, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

}  // namespace

// Searches forged from unused addresses of the listener's own network:
// their answers wait in the send buffer for address requests that nobody
// answers. The listener never waits for room there: what cannot go out at
// once is dropped and counted, the last quarter of the buffer is kept for
// quiet searchers, and once the kernel gives up on the answers, everyone
// is answered again.
TEST_F(SsdpAtHome, AnswersThatCannotGoOutNeverStallTheListener) {
    add_addresses("10.99.0.", 2, 2);
    kr_test::log_file log(log_warn);
    delay_ms_ = 0;
    start();
    const int socket = server_socket();
    ASSERT_GE(socket, 0);
    // The send buffer a system gives by default (the listener asks for
    // more, which not every system grants).
    const int usual = 212992 / 2;
    ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &usual, sizeof usual), 0);
    kr_test::forged_datagrams forged;
    ASSERT_TRUE(forged.ready());
    const uint32_t first = kr_test::forged_datagrams::address("10.99.0.100");
    constexpr uint32_t hosts = 40;
    // Each forged host searches once while its address still resolves
    // (their answers leave at once): from then on none of them is quiet.
    std::string neighbours, gone;
    for (uint32_t i = 0; i < hosts; ++i) {
        const std::string a = pt::iptostring(pt::ipaddress(htonl(first + i))).str();
        neighbours += "neigh replace " + a + " lladdr 02:00:00:00:00:09 dev v0 nud permanent\\n";
        gone += "neigh del " + a + " dev v0\\n";
    }
    ASSERT_TRUE(ip_batch(neighbours));
    for (uint32_t i = 0; i < hosts; ++i) {
        ASSERT_TRUE(forged.send(first + i, 40000, "239.255.255.250", port_, search("ssdp:all", "1")));
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return kr_test::udp_receive_queue(port_) == 0 && send_queue(socket) == 0; }));
    ASSERT_TRUE(ip_batch(gone));
    // Now their answers wait for address requests that nobody answers,
    // more of them than the send buffer holds.
    for (int round = 0; round < 2; ++round) {
        for (uint32_t i = 0; i < hosts; ++i) {
            ASSERT_TRUE(forged.send(first + i, 40001 + round, "239.255.255.250", port_, search("ssdp:all", "1")));
        }
    }
    int size = 0;
    socklen_t len = sizeof size;
    ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &len), 0);
    ASSERT_TRUE(kr_test::wait_until([&] { return send_queue(socket) >= size / 2; }, 5000));
    // A quiet searcher is answered at once, from the buffer's last quarter
    // (MX 0: no time to stand by while hosts are held off).
    kr_test::udp_test_socket searcher("10.99.0.2");
    ASSERT_TRUE(searcher.send_to(search("ssdp:all", "0"), "239.255.255.250", port_));
    EXPECT_EQ(searcher.receive_some(6, 1500).size(), 6u);
    EXPECT_TRUE(kr_test::wait_until([&] { return log.contains("SSDP answers that could not be sent at once"); }));
    // Once the kernel has given up on the forged hosts' answers, a searcher
    // that is not quiet is answered again too.
    ASSERT_TRUE(kr_test::wait_until([&] { return send_queue(socket) == 0; }, 20000));
    EXPECT_TRUE(answered_again("10.99.0.2", 5000));
}

// Searches forged from 160 unused addresses of the listener's own network,
// each every 1.2 s as a TV's: their answers wait in the kernel for address
// requests that nobody answers, and keep the send buffer crowded while the
// forged senders go on. Once the kernel reports that they reached no host,
// those senders are not answered for a while, and a TV of the network that
// is not quiet is answered again, however small the send buffer.
TEST_F(SsdpAtHome, AnswersThatReachNoHostStopBeingSent) {
    add_addresses("10.99.0.", 2, 2);
    // The kernel gives up on a neighbour after one address request of a
    // second.
    ASSERT_EQ(std::system("echo 1 > /proc/sys/net/ipv4/neigh/v0/mcast_solicit && "
                          "echo 1000 > /proc/sys/net/ipv4/neigh/v0/retrans_time_ms"),
              0);
    kr_test::log_file log(log_verbose);
    delay_ms_ = 0;
    start();
    const int socket = server_socket();
    ASSERT_GE(socket, 0);
    const int small = 32768;
    ASSERT_EQ(::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    kr_test::forged_datagrams forged;
    ASSERT_TRUE(forged.ready());
    const uint32_t first = kr_test::forged_datagrams::address("10.99.0.60");
    constexpr uint32_t hosts = 160;
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        for (int round = 0; flooding; ++round) {
            for (uint32_t i = 0; i < hosts; ++i) {
                forged.send(first + i, 40000 + round % 1000, "239.255.255.250", port_, search("upnp:rootdevice", "1"));
            }
            for (int t = 0; t < 12 && flooding; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // The TV searches every second or so, from a socket of its own each
    // time.
    auto tv = [&] {
        kr_test::udp_test_socket s("10.99.0.2");
        s.send_to(search("ssdp:all", "1"), "239.255.255.250", port_);
        const bool answered = s.receive_some(6, 1500).size() == 6;
        std::this_thread::sleep_for(std::chrono::milliseconds(answered ? 500 : 0));
        return answered;
    };
    tv();
    EXPECT_TRUE(kr_test::wait_until(
        [&] { return log.count(" do not reach it; held off for ") >= static_cast<int>(hosts); }, 20000))
        << log.count(" do not reach it; held off for ") << " forged senders found unreachable";
    EXPECT_TRUE(log.contains("SSDP answers to 10.99.0.60 do not reach it; held off for 30000 ms"));
    int answered = 0;
    for (int i = 0; i < 4; ++i) answered += tv() ? 1 : 0;
    flooding = false;
    flood.join();
    EXPECT_GE(answered, 4) << "of 4 searches of the TV";
    EXPECT_FALSE(log.contains("Error on SSDP server socket"));
}

// Searches forged from thousands of addresses (their answers leave at once,
// through a gateway): the listener keeps them all in mind, and a searcher
// that comes after them is answered.
TEST_F(SsdpAtHome, ASearcherIsAnsweredAfterThousandsOfSenders) {
    ASSERT_TRUE(start_behind_a_gateway());
    kr_test::forged_datagrams forged;
    ASSERT_TRUE(forged.ready());
    const uint32_t first = kr_test::forged_datagrams::address("10.99.32.0");
    const long long dropped = kernel_drops();
    for (uint32_t i = 0; i < 6000; ++i) {
        ASSERT_TRUE(forged.send(first + i, 40000, "239.255.255.250", port_, search("ssdp:all", "1")));
        // In steps the listener's receive buffer holds.
        if (i % 100 == 99) {
            ASSERT_TRUE(kr_test::wait_until([&] { return kr_test::udp_receive_queue(port_) == 0; }));
        }
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return kr_test::udp_receive_queue(port_) == 0; }));
    ASSERT_EQ(kernel_drops(), dropped);  // every search reached the listener
    // (The forged searches took the common budget; it refills in a moment.)
    EXPECT_TRUE(answered_again("10.99.0.2", 4000));
}

// Searches forged from thousands of addresses, over and over (their answers
// leave at once, through a gateway): once beyond their share they are held
// off, and the kernel drops the datagrams of nearly all of them, so that a
// burst of them leaves room in the receive buffer for a quiet searcher;
// scattered senders (every third address), and more of them as neighbours
// (as forged from one network).
TEST_F(SsdpAtHome, ThousandsOfHeldSendersAreDroppedByTheKernel) {
    ASSERT_TRUE(start_behind_a_gateway());
    kr_test::forged_datagrams forged;
    ASSERT_TRUE(forged.ready());
    const uint32_t first = kr_test::forged_datagrams::address("10.99.32.0");
    const struct { uint32_t senders, stride; } cases[] = {{2000, 3}, {6000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.senders) + " senders, every " + std::to_string(c.stride));
        server_.reset();
        start();
        ASSERT_TRUE(server_ != nullptr && server_->ready());
        // Each sender searches `times` times in a row (from ports of its own).
        auto round = [&](int source_port, int times) {
            for (uint32_t i = 0; i < c.senders; ++i) {
                for (int t = 0; t < times; ++t) {
                    if (!forged.send(first + c.stride * i, source_port + 100 * t, "239.255.255.250", port_,
                                     search("ssdp:all", "1"))) {
                        return false;
                    }
                }
                // In steps the listener's receive buffer holds.
                if (i % 100 == 99 && !kr_test::wait_until([&] { return kr_test::udp_receive_queue(port_) == 0; })) {
                    return false;
                }
            }
            return kr_test::wait_until([&] { return kr_test::udp_receive_queue(port_) == 0; });
        };
        // The first search of each is that of a quiet host; those that
        // follow are beyond its share (the common budget is spent) and hold
        // it off, once they are more than the copies a control point sends
        // of one search (by the fifth). The holds reach the kernel within a
        // moment; a few end meanwhile (each sender has its turn).
        ASSERT_TRUE(round(40000, 3));
        ASSERT_TRUE(round(40001, 2));
        const long long dropped = kernel_drops();
        ASSERT_TRUE(kr_test::wait_until([&] {
            // (the filter may take a moment to follow the holds)
            const long long before = kernel_drops();
            return round(40002, 1) && kernel_drops() - before >= static_cast<long long>(c.senders) * 9 / 10;
        }));
        EXPECT_GE(kernel_drops() - dropped, static_cast<long long>(c.senders) * 9 / 10);

        // A burst of them all at once, with a quiet searcher's single
        // search right after it.
        kr_test::udp_test_socket searcher("10.99.0.2");
        for (uint32_t i = 0; i < c.senders; ++i) {
            ASSERT_TRUE(forged.send(first + c.stride * i, 40010, "239.255.255.250", port_, search("ssdp:all", "1")));
        }
        ASSERT_TRUE(searcher.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
        EXPECT_EQ(searcher.receive_some(6, 5000).size(), 6u);
    }
}

// An allowed list of hundreds of entries is filtered by the kernel too: a
// host outside it never reaches the listener.
TEST_F(SsdpAtHome, ALongAllowedListIsFilteredByTheKernel) {
    add_addresses("10.99.0.", 2, 2);
    add_addresses("10.99.5.", 1, 1);
    string_list list{"10.99.0.2"};
    for (int i = 0; i < 599; ++i)
        list.push_back("10.98." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    allow(list);
    delay_ms_ = 0;
    kr_test::log_file log;
    start();
    kr_test::udp_test_socket outside("10.99.5.1");
    kr_test::udp_test_socket listed("10.99.0.2");
    EXPECT_TRUE(dropped_by_kernel(outside));
    {
        group_flood flood({&outside}, search("ssdp:all", "3"), port_, 1, 0);
        ASSERT_TRUE(listed.send_to(search("ssdp:all", "3"), "239.255.255.250", port_));
        EXPECT_EQ(listed.receive_some(6, 10000).size(), 6u);
    }
    EXPECT_EQ(waiting_datagrams(outside), 0u);
    EXPECT_FALSE(log.contains("The UPnP allowed-address list makes"));
}

namespace {

// Searches forged from addresses drawn anew all the time (10.100.0.0/14,
// behind the gateway: a quarter of a million), each sending its search five times in quick
// succession, as a flood from ever new addresses at full speed does; in
// waves of 100 addresses that the listener reads whole, until it is
// destroyed. The first searches of a wave spend what the common bounds
// have gathered since the last one (100 "ssdp:all": the whole burst).
// A search handed to search_amid is sent right after them.
class forged_addresses_drawn_anew {
public:
    explicit forged_addresses_drawn_anew(int port) : port_(port) {
        thread_ = std::thread([this] {
            kr_test::forged_datagrams forged;
            ready_ = forged.ready();
            const uint32_t first = kr_test::forged_datagrams::address("10.100.0.0");
            uint32_t next = 0;
            while (running_ && ready_) {
                for (int copy = 0; copy < 5; ++copy) {
                    for (uint32_t i = 0; i < 100; ++i) {
                        const uint32_t a = first + (next + i) % (1u << 18);
                        forged.send(a, 40000 + static_cast<int>(a % 1000), "239.255.255.250", port_,
                                    search("ssdp:all", "3"));
                    }
                    if (copy == 0) {
                        std::lock_guard<std::mutex> guard(lock_);
                        for (kr_test::udp_test_socket* s : amid_)
                            s->send_to(search("ssdp:all", "3"), "239.255.255.250", port_);
                        amid_.clear();
                    }
                }
                next += 100;
                sent_ += 500;
                kr_test::wait_until([&] { return !running_ || kr_test::udp_receive_queue(port_) == 0; });
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~forged_addresses_drawn_anew() {
        running_ = false;
        thread_.join();
    }
    forged_addresses_drawn_anew(const forged_addresses_drawn_anew&) = delete;
    forged_addresses_drawn_anew& operator=(const forged_addresses_drawn_anew&) = delete;

    long long sent() const { return sent_; }
    // Sends a search from the socket amid the next wave.
    void search_amid(kr_test::udp_test_socket& s) {
        std::lock_guard<std::mutex> guard(lock_);
        amid_.push_back(&s);
    }

private:
    int port_;
    std::atomic<bool> running_{true};
    std::atomic<bool> ready_{true};
    std::atomic<long long> sent_{0};
    std::mutex lock_;
    std::vector<kr_test::udp_test_socket*> amid_;
    std::thread thread_;
};

}  // namespace

// Amid searches forged from ever new addresses, whose first search each
// looks like that of a quiet searcher, a searcher that sends one datagram
// and a TV that searches every second or so are answered: while the common
// bounds refuse searches, those of modest senders stand by until their
// time, and those of the forged senders, whose copies give them away, are
// dropped.
TEST_F(SsdpAtHome, SearchersAreAnsweredAmidSendersDrawnAnew) {
    ASSERT_TRUE(start_behind_a_gateway());
    ASSERT_TRUE(ip_batch("route replace 10.100.0.0/14 via 10.99.0.254 dev v0\\n"));
    add_addresses("10.99.0.", 3, 5);
    forged_addresses_drawn_anew flood(port_);
    ASSERT_TRUE(kr_test::wait_until([&] { return flood.sent() >= 5000; }));
    // Quiet searchers (an address of their own each) search once.
    for (const char* address : {"10.99.0.4", "10.99.0.5"}) {
        kr_test::udp_test_socket searcher(address);
        flood.search_amid(searcher);
        EXPECT_EQ(searcher.receive_some(6, 5000).size(), 6u) << address << " amid " << flood.sent();
    }
    // The TV: a search every 1.2 s or more, each from a socket of its own.
    for (int i = 0; i < 3; ++i) {
        kr_test::udp_test_socket tv("10.99.0.3");
        flood.search_amid(tv);
        EXPECT_EQ(tv.receive_some(6, 5000).size(), 6u) << "search " << i << " amid " << flood.sent();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    }
}
