/*
 * Tests the system services with the program starter swapped for a recorder, so no program is
 * launched. This covers command-line splitting, the fallback chain for opening URLs, registry
 * default reads, resource extraction, the seeded random generator, splitting seconds, the
 * stopwatch and the version query.
 */
#include "platform/system_services.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CkrRegistryHelper.h"
#include "platform/com_initializer.h"
#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/stopwatch.h"

namespace {

// Records what would have been started instead of starting it.
class SystemServices : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // Records each argv and reports exit status 0. It fails only for "xdg-open" while
        // xdg_open_exists is false, which is how a missing xdg-open is simulated.
        set_program_starter([this](const std::vector<std::string>& argv, bool, bool, int* exit_status) {
            started.push_back(argv);
            if (exit_status) *exit_status = 0;
            return argv[0] != "xdg-open" || xdg_open_exists;
        });
        ::unsetenv("BROWSER");
    }
    // Resets the starter so that later tests use the real one.
    void TearDown() override { set_program_starter(nullptr); }

    std::vector<std::vector<std::string>> started;
    bool xdg_open_exists = true;
};

}  // namespace

TEST_F(SystemServices, RunCommandLine) {
    // The quoted "b c" stays one argument, and the double space yields no empty argument.
    EXPECT_TRUE(run_command_line("prog a  \"b c\"", true, true));
    EXPECT_TRUE(run_command_line("prog", true, true));
    // The ";" and "$(x)" reach the program unchanged inside one argument, because the split is
    // done without a shell.
    EXPECT_TRUE(run_program("/bin/ffmpeg", "-i \"/m/a;b $(x).mp3\" out.mp4", true, true));
    // An empty argv fails and records nothing, so only three starts remain.
    EXPECT_FALSE(run_program(std::vector<std::string>{}, true, true));
    ASSERT_EQ(started.size(), 3u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"prog", "a", "b c"}));
    EXPECT_EQ(started[1], (std::vector<std::string>{"prog"}));
    EXPECT_EQ(started[2], (std::vector<std::string>{"/bin/ffmpeg", "-i", "/m/a;b $(x).mp3", "out.mp4"}));
}

TEST_F(SystemServices, OpenUrlAndItsFallbacks) {
    EXPECT_TRUE(open_url("http://localhost:8000/?a=1;b"));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], (std::vector<std::string>{"xdg-open", "http://localhost:8000/?a=1;b"}));

    // No xdg-open: the browser registered for .htm files.
    xdg_open_exists = false;
    started.clear();
    // Without xdg-open and with no registry entry yet, opening fails.
    EXPECT_FALSE(open_url("http://x/"));
    CkrRegistryHelper htm("HKCR\\.htm", 2);
    ASSERT_TRUE(htm.SetString("", "htmlfile"));
    CkrRegistryHelper cmd("HKCR\\htmlfile\\shell\\open\\command", 2);
    ASSERT_TRUE(cmd.SetString("", "/usr/bin/firefox -new-tab \"%1\""));
    started.clear();
    EXPECT_TRUE(open_url("http://x/"));
    // Two starts: the failed xdg-open attempt, then the command registered for htmlfile.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (std::vector<std::string>{"/usr/bin/firefox", "-new-tab", "http://x/"}));

    // Then $BROWSER.
    ASSERT_TRUE(CkrRegistryHelper::DeleteKey("HKCR\\.htm"));
    ::setenv("BROWSER", "lynx", 1);
    started.clear();
    EXPECT_TRUE(open_url("http://x/"));
    // With the .htm key deleted, $BROWSER is run with the URL as its only argument.
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1], (std::vector<std::string>{"lynx", "http://x/"}));
    ::unsetenv("BROWSER");
}

TEST(BrowserCommand, CutAtPercentOne) {
    // The command is cut at %1, which also drops the quote just before it and anything after it. A
    // space and the URL are then appended, hence the double spaces; "ff" with no %1 becomes "ff
    // u".
    EXPECT_EQ(browser_command_for_url("\"C:\\ff.exe\" -osint -url \"%1\"", "http://h/"),
              "\"C:\\ff.exe\" -osint -url  http://h/");
    EXPECT_EQ(browser_command_for_url("ff %1 --x", "u"), "ff  u");
    EXPECT_EQ(browser_command_for_url("ff", "u"), "ff u");
}

