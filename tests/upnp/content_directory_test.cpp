// The ContentDirectory, ConnectionManager and MediaReceiverRegistrar
// actions, answered through a small fake content provider.
#include "upnp/upnp_content_directory.h"

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/upnp/fake_content_provider.h"
#include "upnp/didl_writer.h"
#include "upnp/soap_number.h"
#include "upnp/upnp_connection_manager.h"
#include "upnp/upnp_exception.h"
#include "upnp/upnp_ms_media_receiver_registrar.h"
#include "utils/xml_io.h"

namespace {

using arguments = argument_map;

// The fake provider without a UPnP server: addresses are empty, the
// actions are answered all the same.
struct fake_provider : kr_test::fake_content_provider {
    // With nullptr the fake has no server.
    fake_provider() : kr_test::fake_content_provider(nullptr) {}
    // The object id and search criteria of the fake's last() record, that is, what the latest
    // action asked the provider for.
    std::string asked() const { return last().id; }
    std::string asked_criteria() const { return last().criteria; }
};

// The id attribute of each top-level element of a DIDL document, in order; a missing id gives "",
// and a document that does not parse fails the test and gives none.
std::vector<std::string> ids_in(const std::string& didl) {
    TiXmlDocument doc;
    EXPECT_TRUE(xml_parse_text(doc, didl)) << didl;
    std::vector<std::string> ids;
    if (!doc.RootElement()) return ids;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        ids.push_back(e->Attribute("id") ? e->Attribute("id") : "");
    }
    return ids;
}

// The code of the upnp_exception f throws, or 0 when it returns; other exceptions pass through.
int upnp_error(const std::function<void()>& f) {
    try {
        f();
    } catch (const upnp_exception& e) {
        return e.code();
    }
    return 0;
}

// Start and count default to "0", which the paging cases show means from the first object, all of
// them.
arguments browse_args(const std::string& id, const std::string& flag, const std::string& start = "0",
                      const std::string& count = "0") {
    return {{"ObjectID", id},         {"BrowseFlag", flag},      {"Filter", "*"},
            {"StartingIndex", start}, {"RequestedCount", count}, {"SortCriteria", ""}};
}

TEST(ContentDirectory, SystemUpdateIdAndCapabilities) {
    fake_provider cds;
    arguments out;
    cds.process_action("default", "GetSystemUpdateID", {}, out);
    // The counter starts at 1 and each notify_change adds one: 1 + 3 gives 4.
    EXPECT_EQ(out, (arguments{{"Id", "1"}}));
    for (int i = 0; i < 3; ++i) cds.notify_change();
    cds.process_action("default", "GetSystemUpdateID", {}, out);
    EXPECT_EQ(out["Id"], "4");

    out.clear();
    cds.process_action("default", "GetSortCapabilities", {}, out);
    cds.process_action("default", "GetSearchCapabilities", {}, out);
    // Both calls write into the same out, so it ends with both empty capability values.
    EXPECT_EQ(out, (arguments{{"SearchCaps", ""}, {"SortCaps", ""}}));

    // Raised from many threads at once, read meanwhile: nothing is lost.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) cds.notify_change();
        });
    }
    int64_t last = 0;
    for (int i = 0; i < 1000; ++i) {
        // Reads taken while the threads raise the counter must never go backwards; the end value 4
        // + 8 × 2000 = 16004 shows no increment was lost.
        const int64_t now = cds.system_update_id();
        EXPECT_GE(now, last);
        last = now;
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(cds.system_update_id(), 4 + 8 * 2000);
    EXPECT_EQ(cds.event_variables("SystemUpdateID"), std::to_string(4 + 8 * 2000));

    EXPECT_EQ(cds.service_type(), "urn:schemas-upnp-org:service:ContentDirectory:1");
    EXPECT_EQ(cds.service_id(), "urn:schemas-upnp-org:serviceId:ContentDirectory");
    EXPECT_EQ(cds.path_name(), "ContentDirectory");
}

