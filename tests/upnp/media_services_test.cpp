// The MediaServer's three services on a running UPnP server: SOAP round
// trips over a real socket (Browse with every paging combination, Search,
// the capability and update-id actions, the ConnectionManager and registrar
// actions, faults), their service descriptions, and a GENA subscriber that
// sees SystemUpdateID change after a content change.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "http/http_utils.h"
#include "media_types/file_type.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/upnp/fake_content_provider.h"
#include "tests/upnp/test_upnp_server.h"
#include "tests/upnp/udp_test_socket.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/upnp_connection_manager.h"
#include "upnp/upnp_ms_media_receiver_registrar.h"
#include "upnp/upnp_server.h"
#include "utils/xml_io.h"

namespace {

// Profiles for these tests. "generic" is the default and gives audio/mpeg the DLNA profile MP3,
// which shows up as DLNA.ORG_PN=MP3 in protocolInfo. "xbox" is chosen by a User-Agent holding
// "Xbox", and it changes which argument Browse and Search read for the container.
const char* const profiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="text/xml"><extension>xml</extension></mime-type>
    <mime-type value="audio/mpeg"><extension>mp3</extension><dlna_org.pn>MP3</dlna_org.pn></mime-type>
  </profile>
  <profile name="xbox">
    <detector field="User-Agent" value="Xbox"/>
  </profile>
</profiles>
)";

const std::string uuid = kr_test::test_uuid;
// Service types used both in the SOAPACTION header and as the namespace of the action element.
const char* const cds_type = "urn:schemas-upnp-org:service:ContentDirectory:1";
const char* const cm_type = "urn:schemas-upnp-org:service:ConnectionManager:1";
const char* const reg_type = "urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1";

std::string request(const std::string& method, const std::string& target, const std::string& headers,
                    const std::string& body = std::string()) {
    // Headers given by the caller must each end in CRLF. Only POST gets a Content-Length, so GET
    // and SUBSCRIBE requests carry no body.
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

// A SOAP control request as control points send it; arguments are written
// as given (already escaped).
std::string soap(const std::string& type, const std::string& path, const std::string& action,
                 const std::vector<std::pair<std::string, std::string>>& args, const std::string& extra = "") {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"" + type + "\">";
    // Arguments are written in the given order, and an empty value gives an empty element such as
    // <SortCriteria></SortCriteria>.
    for (const auto& a : args) body += "<" + a.first + ">" + a.second + "</" + a.first + ">";
    body += "</u:" + action + "></s:Body></s:Envelope>";
    // Control URL "/<path>/control.xml?uuid=<uuid>", with SOAPACTION set to the quoted
    // "type#action". Extra headers, such as a User-Agent, follow Content-Type.
    return request(
        "POST", "/" + path + "/control.xml?uuid=" + uuid,
        "SOAPACTION: \"" + type + "#" + action + "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n" + extra, body);
}

// The response element's children (name, text) of a SOAP answer, in order.
struct soap_answer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::string response_name;
    std::string fault_code, fault_text;

    // The first output with that name.
    std::string get(const std::string& name) const {
        for (const auto& o : outputs) {
            if (o.first == name) return o.second;
        }
        // "<missing>" tells an absent output apart from one present with empty text.
        return "<missing>";
    }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& o : outputs) n.push_back(o.first);
        return n;
    }
};

// Takes the first child of s:Body. For an s:Fault it reads detail/UPnPError/errorCode and
// errorDescription and returns with no outputs; otherwise each child element becomes a (name,
// text) pair. A body that does not parse records a test failure but still returns the HTTP status.
soap_answer read_answer(const kr_test::http_reply& reply) {
    soap_answer a;
    a.status = reply.status;
    TiXmlDocument doc;
    EXPECT_TRUE(xml_parse_bytes(doc, reply.body)) << reply.raw;
    // Element names are matched with their prefixes as written, so only an envelope whose body
    // element is literally "s:Body" yields outputs.
    const TiXmlElement* body = doc.RootElement() ? doc.RootElement()->FirstChildElement("s:Body") : nullptr;
    const TiXmlElement* e = body ? body->FirstChildElement() : nullptr;
    if (!e) return a;
    a.response_name = e->Value();
    if (a.response_name == "s:Fault") {
        const TiXmlElement* err = e->FirstChildElement("detail");
        err = err ? err->FirstChildElement("UPnPError") : nullptr;
        if (err) {
            const TiXmlElement* c = err->FirstChildElement("errorCode");
            const TiXmlElement* d = err->FirstChildElement("errorDescription");
            a.fault_code = c && c->GetText() ? c->GetText() : "";
            a.fault_text = d && d->GetText() ? d->GetText() : "";
        }
        return a;
    }
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        a.outputs.emplace_back(c->Value(), c->GetText() ? c->GetText() : "");
    }
    return a;
}

