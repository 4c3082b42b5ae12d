// The controller program in this process: its one-shot actions, and the
// tray controller on the fake back end, driven through its menu, the
// service and status.xml.
#include "controller/controller_program.h"

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "controller/controller_command_line.h"
#include "controller/release_notice.h"
#include "platform/fake_tray_backend.h"
#include "platform/named_event.h"
#include "tests/controller/controller_fixture.h"
#include "tests/support/wait_until.h"

using platform::fake_tray_backend;

namespace {

int run_program(controller_program& program, std::vector<std::string> args) {
    args.insert(args.begin(), "controller");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return program.run(static_cast<int>(argv.size()), argv.data());
}

// A tray controller running on a thread of its own, on a fake back end.
class tray_controller {
public:
    explicit tray_controller(std::vector<std::string> args = {})
        : program_([this] {
              auto fake = std::make_unique<fake_tray_backend>();
              fake_ = fake.get();
              return fake;
          }) {
        program_.set_checker_timing(50, 20);
        result_ = std::async(std::launch::async, [this, args] { return run_program(program_, args); }).share();
    }
    ~tray_controller() {
        if (!finished()) platform::named_event(controller_program::event_name).set();
        result_.wait();
    }
    // The fake, once the icon is up (null when the controller ended first).
    fake_tray_backend* fake() {
        kr_test::wait_until([&] { return finished() || (fake_ && fake_.load()->shown()); });
        return finished() ? nullptr : fake_.load();
    }
    bool finished() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    // The exit code, once the controller has ended (-1 when it did not within the limit).
    int result() {
        return kr_test::wait_until([&] { return finished(); }) ? result_.get() : -1;
    }

private:
    std::atomic<fake_tray_backend*> fake_{nullptr};
    controller_program program_;
    std::shared_future<int> result_;
};

class Controller : public kr_test::controller_fixture {};

}  // namespace

TEST_F(Controller, CommandLine) {
    const char* ok[] = {"controller", "--start-all", "--configure"};
    controller_command_line line = read_controller_command_line(3, ok);
    EXPECT_TRUE(line.valid);
    EXPECT_TRUE(line.start_all);
    EXPECT_TRUE(line.configure);
    EXPECT_FALSE(line.stop);
    for (const char* bad : {"--bogus", "start", "--stop=1"}) {
        const char* argv[] = {"controller", bad};
        EXPECT_FALSE(read_controller_command_line(2, argv).valid) << bad;
    }
    const std::string usage = controller_usage();
    EXPECT_EQ(usage.rfind("Korvelandine controller:", 0), 0u) << usage;
    EXPECT_NE(usage.find("--stop-all"), std::string::npos);
    EXPECT_NE(usage.find("start service and run controller"), std::string::npos);

    // An unknown option: the usage as an error, exit 1, nothing else done.
    controller_program program(nullptr);
    EXPECT_EQ(run_program(program, {"--bogus"}), 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], usage);
    EXPECT_FALSE(service_running());
}

TEST_F(Controller, StartAndStopReachTheServiceWithoutDisturbingARunningController) {
    tray_controller running;
    ASSERT_NE(running.fake(), nullptr);

    controller_program start(nullptr);
    EXPECT_EQ(run_program(start, {"--start"}), 0);
    EXPECT_TRUE(service_running());
    controller_program start_all(nullptr);
    EXPECT_EQ(run_program(start_all, {"--start-all"}), 0);  // a controller runs already
    controller_program stop(nullptr);
    EXPECT_EQ(run_program(stop, {"--stop"}), 0);
    EXPECT_FALSE(service_running());
    EXPECT_FALSE(running.finished());
    ASSERT_TRUE(
        kr_test::wait_until([&] { return running.fake() && running.fake()->picture() == CSystemTray::icon_stopped; }));
}

TEST_F(Controller, ASecondInstanceAsksTheFirstToQuit) {
    ASSERT_TRUE(service_start(service_name));
    tray_controller first;
    ASSERT_NE(first.fake(), nullptr);
    tray_controller second;  // finds the first and ends at once
    EXPECT_EQ(second.result(), 0);
    EXPECT_FALSE(first.finished());

    controller_program stop_all(nullptr);
    EXPECT_EQ(run_program(stop_all, {"--stop-all"}), 0);
    EXPECT_EQ(first.result(), 0);
    EXPECT_FALSE(service_running());
}

TEST_F(Controller, AQuitRequestLeavesTheServiceRunning) {
    ASSERT_TRUE(service_start(service_name));
    tray_controller running;
    ASSERT_NE(running.fake(), nullptr);
    ASSERT_TRUE(platform::named_event(controller_program::event_name).set());
    EXPECT_EQ(running.result(), 0);
    EXPECT_TRUE(service_running());
}

