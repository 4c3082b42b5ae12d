#pragma once
// pt::iobase: the common part of the buffered streams (pt::instm,
// pt::outstm, the duplex pt::fdxstm and the socket stream pt::ipstream).
//
// A stream has a device handle (a file descriptor, -1 when none), an
// optional buffer and a status. Every device failure throws a pt::estream
// (runtime/estream.h) that names the stream:
//
//     "<text> [<stream name>]"
//
// where <text> is the text of the error number (uerrmsg) when there is one,
// else the operation's own text ("Couldn't read"); a text that already ends
// in a bracketed part gets no second name. After an error the stream is at
// end of data until it is closed.
//
// Error numbers of files: errno values are already Unix numbers. The ones
// below keep their own text; any other errno becomes 5 without a text, so
// that the operation's text is shown:
//   2 "No such file or directory", 9 "Invalid file descriptor",
//   12 "Not enough memory", 13 "Access denied", 17 "File already exists",
//   19 "No such device", 24 "Too many open files", 27 "File too large",
//   28 "Disk full", 29 "Can not seek on this device", 30 "Read-only file
//   system", 32 "Broken pipe".
// Socket streams override this: their number is the errno as it is and the
// text is the operation's text followed by the system's description
// (runtime/socket_lib.h).
//
// Life: built inactive (status 1, end of data), open() makes it active
// (5, then 35), transfers move it through 37 (reading) / 38 (writing), end
// of data or an error gives 45, close() makes it inactive (253). A stream
// can be opened again after close().
//
// Misuse is fatal: 0xC000B "Internal: buffer required" (token and line
// reading on an unbuffered stream), 0xC000C "Cannot change buffer size while
// stream is active", 0xC000D "Internal: buffer allocated twice".
//
// A stream is used by one thread at a time.
#include <cstdint>

#include "runtime/component.h"
#include "runtime/string.h"

namespace pt {

enum io_status {
    IO_CREATED = 1,
    IO_OPENING = 5,
    IO_RESOLVING = 10,  // socket streams: looking up the host
    IO_RESOLVED = 11,
    IO_CONNECTING = 20,  // socket streams: connecting or accepting
    IO_CONNECTED = 21,
    IO_OPENED = 35,
    IO_READING = 37,
    IO_WRITING = 38,
    IO_EOF = 45,
    IO_CLOSED = 253,
};

// Seek modes of seekx.
enum io_seek_mode {
    IO_BEGIN = 0,
    IO_CURRENT = 1,
    IO_END = 2,
};

class iobase : public component {
public:
    static constexpr int default_bufsize = 8192;

    // A negative buffer size selects default_bufsize, 0 makes the stream
    // unbuffered.
    explicit iobase(int bufsize = -1);
    // Frees the buffer. Derived streams close (or cancel) themselves in their
    // own destructors, where the device operations still exist.
    ~iobase() override;

    // Cancels the stream if it is open, then opens it: buffer allocated,
    // device opened. An error of the device passes to the caller with the
    // stream left active; closing it is the caller's.
    virtual void open();
    // When active: flushes (unless cancelled), closes the device (errors of
    // both are swallowed), frees the buffer; inactive, end of data.
    virtual void close();
    // Closes without flushing: buffered output is dropped.
    virtual void cancel();
    // Writes out buffered output (nothing for an input stream).
    virtual void flush();

    // Buffer size; fatal while the stream is active.
    void set_bufsize(int newsize);
    int get_bufsize() const { return bufsize_; }

    bool get_active() const { return active_; }
    bool get_cancelled() const { return cancelled_; }
    int get_status() const { return status_; }
    // The device handle (file descriptor), -1 when none. A caller may use it
    // for a transfer of its own (for example sendfile on a socket) after
    // flush(); the stream's own position then no longer counts those bytes.
    int get_handle() const { return handle_; }
    // The error number of the last error, 0 when none since open().
    int get_lasterror() const { return lasterror_; }

    // The name of the stream (file name, peer address with port).
    virtual string get_streamname() = 0;

    // Records an error (end of data, number, text) and throws a new
    // pt::estream for this stream with the message rule above.
    [[noreturn]] void error(int code, const string& text);

protected:
    virtual void bufalloc();
    virtual void buffree();
    virtual void doopen() = 0;
    virtual void doclose();
    // Moves the device position; returns the new position, -1 on failure.
    // The default (files) raises 29 "Can't seek on this device" when there is
    // no handle.
    virtual int64_t doseek(int64_t newpos, int mode);
    virtual void chstat(int newstat);
    // The error number of the last failure of the device (from errno).
    virtual int uerrno();
    // The text of an error number, empty when it has none.
    virtual string uerrmsg(int code);
    // The full message of an error (the rule above).
    virtual string get_errormsg(int code, const string& text);
    // The stream name used in error messages.
    virtual string get_errstmname();

    // Raises 5 "Stream inactive" unless the stream is open.
    void requireactive();
    // Fatal 0xC000B unless the stream has a buffer.
    void requirebuf();
    // Writes the bytes to the handle whole (again after EINTR and short
    // writes); the count written, -1 without a handle. Raises "Couldn't
    // write" on a failure.
    int write_handle(const char* buf, int count);

    bool active_ = false;
    bool cancelled_ = false;
    bool eof_ = true;
    int handle_ = -1;
    int64_t abspos_ = 0;  // device position after the last transfer
    int bufsize_;
    char* bufdata_ = nullptr;
    int bufpos_ = 0;  // next byte to read (input)
    int bufend_ = 0;  // bytes held (input) / filled (output)
    int lasterror_ = 0;
    string lasterrortext_;
    int status_ = IO_CREATED;
};

// Maps errno to the stream error numbers of files (table above).
int unixerrno(int err);
// The text of a stream error number of files, empty when it has none.
const char* unixerrmsg(int code);

}  // namespace pt
