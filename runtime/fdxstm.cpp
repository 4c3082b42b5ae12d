#include "runtime/fdxstm.h"

#include <unistd.h>

#include <cerrno>

namespace pt {

fdxstm::fdxstm(int bufsize) : instm(bufsize), out_(bufsize, this) {
    // The duplex stream holds the embedded output side for its whole life.
    out_.addref();
}

fdxstm::~fdxstm() = default;

int fdxstm::classid() { return 0x301; }

void fdxstm::open() {
    instm::open();
    out_.open();
}

void fdxstm::close() {
    if (closing_) return;
    closing_ = true;
    instm::close();  // flushes the output side first (flush below)
    out_.close();
    closing_ = false;
}

void fdxstm::cancel() {
    cancelled_ = true;
    out_.cancelled_ = true;
    close();
}

void fdxstm::flush() { out_.flush(); }

void fdxstm::set_bufsize(int newsize) {
    instm::set_bufsize(newsize);
    out_.set_bufsize(newsize);
}

int fdxstm::dorawwrite(const char* buf, int count) { return write_handle(buf, count); }

}  // namespace pt
