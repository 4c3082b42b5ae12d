/*
 * Tests logger and log_line. A logger opened on a file, or on "stdout" for the console, writes a
 * start banner, then one line per live log_line with timestamp, thread id, level tag, message and
 * source file name with line, and on close a stop banner and a blank line. The tests read the
 * written files back from the fixture's temporary folder. They check level filtering and forcing,
 * backup, reopening, the escaping and cutting of message text, rotation at a size cap, a full
 * disk, many threads, and the process-wide instance with its macros, hook and fatal path.
 */
#include "runtime/logger.h"

#include "runtime/fatal.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"

namespace {

// getline drops the last newline, so a file ending in the stop banner and a blank line yields an
// empty string as its last element.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// The tag is optional because a level outside 0 to 5 is written without one; the thread id has at
// least five digits.
const std::regex line_rx(
    R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d{5,}\](\[(DBG|VER|NFO|WRN|ERR|FAT)\])? .* \(logger_test\.cpp:\d+\)$)");
const std::regex start_rx(R"(^\*\*\* Application Started at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \*\*\*$)");
const std::regex stop_rx(R"(^\*\*\* Application Stopped at \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \*\*\*$)");

class Logger : public kr_test::temp_folder_test {
protected:
    std::string read(const std::string& name) { return kr_test::temp_folder::read_file(tmp.file(name)); }
    static std::string read_file_at(const std::string& path) { return kr_test::temp_folder::read_file(path); }
};

}  // namespace

TEST_F(Logger, LineFormat) {
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_debug, false));
    // The full source path is shortened to its file name in the line; the int64 and uint64 limits,
    // 0.5 and true (written as 1) show how values are streamed.
    log_line(log, log_info, "/src/crawler/media_crawler.cpp", 123)
        << "found " << 42 << " files, " << INT64_MIN << " " << UINT64_MAX << ' ' << 0.5 << " " << true;
    log.close();
    std::vector<std::string> lines = lines_of(read("k.log"));
    // These are the start banner, the message, the stop banner and the blank line that ends the
    // file.
    ASSERT_EQ(lines.size(), 4u) << read("k.log");
    EXPECT_TRUE(std::regex_match(lines[0], start_rx)) << lines[0];
    std::smatch m;
    const std::regex rx(R"(^\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})\]\[(\d+)\]\[NFO\] (.*)$)");
    ASSERT_TRUE(std::regex_match(lines[1], m, rx)) << lines[1];
    char tid[32];
    // The thread id is the kernel's gettid, zero-padded to five digits.
    std::snprintf(tid, sizeof(tid), "%05d", static_cast<int>(::gettid()));
    EXPECT_EQ(m[2].str(), tid);
    EXPECT_EQ(m[3].str(), "found 42 files, -9223372036854775808 18446744073709551615 0.5 1 (media_crawler.cpp:123)");
    EXPECT_TRUE(std::regex_match(lines[2], stop_rx)) << lines[2];
    EXPECT_EQ(lines[3], "");
}

TEST_F(Logger, TimestampHasThreeDigitMilliseconds) {
    EXPECT_TRUE(std::regex_match(log_timestamp(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})")))
        << log_timestamp();
}

TEST_F(Logger, LevelFilterAndForce) {
    logger log;
    // At log_info a verbose line is dropped unless forced, while info, fatal and the untagged
    // level 7 are written.
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_info, false));
    struct {
        int level;
        bool force;
        const char* text;
        const char* expect;
    } cases[] = {
        {log_verbose, false, "hidden", nullptr},
        {log_verbose, true, "forced", "[VER] forced"},
        {log_info, false, "info", "[NFO] info"},
        {log_fatal, false, "fatal", "[FAT] fatal"},
        {7, false, "odd", "] odd"},  // a level outside 0-5 has no tag
    };
    for (auto& c : cases) {
        log_line l(log, c.level, __FILE__, __LINE__, c.force);
        // live() already tells, as soon as the line is built, whether it will be written.
        EXPECT_EQ(l.live(), c.expect != nullptr) << c.text;
        l << c.text;
    }
    std::string text = read("k.log");
    for (auto& c : cases) {
        if (c.expect) {
            EXPECT_NE(text.find(std::string(c.expect) + " (logger_test.cpp:"), std::string::npos) << c.text;
        } else {
            EXPECT_EQ(text.find(c.text), std::string::npos) << c.text;
        }
    }
    for (const std::string& l : lines_of(text)) {
        // Only lines starting with "[" are log lines; the banners start with "***".
        if (l[0] == '[') {
            EXPECT_TRUE(std::regex_match(l, line_rx)) << l;
        }
    }
}