class MediaServices : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles)));
        server = kr_test::make_test_upnp_server();
        auto dev = std::make_unique<kr_test::test_device>(server.get());
        // The three services are added in this order: ConnectionManager, the fake ContentDirectory
        // and the registrar. The cds pointer is kept so tests can read the provider's last request
        // and change its content.
        dev->add_service(std::make_unique<upnp_connection_manager>(server.get()));
        // The pointer is owned through the device by the server and stays valid until TearDown
        // resets the server.
        cds = static_cast<kr_test::fake_content_provider*>(
            dev->add_service(std::make_unique<kr_test::fake_content_provider>(server.get())));
        dev->add_service(std::make_unique<upnp_ms_media_receiver_registrar>(server.get()));
        server->add_device(std::move(dev), true);
        ASSERT_TRUE(server->start());
        port = static_cast<uint16_t>(server->get_port());
    }
    void TearDown() override {
        server.reset();
        set_profiles(nullptr);
    }

    kr_test::http_reply exchange(const std::string& text) { return kr_test::http_exchange(port, text); }
    soap_answer call(const std::string& type, const std::string& path, const std::string& action,
                     const std::vector<std::pair<std::string, std::string>>& args, const std::string& extra = "") {
        return read_answer(exchange(soap(type, path, action, args, extra)));
    }
    soap_answer browse(const std::string& id, const std::string& flag, const std::string& start,
                       const std::string& count, const std::string& filter = "*", const std::string& extra = "") {
        return call(cds_type, "ContentDirectory", "Browse",
                    {{"ObjectID", id},
                     {"BrowseFlag", flag},
                     {"Filter", filter},
                     {"StartingIndex", start},
                     {"RequestedCount", count},
                     {"SortCriteria", ""}},
                    extra);
    }

    std::unique_ptr<upnp_server> server;
    kr_test::fake_content_provider* cds = nullptr;
    uint16_t port = 0;
};

// The DIDL-Lite document of a Result, parsed.
struct didl_doc {
    // ok is false when the Result text does not parse. objects() and ids() then return nothing,
    // because there is no root element.
    explicit didl_doc(const std::string& text) { ok = xml_parse_text(doc, text); }
    std::vector<const TiXmlElement*> objects() const {
        std::vector<const TiXmlElement*> v;
        if (!doc.RootElement()) return v;
        for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement())
            v.push_back(e);
        return v;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> v;
        // An object without an id attribute counts as "".
        for (const TiXmlElement* e : objects()) v.push_back(e->Attribute("id") ? e->Attribute("id") : "");
        return v;
    }
    TiXmlDocument doc;
    bool ok = false;
};

// Null-safe: a missing element or an element without text gives "".
std::string text_of(const TiXmlElement* e) { return e && e->GetText() ? e->GetText() : ""; }

