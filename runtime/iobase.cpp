/*
 * Shares the life cycle and error reporting of the buffered streams: open() cancels, resets state,
 * allocates the buffer and calls doopen, and close() flushes unless cancelled, calls doclose and
 * frees the buffer. Each device failure goes through error(), which records it and throws a new
 * estream whose text get_errormsg builds.
 */
#include "runtime/iobase.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/estream.h"
#include "runtime/fatal.h"
#include "runtime/memory.h"

namespace pt {

// Listed numbers keep their value; any other, EINTR included, becomes EIO, which has no text, so
// messages fall back to the operation's text.
int unixerrno(int err) {
    switch (err) {
        case ENOENT:
        case EBADF:
        case ENOMEM:
        case EACCES:
        case EEXIST:
        case ENODEV:
        case EMFILE:
        case EFBIG:
        case ENOSPC:
        case ESPIPE:
        case EROFS:
        case EPIPE:
            return err;
        default:
            return EIO;  // 5: no text of its own
    }
}

const char* unixerrmsg(int code) {
    switch (code) {
        case ENOENT:
            return "No such file or directory";
        case EBADF:
            return "Invalid file descriptor";
        case ENOMEM:
            return "Not enough memory";
        case EACCES:
            return "Access denied";
        case EEXIST:
            return "File already exists";
        case ENODEV:
            return "No such device";
        case EMFILE:
            return "Too many open files";
        case EFBIG:
            return "File too large";
        case ENOSPC:
            return "Disk full";
        case ESPIPE:
            return "Can not seek on this device";
        case EROFS:
            return "Read-only file system";
        case EPIPE:
            return "Broken pipe";
        default:
            return "";
    }
}

iobase::iobase(int bufsize) : bufsize_(bufsize < 0 ? default_bufsize : bufsize) {}

iobase::~iobase() {
    memfree(bufdata_);
    bufdata_ = nullptr;
}

void iobase::open() {
    // Closes a still-open stream without flushing, so reopening drops its pending output; cancel
    // sets cancelled_, which is reset below.
    cancel();
    chstat(IO_OPENING);
    abspos_ = 0;
    cancelled_ = false;
    eof_ = false;
    lasterror_ = 0;
    lasterrortext_.finalize();
    // Set before bufalloc and doopen so that a throwing doopen leaves a stream that close() still
    // cleans up.
    active_ = true;
    bufalloc();
    doopen();
    chstat(IO_OPENED);
}

void iobase::close() {
    if (!active_) return;
    if (!cancelled_) {
        // Errors are thrown as pointers, so each caught estream is deleted here; failures of flush
        // or doclose never stop the close.
        try {
            flush();
        } catch (estream* e) {
            delete e;
        }
    }
    try {
        doclose();
    } catch (estream* e) {
        delete e;
    }
    buffree();
    active_ = false;
    eof_ = true;
    chstat(IO_CLOSED);
}

void iobase::cancel() {
    cancelled_ = true;
    close();
}

void iobase::flush() {}

void iobase::set_bufsize(int newsize) {
    if (active_) fatal(0xC000C, "Cannot change buffer size while stream is active");
    bufsize_ = newsize < 0 ? default_bufsize : newsize;
}

void iobase::error(int code, const string& text) {
    eof_ = true;
    lasterror_ = code;
    lasterrortext_ = text;
    throw new estream(this, code, get_errormsg(code, text));
}

void iobase::bufalloc() {
    // A bufsize_ of 0 leaves bufdata_ null, an unbuffered stream on which requirebuf is fatal.
    if (bufdata_ != nullptr) fatal(0xC000D, "Internal: buffer allocated twice");
    if (bufsize_ > 0) bufdata_ = static_cast<char*>(memalloc(static_cast<std::size_t>(bufsize_)));
    bufpos_ = 0;
    bufend_ = 0;
}

void iobase::buffree() {
    memfree(bufdata_);
    bufdata_ = nullptr;
    bufpos_ = 0;
    bufend_ = 0;
}

void iobase::doclose() {}

int64_t iobase::doseek(int64_t newpos, int mode) {
    if (handle_ < 0) error(ESPIPE, "Can't seek on this device");
    // Any mode other than IO_CURRENT or IO_END seeks from the start.
    const int whence = mode == IO_CURRENT ? SEEK_CUR : mode == IO_END ? SEEK_END : SEEK_SET;
    return ::lseek(handle_, static_cast<off_t>(newpos), whence);
}

void iobase::chstat(int newstat) { status_ = newstat; }

int iobase::uerrno() { return unixerrno(errno); }

int iobase::write_handle(const char* buf, int count) {
    if (handle_ < 0) return -1;
    int done = 0;
    // Short writes loop for the rest: 10 bytes with 4 written sends the other 6 from buf + 4. A
    // write of 0 ends the loop with the partial count.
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

string iobase::uerrmsg(int code) { return string(unixerrmsg(code)); }

namespace {

// True when the text ends in "]" with a "[" before it.
bool ends_with_bracketed(const string& s) {
    const int n = s.length();
    if (n == 0 || s[n - 1] != ']') return false;
    return std::memchr(s.c_str(), '[', static_cast<std::size_t>(n - 1)) != nullptr;
}

}  // namespace

// For ENOENT on a stream named a.txt this gives "No such file or directory [a.txt]"; for EIO with
// the text "Couldn't write" it gives "Couldn't write [a.txt]".
string iobase::get_errormsg(int code, const string& text) {
    string msg = uerrmsg(code);
    if (msg.empty()) msg = text;
    if (!ends_with_bracketed(msg)) {
        string name = get_errstmname();
        if (!name.empty()) msg += " [" + name + "]";
    }
    return msg;
}

string iobase::get_errstmname() { return get_streamname(); }

void iobase::requireactive() {
    if (!active_) error(EIO, "Stream inactive");
}

void iobase::requirebuf() {
    requireactive();
    if (bufdata_ == nullptr) fatal(0xC000B, "Internal: buffer required");
}

}  // namespace pt
