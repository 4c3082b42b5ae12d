#pragma once
// body_budget: the memory that request bodies may hold at once, summed over
// every connection that shares it (by default one budget for the whole
// process: both HTTP servers).
//
// A body grows as its bytes arrive (http_request::read_body), never to the
// size its Content-Length announces, and each step of growth is taken from
// the budget first; when the budget cannot give it, the request is answered
// 503 and the connection closed. What a request took goes back when the
// request is destroyed.
//
//     body_budget::share share(budget);
//     if (!share.take(65536)) ...   // over the budget: refuse
//
// Any thread.
#include <cstdint>
#include <memory>
#include <mutex>

class body_budget {
public:
    // The process-wide budget: 64 MiB.
    static constexpr int64_t process_bytes = 64 * 1024 * 1024;
    static const std::shared_ptr<body_budget>& process();

    explicit body_budget(int64_t capacity);

    // What one request holds of a budget; given back when destroyed.
    class share {
    public:
        share() = default;
        explicit share(std::shared_ptr<body_budget> budget) : budget_(std::move(budget)) {}
        ~share() { release(); }
        share(const share&) = delete;
        share& operator=(const share&) = delete;

        // Takes bytes more; false (nothing taken) when the budget has not
        // that much left. A share without budget always succeeds.
        bool take(int64_t bytes);
        // Gives back everything taken.
        void release();
        int64_t held() const { return held_; }

    private:
        std::shared_ptr<body_budget> budget_;
        int64_t held_ = 0;
    };

    int64_t capacity() const { return capacity_; }
    int64_t in_use() const;

private:
    const int64_t capacity_;
    mutable std::mutex lock_;
    int64_t used_ = 0;
};
