/*
 * Implements the buffered input stream: every read path consumes the bytes between bufpos_ and
 * bufend_ and calls bufvalidate to refill through rawread and dorawread once they are used up.
 * rawread keeps abspos_ as the device position after the last raw read, so the buffer starts at
 * abspos_ - bufend_, which tellx and seekx build on. End of data or a read failure sets eof_ and
 * the IO_EOF status; seekx is the only place here that clears eof_.
 */
#include "runtime/instm.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/estream.h"

namespace pt {

instm::instm(int bufsize) : iobase(bufsize) {}

instm::~instm() = default;

int instm::classid() { return 1; }

int instm::dorawread(char* buf, int count) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(handle_, buf, static_cast<std::size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EPIPE) return 0;
        error(uerrno(), "Couldn't read");
    }
}

int instm::rawread(char* buf, int count) {
    int n;
    try {
        n = dorawread(buf, count);
    } catch (estream*) {
        eof_ = true;
        chstat(IO_EOF);
        throw;
    }
    // Zero or negative from dorawread both count as end of data; only a positive count moves
    // abspos_.
    if (n <= 0) {
        eof_ = true;
        chstat(IO_EOF);
        return 0;
    }
    abspos_ += n;
    chstat(IO_READING);
    return n;
}

void instm::bufvalidate() {
    bufpos_ = 0;
    bufend_ = 0;
    // After end of data the buffer stays empty instead of asking the device again.
    if (eof_) return;
    bufend_ = rawread(bufdata_, bufsize_);
}

char instm::preview() {
    if (!active_ || eof_) return 0;
    requirebuf();
    if (bufpos_ >= bufend_) {
        bufvalidate();
        if (eof_) return 0;
    }
    return bufdata_[bufpos_];
}

char instm::get() {
    if (!active_ || eof_) return 0;
    if (bufdata_ == nullptr) {
        char c = 0;
        return rawread(&c, 1) == 1 ? c : 0;
    }
    if (bufpos_ >= bufend_) {
        bufvalidate();
        if (eof_) return 0;
    }
    return bufdata_[bufpos_++];
}

bool instm::get_eof() {
    if (!active_) return true;
    // End of data is only known after an attempt to read, so a used-up buffer is refilled here to
    // find out.
    if (!eof_ && bufdata_ != nullptr && bufpos_ >= bufend_) bufvalidate();
    return eof_;
}

bool instm::get_eol() {
    if (get_eof()) return true;
    const char c = preview();
    return c == '\r' || c == '\n';
}

void instm::skipeol() {
    const char c = preview();
    // preview made sure a byte is buffered, so bufpos_ can step past it; the second preview
    // refills when the CR was the last buffered byte, so a CR LF split between two reads is still
    // one line end.
    if (c == '\r') {
        ++bufpos_;
        if (preview() == '\n') ++bufpos_;
    } else if (c == '\n') {
        ++bufpos_;
    }
}

string instm::line(int limit) {
    string s = token(cset::line_chars(), limit);
    skipeol();
    return s;
}

void instm::skipline(bool eat_eol) {
    skiptoken(cset::line_chars());
    if (eat_eol) skipeol();
}

string instm::token(const cset& chars, int limit) {
    requirebuf();
    string result;
    int64_t total = 0;
    while (!eof_) {
        if (bufpos_ >= bufend_) {
            bufvalidate();
            if (eof_) break;
        }
        const char* const b = bufdata_ + bufpos_;
        const char* const e = bufdata_ + bufend_;
        const char* p = b;
        while (p < e && chars.contains(static_cast<unsigned char>(*p))) ++p;
        const int n = static_cast<int>(p - b);
        // Example: limit 10, 8 bytes already taken and a run of 5: 2 more are appended and
        // consumed, then error raises.
        if (total + n > limit) {
            const int take = static_cast<int>(limit - total);
            result.append(b, take);
            bufpos_ += take;
            error(ERANGE, "Token too long");
        }
        result.append(b, n);
        total += n;
        bufpos_ += n;
        // A byte outside chars ends the token; a run reaching the buffer end continues after the
        // next refill.
        if (p < e) break;
    }
    return result;
}

