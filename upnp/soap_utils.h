#pragma once
// SOAP control: the request reader, the answer and fault writers and the
// UPnP error texts.
//
// parse_soap_request reads one control request for a service:
//   1. SOAPACTION, without its leading and trailing double quotes, split at
//      "#" (empty pieces dropped) must give exactly two pieces: the
//      service's type (any case) and the action name (as sent);
//   2. an action the service does not declare ends the reading there (no
//      inputs; the caller answers UPnP error 401). So does an action of the
//      UPnP control namespace "urn:schemas-upnp-org:control-1-0" (any
//      case) in place of the service type: its QueryStateVariable, which
//      UPnP 1.0 control points such as Net::UPnP send, is not answered;
//   3. the body must be an XML document nested no deeper than
//      max_soap_depth elements (deeper: http_exception 400, refused before
//      the parser, which recurses per level, sees it), whose root element
//      is "<P>:<name>" with the attributes "xmlns:<P>" = the SOAP 1.1
//      envelope namespace and "<P>:encodingStyle" = the SOAP 1.1 encoding
//      namespace (any case); its first child an element "<P>:Body" (any
//      case; a Header before the Body is refused); the Body's first child
//      the action element "<Q>:<action>" (any case), Q being the prefix its
//      first "xmlns:" attribute declares, else "ns";
//   4. each child element of the action element that has content gives one
//      input (name as written, value the text of its first child; a later
//      element of the same name wins); an empty element gives none. Each is
//      logged verbosely: "** SOAP Parameter: <name> = <value>".
// A request that breaks a rule raises soap_request_error, whose text says
// which ("Malformed SOAP request: <why>"): the service handler answers it
// 500 without a SOAP fault.
//
// Answers (and faults) are written as text, with two-space indentation and
// "\n" line ends, the UTF-8 declaration (standalone), the values escaped by
// xml_escape_soap_value (utils/xml_escape.h): the layout and bytes TinyXML's
// printer gave them, but any value makes a well-formed UTF-8 document. The
// HTTP answer carries Content-Type "text/xml;charset=utf-8" (the MIME type
// of ".xml") and Content-Length, and goes out with the body in one write: a
// Browse answer of a large container is one buffer, never copied whole.
#include <cstddef>
#include <stdexcept>
#include <string>

#include "upnp/upnp_service.h"

class http_request;
class http_socket;

inline constexpr const char* soap_envelope_namespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* soap_encoding_namespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* upnp_control_namespace = "urn:schemas-upnp-org:control-1-0";
inline constexpr int max_soap_depth = 64;

class soap_request_error : public std::runtime_error {
public:
    // `kind`: which rule the request broke, a fixed text (a static string);
    // `why`: what of this request broke it. what() is
    // "Malformed SOAP request: <why>".
    soap_request_error(const char* kind, const std::string& why)
        : std::runtime_error("Malformed SOAP request: " + why), kind_(kind) {}
    const char* kind() const { return kind_; }

private:
    const char* kind_;
};

// "Invalid action" 401, "Invalid arguments" 402, "Action failed" 501,
// "Argument value invalid" 600, "No such object" 701, else "Cannot process".
std::string upnp_error_text(int code);

// True when the action is declared by the service (inputs then filled).
bool parse_soap_request(const http_request& request, const upnp_service& service, std::string& action,
                        argument_map& inputs);

// The answer document: s:Envelope / s:Body / u:<action>Response with one
// element per output in byte order of the names.
std::string soap_response_text(const std::string& action, const std::string& service_type, const argument_map& outputs);
// The fault document of a UPnP error.
std::string soap_fault_text(int code);

// 200 with the answer (Server header when the token is not empty).
void write_soap_response(http_socket& socket, const std::string& server_token, const std::string& action,
                         const std::string& service_type, const argument_map& outputs);

// The answer of one action written as it is made: the same document and
// HTTP answer as write_soap_response, into one buffer that keeps room for
// the header block. Outputs come in byte order of their names: each
// escaped by add(), or written already escaped (xml_escape_soap_value's
// form) by the caller into the text begin_value() gives, up to end_value().
class soap_answer {
public:
    soap_answer(const std::string& action, const std::string& service_type, std::size_t body_estimate = 1024);

    void add(const std::string& name, const std::string& value);
    void add(const argument_map& outputs);
    std::string& begin_value(const std::string& name);
    void end_value();

    // The document (closed by the first call).
    std::string document();
    // 200 with the document (Server header when the token is not empty).
    void send(http_socket& socket, const std::string& server_token);

private:
    void close();

    std::string action_;
    std::string bytes_;  // room for the header block, then the document
    std::string value_name_;
    std::size_t value_start_ = 0;
    bool any_output_ = false;
    bool closed_ = false;
};
// 500 with the fault.
void write_soap_fault(http_socket& socket, const std::string& server_token, int code);
