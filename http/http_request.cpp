#include "http/http_request.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>

#include "http/http_exception.h"
#include "http/http_socket.h"
#include "http/http_utils.h"
#include "http/spilled_body.h"
#include "runtime/cset.h"
#include "runtime/estream.h"
#include "runtime/instm.h"
#include "runtime/logger.h"
#include "utils/str_utils.h"

// A request of which the client sent only a part before it closed: never
// carried out.
const char* const http_request::cut_short = "the connection closed before the request was whole";
const char* const http_request::over_budget = "request bodies over their budget";
const char* const http_request::room_reason = "upload_room";
const char* const http_request::body_not_kept_reason = "body_not_kept";
const char* const http_request::disk_full_reason = "disk_full";

namespace {

constexpr int max_run = 4095;    // one name or value run
constexpr int max_value = 4096;  // one header value

struct reader_sets {
    pt::cset name;   // 0x21-0xFF except ":"
    pt::cset value;  // 0x21-0xFF
    pt::cset blank;  // 0x20 and tab: the optional white space around and inside a value
    reader_sets() {
        name.include(0x21, 0xFF);
        name.exclude(':');
        value.include(0x21, 0xFF);
        blank.include(' ');
        blank.include('\t');
    }
};

const reader_sets& sets() {
    static const reader_sets s;
    return s;
}

const char* const malformed = "malformed header line";
const char* const over_limits = "over the request limits";
const char* const two_hosts = "two Host headers";
const char* const empty_host = "an empty Host header";
const char* const two_lengths = "two Content-Length headers";
const char* const bad_length = "a Content-Length that is not a number";
const char* const length_and_coding = "Content-Length together with Transfer-Encoding";
const char* const unknown_coding = "a body in a transfer coding other than chunked";
const char* const chunked_body = "a chunked body, without its Content-Length";
const char* const bare_cr = "a CR without its LF in the request head";
const char* const folded = "a folded header line";
const char* const bad_request_line = "a malformed request line";
const char* const bad_version = "an HTTP version other than 1.0 and 1.1";
const char* const bad_target = "an absolute request target without a plain host";

// Bodies whose memory is kept for the next one when freed
// (spilled_body::keep_spare), and after which the memory malloc holds free
// goes back to the system.
constexpr std::size_t spare_body_min = spilled_body::spare_min;

// A body is read (and grown) this much at a time.
constexpr std::size_t body_read_step = 64 * 1024;

[[noreturn]] void refuse(http_request& r, const char* why, int status = 400) {
    r.refusal = why;
    throw http_exception(status);
}

// The same with the sentence that tells the client what to do.
[[noreturn]] void refuse(http_request& r, const char* why, int status, const char* sentence) {
    r.refusal = why;
    throw http_exception(status, sentence);
}

// Consumes the line end that is next: LF, or CR LF (RFC 9112 section 2.2:
// a CR alone ends nothing, and a reader that took it as a line end would
// see another header, or a body, where a proxy in front sees none). The
// end of data before it: the request was cut short.
void end_line(http_request& r, pt::instm& s) {
    if (s.get_eof()) refuse(r, http_request::cut_short);
    const char c = s.get();
    if (c == '\n') return;
    if (c != '\r') refuse(r, malformed);
    if (s.get_eof()) refuse(r, http_request::cut_short);
    if (s.get() != '\n') refuse(r, bare_cr);
}

// The request line as RFC 9112 section 3 has it: method, target and
// version, three words; the version HTTP/1.0 or HTTP/1.1 (another
// "HTTP/<digit>.<digit>": 505).
void check_request_line(http_request& r, const std::string& line) {
    const string_list words = str_utils::split(line, " ");
    if (words.size() != 3) refuse(r, bad_request_line);
    const std::string& v = words[2];
    if (v == "HTTP/1.1" || v == "HTTP/1.0") return;
    const bool version_form = v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && v[5] >= '0' && v[5] <= '9' &&
                              v[6] == '.' && v[7] >= '0' && v[7] <= '9';
    refuse(r, version_form ? bad_version : bad_request_line, version_form ? 505 : 400);
}

// A run of bytes of the set, 1 to max_run bytes, else malformed. Errors of
// the stream (a time-out, the client gone) pass through.
std::string read_token(http_request& r, pt::instm& s, const pt::cset& chars) {
    pt::string run;
    try {
        run = s.token(chars, max_run);
    } catch (pt::estream* e) {
        if (e->get_code() != 34) throw;  // 34: the run is longer than max_run
        delete e;
        refuse(r, malformed);
    }
    if (run.empty()) refuse(r, malformed);
    return run.str();
}

// Content-Length: decimal digits and nothing else (RFC 9110 section 8.6);
// -1 for anything else ("+5", "5abc", "0x10", "5, 5", "", a number beyond
// 64 bits).
int64_t parse_content_length(const std::string& text) {
    if (text.empty()) return -1;
    int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The last transfer coding of a Transfer-Encoding value ("gzip, chunked"
// gives "chunked"), lower-cased.
std::string final_coding(const std::string& value) {
    const std::size_t comma = value.rfind(',');
    return str_utils::to_lower(str_utils::trim(comma == std::string::npos ? value : value.substr(comma + 1)));
}

}  // namespace

http_request::~http_request() = default;

namespace {

// The absolute form of a request target (RFC 9112 section 3.2.2):
// "http://" or "https://" (any case), the authority up to the first "/" or
// "?", then the path and query. Gives the authority and the origin form
// ("/" when the path is empty); `malformed` for an absolute form without a
// host, with user information or with a fragment. False (nothing set) for
// any other target.
bool split_absolute_form(const std::string& target, std::string& authority, std::string& origin_form, bool& malformed) {
    malformed = false;
    std::size_t begin = 0;
    if (str_utils::istarts_with(target, "http://")) {
        begin = 7;
    } else if (str_utils::istarts_with(target, "https://")) {
        begin = 8;
    } else {
        return false;
    }
    const std::size_t end = std::min(target.find_first_of("/?", begin), target.size());
    authority = target.substr(begin, end - begin);
    origin_form = target.substr(end);
    if (origin_form.empty() || origin_form[0] == '?') origin_form.insert(0, "/");
    malformed = authority.empty() || authority.find_first_of("@#") != std::string::npos ||
                origin_form.find('#') != std::string::npos;
    return true;
}

}  // namespace

bool http_request::parse_request_line(const std::string& line) {
    string_list pieces = str_utils::split(line, " ");
    if (pieces.size() < 2) return false;
    method_text = pieces[0];
    method = http_method_from_text(method_text);
    uri = pieces[1];
    target_authority.clear();
    bad_target_ = false;
    std::string origin_form;
    if (split_absolute_form(uri, target_authority, origin_form, bad_target_)) {
        if (bad_target_) {
            target_authority.clear();
        } else {
            uri = std::move(origin_form);
        }
    }
    const std::size_t q = uri.find('?');
    path = q == std::string::npos ? uri : uri.substr(0, q);
    if (pieces.size() == 2) {
        version = version_09;
    } else {
        const std::string v = str_utils::replace_all(pieces[2], "HTTP/", "");
        version = v == "0.9" ? version_09 : v == "1.0" ? version_10 : v == "1.1" ? version_11 : version_other;
    }
    raw_lines.push_back(line);
    return true;
}

void http_request::read(pt::instm& s, const http_limits& limits) {
    read_head(s, limits);
    read_body(s, limits);
}

void http_request::read_head(pt::instm& s, const http_limits& limits) {
    refusal.clear();
    method = http_method_any;
    version = version_09;
    method_text.clear();
    uri.clear();
    path.clear();
    body.clear();
    body_share_.reset();
    headers.clear();
    raw_lines.clear();
    query_.clear();
    query_parsed_ = false;
    target_authority.clear();
    bad_target_ = false;

    const reader_sets& cs = sets();

    // Empty lines before the request line.
    int empty_lines = 0;
    while (s.get_eol()) {
        if (++empty_lines > limits.max_empty_lines) refuse(*this, over_limits);
        end_line(*this, s);
    }

    std::string line;
    try {
        line = s.token(pt::cset::line_chars(), limits.max_request_line).str();
    } catch (pt::estream* e) {
        const int code = e->get_code();
        if (code != 34) throw;
        delete e;
        refuse(*this, over_limits);
    }
    end_line(*this, s);
    check_request_line(*this, line);
    parse_request_line(line);
    if (bad_target_) refuse(*this, bad_target);

    int count = 0;
    int64_t header_bytes = 0;
    while (!s.get_eol()) {
        if (++count > limits.max_header_count) refuse(*this, over_limits);
        std::string name = read_token(*this, s, cs.name);
        // Nothing may stand between a name and its ":" (RFC 9112 section
        // 5.1): "Host : x" is no Host header to us, but may be one to a
        // proxy in front.
        if (s.get_eof()) refuse(*this, cut_short);
        if (s.preview() != ':') refuse(*this, malformed);
        s.get();

        std::string value;
        s.skiptoken(cs.blank);
        while (!s.get_eol()) {
            std::string run = read_token(*this, s, cs.value);
            if (!value.empty()) value += ' ';
            value += run;
            if (static_cast<int>(value.size()) > max_value) refuse(*this, malformed);
            if (s.skiptoken(cs.blank) == 0 && !s.get_eol()) refuse(*this, malformed);
        }
        end_line(*this, s);
        // A line that starts with white space would continue the value
        // (obs-fold, RFC 9112 section 5.2): readers in front of this server
        // may not join it, and would take another value than ours.
        if (!s.get_eof() && (s.preview() == ' ' || s.preview() == '\t')) refuse(*this, folded);

        header_bytes += static_cast<int64_t>(name.size() + value.size());
        if (header_bytes > limits.max_header_bytes) refuse(*this, over_limits);
        raw_lines.push_back(name + ": " + value + "\r\n");
        std::string key = str_utils::to_lower(name);
        // Which of two Host headers counts, or where a body ends when two
        // lengths are given, is for each reader to guess: none (RFC 9112
        // sections 3.2 and 6.3; two equal lengths too).
        if (key == "host" && headers.count(key) != 0) refuse(*this, two_hosts);
        if (key == "content-length" && headers.count(key) != 0) refuse(*this, two_lengths);
        headers[std::move(key)] = std::move(value);
    }
    // The empty line that ends the head.
    end_line(*this, s);
    // HTTP/1.1 names the server it asks (a missing Host stays accepted: old
    // renderers leave it out).
    if (version == version_11) {
        const auto host = headers.find("host");
        if (host != headers.end() && host->second.empty()) refuse(*this, empty_host);
    }
    // The authority of an absolute-form target stands for the Host header
    // (RFC 9112 section 3.2.2), and is checked as it would be.
    if (!target_authority.empty()) headers["host"] = target_authority;
    check_framing();
}

void http_request::check_framing() {
    // Where the body ends must be beyond doubt (RFC 9112 section 6.3): a
    // reader in front of this server that takes it otherwise would see
    // another request in it.
    const auto length = headers.find("content-length");
    if (length != headers.end() && parse_content_length(length->second) < 0) refuse(*this, bad_length);
    const auto coding = headers.find("transfer-encoding");
    if (coding == headers.end()) return;
    if (length != headers.end()) refuse(*this, length_and_coding);
    // HTTP/1.0 has no transfer codings; a body whose last coding is not
    // chunked has no end but the close.
    if (version != version_11 || final_coding(coding->second) != "chunked") refuse(*this, unknown_coding);
    // A chunked body is not read: the client is asked for its length.
    refuse(*this, chunked_body, 411,
           "a request body is taken here only with a Content-Length that gives its size, not in chunks");
}

int64_t http_request::body_length(const http_limits& limits) {
    if (raw_lines.empty()) return 0;  // no request line: nothing follows
    const int64_t length = content_length();
    if (length < 0 || length > limits.max_body_bytes || length > INT_MAX) refuse(*this, over_limits);
    return length;
}

void http_request::read_body(pt::instm& s, const http_limits& limits, const std::shared_ptr<body_budget>& budget) {
    release_body();
    const int64_t length = body_length(limits);
    if (length == 0) return;
    auto share = std::make_unique<body_budget::share>(budget);
    if (!share->take(length)) refuse_for_room(over_budget, busy_text());
    read_body_bytes(s, length, std::move(share));
}

void http_request::read_body(http_socket& s, const http_limits& limits, const std::shared_ptr<body_budget>& budget) {
    release_body();
    const int64_t length = body_length(limits);
    if (length == 0) return;
    if (s.body_refusal() == 507) refuse_for_disk(s.body_refusal_reason());
    if (s.body_refusal() == 503) {
        const std::string& reason = s.body_refusal_reason();
        if (reason.empty() || reason == over_budget) refuse_for_room(over_budget, busy_text());
        refuse_for_room(reason,
                        "the server could not keep the body of this request; please try again in a few seconds");
    }
    const std::size_t total = static_cast<std::size_t>(length);
    if (std::unique_ptr<spilled_body> file = s.release_spilled()) {
        // Read once from its file (or taken over from the memory it was
        // kept in), within the memory its worker waited for
        // (or, without that, what the budget has now).
        std::unique_ptr<body_budget::share> share = s.release_body_share();
        if (!share || share->held() < length) {
            share = std::make_unique<body_budget::share>(budget, s.get_ip().ldata);
            if (!share->take(length)) refuse_for_room(over_budget, busy_text());
        }
        body_share_ = std::move(share);
        bool read = false;
        try {
            if (file->in_memory()) {
                // Kept in memory as it came: its memory is taken over.
                read = file->size() == total && file->take_all(body);
            } else {
                body = spilled_body::take_spare(total);
                body.reserve(total);
                read = file->size() == total && file->read_all(body);
            }
        } catch (const std::bad_alloc&) {
        }
        if (!read) {
            release_body();
            LOG_ERROR << "Could not read back a request body from its temporary file";
            refuse_for_room("a request body that could not be read back from its temporary file",
                            "the server could not keep the body of this request; please try again in a few seconds");
        }
        return;
    }
    // Kept in memory by the collector: taken over as it is.
    if (s.take_kept(total, body)) return;
    // Not collected: read here, its whole length taken from the budget
    // first. A client that waits is told to send the body then.
    auto share = std::make_unique<body_budget::share>(budget, s.get_ip().ldata);
    if (!share->take(length)) refuse_for_room(over_budget, busy_text());
    if (expects_continue()) s.send_continue();
    read_body_bytes(s, length, std::move(share));
}

bool http_request::release_body() {
    const bool large = body.capacity() >= spare_body_min;
    spilled_body::keep_spare(body);
    std::string().swap(body);
    body_share_.reset();
    return large;
}

void http_request::refuse_for_room(const std::string& reason, const std::string& sentence) {
    refusal = reason;
    // Named for the pages, which say it in the person's language and send
    // the request again after Retry-After: nothing of it was carried out.
    throw http_exception(503, sentence)
        .add_header("Retry-After", std::to_string(retry_after_seconds))
        .reason(reason == over_budget ? room_reason : body_not_kept_reason);
}

void http_request::refuse_for_disk(const std::string& reason) {
    refusal = reason;
    throw http_exception(507, disk_full_text()).reason(disk_full_reason);
}

std::string http_request::disk_full_text() {
    return "the server's disk is full; what was sent with this request was not saved";
}

std::string http_request::busy_text() {
    return "the server is receiving as many uploads as it can hold; please try again in a few seconds";
}

void http_request::read_body_bytes(pt::instm& s, int64_t length, std::unique_ptr<body_budget::share> share) {
    // The memory for the whole body is set aside once (pages that no byte
    // reaches are never used, and the bytes are never copied to grow it);
    // the budget holds the whole length already (`share`).
    body_share_ = std::move(share);
    const std::size_t total = static_cast<std::size_t>(length);
    try {
        body.reserve(total);
    } catch (const std::bad_alloc&) {
        release_body();
        refuse_for_room(over_budget, busy_text());
    }
    std::size_t got = 0;
    while (got < total) {
        const std::size_t want = std::min(total - got, body_read_step);
        body.resize(got + want);
        const int n = s.read(&body[got], static_cast<int>(want));
        if (n != static_cast<int>(want)) {
            // The client left before the whole body: nothing of it is
            // handed on.
            release_body();
            refuse(*this, cut_short);
        }
        got += want;
    }
}

int64_t http_request::content_length() const {
    auto it = headers.find("content-length");
    return it == headers.end() ? 0 : parse_content_length(it->second);
}

bool http_request::expects_continue() const {
    auto it = headers.find("expect");
    return version == version_11 && it != headers.end() && str_utils::iequals(it->second, "100-continue");
}

bool http_request::announces_body() const { return has_header("transfer-encoding") || content_length() != 0; }

bool http_request::accepts_problem_details() const {
    const std::string* accept = find_header("accept");
    return accept != nullptr && str_utils::to_lower(*accept).find("application/problem+json") != std::string::npos;
}

const std::map<std::string, std::string>& http_request::get_query_params() {
    if (!query_parsed_) {
        query_parsed_ = true;
        const std::size_t q = uri.find('?');
        if (q != std::string::npos) parse_query_string(uri.substr(q + 1), query_);
    }
    return query_;
}

void http_request::log_message(const std::string& message, bool quiet) const {
    if (raw_lines.empty()) {
        LOG_WARN << message << ": empty request!";
        return;
    }
    if (logger::instance().level() > log_debug) {
        if (!quiet) LOG_VERBOSE << message << " " << loggable_uri(raw_lines.front());
        return;
    }
    LOG_DEBUG << message;
    for (const std::string& raw : raw_lines) {
        std::string line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (str_utils::istarts_with(line, "authorization:")) line = line.substr(0, 14) + " ********";
        line = loggable_uri(line);
        LOG_DEBUG << "** " << line;
    }
}