TEST(ContentDirectory, BrowsePaging) {
    fake_provider cds;
    // Container "0" has 25 children with ids "1" to "25", and start and count are read as
    // parse_soap_number reads them. "20"/"10" gives the last 5 from "21", and a count of 0 or
    // below, or past the end, gives the rest. "-4" starts at 0, and a start at or past 25 gives
    // none. Text without digits is 0, and " 24"/"+1" gives just "25".
    const struct {
        const char* start;
        const char* count;
        std::size_t returned;
        const char* first;
    } cases[] = {
        {"20", "10", 5, "21"},
        {"0", "0", 25, "1"},
        {"3", "-1", 22, "4"},
        {"-4", "2", 2, "1"},
        {"25", "10", 0, nullptr},
        {"4294967295", "4294967295", 0, nullptr},
        {"0", "4294967295", 25, "1"},
        {"0", "99999999999999999999999999", 25, "1"},
        {"", "", 25, "1"},
        {"abc", "x5", 25, "1"},
        {" 24", "+1", 1, "25"},
    };
    for (const auto& c : cases) {
        arguments out;
        cds.process_action("default", "Browse", browse_args("0", "BrowseDirectChildren", c.start, c.count), out);
        ASSERT_EQ(out.size(), 4u);
        // Written in this order by the SOAP layer (byte order of the names).
        std::vector<std::string> names;
        for (const auto& o : out) names.push_back(o.first);
        EXPECT_EQ(names, (std::vector<std::string>{"NumberReturned", "Result", "TotalMatches", "UpdateID"}));
        const auto ids = ids_in(out["Result"]);
        EXPECT_EQ(ids.size(), c.returned) << c.start << "/" << c.count;
        if (c.first && !ids.empty()) {
            EXPECT_EQ(ids.front(), c.first);
        }
        EXPECT_EQ(out["NumberReturned"], std::to_string(c.returned));
        EXPECT_EQ(out["TotalMatches"], "25");
        // No change was raised on this fake, so the counter is still at its first value.
        EXPECT_EQ(out["UpdateID"], "1");
    }

    arguments out;
    // BrowseMetadata answers with the object itself, whatever start and count ask.
    cds.process_action("default", "Browse", browse_args("0", "BrowseMetadata", "5", "0"), out);
    EXPECT_EQ(ids_in(out["Result"]), (std::vector<std::string>{"0"}));
    EXPECT_EQ(out["NumberReturned"], "1");
    EXPECT_EQ(out["TotalMatches"], "1");

    // An object that names nothing: an empty document, not an error.
    cds.process_action("default", "Browse", browse_args("nothing", "BrowseMetadata"), out);
    EXPECT_TRUE(ids_in(out["Result"]).empty());
    EXPECT_EQ(out["NumberReturned"], "0");
    EXPECT_EQ(out["TotalMatches"], "0");
}

TEST(ContentDirectory, BrowseAndSearchErrorsAndConsoleIds) {
    fake_provider cds;
    arguments out;
    // BrowseFlag is matched case-sensitively; a wrong, empty or missing flag each give 402, and an
    // empty ObjectID gives 701.
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "Browse", browse_args("0", "browsemetadata"), out); }),
              402);
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "Browse", browse_args("0", ""), out); }), 402);
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "Browse", {{"ObjectID", "0"}}, out); }), 402);
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "Browse", browse_args("", "BrowseMetadata"), out); }),
              701);
    // Action names are case-sensitive too, and an action the service lacks also gives 401.
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "browse", browse_args("0", "BrowseMetadata"), out); }),
              401);
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "DestroyObject", {}, out); }), 401);

    // The game console names the object by ContainerID.
    arguments both = browse_args("5", "BrowseDirectChildren");
    both["ContainerID"] = "7";
    // For the console client ContainerID wins over ObjectID, and the fake answers with the one
    // child "7$1".
    cds.process_action("xbox", "Browse", both, out);
    EXPECT_EQ(cds.asked(), "7");
    EXPECT_EQ(ids_in(out["Result"]), (std::vector<std::string>{"7$1"}));
    // A client name that differs only in case is treated like any other client and reads ObjectID.
    cds.process_action("XBox", "Browse", both, out);
    EXPECT_EQ(cds.asked(), "5");
    cds.process_action("default", "Browse", both, out);
    EXPECT_EQ(cds.asked(), "5");
    // The console client without a ContainerID gets 701 even though ObjectID is set.
    EXPECT_EQ(upnp_error([&] { cds.process_action("xbox", "Browse", browse_args("5", "BrowseMetadata"), out); }), 701);

    // Search reads ObjectID (ContainerID for the console) and hands the
    // criteria to the provider.
    const arguments only_container{{"ContainerID", "7"}, {"SearchCriteria", "upnp:class = \"x\""}};
    // Other clients read only ObjectID, so ContainerID alone names no object.
    EXPECT_EQ(upnp_error([&] { cds.process_action("default", "Search", only_container, out); }), 701);
    cds.process_action("xbox", "Search", only_container, out);
    EXPECT_EQ(cds.asked(), "7");
    EXPECT_EQ(cds.asked_criteria(), "upnp:class = \"x\"");
    arguments search{{"ObjectID", "0"}, {"SearchCriteria", "*"}, {"StartingIndex", "20"}, {"RequestedCount", "10"}};
    cds.process_action("default", "Search", search, out);
    EXPECT_EQ(cds.asked(), "0");
    // Search pages like Browse: start 20 and count 10 over 25 matches give 5.
    EXPECT_EQ(out["NumberReturned"], "5");
    EXPECT_EQ(out["TotalMatches"], "25");

    // An object of an invalid type within the window is a general error.
    cds.children["0"][21].type = 42;
    EXPECT_THROW(cds.process_action("default", "Browse", browse_args("0", "BrowseDirectChildren", "20", "5"), out),
                 didl_error);
    EXPECT_NO_THROW(cds.process_action("default", "Browse", browse_args("0", "BrowseDirectChildren", "0", "20"), out));
}