TEST_F(MediaServices, BrowsePagingOverTheWire) {
    const struct {
        const char* start;
        const char* count;
        int returned;
        const char* first;
    } cases[] = {
        {"0", "0", 25, "1"},
        {"0", "10", 10, "1"},
        {"20", "10", 5, "21"},
        {"24", "1", 1, "25"},
        {"25", "5", 0, ""},
        {"100", "0", 0, ""},
        {"-3", "2", 2, "1"},
        {"3", "-1", 22, "4"},
        {"0", "4294967295", 25, "1"},
        {"4294967295", "4294967295", 0, ""},
        {"", "", 25, "1"},
    };
    for (const auto& c : cases) {
        const soap_answer a = browse("0", "BrowseDirectChildren", c.start, c.count);
        ASSERT_EQ(a.status, 200) << c.start << "/" << c.count;
        EXPECT_EQ(a.response_name, "u:BrowseResponse");
        // The four outputs are checked in this exact order.
        EXPECT_EQ(a.names(), (std::vector<std::string>{"NumberReturned", "Result", "TotalMatches", "UpdateID"}));
        const didl_doc d(a.get("Result"));
        ASSERT_TRUE(d.ok) << a.get("Result");
        const auto ids = d.ids();
        EXPECT_EQ(int(ids.size()), c.returned) << c.start << "/" << c.count;
        if (!ids.empty()) {
            EXPECT_EQ(ids.front(), c.first);
        }
        EXPECT_EQ(a.get("NumberReturned"), std::to_string(c.returned));
        EXPECT_EQ(a.get("TotalMatches"), "25");
        // Before any content change the update id is 1.
        EXPECT_EQ(a.get("UpdateID"), "1");
    }

    // BrowseMetadata ignores the start and count and returns the object itself, one of one.
    const soap_answer meta = browse("0", "BrowseMetadata", "7", "3");
    EXPECT_EQ(didl_doc(meta.get("Result")).ids(), (std::vector<std::string>{"0"}));
    EXPECT_EQ(meta.get("NumberReturned"), "1");
    EXPECT_EQ(meta.get("TotalMatches"), "1");
    // The request carries no User-Agent, so the default profile "generic" reaches the provider.
    EXPECT_EQ(cds->last().profile, "generic") << "the profile that matched the request";
}

