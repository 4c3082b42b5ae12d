#include "runtime/socket_lib.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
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

bool psockrecverr(int socket) {
    const int on = 1;
    return ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
}

int psockunreachable(int socket, std::vector<ipaddress>& unreachable, int max, ipaddress reporter) {
    int count = 0;
    while (count < max) {
        sockaddr_in to{};
        char payload[64];  // the start of the datagram: not needed
        iovec part{payload, sizeof payload};
        alignas(cmsghdr) char control[512];
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(socket, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return -1;
        }
        ++count;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
            sock_extended_err e{};
            std::memcpy(&e, CMSG_DATA(c), sizeof e);
            sockaddr_in by{};
            if (c->cmsg_len >= CMSG_LEN(sizeof e + sizeof by)) std::memcpy(&by, CMSG_DATA(c) + sizeof e, sizeof by);
            if (e.ee_errno == EHOSTUNREACH && to.sin_family == AF_INET && by.sin_family == AF_INET &&
                by.sin_addr.s_addr == reporter.ldata) {
                unreachable.emplace_back(to.sin_addr.s_addr);
            }
        }
    }
    return count;
}

bool async_socket_error(int code) {
    return code == ECONNREFUSED || code == EHOSTUNREACH || code == ENETUNREACH || code == EHOSTDOWN || code == EPROTO;
}

namespace {

// Ranges a leaf of a search compares one by one (its jumps, 8 bits wide,
// stay short).
constexpr std::size_t filter_leaf = 16;

// A range of keys (IPv4 source addresses in host order, as the filter loads
// them, or their bits under a mask), lo to hi, both included.
struct key_range {
    uint32_t lo;
    uint32_t hi;
};

// The instruction that ends a leaf of a search when the key is in none of
// its ranges, the one when it is in one, and where the jumps among them are
// kept that are aimed later (null: none).
struct search_ends {
    sock_filter miss;
    sock_filter match;
    std::vector<std::size_t>* miss_jumps = nullptr;
    std::vector<std::size_t>* match_jumps = nullptr;
};

// Appends the search of the key in A among the sorted, disjoint ranges: a
// leaf tests each range (a single key in one instruction, a longer range in
// two) and ends with the miss and match instructions; a larger set splits
// at its middle range, the upper half reached by a long jump (a 32-bit
// offset) past the lower half. A is left as it is.
void append_ranges(std::vector<sock_filter>& code, const key_range* r, std::size_t n, const search_ends& ends) {
    if (n <= filter_leaf) {
        std::vector<std::size_t> to_match;
        for (std::size_t i = 0; i < n; ++i) {
            if (r[i].lo == r[i].hi) {
                to_match.push_back(code.size());
                code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, r[i].lo, 0, 0));
            } else {
                // Below lo: the next range; above hi: the next range; else
                // a match.
                code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, r[i].lo, 0, 1));
                to_match.push_back(code.size());
                code.push_back(BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, r[i].hi, 0, 0));
            }
        }
        if (ends.miss_jumps != nullptr) ends.miss_jumps->push_back(code.size());
        code.push_back(ends.miss);
        const std::size_t match = code.size();
        if (ends.match_jumps != nullptr) ends.match_jumps->push_back(code.size());
        code.push_back(ends.match);
        for (std::size_t at : to_match) {
            const auto offset = static_cast<uint8_t>(match - (at + 1));
            if (code[at].code == (BPF_JMP | BPF_JEQ | BPF_K)) {
                code[at].jt = offset;
            } else {
                code[at].jf = offset;
            }
        }
        return;
    }
    const std::size_t mid = n / 2;
    const std::size_t test = code.size();
    // At or above the middle range's start: the next instruction, the jump
    // to the upper half; below it: past that jump, to the lower half.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, r[mid].lo, 0, 1));
    code.push_back(BPF_STMT(BPF_JMP | BPF_JA, 0));
    append_ranges(code, r, mid, ends);
    code[test + 1].k = static_cast<uint32_t>(code.size() - (test + 2));
    append_ranges(code, r + mid, n - mid, ends);
}

