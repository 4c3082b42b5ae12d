/*
 * Tests starting programs with spawn_program, mostly by running the test child helper program with
 * a command word and its arguments. The result reports whether the program started, errno when it
 * did not, the exit status, and the pid. With a second argument of false the call returns while
 * the child still runs, and the test then works through its pid. Exit by signal is reported as 128
 * plus the signal number. Splitting a Windows-style command line and looking a program up in PATH
 * are tested without starting anything.
 */
#include "platform/process.h"

#include <errno.h>
#include <signal.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/platform/child_program.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/file_utils.h"

using platform::spawn_program;
using platform::split_command_line_arguments;

// The fixture only supplies the temporary folder that tmp points at.
class Process : public kr_test::temp_folder_test {};

TEST_F(Process, ArgumentsReachTheProgramUntouched) {
    // Characters a shell would act on are plain characters here.
    std::string out = tmp.file("args.txt");
    std::vector<std::string> args{child_program(), "args", out, "a b", "$(touch x); rm -rf /", "|&>", "*", ""};
    auto r = spawn_program(args, true, true);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 0);
    // Each argument arrives on its own line, and the empty last argument arrives as the final
    // empty line.
    EXPECT_EQ(read_text_file(out), "a b\n$(touch x); rm -rf /\n|&>\n*\n\n");
    EXPECT_FALSE(file_exists(tmp.file("x")));
}

TEST_F(Process, ReportsStartFailureAndExitStatus) {
    // A path that does not exist leaves started false with ENOENT as the error; an empty argument
    // vector does not start anything either.
    auto missing = spawn_program({tmp.file("no-such-program")}, true, true);
    EXPECT_FALSE(missing.started);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(spawn_program({}, true, true).started);

    auto r = spawn_program({child_program(), "exit", "7"}, true, true);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 7);
    // Found through PATH.
    auto t = spawn_program({"true"}, true, true);
    ASSERT_TRUE(t.started);
    EXPECT_EQ(t.exit_status, 0);
}

TEST_F(Process, SignalsAreResetAndReported) {
    // This test program ignores SIGPIPE; the child starts with the default.
    auto d = spawn_program({child_program(), "sigpipe-default"}, true, true);
    ASSERT_TRUE(d.started);
    EXPECT_EQ(d.exit_status, 0);
    auto s = spawn_program({child_program(), "signal", "15"}, true, true);
    ASSERT_TRUE(s.started);
    // Signal 15 shows up as 128 + 15 = 143, the way a shell reports it.
    EXPECT_EQ(s.exit_status, 128 + 15);
}

TEST_F(Process, TerminateEndsAChildThatIsNotWaitedFor) {
    // With false as the second flag the call returns while the child keeps running, so the test
    // must end it itself.
    auto r = spawn_program({child_program(), "run-until-term"}, false, true);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(platform::process_alive(r.pid));
    EXPECT_NE(platform::process_start_time(r.pid), 0u);
    EXPECT_TRUE(platform::terminate_process(r.pid, 10000));
    EXPECT_TRUE(kr_test::wait_until([&] { return !platform::process_alive(r.pid); }));
    // Invalid pids are answered without error: -1 is never alive, and pid 0 has no start time.
    EXPECT_FALSE(platform::process_alive(-1));
    EXPECT_EQ(platform::process_start_time(0), 0u);
}

TEST(CommandLineSplit, WindowsRules) {
    struct {
        const char* text;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"  a   b\tc ", {"a", "b", "c"}},  // blanks and tabs separate
        {"\"C:\\Program Files\\x.exe\" --service", {"C:\\Program Files\\x.exe", "--service"}},
        {"-i \"/m/Track #1; $(rm).mp3\" -acodec mp3", {"-i", "/m/Track #1; $(rm).mp3", "-acodec", "mp3"}},
        {"a\\\\\"b c\"", {"a\\b c"}},  // 2n backslashes + quote: n backslashes, quote opens
        {"a\\\\\\\"b", {"a\\\"b"}},    // 2n+1: n backslashes and a literal quote
        {"\"a\"\"b\"", {"a\"b"}},      // "" inside quotes is a quote
        {"\"\"", {""}},                // an empty quoted argument
        {"x\\y", {"x\\y"}},            // other backslashes are literal
    };
    // For example, the source text a\\"b c" holds two backslashes before a quote, so one backslash
    // is kept and the quote opens "b c" into the same argument.
    for (auto& c : cases) EXPECT_EQ(split_command_line_arguments(c.text), c.args) << c.text;
}

TEST(FindProgram, PathSearch) {
    // A name that contains a slash comes back as given, without any search.
    EXPECT_EQ(platform::find_program("/x/y"), "/x/y");
    std::string sh = platform::find_program("true");
    EXPECT_FALSE(sh.empty());
    // The PATH result is a path ending in the name itself, so its last character is the e of
    // "true".
    EXPECT_EQ(sh.back(), 'e');
    EXPECT_EQ(platform::find_program("no-such-program-anywhere"), "");
}
