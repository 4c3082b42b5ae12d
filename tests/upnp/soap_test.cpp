// SOAP control: what the request reader accepts and refuses, and the answer,
// fault and service description documents.
#include "upnp/soap_utils.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "media_types/file_type.h"
#include "tests/http/route_server.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_folder.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/handler_service.h"
#include "utils/xml_io.h"

namespace {

// Builds a request body: the envelope element uses `prefix` for the SOAP namespace, `extra` goes
// between the envelope start tag and Body, and `encoding` false drops the encodingStyle attribute.
// For example, envelope("X") gives the XML declaration, then `<s:Envelope xmlns:s="…"
// s:encodingStyle="…"><s:Body>X</s:Body></s:Envelope>`.
std::string envelope(const std::string& body_inner, const std::string& prefix = "s", const std::string& extra = "",
                     bool encoding = true) {
    std::string root = "<?xml version=\"1.0\"?>\n<" + prefix + ":Envelope xmlns:" + prefix +
                       "=\"http://schemas.xmlsoap.org/soap/envelope/\"";
    // The encodingStyle attribute carries the same prefix as the envelope, so a row with
    // "SOAP-ENV" stays consistent; the row built without it expects a refusal.
    if (encoding) root += " " + prefix + ":encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
    return root + ">" + extra + "<" + prefix + ":Body>" + body_inner + "</" + prefix + ":Body></" + prefix +
           ":Envelope>";
}

// Only ObjectID and BrowseFlag hold text; the empty Filter and the self-closed StartingIndex check
// that empty elements yield no input.
const std::string browse =
    "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
    "<ObjectID>0$1</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter></Filter><StartingIndex/>"
    "</u:Browse>";

// A soap_action of "-" leaves the SOAPACTION header out entirely, so the table can express a
// missing header.
http_request make_request(const std::string& soap_action, const std::string& body) {
    http_request r;
    r.parse_request_line("POST /ContentDirectory/control.xml?uuid=x HTTP/1.1");
    if (soap_action != "-") r.parse_header_line("SOAPACTION: " + soap_action);
    r.body = body;
    return r;
}

const char* const action_header = "\"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"";

// What a strict XML 1.0 parser demands of the bytes, beyond what TinyXML
// checks: well-formed UTF-8 without U+FFFE/U+FFFF, no control character but
// the line ends of the layout, and character references only to characters
// XML can carry (tab, line feed, carriage return here).
std::string strict_xml_fault(const std::string& text) {
    // Walks the bytes once, returning an empty string when all is acceptable, otherwise a message
    // with the offset of the first offending byte; ASCII bytes take the short path.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // Raw tab and carriage return are refused here too, so an answer passes only if it
            // carries them as the three references allowed below.
            if (c < 0x20 && c != '\n') return "control byte at " + std::to_string(i);
            // Only the exact six-byte forms "&#x09;", "&#x0A;" and "&#x0D;" pass; decimal
            // references such as "&#65;" are not looked at by this check.
            if (text.compare(i, 3, "&#x") == 0 && text.compare(i, 6, "&#x09;") != 0 &&
                text.compare(i, 6, "&#x0A;") != 0 && text.compare(i, 6, "&#x0D;") != 0) {
                return "character reference at " + std::to_string(i);
            }
            ++i;
            continue;
        }
        // The lead byte fixes the sequence length: 0xC2 to 0xDF gives 2, 0xE0 to 0xEF gives 3,
        // 0xF0 and above gives 4; continuation bytes and the leads 0xC0 and 0xC1 give 0 and are
        // refused.
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        if (len == 0 || i + len > text.size()) return "bad UTF-8 at " + std::to_string(i);
        // 0x7F >> len keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for
        // 4. For example, C4 80 gives 0x04, then (0x04 << 6) | 0x00 = 0x100.
        uint32_t cp = c & (0x7F >> len);
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) return "bad UTF-8 at " + std::to_string(i);
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum catches overlong forms. For example, E0 80 80 decodes to 0, which is below
        // 0x800.
        const uint32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) {
            return "bad character at " + std::to_string(i);
        }
        i += len;
    }
    return std::string();
}

