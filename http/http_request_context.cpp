#include "http/http_request_context.h"

#include <arpa/inet.h>

#include <cctype>
#include <string_view>

#include "http/access_control.h"
#include "http/http_method.h"
#include "http/http_request.h"
#include "http/http_socket.h"
#include "runtime/estream.h"
#include "utils/str_utils.h"

http_request_context::http_request_context(std::unique_ptr<http_socket>& owner, http_request& request,
                                           pt::ipaddress local_ip, int local_port, pt::ipaddress remote_ip,
                                           int remote_port, std::mutex* owner_lock)
    : owner_(owner),
      owner_lock_(owner_lock),
      socket_(owner.get()),
      request_(request),
      local_known_(true),
      local_ip_(local_ip),
      local_port_(local_port),
      remote_ip_(remote_ip),
      remote_port_(remote_port) {
    answer_as_asked();
}

http_request_context::http_request_context(std::unique_ptr<http_socket>& owner, http_request& request,
                                           pt::ipaddress remote_ip, int remote_port, std::mutex* owner_lock)
    : owner_(owner),
      owner_lock_(owner_lock),
      socket_(owner.get()),
      request_(request),
      local_known_(false),
      local_ip_(pt::ipnone),
      local_port_(0),
      remote_ip_(remote_ip),
      remote_port_(remote_port) {
    answer_as_asked();
}

void http_request_context::answer_as_asked() {
    if (socket_ != nullptr) socket_->set_head_request(request_.method == http_method_head);
}

void http_request_context::read_local_end() const {
    if (local_known_) return;
    local_known_ = true;
    if (socket_ == nullptr) return;
    try {
        local_ip_ = socket_->get_myip();
        local_port_ = socket_->get_myport();
    } catch (pt::estream* e) {
        delete e;  // a connection that failed meanwhile: no local end
    }
}

pt::ipaddress http_request_context::local_ip() const {
    read_local_end();
    return local_ip_;
}

int http_request_context::local_port() const {
    read_local_end();
    return local_port_;
}

bool is_loopback_address(pt::ipaddress ip) { return ip[0] == 127; }

