#pragma once
// access_tokens: the table of the access tokens that the web control server
// issued (one per server, web/web_context.h). A client
// that passed the browsing access check asks GET /token for one object; for
// one hour a request for that object that carries the token and comes from
// the same client address needs no password (web/handler_contents.h).
//
// Tokens are random version-4 uuids from getrandom() (generate_uuid), so
// they cannot be guessed. A token is valid while its creation time is not
// earlier than now - 3600 s: still at exactly +3600 s, no longer at +3601 s.
// Expired tokens are dropped when the next token is issued; until then they
// stay and are refused. A look-up never adds anything. Tokens are never
// saved: a restart forgets them.
//
// The table is bounded: a client address holds at most
// max_tokens_per_client tokens and the table max_tokens; a new token
// beyond either drops the oldest one of that address, or of all. A person
// uses a token within moments of asking for it, so only a flood loses
// anything.
//
// The log names a token only by its first 8 characters: the log can be
// downloaded, and a whole token there would open its object to anyone on
// the same address.
//
// Threads: any number of workers issue and check tokens at once; one lock
// guards the table. The clock is given at construction.
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "http/client_address.h"
#include "runtime/ipaddress.h"
#include "runtime/utc_clock.h"
#include "web/access_token.h"

class access_tokens {
public:
    static constexpr int64_t lifetime_seconds = 3600;
    static constexpr std::size_t max_tokens_per_client = 64;
    static constexpr std::size_t max_tokens = 4096;
    // Characters of a token that the log shows.
    static constexpr std::size_t logged_prefix = 8;

    // An empty clock means the system clock.
    explicit access_tokens(utc_clock clock = utc_clock());
    access_tokens(const access_tokens&) = delete;
    access_tokens& operator=(const access_tokens&) = delete;

    // Drops the expired tokens and makes room (see above), then issues a new
    // one for the object and the client (logged at info by its prefix) and
    // returns it.
    std::string issue(const std::string& object_id, const client_address& client);
    std::string issue(const std::string& object_id, pt::ipaddress client) {
        return issue(object_id, client_address::of_ipv4(client));
    }
    // Whether the token was issued for exactly this object id and client
    // address (IPv4 or IPv6) and has not expired.
    bool valid(const std::string& token, const std::string& object_id, const client_address& client) const;
    bool valid(const std::string& token, const std::string& object_id, pt::ipaddress client) const {
        return valid(token, object_id, client_address::of_ipv4(client));
    }

    // Tokens held, expired ones included.
    std::size_t size() const;
    void clear();

private:
    int64_t now_seconds() const;
    // Forgets a token; the next one in age order.
    std::list<access_token>::iterator drop(std::list<access_token>::iterator it);

    mutable std::mutex lock_;
    utc_clock clock_;
    // Every token held, oldest first, and each by its text.
    std::list<access_token> issued_;
    std::map<std::string, std::list<access_token>::iterator> tokens_;
};
