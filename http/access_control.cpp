#include "http/access_control.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

extern "C" {
#include <b64/cdecode.h>
}

#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_utils.h"
#include "platform/address_change_listener.h"
#include "platform/local_address.h"
#include "utils/address_entry.h"
#include "utils/md5.h"

namespace {

constexpr auto refresh_interval = std::chrono::seconds(5);

struct address_cache {
    std::mutex lock;
    local_address_source source;
    std::vector<uint32_t> addresses;
    std::chrono::steady_clock::time_point read_at{};
    bool valid = false;
    // Made at the first learn_own_addresses, so that a process that never
    // judges proxy headers holds no socket.
    std::unique_ptr<platform::address_change_listener> changes;
};

address_cache& cache() {
    static address_cache c;
    return c;
}

std::vector<uint32_t> interface_addresses() {
    std::vector<uint32_t> out;
    for (const platform::interface_address& a : platform::list_ipv4_interfaces()) {
        if (a.up && !a.loopback) out.push_back(a.address);
    }
    return out;
}

[[noreturn]] void refuse(const std::string& realm) {
    http_exception e(401);
    e.add_header("WWW-Authenticate", "Basic realm=\"" + realm + "\"");
    throw e;
}

}  // namespace

void set_local_address_source(local_address_source source) {
    address_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.source = std::move(source);
    c.valid = false;
    c.changes.reset();  // made anew where the next judgement runs
}

void learn_own_addresses() {
    address_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.source) return;
    if (!c.changes) c.changes = std::make_unique<platform::address_change_listener>();
    // Without a socket (changed() then answers true) every call reads the
    // interfaces anew: slower, never stale.
    const bool changed = c.changes->changed();
    if (c.valid && !changed) return;
    c.addresses = interface_addresses();
    c.read_at = std::chrono::steady_clock::now();
    c.valid = true;
}

std::vector<uint32_t> local_ipv4_addresses() {
    address_cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.source) return c.source();
    const auto now = std::chrono::steady_clock::now();
    if (!c.valid || now - c.read_at >= refresh_interval) {
        c.addresses = interface_addresses();
        c.read_at = now;
        c.valid = true;
    }
    return c.addresses;
}

bool is_loopback(pt::ipaddress ip) { return is_loopback_address(ip); }

bool is_own_address(pt::ipaddress ip) {
    if (ip == pt::ipnone) return false;
    if (is_loopback(ip)) return true;
    for (uint32_t a : local_ipv4_addresses()) {
        if (a == ip.ldata) return true;
    }
    return false;
}

bool is_local_subnet(pt::ipaddress ip) {
    if (ip == pt::ipnone) return false;
    if (is_loopback(ip)) return true;
    for (uint32_t a : local_ipv4_addresses()) {
        const pt::ipaddress own(a);
        if (own[0] == ip[0] && own[1] == ip[1] && own[2] == ip[2]) return true;
    }
    return false;
}

bool is_callback_address(pt::ipaddress address, pt::ipaddress requester) {
    if (address == pt::ipnone || address[3] == 0 || address[3] == 255) return false;
    if (is_own_address(address)) return is_own_address(requester);
    return is_local_subnet(address);
}