// The leaves of a search of n ranges (n > 0).
std::size_t leaf_count(std::size_t n) { return n <= filter_leaf ? 1 : leaf_count(n / 2) + leaf_count(n - n / 2); }

// The instructions of a search of n ranges (n > 0) that cost `cost` in all
// (one for a single key, two for a longer range): two more for each leaf
// and for each split.
std::size_t ranges_length(std::size_t cost, std::size_t n) { return cost + 4 * leaf_count(n) - 2; }

// Sorts the ranges and joins those that overlap or touch.
void join_ranges(std::vector<key_range>& r) {
    std::sort(r.begin(), r.end(), [](const key_range& a, const key_range& b) { return a.lo < b.lo; });
    std::size_t out = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (out > 0 && (r[out - 1].hi == UINT32_MAX || r[i].lo <= r[out - 1].hi + 1)) {
            r[out - 1].hi = std::max(r[out - 1].hi, r[i].hi);
        } else {
            r[out++] = r[i];
        }
    }
    r.resize(out);
}

// Points the jumps (JA) recorded at `jumps` to the next instruction to come.
void aim_here(std::vector<sock_filter>& code, std::vector<std::size_t>& jumps) {
    for (std::size_t at : jumps) code[at].k = static_cast<uint32_t>(code.size() - (at + 1));
    jumps.clear();
}

bool detach_filter(int socket) {
    // The kernel wants an int-sized value, which it does not read.
    const int unused = 0;
    return ::setsockopt(socket, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused) == 0 ||
           errno == ENOENT;  // none attached: nothing to remove
}

// Appends the test of the admitted sets on the source address in A: a
// sender in none of them is dropped; the others go on with the source
// address in A again. Sets whose mask is a prefix are one search of
// address ranges; those of each other mask a search of their values under
// it. False when nobody goes on (no set: the program ends here).
bool append_admitted(std::vector<sock_filter>& code, const std::vector<ipmask>& admitted) {
    std::vector<key_range> prefixed;
    // Mask, value under it; sorted by mask.
    std::vector<std::pair<uint32_t, uint32_t>> masked;
    for (const ipmask& m : admitted) {
        const uint32_t mask = ntohl(m.mask.ldata);
        const uint32_t value = ntohl(m.value.ldata) & mask;
        if ((~mask & (~mask + 1)) == 0) {
            prefixed.push_back({value, value | ~mask});
        } else {
            masked.emplace_back(mask, value);
        }
    }
    if (prefixed.empty() && masked.empty()) {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
        return false;
    }
    join_ranges(prefixed);
    std::sort(masked.begin(), masked.end());
    masked.erase(std::unique(masked.begin(), masked.end()), masked.end());

    code.push_back(BPF_STMT(BPF_MISC | BPF_TAX, 0));  // X: the source address
    std::vector<std::size_t> to_admit, to_next;
    const search_ends ends{BPF_STMT(BPF_JMP | BPF_JA, 0), BPF_STMT(BPF_JMP | BPF_JA, 0), &to_next, &to_admit};
    if (!prefixed.empty()) append_ranges(code, prefixed.data(), prefixed.size(), ends);
    for (std::size_t i = 0; i < masked.size();) {
        const uint32_t mask = masked[i].first;
        std::vector<key_range> values;
        for (; i < masked.size() && masked[i].first == mask; ++i)
            values.push_back({masked[i].second, masked[i].second});
        join_ranges(values);
        aim_here(code, to_next);
        // A = source & mask.
        code.push_back(BPF_STMT(BPF_MISC | BPF_TXA, 0));
        code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask));
        append_ranges(code, values.data(), values.size(), ends);
    }
    aim_here(code, to_next);
    code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));  // in no set: drop
    aim_here(code, to_admit);
    code.push_back(BPF_STMT(BPF_MISC | BPF_TXA, 0));
    return true;
}

