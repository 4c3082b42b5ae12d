/*
 * Holds the message text; get_message returns a copy each time.
 */
#include "runtime/exception.h"

namespace pt {

exception::exception(const char* msg) : message(msg) {}

exception::exception(const string& msg) : message(msg) {}

exception::~exception() = default;

string exception::get_message() const { return message; }

}  // namespace pt
