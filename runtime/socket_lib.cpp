#include "runtime/socket_lib.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>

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

bool psocksendqueue(int socket, int& queued, int& size) {
    int q = 0, sz = 0;
    socklen_t len = sizeof sz;
    if (::ioctl(socket, SIOCOUTQ, &q) != 0) return false;
    if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sz, &len) != 0) return false;
    queued = q;
    size = sz;
    return true;
}

namespace {

// Addresses a leaf of the filter's search tree compares one by one (its
// jumps, 8 bits wide, stay short).
constexpr std::size_t filter_leaf = 16;

// Appends the test of the sorted, distinct keys (IPv4 source addresses in
// host order, as the filter loads them): a leaf compares each key and ends
// with "keep" and "drop"; a larger set splits at its middle key, the upper
// half reached by a long jump (a 32-bit offset) past the lower half.
void append_search(std::vector<sock_filter>& code, const uint32_t* keys, std::size_t n) {
    if (n <= filter_leaf) {
        for (std::size_t i = 0; i < n; ++i) {
            // A match jumps past the remaining tests and "keep", to "drop".
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, keys[i], static_cast<uint8_t>(n - i), 0));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // keep
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // drop
        return;
    }
    const std::size_t mid = n / 2;
    const std::size_t test = code.size();
    // At or above the middle key: the next instruction, the jump to the
    // upper half; below it: past that jump, to the lower half.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, keys[mid], 0, 1));
    code.push_back(BPF_STMT(BPF_JMP | BPF_JA, 0));
    append_search(code, keys, mid);
    code[test + 1].k = static_cast<uint32_t>(code.size() - (test + 2));
    append_search(code, keys + mid, n - mid);
}

bool detach_filter(int socket) {
    // The kernel wants an int-sized value, which it does not read.
    const int unused = 0;
    return ::setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 ||
           errno == ENOENT;  // none attached: nothing to remove
}

// Appends the test of the admitted sets, (mask, value) pairs in host order,
// sorted and distinct, on the source address in A: a sender in none of them
// is dropped; the others go on with the source address in A again. False
// when nobody goes on (no set: the program ends here).
bool append_admitted(std::vector<sock_filter>& code, const std::vector<std::pair<uint32_t, uint32_t>>& sets) {
    if (sets.empty()) {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
        return false;
    }
    code.push_back(BPF_STMT(BPF_MISC | BPF_TAX, 0));  // X: the source address
    std::vector<std::size_t> to_admit;
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const uint32_t mask = sets[i].first;
        if (i == 0 || mask != sets[i - 1].first) {
            // A group of sets with one mask: A = source & mask, then a test
            // of each value.
            if (i != 0) code.push_back(BPF_STMT(BPF_MISC | BPF_TXA, 0));
            if (mask != 0xffffffffu) code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask));
        }
        to_admit.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, sets[i].second, 0, 0));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));  // in no set: drop
    const std::size_t admit = code.size();
    code.push_back(BPF_STMT(BPF_MISC | BPF_TXA, 0));
    // Within the 8-bit reach of a jump: max_admitted_sets tests and at most
    // two instructions for each of the 16 byte masks.
    for (std::size_t at : to_admit) code[at].jt = static_cast<uint8_t>(admit - (at + 1));
    return true;
}

}  // namespace

bool psockdropsenders(int socket, const std::vector<ipaddress>& senders, bool* cleared) {
    return psockfiltersenders(socket, std::nullopt, senders, cleared);
}

bool psockfiltersenders(int socket, const std::optional<std::vector<ipmask>>& admitted,
                        const std::vector<ipaddress>& dropped, bool* cleared) {
    bool ignored = false;
    if (cleared == nullptr) cleared = &ignored;
    if (!admitted && dropped.empty()) {
        *cleared = detach_filter(socket);
        return *cleared;
    }
    std::vector<std::pair<uint32_t, uint32_t>> sets;
    if (admitted) {
        sets.reserve(admitted->size());
        for (const ipmask& m : *admitted) {
            const uint32_t mask = ntohl(m.mask.ldata);
            sets.emplace_back(mask, ntohl(m.value.ldata) & mask);
        }
        std::sort(sets.begin(), sets.end());
        sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
    }
    int refusal = EINVAL;
    if (dropped.size() <= static_cast<std::size_t>(max_dropped_senders) &&
        sets.size() <= static_cast<std::size_t>(max_admitted_sets)) {
        std::vector<uint32_t> keys;
        keys.reserve(dropped.size());
        for (const ipaddress& a : dropped) keys.push_back(ntohl(a.ldata));
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        // Load the IPv4 source address, test it against the admitted sets,
        // then search it among the dropped senders.
        std::vector<sock_filter> code;
        code.reserve(keys.size() + keys.size() / 4 + 2 * sets.size() + 40);
        code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12));
        if (admitted && !append_admitted(code, sets)) {
            // Nobody is admitted: the end.
        } else if (keys.empty()) {
            code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // keep
        } else {
            append_search(code, keys.data(), keys.size());
        }
        sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
        if (::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) {
            *cleared = true;
            return true;
        }
        refusal = errno;
    }
    // The old filter would go on dropping senders that may be welcome now.
    *cleared = detach_filter(socket);
    errno = refusal;
    return false;
}

}  // namespace pt