// A block of 32 neighbouring addresses (the address >> 5) and which of
// them are dropped (bit a & 31).
struct key_block {
    uint32_t key;
    uint32_t bits;
};

// Blocks a leaf of the block search compares one by one.
constexpr std::size_t block_leaf = 16;

// The leaves of a search of n blocks (n > 0).
std::size_t block_leaf_count(std::size_t n) {
    return n <= block_leaf ? 1 : block_leaf_count(n / 2) + block_leaf_count(n - n / 2);
}

// The instructions of the block search of n blocks (n > 0), with the eight
// that compute its key and bit: three for each block, five more for each
// leaf and two for each split.
std::size_t blocks_length(std::size_t n) { return 8 + 3 * n + 5 * block_leaf_count(n) - 2; }

// Appends the search of the block key in A (bit in X) among the sorted
// blocks: a leaf compares the key with each of its blocks; the block found
// tests the bit against its own, and drops the sender when it is set.
void append_blocks(std::vector<sock_filter>& code, const key_block* b, std::size_t n) {
    if (n <= block_leaf) {
        const std::size_t first = code.size();
        for (std::size_t i = 0; i < n; ++i) code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, b[i].key, 0, 0));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // in no block: keep
        const std::size_t drop = code.size() + 2 * n;
        for (std::size_t i = 0; i < n; ++i) {
            code[first + i].jt = static_cast<uint8_t>(code.size() - (first + i + 1));
            code.push_back(BPF_STMT(BPF_MISC | BPF_TXA, 0));
            code.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, b[i].bits, static_cast<uint8_t>(drop - code.size() - 1),
                                    static_cast<uint8_t>(drop - code.size())));
        }
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // drop
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // keep
        return;
    }
    const std::size_t mid = n / 2;
    const std::size_t test = code.size();
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, b[mid].key, 0, 1));
    code.push_back(BPF_STMT(BPF_JMP | BPF_JA, 0));
    append_blocks(code, b, mid);
    code[test + 1].k = static_cast<uint32_t>(code.size() - (test + 2));
    append_blocks(code, b + mid, n - mid);
}

// The dropped senders, each a range of neighbouring addresses or, for
// lone addresses with at least two others in their block of 32, a block;
// with each the earliest place in the list of one of its senders.
struct dropped_item {
    bool block;
    key_range range;
    key_block bits;
    std::size_t rank;
};

std::vector<dropped_item> dropped_items(const std::vector<ipaddress>& dropped) {
    std::vector<std::pair<uint32_t, std::size_t>> keys;
    keys.reserve(dropped.size());
    for (std::size_t i = 0; i < dropped.size(); ++i) keys.emplace_back(ntohl(dropped[i].ldata), i);
    std::sort(keys.begin(), keys.end());
    std::vector<std::pair<key_range, std::size_t>> ranges;
    for (const auto& k : keys) {
        if (!ranges.empty() && ranges.back().first.hi != UINT32_MAX && k.first <= ranges.back().first.hi + 1) {
            ranges.back().first.hi = k.first;
            ranges.back().second = std::min(ranges.back().second, k.second);
        } else {
            ranges.push_back({{k.first, k.first}, k.second});
        }
    }
    std::vector<dropped_item> out;
    out.reserve(ranges.size());
    for (std::size_t i = 0; i < ranges.size();) {
        // The ranges that start in one block (they follow each other, being
        // sorted): its lone addresses make one block item when there are
        // three or more of them, whatever runs lie between them; the runs
        // stay ranges.
        const uint32_t key = ranges[i].first.lo >> 5;
        std::size_t end = i;
        std::size_t lone = 0;
        for (; end < ranges.size() && ranges[end].first.lo >> 5 == key; ++end) {
            if (ranges[end].first.lo == ranges[end].first.hi) ++lone;
        }
        dropped_item block{true, {}, {key, 0}, SIZE_MAX};
        for (; i < end; ++i) {
            const bool alone = ranges[i].first.lo == ranges[i].first.hi;
            if (lone >= 3 && alone) {
                block.bits.bits |= 1u << (ranges[i].first.lo & 31);
                block.rank = std::min(block.rank, ranges[i].second);
            } else {
                out.push_back({false, ranges[i].first, {}, ranges[i].second});
            }
        }
        if (lone >= 3) out.push_back(block);
    }
    return out;
}