// Reads texts back exactly as written (TinyXML would fold blanks).
class SoapAnswer : public kr_test::temp_folder_test {
protected:
    // Loads a generic profile from the temp folder, stopping the test if that fails. It then saves
    // TinyXML's process-wide whitespace-condensing flag before switching condensing off, so
    // TearDown can put it back for the other tests.
    void SetUp() override {
        ASSERT_TRUE(load_profiles(
            tmp.write_file("profiles.xml",
                           "<profiles><profile name=\"generic\" default=\"true\"><mime-type value=\"text/xml\">"
                           "<extension>xml</extension></mime-type></profile></profiles>")));
        condense_ = TiXmlBase::IsWhiteSpaceCondensed();
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    // Restores the saved flag and clears the loaded profiles, undoing both steps of SetUp.
    void TearDown() override {
        TiXmlBase::SetCondenseWhiteSpace(condense_);
        set_profiles(nullptr);
    }

    // The response element's children of an answer, by name, in order.
    static std::vector<std::pair<std::string, std::string>> outputs_of(const std::string& answer) {
        // Returns an empty list when the answer has no response element, so the callers' size
        // assertions fail instead of dereferencing null.
        std::vector<std::pair<std::string, std::string>> out;
        TiXmlDocument doc;
        EXPECT_TRUE(xml_parse_text(doc, answer)) << doc.ErrorDesc() << "\n" << answer;
        const TiXmlElement* root = doc.RootElement();
        const TiXmlElement* body = root ? root->FirstChildElement("s:Body") : nullptr;
        const TiXmlElement* response = body ? body->FirstChildElement() : nullptr;
        if (!response) return out;
        // Envelope and response attributes are checked only once a response element was found.
        EXPECT_STREQ(root->Attribute("xmlns:s"), soap_envelope_namespace);
        EXPECT_STREQ(root->Attribute("s:encodingStyle"), soap_encoding_namespace);
        EXPECT_STREQ(response->Value(), "u:BrowseResponse");
        EXPECT_STREQ(response->Attribute("xmlns:u"), kr_test::cds_type);
        for (const TiXmlElement* e = response->FirstChildElement(); e; e = e->NextSiblingElement()) {
            // GetText is null for an empty element, and such a child is recorded with an empty
            // value.
            out.emplace_back(e->Value(), e->GetText() ? e->GetText() : "");
        }
        return out;
    }

    // Holds the condensing flag seen in SetUp.
    bool condense_ = true;
};

}  // namespace

// Each row pairs a SOAPACTION value and a body with whether the reader should accept them.
TEST(Soap, RequestReader) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    struct row {
        std::string soap_action;
        std::string body;
        bool accepted;
    };
    // Rows expect the following. Service type matching ignores case. A trailing "#x", a missing
    // action name, a missing header or another service type are refused. Any envelope prefix bound
    // to the envelope URI is accepted. A missing encodingStyle, a Header element, text directly in
    // the envelope, a non-namespaced envelope and non-XML are refused. The action element needs a
    // prefix, but its namespace, and the case of its name, are not checked. An element named
    // differently from the header's action is refused.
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
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">text<s:Body>" +
             browse + "</s:Body></s:Envelope>",
         false},
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const http_request request = make_request(table[i].soap_action, table[i].body);
        std::string action;
        argument_map inputs;
        bool accepted = false;
        // A soap_request_error is counted as a refusal, just like a false return.
        try {
            accepted = parse_soap_request(request, service, action, inputs);
        } catch (const soap_request_error&) {
        }
        EXPECT_EQ(accepted, table[i].accepted) << "row " << i;
        // Only accepted rows are checked; in every one the action name comes out as "Browse" from
        // the header even when the element is spelled "browse".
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
    // The map compares equal only if the empty Filter and StartingIndex produced no entries.
    ASSERT_TRUE(parse_soap_request(make_request(action_header, envelope(browse)), service, action, inputs));
    // Empty elements give no input; the text of the others is decoded.
    EXPECT_EQ(inputs, (argument_map{{"BrowseFlag", "BrowseDirectChildren"}, {"ObjectID", "0$1"}}));
    inputs.clear();
    // The first ObjectID holds an entity that must be decoded, and a second ObjectID follows; the
    // expected "c" shows the later duplicate replaces the earlier one.
    ASSERT_TRUE(
        parse_soap_request(make_request(action_header, envelope("<u:Browse xmlns:u=\"x\"><ObjectID>a&amp;b</ObjectID>"
                                                                "<ObjectID>c</ObjectID></u:Browse>")),
                           service, action, inputs));
    EXPECT_EQ(argument(inputs, "ObjectID"), "c");

    // An undeclared action stops the reader before the body.
    inputs.clear();
    // The body "junk" is not XML, yet the call returns false without throwing, and the action name
    // is still filled in from the header.
    EXPECT_FALSE(parse_soap_request(make_request("urn:schemas-upnp-org:service:ContentDirectory:1#Nope", "junk"),
                                    service, action, inputs));
    EXPECT_EQ(action, "Nope");
    EXPECT_TRUE(inputs.empty());
}

