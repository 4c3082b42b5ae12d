/*
 * Tests the service functions against the local service table, which the fixture selects through
 * KORVELANDINE_SERVICE_TABLE pointing into each test's temporary folder. Services run a helper
 * child program given as a quoted command line. The tests walk through install, start, query, stop
 * and uninstall, removal of a running service, recovery actions stored in the table and carried
 * out after failures, and service names that must map to file names. The last two tests need no
 * table: they check recovery_actions directly and the text that the systemd backend writes for a
 * unit.
 */
#include "platform/service_manager.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/local_service_table.h"
#include "platform/process.h"
#include "platform/systemd_service_backend.h"
#include "tests/platform/child_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/file_utils.h"
#include "utils/str_utils.h"

using namespace platform;

namespace {

// Every test uses the local service table in its own folder, selected the
// way the program selects it.
class ServiceManager : public kr_test::temp_folder_test {
protected:
    // The variable is set before any service call, so every call in the test reads and writes this
    // folder's table.
    void SetUp() override {
        table_ = tmp.path() + "services/";
        ::setenv("KORVELANDINE_SERVICE_TABLE", table_.c_str(), 1);
    }
    // Stop comes before uninstall so a running supervisor is ended first; both calls just return
    // false for names that are not installed.
    void TearDown() override {
        // Never leave a supervisor behind, whatever failed.
        for (const char* name : {"korvelandine", "flaky", "broken"}) {
            service_stop(name);
            service_uninstall(name);
        }
        ::unsetenv("KORVELANDINE_SERVICE_TABLE");
    }

    // Gives the current state, or 0 when the query fails, so it can be polled inside wait_until
    // while a service comes and goes.
    uint32_t state(const std::string& name) {
        service_status s;
        return service_query(name, s) ? s.current_state : 0;
    }

    // Only the program path is quoted, so a path containing spaces stays one argument; for
    // example, command("run-until-term") gives the quoted child path followed by run-until-term.
    std::string command(const std::string& args) { return "\"" + child_program() + "\" " + args; }

    std::string table_;
};

// Used to count runs of the fail-times child, which adds a line per run: one failure plus one
// restart gives 2.
int line_count(const std::string& path) {
    return static_cast<int>(str_utils::split(read_text_file(path), "\n").size());
}

}  // namespace

// Before install both start and query fail.
TEST_F(ServiceManager, InstallStartQueryStopUninstall) {
    EXPECT_FALSE(service_start("korvelandine"));
    service_status s;
    EXPECT_FALSE(service_query("korvelandine", s));

    // Installed but not started, so the state is stopped; the second flag is the one that shows up
    // as config.auto_start in RecoveryActionsAreRecorded.
    ASSERT_TRUE(
        service_install("korvelandine", "Korvelandine UPNP server", command("run-until-term"), false, true, false));
    // Names compare without case: a second install is refused.
    EXPECT_FALSE(service_install("Korvelandine", "x", command("run-until-term"), false, true, false));
    EXPECT_EQ(state("korvelandine"), service_stopped);
    EXPECT_FALSE(service_is_running("korvelandine"));

    // Start also matches the name in a different case.
    ASSERT_TRUE(service_start("KORVELANDINE"));
    EXPECT_TRUE(service_is_running("korvelandine"));
    EXPECT_FALSE(service_start("korvelandine"));  // already running
    ASSERT_TRUE(service_query("korvelandine", s));
    // The queried process id is the supervisor's; it is gone right after service_stop returns, so
    // stop does not return before the process has ended.
    pid_t supervisor = static_cast<pid_t>(s.process_id);
    EXPECT_TRUE(process_alive(supervisor));

    ASSERT_TRUE(service_stop("korvelandine"));
    EXPECT_FALSE(process_alive(supervisor));
    EXPECT_EQ(state("korvelandine"), service_stopped);
    EXPECT_FALSE(service_stop("korvelandine"));  // not running

    EXPECT_TRUE(service_uninstall("korvelandine"));
    EXPECT_FALSE(service_query("korvelandine", s));
    EXPECT_FALSE(service_uninstall("korvelandine"));
}

