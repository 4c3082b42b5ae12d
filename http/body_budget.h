#pragma once
// body_budget: the room that request bodies may hold at once, summed over
// every connection that shares it (by default one budget for the whole
// process: both HTTP servers). The process has two: the memory that bodies
// hold (process()), and the disk that bodies kept in temporary files hold
// (spill_process()).
//
// A body takes room as its bytes ARRIVE, never as its head announces them
// (on the accept thread, http/head_collector.h): what a client announces and
// does not send holds nothing, so neither heads that wait for "100
// Continue", nor bodies trickled at the floor rate, keep anyone else's
// upload out. The collector takes the memory in growing steps (the memory
// it sets aside for the body); when the memory budget has no room for the
// next step, the body goes on in a temporary file (http/spilled_body.h)
// under the disk budget, and only a body that neither has room for is
// answered 503 (with Retry-After). A worker brings a body from its file
// back to memory under the memory budget, waiting a few seconds for room
// that bodies being answered give back. What a request took goes back as
// the answer to it goes out (http_socket::give_back_on_answer), when a
// keeper takes its connection (a long poll: http_request_context::
// take_socket), or when the request (or the connection still collecting
// it) is destroyed.
//
// Two bounds within the capacity keep one host from starving the others:
//   - a reserve for small bodies: a body announced at small_body_bytes
//     (64 KiB) or less (a setting changed, a SOAP action, a short playlist)
//     may use the whole capacity; a larger one only what the reserve leaves,
//     so large uploads in flight can never keep the administrator's changes
//     out;
//   - a share per client address: all bodies of one address together hold
//     at most per_client bytes, so one host with many uploads leaves the
//     rest to the others. The process's figures give one address 24 MiB:
//     room for one upload of the largest body a request may have (16 MiB)
//     while nobody else uploads.
// A share made without a client address (0) is bound by the capacity and
// the reserve only.
//
//     body_budget::share share(budget, client, length <= small_body_bytes);
//     if (!share.take(bytes)) ...   // over the budget
//
// Any thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

class body_budget {
public:
    // The process-wide budget: 64 MiB, 8 MiB of it kept for small bodies,
    // 24 MiB at most for one client address.
    static constexpr int64_t process_bytes = 64 * 1024 * 1024;
    static constexpr int64_t process_small_reserve = 8 * 1024 * 1024;
    static constexpr int64_t process_per_client = 24 * 1024 * 1024;
    // A body announced at this size or less is small.
    static constexpr int64_t small_body_bytes = 64 * 1024;
    static const std::shared_ptr<body_budget>& process();
    // The process-wide budget of the disk that bodies in temporary files
    // hold: 512 MiB, 64 MiB at most for one client address.
    static constexpr int64_t spill_bytes = 512 * 1024 * 1024;
    static constexpr int64_t spill_per_client = 64 * 1024 * 1024;
    static const std::shared_ptr<body_budget>& spill_process();

    // small_reserve: what large bodies may not take; per_client <= 0: no
    // share per address.
    explicit body_budget(int64_t capacity, int64_t small_reserve = 0, int64_t per_client = 0);

    // What one request holds of a budget; given back when destroyed.
    class share {
    public:
        share() = default;
        // `client`: the peer's address (ipaddress::ldata), 0 for none;
        // `small`: the body is announced at small_body_bytes or less.
        explicit share(std::shared_ptr<body_budget> budget, uint32_t client = 0, bool small = false)
            : budget_(std::move(budget)), client_(client), small_(small) {}
        ~share() { release(); }
        share(const share&) = delete;
        share& operator=(const share&) = delete;

        // Takes bytes more; false (nothing taken) when the budget, the
        // reserve or the address's share has not that much left. A share
        // without budget always succeeds.
        bool take(int64_t bytes);
        // Gives back everything taken.
        void release();
        int64_t held() const { return held_; }

    private:
        std::shared_ptr<body_budget> budget_;
        uint32_t client_ = 0;
        bool small_ = false;
        int64_t held_ = 0;
    };

    int64_t capacity() const { return capacity_; }
    int64_t in_use() const;
    // What the bodies of one client address hold now.
    int64_t in_use_by(uint32_t client) const;

private:
    bool take(int64_t bytes, uint32_t client, bool small);
    void give_back(int64_t bytes, uint32_t client, bool small);

    const int64_t capacity_;
    const int64_t small_reserve_;
    const int64_t per_client_;
    mutable std::mutex lock_;
    int64_t used_ = 0;
    int64_t large_used_ = 0;  // by bodies that are not small
    std::unordered_map<uint32_t, int64_t> by_client_;
};
