#pragma once
// pt::outstm: buffered output stream.
//
// write() collects bytes in the buffer and writes it out whenever it is
// full; a large block that meets an empty buffer goes straight to the device
// (no copy through the buffer). flush() writes out what is buffered unless
// the stream has recorded an error. Closing flushes; cancelling drops the
// buffered bytes.
#include <cstdint>

#include "runtime/iobase.h"

namespace pt {

class outstm : public iobase {
public:
    explicit outstm(int bufsize = -1);
    ~outstm() override;

    int classid() override;
    void flush() override;

    // Writes count bytes; returns the count accepted. Raises 5 "Stream
    // inactive" when the stream is not open.
    int write(const void* buf, int count);
    int write(const string& s) { return write(s.c_str(), s.length()); }

    // The write position (bytes written out plus bytes buffered).
    int64_t tellx() const { return abspos_ + bufend_; }

protected:
    // One write of the device: the count written (negative counts as 0).
    // The default writes all bytes to the handle (a stream without handle
    // returns -1) and raises "Couldn't write" on failure.
    virtual int dorawwrite(const char* buf, int count);
    // Writes out the buffered bytes.
    virtual void bufflush();

    // dorawwrite with the bookkeeping: position, status, end of data.
    int rawwrite(const char* buf, int count);
};

}  // namespace pt