// The dropped senders that a program part of at most `room` instructions
// holds, those of the earliest places first: ranges and blocks, each
// sorted; `taken`: the addresses they hold; `leading`: how many senders at
// the head of the list (of `listed`) they all hold, up to the place of the
// first one left out.
void items_within(const std::vector<dropped_item>& all, std::size_t listed, std::size_t room,
                  std::vector<key_range>& ranges, std::vector<key_block>& blocks, std::size_t& taken,
                  std::size_t& leading) {
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return all[a].rank < all[b].rank; });
    // For the first n items: the cost of the ranges, their number, the
    // number of blocks. The length grows with n: the largest n that fits is
    // searched for.
    std::vector<std::size_t> cost(order.size() + 1, 0), count(order.size() + 1, 0), block_count(order.size() + 1, 0);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const dropped_item& item = all[order[i]];
        cost[i + 1] = cost[i] + (item.block ? 0 : item.range.lo == item.range.hi ? 1 : 2);
        count[i + 1] = count[i] + (item.block ? 0 : 1);
        block_count[i + 1] = block_count[i] + (item.block ? 1 : 0);
    }
    auto length = [&](std::size_t n) {
        if (n == 0) return std::size_t{1};
        return (count[n] > 0 ? ranges_length(cost[n], count[n]) : 0) +
               (block_count[n] > 0 ? blocks_length(block_count[n]) : 0);
    };
    std::size_t low = 0, high = order.size();
    while (low < high) {
        const std::size_t n = (low + high + 1) / 2;
        if (length(n) <= room) {
            low = n;
        } else {
            high = n - 1;
        }
    }
    // The places of the items' senders are theirs alone: every sender
    // before the earliest of the first item left out is in an item taken.
    leading = low < order.size() ? all[order[low]].rank : listed;
    std::vector<bool> chosen(all.size(), false);
    for (std::size_t i = 0; i < low; ++i) chosen[order[i]] = true;
    ranges.clear();
    blocks.clear();
    taken = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!chosen[i]) continue;
        if (all[i].block) {
            blocks.push_back(all[i].bits);
            taken += static_cast<std::size_t>(__builtin_popcount(all[i].bits.bits));
        } else {
            ranges.push_back(all[i].range);
            taken += static_cast<std::size_t>(all[i].range.hi - all[i].range.lo) + 1;
        }
    }
}

// Appends the test of the source address in A against the dropped
// senders: those in a range or a block are dropped, the others kept.
void append_dropped(std::vector<sock_filter>& code, const std::vector<key_range>& ranges,
                    const std::vector<key_block>& blocks) {
    if (ranges.empty() && blocks.empty()) {
        code.push_back(BPF_STMT(BPF_RET | BPF_K, 0xffffffffu));  // keep
        return;
    }
    std::vector<std::size_t> to_blocks;
    if (!ranges.empty()) {
        const sock_filter keep = BPF_STMT(BPF_RET | BPF_K, 0xffffffffu);
        const sock_filter on = BPF_STMT(BPF_JMP | BPF_JA, 0);
        append_ranges(code, ranges.data(), ranges.size(),
                      search_ends{blocks.empty() ? keep : on, BPF_STMT(BPF_RET | BPF_K, 0),
                                  blocks.empty() ? nullptr : &to_blocks, nullptr});
    }
    if (blocks.empty()) return;
    aim_here(code, to_blocks);
    // X = 1 << (source & 31), A = source >> 5.
    code.push_back(BPF_STMT(BPF_ST, 0));
    code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 31));
    code.push_back(BPF_STMT(BPF_MISC | BPF_TAX, 0));
    code.push_back(BPF_STMT(BPF_LD | BPF_IMM, 1));
    code.push_back(BPF_STMT(BPF_ALU | BPF_LSH | BPF_X, 0));
    code.push_back(BPF_STMT(BPF_MISC | BPF_TAX, 0));
    code.push_back(BPF_STMT(BPF_LD | BPF_MEM, 0));
    code.push_back(BPF_STMT(BPF_ALU | BPF_RSH | BPF_K, 5));
    append_blocks(code, blocks.data(), blocks.size());
}

}  // namespace

