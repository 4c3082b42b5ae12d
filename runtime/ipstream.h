#pragma once
// pt::ipstream: one buffered TCP connection, either opened to a peer
// (client) or accepted by pt::ipstmserver::serve (server side). Every HTTP
// connection is one.
//
// Client open: status 10, the peer's address (a host name is resolved and
// may raise 2 "Host not found [<host>]"), 11, socket + sockopt hook, 20,
// connect, 21. A failed connect closes its socket and raises "Couldn't
// connect to remote host: <reason> [<host>:<port>]".
// Server-side open (by serve): 20, accept, sockopt hook, 21; the peer is
// the remote address and port, without host.
//
// Reading returns at end of data when the peer closed; writing sends every
// byte (partial sends are continued) with MSG_NOSIGNAL; failures raise
// "Couldn't read: <reason>" / "Couldn't write: <reason>" with the errno as
// code, the stream named by the peer with its port. Seeking outside the
// buffer raises "Seek failed".
//
// Stopping: a thread blocked in a read, a write or a connect on this stream
// is released by interrupt() from any other thread (the connection is shut
// down: a read sees end of data, a write fails, a connect fails). A stream
// once interrupted stays so: a later open fails with "Operation canceled".
//
// Sending a file with sendfile(): flush() first, then use get_handle().
//
// The destructor cancels the stream (buffered output is dropped): close()
// it to send what is buffered.
#include <netinet/in.h>

#include <atomic>
#include <mutex>

#include "runtime/fdxstm.h"
#include "runtime/ippeerinfo.h"

namespace pt {

class ipstmserver;

class ipstream : public fdxstm, public ippeerinfo {
public:
    // A server-side stream, opened by pt::ipstmserver::serve.
    ipstream();
    // A client stream to host:port (host may be a dotted address).
    ipstream(const string& host, int port);
    ipstream(ipaddress ip, int port);
    ~ipstream() override;

    int classid() override;
    // The peer with its port.
    string get_streamname() override;

    // True at once when unread bytes are buffered, else waits up to timeout
    // milliseconds (negative: without limit) until the socket is readable
    // (also at end of data). Raises "Stream inactive" when not open.
    bool waitfor(int timeout);

    // The local address and port of the connection.
    ipaddress get_myip();
    int get_myport();

    // Any thread: shuts the connection down so that a blocked read, write
    // or connect returns (see above). The stream must still exist.
    void interrupt();
    bool get_interrupted() const { return interrupted_.load(); }

protected:
    // Called with every new socket (client or accepted); does nothing here.
    virtual void sockopt(int socket);

    void doopen() override;
    void doclose() override;
    int64_t doseek(int64_t newpos, int mode) override;
    int dorawread(char* buf, int count) override;
    int dorawwrite(const char* buf, int count) override;
    int uerrno() override;
    string uerrmsg(int code) override;
    // Takes the socket out of the stream without shutting it down or closing
    // it: the caller owns it from now on, and closing the stream closes
    // nothing. -1 when there is none.
    int release_socket();

private:
    friend class ipstmserver;

    void open_client();
    void open_accepted();
    // Opens the stream on a connection of the listening socket when one is
    // pending; false, the stream left closed, when none is (or the accept
    // failed: the caller then waits and accepts as usual).
    bool try_accept(int listening_socket);
    // Finishes an accepted socket: handle, peer, sockopt hook.
    void adopt_accepted(int socket, const sockaddr_in& peer);
    // Raises the errno of a failed socket call with op as its text.
    [[noreturn]] void sockfail(const char* op, int err);
    // Publishes a new socket (or -1) as the handle, under handle_lock_.
    void set_socket(int socket);
    // Reads the local address of the connection once (both getters want it).
    void read_local_address(const char* failure);

    int svsocket_ = -1;  // listening socket to accept from, -1 for a client
    std::mutex handle_lock_;
    std::atomic<bool> interrupted_{false};
    // A connection try_accept() took, for open_accepted() to adopt.
    int preaccepted_ = -1;
    sockaddr_in preaccepted_peer_{};
    // The local address and port of the current socket, once read.
    bool local_known_ = false;
    ipaddress local_ip_;
    int local_port_ = 0;
};

}  // namespace pt