bool is_ip_allowed(pt::ipaddress ip, const string_list& allowed, const std::string& external_address) {
    const address_list list = read_address_list(allowed);
    if (list.any) return true;
    for (const address_entry& entry : list.entries) {
        switch (entry.what) {
            case address_entry::kind::localhost:
                if (is_own_address(ip)) return true;
                break;
            case address_entry::kind::subnet:
                if (is_local_subnet(ip)) return true;
                if (!external_address.empty()) {
                    const pt::ipaddress ext = parse_ipv4_literal(external_address);
                    if (ext != pt::ipnone && ext == ip) return true;
                }
                break;
            case address_entry::kind::pattern:
                if (entry.pattern.matches(ip)) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

std::optional<std::vector<pt::ipmask>> allowed_ip_masks(const string_list& allowed,
                                                        const std::string& external_address) {
    const address_list list = read_address_list(allowed);
    if (list.any) return std::nullopt;
    const pt::ipmask loopback{pt::ipaddress(127, 0, 0, 0), pt::ipaddress(255, 0, 0, 0)};
    const pt::ipaddress one(255, 255, 255, 255);
    const pt::ipaddress three(255, 255, 255, 0);
    std::vector<pt::ipmask> sets;
    for (const address_entry& entry : list.entries) {
        switch (entry.what) {
            case address_entry::kind::localhost:
                sets.push_back(loopback);
                for (uint32_t a : local_ipv4_addresses()) sets.push_back({pt::ipaddress(a), one});
                break;
            case address_entry::kind::subnet:
                sets.push_back(loopback);
                for (uint32_t a : local_ipv4_addresses()) sets.push_back({pt::ipaddress(a), three});
                if (!external_address.empty()) {
                    const pt::ipaddress ext = parse_ipv4_literal(external_address);
                    if (ext != pt::ipnone) sets.push_back({ext, one});
                }
                break;
            case address_entry::kind::pattern:
                sets.push_back(entry.pattern);
                break;
            default:
                break;
        }
    }
    // In a canonical form, each set once, and none that a wider one holds
    // ("localhost" beside "subnet"): the masks are whole bytes.
    using key = std::pair<uint32_t, uint32_t>;  // mask, value
    std::set<key> keys;
    for (const pt::ipmask& m : sets) keys.emplace(m.mask.ldata, m.value.ldata & m.mask.ldata);
    std::vector<pt::ipmask> out;
    for (const key& k : keys) {
        bool held = false;
        for (int bytes = 0; bytes < 15 && !held; ++bytes) {
            // A wider mask: a strict subset of this one's bytes.
            pt::ipaddress wider(0u);
            for (int b = 0; b < 4; ++b) wider.data[b] = (bytes & (1 << b)) ? 255 : 0;
            if ((wider.ldata & k.first) != wider.ldata || wider.ldata == k.first) continue;
            held = keys.count({wider.ldata, k.second & wider.ldata}) != 0;
        }
        if (!held) out.push_back({pt::ipaddress(k.second), pt::ipaddress(k.first)});
    }
    return out;
}

bool is_ip_allowed(const std::string& dotted, const string_list& allowed, const std::string& external_address) {
    in_addr a{};
    if (::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return allowed.empty();
    return is_ip_allowed(pt::ipaddress(a.s_addr), allowed, external_address);
}

namespace {

// The list admits the client: an IPv4 one of another computer by
// is_ip_allowed; an IPv6 one only through an empty list or "*", which no
// other entry stands for; one that a proxy names by an address of this
// computer as an outside client (http_request_context::get_client_ip); one
// that a proxy here serves without naming it through an empty list or "*"
// alone.
bool client_allowed(const http_request_context& ctx, const string_list& allowed, const std::string& external_address) {
    const client_address& client = ctx.client();
    if (client.family == client_address::kind::none) return false;
    const pt::ipaddress ip = ctx.get_client_ip();
    if (ip != pt::ipnone) return is_ip_allowed(ip, allowed, external_address);
    // An IPv6 client, or one that a proxy names by an address of this
    // computer: never "localhost" or "subnet"; "*" admits it, and an IPv4
    // one also a dotted pattern that fits its address.
    const address_list list = read_address_list(allowed);
    if (list.any_family) return true;
    // A proxy's client it does not name: its address is the proxy's.
    if (!client.is_ipv4() || client.unnamed) return false;
    if (list.any) return true;
    for (const address_entry& entry : list.entries) {
        if (entry.what == address_entry::kind::pattern && entry.pattern.matches(client.ipv4())) return true;
    }
    return false;
}

}  // namespace

void check_client_ip(const http_request_context& ctx, const string_list& allowed, const std::string& external_address) {
    bool ok = false;
    try {
        ok = client_allowed(ctx, allowed, external_address);
    } catch (...) {
        ok = false;
    }
    if (!ok) throw http_invalid_ip_exception();
}

namespace {

struct external_source {
    std::mutex lock;
    std::function<std::string()> source;
};

external_source& external() {
    static external_source e;
    return e;
}

}  // namespace

void set_external_address_source(std::function<std::string()> source) {
    std::lock_guard<std::mutex> guard(external().lock);
    external().source = std::move(source);
}

void check_allowed_ip(const http_request_context& ctx, const string_list& allowed) {
    // The external address can only add clients through a "subnet" entry,
    // and its look-up may go out to a service: ask for it only when a
    // client is not admitted without it.
    bool admitted = false;
    bool has_subnet = false;
    try {
        admitted = client_allowed(ctx, allowed, std::string());
    } catch (...) {
        admitted = false;
    }
    if (admitted) return;
    for (const address_entry& entry : read_address_list(allowed).entries) {
        has_subnet = has_subnet || entry.what == address_entry::kind::subnet;
    }
    if (!has_subnet) throw http_invalid_ip_exception();
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> guard(external().lock);
        source = external().source;
    }
    std::string address;
    if (source) {
        try {
            address = source();
        } catch (...) {
            address.clear();
        }
    }
    check_client_ip(ctx, allowed, address);
}

credentials_check check_credentials(const http_request_context& ctx, const std::string& user,
                                    const std::string& password_md5) {
    const std::string* header = ctx.request().find_header("authorization");
    if (header == nullptr) return credentials_check::none;
    try {
        const string_list pieces = str_utils::split(*header, " ");
        if (pieces.size() != 2 || !str_utils::iequals(pieces[0], "Basic")) return credentials_check::wrong;
        const std::string& token = pieces[1];
        if (token.size() > 4096) return credentials_check::wrong;
        std::vector<char> decoded(token.size() + 1, '\0');
        base64_decodestate state;
        base64_init_decodestate(&state);
        const int n = base64_decode_block(token.data(), static_cast<int>(token.size()), decoded.data(), &state);
        if (n < 0) return credentials_check::wrong;
        const std::string credentials(decoded.data(), ::strnlen(decoded.data(), static_cast<std::size_t>(n)));
        const std::size_t colon = credentials.find(':');
        if (colon == std::string::npos) return credentials_check::wrong;
        const std::string name = credentials.substr(0, colon);
        const std::string password = credentials.substr(colon + 1);
        if (name.empty() || password.empty()) return credentials_check::wrong;
        // Both checks always run, so the time taken does not tell which failed.
        const bool name_ok = name == user;
        const bool password_ok = CMD5::HexDigestsEqual(md5_hex(password), password_md5);
        return name_ok && password_ok ? credentials_check::right : credentials_check::wrong;
    } catch (const std::exception&) {
        return credentials_check::wrong;
    }
}

void ask_for_password(const std::string& realm) { refuse(realm); }

void check_authentication(const http_request_context& ctx, const std::string& realm, const std::string& user,
                          const std::string& password_md5) {
    if (check_credentials(ctx, user, password_md5) != credentials_check::right) refuse(realm);
}
