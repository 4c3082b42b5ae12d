/*
 * Decides from a request's head whether its Host names this server and whether a page of another
 * site could have sent it, and supplies the defaults of access_policy. host_names_this_server
 * accepts IP literals, "localhost" and configured names first, and only then asks for the
 * computer's own names. Those names sit in one mutex-guarded cache, read again from gethostname
 * and /etc/resolv.conf once it is older than names_refresh. site_of_request weighs Sec-Fetch-Site,
 * then Origin or Referer (compared through origin_authority and host_authority), then headers,
 * method and User-Agent.
 */
#include "http/access_policy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "http/http_method.h"
#include "http/http_request.h"
#include "utils/str_utils.h"

namespace {

constexpr auto names_refresh = std::chrono::seconds(30);

const char* const local_domains[] = {"local", "lan", "home", "home.arpa", "localdomain", "internal"};

// "host:80" -> "host" for the given default port.
std::string without_port(const std::string& authority, const char* port) {
    // Only an exact ":" plus port suffix goes: with "80", "box:80" gives "box" while "box:8080"
    // stays as it is.
    const std::string suffix = std::string(":") + port;
    if (str_utils::ends_with(authority, suffix)) return authority.substr(0, authority.size() - suffix.size());
    return authority;
}

bool all_digits(const std::string& text) {
    // One to five decimal digits; the value is not checked against 65535, so "99999" passes.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The computer's names: the host name (lower case) and the domains it may
// be reached under.
struct own_names {
    // Guards every field below; both names_this_computer and set_host_name_for_testing hold it.
    std::mutex lock;
    // When not empty, replaces gethostname and keeps /etc/resolv.conf from being read.
    std::string test_name;
    std::string host;
    std::vector<std::string> domains;
    std::chrono::steady_clock::time_point read_at{};
    // False forces a read on the next check, whatever read_at says.
    bool valid = false;
};

own_names& names() {
    static own_names n;
    return n;
}

void read_names(own_names& n) {
    // Each read starts again from the built-in domains, so a domain gone from resolv.conf is
    // dropped.
    n.domains.assign(std::begin(local_domains), std::end(local_domains));
    std::string host = n.test_name;
    if (host.empty()) {
        // The buffer is zeroed and one byte less is offered, so the name stays terminated; on
        // failure host stays empty and names_this_computer matches nothing.
        char buffer[256] = {};
        if (::gethostname(buffer, sizeof buffer - 1) == 0) host = buffer;
    }
    host = str_utils::to_lower(host);
    // Split at the first dot: "Box.example.org" gives host "box" and adds domain "example.org".
    const std::size_t dot = host.find('.');
    if (dot != std::string::npos) {
        n.domains.push_back(host.substr(dot + 1));
        host = host.substr(0, dot);
    }
    n.host = host;
    if (!n.test_name.empty()) return;
    std::ifstream resolv("/etc/resolv.conf");
    std::string line;
    int lines = 0;
    // Stops after 199 lines: the 200th getline makes ++lines reach 200 and ends the loop. A
    // missing file ends it at once.
    while (std::getline(resolv, line) && ++lines < 200) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        if (keyword != "search" && keyword != "domain") continue;
        std::string domain;
        // Up to 8 domains per line; count is checked after the read, so a ninth word is read but
        // not kept.
        for (int count = 0; words >> domain && count < 8; ++count) {
            domain = str_utils::to_lower(domain);
            // One trailing dot is dropped, as host_without_port does for the name compared against
            // it.
            if (!domain.empty() && domain.back() == '.') domain.pop_back();
            if (!domain.empty()) n.domains.push_back(domain);
        }
    }
}

bool names_this_computer(const std::string& name) {
    own_names& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    const auto now = std::chrono::steady_clock::now();
    if (!n.valid || now - n.read_at >= names_refresh) {
        read_names(n);
        n.read_at = now;
        n.valid = true;
    }
    // Without a host name nothing can match, and an empty name must not equal it.
    if (n.host.empty()) return false;
    if (name == n.host) return true;
    // The name must be the host, a dot and at least one more character: with host "box", "box.lan"
    // goes on while "boxer.lan" and "box." return false.
    if (name.size() <= n.host.size() + 1 || name.compare(0, n.host.size(), n.host) != 0 || name[n.host.size()] != '.') {
        return false;
    }
    // The rest must equal one listed domain exactly: "box.sub.lan" matches only if "sub.lan" is
    // listed.
    const std::string domain = name.substr(n.host.size() + 1);
    for (const std::string& d : n.domains) {
        if (domain == d) return true;
    }
    return false;
}

// The name of a Host value without its port, lower-cased, without one
// trailing dot; false when the value is no host[:port] at all.
bool host_without_port(const std::string& value, std::string& name, bool& ipv6) {
    ipv6 = false;
    if (!value.empty() && value[0] == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string::npos) return false;
        const std::string rest = value.substr(close + 1);
        // After "]" only nothing or ":" and digits: "[::1]:8080" passes, "[::1]x" does not. The
        // bracketed text is checked later by inet_pton.
        if (!rest.empty() && (rest[0] != ':' || !all_digits(rest.substr(1)))) return false;
        name = value.substr(1, close - 1);
        ipv6 = true;
        return true;
    }
    // The first colon splits off the port, so an unbracketed "::1" fails: ":1" is not all digits.
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos) {
        if (!all_digits(value.substr(colon + 1))) return false;
        name = value.substr(0, colon);
    } else {
        name = value;
    }
    name = str_utils::to_lower(name);
    if (!name.empty() && name.back() == '.') name.pop_back();
    // A name that is empty after this, such as from ":80", is no host.
    return !name.empty();
}

}  // namespace