// Every shape must end in an http_exception with status 400; returning, whether true or false,
// counts as a failure.
TEST(Soap, DeepNestingIsRefusedUnparsed) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    // Each shape nests 100000 elements for the parser: plain tags, and tags
    // hidden from a naive count by an attribute value ending in "/", closing
    // tags before the root, a processing instruction that ends at its first
    // ">", and a comment opened as "<!-->".
    struct shape {
        const char* before;
        const char* repeated;
        const char* after;
    };
    // The "</a>" shape needs 100000 "<a>" appended after its closing tags, which the loop below
    // adds for that shape alone.
    const shape shapes[] = {
        {"", "<a>", ""},       {"", "<a b=\"/>\">", ""},    {"", "</a>", ""},  // followed by as many "<a>"
        {"<?x>", "<a>", "?>"}, {"", "<a><!--></a>-->", ""},
    };
    std::string action;
    argument_map inputs;
    for (const shape& s : shapes) {
        std::string deep = s.before;
        for (int i = 0; i < 100000; ++i) deep += s.repeated;
        if (std::string(s.repeated) == "</a>") {
            for (int i = 0; i < 100000; ++i) deep += "<a>";
        }
        deep += s.after;
        try {
            parse_soap_request(make_request(action_header, envelope(deep)), service, action, inputs);
            ADD_FAILURE() << "accepted: " << s.repeated;
        } catch (const http_exception& e) {
            EXPECT_EQ(e.status(), 400) << s.repeated;
        }
    }
    // Comments and CDATA do not count as nesting.
    std::string comments;
    // Each of the 100 repetitions hides "<a>" in a comment and "<b>" in CDATA; the request must
    // still be accepted with its ObjectID.
    for (int i = 0; i < 100; ++i) comments += "<!-- <a> --><![CDATA[<b>]]>";
    EXPECT_TRUE(parse_soap_request(make_request(action_header, envelope("<u:Browse xmlns:u=\"x\">" + comments +
                                                                        "<ObjectID>1</ObjectID></u:Browse>")),
                                   service, action, inputs));
}

TEST(Soap, ResponseAndFaultDocuments) {
    // The outputs are given as UpdateID, Result, NumberReturned, but the expected text lists them
    // by name order. The empty value is written as a self-closing element, and the markup in
    // Result is escaped.
    const std::string response =
        soap_response_text("Browse", kr_test::cds_type,
                           {{"UpdateID", "3"}, {"Result", "<DIDL-Lite>&</DIDL-Lite>"}, {"NumberReturned", ""}});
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
    // The fault document is parsed back, and each element lookup is checked against the expected
    // text.
    TiXmlDocument fault;
    fault.Parse(soap_fault_text(402).c_str());
    const TiXmlElement* f = fault.RootElement()->FirstChildElement("s:Body")->FirstChildElement("s:Fault");
    ASSERT_NE(f, nullptr);
    // For code 402 the expected fault code is "s:Client", and the description matches
    // upnp_error_text(402).
    EXPECT_STREQ(f->FirstChildElement("faultcode")->GetText(), "s:Client");
    EXPECT_STREQ(f->FirstChildElement("faultstring")->GetText(), "UPnPError");
    const TiXmlElement* e = f->FirstChildElement("detail")->FirstChildElement("UPnPError");
    EXPECT_STREQ(e->Attribute("xmlns"), "urn:schemas-upnp-org:control-1-0");
    EXPECT_STREQ(e->FirstChildElement("errorCode")->GetText(), "402");
    EXPECT_STREQ(e->FirstChildElement("errorDescription")->GetText(), "Invalid arguments");
    // The remaining codes pin the description table for action, argument and content-directory
    // errors.
    EXPECT_EQ(upnp_error_text(401), "Invalid action");
    EXPECT_EQ(upnp_error_text(501), "Action failed");
    EXPECT_EQ(upnp_error_text(600), "Argument value invalid");
    EXPECT_EQ(upnp_error_text(701), "No such object");
    EXPECT_EQ(upnp_error_text(714), "Cannot process");
}

