/*
 * Accepts TCP connections on the bound listening sockets into ipstream clients, either after
 * polling or by trying a non-blocking accept directly.
 */
#include "runtime/ipstmserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "runtime/ipstream.h"
#include "runtime/socket_lib.h"

namespace pt {

ipstmserver::ipstmserver() : ipsvbase(SOCK_STREAM) {}

ipstmserver::~ipstmserver() { close(); }

void ipstmserver::dobind(ipbindinfo* b) {
    const int s = b->get_handle();
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (b->get_port() < 0 || b->get_port() > 65535) error(*b, EINVAL, sockerrtext("Couldn't bind address", EINVAL));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = b->get_ip().ldata;
    a.sin_port = htons(static_cast<uint16_t>(b->get_port()));
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        const int err = errno;
        error(*b, err, sockerrtext("Couldn't bind address", err));
    }
    if (::listen(s, SOMAXCONN) != 0) {
        const int err = errno;
        error(*b, err, sockerrtext("Couldn't listen on socket", err));
    }
    const int flags = ::fcntl(s, F_GETFL);
    // Non-blocking, so that try_accept returns at once when no connection waits.
    if (flags >= 0) ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
}

bool ipstmserver::serve(ipstream& client, int index, int timeout) {
    if (!active_) open();
    // Any earlier connection of client is dropped without flushing.
    client.cancel();
    // After an accept on a single address, accept is tried first, skipping the poll when a
    // connection already waits; if none does, the poll below runs.
    if (accepted_last_ && addrlist_.get_count() == 1 && index <= 0) {
        accepted_last_ = false;
        const int s = addrlist_[0]->get_handle();
        if (s >= 0 && client.try_accept(s)) {
            accepted_last_ = true;
            return true;
        }
    }
    accepted_last_ = false;
    if (!dopoll(&index, timeout)) return false;
    client.svsocket_ = addrlist_[index]->get_handle();
    client.open();
    accepted_last_ = true;
    return true;
}

bool ipstmserver::accept_waiting(ipstream& client) {
    client.cancel();
    for (int i = 0; i < addrlist_.get_count(); ++i) {
        const int s = addrlist_[i]->get_handle();
        if (s < 0) continue;
        if (client.try_accept(s)) return true;
        const int err = errno;
        // errno comes from the failed try_accept; EAGAIN only means this address has nothing
        // waiting.
        if (err != EAGAIN && err != EWOULDBLOCK) client.sockfail("Couldn't create socket", err);
    }
    return false;
}

}  // namespace pt
