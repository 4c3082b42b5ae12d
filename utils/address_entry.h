#pragma once
// address_entry: one entry of a list of allowed addresses, as every part of
// the server reads it (the settings' check of a posted list, the warning at
// load, the HTTP servers' access check and the SSDP listener's filter):
//   "*"          every address;
//   "localhost"  (any case) loopback and the addresses of this computer;
//   "subnet"     (any case) loopback and the addresses whose first three
//                numbers equal those of an address of this computer;
//   "a.b.c.d"    four parts separated by dots, each "*" or a decimal number
//                of one to three digits from 0 to 255 ("192.168.1.*",
//                "010" is 10).
// Blanks (spaces and tabs) around the entry are no part of it. Anything
// else ("10.99.O.2", "10.99.0.1x", "10.*.*", "1.2.3.256", "") cannot be
// read: it matches no address.
//
// A list is read entry by entry (read_address_list). An empty list admits
// every address. A list none of whose entries can be read admits this
// computer alone, as "localhost" does: a typing mistake in the file then
// shuts out the network, never the owner, who can mend the list in the
// web interface from this computer.
#include <string>
#include <vector>

#include "runtime/ipmask.h"
#include "utils/str_utils.h"

struct address_entry {
    enum class kind { unreadable, any, localhost, subnet, pattern };

    kind what = kind::unreadable;
    // kind::pattern: the addresses it matches (each byte of the mask 0 or
    // 255: "10.*.*.5" is 10.0.0.5 under 255.0.0.255).
    pt::ipmask pattern;

    bool readable() const { return what != kind::unreadable; }

    // Longest entry read; a longer one is unreadable.
    static constexpr std::size_t max_length = 64;
    static address_entry read(const std::string& text);
};

struct address_list {
    // Every address (an empty list, "*" or "*.*.*.*").
    bool any = false;
    // Every address of either family, IPv6 too: an empty list or "*" (a
    // dotted pattern, "*.*.*.*" included, speaks of IPv4 only).
    bool any_family = false;
    // The readable entries, in the list's order ("localhost" alone when the
    // list has entries but none reads).
    std::vector<address_entry> entries;
    // The entries that cannot be read, as the list has them.
    string_list unreadable;
    // The list had entries and none could be read.
    bool none_readable = false;
};

address_list read_address_list(const string_list& list);