// Without an open file nothing is live, not even a forced fatal line.
TEST_F(Logger, NothingIsLiveWithoutAnOpenLog) {
    logger log;
    for (int level : {log_debug, log_info, log_fatal}) {
        EXPECT_FALSE(log_line(log, level, __FILE__, __LINE__, false).live());
        EXPECT_FALSE(log_line(log, level, __FILE__, __LINE__, true).live());
    }
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_info, false));
    log.close();
    // A closed file drops lines.
    EXPECT_FALSE(log_line(log, log_fatal, __FILE__, __LINE__, true).live());
    log_line(log, log_fatal, __FILE__, __LINE__, true) << "after close";
    EXPECT_EQ(read("k.log").find("after close"), std::string::npos);
}

TEST_F(Logger, BackupKeepsThePreviousLog) {
    tmp.write_file("k.log", "previous run\n");
    logger log;
    // With backup true the old file is copied to k.log.bak before the new log begins; with false
    // (s.log) the old contents are overwritten and no .bak appears.
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_info, true));
    log_line(log, log_info, __FILE__, __LINE__) << "new run";
    log.close();
    EXPECT_EQ(read("k.log.bak"), "previous run\n");
    std::vector<std::string> lines = lines_of(read("k.log"));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], start_rx)) << lines[0];

    tmp.write_file("s.log", "lost\n");
    ASSERT_TRUE(log.open(tmp.file("s.log"), log_info, false));
    log.close();
    EXPECT_FALSE(std::filesystem::exists(tmp.file("s.log.bak")));
    EXPECT_EQ(read("s.log").find("lost"), std::string::npos);

    // A backup that cannot be made is said in the new log.
    tmp.write_file("b.log", "old\n");
    // A folder named b.log.bak makes the copy fail. open still succeeds, and the warning appears
    // even though the log's level, log_error, is above warnings.
    ASSERT_TRUE(std::filesystem::create_directory(tmp.file("b.log.bak")));
    ASSERT_TRUE(log.open(tmp.file("b.log"), log_error, true));
    log.close();
    EXPECT_NE(read("b.log").find("[WRN] Could not copy the previous log to " + tmp.file("b.log.bak")),
              std::string::npos)
        << read("b.log");
}

TEST_F(Logger, ReopenEndsTheOldLogAndKeepsTheFirstBanner) {
    logger log;
    ASSERT_TRUE(log.open_with_banner(tmp.file("start.log"), log_info, false, "FIRST"));
    log_line(log, log_info, __FILE__, __LINE__) << "in start log";
    // Opening a second path ends the first with its stop banner. The empty banner text makes the
    // new file repeat the first banner, FIRST, and nothing more is written at log_warn.
    ASSERT_TRUE(log.open_with_banner(tmp.file("k.log"), log_warn, true, ""));
    std::vector<std::string> old_lines = lines_of(read("start.log"));
    ASSERT_EQ(old_lines.size(), 4u);
    EXPECT_EQ(old_lines[0], "*** Application Started at FIRST ***");
    EXPECT_TRUE(std::regex_match(old_lines[2], stop_rx)) << old_lines[2];
    EXPECT_EQ(old_lines[3], "");
    EXPECT_EQ(read("k.log"), "*** Application Started at FIRST ***\n");
    EXPECT_EQ(log.level(), log_warn);
    EXPECT_EQ(log.path(), tmp.file("k.log"));
}

