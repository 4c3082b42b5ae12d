#pragma once
// Root of the runtime's polymorphic classes: anything that is deleted through
// a base pointer (threads, exceptions, messages, owned list items).

namespace pt {

class unknown {
public:
    unknown() = default;
    virtual ~unknown();
};

}  // namespace pt
