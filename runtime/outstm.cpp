/*
 * Buffers output bytes and passes them to the device through rawwrite, which wraps the overridable
 * dorawwrite with position, status and end-of-data bookkeeping; write fills the buffer and flushes
 * it whenever it is full.
 */
#include "runtime/outstm.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/estream.h"

namespace pt {

outstm::outstm(int bufsize) : iobase(bufsize) {}

outstm::~outstm() = default;

int outstm::classid() { return 2; }

int outstm::dorawwrite(const char* buf, int count) { return write_handle(buf, count); }

// A thrown estream marks end of data, keeps only the first error code and is rethrown; a short or
// negative count also marks end of data.
int outstm::rawwrite(const char* buf, int count) {
    int n;
    try {
        n = dorawwrite(buf, count);
    } catch (estream* e) {
        eof_ = true;
        if (lasterror_ == 0) lasterror_ = e->get_code();
        chstat(IO_EOF);
        throw;
    }
    if (n < 0) n = 0;
    abspos_ += n;
    chstat(IO_WRITING);
    if (n < count) {
        eof_ = true;
        chstat(IO_EOF);
    }
    return n;
}

void outstm::bufflush() {
    if (bufend_ <= 0) return;
    const int n = bufend_;
    // The buffer is emptied before the write, so a throwing rawwrite still leaves it empty.
    bufpos_ = 0;
    bufend_ = 0;
    rawwrite(bufdata_, n);
}

void outstm::flush() {
    // Once an error is recorded, flushing stops and the buffered bytes stay unwritten.
    if (active_ && bufdata_ != nullptr && lasterror_ == 0) bufflush();
}

int outstm::write(const void* buf, int count) {
    requireactive();
    if (count <= 0) return 0;
    const char* const p = static_cast<const char*>(buf);
    if (bufdata_ == nullptr) return rawwrite(p, count);
    int done = 0;
    while (done < count) {
        const int rest = count - done;
        // With bufsize 4096 and an empty buffer, 10000 bytes go out in one rawwrite instead of
        // being copied.
        if (bufend_ == 0 && rest >= bufsize_) {
            done += rawwrite(p + done, rest);
            break;
        }
        const int space = bufsize_ - bufend_;
        const int n = space < rest ? space : rest;
        std::memcpy(bufdata_ + bufend_, p + done, static_cast<std::size_t>(n));
        bufend_ += n;
        done += n;
        if (bufend_ == bufsize_) bufflush();
    }
    return done;
}

}  // namespace pt
