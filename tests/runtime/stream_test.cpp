// Buffered streams: line and token reading across buffer boundaries, seeking
// inside the buffer, direct transfers, status, errors, files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/estream.h"
#include "runtime/infile.h"
#include "runtime/instm.h"
#include "runtime/outstm.h"
#include "tests/support/temp_folder.h"

namespace {

// An input device over a string that hands out at most `chunk` bytes per
// read and counts its reads and seeks.
class mem_instm : public pt::instm {
public:
    // Hands bufsize to the base stream; the default chunk of 1 << 30 leaves reads limited only by
    // count, and seekable false makes every device seek fail.
    mem_instm(std::string data, int bufsize, int chunk = 1 << 30, bool seekable = true)
        : pt::instm(bufsize), data_(std::move(data)), chunk_(chunk), seekable_(seekable) {}
    ~mem_instm() override { close(); }

    pt::string get_streamname() override { return "mem"; }

    int reads = 0;
    int seeks = 0;
    std::vector<int> asked;  // count asked of each device read

protected:
    // Rewinding on open lets a closed stream be opened again and read from the start, as the
    // status test does.
    void doopen() override { pos_ = 0; }
    // Returns the smallest of what remains, count and chunk_: for "12345 678 x" (11 bytes) asked
    // for 4 with chunk 3 it gives 3, and at the end of the data it gives 0.
    int dorawread(char* buf, int count) override {
        ++reads;
        asked.push_back(count);
        int n = static_cast<int>(data_.size()) - pos_;
        if (n > count) n = count;
        if (n > chunk_) n = chunk_;
        data_.copy(buf, static_cast<size_t>(n), static_cast<size_t>(pos_));
        pos_ += n;
        return n;
    }
    // IO_END counts newpos from the end of the data and any other mode takes it as the absolute
    // position: -2 from the end of 20 bytes lands on 18.
    int64_t doseek(int64_t newpos, int mode) override {
        ++seeks;
        // The stream reports this -1 as "Can not seek on this device" with code 29.
        if (!seekable_) return -1;
        pos_ = static_cast<int>(mode == pt::IO_END ? static_cast<int64_t>(data_.size()) + newpos : newpos);
        return pos_;
    }

private:
    std::string data_;
    int chunk_;
    bool seekable_;
    int pos_ = 0;
};

// An output device that records what reaches it, one entry per device write.
class mem_outstm : public pt::outstm {
public:
    explicit mem_outstm(int bufsize) : pt::outstm(bufsize) {}
    // Closing flushes what is still buffered into writes, unless an error was recorded before.
    ~mem_outstm() override { close(); }

    pt::string get_streamname() override { return "out"; }

    // Each entry is the exact byte range of one dorawwrite call, so tests can see how the stream
    // split its output.
    std::vector<std::string> writes;
    // When set, each device write raises ENOSPC through error(), which the tests expect to throw,
    // so nothing is recorded.
    bool fail = false;

