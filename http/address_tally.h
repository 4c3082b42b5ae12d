#pragma once
// address_tally: how many of some connections each client address holds,
// counted again at every choice of which lingering connection makes room
// (http/linger_policy.h). It keeps its memory between counts, so that a
// count allocates nothing once the tally has held as many connections:
// under a flood that makes room for every new connection, each choice
// costs a pass and a sort, never the heap.
//
//   tally.clear(); for (...) tally.add(client); tally.settle();
//   tally.of(client), tally.most()
//
// One thread at a time (its owner's).
#include <cstdint>
#include <vector>

class address_tally {
public:
    void clear() { addresses_.clear(); }
    void add(uint32_t client) { addresses_.push_back(client); }
    // After the adds, before the counts are read.
    void settle();
    // The connections of the address counted (0: none).
    int of(uint32_t client) const;
    // The most of any address (0: none counted).
    int most() const { return most_; }

private:
    std::vector<uint32_t> addresses_;  // sorted once settled
    int most_ = 0;
};
