/*
 * Forwards every device-level operation of the output side to its duplex stream; only the buffer
 * is its own.
 */
#include "runtime/fdxoutstm.h"

#include "runtime/fdxstm.h"

namespace pt {

fdxoutstm::fdxoutstm(int bufsize, fdxstm* in) : outstm(bufsize), in_(in) {}

fdxoutstm::~fdxoutstm() = default;

string fdxoutstm::get_streamname() { return in_->get_streamname(); }

void fdxoutstm::doopen() {}

void fdxoutstm::doclose() {
    // closing_ is set while the duplex stream closes itself, so its out_.close does not call close
    // back.
    if (in_->get_active() && !in_->closing_) in_->close();
}

int fdxoutstm::dorawwrite(const char* buf, int count) { return in_->dorawwrite(buf, count); }

void fdxoutstm::chstat(int newstat) {
    outstm::chstat(newstat);
    // Writing and end-of-data statuses are copied onto the duplex stream.
    if (newstat == IO_WRITING || newstat == IO_EOF) in_->chstat(newstat);
}

int fdxoutstm::uerrno() { return in_->uerrno(); }

string fdxoutstm::uerrmsg(int code) { return in_->uerrmsg(code); }

string fdxoutstm::get_errstmname() { return in_->get_errstmname(); }

}  // namespace pt