// The program path does not exist; start must report failure and leave the state stopped, not
// report a start that died.
TEST_F(ServiceManager, StartOfAMissingProgramFails) {
    ASSERT_TRUE(service_install("broken", "Broken", "\"" + tmp.file("missing") + "\" --service", false, false, false));
    EXPECT_FALSE(service_start("broken"));
    EXPECT_EQ(state("broken"), service_stopped);
}

TEST_F(ServiceManager, UninstallOfARunningServiceSchedulesItsRemoval) {
    // With the third flag set, the service comes up without service_start, so the test waits until
    // it is running before uninstalling.
    ASSERT_TRUE(service_install("korvelandine", "K", command("run-until-term"), false, false, true));
    ASSERT_TRUE(kr_test::wait_until([&] { return state("korvelandine") == service_running; }));
    EXPECT_TRUE(service_uninstall("korvelandine"));
    // Already scheduled for removal: still a success.
    EXPECT_TRUE(service_uninstall("korvelandine"));
    // It goes away once its program has ended (uninstall does not wait).
    service_status s;
    EXPECT_TRUE(kr_test::wait_until([&] { return !service_query("korvelandine", s); }));
    // A reinstall under the same name succeeds once the scheduled removal has happened.
    EXPECT_TRUE(service_install("korvelandine", "K", command("run-until-term"), false, false, false));
}

TEST_F(ServiceManager, RecoveryActionsAreRecorded) {
    ASSERT_TRUE(service_install("korvelandine", "K", command("run-until-term"), false, true, false));
    // The table is read directly, to see exactly what service_set_recovery stored.
    local_service_table table(table_);
    service_config config;
    uint32_t reset = 0;
    std::vector<failure_action> actions;

    // Arguments (1, 1, -1) store a reset period of 86400 and one restart after 60000 ms; changing
    // the last argument to 2 below gives two restarts followed by a "none".
    ASSERT_TRUE(service_set_recovery("korvelandine", 1, 1, -1));
    ASSERT_TRUE(table.get_config("korvelandine", config, reset, actions));
    EXPECT_EQ(reset, 86400u);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, action_restart);
    EXPECT_EQ(actions[0].delay_ms, 60000u);
    // Setting recovery leaves the display name and auto start as install wrote them.
    EXPECT_EQ(config.display_name, "K");
    EXPECT_TRUE(config.auto_start);

    ASSERT_TRUE(service_set_recovery("korvelandine", 1, 1, 2));
    ASSERT_TRUE(table.get_config("korvelandine", config, reset, actions));
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].type, action_restart);
    EXPECT_EQ(actions[1].type, action_restart);
    EXPECT_EQ(actions[2].type, action_none);
    EXPECT_FALSE(service_set_recovery("unknown", 1, 1, -1));
}

TEST_F(ServiceManager, AFailedProgramIsRestartedAsItsActionsSay) {
    std::string runs = tmp.file("runs.txt");
    local_service_table table(table_);
    // Fails once, then keeps running: one restart brings it back.
    ASSERT_TRUE(service_install("flaky", "Flaky", command("fail-times \"" + runs + "\" 1"), false, false, false));
    // Delays of 0 let the restart happen at once. The first failure uses the first action
    // (restart) and the second failure uses the second (none).
    ASSERT_TRUE(table.set_recovery("flaky", 86400, {{action_restart, 0}, {action_none, 0}}));
    ASSERT_TRUE(service_start("flaky"));
    // Two runs: the one that failed and the restart that keeps running.
    EXPECT_TRUE(kr_test::wait_until([&] { return line_count(runs) == 2 && state("flaky") == service_running; }));
    ASSERT_TRUE(service_stop("flaky"));
    // Stop and uninstall free the name so it can be installed again with another command.
    ASSERT_TRUE(service_uninstall("flaky"));

    // Fails every time: one restart, then the second failure's "none" ends it.
    std::string runs2 = tmp.file("runs2.txt");
    ASSERT_TRUE(service_install("flaky", "Flaky", command("fail-times \"" + runs2 + "\" 100"), false, false, false));
    ASSERT_TRUE(table.set_recovery("flaky", 86400, {{action_restart, 0}, {action_none, 0}}));
    ASSERT_TRUE(service_start("flaky"));
    EXPECT_TRUE(kr_test::wait_until([&] { return state("flaky") == service_stopped; }));
    // Exactly two runs, not 100: after the second failure the "none" action leaves the service
    // stopped.
    EXPECT_EQ(line_count(runs2), 2);
}