TEST_F(MediaServices, DidlResultOverTheWire) {
    const soap_answer a = browse("music", "BrowseDirectChildren", "0", "0");
    ASSERT_EQ(a.status, 200);
    const didl_doc d(a.get("Result"));
    ASSERT_TRUE(d.ok) << a.get("Result");
    const TiXmlElement* root = d.doc.RootElement();
    EXPECT_STREQ(root->Attribute("xmlns"), "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
    EXPECT_STREQ(root->Attribute("xmlns:dc"), "http://purl.org/dc/elements/1.1/");
    EXPECT_STREQ(root->Attribute("xmlns:upnp"), "urn:schemas-upnp-org:metadata-1-0/upnp/");
    const auto objects = d.objects();
    // The "music" container holds three objects: a container with childCount 2, the track checked
    // below, and one more.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_STREQ(objects[0]->Value(), "container");
    EXPECT_STREQ(objects[0]->Attribute("childCount"), "2");
    const TiXmlElement* track = objects[1];
    EXPECT_STREQ(track->Value(), "item");
    EXPECT_EQ(text_of(track->FirstChildElement("dc:title")), kr_test::tricky_title);
    EXPECT_EQ(text_of(track->FirstChildElement("upnp:artist")), "Art & Co");
    const std::string host = "http://127.0.0.1:" + std::to_string(port);
    const TiXmlElement* res = track->FirstChildElement("res");
    ASSERT_TRUE(res);
    // protocolInfo combines the mime type, the profile's DLNA.ORG_PN and the fixed OP and CI
    // flags.
    EXPECT_STREQ(res->Attribute("protocolInfo"), "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    EXPECT_STREQ(res->Attribute("duration"), "01:02:05.000");
    EXPECT_STREQ(res->Attribute("bitrate"), "16000");
    // The resource URL is host, then /download/file/<uuid>/<profile>/, then the URL-encoded id
    // ("music$1") and the URL-encoded file name.
    EXPECT_EQ(text_of(res), host + "/download/file/" + uuid + "/generic/" + url_encode("music$1") + "/" +
                                url_encode("Track 1 & co.mp3"));
    const TiXmlElement* art = track->FirstChildElement("upnp:albumArtURI");
    EXPECT_STREQ(art->Attribute("dlna:profileID"), "JPEG_TN");
    // The thumbnail URL has the same form but no file-name piece.
    EXPECT_EQ(text_of(art), host + "/download/thumb/" + uuid + "/generic/" + url_encode("music$1"));
    EXPECT_EQ(text_of(track->FirstChildElement("upnp:class")), "object.item.audioItem.musicTrack");

    // The filter of the request applies.
    const didl_doc narrow(browse("music", "BrowseDirectChildren", "1", "1", "dc:title,res@size").get("Result"));
    const TiXmlElement* only = narrow.objects().at(0);
    EXPECT_EQ(only->FirstChildElement("upnp:artist"), nullptr);
    EXPECT_STREQ(only->FirstChildElement("res")->Attribute("size"), "1000");
    EXPECT_EQ(only->FirstChildElement("res")->Attribute("duration"), nullptr);
}

TEST_F(MediaServices, SearchCapabilitiesAndUpdateId) {
    soap_answer a = call(cds_type, "ContentDirectory", "Search",
                         {{"ObjectID", "0"},
                          {"SearchCriteria", "dc:title contains &quot;x&quot;"},
                          {"Filter", "*"},
                          {"StartingIndex", "20"},
                          {"RequestedCount", "10"}});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.response_name, "u:SearchResponse");
    EXPECT_EQ(a.get("NumberReturned"), "5");
    EXPECT_EQ(a.get("TotalMatches"), "25");
    // The criteria were sent escaped as &quot; and reach the provider as plain quotes. Start 20
    // with count 10 returns the last 5 of 25.
    EXPECT_EQ(cds->last().criteria, "dc:title contains \"x\"");

    // The game console names the container by ContainerID; others by ObjectID.
    a = call(cds_type, "ContentDirectory", "Search", {{"ContainerID", "7"}, {"SearchCriteria", "*"}},
             "User-Agent: Xbox\r\n");
    // With the Xbox User-Agent, Search reads ContainerID, and "7" yields its child "7$1". Without
    // it, ContainerID is not used: there is no ObjectID, so the answer is fault 701 with HTTP 500.
    EXPECT_EQ(didl_doc(a.get("Result")).ids(), (std::vector<std::string>{"7$1"}));
    a = call(cds_type, "ContentDirectory", "Search", {{"ContainerID", "7"}, {"SearchCriteria", "*"}});
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.fault_code, "701");
    // With the Xbox User-Agent, an ObjectID alone is not enough: Browse also faults with 701.
    a = browse("5", "BrowseDirectChildren", "0", "0", "*", "User-Agent: Xbox\r\n");
    EXPECT_EQ(a.fault_code, "701") << "no ContainerID from the console";

    a = call(cds_type, "ContentDirectory", "GetSearchCapabilities", {});
    EXPECT_EQ(a.names(), (std::vector<std::string>{"SearchCaps"}));
    // Both capability strings are empty: the server offers no search or sort fields.
    EXPECT_EQ(a.get("SearchCaps"), "");
    a = call(cds_type, "ContentDirectory", "GetSortCapabilities", {});
    EXPECT_EQ(a.names(), (std::vector<std::string>{"SortCaps"}));
    EXPECT_EQ(a.get("SortCaps"), "");
    EXPECT_EQ(call(cds_type, "ContentDirectory", "GetSystemUpdateID", {}).get("Id"), "1");
    // Each notify_change raises SystemUpdateID by one, 1 + 3 = 4. The UpdateID output of Browse
    // follows it.
    for (int i = 0; i < 3; ++i) cds->notify_change();
    EXPECT_EQ(call(cds_type, "ContentDirectory", "GetSystemUpdateID", {}).get("Id"), "4");
    EXPECT_EQ(browse("0", "BrowseMetadata", "0", "0").get("UpdateID"), "4");
}

