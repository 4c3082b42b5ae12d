/*
 * Handles every request under "/<service path name>" on the UPnP HTTP server. process finds the
 * service by the "uuid" query parameter among that device's services, then dispatches by method: a
 * GET of the SCPD path, SUBSCRIBE, UNSUBSCRIBE, a SOAP POST, or 405. UPnP errors become SOAP
 * faults, while malformed SOAP gets a bare 500. Repeated refusals go through refusal_log objects
 * whose due() decides which ones are written, and note_more appends the count in also. The SCPD
 * document comes from the service's action and state-variable lists, and is printed on demand
 * through scpd_text.
 */
#include "upnp/handler_service.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>

#include <tinyxml.h>

#include "http/access_control.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_profile.h"
#include "http/response.h"
#include "http/url.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "upnp/soap_utils.h"
#include "upnp/upnp_constants.h"
#include "upnp/upnp_device.h"
#include "upnp/upnp_exception.h"
#include "upnp/upnp_server.h"
#include "upnp/upnp_service.h"
#include "upnp/upnp_status_header.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

// Used only to name the handler in the verbose log line of process.
std::string class_name_of(const std::string& path_name) {
    if (path_name == "ConnectionManager") return "handler_connection";
    if (path_name == "ContentDirectory") return "handler_content";
    if (path_name == "MicrosoftMediaReceiverRegistrar") return "handler_ms_mrreg";
    return "handler_service";
}

// replace_all removes the prefix wherever it occurs, so "uuid:abc" becomes "abc"; a SID without
// the prefix passes unchanged.
std::string strip_uuid_prefix(const std::string& sid) { return str_utils::replace_all(sid, upnp::uuid_prefix, ""); }

}  // namespace

handler_service::handler_service(upnp_server* server, const std::string& path_name)
    : upnp_handler(server),
      path_name_(path_name),
      prefix_("/" + path_name),
      scpd_path_("/" + path_name + "/scpd.xml"),
      class_name_(class_name_of(path_name)),
      unknown_actions_("SOAP actions asked of /" + path_name + ", which it does not have: UPnP error 401", log_info),
      refused_subscriptions_("Subscription refused (/" + path_name + ")", log_warn) {}

handler_service::~handler_service() = default;

void handler_service::register_routes(std::vector<handler_route>& routes) {
    const std::string path = prefix_ + "*";
    // A GET (or HEAD) is the service description (or an error), kept in
    // memory: answered on the accept thread.
    add_process_route(routes, http_method_get, path, reading(route_right::address)).from_memory = true;
    add_process_route(routes, http_method_any, path, changing(route_right::address));
}

// One log per malformed kind, created on first use under the lock. The unique_ptr keeps each log
// at a fixed address, so the returned reference stays valid while other kinds are added.
refusal_log& handler_service::malformed_requests(const char* kind) {
    std::lock_guard<std::mutex> guard(malformed_lock_);
    std::unique_ptr<refusal_log>& log = malformed_requests_[kind];
    if (!log) {
        log = std::make_unique<refusal_log>(
            "Malformed SOAP request: " + std::string(kind) + " (/" + path_name_ + "); answered 500", log_warn);
    }
    return *log;
}

// Headers-only answer with "Content-Length: 0", used for every subscription refusal and for 405.
// The Allow list names the four methods that process dispatches.
void handler_service::answer_status(http_request_context& ctx, int status) {
    response r(std::make_unique<upnp_status_header>(status), ctx.socket());
    const std::string token = server_->get_server_token();
    if (!token.empty()) r.get_header().add_server(token);
    if (status == 405) r.get_header().add("Allow", "GET, POST, SUBSCRIBE, UNSUBSCRIBE");
    r.get_header().add("Content-Length", "0");
    r.send_headers();
}

