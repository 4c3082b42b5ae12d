#pragma once
// pt::_objlist: list of object pointers on a pt::_podlist. An owning list
// (ownobjects true) calls dofree for every item it drops: del, put over an
// item, shrinking the count, clear, and its destruction. dofree and compare
// must be supplied by a derived class that needs them; the defaults are fatal
// 0xC0026 ("ptrlist::dofree() not defined", "ptrlist::compare() not
// defined"). pt::tobjlist<T> is the typed form that deletes its items.
#include "runtime/noncopyable.h"
#include "runtime/podlist.h"
#include "runtime/unknown.h"

namespace pt {

class _objlist : public unknown, private noncopyable {
public:
    explicit _objlist(bool ownobjects = false);
    ~_objlist() override;

    bool get_ownobjects() const { return ownobjects_; }
    int get_count() const { return items_.get_count(); }
    // Shrinking an owning list frees the dropped items first; growing adds nulls.
    void set_count(int newcount);
    int get_capacity() const { return items_.get_capacity(); }
    void set_capacity(int newcapacity) { items_.set_capacity(newcapacity); }
    void clear() { set_count(0); }

    // Appends an item, returns its index.
    int add(void* item);
    void ins(int index, void* item);
    // Replaces the item at index (an owning list frees the old one).
    void put(int index, void* item);
    // Removes the item at index (an owning list frees it).
    void del(int index);
    // Removes the last item without freeing it and returns it (null when empty).
    void* pop();
    void* get(int index) const { return *static_cast<void**>(items_.get(index)); }
    // Index of item (pointer equality), -1 when absent.
    int indexof(const void* item) const;
    // Binary search by compare(key, item) in a list kept sorted by it: true
    // when found; index is where key is or would be inserted.
    bool search(const void* key, int& index) const;

protected:
    virtual void dofree(void* item);
    // < 0, 0, > 0 as key sorts before, with, after item.
    virtual int compare(const void* key, const void* item) const;

private:
    _podlist items_;
    const bool ownobjects_;
};

}  // namespace pt