access_policy::~access_policy() = default;

std::vector<std::string> access_policy::configured_host_names() const { return {}; }

bool access_policy::passwords_open_any_host() const { return false; }

bool access_policy::admits_other_name(http_request_context&, const route_access&) { return false; }

// Grants every right by returning without raising.
void open_access_policy::check_rights(http_request_context&, const route_access&) {}

void set_host_name_for_testing(const std::string& name) {
    own_names& n = names();
    std::lock_guard<std::mutex> guard(n.lock);
    n.test_name = name;
    // Forces the next check to read the names again, even within names_refresh.
    n.valid = false;
}

bool host_names_this_server(const std::string& host, const std::vector<std::string>& configured) {
    const std::string value = str_utils::trim(host, ' ');
    // A missing Host (HTTP/1.0) names no other server.
    if (value.empty()) return true;
    std::string name;
    bool ipv6 = false;
    if (!host_without_port(value, name, ipv6)) return false;
    // Any parsable IPv6 literal is admitted, not only this computer's addresses.
    if (ipv6) {
        in6_addr a{};
        return ::inet_pton(AF_INET6, name.c_str(), &a) == 1;
    }
    in_addr a{};
    // Likewise any IPv4 literal.
    if (::inet_pton(AF_INET, name.c_str(), &a) == 1) return true;
    if (name == "localhost") return true;
    // Configured entries are parsed the same way, so an entry "Box.Example:8080" matches Host
    // "box.example"; entries that do not parse are skipped.
    for (const std::string& entry : configured) {
        std::string configured_name;
        bool configured_ipv6 = false;
        if (host_without_port(str_utils::trim(entry, ' '), configured_name, configured_ipv6) &&
            configured_name == name) {
            return true;
        }
    }
    // Last, since it takes the lock and may read files.
    return names_this_computer(name);
}

std::string origin_authority(const std::string& value) {
    const std::size_t scheme_end = value.find("://");
    // No "://" or an empty scheme, as in "null", gives "", which site_of_request counts as another
    // site.
    if (scheme_end == std::string::npos || scheme_end == 0) return std::string();
    const std::string scheme = str_utils::to_lower(value.substr(0, scheme_end));
    const std::size_t begin = scheme_end + 3;
    std::size_t end = value.find_first_of("/?#", begin);
    if (end == std::string::npos) end = value.size();
    std::string authority = str_utils::to_lower(value.substr(begin, end - begin));
    const std::size_t at = authority.rfind('@');  // user information is no part of the host
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (scheme == "http") return without_port(authority, "80");
    if (scheme == "https") return without_port(authority, "443");
    return authority;
}

std::string host_authority(const std::string& host) {
    return without_port(str_utils::to_lower(str_utils::trim(host, ' ')), "80");
}

request_site site_of_request(const http_request& request, const std::string& host) {
    const std::string* fetch_site = request.find_header("sec-fetch-site");
    std::string site;
    // A present Sec-Fetch-Site other than same-origin or none decides at once.
    if (fetch_site != nullptr) site = str_utils::to_lower(str_utils::trim(*fetch_site, ' '));
    // An empty value names no site: the same as no header.
    if (!site.empty() && site != "same-origin" && site != "none") return request_site::other_site;
    // Referer is used only when Origin is missing or empty.
    const std::string* source = request.find_header("origin");
    if (source == nullptr || source->empty()) source = request.find_header("referer");
    if (source != nullptr && !source->empty()) {
        const std::string from = origin_authority(*source);
        if (from.empty() || from != host_authority(host)) return request_site::other_site;
        return request_site::proven;
    }
    // Sec-Fetch-Site same-origin or none with no Origin or Referer is proof enough.
    if (!site.empty()) return request_site::proven;
    if (request.has_header("x-requested-with") || request.has_header("soapaction")) return request_site::proven;
    if (request.method != http_method_get && request.method != http_method_head && request.method != http_method_post) {
        return request_site::proven;
    }
    const std::string* agent = request.find_header("user-agent");
    // The search is case-sensitive; a request with no User-Agent counts as no browser's.
    if (agent == nullptr || agent->find("Mozilla/") == std::string::npos) return request_site::proven;
    // A browser's GET, HEAD or POST that showed none of the proofs above.
    return request_site::unproven;
}

std::string misdirected_text(bool with_passwords) {
    return std::string("reach this server by its address or its own name") +
           (with_passwords ? ", or with a password set." : ".");
}

std::string unproven_site_text() {
    return "a browser's request that changes something must come from this server's own pages, which send the "
           "header X-Requested-With.";
}