void handler_service::process(http_request_context& ctx) {
    if (!check_server()) return;
    LOG_VERBOSE << "Processing class " << class_name_ << " request";
    http_request& request = ctx.request();
    const std::string token = server_->get_server_token();
    try {
        const auto& params = request.get_query_params();
        auto it = params.find("uuid");
        // A missing or empty uuid is UPnP error 402, and a device without this service is 600.
        // Both reach the client as SOAP faults through the catch below.
        if (it == params.end() || it->second.empty()) throw upnp_exception(402);
        upnp_service* service = nullptr;
        if (upnp_device* device = server_->find_device(it->second)) {
            for (const auto& s : device->services()) {
                if (s->path_name() == path_name_) {
                    service = s.get();
                    break;
                }
            }
        }
        if (service == nullptr) throw upnp_exception(600);

        // Any other GET or HEAD under the prefix falls through to the final branch and gets 405.
        const bool reads = request.method == http_method_get || request.method == http_method_head;
        if (reads && str_utils::starts_with(request.path, scpd_path_)) {
            send_scpd(*service, ctx);
        } else if (request.method == http_method_subscribe) {
            subscribe(*service, ctx);
        } else if (request.method == http_method_unsubscribe) {
            unsubscribe(*service, ctx);
        } else if (request.method == http_method_post) {
            const std::string profile = find_client_profile(request);
            std::string action;
            argument_map inputs;
            if (!parse_soap_request(request, *service, action, inputs)) {
                long also = 0;
                // The fault is always sent; only the log line is rate-limited, and it reports how
                // many similar lines were held back.
                if (unknown_actions_.due(also)) {
                    log_line line(log_info, __FILE__, __LINE__);
                    line << "SOAP action " << action << " asked of " << service->service_type() << " by "
                         << ctx.get_client_ip_text() << ", which it does not have: UPnP error 401";
                    note_more(line, also);
                }
                throw upnp_exception(401);
            }
            soap_answer answer(action, service->service_type());
            // The service fills the answer from the action and its inputs, and the answer is sent
            // only if this returns. A UPnP error thrown here becomes a fault.
            service->answer_action(profile, action, inputs, answer);
            answer.send(ctx.socket(), token);
        } else {
            answer_status(ctx, 405);
        }
    } catch (const upnp_exception& e) {
        LOG_VERBOSE << "UPnP error " << e.code() << " (" << upnp_error_text(e.code()) << ") for " << request.uri;
        write_soap_fault(ctx.socket(), token, e.code());
    } catch (const soap_request_error& e) {
        // Not a UPnP error: no fault, as control points have always had it.
        long also = 0;
        if (malformed_requests(e.kind()).due(also)) {
            log_line line(log_warn, __FILE__, __LINE__);
            line << e.what() << " (from " << ctx.get_client_ip_text() << "); answered 500";
            note_more(line, also);
        }
        http_response r(ctx.socket(), 500);
        if (!token.empty()) r.get_header().add_server(token);
        r.get_header().add_no_cache();
        r.send();
    }
}

// Builds the service's SCPD, with each action's arguments and then the state table. An argument
// whose direction is neither in nor out gets an empty direction element. allowedValueList appears
// only when there are allowed values.
std::string handler_service::scpd_text(const upnp_service& service) {
    TiXmlDocument doc;
    xml_add_declaration(&doc, xml_encoding_iso_8859_1);
    auto* root = new TiXmlElement("scpd");
    root->SetAttribute("xmlns", "urn:schemas-upnp-org:service-1-0");
    doc.LinkEndChild(root);
    TiXmlElement* version = xml_add_element(root, "specVersion", "");
    xml_add_element(version, "major", "1");
    xml_add_element(version, "minor", "0");
    TiXmlElement* actions = xml_add_element(root, "actionList", "");
    for (const service_action& a : service.actions()) {
        TiXmlElement* action = xml_add_element(actions, "action", "");
        xml_add_element(action, "name", a.name);
        TiXmlElement* args = xml_add_element(action, "argumentList", "");
        for (const service_argument& arg : a.arguments) {
            TiXmlElement* argument = xml_add_element(args, "argument", "");
            xml_add_element(argument, "name", arg.name);
            xml_add_element(argument, "direction",
                            arg.direction == service_argument::in    ? "in"
                            : arg.direction == service_argument::out ? "out"
                                                                     : "");
            xml_add_element(argument, "relatedStateVariable", arg.related_state_variable);
        }
    }
    TiXmlElement* table = xml_add_element(root, "serviceStateTable", "");
    for (const state_variable& v : service.state_variables()) {
        TiXmlElement* variable = xml_add_element(table, "stateVariable", "");
        variable->SetAttribute("sendEvents", v.send_events ? "yes" : "no");
        xml_add_element(variable, "name", v.name);
        xml_add_element(variable, "dataType", state_variable::data_type_name(v.data_type));
        if (!v.allowed_values.empty()) {
            TiXmlElement* list = xml_add_element(variable, "allowedValueList", "");
            for (const std::string& value : v.allowed_values) xml_add_element(list, "allowedValue", value);
        }
    }
    // Printed with empty indent and line-break strings, so the document has no whitespace between
    // elements.
    return xml_print(doc, "", "");
}

void handler_service::send_scpd(upnp_service& service, http_request_context& ctx) {
    // The service supplies the text and is given scpd_text to build it.
    const std::string& text = service.description_text(&handler_service::scpd_text);
    http_response r(ctx.socket(), 200);
    const std::string token = server_->get_server_token();
    if (!token.empty()) r.get_header().add_server(token);
    r.send_body(get_mime_type(".xml"), text);
    r.send();
}

// Worked examples: "Second-1800" gives 1800 and "Minute-5" gives 300. "Second-infinite",
// "infinite" and "Second-" give 0, which granted_timeout turns into the default. A huge number is
// clamped to INT_MAX before multiplying, so the result cannot overflow.
int handler_service::parse_timeout(const std::string& header) {
    const int factor = str_utils::istarts_with(header, "minute-") ? 60 : 1;
    const std::size_t dash = header.rfind('-');
    if (dash == std::string::npos) return 0;
    const std::string number = header.substr(dash + 1);
    if (number.empty() || number[0] < '0' || number[0] > '9') return 0;
    const long long n = std::strtoll(number.c_str(), nullptr, 10);
    if (n >= INT_MAX / factor) return INT_MAX;
    return static_cast<int>(n) * factor;
}