TEST_F(Logger, SetLevelLogsTheChangeAtTheOldLevel) {
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_info, false));
    // The change is written as an NFO line while the old level log_info still holds, and it is
    // tagged with logger.cpp. The second call changes nothing and writes nothing, so the open file
    // holds only the banner and this line.
    log.set_level(log_warn);
    log.set_level(log_warn);  // no change, no line
    EXPECT_EQ(log.level(), log_warn);
    std::vector<std::string> lines = lines_of(read("k.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("[NFO] Log level changed to 3 (logger.cpp:"), std::string::npos) << lines[1];
}

TEST_F(Logger, UnopenableFileReportsFalse) {
    logger log;
    // A missing folder makes open fail, and the log stays closed.
    EXPECT_FALSE(log.open(tmp.file("no/such/folder/k.log"), log_info, true));
    EXPECT_FALSE(log_line(log, log_fatal, __FILE__, __LINE__, true).live());
}

TEST_F(Logger, StdoutSelectsTheConsole) {
    kr_test::temp_folder cwd_folder;
    const std::filesystem::path old_cwd = std::filesystem::current_path();
    // An empty current folder proves that "stdout" selects the console: neither a stdout file nor
    // stdout.bak appears, though backup is true.
    std::filesystem::current_path(cwd_folder.path());
    logger log;
    testing::internal::CaptureStdout();
    bool opened = log.open("stdout", log_info, true);
    log_line(log, log_info, __FILE__, __LINE__) << "to the console";
    log.close();
    log_line(log, log_info, __FILE__, __LINE__) << "still the console";
    std::string out = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(old_cwd);
    EXPECT_TRUE(opened);
    std::vector<std::string> lines = lines_of(out);
    // These are start, message, stop, blank, and then the line after close, which still reaches
    // the console where a closed file would drop it.
    ASSERT_EQ(lines.size(), 5u) << out;
    EXPECT_TRUE(std::regex_match(lines[0], start_rx));
    EXPECT_NE(lines[1].find("to the console"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[2], stop_rx));
    EXPECT_NE(lines[4].find("still the console"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cwd_folder.file("stdout")));
    EXPECT_FALSE(std::filesystem::exists(cwd_folder.file("stdout.bak")));
}

TEST_F(Logger, LinesFromManyThreadsArriveWhole) {
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_debug, false));
    constexpr int threads = 8, per_thread = 400;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&log, t] {
            for (int i = 0; i < per_thread; ++i) {
                log_line(log, i % 6, __FILE__, __LINE__)
                    << "thread " << t << " line " << i << " " << std::string(static_cast<std::size_t>(i % 50), 'x');
            }
        });
    }
    for (auto& th : pool) th.join();
    log.close();
    std::vector<std::string> lines = lines_of(read("k.log"));
    // 8 threads of 400 lines, plus the start banner, stop banner and blank line, make 3203. Every
    // line between them must match whole, so writes from different threads never interleave within
    // a line.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread + 3));
    for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], line_rx)) << lines[i];
    }
}

// Text from outside can neither split a line nor forge one, and a long
// text is cut where it stands, so the rest of the line still reads.
TEST_F(Logger, OutsideTextIsEscapedAndCut) {
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_debug, false));
    // Newline, carriage return, escape, tab and DEL are written as \n, \r, \x1B, \t and \x7F, so
    // the forged header stays inside the first line.
    const std::string forged = "0\n[2024-01-01 00:00:00.000][00001][ERR] forged\r\x1b[2J\t\x7f";
    log_line(log, log_info, __FILE__, __LINE__) << "Browse: ObjectId=" << forged << ", Count=" << 3;
    const std::string huge(60 * 1024, 'a');
    // This is 61440 bytes of "a": the piece keeps 1024 and reports the other 60416, and the text
    // after it still follows.
    log_line(log, log_info, __FILE__, __LINE__) << "Error while processing /" << huge << " : Error 404";
    // A multi-byte character is never cut in half.
    log_line(log, log_info, __FILE__, __LINE__) << std::string(1023, 'b') + "\xC3\xA9" + "c";
    // The message as a whole has its own cap: pieces past it are left out.
    {
        log_line line(log, log_info, __FILE__, __LINE__);
        // 20 pieces of 1000 bytes plus "tail" make 20004 bytes; everything past
        // default_max_message_bytes is counted in one note, and "tail" never appears.
        for (int i = 0; i < 20; ++i) line << std::string(1000, 'd');
        line << "tail";
    }
    // uncut() writes the whole 60 KiB, though the newline is still escaped.
    log_line(log, log_debug, __FILE__, __LINE__).uncut() << "DIDL: " << huge << "\n";
    log.close();

    const std::vector<std::string> lines = lines_of(read("k.log"));
    // These are the start banner, five messages, the stop banner and the blank line.
    ASSERT_EQ(lines.size(), 8u) << read("k.log").substr(0, 2000);
    // Each a line of its own (std::regex is not for lines this long).
    const std::regex head(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[\d{5,}\]\[(NFO|DBG)\] )");
    const std::regex tail(R"( \(logger_test\.cpp:\d+\)$)");
    for (std::size_t i = 1; i <= 5; ++i) {
        EXPECT_TRUE(std::regex_search(lines[i].substr(0, 40), head)) << lines[i].substr(0, 200);
        EXPECT_TRUE(std::regex_search(lines[i].substr(lines[i].size() - 30), tail)) << lines[i].substr(0, 200);
    }
    EXPECT_NE(lines[1].find("ObjectId=0\\n[2024-01-01 00:00:00.000][00001][ERR] forged\\r\\x1B[2J\\t\\x7F, Count=3 ("),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("/" + std::string(1024, 'a') + "[... " + std::to_string(huge.size() - 1024) +
                            " more bytes] : Error 404 ("),
              std::string::npos);
    EXPECT_LT(lines[2].size(), 1200u);
    // 1023 "b" bytes, a two-byte é and "c" make 1026 bytes. Cutting at 1024 would split é, so the
    // cut falls at 1023 and reports 3 bytes.
    EXPECT_NE(lines[3].find(std::string(1023, 'b') + "[... 3 more bytes] ("), std::string::npos);
    EXPECT_LT(lines[4].size(), logger::default_max_message_bytes + 200);
    EXPECT_EQ(lines[4].find("tail"), std::string::npos);
    EXPECT_NE(
        lines[4].find("[... " + std::to_string(20 * 1000 + 4 - logger::default_max_message_bytes) + " more bytes] ("),
        std::string::npos);
    EXPECT_NE(lines[5].find("DIDL: " + huge + "\\n ("), std::string::npos);
}

