#pragma once
// pt::fdxstm: a full-duplex stream (a socket). The input side is the stream
// itself; the output side is the embedded pt::fdxoutstm, reached through
// write() and flush() here. Both sides have a buffer of the same size.
//
// open() opens the device and then the output side; close() flushes the
// output, closes the device, then the output side; cancel() drops buffered
// output of both. Writing sets the status of the duplex stream to 38 too; a
// write failure raises the pt::estream of the duplex stream and leaves both
// sides at end of data (status 45).
#include "runtime/fdxoutstm.h"
#include "runtime/instm.h"

namespace pt {

class fdxstm : public instm {
public:
    explicit fdxstm(int bufsize = -1);
    ~fdxstm() override;

    int classid() override;

    void open() override;
    void close() override;
    void cancel() override;
    // Writes out the buffered output.
    void flush() override;

    // Sets the buffer size of both sides (fatal while open).
    void set_bufsize(int newsize);

    int write(const void* buf, int count) { return out_.write(buf, count); }
    int write(const string& s) { return out_.write(s); }
    // The write position of the output side.
    int64_t tell_out() const { return out_.tellx(); }

protected:
    friend class fdxoutstm;
    // One raw write of the output side to the device: all bytes or an error.
    // The default writes to the handle.
    virtual int dorawwrite(const char* buf, int count);

    fdxoutstm out_;

private:
    bool closing_ = false;
};

}  // namespace pt
