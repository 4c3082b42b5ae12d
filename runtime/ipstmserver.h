#pragma once
// pt::ipstmserver: TCP listening server (under both HTTP servers).
//
// Listening sockets get SO_REUSEADDR (a restarted server finds its port
// again while old connections sit in TIME_WAIT; a second listener on a port
// that is listening is still refused), the system's maximum backlog, and are
// non-blocking, so an accept whose connection went away in the meantime
// fails instead of hanging the accept thread.
//
// The accept loop of a server thread:
//
//     while (!get_signaled()) {
//         if (!server.serve(*client, -1, 100)) continue;  // 100 ms steps
//         ...hand client to a worker, make a new client stream...
//     }
#include "runtime/ipsvbase.h"

namespace pt {

class ipstream;

class ipstmserver : public ipsvbase {
public:
    ipstmserver();
    ~ipstmserver() override;

    // Opens the server when it is not active; cancels the client stream;
    // waits as poll() does; when a connection is waiting, accepts it into
    // the client stream (opened, peer set). True when a connection was
    // accepted, false on time-out. An accept failure raises the client
    // stream's pt::estream.
    // Connections come in bursts: on a server of one address, the call
    // after one that accepted tries the next accept at once and only waits
    // when none is pending (the socket is non-blocking), which saves a poll
    // per connection under load.
    bool serve(ipstream& client, int index = -1, int timeout = -1);
    // Accepts a connection that waits on one of the (open) listening
    // sockets into the client stream, without waiting: false when none
    // waits. Several threads may call it at once (unlike serve): each
    // connection goes to one of them. An accept failure raises the client
    // stream's pt::estream.
    bool accept_waiting(ipstream& client);

protected:
    // Binds and listens; errors "Couldn't bind address" and "Couldn't listen
    // on socket" with the system's reason.
    void dobind(ipbindinfo* b) override;

private:
    bool accepted_last_ = false;  // the previous serve() accepted a connection
};

}  // namespace pt
