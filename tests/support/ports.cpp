#include "tests/support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace kr_test {

namespace {

// Ports are handed out from blocks of this many, each block claimed by one
// test process for its whole life.
constexpr int block_ports = 64;

// The first and last port of a range.
struct port_range {
    int first = 0;
    int last = -1;
    int size() const { return last - first + 1; }
};

// The ports the kernel never picks by itself in this network namespace: not
// for a socket bound to port 0, nor as the source port of a connection.
// 20000-29999 lies below its range as set by default, and clear of the
// ports that servers in tests and benches bind by themselves (the first
// free of a range: up to 9999 by default, 18000-19999, 30000-39999). Where
// the kernel's range is set otherwise, the part of it outside that range.
port_range unpicked_ports() {
    int low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        std::fclose(f);
    }
    port_range ours{20000, 29999};
    if (low <= ours.last && high >= ours.first) {
        const port_range below{ours.first, low - 1};
        const port_range above{high + 1, ours.last};
        ours = below.size() >= above.size() ? below : above;
        if (ours.size() < block_ports) ours = {std::max(high + 1, 40000), 65535};
    }
    return ours;
}

// Whether the port is free for TCP and UDP on every address now: bound
// without SO_REUSEADDR (so that a connection of an earlier process still in
// TIME_WAIT there counts as taken), then let go. A socket that was bound and
// never connected leaves nothing behind.
bool bindable(int port) {
    for (const int type : {SOCK_STREAM, SOCK_DGRAM}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        ::close(fd);
        if (!ok) return false;
    }
    return true;
}

// The blocks of ports this process holds, and the next port it gives out.
// A block is claimed by binding an abstract Unix socket named after it:
// names of that kind belong to the network namespace, as the ports do, so
// the test processes of one run (ctest -j, in one namespace) exclude each
// other, and the claim ends with the process whatever way it ends.
class port_claims {
public:
    // `count` ports in a row, each free now and given to nobody else while
    // this process lives; the first of them.
    int take(int count) {
        std::lock_guard<std::mutex> guard(lock_);
        if (count < 1 || count > block_ports) throw std::runtime_error("cannot pick that many ports in a row");
        for (int tries = 0; tries < 4 * range_.size(); ++tries) {
            if (next_ + count - 1 > block_last_ && !claim_block()) break;
            const int first = next_;
            bool all_free = true;
            while (next_ < first + count) {
                if (!bindable(next_++)) {
                    all_free = false;
                    break;
                }
            }
            if (all_free) return first;
        }
        throw std::runtime_error("cannot pick a free port");
    }

private:
    bool claim_block() {
        const int blocks = range_.size() / block_ports;
        if (blocks < 1) return false;
        // Each process starts at a block of its own, so that processes
        // seldom try the same ones.
        if (cursor_ < 0) cursor_ = static_cast<int>(static_cast<unsigned>(::getpid()) % static_cast<unsigned>(blocks));
        for (int i = 0; i < blocks; ++i) {
            const int block = cursor_;
            cursor_ = (cursor_ + 1) % blocks;
            const int first = range_.first + block * block_ports;
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) return false;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            const std::string name = "kr-test-ports-" + std::to_string(first);
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
                ::close(fd);
                continue;  // another process of the run holds it
            }
            held_.push_back(fd);  // kept open while the process lives
            next_ = first;
            block_last_ = first + block_ports - 1;
            return true;
        }
        return false;
    }

    std::mutex lock_;
    const port_range range_ = unpicked_ports();
    std::vector<int> held_;
    int cursor_ = -1;  // the next block to try
    int next_ = 0;
    int block_last_ = -1;
};

port_claims& claims() {
    static port_claims* all = new port_claims;  // lives as long as the process
    return *all;
}

}  // namespace

uint16_t free_port() { return static_cast<uint16_t>(claims().take(1)); }

uint16_t free_ports_in_a_row(int count) { return static_cast<uint16_t>(claims().take(count)); }

std::vector<std::string> free_ports(int count) {
    std::vector<std::string> ports;
    for (int i = 0; i < count; ++i) ports.push_back(std::to_string(free_port()));
    return ports;
}

int listen_loopback(uint16_t* port, int backlog) { return listen_on("127.0.0.1", port, backlog); }

int listen_on(const std::string& address, uint16_t* port, int backlog) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *port = ntohs(addr.sin_port);
    return fd;
}

void send_all(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace kr_test