TEST(SoapNumber, LeadingIntegersSaturate) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {{"", 0},
                 {"abc", 0},
                 {"12", 12},
                 {"  12x", 12},
                 {"-3", -3},
                 {"+4", 4},
                 {"4294967295", 4294967295LL},
                 {"9223372036854775807", INT64_MAX},
                 {"9223372036854775808", INT64_MAX},
                 {"-99999999999999999999", -INT64_MAX},
                 {"1 2", 1},
                 {"--1", 0}};
    // Leading spaces and one sign are read, digits stop at the first other character, and values
    // out of range saturate: 9223372036854775808 gives INT64_MAX and a huge negative gives
    // -INT64_MAX, not INT64_MIN.
    for (const auto& c : cases) EXPECT_EQ(parse_soap_number(c.text), c.value) << c.text;
}

TEST(ConnectionManager, Actions) {
    upnp_connection_manager cm(nullptr);
    arguments out;
    cm.process_action("default", "GetProtocolInfo", {}, out);
    EXPECT_EQ(out,
              (arguments{{"Sink", ""},
                         {"Source", "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*"}}));
    // Names come out in byte order, so Sink comes first.
    EXPECT_EQ(out.begin()->first, "Sink") << "Sink is written before Source";
    out.clear();
    cm.process_action("default", "GetCurrentConnectionInfo", {{"ConnectionID", "17"}}, out);
    // Neither call writes anything into out.
    cm.process_action("default", "GetCurrentConnectionIDs", {}, out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(upnp_error([&] { cm.process_action("default", "PrepareForConnection", {}, out); }), 401);
    EXPECT_EQ(upnp_error([&] { cm.process_action("default", "getprotocolinfo", {}, out); }), 401);
    // The protocol info is not evented; its event value is "".
    EXPECT_EQ(cm.event_variables("SourceProtocolInfo"), "");
}

TEST(MediaReceiverRegistrar, Actions) {
    upnp_ms_media_receiver_registrar reg(nullptr);
    for (const char* action : {"IsAuthorized", "IsValidated"}) {
        for (const arguments& in : {arguments{}, arguments{{"DeviceID", ""}}, arguments{{"DeviceID", "any-device"}}}) {
            arguments out;
            reg.process_action("default", action, in, out);
            // Every device is answered with 1, including one with an empty or missing DeviceID.
            EXPECT_EQ(out, (arguments{{"Result", "1"}})) << action;
        }
    }
    arguments out;
    reg.process_action("default", "RegisterDevice", {{"RegistrationReqMsg", "AAAA"}}, out);
    // Registration is accepted with an empty response message.
    EXPECT_EQ(out, (arguments{{"RegistrationRespMsg", ""}}));
    EXPECT_EQ(upnp_error([&] { reg.process_action("default", "Unregister", {}, out); }), 401);
    EXPECT_STREQ(upnp_ms_media_receiver_registrar::type_text,
                 "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1");
    EXPECT_STREQ(upnp_ms_media_receiver_registrar::id_text, "urn:microsoft.com:serviceId:X_MS_MediaReceiverRegistrar");
}

}  // namespace
