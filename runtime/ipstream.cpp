/*
 * Connects a socket stream outward or takes over a connection from a listening socket, then reads
 * and writes it with EINTR retried and other errors raised through sockfail. doopen chooses the
 * path from svsocket_, and both paths publish their socket through set_socket under handle_lock_.
 * interrupt() sets a flag and shuts the published socket down; set_socket shuts down any socket
 * published after that, and the connect wait checks the flag every 100 ms, so an interrupted
 * stream does not stay blocked. try_accept accepts first and parks the socket in preaccepted_, so
 * the open() it runs adopts that socket instead of accepting again.
 */
#include "runtime/ipstream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/estream.h"
#include "runtime/socket_lib.h"

namespace pt {

ipstream::ipstream() : fdxstm(-1) { socket_lib_init(); }

ipstream::ipstream(const string& host, int port) : fdxstm(-1), ippeerinfo(ipnone, host, port) { socket_lib_init(); }

ipstream::ipstream(ipaddress ip, int port) : fdxstm(-1), ippeerinfo(ip, string(), port) { socket_lib_init(); }

ipstream::~ipstream() { cancel(); }

int ipstream::classid() { return 0x20301; }

string ipstream::get_streamname() { return asstring(true); }

void ipstream::sockopt(int) {}

void ipstream::sockfail(const char* op, int err) { error(err, sockerrtext(op, err)); }

void ipstream::set_socket(int socket) {
    std::lock_guard<std::mutex> guard(handle_lock_);
    handle_ = socket;
    local_known_ = false;
    // The flag is checked under the same lock interrupt() takes after setting it, so whichever of
    // the two runs first, the new socket ends up shut down.
    if (socket >= 0 && interrupted_.load()) ::shutdown(socket, SHUT_RDWR);
}

// Afterwards the handle is -1, so doclose has nothing to shut down or close and interrupt() no
// longer reaches the socket.
int ipstream::release_socket() {
    std::lock_guard<std::mutex> guard(handle_lock_);
    const int s = handle_;
    handle_ = -1;
    return s;
}

void ipstream::interrupt() {
    interrupted_.store(true);
    std::lock_guard<std::mutex> guard(handle_lock_);
    if (handle_ >= 0) ::shutdown(handle_, SHUT_RDWR);
}

void ipstream::doopen() {
    // svsocket_ is -1 for a client; try_accept sets it to the listening socket.
    if (svsocket_ >= 0)
        open_accepted();
    else
        open_client();
}

void ipstream::open_client() {
    static const char* const connect_text = "Couldn't connect to remote host";
    chstat(IO_RESOLVING);
    ipaddress ip;
    try {
        ip = get_ip();
    } catch (estream* e) {
        // Resolution errors arrive as heap estream pointers: the code and message are copied, the
        // object is deleted and the error is raised again through this stream's error().
        const int code = e->get_code();
        const string msg = e->get_message();
        delete e;
        error(code, msg);
    }
    chstat(IO_RESOLVED);
    // These checks run before any socket exists, so their failures leave nothing to close; a port
    // must fit in 16 bits for htons (70000 would wrap to 4464).
    if (ip == ipnone) sockfail(connect_text, EDESTADDRREQ);
    if (port_ <= 0 || port_ > 65535) sockfail(connect_text, EINVAL);
    if (interrupted_.load()) sockfail(connect_text, ECANCELED);

    // Non-blocking so that connect returns at once and the loop below can test interrupted_
    // between polls; the socket is made blocking again after a successful connect.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) sockfail("Couldn't create socket", errno);
    // Published before connecting so that interrupt() can shut it down during the wait.
    set_socket(s);
    sockopt(s);
    chstat(IO_CONNECTING);

    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = ip.ldata;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    int err = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        err = errno;
        // An interrupted connect goes on in the background, as EINPROGRESS does, so both are
        // waited for.
        if (err == EINPROGRESS || err == EINTR) {
            // Wait in 100 ms steps, so that interrupt() is seen.
            for (;;) {
                if (interrupted_.load()) {
                    err = ECANCELED;
                    break;
                }
                pollfd p{s, POLLOUT, 0};
                const int r = ::poll(&p, 1, 100);
                if (r < 0 && errno != EINTR) {
                    err = errno;
                    break;
                }
                // Writable means the connect has ended; SO_ERROR holds its result, 0 on success.
                if (r > 0) {
                    socklen_t len = sizeof err;
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    break;
                }
            }
        }
    }
    // An interrupt that lands just after a successful connect still fails the open.
    if (err == 0 && interrupted_.load()) err = ECANCELED;
    if (err != 0) {
        // The handle is withdrawn under the lock before the close, so interrupt() no longer
        // touches the descriptor once it is closed.
        set_socket(-1);
        ::close(s);
        sockfail(connect_text, err);
    }
    const int flags = ::fcntl(s, F_GETFL);
    if (flags >= 0) ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    chstat(IO_CONNECTED);
}

