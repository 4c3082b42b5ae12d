#include "upnp/soap_utils.h"

#include <cstddef>

#include <tinyxml.h>

#include "http/header.h"
#include "http/http_exception.h"
#include "http/http_header.h"
#include "http/http_request.h"
#include "http/http_socket.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "utils/str_utils.h"
#include "utils/xml_escape.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

// `kind`: the rule broken, a fixed text; `why` says it of this request.
[[noreturn]] void refuse(const char* kind, const std::string& why) { throw soap_request_error(kind, why); }
[[noreturn]] void refuse(const char* kind) { throw soap_request_error(kind, kind); }

// The answers are written as text in the layout TinyXML's printer gives
// them (two-space indentation, "\n" after every line, " />" for an empty
// element): the bytes renderers have always been sent.
void open_envelope(std::string& out) {
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<s:Envelope s:encodingStyle=\"";
    out += soap_encoding_namespace;
    out += "\" xmlns:s=\"";
    out += soap_envelope_namespace;
    out += "\">\n  <s:Body>\n";
}

void close_envelope(std::string& out) { out += "  </s:Body>\n</s:Envelope>\n"; }

// One element holding text, on a line of its own.
void text_element(std::string& out, const char* indent, const std::string& name, const std::string& value) {
    out += indent;
    out += '<';
    out += name;
    if (value.empty()) {
        out += " />\n";
        return;
    }
    out += '>';
    xml_escape_soap_value(value, out);
    out += "</";
    out += name;
    out += ">\n";
}

// The envelope and the response element up to its first tag's end, which
// close_response writes once the outputs are known.
void open_response(std::string& out, const std::string& action, const std::string& service_type) {
    open_envelope(out);
    out += "    <u:";
    out += action;
    out += "Response xmlns:u=\"";
    xml_escape_soap_value(service_type, out);
    out += '"';
}

void close_response(std::string& out, const std::string& action, bool any_output) {
    if (!any_output) {
        out += " />\n";
    } else {
        out += "    </u:";
        out += action;
        out += "Response>\n";
    }
    close_envelope(out);
}

void append_response(std::string& out, const std::string& action, const std::string& service_type,
                     const argument_map& outputs) {
    open_response(out, action, service_type);
    if (!outputs.empty()) out += ">\n";
    for (const auto& o : outputs) text_element(out, "      ", o.first, o.second);
    close_response(out, action, !outputs.empty());
}

void append_fault(std::string& out, int code) {
    open_envelope(out);
    out += "    <s:Fault>\n";
    text_element(out, "      ", "faultcode", "s:Client");
    text_element(out, "      ", "faultstring", "UPnPError");
    out += "      <detail>\n        <UPnPError xmlns=\"";
    out += upnp_control_namespace;
    out += "\">\n";
    text_element(out, "          ", "errorCode", std::to_string(code));
    text_element(out, "          ", "errorDescription", upnp_error_text(code));
    out += "        </UPnPError>\n      </detail>\n    </s:Fault>\n";
    close_envelope(out);
}

// The bytes of an answer grow behind room for its header block, which is
// put in front once the body's length is known: the whole answer then
// leaves in one write, without a copy of the (up to megabytes of) body.
constexpr std::size_t head_room = 1024;

// A text of head_room spaces with room for the body.
std::string answer_bytes(std::size_t body_estimate) {
    std::string bytes;
    bytes.reserve(head_room + body_estimate);
    bytes.assign(head_room, ' ');
    return bytes;
}

// In pieces that fit the stream's int counts. A piece larger than the
// stream's buffer goes to the socket directly.
void write_all(http_socket& socket, const char* data, std::size_t length) {
    while (length > 0) {
        const int piece = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
        socket.write(data, piece);
        data += piece;
        length -= static_cast<std::size_t>(piece);
    }
}

// Sends the body that follows the room in `bytes` with its header block.
void send_answer(std::string& bytes, http_socket& socket, int status, const std::string& server_token) {
    const std::size_t body_length = bytes.size() - head_room;
    http_header h(status);
    if (!server_token.empty()) h.add_server(server_token);
    h.add("Content-Type", make_content_type(get_mime_type(".xml"), 1));
    h.add("Content-Length", std::to_string(body_length));
    const std::string& head = h.text();
    if (head.size() + 2 <= head_room) {
        const std::size_t start = head_room - head.size() - 2;
        bytes.replace(start, head.size(), head);
        bytes.replace(head_room - 2, 2, "\r\n");
        // The answer to a HEAD request is its header block alone.
        const std::size_t end = socket.head_request() ? head_room : bytes.size();
        write_all(socket, bytes.data() + start, end - start);
    } else {  // an unusually long Server token
        write_all(socket, head.data(), head.size());
        write_all(socket, "\r\n", 2);
        if (!socket.head_request()) write_all(socket, bytes.data() + head_room, body_length);
    }
    socket.flush();
}

// Room for the escaped values: DIDL-Lite grows by about a quarter when it
// is escaped again; a larger growth only costs one reallocation.
std::size_t response_estimate(const std::string& action, const argument_map& outputs) {
    std::size_t n = 512 + 2 * action.size();
    for (const auto& o : outputs) n += 2 * o.first.size() + o.second.size() + o.second.size() / 2 + 16;
    return n;
}

}  // namespace

std::string upnp_error_text(int code) {
    switch (code) {
        case 401:
            return "Invalid action";
        case 402:
            return "Invalid arguments";
        case 501:
            return "Action failed";
        case 600:
            return "Argument value invalid";
        case 701:
            return "No such object";
        default:
            return "Cannot process";
    }
}

