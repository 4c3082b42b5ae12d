#pragma once
// pt::ipsvbase: the common part of the socket servers: a list of listening
// addresses, each with its own socket, opened together.
//
//     server.bindall(8080);          // or bind(ip, port), several allowed
//     server.poll(-1, 0);            // opens: binding errors surface here
//
// open() closes first; an empty address list is fatal 0xC0034 "No addresses
// specified to bind to". For each address in order it makes a socket of the
// server's type (SOCK_CLOEXEC), calls the sockopt hook with it and binds it.
// The first failing address raises its pt::estream (no stream; the message
// names the address, e.g. "Couldn't bind address: Address already in use
// [*:8080]"); the server then stays active with the sockets made so far,
// which close() or clear() release.
//
// A server is used by one thread at a time (its accept or listen thread).
// Sockets are released by atomic exchange with -1, so they close once.
#include "runtime/ipbindinfo.h"
#include "runtime/tobjlist.h"
#include "runtime/unknown.h"

namespace pt {

class ipsvbase : public unknown {
public:
    // At most this many sockets take part in one poll.
    static constexpr int max_poll_sockets = 64;

    explicit ipsvbase(int socktype);
    ~ipsvbase() override;
    ipsvbase(const ipsvbase&) = delete;
    ipsvbase& operator=(const ipsvbase&) = delete;

    // Closes the server, adds a listening address and returns its index.
    int bind(ipaddress ip, int port);
    // The same with ipany.
    int bindall(int port);
    // Closes the server and forgets every address.
    void clear();

    virtual void open();
    virtual void close();

    // Opens the server when it is not active, then waits up to timeout
    // milliseconds (negative: without limit, 0: only looks) until a
    // connection or datagram is waiting on address index (-1: any address).
    bool poll(int index = -1, int timeout = 0);

    bool get_active() const { return active_; }
    int get_addrcount() const { return addrlist_.get_count(); }
    ipbindinfo* get_addr(int index) const { return addrlist_[index]; }
    // The port the socket of an address is bound to (the one the system
    // chose for port 0); -1 while it has no socket.
    int get_boundport(int index) const;

    // Raises a pt::estream without stream: code and the text + " [" + the
    // address with its port + "]".
    [[noreturn]] void error(ipbindinfo& b, int code, const string& text);

protected:
    // Binds the socket of one address (already made and in b).
    virtual void dobind(ipbindinfo* b) = 0;
    // Called for every new socket before it is bound; does nothing here.
    virtual void sockopt(int socket);

    // The wait of poll; with *index == -1 the first ready address in list
    // order is stored there.
    bool dopoll(int* index, int timeout);

    const int socktype_;
    bool active_ = false;
    tobjlist<ipbindinfo> addrlist_;
};

}  // namespace pt
