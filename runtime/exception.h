#pragma once
// The runtime's error object. Always created on the heap, thrown as a
// pointer and deleted by whoever catches it:
//
//     try { ... } catch (pt::exception* e) { log(e->get_message()); delete e; }
//
// pt::estream (runtime/estream.h) derives from it.
#include "runtime/string.h"
#include "runtime/unknown.h"

namespace pt {

class exception : public unknown {
public:
    explicit exception(const char* msg);
    explicit exception(const string& msg);
    ~exception() override;

    // A copy of the message.
    virtual string get_message() const;

protected:
    string message;
};

}  // namespace pt
