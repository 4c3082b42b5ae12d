#pragma once
// One queued message: an id and a parameter whose meaning the queue's owner
// chooses. Derive from it to carry more data; a queue deletes its messages
// through the virtual destructor.
#include <cstdint>

#include "runtime/unknown.h"

namespace pt {

class message : public unknown {
public:
    explicit message(int id, intptr_t param = 0) : id(id), param(param) {}
    ~message() override;

    message* next = nullptr;  // queue-private link
    int id;
    intptr_t param;
    intptr_t result = 0;  // a handler may set it; handed back by finishmsg
};

}  // namespace pt
