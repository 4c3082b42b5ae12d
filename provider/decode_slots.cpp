/*
 * Counts decode slots under a mutex; acquire waits on the condition variable until in_use_ is
 * below capacity_, and release or a capacity change wakes waiters.
 */
#include "provider/decode_slots.h"

#include <algorithm>
#include <thread>

decode_slots& decode_slots::instance() {
    static decode_slots slots(default_capacity());
    return slots;
}

std::size_t decode_slots::default_capacity() {
    const std::size_t cpus = std::thread::hardware_concurrency();
    // Half the processors clamped to 2..4: 8 give 4, 16 give 4, 2 give 2, and a count of 0
    // (unknown) gives 2.
    return std::clamp<std::size_t>(cpus / 2, 2, 4);
}

decode_slots::decode_slots(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

void decode_slots::acquire() {
    std::unique_lock<std::mutex> guard(lock_);
    // The predicate is checked again on every wake, which also covers a capacity lowered while
    // waiting.
    freed_.wait(guard, [this] { return in_use_ < capacity_; });
    ++in_use_;
    peak_ = std::max(peak_, in_use_);
}

void decode_slots::release() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // An unmatched release leaves the count at zero instead of wrapping.
        if (in_use_ > 0) --in_use_;
    }
    freed_.notify_one();
}

std::size_t decode_slots::capacity() const {
    std::lock_guard<std::mutex> guard(lock_);
    return capacity_;
}

std::size_t decode_slots::in_use() const {
    std::lock_guard<std::mutex> guard(lock_);
    return in_use_;
}

std::size_t decode_slots::peak() const {
    std::lock_guard<std::mutex> guard(lock_);
    return peak_;
}

void decode_slots::reset_peak() {
    std::lock_guard<std::mutex> guard(lock_);
    peak_ = in_use_;
}

void decode_slots::set_capacity(std::size_t capacity) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        capacity_ = std::max<std::size_t>(capacity, 1);
    }
    // All waiters are woken, since a larger capacity may admit several at once.
    freed_.notify_all();
}
