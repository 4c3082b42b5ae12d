#pragma once
// The library crawler of the media provider, supervised: its start and
// stop, the lock that callers hold across a stop ... change ... start, and
// the thread_suspender that holds the crawler still while clients stream.
//
// start(startup) makes the crawler through the factory (the library
// crawler, crawler/media_crawler.h, unless a test puts its own; it runs a
// full crawl at the first device start when general/scan_startup is set or
// no full scan has completed yet, else the dirty paths), starts it and
// points the suspender at it ("media_crawler"); a crawler already running
// is stopped first, so there are never two. stop() lets the suspender drop
// the crawler, then signals, waits for and deletes it. Both take the
// control lock; callers that change shares or the scan state hold
// control() across their sequence (with_crawler_stopped does it for them),
// so two web requests never run two crawlers or delete one twice.
//
// After a change of settings that the crawler reads, restart_soon() has
// the crawler stopped and started again on a thread of the supervisor's
// own (crawler_restarter), and returns at once: the crawler runs at the
// lowest priority, and a request that waited for it to wind down would
// wait for seconds while the server is busy. The settings are published
// whole before the request, so the crawler sees them before or after,
// never half; the new crawler reads them when it starts. A request made
// while a restart waits for the old crawler to end is served by that
// restart, so quick saves end with one crawler, with the last settings.
// start(), stop() and shutdown() drop a request not yet served (a start
// reads the settings itself; a stop is the caller's decision), and a
// crawler that does not run when the request is served stays stopped.
//
// The suspender thread is started with the first crawler and runs until
// the supervisor goes away: a device stop and restart keeps it (a stopped
// pt::thread cannot be started again, and the crawler would then never be
// paused for streaming). shutdown() and the destructor stop the restart
// thread (a restart under way ends first, without starting a crawler), the
// suspender, then the crawler.
//
// idle() may be asked from any thread, also the crawler's own (its status
// hook): it never waits for the control lock.
//
// Another program's lock on the database: the library crawler's connection
// is opened without waiting for it (a file that cannot be opened at all
// still fails the start of the crawler, logged), and the crawler waits for
// the lock on its own thread. The start work (set_start_work: what the
// server's start could not do beside the lock, the default shares) is
// done by the first crawler that finds the database usable, once; a
// crawler stopped before that leaves it to the next one.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "sdk/suspendable_thread.h"
#include "sdk/thread_suspender.h"

class crawler_restarter;
class media_crawler;
class media_database;

class crawler_supervisor {
public:
    // Makes the crawler of a start (not started; its database connection
    // opened by the factory).
    using crawler_factory = std::function<std::unique_ptr<suspendable_thread>(bool startup)>;
    // Work on the library left from the server's start: true when done;
    // false with the connection's lock_refused() set when the database is
    // still locked (done again at the crawler's next try); any other false
    // is final.
    using start_work = std::function<bool(media_database&)>;

    // The default factory makes the library crawler with its own connection
    // on the database (no schema check, orphan thumbnails purged on close)
    // and these hooks: on_change (the ContentDirectory's notify_change), and
    // the status writer set here (none: not called).
    crawler_supervisor(std::string database_path, std::function<void()> on_change);
    ~crawler_supervisor();
    crawler_supervisor(const crawler_supervisor&) = delete;
    crawler_supervisor& operator=(const crawler_supervisor&) = delete;

    // startup: true only for the first start of the MediaServer device.
    void start(bool startup);
    void stop();
    // After a change of shares or settings: on_change, then a start that is
    // not the device's first.
    void restart();
    // After a change of settings that the crawler reads: a running crawler
    // is stopped and started again in the background (see above).
    void restart_soon();
    // Stops the restart thread, the suspender, then the crawler, for good
    // (the destructor's work, for an owner whose crawler hooks must end
    // before the owner does): a later start() or restart_soon() does
    // nothing.
    void shutdown();
    // Stops the crawler, runs the change and restarts, holding the control
    // lock throughout; restarts also when the change throws (and rethrows).
    void with_crawler_stopped(const std::function<void()>& change);

    bool running() const;
    // Whether no crawl of all paths runs (true without a library crawler).
    bool idle() const;
    // Held by a caller across stop ... change ... start.
    std::unique_lock<std::recursive_mutex> control() { return std::unique_lock<std::recursive_mutex>(control_lock_); }

    void set_factory(crawler_factory factory);
    void set_status_writer(std::function<void()> writer);
    // Before the first start.
    void set_start_work(start_work work);
    thread_suspender& suspender() { return suspender_; }

private:
    // Signals, waits for and deletes the crawler (under the control lock).
    void halt();
    // restart_soon's work, on the restart thread.
    void restart_if_asked();
    // The library crawler's library_ready hook: the start work, once.
    bool run_start_work(media_database& db);

    const std::string database_path_;
    const std::function<void()> on_change_;
    thread_suspender suspender_;
    bool suspender_started_ = false;
    mutable std::recursive_mutex control_lock_;
    crawler_factory factory_;
    std::unique_ptr<suspendable_thread> crawler_;
    // The running library crawler and the status writer, for idle() and the
    // crawler's status hook; the crawler is set after its start, cleared
    // after its thread ended and before it is deleted.
    mutable std::mutex current_lock_;
    media_crawler* current_ = nullptr;
    std::function<void()> status_writer_;
    // Set before the first start, then used by one crawler thread at a
    // time (halt joins a crawler before the next one starts): no lock.
    start_work start_work_;
    // A restart asked for and not yet served; set without the control lock
    // (the caller never waits for it), cleared under it.
    std::atomic<bool> restart_asked_{false};
    std::atomic<bool> shut_down_{false};
    // Guards the making of the restart thread against shutdown().
    std::mutex restarter_lock_;
    std::unique_ptr<crawler_restarter> restarter_;
};
