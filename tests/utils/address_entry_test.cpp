// The one reading of an allowed-address entry and list, and the mask-keyed
// address set the SSDP listener checks senders against.
#include "utils/address_entry.h"

#include <arpa/inet.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/ipmask_set.h"

namespace {

// Turns a dotted quad into a pt::ipaddress by way of inet_pton's network-order s_addr. The result
// of inet_pton is not checked, so only valid literals are passed in.
pt::ipaddress ip(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return pt::ipaddress(a.s_addr);
}

using kind = address_entry::kind;

}  // namespace

TEST(AddressEntry, ReadsEachFormAndNothingElse) {
    struct {
        const char* text;
        kind what;
        const char* value;  // pattern: value and mask
        const char* mask;
    } cases[] = {
        {"*", kind::any, "", ""},
        {"*.*.*.*", kind::any, "", ""},
        {"localhost", kind::localhost, "", ""},
        {"LocalHost", kind::localhost, "", ""},
        {" subnet\t", kind::subnet, "", ""},
        {"SUBNET", kind::subnet, "", ""},
        {"192.168.1.*", kind::pattern, "192.168.1.0", "255.255.255.0"},
        {"10.*.*.5", kind::pattern, "10.0.0.5", "255.0.0.255"},
        {"  10.99.0.2 ", kind::pattern, "10.99.0.2", "255.255.255.255"},
        {"010.001.000.255", kind::pattern, "10.1.0.255", "255.255.255.255"},
        // Typing mistakes read as nothing, never as something near them.
        {"10.99.O.2", kind::unreadable, "", ""},
        {"10.99.0.1x", kind::unreadable, "", ""},
        {"12x.0.0.1", kind::unreadable, "", ""},
        {"10.*.*", kind::unreadable, "", ""},
        {"10.0.0.1.5", kind::unreadable, "", ""},
        {"192.168..1", kind::unreadable, "", ""},
        {".1.2.3", kind::unreadable, "", ""},
        {"1.2.3.", kind::unreadable, "", ""},
        {"1.2.3.256", kind::unreadable, "", ""},
        {"1.2.3.0012", kind::unreadable, "", ""},
        {"1.2.3.-1", kind::unreadable, "", ""},
        {"1.2.3.+1", kind::unreadable, "", ""},
        {"1.2. 3.4", kind::unreadable, "", ""},
        {"1.2.3.1*", kind::unreadable, "", ""},
        {"10.0.0.0/8", kind::unreadable, "", ""},
        {"local host", kind::unreadable, "", ""},
        {"", kind::unreadable, "", ""},
        {"   ", kind::unreadable, "", ""},
        {"**", kind::unreadable, "", ""},
    };
    // The cases pin down these rules. Up to three digits per byte read as decimal, so "010" is 10
    // while "0012" is unreadable. Outer blanks are dropped but inner ones are not. The words
    // ignore case. SCOPED_TRACE names the failing text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const address_entry e = address_entry::read(c.text);
        EXPECT_EQ(e.what, c.what);
        // readable() must agree with the kind in every case, not only the unreadable ones.
        EXPECT_EQ(e.readable(), c.what != kind::unreadable);
        if (c.what == kind::pattern) {
            EXPECT_EQ(e.pattern.value.ldata, ip(c.value).ldata);
            EXPECT_EQ(e.pattern.mask.ldata, ip(c.mask).ldata);
        }
    }
    // Bounded before it is looked at.
    EXPECT_FALSE(address_entry::read(std::string(address_entry::max_length + 1, ' ') + "*").readable());
}

// An empty list sets any and has no entries. A list with no readable entry gets a single localhost
// entry and none_readable. Otherwise the unreadable texts are kept in order in unreadable, and
// only readable texts become entries. Either * form sets any and also stays as an entry of kind
// any.
TEST(AddressEntry, AListWithoutAReadableEntryAdmitsThisComputerAlone) {
    struct {
        string_list list;
        bool any;
        std::vector<kind> entries;
        string_list unreadable;
        bool none_readable;
    } cases[] = {
        {{}, true, {}, {}, false},
        {{"10.99.O.2"}, false, {kind::localhost}, {"10.99.O.2"}, true},
        {{"10.99.O.2", "garbage"}, false, {kind::localhost}, {"10.99.O.2", "garbage"}, true},
        {{"10.99.O.2", "10.1.2.*"}, false, {kind::pattern}, {"10.99.O.2"}, false},
        {{"subnet", "*"}, true, {kind::subnet, kind::any}, {}, false},
        {{"x", "*.*.*.*"}, true, {kind::any}, {"x"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(str_utils::join(c.list, ";"));
        const address_list read = read_address_list(c.list);
        EXPECT_EQ(read.any, c.any);
        std::vector<kind> kinds;
        for (const address_entry& e : read.entries) kinds.push_back(e.what);
        EXPECT_EQ(kinds, c.entries);
        EXPECT_EQ(read.unreadable, c.unreadable);
        EXPECT_EQ(read.none_readable, c.none_readable);
    }
}

// The set holds exactly the addresses one of its masks holds, over
// generated sets of whole-byte masks (as lists make them) and of any mask.
TEST(IpmaskSet, HoldsWhatOneOfItsSetsHolds) {
    EXPECT_FALSE(ipmask_set().contains(ip("10.0.0.1")));
    EXPECT_TRUE(ipmask_set({{ip("0.0.0.0"), ip("0.0.0.0")}}).contains(ip("203.0.113.9")));
    // A fixed seed makes every run draw the same sets.
    std::mt19937 random(11);
    auto byte = [&] { return static_cast<uint8_t>(random() % 4); };  // few values: many hits
    for (int round = 0; round < 300; ++round) {
        std::vector<pt::ipmask> sets;
        // Counts run from 0 to 699, so empty sets are drawn as well.
        const int count = static_cast<int>(random() % 700);
        for (int i = 0; i < count; ++i) {
            pt::ipmask m;
            for (int b = 0; b < 4; ++b) {
                m.value.data[b] = byte();
                // Even rounds use only whole-byte masks, 255 or 0; odd rounds use any byte.
                m.mask.data[b] = round % 2 ? static_cast<uint8_t>(random()) : (random() % 2 ? 255 : 0);
            }
            sets.push_back(m);
        }
        const ipmask_set set(sets);
        for (int a = 0; a < 50; ++a) {
            pt::ipaddress address(0u);
            for (int b = 0; b < 4; ++b) address.data[b] = byte();
            bool held = false;
            // The reference answer is a plain scan over every mask.
            for (const pt::ipmask& m : sets) held = held || m.matches(address);
            // ASSERT stops at the first mismatch and reports its round.
            ASSERT_EQ(set.contains(address), held) << round;
        }
    }
}
