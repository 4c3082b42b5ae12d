#pragma once
// pt::tobjlist<T>: typed list of T pointers whose dofree deletes the item.
// Owning by default (the socket servers keep their addresses in one).
#include "runtime/objlist.h"

namespace pt {

template <class T>
class tobjlist : public _objlist {
public:
    explicit tobjlist(bool ownobjects = true) : _objlist(ownobjects) {}
    ~tobjlist() override { clear(); }

    int add(T* item) { return _objlist::add(item); }
    void ins(int index, T* item) { _objlist::ins(index, item); }
    void put(int index, T* item) { _objlist::put(index, item); }
    T* get(int index) const { return static_cast<T*>(_objlist::get(index)); }
    T* operator[](int index) const { return get(index); }
    T* pop() { return static_cast<T*>(_objlist::pop()); }
    int indexof(const T* item) const { return _objlist::indexof(item); }

protected:
    void dofree(void* item) override { delete static_cast<T*>(item); }
};

}  // namespace pt
