#pragma once
// pt::published<T>: an immutable value that one thread replaces and every
// thread reads, as a shared_ptr snapshot.
//
// std::atomic_load of a shared_ptr takes one of a few process-wide locks;
// values read for each item of each answer made every answer thread queue
// on it. Here a thread keeps the snapshot it read last and reads the slot
// again only when the value's generation moved, which costs one atomic
// load. A thread keeps at most one snapshot per T (the one of the instance
// it read last) until it reads again or ends.
#include <atomic>
#include <cstdint>
#include <memory>

namespace pt {

// Generations of every published value: a value never meets a generation
// another one had (an instance made where an ended one lived included).
uint64_t next_published_generation();

template <class T>
class published {
public:
    explicit published(std::shared_ptr<const T> value)
        : value_(std::move(value)), generation_(next_published_generation()) {}
    published(const published&) = delete;
    published& operator=(const published&) = delete;

    std::shared_ptr<const T> get() const {
        thread_local const published* owner = nullptr;
        thread_local uint64_t seen = 0;
        thread_local std::shared_ptr<const T> kept;
        const uint64_t now = generation_.load(std::memory_order_acquire);
        if (owner != this || now != seen || !kept) {
            kept = std::atomic_load(&value_);
            seen = now;
            owner = this;
        }
        return kept;
    }

    void set(std::shared_ptr<const T> value) {
        std::atomic_store(&value_, std::move(value));
        generation_.store(next_published_generation(), std::memory_order_release);
    }

private:
    std::shared_ptr<const T> value_;  // read and written with std::atomic_load/store
    std::atomic<uint64_t> generation_;
};

}  // namespace pt