TEST_F(SystemServices, ReadRegistryDefault) {
    std::string out = "old";
    // A missing key returns 2 and clears the output.
    EXPECT_EQ(read_registry_default(platform::registry_root::classes_root, ".none", out), 2);
    EXPECT_EQ(out, "");
    CkrRegistryHelper k("HKCR\\.mp3", 2);
    // A key without a default value returns 0 with an empty string.
    EXPECT_EQ(read_registry_default(platform::registry_root::classes_root, ".mp3", out), 0);
    EXPECT_EQ(out, "");
    k.SetString("", std::string(300, 'a'));
    EXPECT_EQ(read_registry_default(platform::registry_root::classes_root, ".mp3", out), 0);
    // A 300-character value comes back cut to 260 characters.
    EXPECT_EQ(out.size(), 260u);
}

namespace {
const unsigned char frame[] = {1, 2, 3};
// Knows only id 101 of type PNG and hands out the three-byte frame.
bool lookup(int id, const std::string& type, const unsigned char** data, std::size_t* size) {
    if (id != 101 || type != "PNG") return false;
    *data = frame;
    *size = sizeof(frame);
    return true;
}
}  // namespace

TEST_F(SystemServices, ExtractResource) {
    EXPECT_FALSE(extract_resource_to_file(tmp.file("r.png"), 101, "PNG"));  // no table yet
    set_binary_resource_lookup(lookup);
    EXPECT_TRUE(extract_resource_to_file(tmp.file("r.png"), 101, "PNG"));
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("r.png")), std::string("\1\2\3"));
    EXPECT_FALSE(extract_resource_to_file(tmp.file("s.png"), 102, "PNG"));
    // A failed lookup leaves no file behind.
    EXPECT_FALSE(file_exists(tmp.file("s.png")));
    // The lookup succeeds, but a missing folder makes the write fail.
    EXPECT_FALSE(extract_resource_to_file(tmp.file("no/folder.png"), 101, "PNG"));
    set_binary_resource_lookup(nullptr);
}

TEST(RandomNumber, TheSpecifiedGenerator) {
    seed_random_number(12345);
    uint64_t state = 12345;
    for (int i = 0; i < 100; ++i) {
        // Expected values: state = state * 214013 + 2531011 in 64 bits, with output bits 16 to 30,
        // so 0 to 32767.
        state = state * 214013 + 2531011;
        int expected = static_cast<int>((state >> 16) & 0x7fff);
        int got = random_number();
        EXPECT_EQ(got, expected);
        EXPECT_GE(got, 0);
        EXPECT_LE(got, 32767);
    }
    // The first value depends on the seed only.
    seed_random_number(7);
    int a = random_number();
    seed_random_number(7);
    EXPECT_EQ(random_number(), a);
    // Applying next-state to seed 7 and then taking its value reproduces the first number after
    // seeding 7.
    EXPECT_EQ(random_value_of_state(random_next_state(7)), a);
}

TEST(SecondsToDhms, Split) {
    int d, h, m, s;
    // 90061 = 86400 + 3600 + 60 + 1, which splits into 1 day, 1 hour, 1 minute and 1 second.
    seconds_to_dhms(d, h, m, s, 90061);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(s, 1);
    seconds_to_dhms(d, h, m, s, 0);
    EXPECT_EQ(d + h + m + s, 0);
}

TEST(Stopwatch, AccumulatesAcrossStartAndStop) {
    stopwatch w;
    EXPECT_EQ(w.elapsed_ms(), 0.0f);
    w.start();
    // Busy until some time has passed (the clock is monotonic).
    while (w.elapsed_ms() < 2.0f) {
    }
    w.stop();
    float first = w.elapsed_ms();
    EXPECT_GE(first, 2.0f);
    EXPECT_EQ(w.elapsed_ms(), first);  // stopped: no longer grows
    w.start();
    while (w.elapsed_ms() < first + 2.0f) {
    }
    w.stop();
    // The second run adds to the first instead of restarting from zero.
    EXPECT_GE(w.elapsed_ms(), first + 2.0f);
    w.reset();
    EXPECT_EQ(w.elapsed_ms(), 0.0f);
    EXPECT_FALSE(w.running());
}

TEST(OwnVersion, FromTheBuild) {
    int a, b, c, d;
    get_own_version(a, b, c, d);
    int a2, b2, c2;
    get_own_version(a2, b2, c2);
    EXPECT_EQ(a, a2);
    EXPECT_EQ(b, b2);
    EXPECT_EQ(c, c2);
    EXPECT_GE(a + b + c + d, 1);  // not the "no version resource" zeros
    com_initializer com;
    (void)com;
    // is_elevated is expected to be true exactly when the effective uid is root.
    EXPECT_EQ(is_elevated(), ::geteuid() == 0);
}
