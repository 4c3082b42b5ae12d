#pragma once
// pt::instm: buffered input stream with byte, line and token reading.
//
// Reading scans the buffer in place with the byte sets of runtime/cset.h and
// refills it only when it is used up. Byte reads (preview, get, read) and
// the end tests on a closed stream report end of data; token, skip and line
// operations raise 5 "Stream inactive" there, and are fatal 0xC000B on an
// unbuffered stream.
//
// A large read() on an empty buffer goes straight from the device into the
// caller's memory (no copy through the buffer).
#include <climits>
#include <cstdint>

#include "runtime/cset.h"
#include "runtime/iobase.h"

namespace pt {

class instm : public iobase {
public:
    explicit instm(int bufsize = -1);
    ~instm() override;

    int classid() override;

    // The next byte without consuming it; 0 at end of data.
    char preview();
    // The next byte, consumed; 0 at end of data.
    char get();
    // True at end of data (refills the buffer when it is used up).
    bool get_eof();
    // True at end of data or when the next byte is CR or LF.
    bool get_eol();

    // One line without its end (LF, CR or CR LF; the end is consumed). More
    // than limit bytes raise 34 "Token too long" after limit bytes were
    // consumed; a reader of outside input passes a bound.
    string line(int limit = INT_MAX);
    // Skips the rest of the line, and its end when skipeol is set.
    void skipline(bool skipeol = true);
    // The longest run of bytes of chars. More than limit bytes raise 34
    // "Token too long" after limit bytes were consumed.
    string token(const cset& chars, int limit = INT_MAX);
    // Copies at most size bytes of chars into buf; returns their count.
    int token(const cset& chars, char* buf, int size);
    // Skips bytes of chars; returns how many.
    int skiptoken(const cset& chars);

    // Reads up to count bytes; fewer only at end of data.
    int read(void* buf, int count);

    // Moves the read position (IO_BEGIN, IO_CURRENT, IO_END) and returns it.
    // A target inside the buffered bytes only moves the read position;
    // otherwise the device is moved (a failure raises 29 "Seek failed").
    int64_t seekx(int64_t newpos, int mode = IO_BEGIN);
    // The read position.
    int64_t tellx() const { return abspos_ - bufend_ + bufpos_; }

protected:
    // One read of the device: bytes read, 0 or less at end of data. The
    // default reads the handle; a broken pipe counts as end of data, other
    // failures raise "Couldn't read".
    virtual int dorawread(char* buf, int count);
    // Refills the used-up buffer.
    virtual void bufvalidate();

    // dorawread with the bookkeeping: position, status, end of data.
    int rawread(char* buf, int count);

private:
    // Consumes one line end (LF, CR or CR LF) when one is next.
    void skipeol();
};

}  // namespace pt
