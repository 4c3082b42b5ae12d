#pragma once
// The process-wide side of the socket layer and the small socket helpers.
//
// Start of the socket layer: SIGPIPE is ignored for the whole process (when
// nobody installed a handler of their own), so a peer that hangs up while we
// write gives EPIPE instead of killing the server; every send also passes
// MSG_NOSIGNAL. It runs once, at load (a static object of this unit, linked
// with any socket class) and again, as a no-op, before the first socket is
// made. A failure (sigaction refused) is fatal 0xC0032 "WinSock
// initialization failure", the runtime's code and text for a socket layer
// that cannot start. There is no library to release at exit.
//
// Socket error texts: the operation's own text followed by the system's
// description of the errno, e.g. "Couldn't bind address: Address already in
// use"; errno values are never looked up in a table of another platform's
// numbers. The errno itself travels as the pt::estream code.
//
// Every socket is made with SOCK_CLOEXEC.
#include <cstddef>
#include <optional>
#include <vector>

#include "runtime/ipaddress.h"
#include "runtime/ipmask.h"
#include "runtime/string.h"

namespace pt {

// Starts the socket layer (see above); any number of calls, any thread.
void socket_lib_init();

// The system's description of a socket errno ("Connection refused").
string usockerrmsg(int code);

// op + ": " + usockerrmsg(code); op alone when code is 0.
string sockerrtext(const char* op, int code);

// Waits until the socket is readable (data, a pending connection, end of
// data or an error to collect). timeout in milliseconds, negative without
// limit, 0 only looks. False for a negative socket and on time-out.
bool psockwait(int socket, int timeout);

// Multicast membership of a datagram socket on one interface, given by one
// of its addresses (127.0.0.1 for loopback). False on failure, errno kept.
bool psockjoingroup(int socket, ipaddress group, ipaddress iface);
bool psockleavegroup(int socket, ipaddress group, ipaddress iface);

// The interface through which a datagram socket sends multicast datagrams.
// False on failure, errno kept.
bool psockmcastif(int socket, ipaddress iface);

// The bytes a socket's send buffer holds now (datagrams not yet sent, those
// that wait for a neighbour's link address among them) and the most it may
// hold (SO_SNDBUF), in the kernel's measure of both. False on failure,
// errno kept.
bool psocksendqueue(int socket, int& queued, int& size);

// Has the kernel keep, in the socket's error queue, what datagrams sent from
// this IPv4 datagram socket met on their way (IP_RECVERR: a host that no
// neighbour answers for, a closed port). The error of the last one is also
// reported once by the next send or receive on the socket (see
// async_socket_error). False on failure, errno kept.
bool psockrecverr(int socket);
// Reads the socket's error queue (psockrecverr) without waiting, `max`
// errors at most, and appends to `unreachable` the destination of each
// datagram that could not reach its host (EHOSTUNREACH) by the report of
// `reporter`: the address the datagrams leave from, whose own kernel
// reports a neighbour that never answered (a host of the network cannot
// send a report from an address of this computer: the kernel drops it;
// reports of other hosts are read and left out). Reading the queue also
// clears the error that the next send or receive would report. The number
// of errors read (0: none waited); -1 on failure, errno kept.
int psockunreachable(int socket, std::vector<ipaddress>& unreachable, int max, ipaddress reporter);
// Whether a send or receive on a datagram socket that failed with this
// errno reported an earlier datagram's fate (psockrecverr), not its own
// failure: ECONNREFUSED, EHOSTUNREACH, ENETUNREACH, EHOSTDOWN, EPROTO. The
// kernel reports it once; the call may be made again.
bool async_socket_error(int code);

// The most instructions of a classic socket filter (the kernel's limit).
constexpr int max_filter_length = 4096;
// Has the kernel drop, before they are queued on this IPv4 datagram socket,
// the datagrams of these sender addresses (a socket filter, replaced by the
// next call; an empty list removes it). A sender that floods the socket
// then takes none of its receive buffer from the others.
//
// The filter searches the senders joined into ranges of neighbouring
// addresses (a lone address costs about 1.25 instructions, a range of any
// length about 2.25) and, for lone addresses with two or more others in
// their block of 32, a bit set of the block (about 3.3 instructions for up
// to 32 senders); a datagram is tested in about 2 * log2(n) + 40 steps.
// The senders come most important first: the filter takes as many ranges
// and blocks as max_filter_length holds, those of the
// earliest senders first (with the senders next to them), and *taken (when
// given) tells how many addresses it drops; *leading (when given), how many
// senders at the head of the list it surely drops: those before the first
// one it leaves out (it may take some later ones with their neighbours,
// which *taken counts and *leading does not). A filter the kernel refuses
// for its size (ENOMEM: beyond the socket's option memory, optmem_max,
// which holds the old filter and the new one at once while it is replaced;
// 20 KiB on older kernels, about 2000 instructions for one filter) is
// tried again without the old one, then with half as many instructions of
// senders each time, down to none. True when the kernel drops the senders
// *taken counts now (and *leading those of the filter it took).
//
// A failure (a filter the kernel refuses, e.g. ENOMEM even without dropped
// senders; errno is that refusal's) never leaves an older filter in place:
// it is removed, and *cleared (when given) tells whether that worked. The
// kernel refuses the removal only of a locked filter (SO_LOCK_FILTER, which
// refuses any new one too) or on a socket that is none; only a new socket
// then drops nobody. *cleared is true after a success.
bool psockdropsenders(int socket, const std::vector<ipaddress>& senders, bool* cleared = nullptr,
                      std::size_t* taken = nullptr, std::size_t* leading = nullptr);

// The most address sets psockfiltersenders admits by. Sets whose mask is a
// prefix (10.1.0.0/16, single addresses) are joined into ranges of
// addresses and searched as the dropped senders are; the sets of each
// other mask (10.*.1.*) are a search of their own, two instructions more.
// The sets of an address list (whole-byte masks) take at most about 2600
// instructions, and the dropped senders the rest.
constexpr int max_admitted_sets = 1024;
// As psockdropsenders, and the kernel also drops, before they are queued,
// the datagrams of every sender outside the admitted sets (nullopt admits
// every sender; an empty list none); the admitted sets are never left out
// to make room. Without admitted sets and without dropped senders the
// filter is removed. More than max_admitted_sets sets (after duplicates
// are left out), or sets of so many masks that their test alone outgrows
// max_filter_length: EINVAL, with the same clean-up as any other failure.
bool psockfiltersenders(int socket, const std::optional<std::vector<ipmask>>& admitted,
                        const std::vector<ipaddress>& dropped, bool* cleared = nullptr, std::size_t* taken = nullptr,
                        std::size_t* leading = nullptr);

}  // namespace pt
