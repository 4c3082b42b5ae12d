#pragma once
// Address lists and HTTP Basic authentication.
//
// An allowed list holds entries compared in order, read as
// utils/address_entry.h says (one reading for the settings, the HTTP
// servers and the SSDP filter); an empty list allows every address:
//   "*"          every address;
//   "localhost"  (any case) loopback or an address of this computer;
//   "subnet"     (any case) loopback, an address whose first three numbers
//                equal those of one of this computer's addresses, or the
//                external address the caller passes (the server's own public
//                address);
//   "a.b.c.d"    four parts, each "*" or a number from 0 to 255
//                ("192.168.1.*");
//   anything else matches nothing ("192.168..1", "10.0.0.1x"). A list
//   none of whose entries can be read allows this computer alone, as
//   "localhost".
//
// Linux form: this computer's addresses are the IPv4 addresses of its
// interfaces (getifaddrs), never the host name's look-up (Debian resolves
// it to 127.0.1.1). The list is cached and refreshed every few seconds, and
// at once where the kernel reported a change (learn_own_addresses); a test
// may install its own source. An external address is used only when it
// is a literal IPv4 address: no name is ever resolved here.
//
// The client address is http_request_context::client, which honours
// "X-Real-IP" only from a peer that is this computer (loopback or one of
// its addresses: a reverse proxy here). The entries are IPv4 forms: an
// IPv6 client is admitted only by an empty list or "*" (never by
// "localhost", "subnet" or a pattern), and so is the client of a proxy here
// that names none for certain (X-Forwarded-For or Forwarded without an
// X-Real-IP that is the address the proxy appended to them); one that
// names no client at all by nothing.
//
// Basic authentication: the Authorization header, split at spaces (empty
// pieces dropped), must be "Basic" (any case) and one base64 token; the
// decoded text is split at its FIRST ":" (a password may hold ":"); the user
// name must match exactly and neither part may be empty; the MD5 hex of the
// password is compared with the stored digest in constant time. Failures
// answer 401 with WWW-Authenticate: Basic realm="<realm>". Credentials
// travel in clear over plain HTTP: that is the nature of Basic
// authentication on a home network.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ipaddress.h"
#include "runtime/ipmask.h"
#include "utils/str_utils.h"

class http_request_context;

bool is_loopback(pt::ipaddress ip);
// Loopback, or the first three numbers equal those of an address of this
// computer; never ipnone (the IPv4 address of an IPv6 client).
bool is_local_subnet(pt::ipaddress ip);
// Loopback or an address of this computer; never ipnone.
bool is_own_address(pt::ipaddress ip);
// Whether a client at `requester` may name `address` for this server to
// connect back to (a GENA event callback, a remote player): a host of this
// network segment (is_local_subnet), and this computer itself (loopback or
// one of its addresses) only for a client on this computer; never a
// segment's network or broadcast address (last number 0 or 255, loopback's
// too), ipnone, a multicast, unspecified or outside address.
bool is_callback_address(pt::ipaddress address, pt::ipaddress requester);
bool is_ip_allowed(pt::ipaddress ip, const string_list& allowed, const std::string& external_address);
bool is_ip_allowed(const std::string& dotted, const string_list& allowed, const std::string& external_address);
// The addresses the list allows, as address sets, read with this
// computer's addresses of the moment: is_ip_allowed with the same list and
// external address is true exactly for an address in one of them. nullopt
// when the list allows every address; each set comes once, and none that a
// wider one of the list holds.
std::optional<std::vector<pt::ipmask>> allowed_ip_masks(const string_list& allowed,
                                                        const std::string& external_address);

// Raises http_invalid_ip_exception unless the client address is allowed
// (any error while finding or comparing it counts as refused).
void check_client_ip(const http_request_context& ctx, const string_list& allowed,
                     const std::string& external_address = std::string());
// Returns when the request carries valid Basic credentials, else raises
// http_exception 401 with the challenge.
void check_authentication(const http_request_context& ctx, const std::string& realm, const std::string& user,
                          const std::string& password_md5);

// What the request's credentials are for a user name and password digest:
// none (no Authorization header), right, or wrong (anything else: another
// user, another password, a malformed or foreign scheme).
enum class credentials_check { none, right, wrong };
credentials_check check_credentials(const http_request_context& ctx, const std::string& user,
                                    const std::string& password_md5);
// The 401 answer with the challenge of the realm.
[[noreturn]] void ask_for_password(const std::string& realm);

// check_client_ip with the computer's external address (the web control
// handlers' check): "subnet" then also admits the server's own public
// address. The address comes from the source set here (the external
// address lookup installs it); without one, no external address. The
// source is asked only for a client that the list does not admit without
// it and only when the list holds "subnet", so the usual local request
// never waits for an outside service.
void check_allowed_ip(const http_request_context& ctx, const string_list& allowed);
void set_external_address_source(std::function<std::string()> source);

// The source of this computer's IPv4 addresses (network byte order). Null
// restores the cached interface list.
using local_address_source = std::function<std::vector<uint32_t>()>;
void set_local_address_source(local_address_source source);
std::vector<uint32_t> local_ipv4_addresses();
// Takes in at once every change of this computer's addresses that the
// kernel reported before the call (platform/address_change_listener),
// rather than at the next refresh: called before a request's proxy headers
// are judged by its peer's address, so that a proxy reaching the server by
// an address just added is known as this computer. Nothing while a test's
// source is installed.
void learn_own_addresses();