bool psockdropsenders(int socket, const std::vector<ipaddress>& senders, bool* cleared, std::size_t* taken,
                      std::size_t* leading) {
    return psockfiltersenders(socket, std::nullopt, senders, cleared, taken, leading);
}

bool psockfiltersenders(int socket, const std::optional<std::vector<ipmask>>& admitted,
                        const std::vector<ipaddress>& dropped, bool* cleared, std::size_t* taken,
                        std::size_t* leading) {
    bool ignored = false;
    std::size_t ignored_count = 0, ignored_leading = 0;
    if (cleared == nullptr) cleared = &ignored;
    if (taken == nullptr) taken = &ignored_count;
    if (leading == nullptr) leading = &ignored_leading;
    *taken = 0;
    *leading = 0;
    if (!admitted && dropped.empty()) {
        *cleared = detach_filter(socket);
        return *cleared;
    }
    int refusal = EINVAL;
    // Load the IPv4 source address and test it against the admitted sets.
    std::vector<sock_filter> head;
    head.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<uint32_t>(SKF_NET_OFF) + 12));
    bool goes_on = true;
    std::size_t distinct_sets = 0;
    if (admitted) {
        std::vector<ipmask> sets = *admitted;
        for (ipmask& m : sets) m.value.ldata &= m.mask.ldata;
        std::sort(sets.begin(), sets.end(), [](const ipmask& a, const ipmask& b) {
            return a.mask.ldata != b.mask.ldata ? a.mask.ldata < b.mask.ldata : a.value.ldata < b.value.ldata;
        });
        sets.erase(std::unique(sets.begin(), sets.end()), sets.end());
        distinct_sets = sets.size();
        if (distinct_sets <= static_cast<std::size_t>(max_admitted_sets)) goes_on = append_admitted(head, sets);
    }
    // One instruction for the end of a program without dropped senders.
    if (distinct_sets <= static_cast<std::size_t>(max_admitted_sets) &&
        head.size() + 1 <= static_cast<std::size_t>(max_filter_length)) {
        const std::vector<dropped_item> items = goes_on ? dropped_items(dropped) : std::vector<dropped_item>();
        std::size_t room = static_cast<std::size_t>(max_filter_length) - head.size();
        bool detached = false;
        std::vector<key_range> ranges;
        std::vector<key_block> blocks;
        for (;;) {
            std::size_t count = 0, first = 0;
            items_within(items, goes_on ? dropped.size() : 0, room, ranges, blocks, count, first);
            std::vector<sock_filter> code = head;
            // Without anybody admitted, the end.
            if (goes_on) append_dropped(code, ranges, blocks);
            sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
            if (::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0) {
                *cleared = true;
                *taken = count;
                *leading = first;
                return true;
            }
            refusal = errno;
            if (refusal != ENOMEM) break;
            // Beyond the socket's option memory, which holds the old filter
            // and the new one at once while it is replaced: without the old
            // one, then with ever fewer dropped senders.
            if (!detached) {
                detached = true;
                if (!detach_filter(socket)) {
                    *cleared = false;
                    errno = refusal;
                    return false;
                }
                continue;
            }
            if (ranges.empty() && blocks.empty()) break;
            room = std::min(room, code.size() - head.size()) / 2;
        }
    }
    // The old filter would go on dropping senders that may be welcome now.
    *cleared = detach_filter(socket);
    errno = refusal;
    return false;
}

}  // namespace pt
