#pragma once
// A stand-in for the library crawler (crawler_supervisor::set_factory)
// that only waits for its stop, counting how many were started and how
// many run at once.
#include <atomic>
#include <memory>

#include "provider/media_provider.h"
#include "sdk/suspendable_thread.h"

namespace kr_test {

struct crawler_counts {
    std::atomic<int> started{0};
    std::atomic<int> live{0};
    std::atomic<int> most{0};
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
        const int now = ++counts_.live;
        int most = counts_.most.load();
        while (now > most && !counts_.most.compare_exchange_weak(most, now)) {
        }
        while (!get_signaled()) {
            wait_if_suspended(nullptr);
            relax(100);  // wakes at once when signalled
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
