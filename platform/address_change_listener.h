#pragma once
// address_change_listener: whether this computer's IPv4 addresses may have
// changed since it was last asked, without a thread and without waiting.
//
// Linux form: a netlink route socket subscribed to the IPv4 address group
// (RTM_NEWADDR, RTM_DELADDR). The kernel queues the message on the socket
// before the call that added or removed the address returns, so a caller
// that asks changed() before it judges an address sees every change made
// before: it reads what waits, never more than is queued. The answer errs
// on the side of "changed": lost messages (the queue overflowed), a read
// that failed, and a socket that could not be made (too many open files;
// changed() tries to make it again at each call, so it recovers) all
// answer true, and the caller reads the addresses anew.
//
// Not thread-safe: its owner serialises the calls.

namespace platform {

class address_change_listener {
public:
    address_change_listener();
    ~address_change_listener();
    address_change_listener(const address_change_listener&) = delete;
    address_change_listener& operator=(const address_change_listener&) = delete;

    // Whether an address was added or removed (or may have been) since the
    // last call; true at the first call after the socket was made.
    bool changed();
    // Whether the socket is open.
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool just_opened_ = false;
    void open();
};

// A netlink route socket bound to the IPv4 address group, non-blocking and
// close-on-exec; -1 when it cannot be made (errno tells why).
int open_address_socket();
// Reads every message that waits on such a socket; true when one reports
// an IPv4 address added or removed, when messages were lost, or when the
// read failed.
bool drain_address_socket(int fd);

}  // namespace platform
