#include "http/body_admission.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>

#include "http/head_collector.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/kept_head_stream.h"
#include "runtime/estream.h"

namespace {

// Whether the bytes hold "content-length" in any case: most heads do not,
// and are not read here at all.
bool mentions_content_length(const std::string& bytes) {
    static const std::string name = "content-length";
    return std::search(bytes.begin(), bytes.end(), name.begin(), name.end(),
                       [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }) != bytes.end();
}

}  // namespace

bool body_to_collect(http_server_state& state, std::unique_ptr<http_socket>& socket, announced_body& body) {
    http_socket& s = *socket;
    const std::string& bytes = s.received();
    if (!mentions_content_length(bytes)) return false;
    // A head cut short by the head limits is the worker's to refuse.
    head_collector::head_scan scan;
    if (!head_collector::head_complete(bytes, scan)) return false;

    const http_limits& limits = state.settings().limits;
    http_request request;
    std::size_t head_bytes = 0;
    try {
        kept_head_stream head(bytes);
        request.read_head(head, limits);
        head_bytes = static_cast<std::size_t>(head.tellx());
    } catch (pt::estream* e) {
        delete e;
        return false;
    } catch (...) {
        return false;  // malformed or beyond the limits: the worker refuses it
    }
    if (request.method == http_method_any) return false;
    const int64_t length = request.content_length();
    if (length <= 0) return false;

    http_request_context ctx(socket, request, s.get_ip(), s.get_port());
    if (!state.admit_ahead(ctx)) return false;
    if (length > limits.max_body_bytes || length > INT_MAX) return false;  // the worker answers 400
    body.head_bytes = std::min(head_bytes, bytes.size());
    body.length = length;
    body.expects_continue = request.expects_continue();
    return true;
}
