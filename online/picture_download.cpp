/*
 * Fetches a picture into a string only from an http or https address, refusing other schemes
 * before any request is built, then runs one http_query with fixed connect, total and stall
 * time-outs, the size cap and the caller's target scope. A thrown exception, a failed transfer, a
 * non-2xx status or an empty body all give false with bytes cleared.
 */
#include "online/picture_download.h"

#include "http/http_query.h"
#include "http/url.h"
#include "runtime/logger.h"

namespace {

constexpr int download_connect_timeout_ms = 5000;
constexpr int download_total_timeout_ms = 30000;
constexpr int download_stall_timeout_ms = 10000;

}  // namespace

bool download_picture(const std::string& url_text, std::string& bytes, target_scope scope) {
    bytes.clear();
    try {
        const url address(url_text);
        if (!address.is_http() && !address.is_https()) {
            LOG_WARN << "Refused to download a picture from a non-http address";
            return false;
        }
        http_query q(url_text);
        q.set_timeouts(download_connect_timeout_ms, download_total_timeout_ms, download_stall_timeout_ms);
        q.set_max_body_size(max_picture_download);
        q.set_target_scope(scope);
        if (!q.perform(false, 0)) return false;
        if (!q.succeeded()) {
            LOG_WARN << "Picture download answered with status " << q.status() << " from "
                     << http_query::loggable_url(q.get_url());
            return false;
        }
        bytes = q.body();
        // An empty 2xx body also counts as failure, so true always comes with at least one byte.
        return !bytes.empty();
    } catch (...) {
        bytes.clear();
        return false;
    }
}
