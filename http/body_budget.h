#pragma once
// body_budget: room that request bodies hold at once, summed over every
// connection that shares it (by default one budget for the whole process:
// both HTTP servers). The process has two:
//   - spill_process(): the disk that bodies beyond the in-memory buffer
//     reserve in temporary files (http/head_collector.h,
//     http/spilled_body.h). Such a body reserves its whole announced length
//     when its head is admitted, before "100 Continue" and before a byte
//     of it is read: a body admitted is never refused for room later, and
//     one that finds no room is refused at once (503 with Retry-After),
//     before its body. The reservation is a count: disk is used only as
//     the bytes come.
//   - collect_process(): the memory that bodies beyond the in-memory
//     buffer, up to collect_body_bytes, are kept in as they come while it
//     has room for their whole length (http/spilled_body.h): no file is
//     made for them. A body that finds no room here goes to a file: this
//     budget refuses nobody.
//   - process(): the memory of the bodies being handled, read whole from
//     their files for their handlers (http/body_admission.h). A worker
//     waits for room here (take_waiting) rather than refusing a body that
//     has come. Bodies within the in-memory buffer never take from a
//     budget: their memory is bounded by the connections that may wait
//     (max_unfinished_heads) and the buffer.
// What a request took goes back as the answer to it goes out
// (http_socket::give_back_on_answer), when a keeper takes its connection
// (a long poll: http_request_context::take_socket), or when the request is
// destroyed; a reservation of disk when its file goes.
//
// A share per client address keeps one host from starving the others: all
// shares of one address together hold at most per_client bytes, so one
// host with many uploads leaves the rest to the others. The process gives
// one address 64 MiB of disk (four uploads of the largest body a request
// may have, 16 MiB) and 24 MiB of memory. A share made without a client
// address (0) is bound by the capacity only.
//
//     body_budget::share share(budget, client);
//     if (!share.take(bytes)) ...   // over the budget
//
// Any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

class body_budget {
public:
    // The process-wide budget of the bodies being handled: 64 MiB, 24 MiB
    // at most for one client address.
    static constexpr int64_t process_bytes = 64 * 1024 * 1024;
    static constexpr int64_t process_per_client = 24 * 1024 * 1024;
    // A body announced at this size or less is small: it is kept in
    // memory as it comes (the in-memory buffer of a request), a larger one
    // in a temporary file.
    static constexpr int64_t small_body_bytes = 64 * 1024;
    static const std::shared_ptr<body_budget>& process();
    // The process-wide budget of the disk that bodies in temporary files
    // reserve: 512 MiB, 64 MiB at most for one client address.
    static constexpr int64_t spill_bytes = 512 * 1024 * 1024;
    static constexpr int64_t spill_per_client = 64 * 1024 * 1024;
    static const std::shared_ptr<body_budget>& spill_process();
    // The process-wide memory that bodies of up to collect_body_bytes keep
    // their bytes in while they come, instead of a file: 16 MiB, 4 MiB at
    // most for one client address.
    static constexpr int64_t collect_body_bytes = 1024 * 1024;
    static constexpr int64_t collect_bytes = 16 * 1024 * 1024;
    static constexpr int64_t collect_per_client = 4 * 1024 * 1024;
    static const std::shared_ptr<body_budget>& collect_process();

    // per_client <= 0: no share per address.
    explicit body_budget(int64_t capacity, int64_t per_client = 0);

    // What one request holds of a budget; given back when destroyed.
    class share {
    public:
        share() = default;
        // `client`: the peer's address (ipaddress::ldata), 0 for none.
        explicit share(std::shared_ptr<body_budget> budget, uint32_t client = 0)
            : budget_(std::move(budget)), client_(client) {}
        ~share() { release(); }
        share(const share&) = delete;
        share& operator=(const share&) = delete;
        share(share&& other) noexcept
            : budget_(std::move(other.budget_)), client_(other.client_), held_(std::exchange(other.held_, 0)) {}
        share& operator=(share&& other) noexcept {
            if (this != &other) {
                release();
                budget_ = std::move(other.budget_);
                client_ = other.client_;
                held_ = std::exchange(other.held_, 0);
            }
            return *this;
        }

        // Takes bytes more; false (nothing taken) when the budget or the
        // address's share has not that much left. A share
        // without budget always succeeds.
        bool take(int64_t bytes);
        // Takes bytes more, waiting up to `wait` for the room that other
        // shares give back; false when none came in time. A share that can
        // never fit (more than the capacity or the address's share) is let
        // in when the budget holds nothing else.
        bool take_waiting(int64_t bytes, std::chrono::milliseconds wait);
        // Gives back everything taken.
        void release();
        int64_t held() const { return held_; }

    private:
        std::shared_ptr<body_budget> budget_;
        uint32_t client_ = 0;
        int64_t held_ = 0;
    };

    int64_t capacity() const { return capacity_; }
    int64_t in_use() const;
    // What the bodies of one client address hold now.
    int64_t in_use_by(uint32_t client) const;
    // What `bytes` more for the address lack now: of the whole budget, and
    // of the address's share (each 0 when there is room).
    struct shortfall {
        int64_t total = 0;
        int64_t client = 0;
    };
    shortfall short_of(int64_t bytes, uint32_t client) const;
    // What one client address may hold at most (the capacity without a
    // share per address).
    int64_t per_client() const { return per_client_ > 0 ? per_client_ : capacity_; }

private:
    bool take(int64_t bytes, uint32_t client);
    // With the lock held:
    bool fits(int64_t bytes, uint32_t client) const;
    void add(int64_t bytes, uint32_t client);
    bool take_waiting(int64_t bytes, uint32_t client, std::chrono::milliseconds wait);
    void give_back(int64_t bytes, uint32_t client);

    const int64_t capacity_;
    const int64_t per_client_;
    mutable std::mutex lock_;
    std::condition_variable room_;  // told when something is given back
    int64_t used_ = 0;
    std::unordered_map<uint32_t, int64_t> by_client_;
};
