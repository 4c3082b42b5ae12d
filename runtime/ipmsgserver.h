#pragma once
// pt::ipmsgserver: UDP server: receives datagrams on its bound addresses and
// answers their senders (under the SSDP listener).
//
//     server.bindall(1900);
//     server.poll(-1, 0);                       // opens; errors surface here
//     psockjoingroup(socket, group, local_ip);  // socket from the sockopt hook
//     while (!signaled)
//         if (server.poll(-1, 100)) {           // 100 ms steps
//             string d = server.receive(2048);  // peer = the sender
//             server.sendto(answer, n, server.get_ip(), server.get_port());
//         }
//
// The peer part (pt::ippeerinfo) holds the sender of the last datagram.
// Sending goes with MSG_NOSIGNAL from the socket of the last datagram;
// send_now never waits for room in the send buffer. On a socket that keeps
// what its datagrams met (psockrecverr), a send or read that reports an
// earlier datagram's error (async_socket_error) is made again.
#include "runtime/datagram_batch.h"
#include "runtime/ippeerinfo.h"
#include "runtime/ipsvbase.h"

namespace pt {

class ipmsgserver : public ipsvbase, public ippeerinfo {
public:
    ipmsgserver();
    ~ipmsgserver() override;

    void close() override;

    // Opens the server when it is not active, forgets the last sender,
    // waits without limit for a datagram on any address (call poll() first
    // to wait in steps), reads one datagram of at most size bytes (a longer
    // one is cut), and records its socket and sender. Returns its length.
    // Nothing to read: code 22 "Couldn't read"; a failure: "Couldn't read:
    // <reason>".
    int receive(char* buf, int size);
    // The same, the datagram as a string.
    string receive(int size);
    // Reads the datagrams that wait on a bound address, as many as the
    // batch holds, in one system call and without waiting for one (a
    // flooded socket is read without a poll or a call per datagram), and
    // records their socket and the sender of the last like receive. Returns
    // the count read, 0 when none waits. Not active: code 22 "Couldn't
    // read"; a failure: "Couldn't read: <reason>".
    int receive_waiting(datagram_batch& batch);

    // Sends one datagram from the socket of the last received datagram to
    // ip:port; returns the count sent. Not active, nothing received yet or
    // ip none: code 22 "Couldn't write"; a failure: "Couldn't write:
    // <reason>".
    int sendto(const void* buf, int count, ipaddress ip, int port);
    // The same, without ever waiting for room in the socket's send buffer.
    // A datagram that cannot go out at once (EAGAIN: the buffer is full,
    // e.g. of datagrams that wait for a neighbour that never answers) or
    // that the kernel drops on its way (ENOBUFS, EHOSTUNREACH, ENETUNREACH,
    // EHOSTDOWN, ENETDOWN, and ECONNREFUSED, EPROTO: what earlier datagrams
    // met, still reported after a few tries) is not sent: -1, errno kept.
    // Other failures raise as sendto does.
    int send_now(const void* buf, int count, ipaddress ip, int port);

    // The socket on which the last datagram arrived, -1 when none.
    int get_handle() const { return handle_; }

protected:
    // Binds; error "Couldn't bind address: <reason>".
    void dobind(ipbindinfo* b) override;

private:
    // The address whose socket is s (for error texts), the first when none.
    ipbindinfo& addr_of(int s);
    // sendto and send_now: with these flags; -1 for a datagram dropped
    // (see send_now) when `may_drop`.
    int send_datagram(const void* buf, int count, ipaddress ip, int port, int flags, bool may_drop);

    int handle_ = -1;
};

}  // namespace pt
