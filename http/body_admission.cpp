#include "http/body_admission.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <string>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_server_state.h"
#include "http/http_socket.h"
#include "http/kept_head_stream.h"
#include "http/spilled_body.h"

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
    // A head that the collector did not find whole (cut short by the head
    // limits, or malformed) is the worker's to refuse.
    if (s.head_bytes() == 0 || !mentions_content_length(bytes)) return false;

    const http_limits& limits = state.settings().limits;
    // The worker goes on with this head: it is read once.
    http_request* const kept = read_kept_head(s, limits);
    if (kept == nullptr) return false;  // malformed or beyond the limits: the worker refuses it
    http_request& r = *kept;
    const std::size_t head_bytes = s.kept_request_bytes();
    if (r.method == http_method_any) return false;
    const int64_t length = r.content_length();
    if (length <= 0) return false;

    http_request_context ctx(socket, r, s.get_ip(), s.get_port());
    http_server_state::destination target;
    if (!state.admit_ahead(ctx, target)) return false;
    // Beyond the limits, or beyond the route's own bound: the worker
    // answers 400 or 413 without a byte of the body.
    if (length > limits.max_body_bytes || length > INT_MAX || length > state.body_bound(target)) return false;
    body.head_bytes = head_bytes;
    body.length = length;
    body.expects_continue = r.expects_continue();
    return true;
}

bool wait_for_body_room(http_socket& s, const std::shared_ptr<body_budget>& budget, const std::function<bool()>& stop) {
    const spilled_body* file = s.spilled();
    if (file == nullptr || s.body_refusal() != 0) return true;
    auto share = std::make_unique<body_budget::share>(budget, s.get_ip().ldata);
    while (!share->take_waiting(static_cast<int64_t>(file->size()), std::chrono::milliseconds(100))) {
        if (stop()) return false;
    }
    s.keep_body_share(std::move(share));
    return true;
}
