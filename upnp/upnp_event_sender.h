#pragma once
// upnp_event_sender: the GENA event thread of one service. It delivers the
// service's events: a queue of jobs, each due after its delay (an initial
// event for one new subscriber, or a change event for every subscriber).
//
// Subscribers never wait for each other: every subscriber has a channel of
// its own, and the thread drives the connections of all channels at once
// (non-blocking sockets under one poll), so a callback that never accepts,
// or accepts and never reads, delays nobody else's events; it only uses up
// its own time-out. Within one channel events go out one after the other,
// in the order they were raised, so the event keys a subscriber sees count
// up without gaps and in order: a key is taken when its delivery starts.
// While a delivery is under way, later events for that subscriber wait;
// they are merged into one (the newest values), since every event carries
// the whole state of every evented variable.
//
// A job's property set is built when the job is due, so an event carries
// the values of that moment (the initial event of a subscriber who arrived
// just before a change already shows the change).
//
// Delivery to one subscriber: a TCP connection to the callback, then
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
// and the property set; the subscriber's answer is read (its status line)
// before the connection is closed. Connecting, sending and reading the
// answer together have the time-out (3 s); a subscriber that cannot be
// reached is skipped silently.
//
// Owned by its service, which stops it (stop: pending jobs dropped,
// deliveries under way cut short) before the service goes away.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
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
    // Drops the jobs, cuts the deliveries short and ends the thread (joined).
    void stop();

    // The NOTIFY message of one delivery (see above).
    static std::string notify_message(const delivery& d);

protected:
    void execute() override;

private:
    struct job {
        clock::time_point due;
        std::string sid;
    };
    // One subscriber's deliveries: the one under way and the next.
    struct channel {
        bool active = false;
        delivery current;
        bool has_next = false;
        delivery next;
        int fd = -1;
        enum { connecting, sending, reading } phase = connecting;
        std::string message;
        std::size_t sent = 0;
        std::string answer;
        clock::time_point deadline;
    };

    // The jobs due now, taken from the queue; false when stopping.
    bool take_due_jobs(std::deque<job>& due);
    // Queues the deliveries of one job on their channels.
    void queue_job(const std::string& sid);
    // Starts the next delivery of a channel that has none under way.
    void start_next(const std::string& sid, channel& c);
    // Moves a delivery on after poll() reported its socket; false when it
    // has ended (sent, failed or timed out).
    bool advance(channel& c, short revents);
    void finish(channel& c);
    void close_channels();
    // Milliseconds until the next job or delivery deadline, at most limit.
    int wait_ms(int limit);

    upnp_service& service_;
    const int timeout_ms_;
    std::mutex lock_;  // jobs_, stopping_
    std::deque<job> jobs_;
    bool stopping_ = false;
    int wake_fds_[2] = {-1, -1};               // a pipe: written by post() and stop() to wake the thread
    std::map<std::string, channel> channels_;  // by SID; the thread's own
};
