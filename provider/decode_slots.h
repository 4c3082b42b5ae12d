#pragma once
// decode_slots: a process-wide bound on the pictures decoded at full or
// near-full size at once for thumbnails.
//
// Thumbnail requests run on every renderer's and browser's worker thread,
// and a client that opens a photo folder asks for dozens at a time. Each
// decode of a photo, an embedded cover or a downloaded poster may need
// hundreds of MiB of pixel memory (the imaging library's limit is 1 GiB per
// picture), so only a few run at once; the others wait for a slot. Small
// work (stored thumbnails, EXIF thumbnails, montages) needs no slot.
//
//   { decode_slots::holder slot;            // waits for a free slot
//     image.reset(loader.Load(path, true, 512)); }
//
// Slots are never nested: a holder is released before its thread asks for
// another, so waiting can never deadlock.
#include <condition_variable>
#include <cstddef>
#include <mutex>

class decode_slots {
public:
    // The process-wide slots: half the processors, at least 2, at most 4.
    static decode_slots& instance();
    static std::size_t default_capacity();

    explicit decode_slots(std::size_t capacity);
    decode_slots(const decode_slots&) = delete;
    decode_slots& operator=(const decode_slots&) = delete;

    void acquire();
    void release();

    std::size_t capacity() const;
    std::size_t in_use() const;
    // The most slots held at once since the last reset_peak (tests).
    std::size_t peak() const;
    void reset_peak();
    // Changes the number of slots (at least 1; tests). Holders keep theirs.
    void set_capacity(std::size_t capacity);

    // One slot of the process-wide instance for the holder's lifetime.
    class holder {
    public:
        holder() { decode_slots::instance().acquire(); }
        ~holder() { decode_slots::instance().release(); }
        holder(const holder&) = delete;
        holder& operator=(const holder&) = delete;
    };

private:
    mutable std::mutex lock_;
    std::condition_variable freed_;
    std::size_t capacity_;
    std::size_t in_use_ = 0;
    std::size_t peak_ = 0;
};
