#pragma once
// upnp_event_sender: the GENA event thread of one service. It delivers the
// service's events in the order they were raised: a queue of jobs, each due
// after its delay (an initial event for one new subscriber, or a change
// event for every subscriber), worked off one after the other, so the event
// keys every subscriber sees count up without gaps and in order.
//
// A job's property set is built when it is delivered, so an event carries
// the values of that moment (the initial event of a subscriber who arrived
// just before a change already shows the change).
//
// Delivery to one subscriber (deliver): a TCP connection to the callback
// with a connect time-out, then
//   NOTIFY <path> HTTP/1.1
//   HOST: <host>:<port>
//   NTS: upnp:propchange
//   NT: upnp:event
//   User-Agent: SSDP CD Events
//   SID: uuid:<sid>
//   seq: <key>
//   Cache-Control: no-cache, no-store
//   Pragma: no-cache
//   Expires: 0
//   Content-Type: <MIME type of ".xml">;charset=utf-8
//   Content-Length: <n>
// and the property set; the subscriber's answer is read (its status line,
// within the time-out) before the connection is closed. A subscriber that
// cannot be reached is skipped silently; the next one is served as usual.
//
// Owned by its service, which stops it (stop: pending jobs dropped, a
// delivery under way cut short) before the service goes away.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "runtime/thread.h"

class upnp_service;

class upnp_event_sender : public pt::thread {
public:
    using clock = std::chrono::steady_clock;

    struct delivery {
        std::string host;
        int port = 0;
        std::string path;
        std::string sid;
        uint32_t key = 0;
        std::string body;
    };

    explicit upnp_event_sender(upnp_service& service, int timeout_ms = 3000);
    ~upnp_event_sender() override;

    // An initial event for the subscriber with this SID (empty: a change
    // event for every subscriber), due after delay_ms.
    void post(const std::string& sid, int delay_ms);
    // Drops the jobs, interrupts a delivery and ends the thread (joined).
    void stop();

    // The NOTIFY message of one delivery (see above).
    static std::string notify_message(const delivery& d);
    // One delivery; false when the subscriber could not be reached or the
    // message not written. stop_fd: a descriptor that becomes readable
    // when the delivery must end at once (-1: none).
    static bool deliver(const delivery& d, int timeout_ms, int stop_fd = -1);

protected:
    void execute() override;

private:
    struct job {
        clock::time_point due;
        std::string sid;
    };

    upnp_service& service_;
    const int timeout_ms_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<job> jobs_;
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};  // a pipe: written by stop() to end a delivery
};