TEST_F(SoapAnswer, AnyResultRoundTripsThroughTheEnvelope) {
    using namespace std::string_literals;
    // Each case gives the Result as written and the exact text a non-condensing parse must read
    // back from the answer.
    const struct {
        std::string result, read_back;
    } cases[] = {
        // The DIDL-Lite as the writer makes it: markup, its own references.
        {"<DIDL-Lite xmlns=\"urn:x\"><item id=\"0$1\"><dc:title>Tom &amp; Jerry &lt;live&gt; \"q\" 'a'&#13;</dc:title>"
         "</item></DIDL-Lite>",
         "<DIDL-Lite xmlns=\"urn:x\"><item id=\"0$1\"><dc:title>Tom &amp; Jerry &lt;live&gt; \"q\" 'a'&#13;</dc:title>"
         "</item></DIDL-Lite>"},
        {"Beyonc\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5 ]]>",
         "Beyonc\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5 ]]>"},
        // Line ends and tabs come back; the controls XML cannot carry do not.
        {"  tab\tlf\ncr\rcrlf\r\n end  ", "  tab\tlf\ncr\rcrlf\r\n end  "},
        {"bell\x07 esc\x1b nul\0 del\x7f"s, "bell esc nul del\x7f"},
        // Typed references are text, never read as characters.
        {"&#x41; &#65; &amp;", "&#x41; &#65; &amp;"},
        // Bytes that are not UTF-8 are read as Windows-1252.
        {"caf\xE9 \x80 5", "caf\xC3\xA9 \xE2\x82\xAC 5"},
        {"nonchar \xEF\xBF\xBE", "nonchar \xEF\xBF\xBD"},
    };
    // Every answer must pass the strict byte check and begin with the exact declaration. Its four
    // outputs must come back in name order, with Result intact; TotalMatches, at index 2, is not
    // compared.
    for (const auto& c : cases) {
        const std::string answer = soap_response_text(
            "Browse", kr_test::cds_type,
            {{"NumberReturned", "1"}, {"Result", c.result}, {"TotalMatches", "1"}, {"UpdateID", "2"}});
        EXPECT_EQ(strict_xml_fault(answer), "") << answer;
        EXPECT_EQ(answer.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n", 0), 0u);
        const auto outputs = outputs_of(answer);
        ASSERT_EQ(outputs.size(), 4u) << answer;
        EXPECT_EQ(outputs[0], (std::pair<std::string, std::string>{"NumberReturned", "1"}));
        EXPECT_EQ(outputs[1].first, "Result");
        EXPECT_EQ(outputs[1].second, c.read_back) << answer;
        EXPECT_EQ(outputs[3], (std::pair<std::string, std::string>{"UpdateID", "2"}));
    }
    // An action without outputs: an empty response element.
    EXPECT_NE(soap_response_text("Reset", "urn:x", {}).find("\n    <u:ResetResponse xmlns:u=\"urn:x\" />\n  </s:Body>"),
              std::string::npos);
}

// Three routes exercise the socket writers: a normal Server token, a 3000-byte one, and a fault
// written with an empty token.
TEST_F(SoapAnswer, WrittenWholeOnTheConnection) {
    // A Result of megabytes and a Server token too long for the room kept
    // for the header block: both go out whole, with their exact length.
    std::string big = "<DIDL-Lite>";
    while (big.size() < (3u << 20)) big += "<item id=\"x\">A &amp; \xC3\xA9</item>";
    big += "</DIDL-Lite>";
    const argument_map outputs{{"NumberReturned", "9"}, {"Result", big}, {"TotalMatches", "9"}, {"UpdateID", "1"}};
    const std::string long_token(3000, 't');
    kr_test::route_server server({
        {http_method_post, "/answer",
         [&](http_request_context& ctx) {
             write_soap_response(ctx.socket(), "Korvelandine/1.0", "Browse", kr_test::cds_type, outputs);
         }},
        {http_method_post, "/long",
         [&](http_request_context& ctx) {
             write_soap_response(ctx.socket(), long_token, "Browse", kr_test::cds_type, outputs);
         }},
        {http_method_post, "/fault", [](http_request_context& ctx) { write_soap_fault(ctx.socket(), "", 701); }},
    });
    // Each exchange is a bare POST with an empty body, since the handlers ignore the request.
    const auto post = [&](const std::string& path) {
        return kr_test::http_exchange(server.port(),
                                      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    };
    for (const char* path : {"/answer", "/long"}) {
        const kr_test::http_reply reply = post(path);
        ASSERT_EQ(reply.status, 200) << path;
        // The header names must appear exactly in this order, with no others.
        EXPECT_EQ(reply.header_names(),
                  (std::vector<std::string>{"Date", "Connection", "Server", "Content-Type", "Content-Length"}));
        EXPECT_EQ(reply.header("Content-Type"), "text/xml;charset=utf-8");
        // Content-Length must equal the body's byte count, even for the multi-megabyte body.
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
        // The body written to the socket must match soap_response_text byte for byte.
        EXPECT_EQ(reply.body, soap_response_text("Browse", kr_test::cds_type, outputs)) << path;
        EXPECT_EQ(outputs_of(reply.body).at(1).second, big);
    }
    // The whole 3000-byte token must appear in the Server header, not a truncated part.
    EXPECT_NE(post("/long").header("Server").find(long_token), std::string::npos);

    const kr_test::http_reply fault = post("/fault");
    // A fault is sent with status 500. With an empty token, no Server header is written at all.
    EXPECT_EQ(fault.status, 500);
    EXPECT_FALSE(fault.has_header("Server"));
    EXPECT_EQ(fault.header("Content-Length"), std::to_string(fault.body.size()));
    EXPECT_EQ(fault.body, soap_fault_text(701));
    EXPECT_EQ(strict_xml_fault(fault.body), "");
}

TEST(Scpd, Document) {
    kr_test::test_service service(nullptr, "ContentDirectory", kr_test::cds_type, "id");
    // The description is expected as one line, with an ISO-8859-1 declaration, unlike the UTF-8
    // control answers.
    const std::string text = handler_service::scpd_text(service);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>"
                         "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                         "<specVersion><major>1</major><minor>0</minor></specVersion><actionList>",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The Fail action has no arguments and must still be listed, with an empty self-closed
    // argumentList.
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
    // Every child of serviceStateTable is treated as a stateVariable, because the loop steps by
    // NextSiblingElement without a name.
    for (const TiXmlElement* v = table->FirstChildElement("stateVariable"); v; v = v->NextSiblingElement()) {
        const std::string name = v->FirstChildElement("name")->GetText();
        seen.push_back(name + " " + v->FirstChildElement("dataType")->GetText() + " " + v->Attribute("sendEvents"));
        // The first and last allowedValue of the one list with values are checked, not every
        // value.
        if (const TiXmlElement* list = v->FirstChildElement("allowedValueList")) {
            ++allowed_lists;
            EXPECT_EQ(name, "A_ARG_TYPE_BrowseFlag");
            EXPECT_STREQ(list->FirstChildElement("allowedValue")->GetText(), "BrowseMetadata");
            EXPECT_STREQ(list->LastChild("allowedValue")->ToElement()->GetText(), "BrowseDirectChildren");
        }
    }
    // Exactly one state variable may carry an allowedValueList.
    EXPECT_EQ(allowed_lists, 1);
    // Entries read "name dataType sendEvents", in document order; only the last two variables send
    // events.
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "A_ARG_TYPE_BrowseFlag string no", "A_ARG_TYPE_ObjectID string no", "A_ARG_TYPE_Result string no",
                  "A_ARG_TYPE_Count ui4 no", "A_ARG_TYPE_Index i4 no", "A_ARG_TYPE_Blob bin.base64 no",
                  "A_ARG_TYPE_Number int no", "SystemUpdateID ui4 yes", "ContainerUpdateIDs string yes"}));
}
