#pragma once
// pt::estream: the error object of the streams and sockets.
//
// Like every runtime exception it is created with new, thrown as a pointer
// and deleted by the catcher:
//
//     try { s.open(); } catch (pt::estream* e) { log(e->get_message()); delete e; }
//
// code is the error number: a Linux errno for device and socket failures,
// or one of the runtime's own numbers (5 "Stream inactive", 22 for a socket
// server with nothing to read or write, 29 "Seek failed", 34 "Token too
// long"). The stream is the failing stream, null for errors of socket
// servers and address look-ups. The stream is not owned.
#include "runtime/exception.h"

namespace pt {

class iobase;

class estream : public exception {
public:
    estream(iobase* stream, int code, const string& msg);
    ~estream() override;

    int get_code() const { return code_; }
    iobase* get_errstm() const { return stream_; }

private:
    int code_;
    iobase* stream_;
};

}  // namespace pt
