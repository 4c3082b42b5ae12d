/*
 * Keeps the error number and the failing stream beside the message.
 */
#include "runtime/estream.h"

namespace pt {

estream::estream(iobase* stream, int code, const string& msg) : exception(msg), code_(code), stream_(stream) {}

estream::~estream() = default;

}  // namespace pt