bool parse_soap_request(const http_request& request, const upnp_service& service, std::string& action,
                        argument_map& inputs) {
    std::string soap_action = request.get_header("soapaction");
    const std::size_t first = soap_action.find_first_not_of('"');
    soap_action = first == std::string::npos ? std::string() : soap_action.substr(first);
    soap_action.erase(soap_action.find_last_not_of('"') + 1);
    const string_list pieces = str_utils::split(soap_action, "#");
    if (pieces.size() != 2) {
        refuse(soap_action.empty() ? "no SOAPACTION" : "SOAPACTION not <service type>#<action>",
               "SOAPACTION \"" + soap_action + "\" is not <service type>#<action>");
    }
    action = pieces[1];
    // The UPnP control namespace's own action, QueryStateVariable: no
    // action of the service.
    if (str_utils::iequals(pieces[0], upnp_control_namespace)) return false;
    if (!str_utils::iequals(pieces[0], service.service_type())) {
        refuse("SOAPACTION of another service",
               "SOAPACTION names the service type " + pieces[0] + ", not " + service.service_type());
    }
    const service_action* declared = service.find_action(action);
    if (declared == nullptr) return false;

    if (!xml_nesting_within(request.body, max_soap_depth)) {
        // Logged by the server with its answer (once for a run of them).
        throw http_exception(
            400, "a SOAP request nested deeper than " + std::to_string(max_soap_depth) + " elements is refused");
    }
    TiXmlDocument doc;
    xml_parse_bytes(doc, request.body, max_soap_depth);
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) refuse("no envelope");
    const string_list root_name = str_utils::split(root->ValueStr(), ":");
    if (root_name.size() != 2) refuse("envelope name", "envelope " + root->ValueStr());
    const std::string prefix = root_name[0];
    const char* ns = root->Attribute(("xmlns:" + prefix).c_str());
    const char* style = root->Attribute((prefix + ":encodingStyle").c_str());
    if (ns == nullptr || !str_utils::iequals(ns, soap_envelope_namespace)) refuse("envelope namespace");
    if (style == nullptr || !str_utils::iequals(style, soap_encoding_namespace)) refuse("encoding style");

    const TiXmlNode* body_node = root->FirstChild();
    const TiXmlElement* body = body_node != nullptr ? body_node->ToElement() : nullptr;
    if (body == nullptr || !str_utils::iequals(body->ValueStr(), prefix + ":Body")) refuse("no Body first");
    const TiXmlNode* action_node = body->FirstChild();
    const TiXmlElement* action_element = action_node != nullptr ? action_node->ToElement() : nullptr;
    if (action_element == nullptr) refuse("no action element");
    const std::string q = xml_namespace_prefix(action_element, "ns");
    if (!str_utils::iequals(action_element->ValueStr(), q + ":" + declared->name)) {
        refuse("action element name", "action element " + action_element->ValueStr());
    }

    for (const TiXmlElement* arg = action_element->FirstChildElement(); arg != nullptr;
         arg = arg->NextSiblingElement()) {
        const TiXmlNode* content = arg->FirstChild();
        if (content == nullptr) continue;
        inputs[arg->ValueStr()] = content->ValueStr();
        LOG_VERBOSE << "** SOAP Parameter: " << arg->ValueStr() << " = " << content->ValueStr();
    }
    return true;
}

std::string soap_response_text(const std::string& action, const std::string& service_type,
                               const argument_map& outputs) {
    std::string out;
    out.reserve(response_estimate(action, outputs));
    append_response(out, action, service_type, outputs);
    return out;
}

std::string soap_fault_text(int code) {
    std::string out;
    append_fault(out, code);
    return out;
}

void write_soap_response(http_socket& socket, const std::string& server_token, const std::string& action,
                         const std::string& service_type, const argument_map& outputs) {
    soap_answer answer(action, service_type, response_estimate(action, outputs));
    answer.add(outputs);
    answer.send(socket, server_token);
}

void write_soap_fault(http_socket& socket, const std::string& server_token, int code) {
    std::string bytes = answer_bytes(1024);
    append_fault(bytes, code);
    send_answer(bytes, socket, 500, server_token);
}

soap_answer::soap_answer(const std::string& action, const std::string& service_type, std::size_t body_estimate)
    : action_(action), bytes_(answer_bytes(body_estimate)) {
    open_response(bytes_, action, service_type);
}

void soap_answer::add(const std::string& name, const std::string& value) {
    if (!any_output_) bytes_ += ">\n";
    any_output_ = true;
    text_element(bytes_, "      ", name, value);
}

void soap_answer::add(const argument_map& outputs) {
    for (const auto& o : outputs) add(o.first, o.second);
}

std::string& soap_answer::begin_value(const std::string& name) {
    if (!any_output_) bytes_ += ">\n";
    any_output_ = true;
    bytes_ += "      <";
    bytes_ += name;
    bytes_ += '>';
    value_name_ = name;
    value_start_ = bytes_.size();
    return bytes_;
}

void soap_answer::end_value() {
    if (bytes_.size() == value_start_) {
        bytes_.pop_back();  // an empty value: "<name />", as text_element writes it
        bytes_ += " />\n";
        return;
    }
    bytes_ += "</";
    bytes_ += value_name_;
    bytes_ += ">\n";
}

void soap_answer::close() {
    if (closed_) return;
    closed_ = true;
    close_response(bytes_, action_, any_output_);
}

std::string soap_answer::document() {
    close();
    return bytes_.substr(head_room);
}

void soap_answer::send(http_socket& socket, const std::string& server_token) {
    close();
    send_answer(bytes_, socket, 200, server_token);
}
