#pragma once
// pt::_podlist: untyped growable array of fixed-size items (1..255 bytes)
// that are moved with memmove. New items are zero-filled.
//
// Growth: adding at full capacity grows it to 4 when it is 0, else to
// (capacity + 1) / 2 * 3. Fatal misuse: an item size outside 1..255 is
// 0xC0025 "Invalid item size for podlist", a capacity below the count is
// 0xC0024 "List capacity can't be smaller than count". An index out of range
// throws std::out_of_range.
#include "runtime/noncopyable.h"

namespace pt {

class _podlist : private noncopyable {
public:
    explicit _podlist(int itemsize);
    ~_podlist();

    int get_itemsize() const { return itemsize_; }
    int get_count() const { return count_; }
    // Growing zero-fills the new items (and grows the capacity to the new
    // count when needed); 0 or below empties the list and frees its memory.
    void set_count(int newcount);
    int get_capacity() const { return capacity_; }
    void set_capacity(int newcapacity);

    // Count 0, memory released.
    void clear() { set_count(0); }
    // Capacity down to the count.
    void pack() { set_capacity(count_); }

    // Appends one zero-filled item and returns it.
    void* add();
    // Inserts one zero-filled item at index (0..count) and returns it.
    void* ins(int index);
    // Removes n items from index on.
    void del(int index, int n = 1);
    // The item at index (0..count-1).
    void* get(int index) const;
    // All items, null when the capacity is 0.
    void* data() const { return list_; }

private:
    void grow();
    void check(int index, int limit) const;

    char* list_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
    const int itemsize_;
};

}  // namespace pt
