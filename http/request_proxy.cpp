#include "http/request_proxy.h"

#include "http/http_exception.h"
#include "http/http_query.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_socket.h"
#include "http/outbound_target.h"
#include "http/status_text.h"
#include "runtime/logger.h"
#include "utils/str_utils.h"

namespace {

// Request headers passed on with copy headers (lower case).
bool copied_request_header(const std::string& name) {
    return name == "accept" || name == "accept-language" || name == "user-agent";
}

// Target headers that are this server's to write, or that describe only
// the connection to the target.
bool withheld_response_header(const std::string& name) {
    static const char* const names[] = {
        "date",    "connection", "keep-alive",         "server",          "content-length", "transfer-encoding", "te",
        "trailer", "upgrade",    "proxy-authenticate", "proxy-connection"};
    for (const char* n : names) {
        if (name == n) return true;
    }
    return str_utils::starts_with(name, "access-control");
}

// Target headers that this server writes itself on every relayed answer.
bool replaced_response_header(const std::string& name) {
    return name == "x-content-type-options" || name == "content-disposition";
}

// Whether the target's answer is a page a browser would render as one.
bool is_html(const std::string& content_type) {
    const std::string type = str_utils::to_lower(str_utils::trim(content_type.substr(0, content_type.find(';')), ' '));
    return type == "text/html" || type == "application/xhtml+xml" || type == "image/svg+xml" || type == "text/xml" ||
           type == "application/xml" || type.empty();
}

// Further target headers left out when the target's status is passed on.
bool withheld_with_status(const std::string& name) { return name == "www-authenticate" || name == "set-cookie"; }

}  // namespace

int relayed_status(int target_status) {
    if (target_status < 200 || target_status > 599 || target_status == 401 || target_status == 407) return 502;
    if (has_status_text(target_status)) return target_status;
    // A status this server has no text for: the nearest one of its class.
    if (target_status < 300) return 200;
    if (target_status < 400) return 502;  // a redirect that was not followed
    return target_status < 500 ? 400 : 502;
}

std::string proxy_target_with_query(const std::string& target, const std::string& request_uri) {
    const std::size_t q = request_uri.find('?');
    if (q == std::string::npos) return target;
    return target + (target.find('?') != std::string::npos ? "&" : "?") + request_uri.substr(q + 1);
}

void proxy_request(http_request_context& ctx, const std::string& target, const proxy_options& options) {
    const http_request& request = ctx.request();
    const std::string address = options.append_query ? proxy_target_with_query(target, request.uri) : target;
    http_query q(address);
    q.set_target_scope(scope_for_client(ctx));
    q.set_configured_service(options.configured_service);
    if (options.copy_headers) {
        for (const auto& h : request.headers) {
            if (copied_request_header(h.first)) q.add_header(h.first, h.second);
        }
    }
    for (const auto& h : options.extra_headers) q.add_header(h.first, h.second);
    if (!options.body.empty()) q.set_post(options.body, options.body_kind);
    if (!q.perform(false, 0)) throw http_exception(404);
    const int status = options.pass_status ? relayed_status(q.status()) : 200;
    LOG_DEBUG << "Relaying status " << q.status() << " of " << http_query::loggable_url(q.get_url()) << " as "
              << status;

    http_response r(ctx.socket(), status);
    header& head = r.get_header();
    for (const auto& h : q.response_headers().headers) {
        if (withheld_response_header(h.first) || replaced_response_header(h.first) ||
            (options.pass_status && withheld_with_status(h.first))) {
            continue;
        }
        head.add(h.first, h.second);
    }
    // The target's body is never taken for a page of this server: no type
    // guessing, no scripts, and a page is a download.
    head.add("X-Content-Type-Options", "nosniff");
    head.add("Content-Security-Policy", "sandbox");
    if (is_html(q.response_headers().get_header("content-type"))) head.add("Content-Disposition", "attachment");
    head.add("Content-Length", std::to_string(q.body().size()));
    r.send_headers();
    const std::string& data = q.body();
    std::size_t done = 0;
    while (done < data.size()) {
        const int piece = data.size() - done > (1u << 30) ? (1 << 30) : static_cast<int>(data.size() - done);
        ctx.socket().write(data.data() + done, piece);
        done += static_cast<std::size_t>(piece);
    }
    r.send();
}