    std::string all() const {
        std::string s;
        for (const auto& w : writes) s += w;
        return s;
    }

protected:
    void doopen() override {}
    int dorawwrite(const char* buf, int count) override {
        if (fail) {
            errno = ENOSPC;
            error(uerrno(), "Couldn't write");
        }
        writes.emplace_back(buf, static_cast<size_t>(count));
        return count;
    }
};

// Runs f and returns the message of the pt::estream it throws, storing the code when asked; errors
// are thrown as heap pointers, so the catcher deletes them. Returns "(no error)" when f returns
// normally.
std::string catch_message(const std::function<void()>& f, int* code = nullptr) {
    try {
        f();
    } catch (pt::estream* e) {
        std::string m = e->get_message().str();
        if (code != nullptr) *code = e->get_code();
        delete e;
        return m;
    }
    return "(no error)";
}

struct line_case {
    const char* input;
    std::vector<std::string> lines;
};

// Buffer sizes 1 to 3 and device chunks of 1 or 2 put the CR and LF of a pair in different fills,
// so a CR at the end of a buffer must wait for the next fill. Only CR then LF counts as one
// ending: LF then CR ends two lines.
TEST(InStream, LinesEndWithLfCrOrCrLfAtAnyBufferBoundary) {
    const std::vector<line_case> cases = {
        {"ab\r\ncd\n", {"ab", "cd"}}, {"ab\n\rcd", {"ab", "", "cd"}}, {"a\rb\r\n\r\nc", {"a", "b", "", "c"}},
        {"\n\nx", {"", "", "x"}},     {"no end", {"no end"}},
    };
    for (const auto& c : cases) {
        for (int bufsize : {1, 2, 3, 8192}) {
            for (int chunk : {1, 2, 100}) {
                SCOPED_TRACE(std::string("input ") + c.input + " buffer " + std::to_string(bufsize) + " chunk " +
                             std::to_string(chunk));
                mem_instm s(c.input, bufsize, chunk);
                s.open();
                std::vector<std::string> got;
                while (!s.get_eof()) got.push_back(s.line().str());
                EXPECT_EQ(got, c.lines);
                EXPECT_EQ(s.line().str(), "");  // at end of data: empty, no error
            }
        }
    }
}

TEST(InStream, TokensSkipsAndBytes) {
    const pt::cset digits("0-9");
    const pt::cset space(" ");
    // Buffer of 4 and at most 3 bytes per device read, so "12345" is assembled from several fills.
    mem_instm s("12345 678 x", 4, 3);
    s.open();
    EXPECT_EQ(s.token(digits).str(), "12345");  // spans two buffers
    EXPECT_EQ(s.skiptoken(space), 1);
    char buf[8] = {};
    // With size 2 only "67" is taken and '8' stays unread, though it matches the set.
    EXPECT_EQ(s.token(digits, buf, 2), 2);  // at most size bytes
    EXPECT_EQ(std::string(buf, 2), "67");
    EXPECT_EQ(s.preview(), '8');
    EXPECT_EQ(s.get(), '8');
    EXPECT_FALSE(s.get_eol());
    // Consumes " x" up to the end of the data; tellx then equals the full 11 bytes.
    s.skipline();
    EXPECT_TRUE(s.get_eof());
    EXPECT_EQ(s.get(), 0);
    EXPECT_EQ(s.preview(), 0);
    EXPECT_EQ(s.tellx(), 11);
}

// The limit is 4: four 'a's are consumed, the error carries code 34, and the stream then behaves
// as if at end of data.
TEST(InStream, TokenOverItsLimitConsumesTheLimitAndEndsTheStream) {
    mem_instm s("aaaaaa;", 3);
    s.open();
    int code = 0;
    EXPECT_EQ(catch_message([&] { s.token(pt::cset("a"), 4); }, &code), "Token too long [mem]");
    EXPECT_EQ(code, 34);
    EXPECT_EQ(s.tellx(), 4);
    EXPECT_TRUE(s.get_eof());  // after an error reading gives nothing
    EXPECT_EQ(s.get(), 0);

    // Ten bytes before the CR LF exceed a limit of 8.
    mem_instm line(std::string(10, 'x') + "\r\n", 4);
    line.open();
    EXPECT_EQ(catch_message([&] { line.line(8); }), "Token too long [mem]");
    mem_instm exact("xxxxxxxx\r\nyy", 4);
    exact.open();
    EXPECT_EQ(exact.line(8).str(), "xxxxxxxx");  // exactly the limit is fine
    // The CR LF after the eight bytes was consumed with them, so the next line starts at "yy".
    EXPECT_EQ(exact.line(8).str(), "yy");
}

// After reading 6 bytes through the 8-byte buffer, positions 1 and 5 used below are still
// buffered, so neither seeks nor reads reach the device.
TEST(InStream, SeekInsideTheBufferMakesNoDeviceCall) {
    mem_instm s("0123456789abcdefghij", 8);
    s.open();
    char buf[6];
    ASSERT_EQ(s.read(buf, 6), 6);
    const int reads = s.reads;
    EXPECT_EQ(s.seekx(1), 1);
    EXPECT_EQ(s.get(), '1');
    // After get() returned '1' the position is 2, so 3 from the current position is 5.
    EXPECT_EQ(s.seekx(3, pt::IO_CURRENT), 5);
    EXPECT_EQ(s.get(), '5');
    EXPECT_EQ(s.seeks, 0);
    EXPECT_EQ(s.reads, reads);

    EXPECT_EQ(s.seekx(15), 15);  // outside: the device moves
    EXPECT_EQ(s.seeks, 1);
    EXPECT_EQ(s.get(), 'f');
    // The data is 20 bytes, so -2 from the end is 18, where 'i' is.
    EXPECT_EQ(s.seekx(-2, pt::IO_END), 18);
    EXPECT_EQ(s.get(), 'i');
    EXPECT_EQ(s.tellx(), 19);

    // Not seekable; get() buffers "0123", so position 9 lies outside and needs the failing device
    // seek.
    mem_instm fixed("0123456789", 4, 1 << 30, false);
    fixed.open();
    fixed.get();
    int code = 0;
    EXPECT_EQ(catch_message([&] { fixed.seekx(9); }, &code), "Can not seek on this device [mem]");
    EXPECT_EQ(code, 29);
}

// 1000 bytes cycling through the alphabet, a 16-byte buffer and device reads of at most 300 bytes.
TEST(InStream, LargeReadsGoStraightToTheCallerAndStopOnlyAtTheEnd) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data += static_cast<char>('a' + i % 26);
    mem_instm s(data, 16, 300);
    s.open();
    char head[4];
    ASSERT_EQ(s.read(head, 4), 4);  // through the buffer: one read of 16
    std::string rest(2000, '\0');
    // read() keeps asking the device until it has 2000 bytes or the data ends, so the 300-byte
    // pieces don't cut it short: 1000 - 4 = 996.
    EXPECT_EQ(s.read(&rest[0], 2000), 996);  // less only at end of data
    EXPECT_EQ(std::string(head, 4) + rest.substr(0, 996), data);
    // After the 12 buffered bytes the device filled the caller's memory in
    // pieces of up to 300 bytes, never through the 16-byte buffer.
    ASSERT_GE(s.asked.size(), 2u);
    EXPECT_EQ(s.asked[0], 16);
    EXPECT_GT(s.asked[1], 16);
    EXPECT_TRUE(s.get_eof());
    EXPECT_EQ(s.read(head, 4), 0);
}