int handler_service::granted_timeout(int requested) {
    // Zero (an unreadable or absent header) and negatives get the default, and anything above the
    // maximum is capped.
    if (requested <= 0) return upnp_service::default_timeout_seconds;
    return requested > upnp_service::max_timeout_seconds ? upnp_service::max_timeout_seconds : requested;
}

bool handler_service::parse_callback(const std::string& header, std::string& host, int& port, std::string& path) {
    std::string text = str_utils::trim(header);
    const std::size_t open = text.find('<');
    if (open != std::string::npos) {
        const std::size_t close = text.find('>', open + 1);
        if (close == std::string::npos) return false;
        text = text.substr(open + 1, close - open - 1);
    }
    if (text.find("://") == std::string::npos) return false;
    const url u(text);
    if (!u.is_http() || u.port <= 0) return false;
    const pt::ipaddress ip = parse_ipv4_literal(u.host);
    if (ip == pt::ipnone) return false;
    const std::string p = u.path.empty() ? std::string("/") : u.path;
    if (!is_url_path(p)) return false;
    // The host is reprinted from the parsed address, so later uses see a normalized IPv4 text.
    host = pt::iptostring(ip).str();
    port = u.port;
    path = p;
    return true;
}

// Allows letters, digits, the listed marks and complete percent escapes. "/a%2Fb" passes, while
// "/a%2", "/a b" and a path not starting with "/" fail.
bool handler_service::is_url_path(const std::string& path) {
    static const std::string marks = "-._~!$&'()*+,;=:@/?";
    if (path.empty() || path[0] != '/') return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (std::isalnum(c) || marks.find(static_cast<char>(c)) != std::string::npos) continue;
        if (c == '%' && i + 2 < path.size() && std::isxdigit(static_cast<unsigned char>(path[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(path[i + 2]))) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

void handler_service::subscribe(upnp_service& service, http_request_context& ctx) {
    const http_request& request = ctx.request();
    const std::string sid_header = request.get_header("sid");
    const std::string callback = request.get_header("callback");
    const std::string nt = request.get_header("nt");
    const int timeout = granted_timeout(parse_timeout(request.get_header("timeout")));
    std::string sid;
    // A request with a SID is a renewal and must not carry CALLBACK or NT (400). An unknown or
    // expired SID is 412.
    if (!sid_header.empty()) {
        if (!callback.empty() || !nt.empty()) return answer_status(ctx, 400);
        sid = strip_uuid_prefix(sid_header);
        if (!service.renew_subscriber(sid, timeout)) return answer_status(ctx, 412);
    } else {
        // An initial subscription may omit NT, but one that is present must be exactly
        // "upnp:event".
        if (!nt.empty() && nt != "upnp:event") return answer_status(ctx, 412);
        std::string host, path;
        int port = 0;
        long also = 0;
        if (!parse_callback(callback, host, port, path)) {
            if (refused_subscriptions_.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "Subscription refused: no usable callback in \"" << callback << "\"";
                note_more(line, also);
            }
            return answer_status(ctx, 412);
        }
        // The callback host must be an address that is_callback_address accepts for this
        // requesting client; otherwise the refusal is logged at a limited rate and answered 412.
        if (!is_callback_address(parse_ipv4_literal(host), ctx.get_client_ip())) {
            if (refused_subscriptions_.due(also)) {
                log_line line(log_warn, __FILE__, __LINE__);
                line << "Subscription refused: callback " << host << " is not a subscriber address on this network "
                     << "segment (from " << ctx.get_client_ip_text() << ")";
                note_more(line, also);
            }
            return answer_status(ctx, 412);
        }
        // add_subscriber fills sid for the new subscriber; any status other than 200 is sent back
        // as it is.
        const int status = service.add_subscriber(host, port, path, timeout, ctx.get_client_ip(), sid);
        if (status != 200) return answer_status(ctx, status);
    }
    response r(std::make_unique<upnp_status_header>(200), ctx.socket());
    const std::string token = server_->get_server_token();
    if (!token.empty()) r.get_header().add_server(token);
    // The reply restores the "uuid:" prefix stripped above and states the granted, not the
    // requested, timeout.
    r.get_header().add("sid", upnp::uuid_prefix + sid);
    r.get_header().add("timeout", "Second-" + std::to_string(timeout));
    r.get_header().add("Content-Length", "0");
    r.send_headers();
}

void handler_service::unsubscribe(upnp_service& service, http_request_context& ctx) {
    const http_request& request = ctx.request();
    // UNSUBSCRIBE with CALLBACK or NT is 400. An empty SID, or one the service does not know, is
    // 404.
    if (!request.get_header("callback").empty() || !request.get_header("nt").empty()) return answer_status(ctx, 400);
    const std::string sid = strip_uuid_prefix(request.get_header("sid"));
    answer_status(ctx, !sid.empty() && service.remove_subscriber(sid) ? 200 : 404);
}
