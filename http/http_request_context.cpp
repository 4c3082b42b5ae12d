#include "http/http_request_context.h"

#include <arpa/inet.h>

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

}  // namespace

const client_address& http_request_context::client() const {
    if (client_) return *client_;
    // A reverse proxy on this computer reaches the server from loopback or
    // from any address of this computer (proxy_pass to the LAN address):
    // from either, a request that carries proxy headers comes from whoever
    // the proxy serves, never from this computer. From any other peer they
    // mean nothing, so no client can claim to be someone else.
    //
    // X-Real-IP alone names the client: the proxy sets it from the address
    // it was reached from. X-Forwarded-For and Forwarded are lists that the
    // client may start itself (a proxy appends to what it received, or
    // passes it on untouched when not told to set it), so here they name
    // nobody: without X-Real-IP, the client is unknown and outside.
    const std::string* real = request_.find_header("x-real-ip");
    const bool forwarded = real != nullptr || request_.find_header("x-forwarded-for") != nullptr ||
                           request_.find_header("forwarded") != nullptr;
    if (!forwarded || !is_own_address(remote_ip_)) {
        client_ = client_address::of_ipv4(remote_ip_);
        return *client_;
    }
    if (real == nullptr) {
        client_ = client_address::of_ipv4(remote_ip_, true);
        client_->unnamed = true;
        return *client_;
    }
    // Two X-Real-IP lines name no one client; nor does the network or
    // broadcast address of a segment of this computer.
    if (header_lines_named(request_, "x-real-ip") < 2) client_ = client_address::parse(*real, true);
    if (!client_ || (client_->is_ipv4() && !is_own_address(client_->ipv4()) && is_local_subnet(client_->ipv4()) &&
                     (client_->ipv4()[3] == 0 || client_->ipv4()[3] == 255))) {
        client_ = client_address();
        client_->proxied = true;
    }
    if (client_->family == client_address::kind::none) client_->text = pt::iptostring(remote_ip_).str();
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