// Walks CREATED, OPENED, READING, EOF and CLOSED; a stream not yet opened already reports end of
// data.
TEST(InStream, StatusWalkAndReopen) {
    mem_instm s("xy", 8);
    EXPECT_EQ(s.get_status(), pt::IO_CREATED);
    EXPECT_TRUE(s.get_eof());
    s.open();
    EXPECT_EQ(s.get_status(), pt::IO_OPENED);
    EXPECT_EQ(s.get(), 'x');
    EXPECT_EQ(s.get_status(), pt::IO_READING);
    s.get();
    EXPECT_TRUE(s.get_eof());
    EXPECT_EQ(s.get_status(), pt::IO_EOF);
    s.close();
    EXPECT_EQ(s.get_status(), pt::IO_CLOSED);
    EXPECT_EQ(s.get(), 0);  // byte reads on a closed stream: end of data
    EXPECT_TRUE(s.get_eof());
    int code = 0;
    // Byte reads treat a closed stream as ended, but line() raises "Stream inactive" with code 5.
    EXPECT_EQ(catch_message([&] { s.line(); }, &code), "Stream inactive [mem]");
    EXPECT_EQ(code, 5);
    s.open();  // again after close
    EXPECT_EQ(s.line().str(), "xy");
}

// error() records the code in lasterror and appends " [streamname]" unless the message already
// ends in a bracketed name; for ENOSPC the test expects "Disk full" in place of the given text.
TEST(StreamErrors, MessageNamesTheStreamOnce) {
    mem_instm s("", 8);
    s.open();
    EXPECT_EQ(catch_message([&] { s.error(77, "Something failed"); }), "Something failed [mem]");
    EXPECT_EQ(s.get_lasterror(), 77);
    EXPECT_EQ(catch_message([&] { s.error(77, "Something failed [peer]"); }), "Something failed [peer]");
    EXPECT_EQ(catch_message([&] { s.error(ENOSPC, "Couldn't write"); }), "Disk full [mem]");
}

// Buffer of 8: "abc" waits, "defghij" fills it so one device write of 8 goes out and "ij" stays.
// tellx counts buffered bytes too: 10 + 50 + 4 = 64.
TEST(OutStream, BuffersFlushesAndWritesLargeBlocksDirectly) {
    mem_outstm s(8);
    s.open();
    s.write("abc", 3);
    EXPECT_TRUE(s.writes.empty());
    s.write("defghij", 7);  // fills the buffer: one device write of 8
    ASSERT_EQ(s.writes.size(), 1u);
    EXPECT_EQ(s.writes[0], "abcdefgh");
    s.flush();
    EXPECT_EQ(s.writes.back(), "ij");
    const std::string big(50, 'z');
    s.write(big.data(), 50);  // empty buffer: straight to the device
    EXPECT_EQ(s.writes.back(), big);
    s.write("tail", 4);
    EXPECT_EQ(s.tellx(), 64);
    s.close();  // close flushes
    EXPECT_EQ(s.all(), "abcdefghij" + big + "tail");
    EXPECT_EQ(s.get_status(), pt::IO_CLOSED);
}

