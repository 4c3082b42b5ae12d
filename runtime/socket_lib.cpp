#include "runtime/socket_lib.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include "runtime/fatal.h"

namespace pt {

namespace {

void start_socket_layer() {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) != 0) fatal(0xC0032, "WinSock initialization failure");
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) fatal(0xC0032, "WinSock initialization failure");
    }
}

std::once_flag g_started;

// Starts the layer when the process loads.
struct socket_lib_starter {
    socket_lib_starter() { socket_lib_init(); }
} g_starter;

}  // namespace

void socket_lib_init() { std::call_once(g_started, start_socket_layer); }

string usockerrmsg(int code) {
    char text[256];
    // GNU strerror_r: returns the text, which may or may not be in text.
    const char* s = ::strerror_r(code, text, sizeof text);
    return string(s);
}

string sockerrtext(const char* op, int code) {
    string s(op);
    if (code != 0) {
        s += ": ";
        s += usockerrmsg(code);
    }
    return s;
}

bool psockwait(int socket, int timeout) {
    if (socket < 0) return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
    for (;;) {
        int wait = timeout;
        if (timeout > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{socket, POLLIN, 0};
        const int r = ::poll(&p, 1, timeout < 0 ? -1 : wait);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

namespace {

bool membership(int socket, ipaddress group, ipaddress iface, int option) {
    ip_mreq req{};
    req.imr_multiaddr.s_addr = group.ldata;
    req.imr_interface.s_addr = iface.ldata;
    return ::setsockopt(socket, IPPROTO_IP, option, &req, sizeof req) == 0;
}

}  // namespace

bool psockjoingroup(int socket, ipaddress group, ipaddress iface) {
    return membership(socket, group, iface, IP_ADD_MEMBERSHIP);
}

bool psockleavegroup(int socket, ipaddress group, ipaddress iface) {
    return membership(socket, group, iface, IP_DROP_MEMBERSHIP);
}

bool psockmcastif(int socket, ipaddress iface) {
    in_addr a{};
    a.s_addr = iface.ldata;
    return ::setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
}

bool psockdropsenders(int socket, const std::vector<ipaddress>& senders) {
    if (senders.size() > static_cast<std::size_t>(max_dropped_senders)) {
        errno = EINVAL;
        return false;
    }
    if (senders.empty()) {
        const int result = ::setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, nullptr, 0);
        return result == 0 || errno == ENOENT;  // none attached: nothing to remove
    }
    // A classic socket filter: load the IPv4 source address, compare it with
    // each sender (a match jumps to "drop"), else keep the whole datagram.
    const auto n = static_cast<unsigned>(senders.size());
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12));
    for (unsigned i = 0; i < n; ++i) {
        const auto to_drop = static_cast<uint8_t>(n - i);  // past the remaining tests and "keep"
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(senders[i].ldata), to_drop, 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // keep
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // drop
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace pt