// Controls of either set and bytes that are no UTF-8 are written as their
// bytes in "\xNN", as C0 controls are; well-formed characters stay as
// they are.
TEST_F(Logger, ControlCharactersAndMalformedBytesAreEscaped) {
    // Bytes 0x80 to 0x9F are C1 controls, whether alone or encoded as C2 80 to C2 9F, while C2 A0
    // is the first character kept. Latin-1 bytes, overlong forms, surrogates, values past U+10FFFF
    // and cut sequences are escaped byte by byte.
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"C1 control byte alone", "/a\x9B[2Jb", "/a\\x9B[2Jb"},
        {"C1 control as a character", "/a\xC2\x9B[2J\xC2\x80\xC2\x9F", "/a\\xC2\\x9B[2J\\xC2\\x80\\xC2\\x9F"},
        {"first character past C1", "\xC2\xA0", "\xC2\xA0"},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"Latin-1", "\xE9t\xE9", "\\xE9t\\xE9"},
        {"overlong", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"cut at the end", "a\xE2\x82", "a\\xE2\\x82"},
        {"lead without its bytes", "\xE2x\xFF", "\\xE2x\\xFF"},
        {"C0 and DEL", "\x1B[2J\x7F\n", "\\x1B[2J\\x7F\\n"},
    };
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_debug, false));
    for (const auto& c : cases) log_line(log, log_info, __FILE__, __LINE__) << "[" << c.text << "]";
    log.close();
    const std::vector<std::string> lines = lines_of(read("k.log"));
    // Each case sits on its own line between the banner and the stop banner, plus the blank line.
    ASSERT_EQ(lines.size(), std::size(cases) + 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(lines[i + 1].find("[" + cases[i].written + "] ("), std::string::npos) << lines[i + 1];
    }
}

// The file never grows past its cap: a full file moves to ".bak" and a new
// one goes on.
TEST_F(Logger, FileIsRotatedAtItsCap) {
    logger log;
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_debug, false));
    // Each line takes over 100 bytes, so 1000 lines pass the 10000-byte cap many times; only the
    // latest full file survives as k.log.bak.
    log.set_max_file_bytes(10000);
    for (int i = 0; i < 1000; ++i) log_line(log, log_info, __FILE__, __LINE__) << "line " << i << std::string(80, 'x');
    log.close();
    const std::string text = read("k.log"), backup = read("k.log.bak");
    EXPECT_LE(text.size(), 10000u + 200);
    // The backup passed the cap by at most one line, so a file is moved once a line takes it over
    // 10000 bytes.
    EXPECT_GT(backup.size(), 10000u);
    EXPECT_LE(backup.size(), 10000u + 200);
    // The new file opens with a note naming the backup; the first lines are gone because only one
    // backup is kept.
    EXPECT_EQ(text.rfind("*** Log continued at ", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("; earlier lines are in " + tmp.file("k.log.bak") + " ***\n"), std::string::npos);
    EXPECT_NE(text.find("line 999x"), std::string::npos);
    EXPECT_EQ(text.find("line 0x"), std::string::npos);
}

