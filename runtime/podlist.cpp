/*
 * Keeps the items as raw bytes in one block of capacity_ * itemsize_ bytes, of which the first
 * count_ items are in use. Insertions and deletions shift the tail with memmove, and every index
 * is checked against the count, or against count + 1 for insertion.
 */
#include "runtime/podlist.h"

#include <cstring>
#include <stdexcept>

#include "runtime/fatal.h"
#include "runtime/memory.h"

namespace pt {

namespace {
int checked_itemsize(int itemsize) {
    if (itemsize < 1 || itemsize > 255) fatal(0xC0025, "Invalid item size for podlist");
    return itemsize;
}
}  // namespace

_podlist::_podlist(int itemsize) : itemsize_(checked_itemsize(itemsize)) {}

_podlist::~_podlist() { memfree(list_); }

void _podlist::check(int index, int limit) const {
    if (index < 0 || index >= limit) throw std::out_of_range("list index out of range");
}

void _podlist::set_capacity(int newcapacity) {
    if (newcapacity < count_) fatal(0xC0024, "List capacity can't be smaller than count");
    if (newcapacity == capacity_) return;
    list_ = static_cast<char*>(memrealloc(list_, static_cast<std::size_t>(newcapacity) * itemsize_));
    capacity_ = newcapacity;
}

void _podlist::set_count(int newcount) {
    // A count of zero or below frees the block rather than shrinking it, and the capacity drops to
    // 0 as well.
    if (newcount <= 0) {
        memfree(list_);
        list_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        return;
    }
    if (newcount > capacity_) set_capacity(newcount);
    if (newcount > count_) {
        std::memset(list_ + static_cast<std::size_t>(count_) * itemsize_, 0,
                    static_cast<std::size_t>(newcount - count_) * itemsize_);
    }
    count_ = newcount;
}

void _podlist::grow() {
    if (count_ < capacity_) return;
    // The capacity runs 0, 4, 6, 9, 15, 24; for example, (9 + 1) / 2 * 3 is 15.
    set_capacity(capacity_ == 0 ? 4 : (capacity_ + 1) / 2 * 3);
}

void* _podlist::add() { return ins(count_); }

void* _podlist::ins(int index) {
    check(index, count_ + 1);
    grow();
    char* at = list_ + static_cast<std::size_t>(index) * itemsize_;
    // Shifts the tail one item to the right; at index == count_ it moves nothing.
    std::memmove(at + itemsize_, at, static_cast<std::size_t>(count_ - index) * itemsize_);
    std::memset(at, 0, static_cast<std::size_t>(itemsize_));
    ++count_;
    return at;
}

void _podlist::del(int index, int n) {
    if (n <= 0) return;
    check(index, count_);
    // n is clipped to the items from index on: del(3, 10) with count 5 removes two.
    if (n > count_ - index) n = count_ - index;
    char* at = list_ + static_cast<std::size_t>(index) * itemsize_;
    std::memmove(at, at + static_cast<std::size_t>(n) * itemsize_,
                 static_cast<std::size_t>(count_ - index - n) * itemsize_);
    count_ -= n;
}

void* _podlist::get(int index) const {
    check(index, count_);
    return list_ + static_cast<std::size_t>(index) * itemsize_;
}

}  // namespace pt
