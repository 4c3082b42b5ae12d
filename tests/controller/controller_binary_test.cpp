// The built controller program: headless (no display in the tests), with
// the local service table as its service manager.
#include <gtest/gtest.h>

#include "controller/controller_program.h"
#include "platform/named_event.h"
#include "platform/process.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/wait_until.h"

namespace {

class ControllerBinary : public kr_test::controller_fixture {
protected:
    static std::string program() { return module_folder() + "/controller"; }

    static int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{program()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::spawn_result r = platform::spawn_program(argv, true, true);
        return r.started ? r.exit_status : -1;
    }

    // The FIFO of the named event exists while a controller holds it.
    std::string event_fifo() {
        return tmp.file("locks/") + platform::named_event::file_name(controller_program::event_name) + ".fifo";
    }
};

}  // namespace

TEST_F(ControllerBinary, RunsAsTheTrayUntilStopAllStopsItAndTheService) {
    EXPECT_EQ(run({"--bogus"}), 1);
    EXPECT_EQ(run({"--start"}), 0);
    EXPECT_TRUE(service_running());

    platform::spawn_result tray = platform::spawn_program({program()}, false, true);
    ASSERT_TRUE(tray.started);
    ASSERT_TRUE(kr_test::wait_until([&] { return file_exists(event_fifo()); }));
    EXPECT_EQ(run({}), 0);  // a second tray instance ends at once
    EXPECT_TRUE(platform::process_alive(tray.pid));

    EXPECT_EQ(run({"--stop-all"}), 0);
    EXPECT_FALSE(service_running());
    ASSERT_TRUE(kr_test::wait_until([&] { return !platform::process_alive(tray.pid); }));
    // It ended cleanly: its event is gone with it.
    EXPECT_FALSE(file_exists(event_fifo()));
}
