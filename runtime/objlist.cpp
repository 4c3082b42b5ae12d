#include "runtime/objlist.h"

#include "runtime/fatal.h"

namespace pt {

_objlist::_objlist(bool ownobjects) : items_(static_cast<int>(sizeof(void*))), ownobjects_(ownobjects) {}

_objlist::~_objlist() {
    // A derived owning list clears itself in its own destructor, where its
    // dofree still exists; what is left here goes through the default.
    clear();
}

void _objlist::set_count(int newcount) {
    if (newcount < 0) newcount = 0;
    if (ownobjects_) {
        // Free from the end, each item removed before it is freed, so that a
        // dofree that throws or looks at the list sees a consistent list.
        while (items_.get_count() > newcount) {
            void* item = pop();
            if (item != nullptr) dofree(item);
        }
    }
    items_.set_count(newcount);
}

int _objlist::add(void* item) {
    *static_cast<void**>(items_.add()) = item;
    return items_.get_count() - 1;
}

void _objlist::ins(int index, void* item) { *static_cast<void**>(items_.ins(index)) = item; }

void _objlist::put(int index, void* item) {
    void** slot = static_cast<void**>(items_.get(index));
    void* old = *slot;
    *slot = item;
    if (ownobjects_ && old != nullptr && old != item) dofree(old);
}

void _objlist::del(int index) {
    void* item = get(index);
    items_.del(index);
    if (ownobjects_ && item != nullptr) dofree(item);
}

void* _objlist::pop() {
    const int n = items_.get_count();
    if (n == 0) return nullptr;
    void* item = get(n - 1);
    items_.del(n - 1);
    return item;
}

int _objlist::indexof(const void* item) const {
    const int n = items_.get_count();
    for (int i = 0; i < n; ++i) {
        if (get(i) == item) return i;
    }
    return -1;
}

bool _objlist::search(const void* key, int& index) const {
    int lo = 0;
    int hi = items_.get_count() - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(key, get(mid));
        if (c == 0) {
            index = mid;
            return true;
        }
        if (c < 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    index = lo;
    return false;
}

void _objlist::dofree(void*) { fatal(0xC0026, "ptrlist::dofree() not defined"); }

int _objlist::compare(const void*, const void*) const { fatal(0xC0026, "ptrlist::compare() not defined"); }

}  // namespace pt