// A name with a slash, or an empty name, has no file name and cannot be installed;
// service_file_name lowercases a valid name and returns "" for one it refuses.
TEST_F(ServiceManager, NamesThatCannotBeFilesAreRefused) {
    EXPECT_FALSE(service_install("../evil", "x", command("run-until-term"), false, false, false));
    EXPECT_FALSE(service_install("", "x", command("run-until-term"), false, false, false));
    EXPECT_EQ(service_file_name("Korvelandine"), "korvelandine");
    EXPECT_EQ(service_file_name("a/b"), "");
}

TEST(ServiceRecovery, Actions) {
    // The delay is 60000 ms times the first argument in these cases: 1 gives 60000 and 2 gives
    // 120000. A last argument of -1 gives one action, while 2 gives three actions ending in none.
    auto one = recovery_actions(1, -1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].type, action_restart);
    EXPECT_EQ(one[0].delay_ms, 60000u);
    auto two = recovery_actions(2, 2);
    ASSERT_EQ(two.size(), 3u);
    EXPECT_EQ(two[2].type, action_none);
    EXPECT_EQ(two[2].delay_ms, 120000u);
}

TEST(SystemdUnit, TextAndRecovery) {
    service_config c;
    c.name = "korvelandine";
    c.display_name = "Korvelandine UPNP server";
    c.command_line = "\"/opt/kr dir/korvelandine\" --service";
    // Every argument is quoted in ExecStart, and no Restart= line appears until with_recovery adds
    // one.
    std::string unit = systemd_service_backend::unit_text(c);
    EXPECT_NE(unit.find("Description=Korvelandine UPNP server\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"/opt/kr dir/korvelandine\" \"--service\"\n"), std::string::npos);
    EXPECT_EQ(unit.find("Restart="), std::string::npos);
    // A notify unit under its own account, never root.
    EXPECT_NE(unit.find("Type=notify\nNotifyAccess=main\n"), std::string::npos);
    EXPECT_NE(unit.find("User=korvelandine\nGroup=korvelandine\nStateDirectory=korvelandine\n"), std::string::npos);
    EXPECT_EQ(unit.find("DynamicUser"), std::string::npos);
    // Passing true as the third argument adds DynamicUser=yes.
    EXPECT_NE(systemd_service_backend::unit_text(c, "korvelandine", true).find("DynamicUser=yes\n"), std::string::npos);

    // One restart after 60000 ms becomes RestartSec=60 under [Service], with
    // StartLimitIntervalSec=0 put under [Unit].
    std::string once = systemd_service_backend::with_recovery(unit, 86400, recovery_actions(1, -1));
    EXPECT_NE(once.find("[Service]\nRestart=on-failure\nRestartSec=60\n"), std::string::npos);
    EXPECT_NE(once.find("[Unit]\nStartLimitIntervalSec=0\n"), std::string::npos);
    // Applying recovery to text that already has it replaces the earlier lines: three actions give
    // StartLimitBurst=3 over the 86400 reset period, and the old interval of 0 is gone. The blank
    // lines before each section survive.
    std::string twice = systemd_service_backend::with_recovery(once, 86400, recovery_actions(1, 2));
    EXPECT_NE(twice.find("StartLimitIntervalSec=86400\nStartLimitBurst=3\n"), std::string::npos);
    EXPECT_EQ(twice.find("StartLimitIntervalSec=0"), std::string::npos);
    EXPECT_NE(twice.find("\n\n[Service]"), std::string::npos);
    EXPECT_NE(twice.find("\n\n[Install]"), std::string::npos);

    // Worked example of the escaping: "50%" becomes "50%%", "$HOME" becomes "$$HOME", quotes and
    // backslashes get a backslash, and the whole argument is wrapped in quotes.
    EXPECT_EQ(systemd_service_backend::quote_argument("50% $HOME \"q\" \\"), "\"50%% $$HOME \\\"q\\\" \\\\\"");
}
