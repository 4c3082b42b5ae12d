// SOAP control: what the request reader accepts and refuses, and the answer,
// fault and service description documents.
#include "upnp/soap_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "tests/upnp/upnp_test_device.h"
#include "upnp/handler_service.h"
#include "upnp/http_exception.h"
#include "upnp/http_request.h"

namespace {

std::string envelope(const std::string& body_inner, const std::string& prefix = "s",
                     const std::string& extra = "", bool encoding = true) {
    std::string root = "<?xml version=\"1.0\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
                       "=\"http://schemas.xmlsoap.org/soap/envelope/\"";
    if (encoding) root += " " + prefix + ":encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
    return root + ">" + extra + "<" + prefix + ":Body>" + body_inner + "</" + prefix + ":Body></" + prefix +
           ":Envelope>";
}

const std::string browse =
    "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
    "<ObjectID>0$1</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter></Filter><StartingIndex/>"
    "</u:Browse>";

http_request make_request(const std::string& soap_action, const std::string& body) {
    http_request r;
    r.parse_request_line("POST /ContentDirectory/control.xml?uuid=x HTTP/1.1");
    if (soap_action != "-") r.parse_header_line("SOAPACTION: " + soap_action);
    r.body = body;
    return r;
}

const char* const action_header = "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"";

}  // namespace

TEST(Soap, RequestReader) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    struct row {
        std::string soap_action;
        std::string body;
        bool accepted;
    };
    const std::vector<row> table{
        {action_header, envelope(browse), true},
        {"URN:SCHEMAS-UPNP-ORG:SERVICE:CONTENTDIRECTORY:1#Browse", envelope(browse), true},
        {"urn:schemas-upnp-org:service:ContentDirectory:1#Browse#x", envelope(browse), false},
        {"urn:schemas-upnp-org:service:ContentDirectory:1", envelope(browse), false},
        {"-", envelope(browse), false},
        {"\"urn:schemas-upnp-org:service:ConnectionManager:1#Browse\"", envelope(browse), false},
        {action_header, envelope(browse, "SOAP-ENV"), true},
        {action_header, envelope(browse, "s", "", false), false},
        {action_header, envelope(browse, "s", "<s:Header/>"), false},
        {action_header, envelope("<m:browse xmlns:m=\"urn:x\"><ObjectID>0$1</ObjectID></m:browse>"), true},
        {action_header, envelope("<Browse><ObjectID>0$1</ObjectID></Browse>"), false},
        {action_header, envelope("<ns:Browse><ObjectID>0$1</ObjectID></ns:Browse>"), true},
        {action_header, envelope("<u:Search xmlns:u=\"urn:x\"/>"), false},
        {action_header, "<Envelope><Body/></Envelope>", false},
        {action_header, "not xml", false},
        {action_header,
         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">text<s:Body>" + browse + "</s:Body></s:Envelope>",
         false},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const http_request request = make_request(table[i].soap_action, table[i].body);
        std::string action;
        argument_map inputs;
        bool accepted = false;
        try {
            accepted = parse_soap_request(request, service, action, inputs);
        } catch (const soap_request_error&) {
        }
        EXPECT_EQ(accepted, table[i].accepted) << "row " << i;
        if (accepted) {
            EXPECT_EQ(action, "Browse");
            EXPECT_EQ(argument(inputs, "ObjectID"), "0$1") << "row " << i;
        }
    }
}

TEST(Soap, InputsAndUndeclaredActions) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    std::string action;
    argument_map inputs;
    ASSERT_TRUE(parse_soap_request(make_request(action_header, envelope(browse)), service, action, inputs));
    // Empty elements give no input; the text of the others is decoded.
    EXPECT_EQ(inputs, (argument_map{{"BrowseFlag", "BrowseDirectChildren"}, {"ObjectID", "0$1"}}));
    inputs.clear();
    ASSERT_TRUE(parse_soap_request(
        make_request(action_header, envelope("<u:Browse xmlns:u=\"x\"><ObjectID>a&amp;b</ObjectID>"
                                             "<ObjectID>c</ObjectID></u:Browse>")),
        service, action, inputs));
    EXPECT_EQ(argument(inputs, "ObjectID"), "c");

    // An undeclared action stops the reader before the body.
    inputs.clear();
    EXPECT_FALSE(parse_soap_request(make_request("urn:schemas-upnp-org:service:ContentDirectory:1#Nope", "junk"),
                                    service, action, inputs));
    EXPECT_EQ(action, "Nope");
    EXPECT_TRUE(inputs.empty());
}

