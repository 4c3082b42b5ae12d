#pragma once
// connection_limiter: how many connections each client address holds on
// one HTTP server, so that one host cannot take every worker (a slow-header
// flood, hundreds of idle connections): an address gets at most
// `per_client` connections at once; the others keep the rest of the
// server's capacity.
//
// The accept loop asks for a slot for every accepted connection; one that
// finds none waits for one (a second limiter counts those that wait) or is
// answered 503 (http/http_server.h). The slot travels with the connection
// (http_socket::hold_slot) and is given back as the connection ends (before
// the last bytes of its answer go out) or its descriptor is closed, also
// when a handler kept it beyond its worker.
//
// Any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/ipaddress.h"

class connection_limiter : public std::enable_shared_from_this<connection_limiter> {
public:
    // One connection's hold on its address; released when destroyed.
    class slot {
    public:
        slot(std::shared_ptr<connection_limiter> owner, uint32_t address);
        ~slot();
        slot(const slot&) = delete;
        slot& operator=(const slot&) = delete;

    private:
        std::shared_ptr<connection_limiter> owner_;
        uint32_t address_;
    };

    // per_client <= 0: no limit (slots are still counted).
    explicit connection_limiter(int per_client);

    // A slot for one more connection of the address; null when it holds
    // per_client already. Build the limiter with std::make_shared.
    std::unique_ptr<slot> acquire(pt::ipaddress client);
    // Connections the address holds now.
    int held(pt::ipaddress client) const;

private:
    void release(uint32_t address);

    const int per_client_;
    mutable std::mutex lock_;
    std::unordered_map<uint32_t, int> held_;
};
