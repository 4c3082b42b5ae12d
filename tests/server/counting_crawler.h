#pragma once
// A stand-in for the library crawler (crawler_supervisor::set_factory)
// that only waits for its stop, counting how many were started and how
// many run at once. With slow_stop set it is slow to stop, as the real
// crawler is at the lowest priority on a busy machine: once signalled it
// keeps running until slow_stop is cleared.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/suspendable_thread.h"

namespace kr_test {

struct crawler_counts {
    std::atomic<int> started{0};
    std::atomic<int> live{0};
    std::atomic<int> most{0};
    std::atomic<bool> slow_stop{false};
    std::atomic<int> stopping{0};  // signalled and held by slow_stop
    // general/scan_time as the last crawler read it when its thread began.
    std::atomic<int> scan_time{-1};
};

class counting_crawler : public suspendable_thread {
public:
    explicit counting_crawler(crawler_counts& counts) : suspendable_thread(false), counts_(counts) {}
    ~counting_crawler() override {
        signal();
        waitfor();
    }

protected:
    void execute() override {
        // Read before it counts as live: whoever sees it live sees what it read.
        counts_.scan_time = configuration::get()->general.scan_time;
        const int now = ++counts_.live;
        int most = counts_.most.load();
        while (now > most && !counts_.most.compare_exchange_weak(most, now)) {
        }
        while (!get_signaled()) {
            wait_if_suspended(nullptr);
            relax(100);  // wakes at once when signalled
        }
        if (counts_.slow_stop) {
            ++counts_.stopping;
            while (counts_.slow_stop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --counts_.stopping;
        }
        --counts_.live;
    }
    void on_suspend(void*) override {}

private:
    crawler_counts& counts_;
};

// Makes the provider's crawlers counting ones.
inline void count_crawlers(media_provider& provider, crawler_counts& counts) {
    provider.crawler().set_factory([&counts](bool) -> std::unique_ptr<suspendable_thread> {
        ++counts.started;
        return std::make_unique<counting_crawler>(counts);
    });
}

}  // namespace kr_test
