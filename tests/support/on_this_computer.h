#pragma once
// A fixture run on a computer with a network address besides loopback, as
// at home: the test moves into a network namespace of its own
// (own_network_namespace: this computer is 10.99.0.1, and more_addresses()
// names other hosts of the segment) before the fixture's own SetUp starts
// its servers, and the address checks read this computer's addresses anew.
//
// Worker threads parked by earlier tests of the same process stay in the
// old namespace and would serve the requests there, so the test is skipped
// when there are any (ctest runs every test in a process of its own).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/access_control.h"
#include "runtime/parked_threads.h"
#include "tests/support/own_network_namespace.h"

namespace kr_test {

template <class fixture>
class on_this_computer : public fixture {
protected:
    void SetUp() override {
        if (pt::parked_threads::instance().parked_count() > 0) {
            GTEST_SKIP() << "needs a process of its own: worker threads of earlier tests are parked";
        }
        net = std::make_unique<own_network_namespace>();
        ASSERT_EQ(net->failure(), "");
        for (const std::string& other : more_addresses()) ASSERT_TRUE(net->add_address(other)) << other;
        set_local_address_source(nullptr);  // this computer's addresses, read anew
        fixture::SetUp();
    }
    void TearDown() override {
        fixture::TearDown();
        net.reset();
    }
    // Other hosts of the segment that the test connects from.
    virtual std::vector<std::string> more_addresses() const { return {}; }

    std::unique_ptr<own_network_namespace> net;
};

}  // namespace kr_test