pt::ipaddress parse_ipv4_literal(const std::string& text) {
    in_addr a{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return pt::ipnone;
    pt::ipaddress ip(a.s_addr);
    if (ip[3] == 0) return pt::ipnone;
    return ip;
}

namespace {

// How many header lines of the request carry the name (any case): the
// header map keeps only the last line of a repeated name.
int header_lines_named(const http_request& request, const std::string& lower_name) {
    int count = 0;
    for (const std::string& line : request.raw_lines) {
        if (line.size() > lower_name.size() && line[lower_name.size()] == ':' &&
            str_utils::iequals(line.substr(0, lower_name.size()), lower_name)) {
            ++count;
        }
    }
    return count;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The host of a node as proxies write it in X-Forwarded-For and Forwarded:
// an IPv4 or IPv6 address, "[IPv6]", and either with a port
// ("a.b.c.d:port", "[IPv6]:port"). Anything else (an obfuscated name,
// "unknown", a zone) names nobody: family none.
client_address node_host(std::string_view node) {
    constexpr std::size_t longest = 64;  // "[" IPv6 "]:" port, with room
    if (node.empty() || node.size() > longest) return client_address();
    const auto is_port = [](std::string_view port) {
        if (port.empty()) return false;
        for (char c : port) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') return false;
        }
        return true;
    };
    std::string_view host = node;
    if (node.front() == '[') {
        const std::size_t close = node.find(']');
        if (close == std::string_view::npos) return client_address();
        const std::string_view rest = node.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return client_address();
        host = node.substr(1, close - 1);
        if (host.find(':') == std::string_view::npos) return client_address();  // brackets hold IPv6 only
    } else if (const std::size_t colon = node.find(':');
               colon != std::string_view::npos && node.find(':', colon + 1) == std::string_view::npos) {
        if (!is_port(node.substr(colon + 1))) return client_address();
        host = node.substr(0, colon);  // one colon: IPv4 and its port
    }
    return client_address::parse(std::string(host), true);
}

// The address the nearest proxy appended to X-Forwarded-For: the last entry
// of the list. Several lines are one list in order, so it is the last
// entry of the last line (the value the header map keeps).
client_address appended_to_list(const std::string& value) {
    const std::size_t comma = value.rfind(',');
    const std::string_view last =
        comma == std::string::npos ? std::string_view(value) : std::string_view(value).substr(comma + 1);
    return node_host(trimmed(last));
}

// The node the nearest proxy appended to Forwarded: "for" of the list's
// last element (of the last line, as above). The whole value is read as the
// list it must be (elements of ";"-separated name=value pairs, values
// tokens or quoted strings), so that a quotation mark a client leaves open
// cannot hide what the proxy appended after it: a value that is not such a
// list, a last element without "for" or with two, names nobody.
client_address appended_to_forwarded(const std::string& value) {
    const std::size_t n = value.size();
    std::size_t i = 0;
    std::string_view node;
    bool has_for = false;
    const auto skip_blanks = [&] {
        while (i < n && is_blank(value[i])) ++i;
    };
    for (;;) {
        skip_blanks();
        if (i == n) break;
        if (value[i] == ',') {  // the next element (an empty one is allowed)
            has_for = false;
            node = std::string_view();
            ++i;
            continue;
        }
        if (value[i] == ';') {
            ++i;
            continue;
        }
        const std::size_t name_start = i;
        while (i < n && value[i] != '=' && value[i] != ';' && value[i] != ',' && value[i] != '"' &&
               !is_blank(value[i])) {
            ++i;
        }
        if (i == name_start || i == n || value[i] != '=') return client_address();
        const std::string_view name(value.data() + name_start, i - name_start);
        ++i;
        std::string_view pair_value;
        if (i < n && value[i] == '"') {
            const std::size_t close = value.find('"', i + 1);
            if (close == std::string::npos) return client_address();
            pair_value = std::string_view(value.data() + i + 1, close - i - 1);
            // An escape has no place in a node's name, and one before a
            // quotation mark would have ended the string elsewhere.
            if (pair_value.find('\\') != std::string_view::npos) return client_address();
            i = close + 1;
        } else {
            const std::size_t start = i;
            while (i < n && value[i] != ';' && value[i] != ',' && value[i] != '"' && !is_blank(value[i])) ++i;
            if (i == start) return client_address();
            pair_value = std::string_view(value.data() + start, i - start);
        }
        skip_blanks();
        if (i < n && value[i] != ';' && value[i] != ',') return client_address();
        if (str_utils::iequals(std::string(name), "for")) {
            if (has_for) return client_address();
            has_for = true;
            node = pair_value;
        }
    }
    return has_for ? node_host(node) : client_address();
}

}  // namespace

const client_address& http_request_context::client() const {
    if (client_) return *client_;
    // A reverse proxy on this computer reaches the server from loopback or
    // from any address of this computer (proxy_pass to the LAN address):
    // from either, a request that carries proxy headers comes from whoever
    // the proxy serves, never from this computer. From any other peer they
    // mean nothing, so no client can claim to be someone else.
    const std::string* real = request_.find_header("x-real-ip");
    const std::string* listed = request_.find_header("x-forwarded-for");
    const std::string* forwarded = request_.find_header("forwarded");
    if (real == nullptr && listed == nullptr && forwarded == nullptr) {
        client_ = client_address::of_ipv4(remote_ip_);
        return *client_;
    }
    // An address added to this computer just now may be the proxy's way in.
    if (!is_loopback_address(remote_ip_)) learn_own_addresses();
    if (!is_own_address(remote_ip_)) {
        client_ = client_address::of_ipv4(remote_ip_);
        return *client_;
    }
    // Someone the proxy serves whom no header names for certain: unknown,
    // outside. The proxy's address stands in for the count of guesses.
    const auto unnamed = [this]() -> const client_address& {
        client_ = client_address::of_ipv4(remote_ip_, true);
        client_->unnamed = true;
        return *client_;
    };
    if (real == nullptr) return unnamed();
    // Two X-Real-IP lines name no one client; nor does the network or
    // broadcast address of a segment of this computer.
    if (header_lines_named(request_, "x-real-ip") < 2) client_ = client_address::parse(*real, true);
    if (!client_ || (client_->is_ipv4() && !is_own_address(client_->ipv4()) && is_local_subnet(client_->ipv4()) &&
                     (client_->ipv4()[3] == 0 || client_->ipv4()[3] == 255))) {
        client_ = client_address();
        client_->proxied = true;
    }
    if (client_->family == client_address::kind::none) {
        client_->text = pt::iptostring(remote_ip_).str();
        return *client_;
    }
    // X-Real-IP is the proxy's only when the proxy sets it, and a proxy
    // told to set X-Forwarded-For alone passes on whatever X-Real-IP the
    // client sent. Where a list is present, then, X-Real-IP names the
    // client only as the address the nearest proxy appended to it, which
    // the client cannot choose: the last X-Forwarded-For entry, the last
    // Forwarded element's "for", each that is present.
    if (listed != nullptr && appended_to_list(*listed) != *client_) return unnamed();
    if (forwarded != nullptr && appended_to_forwarded(*forwarded) != *client_) return unnamed();
    return *client_;
}

pt::ipaddress http_request_context::get_client_ip() const {
    // A client that a proxy on this computer names is never this computer,
    // whatever address it is named by (a tunnel on this computer makes
    // every outside visitor reach the proxy from loopback).
    const client_address& c = client();
    if (c.proxied && c.is_ipv4() && is_own_address(c.ipv4())) return pt::ipnone;
    return c.ipv4();
}

std::string http_request_context::get_client_ip_text() const { return client().text; }

std::string http_request_context::get_host() const {
    if (const std::string* host = request_.find_header("host")) {
        if (!host->empty()) return *host;
    }
    return pt::iptostring(local_ip()).str() + ":" + std::to_string(local_port());
}

bool http_request_context::accepts_deflate() const {
    const std::string* enc = request_.find_header("accept-encoding");
    return enc != nullptr && str_utils::icontains(*enc, "deflate");
}

std::unique_ptr<http_socket> http_request_context::take_socket() {
    read_local_end();  // the keeper may close the connection at any time
    kept_ = true;
    // A keeper answers past the stream, later or never: what the body held
    // of its budget goes back now (its bytes go when the handler returns).
    if (owner_) owner_->give_back_answer_share();
    if (owner_lock_ == nullptr) return std::move(owner_);
    std::lock_guard<std::mutex> guard(*owner_lock_);
    return std::move(owner_);
}
