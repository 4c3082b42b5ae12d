/*
 * Runs one outgoing HTTP request, either through libcurl or over a plain pt::ipstream socket, and
 * collects the final response's status, headers and body into the query. perform resets the
 * results and picks a path. The libcurl path gives its header, body and progress callbacks the
 * query itself. The socket path writes an HTTP/1.0 request, reads the head line by line and
 * follows redirects in its own loop. Both paths apply target_scope through
 * outbound_address_allowed: libcurl through a socket-opening callback, the socket path by
 * resolving the host first. interrupt reaches a socket transfer through the stream_lock_-guarded
 * stream and a libcurl one through the progress callback.
 */
#include "http/http_query.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "http/header.h"
#include "runtime/exception.h"
#include "runtime/ipstream.h"
#include "runtime/logger.h"
#include "utils/str_utils.h"

namespace {

// Makes global_init run curl_global_init only on its first call in the process.
std::once_flag curl_init_once;
// Guards ca_file_override, which set_ca_file writes and perform_curl copies at the start of each
// request.
std::mutex ca_file_lock;
std::string ca_file_override;

const char* const form_mime_type = "application/x-www-form-urlencoded";

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // OR-ing 0x20 folds upper-case letters onto lower case, so one range test covers both A-Z and
    // a-z; the listed punctuation completes the HTTP token character set.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

// An empty name, or one with any byte outside the token set, makes add_header drop the header, so
// a name never carries a colon, space or line break into the request.
bool is_token(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// Control bytes (CR and LF above all) become spaces.
std::string clean_value(const std::string& value) {
    // Tab (0x09) is below 0x20 too, so it also becomes a space.
    std::string out = value;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = ' ';
    }
    return out;
}

// The status code of a status line ("HTTP/1.1 404 Not Found", also the
// "ICY 200 OK" of SHOUTcast servers); 0 when the line is not one.
int parse_status_line(const std::string& line) {
    std::size_t at;
    if (str_utils::starts_with(line, "HTTP/")) {
        at = line.find(' ');
        if (at == std::string::npos) return 0;
    } else if (str_utils::starts_with(line, "ICY ")) {
        // at points at the space after "ICY"; the loop below skips it and any further spaces.
        at = 3;
    } else {
        return 0;
    }
    while (at < line.size() && line[at] == ' ') ++at;
    // Three characters are needed for the code: "HTTP/1.1 20" gives 0.
    if (at + 3 > line.size()) return 0;
    int code = 0;
    // For "HTTP/1.1 404 Not Found", at goes from 8 to 9 and the digits give 404; line[12] is a
    // space, so 404 is returned.
    for (std::size_t i = at; i < at + 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    // The code must end the line or be followed by a space, so "HTTP/1.1 2000" gives 0; codes
    // below 100 also give 0.
    if (at + 3 < line.size() && line[at + 3] != ' ') return 0;
    return code >= 100 ? code : 0;
}

// A decimal Content-Length: digits only, at most `limit`; -1 otherwise.
int64_t parse_content_length(const std::string& text, int64_t limit) {
    // Text of more than 18 digits is refused before the loop, so n cannot overflow int64_t
    // (eighteen nines is below its maximum); a sign, a space or empty text gives -1.
    if (text.empty() || text.size() > 18) return -1;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n <= limit ? n : -1;
}

// Only these statuses make the socket path follow a Location; any other status, 304 included, is
// returned as the response.
bool is_redirect_status(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Location of a redirect resolved against the URL it came from.
std::string resolve_location(const url& base, const std::string& location) {
    const std::size_t scheme_end = location.find("://");
    const std::size_t first_slash = location.find('/');
    if (scheme_end != std::string::npos && (first_slash == std::string::npos || scheme_end < first_slash)) {
        return location;
    }
    // A scheme-relative "//host/p" takes the base's scheme.
    if (str_utils::starts_with(location, "//")) return base.scheme + ":" + location;
    url origin = base;
    // An absolute path replaces the base's path and query and keeps its scheme, host and port.
    if (!location.empty() && location[0] == '/') {
        origin.path = location;
        return origin.to_string();
    }
    // With base path "/dir/page?x=1": "next" gives "/dir/next", "?y=2" gives "/dir/page?y=2", and
    // "" gives "/dir/page". A base path without any "/" gives the directory "/".
    std::string dir = base.path.substr(0, base.path.find('?'));
    const std::size_t last = dir.rfind('/');
    dir = last == std::string::npos ? std::string("/") : dir.substr(0, last + 1);
    origin.path =
        location.empty() || location[0] == '?' ? base.path.substr(0, base.path.find('?')) + location : dir + location;
    return origin.to_string();
}

// The socket path's connection: receive and send time-outs on the socket,
// so that a server that stops sending cannot hold the reader for ever.
class query_stream : public pt::ipstream {
public:
    query_stream(const std::string& host, int port, int io_timeout_ms, int connect_timeout_ms)
        : pt::ipstream(pt::string(host), port), io_timeout_ms_(io_timeout_ms), connect_timeout_ms_(connect_timeout_ms) {
        set_bufsize(4096);
    }
    ~query_stream() override = default;

protected:
    void sockopt(int socket) override {
        timeval tv{};
        // Splits milliseconds into timeval: 2500 ms gives 2 s and 500000 microseconds.
        tv.tv_sec = io_timeout_ms_ / 1000;
        tv.tv_usec = (io_timeout_ms_ % 1000) * 1000;
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        // Bounds the connection set-up too (unanswered SYNs) on kernels
        // that apply it there; best effort.
        const unsigned user_timeout = static_cast<unsigned>(connect_timeout_ms_);
        ::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout);
    }

private:
    int io_timeout_ms_;
    int connect_timeout_ms_;
};

// What libcurl's socket callback checks each connection against.
struct connect_guard {
    // scope decides what outbound_address_allowed accepts; shown_url only appears in the refusal
    // log line.
    target_scope scope;
    std::string shown_url;
    // Addresses (with their port) that are taken whatever the scope says.
    std::vector<sockaddr_storage> trusted;

    // A match needs the same family, port and address; both sides are sockaddr values, so the
    // ports are compared in the same network byte order. Families other than IPv4 and IPv6 never
    // match.
    bool is_trusted(const sockaddr* address) const {
        for (const sockaddr_storage& t : trusted) {
            if (t.ss_family != address->sa_family) continue;
            if (address->sa_family == AF_INET) {
                const auto* a = reinterpret_cast<const sockaddr_in*>(address);
                const auto* b = reinterpret_cast<const sockaddr_in*>(&t);
                if (a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr) return true;
            } else if (address->sa_family == AF_INET6) {
                const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
                const auto* b = reinterpret_cast<const sockaddr_in6*>(&t);
                if (a->sin6_port == b->sin6_port &&
                    std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0) {
                    return true;
                }
            }
        }
        return false;
    }
};

// The addresses a host name stands for, each with the port.
std::vector<sockaddr_storage> resolve_endpoint(const std::string& host, int port) {
    std::vector<sockaddr_storage> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty host or a failed lookup gives an empty list, so nothing is trusted.
    if (host.empty() || ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return out;
    for (const addrinfo* i = found; i != nullptr; i = i->ai_next) {
        // Entries longer than sockaddr_storage are skipped, not copied past its end. Every kept
        // entry carries the port from the service text, so is_trusted matches only that port.
        if (i->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage a{};
        std::memcpy(&a, i->ai_addr, i->ai_addrlen);
        out.push_back(a);
    }
    ::freeaddrinfo(found);
    return out;
}

// Every connection libcurl opens, the first and each redirect's.
curl_socket_t open_checked_socket(void* data, curlsocktype purpose, curl_sockaddr* address) {
    const auto* guard = static_cast<const connect_guard*>(data);
    // Only connections to the peer (CURLSOCKTYPE_IPCXN) are checked. An address passes when the
    // scope allows it or when it is one of the configured service's own endpoints.
    if (purpose == CURLSOCKTYPE_IPCXN && !outbound_address_allowed(&address->addr, guard->scope) &&
        !guard->is_trusted(&address->addr)) {
        LOG_WARN << "Refused to connect to " << socket_address_text(&address->addr) << " for " << guard->shown_url
                 << ": an address of this computer or its link";
        // CURL_SOCKET_BAD makes libcurl fail this connection attempt.
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the descriptor out of child processes started with exec.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

http_query::http_query(const std::string& url_text) : url_(url_text) {}

http_query::~http_query() { close_stream(); }

void http_query::add_header(const std::string& name, const std::string& value) {
    // Invalid names are dropped silently, with no log and no error.
    if (!is_token(name)) return;
    request_headers_.push_back(name + ": " + clean_value(value));
}

void http_query::set_post(const std::string& body, int charset_kind) {
    post_body_ = body;
    post_charset_kind_ = charset_kind;
}

void http_query::set_path(const std::string& path) {
    // "movie" becomes "/movie", "" becomes "/", and "/x" or "?x=1" is kept unchanged.
    url_.path = path.empty() || (path[0] != '/' && path[0] != '?') ? "/" + path : path;
}

void http_query::set_max_body_size(int64_t bytes) {
    if (bytes > 0) max_body_size_ = bytes;
}

void http_query::set_timeouts(int connect_ms, int total_ms, int stall_ms) {
    // Each limit is checked on its own, so set_timeouts(0, 5000) changes only the total time-out.
    if (connect_ms > 0) connect_timeout_ms_ = connect_ms;
    if (total_ms > 0) total_timeout_ms_ = total_ms;
    if (stall_ms > 0) stall_timeout_ms_ = stall_ms;
}

void http_query::global_init() {
    std::call_once(curl_init_once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void http_query::global_cleanup() { curl_global_cleanup(); }

void http_query::set_ca_file(const std::string& path) {
    std::lock_guard<std::mutex> guard(ca_file_lock);
    ca_file_override = path;
}

std::string http_query::loggable_url(const url& u) {
    url shown = u;
    // Takes the text after the last "@", so a host of "user:pw@h" is logged as "h".
    const std::size_t at = shown.host.rfind('@');
    if (at != std::string::npos) shown.host = shown.host.substr(at + 1);
    const std::size_t q = shown.path.find('?');
    if (q != std::string::npos) shown.path = shown.path.substr(0, q);
    return shown.to_string();
}

// The interrupt flag is checked first; the caller's check runs only when one was set.
bool http_query::cancelled() const { return interrupted_.load() || (cancel_check_ && cancel_check_()); }

void http_query::interrupt() {
    // The flag is set before taking the lock. A stream that perform_socket creates afterwards sees
    // it and interrupts itself.
    interrupted_.store(true);
    std::lock_guard<std::mutex> guard(stream_lock_);
    if (stream_) stream_->interrupt();
}

void http_query::close_stream() {
    // The stream is moved out under the lock and closed outside it. From then on interrupt() finds
    // no stream, and close does not block it.
    std::unique_ptr<pt::ipstream> s;
    {
        std::lock_guard<std::mutex> guard(stream_lock_);
        s = std::move(stream_);
    }
    if (!s) return;
    try {
        s->close();
    } catch (pt::exception* e) {
        // pt::ipstream reports errors as heap-allocated exception pointers, which the catcher must
        // delete.
        delete e;
    }
}

bool http_query::perform(bool use_socket, int depth) {
    // Resets every result, so a reused query never shows the previous response or failure.
    response_headers_ = http_message();
    body_.clear();
    status_ = 0;
    body_too_large_ = false;
    failure_.clear();
    return use_socket ? perform_socket(depth) : perform_curl();
}

// ---- libcurl path ---------------------------------------------------------

size_t http_query::header_callback(char* data, size_t size, size_t count, void* self) {
    auto* q = static_cast<http_query*>(self);
    const size_t n = size * count;
    std::string line(data, n);
    // A new status line starts the headers of the next response of a
    // redirect chain: only the final response's headers are kept (the raw
    // lines keep them all).
    if (parse_status_line(line) != 0) q->response_headers_.headers.clear();
    // Transfer-Encoding lines are recorded neither in the header map nor in the raw lines.
    if (!str_utils::starts_with(str_utils::to_lower(line), "transfer-encoding")) {
        q->response_headers_.parse_header_line(std::move(line));
    }
    // Returning the full byte count tells libcurl the data was taken; any other value aborts the
    // transfer.
    return n;
}

size_t http_query::write_callback(char* data, size_t size, size_t count, void* self) {
    auto* q = static_cast<http_query*>(self);
    const size_t n = size * count;
    // With the 32 MiB default, a chunk that would bring the body past 33554432 bytes is refused,
    // and nothing of it is appended.
    if (static_cast<int64_t>(q->body_.size() + n) > q->max_body_size_) {
        q->body_too_large_ = true;
        return 0;  // libcurl ends the transfer with an error
    }
    q->body_.append(data, n);  // std::string grows geometrically
    return n;
}

int http_query::progress_callback(void* self, int64_t, int64_t, int64_t, int64_t) {
    // A non-zero return makes libcurl abort the transfer.
    return static_cast<http_query*>(self)->cancelled() ? 1 : 0;
}

std::string http_query::socket_target(const std::string& host, int port) const {
    // Without a scope the host name goes to pt::ipstream unchanged, and it resolves the name
    // itself.
    if (scope_ == target_scope::any) return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the socket path speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup gives "", and perform_socket then fails the hop.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::string();
    std::string target;
    // Only the first IPv4 address is checked, and that same address is returned as the connect
    // target. The connection therefore goes to the checked address, not to the result of a second
    // lookup.
    if (outbound_address_allowed(found->ai_addr, scope_)) {
        target = socket_address_text(found->ai_addr);
    } else {
        LOG_WARN << "Refused to connect to " << socket_address_text(found->ai_addr) << ":" << port
                 << ": an address of this computer or its link";
    }
    ::freeaddrinfo(found);
    return target;
}

bool http_query::perform_curl() {
    const std::string shown = loggable_url(url_);
    LOG_DEBUG << "Using curl to download " << shown;
    global_init();
    // A cancellation seen before set-up avoids creating a libcurl handle at all.
    if (cancelled()) return false;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        LOG_WARN << "curl_easy_init failed. Aborting!";
        return false;
    }
    std::string ca_file;
    {
        std::lock_guard<std::mutex> guard(ca_file_lock);
        // The override is copied under the lock, so set_ca_file from another thread cannot change
        // the string while libcurl reads it.
        ca_file = ca_file_override;
    }
    const std::string text = url_.to_string();
    curl_easy_setopt(curl, CURLOPT_URL, text.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms_));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_ms_));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The stall time is rounded up to whole seconds with a minimum of 1: 30000 ms gives 30, 1500
    // gives 2, and 1 gives 1.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, (stall_timeout_ms_ + 999) / 1000)));
    // libcurl refuses a response whose announced size exceeds the cap; write_callback enforces the
    // cap on bodies of unannounced size.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body_size_));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &http_query::header_callback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &http_query::write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &http_query::progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    // The transfer-info callback is only called when progress reporting is switched on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // guard stays on this stack frame until curl_easy_cleanup, because libcurl keeps its address
    // as OPENSOCKETDATA.
    connect_guard guard{scope_, shown, {}};
    if (scope_ != target_scope::any) {
        if (configured_service_) {
            const int port = url_.port;
            std::string host = url_.host;
            // Strips IPv6 brackets: "[::1]" becomes "::1" for getaddrinfo.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
            guard.trusted = resolve_endpoint(host, port);
        }
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_checked_socket);
        curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &guard);
        // An empty proxy string makes libcurl ignore proxy settings from the environment.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }

    // The list is freed only after curl_easy_perform returns, because libcurl reads it during the
    // transfer.
    curl_slist* list = curl_slist_append(nullptr, "Connection: close");
    for (const std::string& h : request_headers_) list = curl_slist_append(list, h.c_str());
    if (!post_body_.empty()) {
        // libcurl does not copy POSTFIELDS, so post_body_ must stay unchanged until
        // curl_easy_perform returns; nothing here changes it.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post_body_.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body_.size()));
        const std::string type = "Content-Type: " + make_content_type(form_mime_type, post_charset_kind_);
        list = curl_slist_append(list, type.c_str());
        // The body goes with the request, without waiting for "100 Continue".
        list = curl_slist_append(list, "Expect:");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    const CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    // The status is read before curl_easy_cleanup, which releases the handle.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);

    if (rc != CURLE_OK) {
        // A body refused by write_callback or by the announced-size cap is reported as a size
        // failure, not as libcurl's generic error text.
        failure_ = body_too_large_ || rc == CURLE_FILESIZE_EXCEEDED
                       ? "body larger than " + std::to_string(max_body_size_) + " bytes"
                       : std::string(curl_easy_strerror(rc));
        LOG_AT(failures_logged_ ? log_warn : log_debug)
            << "curl_easy_perform failed: " << static_cast<int>(rc) << " (" << failure_ << ") for " << shown;
        // A failure never leaves a partial body or a status behind.
        body_.clear();
        status_ = 0;
        return false;
    }
    status_ = static_cast<int>(code);
    return true;
}

// ---- socket path ----------------------------------------------------------

bool http_query::perform_socket(int depth) {
    // Redirects change these copies only, so url_, the POST body and the added headers survive for
    // a later perform.
    url current = url_;
    std::string post = post_body_;
    std::vector<std::string> extra = request_headers_;
    for (int d = depth;; ++d) {
        // Starting at depth 0, hops d = 1 to 4 may follow redirects; a fifth redirect reaches d =
        // 5 and fails the request.
        if (d > max_socket_redirects) return false;
        if (!current.is_http()) return false;  // no TLS here, and nothing but http
        if (cancelled()) return false;
        response_headers_ = http_message();
        body_.clear();
        status_ = 0;

        // current.path includes the query text.
        std::string head = std::string(post.empty() ? "GET" : "POST") + " " + current.path + " HTTP/1.0\r\n";
        head += "Connection: close\r\n";
        // Port 80 is omitted, so a request to port 8000 sends "Host: h:8000".
        head += "Host: " + current.host + (current.port != 80 ? ":" + std::to_string(current.port) : "") + "\r\n";
        for (const std::string& h : extra) head += h + "\r\n";
        if (!post.empty()) {
            head += "Content-Length: " + std::to_string(post.size()) + "\r\n";
            head += "Content-Type: " + make_content_type(form_mime_type, post_charset_kind_) + "\r\n";
        }
        head += "\r\n";

        const std::string connect_to = socket_target(current.host, current.port);
        if (connect_to.empty()) return false;
        try {
            {
                std::lock_guard<std::mutex> guard(stream_lock_);
                stream_ =
                    std::make_unique<query_stream>(connect_to, current.port, stall_timeout_ms_, connect_timeout_ms_);
                // The flag is checked after stream_ is set, under the same lock, so an interrupt()
                // that ran before the stream existed still stops it.
                if (interrupted_.load()) stream_->interrupt();
            }
            stream_->open();
            stream_->write(head.data(), static_cast<int>(head.size()));
            if (!post.empty()) stream_->write(post.data(), static_cast<int>(post.size()));
            stream_->flush();

            // The response head: at most 100 lines of at most 8 KiB.
            bool first = true;
            int lines = 0;
            for (;;) {
                // End of stream also ends the head.
                if (stream_->get_eof()) break;
                std::string line = stream_->line(8192).str();
                // An empty line ends the head.
                if (line.empty()) break;
                // A 101st head line closes the connection and fails the request.
                if (++lines > 100) {
                    close_stream();
                    return false;
                }
                if (first) {
                    // Only the first line is read as a status line. If it is not one, status_
                    // stays 0 and the check below fails the request.
                    status_ = parse_status_line(line);
                    first = false;
                }
                response_headers_.parse_header_line(std::move(line));
            }
            if (status_ == 0) {
                close_stream();
                return false;
            }

            const std::string location = response_headers_.get_header("location");
            // A redirect status without a Location is returned as the response itself.
            if (is_redirect_status(status_) && !location.empty()) {
                close_stream();
                // The next request is a plain GET without the added headers.
                current = url(resolve_location(current, location));
                post.clear();
                extra.clear();
                continue;
            }
            // The stream stays open here with an empty body, and stream() hands it to the caller.
            if (headers_only_) return true;
            const bool ok = read_socket_body();
            close_stream();
            if (!ok) {
                body_.clear();
                status_ = 0;
            }
            return ok;
        } catch (pt::exception* e) {
            delete e;
            close_stream();
            body_.clear();
            status_ = 0;
            return false;
        }
    }
}

bool http_query::read_socket_body() {
    const std::string* length_text = response_headers_.find_header("content-length");
    if (length_text != nullptr) {
        const int64_t n = parse_content_length(*length_text, max_body_size_);
        if (n < 0) return false;  // negative, malformed or over the cap
        // The body is sized first and filled in place, so at most the announced length is ever
        // held.
        body_.resize(static_cast<std::size_t>(n));
        int64_t done = 0;
        while (done < n) {
            // Each read asks for at most 1 MiB so the count fits an int: 3000000 bytes are
            // requested as 1048576, 1048576 and 902848 bytes, or in smaller pieces when read
            // returns less.
            const int chunk = static_cast<int>(std::min<int64_t>(n - done, 1 << 20));
            const int got = stream_->read(&body_[static_cast<std::size_t>(done)], chunk);
            if (got <= 0) return false;  // the connection ended early
            done += got;
        }
        return true;
    }
    // Without a Content-Length, the body runs to the end of the stream.
    char block[4096];
    for (;;) {
        const int got = stream_->read(block, sizeof block);
        if (got <= 0) return true;  // end of stream
        // The cap is checked before appending, so an over-long body fails the request without
        // growing past max_body_size_.
        if (static_cast<int64_t>(body_.size()) + got > max_body_size_) return false;
        body_.append(block, static_cast<std::size_t>(got));
    }
}

std::string fetch_url(const std::string& url_text) {
    http_query q(url_text);
    // A transport failure gives "" without a further log here; perform_curl has already logged it.
    if (!q.perform(false, 0)) return std::string();
    if (!q.succeeded()) {
        LOG_WARN << "HTTP status " << q.status() << " from " << http_query::loggable_url(q.get_url());
        return std::string();
    }
    return q.body();
}
