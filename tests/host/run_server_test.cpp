// run_server in the test process: the order of its reports, the status file
// around the wait, and what a stop request posted early does.
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/korvelandine.h"
#include "media_types/file_type.h"
#include "sdk/configuration.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "upnp/upnp_server.h"
#include "utils/path_utils.h"

namespace {

class RunServer : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        configuration& config = configuration::instance();
        config.load_from(config.config_file_path(), true);
        ASSERT_TRUE(load_profiles(module_folder() + "/profiles.xml"));
    }
    std::string status_path() const { return configuration::instance().status_file_path(); }
};

}  // namespace

TEST_F(RunServer, AStopPostedBeforeTheWaitEndsTheRunAtItsFirstWait) {
    server_host& host = server_host::instance();
    host.request_stop();
    std::vector<std::pair<int, int>> reports;
    bool status_while_running = false;
    bool ok = run_server(host, [&](int state, int code) {
        reports.emplace_back(state, code);
        if (state == 3) status_while_running = file_exists(status_path());
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{4, 0}, {3, 0}, {1, 0}}));
    EXPECT_TRUE(status_while_running);
    EXPECT_FALSE(file_exists(status_path()));
    EXPECT_TRUE(host.empty());
    // The stop was taken: nothing is left in the semaphore.
    EXPECT_FALSE(host.stop_semaphore.wait(0));
}

TEST_F(RunServer, ASecondRunWhileServersAreRecordedStartsNothing) {
    server_host host;
    host.servers.upnp = std::make_unique<upnp_server>();
    int reports = 0;
    EXPECT_TRUE(run_server(host, [&](int, int) { ++reports; }));
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(file_exists(status_path()));
    host.servers.upnp.reset();
}

TEST_F(RunServer, NoFreeControlPortIsFatal) {
    uint16_t taken = 0;
    const int fd = kr_test::listen_loopback(&taken);
    ASSERT_GE(fd, 0);
    configuration::instance().update([&](config_values& v) { v.network.http_config_ports = {std::to_string(taken)}; });
    kr_test::log_file log;
    server_host& host = server_host::instance();
    std::vector<std::pair<int, int>> reports;
    EXPECT_FALSE(run_server(host, [&](int state, int code) { reports.emplace_back(state, code); }));
    ::close(fd);
    EXPECT_EQ(reports, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_TRUE(
        log.contains("HTTP config server could not be binded using ports " + std::to_string(taken) + ". Aborting!"))
        << log.text();
    EXPECT_TRUE(host.empty());
    EXPECT_FALSE(file_exists(status_path()));
}