namespace {

// One accept4 (again after a signal); the socket, or -1 with errno set.
int accept_connection(int listening_socket, sockaddr_in& peer) {
    socklen_t len = sizeof peer;
    int s;
    do {
        // Without SOCK_NONBLOCK, the accepted socket is blocking on Linux, whatever the listening
        // socket is.
        s = ::accept4(listening_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    return s;
}

}  // namespace

void ipstream::open_accepted() {
    chstat(IO_CONNECTING);
    if (preaccepted_ >= 0) {
        const int taken = preaccepted_;
        // Cleared before adopting: from here on the handle owns the socket, so the catch in
        // try_accept does not close it a second time.
        preaccepted_ = -1;
        adopt_accepted(taken, preaccepted_peer_);
        return;
    }
    sockaddr_in a{};
    const int s = accept_connection(svsocket_, a);
    if (s < 0) sockfail("Couldn't create socket", errno);
    adopt_accepted(s, a);
}

void ipstream::adopt_accepted(int s, const sockaddr_in& a) {
    // Set before the family check, so a socket refused by that check is already held by the
    // handle.
    set_socket(s);
    if (a.sin_family != AF_INET) error(EAFNOSUPPORT, "Address family not supported");
    ip_ = ipaddress(a.sin_addr.s_addr);
    port_ = ntohs(a.sin_port);
    host_.finalize();
    sockopt(s);
    chstat(IO_CONNECTED);
}

bool ipstream::try_accept(int listening_socket) {
    sockaddr_in a{};
    const int s = accept_connection(listening_socket, a);
    // Nothing pending or a failed accept: false with no member changed.
    if (s < 0) return false;
    // As open() does it, with the socket already there.
    svsocket_ = listening_socket;
    preaccepted_ = s;
    preaccepted_peer_ = a;
    try {
        open();
    } catch (...) {
        // Not adopted (the stream refused to open): the connection ends here.
        if (preaccepted_ >= 0) ::close(preaccepted_);
        preaccepted_ = -1;
        throw;
    }
    return true;
}

void ipstream::doclose() {
    svsocket_ = -1;
    int s;
    {
        // Taken under the lock, so interrupt() cannot shut down a descriptor that is about to be
        // closed.
        std::lock_guard<std::mutex> guard(handle_lock_);
        s = handle_;
        handle_ = -1;
    }
    if (s >= 0) {
        // Shutdown ends the connection in both directions; a cancelled stream skips it and only
        // closes.
        if (!cancelled_) ::shutdown(s, SHUT_RDWR);
        ::close(s);
    }
}

int64_t ipstream::doseek(int64_t, int) { return -1; }

int ipstream::dorawread(char* buf, int count) {
    if (handle_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::recv(handle_, buf, static_cast<std::size_t>(count), 0);
        // 0 is returned when the peer closed, which is the end of data.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        sockfail("Couldn't read", errno);
    }
}

int ipstream::dorawwrite(const char* buf, int count) {
    if (handle_ < 0) return -1;
    int done = 0;
    while (done < count) {
        // Partial sends are continued: for 10000 bytes of which send takes 6000, the next call
        // sends the 4000 left from buf + 6000. MSG_NOSIGNAL makes a closed peer an EPIPE error
        // instead of a signal.
        const ssize_t n = ::send(handle_, buf + done, static_cast<std::size_t>(count - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            sockfail("Couldn't write", errno);
        }
        done += static_cast<int>(n);
    }
    return done;
}

int ipstream::uerrno() { return errno; }

string ipstream::uerrmsg(int) { return string(); }

bool ipstream::waitfor(int timeout) {
    requireactive();
    if (bufpos_ < bufend_) return true;
    // Mostly the bytes are there already (a request arrives with its
    // connection): they go into the buffer at once, as a read takes them,
    // instead of a wait that only says they came. End of data or an error
    // is left for the next read to see.
    if (bufdata_ != nullptr && !eof_ && handle_ >= 0) {
        ssize_t n;
        do {
            // Reached only when the buffer is empty; MSG_DONTWAIT fills the whole buffer without
            // waiting.
            n = ::recv(handle_, bufdata_, static_cast<std::size_t>(bufsize_), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            bufpos_ = 0;
            bufend_ = static_cast<int>(n);
            // The stream position advances as a read would.
            abspos_ += n;
            chstat(IO_READING);
            return true;
        }
        // End of data is left for the next read: eof_ stays unset here.
        if (n == 0) return true;  // readable: the read sees the end
    }
    // EAGAIN or an error falls through to the real wait.
    return psockwait(handle_, timeout);
}

void ipstream::read_local_address(const char* failure) {
    requireactive();
    // set_socket resets local_known_, so each new connection asks the system again.
    if (local_known_) return;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&a), &len) != 0) sockfail(failure, errno);
    local_ip_ = ipaddress(a.sin_addr.s_addr);
    local_port_ = ntohs(a.sin_port);
    local_known_ = true;
}

ipaddress ipstream::get_myip() {
    read_local_address("Couldn't get my IP");
    return local_ip_;
}

int ipstream::get_myport() {
    read_local_address("Couldn't get my port number");
    return local_port_;
}

}  // namespace pt
