/*
 * Runs the watch loop of ip_address_monitor on its own thread. It opens the address socket, polls
 * it, folds a burst of events into one call after a quiet period, and closes the socket once
 * signaled.
 */
#include "platform/ip_address_monitor.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "platform/address_change_listener.h"
#include "runtime/logger.h"

ip_address_monitor::ip_address_monitor() : pt::thread(false) {}

ip_address_monitor::~ip_address_monitor() = default;

bool ip_address_monitor::address_change_pending() { return true; }

void ip_address_monitor::execute() {
    pt::set_thread_name("ip_address_monitor");
    // When already signaled, no socket is opened.
    if (get_signaled()) return;
    const int fd = platform::open_address_socket();
    if (fd < 0) {
        LOG_WARN << "IP address change monitor has failed and is aborting. IP Monitoring is now disabled.";
        return;
    }
    watching_.store(true);
    using clock = std::chrono::steady_clock;
    bool pending = false;
    clock::time_point last_event{};
    while (!get_signaled()) {
        pollfd p{fd, POLLIN, 0};
        // The 100 ms timeout bounds how long a signal waits to be noticed.
        const int ready = ::poll(&p, 1, 100);
        bool event = ready > 0 && platform::drain_address_socket(fd);
        // exchange clears the flag, so one simulate_address_event counts once.
        if (simulated_.exchange(false)) event = true;
        if (event) {
            pending = true;
            last_event = clock::now();
        }
        // With quiet_period_ms 2000 and events at 0, 500 and 900 ms, the one call comes at about
        // 2900 ms. The check runs once per poll step, so it can be up to about 100 ms late.
        if (pending && clock::now() - last_event >= std::chrono::milliseconds(quiet_period_ms)) {
            pending = false;
            if (get_signaled()) break;
            try {
                // An exception is logged and the watch goes on.
                if (address_change_pending()) on_address_changed();
            } catch (const std::exception& e) {
                LOG_ERROR << "Error while handling an address change: " << e.what();
            }
        }
    }
    watching_.store(false);
    ::close(fd);
}
