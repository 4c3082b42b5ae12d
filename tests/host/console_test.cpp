// What a person at the console sees and runs: the ready line, the refusals,
// and the run script of the source tree (with stand-ins for the build, the
// namespace wrapper and the program).
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "host/console_messages.h"
#include "platform/process.h"
#include "tests/support/temp_folder.h"
#include "utils/path_utils.h"

TEST(ConsoleMessages, ReadyLineNamesVersionAddressesLogAndStop) {
    ready_report r;
    r.version = "1.2.3";
    r.address = "192.168.1.10";
    r.port = 5001;
    r.log_path = "/home/u/.local/share/korvelandine/korvelandine.log";
    EXPECT_EQ(ready_line(r),
              "Korvelandine 1.2.3 ready: media server at http://192.168.1.10:5001/description.xml, log in "
              "/home/u/.local/share/korvelandine/korvelandine.log. Press Ctrl-C to stop it.");
    r.web_port = 8080;
    r.log_path = "stdout";
    EXPECT_EQ(ready_line(r),
              "Korvelandine 1.2.3 ready: media server at http://192.168.1.10:5001/description.xml, web interface at "
              "http://192.168.1.10:8080/, log on this console. Press Ctrl-C to stop it.");
}

TEST(ConsoleMessages, UnwritableFolderNamesTheReason) {
    kr_test::temp_folder tmp;
    EXPECT_EQ(folder_write_error(tmp.file("new/deeper")), 0);
    EXPECT_TRUE(folder_exists(tmp.file("new/deeper")));
    const std::string file = tmp.write_file("plain", "x");
    EXPECT_EQ(folder_write_error(file + "/below"), EEXIST);  // a file where a folder would be
    EXPECT_EQ(unwritable_folder_line("/data/", EROFS), "Cannot write to the data folder /data/: Read-only file system");
}

// scripts/run.sh builds and starts the real server in console mode, on the
// network it runs in: never through the namespace wrapper of the tests.
TEST(RunScript, StartsTheBuiltServerInConsoleMode) {
    kr_test::temp_folder tmp;
    const std::string script = std::string(KR_SOURCE_DIR) + "scripts/run.sh";
    ASSERT_TRUE(file_exists(script));
    // A copy of the script in a tree of stand-ins that record their calls.
    const std::string calls = tmp.file("calls.txt");
    auto stand_in = [&](const std::string& rel, const std::string& name) {
        const std::string path = tmp.write_file(rel, "#!/bin/sh\necho \"" + name + " $*\" >> " + calls + "\n");
        ::chmod(path.c_str(), 0755);
    };
    ASSERT_TRUE(create_folder(tmp.file("tree/scripts")));
    ASSERT_TRUE(create_folder(tmp.file("tree/build/bin")));
    stand_in("tree/scripts/build.sh", "build");
    stand_in("tree/scripts/in-netns.sh", "in-netns");
    stand_in("tree/build/bin/korvelandine", "korvelandine");
    const std::string copy = tmp.write_file("tree/scripts/run.sh", kr_test::temp_folder::read_file(script));
    ::chmod(copy.c_str(), 0755);

    const platform::spawn_result r = platform::spawn_program({"/bin/bash", copy, "--dev"}, true, true);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(kr_test::temp_folder::read_file(calls), "build --target korvelandine\nkorvelandine --program --dev\n");
}