int instm::token(const cset& chars, char* buf, int size) {
    requirebuf();
    int total = 0;
    while (!eof_ && total < size) {
        if (bufpos_ >= bufend_) {
            bufvalidate();
            if (eof_) break;
        }
        const char* const b = bufdata_ + bufpos_;
        const char* e = bufdata_ + bufend_;
        if (e - b > size - total) e = b + (size - total);
        const char* p = b;
        while (p < e && chars.contains(static_cast<unsigned char>(*p))) ++p;
        const int n = static_cast<int>(p - b);
        std::memcpy(buf + total, b, static_cast<std::size_t>(n));
        total += n;
        bufpos_ += n;
        // Compared with the real buffer end, not the cut window, so running out of room in buf
        // also ends the loop.
        if (p < bufdata_ + bufend_) break;
    }
    return total;
}

int instm::skiptoken(const cset& chars) {
    requirebuf();
    int total = 0;
    while (!eof_) {
        if (bufpos_ >= bufend_) {
            bufvalidate();
            if (eof_) break;
        }
        const char* const b = bufdata_ + bufpos_;
        const char* const e = bufdata_ + bufend_;
        const char* p = b;
        while (p < e && chars.contains(static_cast<unsigned char>(*p))) ++p;
        const int n = static_cast<int>(p - b);
        total += n;
        bufpos_ += n;
        if (p < e) break;
    }
    return total;
}

int instm::read(void* buf, int count) {
    if (!active_ || eof_ || count <= 0) return 0;
    char* const out = static_cast<char*>(buf);
    int done = 0;
    // Without a buffer, device reads repeat until count bytes arrive or end of data.
    if (bufdata_ == nullptr) {
        while (done < count) {
            const int n = rawread(out + done, count - done);
            if (n == 0) break;
            done += n;
        }
        return done;
    }
    while (done < count) {
        const int avail = bufend_ - bufpos_;
        if (avail > 0) {
            const int n = avail < count - done ? avail : count - done;
            std::memcpy(out + done, bufdata_ + bufpos_, static_cast<std::size_t>(n));
            bufpos_ += n;
            done += n;
            continue;
        }
        if (eof_) break;
        // Example: bufsize_ 4096 and 10000 bytes still wanted: the read goes into out directly,
        // and the emptied buffer keeps tellx equal to abspos_.
        if (count - done >= bufsize_) {
            // Large rest: straight into the caller's memory.
            bufpos_ = 0;
            bufend_ = 0;
            const int n = rawread(out + done, count - done);
            if (n == 0) break;
            done += n;
        } else {
            bufvalidate();
            if (eof_) break;
        }
    }
    return done;
}

int64_t instm::seekx(int64_t newpos, int mode) {
    requireactive();
    const int64_t target = mode == IO_CURRENT ? tellx() + newpos : newpos;
    // IO_END targets are never resolved from the buffer, since the end position is known only to
    // the device.
    if (bufdata_ != nullptr && mode != IO_END) {
        const int64_t bufstart = abspos_ - bufend_;
        // Example: abspos_ 1000 and bufend_ 200 put the buffer at 800..1000; a target of 850 sets
        // bufpos_ to 50 without touching the device.
        if (target >= bufstart && target <= abspos_) {
            bufpos_ = static_cast<int>(target - bufstart);
            if (lasterror_ == 0) eof_ = false;
            return target;
        }
    }
    flush();
    const int64_t pos = mode == IO_END ? doseek(newpos, IO_END) : doseek(target, IO_BEGIN);
    // A negative position from doseek raises; otherwise the buffer is dropped and reading restarts
    // at the new position.
    if (pos < 0) error(ESPIPE, "Seek failed");
    abspos_ = pos;
    bufpos_ = 0;
    bufend_ = 0;
    eof_ = false;
    return pos;
}

}  // namespace pt