// cancel() discards "drop" unwritten. For f, a failing write raises ENOSPC and sets IO_EOF; with
// that error recorded, close() writes nothing more and a closed stream rejects writes with code 5.
TEST(OutStream, CancelDropsBufferedBytesAndAFailedStreamStopsFlushing) {
    mem_outstm s(8);
    s.open();
    s.write("keep", 4);
    s.flush();
    s.write("drop", 4);
    s.cancel();
    EXPECT_EQ(s.all(), "keep");

    mem_outstm f(4);
    f.open();
    f.fail = true;
    int code = 0;
    EXPECT_EQ(catch_message([&] { f.write("12345678", 8); }, &code), "Disk full [out]");
    EXPECT_EQ(code, ENOSPC);
    EXPECT_EQ(f.get_status(), pt::IO_EOF);
    f.fail = false;
    f.write("ab", 2);
    f.close();  // the recorded error stops the flush: nothing more is written
    EXPECT_TRUE(f.writes.empty());
    int inactive = 0;
    catch_message([&] { f.write("x", 1); }, &inactive);
    EXPECT_EQ(inactive, 5);
}

// Each fatal exits with the low byte of its code, 0xC000C giving 12 and 0xC000B giving 11. Opening
// with buffer size 0 goes through; line() then dies.
TEST(StreamFatal, MisuseEndsTheProcess) {
    EXPECT_EXIT(
        {
            mem_instm s("x", 8);
            s.open();
            s.set_bufsize(16);
        },
        ::testing::ExitedWithCode(0x0c), "Fatal \\[c000c\\]: Cannot change buffer size while stream is active");
    EXPECT_EXIT(
        {
            mem_instm s("x", 0);
            s.open();
            s.line();
        },
        ::testing::ExitedWithCode(0x0b), "Fatal \\[c000b\\]: Internal: buffer required");
}

// Tests get a temporary folder as tmp from the fixture base.
class InFile : public kr_test::temp_folder_test {};

// "first line\r\n" is 12 bytes and "second\n" 7, so the 'q' block starts at 19 and the file holds
// 20019 bytes; seeking to 20009 leaves 10.
TEST_F(InFile, ReadsSeeksAndClosesItsDescriptorOnExec) {
    std::string content = "first line\r\nsecond\n";
    content += std::string(20000, 'q');
    const std::string path = tmp.write_file("a.txt", content);
    pt::infile f(path);
    EXPECT_EQ(f.get_streamname().str(), path);
    f.open();
    // The descriptor must carry close-on-exec so that child processes don't inherit it.
    EXPECT_EQ(fcntl(f.get_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(f.line().str(), "first line");
    EXPECT_EQ(f.line().str(), "second");
    EXPECT_EQ(f.seekx(19 + 19990), 20009);
    char buf[64];
    EXPECT_EQ(f.read(buf, 64), 10);
    EXPECT_TRUE(f.get_eof());
    EXPECT_EQ(f.seekx(0), 0);  // back from the end of the file
    EXPECT_EQ(f.line().str(), "first line");
    f.close();
    // A closed file reports handle -1.
    EXPECT_EQ(f.get_handle(), -1);
}

// Open failures raise the system message with the path in brackets and errno as the code.
TEST_F(InFile, OpenFailuresNameTheFile) {
    const std::string missing = tmp.file("missing.txt");
    pt::infile f(missing);
    int code = 0;
    EXPECT_EQ(catch_message([&] { f.open(); }, &code), "No such file or directory [" + missing + "]");
    EXPECT_EQ(code, ENOENT);
    EXPECT_TRUE(f.get_active());  // left to the caller to close
    f.close();

    const std::string locked = tmp.write_file("locked.txt", "secret");
    // Mode 0 removes read permission, which should make open fail with EACCES.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    if (access(locked.c_str(), R_OK) != 0) {  // not when running with rights that ignore file modes
        pt::infile g(locked);
        EXPECT_EQ(catch_message([&] { g.open(); }, &code), "Access denied [" + locked + "]");
        EXPECT_EQ(code, EACCES);
    }
}

}  // namespace
