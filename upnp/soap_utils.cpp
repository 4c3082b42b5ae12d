#include "upnp/soap_utils.h"

#include <memory>

#include <tinyxml.h>

#include "runtime/logger.h"
#include "upnp/http_exception.h"
#include "upnp/http_request.h"
#include "upnp/http_response.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

[[noreturn]] void refuse(const std::string& why) { throw soap_request_error("Malformed SOAP request: " + why); }

// s:Envelope with its two attributes, under a new document with the UTF-8
// declaration; returns the s:Body.
TiXmlElement* envelope(TiXmlDocument& doc) {
    xml_add_declaration(&doc, xml_encoding_utf8);
    auto* root = new TiXmlElement("s:Envelope");
    root->SetAttribute("s:encodingStyle", soap_encoding_namespace);
    root->SetAttribute("xmlns:s", soap_envelope_namespace);
    doc.LinkEndChild(root);
    auto* body = new TiXmlElement("s:Body");
    root->LinkEndChild(body);
    return body;
}

std::string print(const TiXmlDocument& doc) {
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    return printer.Str();
}

void build_response(TiXmlDocument& doc, const std::string& action, const std::string& service_type,
                    const argument_map& outputs) {
    TiXmlElement* body = envelope(doc);
    auto* answer = new TiXmlElement("u:" + action + "Response");
    answer->SetAttribute("xmlns:u", service_type);
    body->LinkEndChild(answer);
    for (const auto& out : outputs) xml_add_element(answer, out.first, out.second);
}

void build_fault(TiXmlDocument& doc, int code) {
    TiXmlElement* body = envelope(doc);
    auto* fault = new TiXmlElement("s:Fault");
    body->LinkEndChild(fault);
    xml_add_element(fault, "faultcode", "s:Client");
    xml_add_element(fault, "faultstring", "UPnPError");
    TiXmlElement* detail = xml_add_element(fault, "detail", "");
    auto* error = new TiXmlElement("UPnPError");
    error->SetAttribute("xmlns", upnp_control_namespace);
    detail->LinkEndChild(error);
    xml_add_element(error, "errorCode", std::to_string(code));
    xml_add_element(error, "errorDescription", upnp_error_text(code));
}

}  // namespace

std::string upnp_error_text(int code) {
    switch (code) {
        case 401: return "Invalid action";
        case 402: return "Invalid arguments";
        case 501: return "Action failed";
        case 600: return "Argument value invalid";
        case 701: return "No such object";
        default: return "Cannot process";
    }
}

bool parse_soap_request(const http_request& request, const upnp_service& service, std::string& action,
                        argument_map& inputs) {
    std::string soap_action = request.get_header("soapaction");
    const std::size_t first = soap_action.find_first_not_of('"');
    soap_action = first == std::string::npos ? std::string() : soap_action.substr(first);
    soap_action.erase(soap_action.find_last_not_of('"') + 1);
    const string_list pieces = str_utils::split(soap_action, "#");
    if (pieces.size() != 2) refuse("SOAPACTION \"" + soap_action + "\"");
    if (!str_utils::iequals(pieces[0], service.service_type())) refuse("service type " + pieces[0]);
    action = pieces[1];
    const service_action* declared = service.find_action(action);
    if (declared == nullptr) return false;

    if (!xml_nesting_within(request.body, max_soap_depth)) {
        LOG_WARN << "SOAP request nested deeper than " << max_soap_depth << " elements refused";
        throw http_exception(400);
    }
    TiXmlDocument doc;
    xml_parse_bytes(doc, request.body);
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr) refuse("no envelope");
    const string_list root_name = str_utils::split(root->ValueStr(), ":");
    if (root_name.size() != 2) refuse("envelope " + root->ValueStr());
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
        refuse("action element " + action_element->ValueStr());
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
    TiXmlDocument doc;
    build_response(doc, action, service_type, outputs);
    return print(doc);
}

std::string soap_fault_text(int code) {
    TiXmlDocument doc;
    build_fault(doc, code);
    return print(doc);
}

void write_soap_response(http_socket& socket, const std::string& server_token, const std::string& action,
                         const std::string& service_type, const argument_map& outputs) {
    TiXmlDocument doc;
    build_response(doc, action, service_type, outputs);
    http_response r(socket, 200);
    if (!server_token.empty()) r.get_header().add_server(server_token);
    r.send_xml(doc);
    r.send();
}

void write_soap_fault(http_socket& socket, const std::string& server_token, int code) {
    TiXmlDocument doc;
    build_fault(doc, code);
    http_response r(socket, 500);
    if (!server_token.empty()) r.get_header().add_server(server_token);
    r.send_xml(doc);
    r.send();
}
