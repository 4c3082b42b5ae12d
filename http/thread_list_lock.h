#pragma once
// Holds a thread_list's lock for its scope (to walk the list).
#include "http/thread_list.h"

class thread_list_lock {
public:
    explicit thread_list_lock(const thread_list& list) : guard_(list.mutex()) {}

private:
    std::lock_guard<std::recursive_mutex> guard_;
};