// On a full disk a line is written whole or not at all: a line the disk
// takes only in part (the room left in the file's last page) is cut off
// again, so the next line never continues it; the lines that find no room
// are dropped, and the first line written again says how many and why.
TEST_F(Logger, OnAFullDiskALineIsWrittenWholeOrNotAtAll) {
    kr_test::small_disk disk(1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    // root() is used directly as a folder prefix for the file name.
    const std::string path = disk.root() + "k.log";
    logger log;
    ASSERT_TRUE(log.open(path, log_debug, false));
    log_line(log, log_info, __FILE__, __LINE__) << "before";
    // The line before fill() must land whole, and after make_room() both the note and the last
    // line must land.
    ASSERT_TRUE(disk.fill());
    // Lines of many lengths: the longer ones fill the rest of the file's
    // last page and find no room for the rest.
    for (int i = 0; i < 60; ++i) {
        log_line(log, log_info, __FILE__, __LINE__) << "full " << i << " " << std::string(i * 150, 'x');
    }
    disk.make_room();
    log_line(log, log_info, __FILE__, __LINE__) << "after";
    log.close();

    const std::vector<std::string> lines = lines_of(read_file_at(path));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], start_rx));
    std::size_t written = 0;
    std::size_t notes = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.empty() || std::regex_match(line, stop_rx)) continue;
        if (line.rfind("*** ", 0) == 0) {
            EXPECT_TRUE(std::regex_match(
                line, std::regex(R"(^\*\*\* \d+ lines? could not be written here: No space left on device \*\*\*$)")))
                << line;
            ++notes;
            continue;
        }
        // One statement per line, whole: a line cut short and the next
        // glued onto it would still look like one.
        static const std::regex one_line(
            R"(^\[[^\[\]]+\]\[\d{5,}\]\[NFO\] (before|after|full (\d+) (x*)) \(logger_test\.cpp:\d+\)$)");
        std::smatch m;
        EXPECT_TRUE(std::regex_match(line, m, one_line)) << "a whole line: " << line.substr(0, 200);
        // Only "full N" lines match group 2, and their run of x must be exactly N × 150, so a line
        // cut short or glued to the next fails.
        if (m.size() > 3 && m[2].matched) {
            EXPECT_EQ(m[3].length(), std::stoi(m[2]) * 150) << line.substr(0, 200);
            ++written;
        }
    }
    EXPECT_LT(written, 60u) << "the disk took every line: nothing was tested";
    // There is one note however many lines were dropped, and it sits just before "after": the last
    // four lines are the note, "after", the stop banner and the blank line.
    EXPECT_EQ(notes, 1u);
    EXPECT_NE(lines[1].find("] before ("), std::string::npos);
    const std::string& last = lines[lines.size() - 3];
    EXPECT_NE(last.find("] after ("), std::string::npos) << last;
    EXPECT_EQ(lines[lines.size() - 4].rfind("*** ", 0), 0u) << "the note goes with the first line written again";
}

TEST_F(Logger, ProcessLogMacrosAndHook) {
    logger& log = logger::instance();
    // The process-wide instance backs the LOG_ macros and log_text, so opening it here sends both
    // to k.log.
    ASSERT_TRUE(log.open(tmp.file("k.log"), log_info, false));
    LOG_DEBUG << "not written";
    LOG_INFO << "macro " << 1;
    LOG_FORCED(log_debug) << "forced debug";
    // log_text adds the file name and line only when a position is given, and drops lines below
    // the level unless forced.
    log_text(log_error, "from the hook", false, "runtime/thread.cpp", 77);
    log_text(log_error, "no position", false);
    log_text(log_debug, "hook below level", false);
    log.close();
    std::string text = read("k.log");
    EXPECT_EQ(text.find("not written"), std::string::npos);
    EXPECT_NE(text.find("[NFO] macro 1 (logger_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find("[DBG] forced debug (logger_test.cpp:"), std::string::npos);
    EXPECT_NE(text.find("[ERR] from the hook (thread.cpp:77)\n"), std::string::npos);
    EXPECT_NE(text.find("[ERR] no position\n"), std::string::npos);
    EXPECT_EQ(text.find("hook below level"), std::string::npos);
}

TEST_F(Logger, ProcessLogEndsWithTheStopBannerAtExit) {
    std::string p = tmp.file("exit.log");
    EXPECT_EXIT(
        {
            logger::instance().open(p, log_info, false);
            LOG_INFO << "bye";
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::vector<std::string> lines = lines_of(read("exit.log"));
    ASSERT_EQ(lines.size(), 4u) << read("exit.log");
    EXPECT_NE(lines[1].find("[NFO] bye"), std::string::npos);
    EXPECT_TRUE(std::regex_match(lines[2], stop_rx)) << lines[2];
}

// The runtime's fatal path reaches the process log through its hook.
TEST_F(Logger, FatalReachesTheLog) {
    // "fast": the child is forked here and shares this test's temporary folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::string path = tmp.file("fatal.log");
    EXPECT_EXIT(
        {
            logger::instance().open(path, log_error, false);
            pt::fatal(0xC0029, "Timed semaphore failed");
        },
        ::testing::ExitedWithCode(0x29), "Fatal \\[c0029\\]: Timed semaphore failed");
    const std::string text = read("fatal.log");
    EXPECT_NE(text.find("[FAT] Fatal [c0029]: Timed semaphore failed"), std::string::npos) << text;
}
