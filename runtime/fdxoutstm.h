#pragma once
// pt::fdxoutstm: the output side of a duplex stream (runtime/fdxstm.h).
//
// It has its own buffer but no handle: raw writes, error numbers and texts,
// the stream name and closing are forwarded to the duplex stream. Closing
// the output side of an open duplex stream closes both. Only pt::fdxstm
// builds one.
#include "runtime/outstm.h"

namespace pt {

class fdxstm;

class fdxoutstm : public outstm {
public:
    ~fdxoutstm() override;

    string get_streamname() override;

protected:
    friend class fdxstm;
    fdxoutstm(int bufsize, fdxstm* in);

    void doopen() override;
    void doclose() override;
    int dorawwrite(const char* buf, int count) override;
    void chstat(int newstat) override;
    int uerrno() override;
    string uerrmsg(int code) override;
    string get_errstmname() override;

private:
    fdxstm* in_;
};

}  // namespace pt