TEST_F(Controller, TheIconAndTheMenuFollowTheServiceAndStatusFile) {
    tray_controller running;
    fake_tray_backend* fake = running.fake();
    ASSERT_NE(fake, nullptr);
    EXPECT_EQ(fake->tip(), "Korvelandine");
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_stopped; }));

    // "Home" before any port is known: there is no web interface to open.
    fake->choose(CSystemTray::command_home);
    ASSERT_TRUE(kr_test::wait_until([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages()[0], "The web interface of Korvelandine is not available yet.");
    EXPECT_TRUE(opened_urls().empty());

    // "Start/Stop server" starts a stopped service.
    fake->choose(CSystemTray::command_start_stop);
    ASSERT_TRUE(kr_test::wait_until([&] { return service_running(); }));
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_scanning; }));
    write_status(8123, 0);
    write_status(8123, 1);
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_running; }));

    // A double click is "Home".
    ASSERT_TRUE(fake->click(platform::tray_left_button_double_click));
    ASSERT_TRUE(kr_test::wait_until([&] { return opened_urls().size() == 1; }));
    EXPECT_EQ(opened_urls()[0], "http://localhost:8123/");

    // Running with a known port: "Start/Stop server" stops it.
    fake->choose(CSystemTray::command_start_stop);
    ASSERT_TRUE(kr_test::wait_until([&] { return !service_running(); }));
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_stopped; }));

    // A server without a web interface (port 0) can still be stopped.
    write_status(0, 1);
    fake->choose(CSystemTray::command_start_stop);
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_running; }));
    fake->choose(CSystemTray::command_start_stop);
    ASSERT_TRUE(kr_test::wait_until([&] { return !service_running(); }));

    // "Exit" stops the service and ends the controller.
    fake->choose(CSystemTray::command_start_stop);
    ASSERT_TRUE(kr_test::wait_until([&] { return fake->picture() == CSystemTray::icon_running; }));
    fake->choose(CSystemTray::command_exit);
    EXPECT_EQ(running.result(), 0);
    EXPECT_FALSE(service_running());
    EXPECT_EQ(started().size(), 1u);  // the browser once, nothing else
}

TEST_F(Controller, ADownloadedInstallerIsAnnouncedOnceAndNeverRun) {
    const std::string installer = release_notice::default_path();
    create_folder(path_folder(installer));
    ASSERT_TRUE(replace_file(installer, "stale installer"));
    tray_controller running;
    ASSERT_NE(running.fake(), nullptr);
    // The stale one goes at start-up, unannounced.
    ASSERT_TRUE(kr_test::wait_until([&] { return !file_exists(installer); }));

    ASSERT_TRUE(replace_file(installer, "MZ new release"));
    ::chmod(installer.c_str(), 0755);
    ASSERT_TRUE(kr_test::wait_until([&] { return messages().size() == 1; }));
    EXPECT_EQ(messages()[0], release_notice::message(installer));
    ASSERT_TRUE(replace_file(installer, "MZ a later release"));
    ASSERT_TRUE(kr_test::wait_until([&] { return messages().size() == 2; }));

    // Nothing was started, and the controller and the service carry on.
    EXPECT_FALSE(running.finished());
    EXPECT_TRUE(started().empty());
    EXPECT_TRUE(file_exists(installer));
    EXPECT_EQ(messages().size(), 2u);
}

TEST_F(Controller, ConfigureOpensTheWebInterfaceOfARunningServer) {
    ASSERT_TRUE(service_start(service_name));
    write_status(8123, 1);
    controller_program program(nullptr);
    EXPECT_EQ(run_program(program, {"--configure"}), 0);
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"http://localhost:8123/"});
    EXPECT_TRUE(messages().empty());
}

TEST_F(Controller, ConfigureAsksBeforeStartingTheService) {
    write_status(8123, 1);  // left from an earlier run
    controller_program no(nullptr);
    no.set_configure_poll(20);
    EXPECT_EQ(run_program(no, {"--configure"}), 1);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "In order to be configured Korvelandine must be running. Do you want to start it now?");
    EXPECT_FALSE(service_running());

    answer(platform::message_box_yes);
    controller_program yes(nullptr);
    yes.set_configure_poll(20);
    EXPECT_EQ(run_program(yes, {"--configure"}), 0);
    EXPECT_TRUE(service_running());
    EXPECT_EQ(opened_urls(), std::vector<std::string>{"http://localhost:8123/"});
}

TEST_F(Controller, ConfigureGivesUpWhenTheServerNeverSaysItsPort) {
    answer(platform::message_box_yes);
    controller_program program(nullptr);
    program.set_configure_poll(5);
    EXPECT_EQ(run_program(program, {"--configure"}), 1);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1],
              "Korvelandine could not be started. Uninstall and reinstall the software or contact the support.");
    EXPECT_TRUE(service_running());  // started, but silent
    EXPECT_TRUE(opened_urls().empty());

    // A server that says it has no web interface (port 0) is not waited for.
    write_status(0, 1);
    controller_program again(nullptr);
    EXPECT_EQ(run_program(again, {"--configure"}), 1);
    ASSERT_EQ(messages().size(), 3u);
    EXPECT_EQ(messages()[2], "Korvelandine is running but has no web interface yet.");
    EXPECT_TRUE(opened_urls().empty());
}
