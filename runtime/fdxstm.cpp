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

int fdxstm::dorawwrite(const char* buf, int count) {
    if (handle_ < 0) return -1;
    int done = 0;
    while (done < count) {
        const ssize_t n = ::write(handle_, buf + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            error(uerrno(), "Couldn't write");
        }
        if (n == 0) break;
        done += static_cast<int>(n);
    }
    return done;
}

}  // namespace pt
