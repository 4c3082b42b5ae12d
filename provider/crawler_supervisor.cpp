/*
 * Owns at most one crawler at a time, made by the factory and started or halted under the
 * recursive control lock. current_ mirrors it under a separate mutex, so idle() and the status
 * hook never wait for the control lock. restart_soon hands restart_if_asked to the restarter
 * thread, and the restart_asked_ flag lets start, stop and shutdown cancel a request not yet
 * served.
 */
#include "provider/crawler_supervisor.h"

#include "crawler/media_crawler.h"
#include "provider/crawler_restarter.h"
#include "runtime/logger.h"

crawler_supervisor::crawler_supervisor(std::string database_path, std::function<void()> on_change)
    : database_path_(std::move(database_path)), on_change_(std::move(on_change)) {
    // The hooks capture this, so each crawler must be halted before the supervisor's members go;
    // shutdown does that.
    factory_ = [this](bool startup) -> std::unique_ptr<suspendable_thread> {
        media_crawler_hooks hooks;
        hooks.notify_change = on_change_;
        hooks.write_status_file = [this] {
            // The writer is copied under the lock and called outside it, so a writer that asks
            // idle(), which takes the same non-recursive mutex, cannot deadlock.
            std::function<void()> writer;
            {
                std::lock_guard<std::mutex> guard(current_lock_);
                writer = status_writer_;
            }
            if (writer) writer();
        };
        hooks.library_ready = [this](media_database& db) { return run_start_work(db); };
        auto crawler = std::make_unique<media_crawler>(std::move(hooks), startup);
        // Opened without waiting for another program's lock: the crawler
        // waits for it on its own thread.
        if (!crawler->database().open(database_path_, false, true, 0) && !crawler->database().locked_out()) {
            LOG_ERROR << "The media crawler cannot open the media database " << database_path_;
            return nullptr;
        }
        return crawler;
    };
}

crawler_supervisor::~crawler_supervisor() { shutdown(); }

void crawler_supervisor::shutdown() {
    crawler_restarter* restarter = nullptr;
    {
        std::lock_guard<std::mutex> guard(restarter_lock_);
        shut_down_.store(true);
        restarter = restarter_.get();
    }
    // Cleared before the restarter stops, so a restart_if_asked under way returns without starting
    // a crawler; shut_down_, set under restarter_lock_, keeps restart_soon from making a new
    // restarter.
    restart_asked_.store(false);
    if (restarter != nullptr) restarter->stop();
    // The suspender ends before the crawler it may be pausing is halted.
    suspender_.signal();
    suspender_.waitfor();
    stop();
}

void crawler_supervisor::set_factory(crawler_factory factory) {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    factory_ = std::move(factory);
}

void crawler_supervisor::set_start_work(start_work work) { start_work_ = std::move(work); }

bool crawler_supervisor::run_start_work(media_database& db) {
    if (!start_work_) return true;
    // Cleared first, so lock_refused() afterwards tells only of this run.
    db.connection().forget_refusal();
    const bool done = start_work_(db);
    // The work is kept for the next crawler only when it failed because the lock was refused;
    // success or any other failure ends it.
    if (done || !db.connection().lock_refused()) start_work_ = nullptr;
    return done;
}

void crawler_supervisor::set_status_writer(std::function<void()> writer) {
    std::lock_guard<std::mutex> guard(current_lock_);
    status_writer_ = std::move(writer);
}

bool crawler_supervisor::idle() const {
    std::lock_guard<std::mutex> guard(current_lock_);
    return current_ == nullptr || current_->is_idle();
}

bool crawler_supervisor::running() const {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    return crawler_ != nullptr;
}

void crawler_supervisor::start(bool startup) {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    LOG_VERBOSE << "Starting media crawler";
    if (crawler_) halt();  // never two crawlers
    // After shutdown the old crawler is already halted and no new one is made.
    if (shut_down_.load()) return;
    // What was asked of restart_soon until now is done by this start: the
    // new crawler reads the settings when its thread begins, and they were
    // published before the request that this exchange takes.
    restart_asked_.exchange(false, std::memory_order_acq_rel);
    if (!factory_) {
        LOG_VERBOSE << "No media crawler";
        return;
    }
    crawler_ = factory_(startup);
    if (!crawler_) return;
    crawler_->start();
    {
        std::lock_guard<std::mutex> guard(current_lock_);
        // Null for a crawler that is not a media_crawler, so idle() then answers true.
        current_ = dynamic_cast<media_crawler*>(crawler_.get());
    }
    suspender_.set_target(crawler_.get(), "media_crawler");
    // Later starts only retarget the running suspender through set_target above.
    if (!suspender_started_) {
        suspender_.start();
        suspender_started_ = true;
    }
}

void crawler_supervisor::stop() {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    restart_asked_.store(false);
    halt();
}

void crawler_supervisor::halt() {
    // The suspender lets go before the crawler is signalled and deleted.
    suspender_.set_target(nullptr, "");
    if (!crawler_) return;
    crawler_->signal();
    crawler_->waitfor();
    {
        std::lock_guard<std::mutex> guard(current_lock_);
        current_ = nullptr;
    }
    crawler_.reset();
}

void crawler_supervisor::restart() {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    // Listeners are told of the change before the new crawler starts.
    if (on_change_) on_change_();
    start(false);
}

void crawler_supervisor::restart_soon() {
    std::lock_guard<std::mutex> guard(restarter_lock_);
    if (shut_down_.load()) return;
    // Set before the request, so the run it wakes finds it.
    restart_asked_.store(true);
    if (!restarter_) {
        // Made lazily under restarter_lock_, so shutdown either sees it and stops it or keeps it
        // from being made.
        restarter_ = std::make_unique<crawler_restarter>([this] { restart_if_asked(); });
        restarter_->start();
    }
    restarter_->request();
}

void crawler_supervisor::restart_if_asked() {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    // A start or stop since the request already cleared it: nothing left to do.
    if (!restart_asked_.load()) return;
    if (!crawler_) {
        restart_asked_.store(false);  // stopped on purpose: its next start reads the settings
        return;
    }
    LOG_VERBOSE << "Restarting media crawler after a change of its settings";
    start(false);
}

void crawler_supervisor::with_crawler_stopped(const std::function<void()>& change) {
    std::lock_guard<std::recursive_mutex> guard(control_lock_);
    stop();
    try {
        change();
    } catch (...) {
        // The crawler runs again even when the change fails, then the error goes on to the caller.
        restart();
        throw;
    }
    restart();
}