TEST_F(MediaServices, FaultsNeverCrash) {
    const struct {
        const char* id;
        const char* flag;
        const char* code;
        const char* text;
    } cases[] = {
        {"0", "browsemetadata", "402", "Invalid arguments"},
        {"0", "", "402", "Invalid arguments"},
        {"", "BrowseMetadata", "701", "No such object"},
    };
    for (const auto& c : cases) {
        const soap_answer a = browse(c.id, c.flag, "0", "0");
        EXPECT_EQ(a.status, 500);
        EXPECT_EQ(a.fault_code, c.code);
        EXPECT_EQ(a.fault_text, c.text);
    }
    // An action that a service does not offer gets fault 401, on the ContentDirectory and on the
    // ConnectionManager alike.
    soap_answer a = call(cds_type, "ContentDirectory", "DestroyObject", {{"ObjectID", "1"}});
    EXPECT_EQ(a.fault_code, "401");
    a = call(cm_type, "ConnectionManager", "PrepareForConnection", {});
    EXPECT_EQ(a.fault_code, "401");
    EXPECT_EQ(a.fault_text, "Invalid action");

    // An object of an invalid type: the HTTP layer's internal error, no fault.
    cds->children["0"][3].type = 99;
    const auto reply = exchange(
        soap(cds_type, "ContentDirectory", "Browse", {{"ObjectID", "0"}, {"BrowseFlag", "BrowseDirectChildren"}}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.find("UPnPError"), std::string::npos);
    // The server goes on answering.
    EXPECT_EQ(browse("0", "BrowseDirectChildren", "4", "2").get("NumberReturned"), "2");
}

TEST_F(MediaServices, ConnectionManagerAndRegistrar) {
    soap_answer a = call(cm_type, "ConnectionManager", "GetProtocolInfo", {});
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"Sink", "Source"}));
    EXPECT_EQ(a.get("Sink"), "");
    // Source lists only http-get entries, and Sink is empty.
    EXPECT_EQ(a.get("Source"), "http-get:*:*:*,http-get:*:video/*:*,http-get:*:audio/*:*,http-get:*:image/*:*");
    a = call(cm_type, "ConnectionManager", "GetCurrentConnectionInfo", {{"ConnectionID", "3"}});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.response_name, "u:GetCurrentConnectionInfoResponse");
    // The connection-info actions answer with response elements that have no children.
    EXPECT_TRUE(a.outputs.empty());
    a = call(cm_type, "ConnectionManager", "GetCurrentConnectionIDs", {});
    EXPECT_EQ(a.response_name, "u:GetCurrentConnectionIDsResponse");
    EXPECT_TRUE(a.outputs.empty());

    const std::string reg = "MicrosoftMediaReceiverRegistrar";
    // Both checks answer Result 1 for any DeviceID, including an empty one.
    for (const char* action : {"IsAuthorized", "IsValidated"}) {
        a = call(reg_type, reg, action, {{"DeviceID", "uuid:anything"}});
        EXPECT_EQ(a.names(), (std::vector<std::string>{"Result"})) << action;
        EXPECT_EQ(a.get("Result"), "1");
        a = call(reg_type, reg, action, {{"DeviceID", ""}});
        EXPECT_EQ(a.get("Result"), "1");
    }
    a = call(reg_type, reg, "RegisterDevice", {{"RegistrationReqMsg", "AAEC"}});
    EXPECT_EQ(a.response_name, "u:RegisterDeviceResponse");
    EXPECT_EQ(a.names(), (std::vector<std::string>{"RegistrationRespMsg"}));
    // RegisterDevice answers with an empty RegistrationRespMsg, whatever message it is given.
    EXPECT_EQ(a.get("RegistrationRespMsg"), "");
    EXPECT_EQ(call(reg_type, reg, "Unknown", {}).fault_code, "401");
}

// The service descriptions, as a control point reads them.
struct scpd {
    // Actions and variables are kept in document order. types and events map each variable's name
    // to its dataType and sendEvents texts. allowed holds only the variables that have an
    // allowedValueList.
    std::vector<std::string> actions;
    std::vector<std::string> variables;
    std::map<std::string, std::string> types, events;
    std::map<std::string, std::vector<std::string>> allowed;
};

