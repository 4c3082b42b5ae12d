/*
 * Gives mountable request handlers their base behavior: default virtuals that match nothing and do
 * nothing, and path matching against the value that root() returns. It also reads the "xml" form
 * field, serves a file, and resolves a file below a folder. Root matching compares the raw request
 * path with root plus route path without building the joined string. Both XML readers go through
 * check_xml_field, so a missing, empty or oversized field is refused with 400 or 413 before any
 * parsing.
 */
#include "http/handler.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <limits>

#include <tinyxml.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_utils.h"
#include "runtime/logger.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"

const char* const handler::undefined_root = "_UNDEFINED_ROOT_";

namespace {

// text starts with a + b (no allocation).
bool starts_with2(const std::string& text, const std::string& a, const std::string& b) {
    // The length test comes first so that both compare calls stay inside the text; for example,
    // "/api/items" matches a = "/api" and b = "/items".
    return text.size() >= a.size() + b.size() && text.compare(0, a.size(), a) == 0 &&
           text.compare(a.size(), b.size(), b) == 0;
}

bool equals2(const std::string& text, const std::string& a, const std::string& b) {
    return text.size() == a.size() + b.size() && starts_with2(text, a, b);
}

}  // namespace

handler::~handler() = default;

void handler::before_request(http_request_context&) {}
void handler::after_request(http_request_context&) {}
bool handler::matches(const http_request&) { return false; }
void handler::process(http_request_context&) {}
void handler::register_routes(std::vector<handler_route>&) {}
route_access handler::process_access() const { return route_access(); }

// This value means "not mounted": every match_* method compares root() with undefined_root before
// any path test and returns false.
std::string handler::root() const { return undefined_root; }

bool handler::has_root() const { return root() != undefined_root; }

bool handler::match_root(const http_request& request) const {
    const std::string r = root();
    return r != undefined_root && str_utils::starts_with(request.path, r);
}

bool handler::match_prefix(const http_request& request, const std::string& route_path) const {
    const std::string r = root();
    return r != undefined_root && starts_with2(request.path, r, route_path);
}

bool handler::match_exact(const http_request& request, const std::string& route_path) const {
    const std::string r = root();
    return r != undefined_root && equals2(request.path, r, route_path);
}

std::string handler::relative_path(const http_request& request, const std::string& route_path) const {
    std::string q = route_path;
    if (!q.empty() && q.back() == '*') q.pop_back();
    if (!q.empty() && q.back() == '/') q.pop_back();
    if (match_prefix(request, q) && !match_exact(request, q)) {
        const std::size_t start = root().size() + q.size() + 1;
        return start < request.path.size() ? request.path.substr(start) : std::string();
    }
    return std::string();
}

void handler::form_params(http_request_context& ctx, std::map<std::string, std::string>& params) {
    parse_query_string(ctx.request().body, params);
}

std::unique_ptr<TiXmlDocument> handler::parse_xml_param(http_request_context& ctx) {
    // With the largest size_t as the limit, the element count check passes any document.
    return parse_xml_param(ctx, std::numeric_limits<std::size_t>::max());
}

namespace {

// The checks of an XML form field before it is read: there, not empty,
// not more than max_elements elements; UTF-8 as the parser reads it
// (malformed sequences become U+FFFD, the text ends at a NUL; valid text is
// left where it lies).
void check_xml_field(bool found, std::string& xml, std::size_t max_elements) {
    if (!found || xml.empty()) throw http_exception(400);
    if (!xml_elements_within(xml, max_elements)) throw http_exception(413);
    if (!str_utils::is_plain_utf8(xml)) xml = str_utils::utf8_to_ansi(xml);
}

}  // namespace

std::unique_ptr<TiXmlDocument> handler::parse_xml_param(http_request_context& ctx, std::size_t max_elements) {
    // The document's own escapes are read by the XML parser alone: what a
    // person typed ("Tom & Jerry", sent as "Tom &amp; Jerry") is what is
    // stored.
    std::string xml;
    check_xml_field(url_decoded_form_field(ctx.request().body, "xml", xml), xml, max_elements);
    auto doc = std::make_unique<TiXmlDocument>();
    // The decoded text is moved into the parser, so it is not copied again.
    if (!xml_parse_text(*doc, std::move(xml), xml_outside_max_depth)) throw http_exception(400);
    return doc;
}

void handler::read_xml_param_children(http_request_context& ctx, std::size_t max_elements,
                                      const std::function<void(const TiXmlElement&)>& each) {
    std::string xml;
    check_xml_field(take_url_decoded_form_field(ctx.request().body, "xml", xml), xml, max_elements);
    if (!xml_read_root_children(std::move(xml), xml_outside_max_depth, each)) throw http_exception(400);
}

void handler::serve_file(http_request_context& ctx, const std::string& path, bool attachment, int max_age) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        LOG_WARN << "File not found when serving " << ctx.request().path;
        throw http_exception(404);
    }
    // The client's copy is checked against the file's modification time before any response is
    // built.
    ctx.request().check_not_modified(static_cast<int64_t>(st.st_mtime), max_age);
    http_response response(ctx.socket(), 200);
    response.send_file(path, attachment, max_age, std::string());
    response.send();
}

std::string handler::resolve_under_root(const std::string& folder, const std::string& relative) {
    char resolved_root[PATH_MAX];
    // Resolving the folder first lets the containment test compare two canonical paths; a folder
    // that cannot be resolved gives "".
    if (::realpath(folder.c_str(), resolved_root) == nullptr) return std::string();
    std::string base = resolved_root;
    const std::string decoded = url_decode_path(relative);
    // A decoded NUL would cut the string that realpath receives, so it would name a different path
    // than the one checked; such a path is refused.
    if (decoded.find('\0') != std::string::npos) return std::string();
    const std::string wanted = base + "/" + decoded;
    char resolved[PATH_MAX];
    if (::realpath(wanted.c_str(), resolved) == nullptr) return std::string();
    const std::string result = resolved;
    // Comparing with base + "/" keeps a sibling such as "/srv/data2" from passing as inside
    // "/srv/data". When the folder is "/", every path is inside it.
    if (base != "/" && result != base && !str_utils::starts_with(result, base + "/")) return std::string();
    struct stat st {};
    // Directories, devices and other non-regular files give "", as a path that does not exist
    // does.
    if (::stat(result.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
    return result;
}
