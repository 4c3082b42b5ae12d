#pragma once
// ip_address_monitor: a thread that watches the machine's IPv4 addresses.
//
// Linux form: a netlink route socket subscribed to the IPv4 address group
// (RTM_NEWADDR, RTM_DELADDR), read in 100 ms steps. The kernel also reports
// an unchanged address (a DHCP lease renewed), and a change usually comes as
// a burst of messages, so events are debounced: once quiet_period_ms passed
// without a new one, address_change_pending() decides whether
// on_address_changed() runs (on this thread). A socket that cannot be made
// logs "IP address change monitor has failed and is aborting. IP Monitoring
// is now disabled." and the thread ends; nothing else changes.
//
// The owner stops it with signal() and waitfor(); it ends within 100 ms.
#include <atomic>

#include "runtime/thread.h"

class ip_address_monitor : public pt::thread {
public:
    ip_address_monitor();
    ~ip_address_monitor() override;

    virtual void on_address_changed() = 0;

    // An event as if the kernel had reported an address (tests).
    void simulate_address_event() { simulated_.store(true); }
    // Whether the netlink socket is open (the watch runs).
    bool watching() const { return watching_.load(); }

    int quiet_period_ms = 2000;

protected:
    void execute() override;
    // Whether the addresses now call for on_address_changed; true here.
    virtual bool address_change_pending();

private:
    std::atomic<bool> simulated_{false};
    std::atomic<bool> watching_{false};
};