scpd read_scpd(const std::string& body) {
    scpd s;
    TiXmlDocument doc;
    EXPECT_TRUE(xml_parse_bytes(doc, body)) << body;
    const TiXmlElement* root = doc.RootElement();
    if (!root) return s;
    for (const TiXmlElement* a = root->FirstChildElement("actionList")->FirstChildElement("action"); a;
         a = a->NextSiblingElement("action")) {
        s.actions.push_back(text_of(a->FirstChildElement("name")));
    }
    for (const TiXmlElement* v = root->FirstChildElement("serviceStateTable")->FirstChildElement("stateVariable"); v;
         v = v->NextSiblingElement("stateVariable")) {
        const std::string name = text_of(v->FirstChildElement("name"));
        s.variables.push_back(name);
        s.types[name] = text_of(v->FirstChildElement("dataType"));
        // A missing sendEvents attribute is stored as "".
        s.events[name] = v->Attribute("sendEvents") ? v->Attribute("sendEvents") : "";
        if (const TiXmlElement* list = v->FirstChildElement("allowedValueList")) {
            for (const TiXmlElement* x = list->FirstChildElement("allowedValue"); x; x = x->NextSiblingElement()) {
                s.allowed[name].push_back(text_of(x));
            }
        }
    }
    return s;
}

TEST_F(MediaServices, ServiceDescriptions) {
    auto fetch = [&](const std::string& path) {
        // Each service description is served at "/<path>/scpd.xml?uuid=<uuid>".
        const auto reply = exchange(request("GET", "/" + path + "/scpd.xml?uuid=" + uuid, ""));
        EXPECT_EQ(reply.status, 200) << path;
        return read_scpd(reply.body);
    };
    const scpd cd = fetch("ContentDirectory");
    // Actions and variables are compared in document order, not as sets.
    EXPECT_EQ(cd.actions, (std::vector<std::string>{"GetSortCapabilities", "GetSearchCapabilities", "GetSystemUpdateID",
                                                    "Browse", "Search"}));
    EXPECT_EQ(cd.variables, (std::vector<std::string>{"A_ARG_TYPE_BrowseFlag", "A_ARG_TYPE_SearchCriteria",
                                                      "ContainerUpdateIDs", "SystemUpdateID", "A_ARG_TYPE_Count",
                                                      "A_ARG_TYPE_SortCriteria", "SortCapabilities", "A_ARG_TYPE_Index",
                                                      "A_ARG_TYPE_ObjectID", "A_ARG_TYPE_UpdateID", "A_ARG_TYPE_Result",
                                                      "SearchCapabilities", "A_ARG_TYPE_Filter"}));
    // Of the ContentDirectory's variables, only A_ARG_TYPE_BrowseFlag has an allowed-value list.
    EXPECT_EQ(cd.allowed.size(), 1u);
    EXPECT_EQ(cd.allowed.at("A_ARG_TYPE_BrowseFlag"),
              (std::vector<std::string>{"BrowseMetadata", "BrowseDirectChildren"}));
    for (const auto& v : cd.variables) {
        // Of these variables, only ContainerUpdateIDs and SystemUpdateID send events.
        EXPECT_EQ(cd.events.at(v), v == "ContainerUpdateIDs" || v == "SystemUpdateID" ? "yes" : "no") << v;
    }
    EXPECT_EQ(cd.types.at("SystemUpdateID"), "ui4");
    EXPECT_EQ(cd.types.at("A_ARG_TYPE_Index"), "ui4");

    const scpd cm = fetch("ConnectionManager");
    EXPECT_EQ(cm.actions,
              (std::vector<std::string>{"GetCurrentConnectionInfo", "GetProtocolInfo", "GetCurrentConnectionIDs"}));
    EXPECT_EQ(cm.variables.size(), 10u);
    EXPECT_EQ(cm.allowed.at("A_ARG_TYPE_ConnectionStatus"),
              (std::vector<std::string>{"OK", "ContentFormatMismatch", "InsufficientBandwidth", "UnreliableChannel",
                                        "Unknown"}));
    EXPECT_EQ(cm.allowed.at("A_ARG_TYPE_Direction"), (std::vector<std::string>{"Input", "Output"}));
    EXPECT_EQ(cm.types.at("A_ARG_TYPE_ConnectionID"), "i4");
    EXPECT_EQ(cm.events.at("CurrentConnectionIDs"), "yes");

    const scpd reg = fetch("MicrosoftMediaReceiverRegistrar");
    EXPECT_EQ(reg.actions, (std::vector<std::string>{"IsAuthorized", "RegisterDevice", "IsValidated"}));
    EXPECT_EQ(reg.variables.size(), 8u);
    EXPECT_EQ(reg.types.at("A_ARG_TYPE_Result"), "int");
    EXPECT_EQ(reg.types.at("A_ARG_TYPE_RegistrationReqMsg"), "bin.base64");
    EXPECT_EQ(reg.types.at("ValidationRevokedUpdateID"), "ui4");
    EXPECT_EQ(reg.events.at("ValidationRevokedUpdateID"), "yes");
    EXPECT_TRUE(reg.allowed.empty());

    // The device description lists the three services with their addresses.
    const auto desc = exchange(request("GET", "/description.xml", ""));
    // Each check looks for one exact element text in the device description.
    EXPECT_NE(desc.body.find("<serviceType>urn:microsoft.com:service:X_MS_MediaReceiverRegistrar:1</serviceType>"),
              std::string::npos);
    EXPECT_NE(desc.body.find("<controlURL>/ContentDirectory/control.xml?uuid=" + uuid + "</controlURL>"),
              std::string::npos);
    EXPECT_NE(desc.body.find("<serviceId>urn:schemas-upnp-org:serviceId:ConnectionManager</serviceId>"),
              std::string::npos);
}

