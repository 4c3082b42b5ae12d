#pragma once
// pt::ipbindinfo: one listening address of a socket server and its socket.
#include <atomic>

#include "runtime/ippeerinfo.h"
#include "runtime/unknown.h"

namespace pt {

class ipbindinfo : public unknown, public ippeerinfo {
public:
    ipbindinfo(ipaddress ip, const string& host, int port);
    ~ipbindinfo() override;

    // The socket, -1 while closed.
    int get_handle() const { return handle_.load(); }
    void set_handle(int socket) { handle_.store(socket); }
    // Takes the socket away (-1 left behind), so that it is closed once.
    int take_handle() { return handle_.exchange(-1); }

private:
    std::atomic<int> handle_{-1};
};

}  // namespace pt