TEST(Soap, DeepNestingIsRefusedUnparsed) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    std::string action;
    argument_map inputs;
    try {
        parse_soap_request(make_request(action_header, envelope(deep)), service, action, inputs);
        FAIL() << "accepted";
    } catch (const http_exception& e) {
        EXPECT_EQ(e.status(), 400);
    }
    // Comments and CDATA do not count as nesting.
    std::string comments;
    for (int i = 0; i < 100; ++i) comments += "<!-- <a> --><![CDATA[<b>]]>";
    EXPECT_TRUE(parse_soap_request(
        make_request(action_header,
                     envelope("<u:Browse xmlns:u=\"x\">" + comments + "<ObjectID>1</ObjectID></u:Browse>")),
        service, action, inputs));
}

TEST(Soap, ResponseAndFaultDocuments) {
    const std::string response = soap_response_text(
        "Browse", kr_test::cds_type, {{"UpdateID", "3"}, {"Result", "<DIDL-Lite>&</DIDL-Lite>"}, {"NumberReturned", ""}});
    EXPECT_EQ(response,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
              "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
              "  <s:Body>\n"
              "    <u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\n"
              "      <NumberReturned />\n"
              "      <Result>&lt;DIDL-Lite&gt;&amp;&lt;/DIDL-Lite&gt;</Result>\n"
              "      <UpdateID>3</UpdateID>\n"
              "    </u:BrowseResponse>\n"
              "  </s:Body>\n"
              "</s:Envelope>\n");
    TiXmlDocument fault;
    fault.Parse(soap_fault_text(402).c_str());
    const TiXmlElement* f = fault.RootElement()->FirstChildElement("s:Body")->FirstChildElement("s:Fault");
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->FirstChildElement("faultcode")->GetText(), "s:Client");
    EXPECT_STREQ(f->FirstChildElement("faultstring")->GetText(), "UPnPError");
    const TiXmlElement* e = f->FirstChildElement("detail")->FirstChildElement("UPnPError");
    EXPECT_STREQ(e->Attribute("xmlns"), "urn:schemas-upnp-org:control-1-0");
    EXPECT_STREQ(e->FirstChildElement("errorCode")->GetText(), "402");
    EXPECT_STREQ(e->FirstChildElement("errorDescription")->GetText(), "Invalid arguments");
    EXPECT_EQ(upnp_error_text(401), "Invalid action");
    EXPECT_EQ(upnp_error_text(501), "Action failed");
    EXPECT_EQ(upnp_error_text(600), "Argument value invalid");
    EXPECT_EQ(upnp_error_text(701), "No such object");
    EXPECT_EQ(upnp_error_text(714), "Cannot process");
}

TEST(Scpd, Document) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    const std::string text = handler_service::scpd_text(service);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>"
                         "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("<action><name>Fail</name><argumentList /></action>"), std::string::npos);
    EXPECT_NE(text.find("<argument><name>ObjectID</name><direction>in</direction>"
                        "<relatedStateVariable>A_ARG_TYPE_ObjectID</relatedStateVariable></argument>"),
              std::string::npos);
    EXPECT_NE(text.find("<direction>out</direction>"), std::string::npos);

    TiXmlDocument doc;
    doc.Parse(text.c_str());
    const TiXmlElement* table = doc.RootElement()->FirstChildElement("serviceStateTable");
    std::vector<std::string> seen;
    int allowed_lists = 0;
    for (const TiXmlElement* v = table->FirstChildElement("stateVariable"); v; v = v->NextSiblingElement()) {
        const std::string name = v->FirstChildElement("name")->GetText();
        seen.push_back(name + " " + v->FirstChildElement("dataType")->GetText() + " " + v->Attribute("sendEvents"));
        if (const TiXmlElement* list = v->FirstChildElement("allowedValueList")) {
            ++allowed_lists;
            EXPECT_EQ(name, "A_ARG_TYPE_BrowseFlag");
            EXPECT_STREQ(list->FirstChildElement("allowedValue")->GetText(), "BrowseMetadata");
            EXPECT_STREQ(list->LastChild("allowedValue")->ToElement()->GetText(), "BrowseDirectChildren");
        }
    }
    EXPECT_EQ(allowed_lists, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "A_ARG_TYPE_BrowseFlag string no", "A_ARG_TYPE_ObjectID string no",
                        "A_ARG_TYPE_Result string no", "A_ARG_TYPE_Count ui4 no", "A_ARG_TYPE_Index i4 no",
                        "A_ARG_TYPE_Blob bin.base64 no", "A_ARG_TYPE_Number int no", "SystemUpdateID ui4 yes",
                        "ContainerUpdateIDs string yes"}));
}