TEST_F(MediaServices, SubscriberSeesSystemUpdateIdChange) {
    kr_test::fake_http_service callback;
    // The callback server answers every request 200 with an empty body.
    callback.set_default({200, {}, "", 0});
    const auto sub = exchange(request("SUBSCRIBE", "/ContentDirectory/event.xml?uuid=" + uuid,
                                      "CALLBACK: <" + callback.url("/cds") + ">\r\nNT: upnp:event\r\n"));
    ASSERT_EQ(sub.status, 200) << sub.raw;
    // Waits up to 5000 ms for the first NOTIFY, which is sent after SUBSCRIBE with the current
    // values: SystemUpdateID 1 and ContainerUpdateIDs "1,1".
    ASSERT_TRUE(callback.wait_for_requests(1, 5000));
    const std::string initial = callback.requests()[0].body;
    EXPECT_NE(initial.find("<SystemUpdateID>1</SystemUpdateID>"), std::string::npos) << initial;
    EXPECT_NE(initial.find("<ContainerUpdateIDs>1,1</ContainerUpdateIDs>"), std::string::npos) << initial;

    cds->notify_change();  // as the crawler or a plugin reports a change
    ASSERT_TRUE(callback.wait_for_requests(2, 5000));
    auto change = callback.requests()[1];
    EXPECT_EQ(change.method, "NOTIFY");
    // The fake service stores header names in lower case. The NOTIFY's SID must equal the one
    // returned by SUBSCRIBE.
    EXPECT_EQ(change.headers["sid"], sub.header("sid"));
    // One notify_change raises SystemUpdateID from 1 to 2, and the subscriber is told in a second
    // NOTIFY.
    EXPECT_NE(change.body.find("<SystemUpdateID>2</SystemUpdateID>"), std::string::npos) << change.body;

    // The other services' events carry their variables as empty texts.
    const auto cm_sub = exchange(request("SUBSCRIBE", "/ConnectionManager/event.xml?uuid=" + uuid,
                                         "CALLBACK: <" + callback.url("/cm") + ">\r\nNT: upnp:event\r\n"));
    ASSERT_EQ(cm_sub.status, 200);
    ASSERT_TRUE(callback.wait_for_requests(3, 5000));
    const auto cm_event = callback.requests()[2];
    // Each subscription's events go to the path of its own callback URL.
    EXPECT_EQ(cm_event.path, "/cm");
    for (const char* v : {"SourceProtocolInfo", "SinkProtocolInfo", "CurrentConnectionIDs"}) {
        // Variables without a value are written as self-closing elements of the form "<Name />".
        EXPECT_NE(cm_event.body.find(std::string("<") + v + " />"), std::string::npos) << cm_event.body;
    }
}

}  // namespace
