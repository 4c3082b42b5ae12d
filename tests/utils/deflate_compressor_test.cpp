/*
 * Tests deflate_compressor by pulling the source through a reader callback, collecting the output
 * through a writer callback, and inflating the stream with inflate_raw to compare it with the
 * source. The deflate() helper runs one compression and checks that no error was set and that the
 * whole source was read. The tests cover round trips on many sizes and kinds of data, the block
 * type from the first header bits, identical output across read sizes and across reuse of one
 * compressor, every level, a refusing writer, the zip helpers, and an MP3 that ffmpeg makes at
 * test time.
 */
#include "utils/deflate_compressor.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/utils/deflate_test_data.h"
#include "utils/zip_entry.h"

namespace {

using deflate_test::inflate_raw;

// A reader over a string that hands out at most `chunk` bytes per call.
deflate_compressor::reader string_reader(const std::string& data, std::size_t& pos, std::size_t chunk) {
    // Captures data and pos by reference, so both must outlive the reader. Each call copies the
    // smallest of n, chunk and the bytes left, and returns 0 once pos reaches the end. For
    // example, with 10 bytes, pos 8 and chunk 7, a call asking for 4096 gets 2.
    return [&data, &pos, chunk](std::uint8_t* place, std::size_t n) -> long {
        const std::size_t take = std::min({n, chunk, data.size() - pos});
        std::memcpy(place, data.data() + pos, take);
        pos += take;
        return long(take);
    };
}

// Outcome of one run: the value compress returned, the collected stream, the size the compressor
// reports, and the largest single write.
struct result {
    bool ok = false;
    std::string stream;
    std::uint64_t size = 0;
    std::size_t largest_chunk = 0;
};

// Runs one compression at the given level and read chunk. For every caller it also checks that no
// error is set and that the reader was read to the end.
result deflate(const std::string& data, int level = 8, std::size_t chunk = SIZE_MAX) {
    deflate_compressor compressor(level);
    std::size_t pos = 0;
    result r;
    r.ok = compressor.compress(string_reader(data, pos, chunk), [&r](const std::uint8_t* b, std::size_t n) {
        r.stream.append(reinterpret_cast<const char*>(b), n);
        r.largest_chunk = std::max(r.largest_chunk, n);
        return true;
    });
    r.size = compressor.compressed_size();
    EXPECT_EQ(compressor.error(), nullptr) << compressor.error();
    EXPECT_EQ(pos, data.size()) << "the whole source is read";
    return r;
}

// Block types of a stream whose blocks are all stored or whose first block
// is the only one looked at: the type bits of the first block.
int first_block_type(const std::string& stream) { return (std::uint8_t(stream[0]) >> 1) & 3; }

std::string repeated(std::size_t n, char c) { return std::string(n, c); }

// Symbols with Fibonacci counts in a shuffled order: an optimal code would
// need far more than 15 bits for the rarest ones, so the lengths must be
// limited.
std::string skewed_symbols() {
    // Symbol k appears F(k+1) times: 1, 1, 2, 3 and so on, up to 121393 for Z, giving 317810 bytes
    // in all.
    std::vector<char> v;
    std::uint32_t a = 1, b = 1;
    for (int sym = 0; sym < 26; ++sym) {
        for (std::uint32_t i = 0; i < a; ++i) v.push_back(char('A' + sym));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    // The fixed seed gives the same order on every run.
    std::mt19937 gen(7);
    std::shuffle(v.begin(), v.end(), gen);
    return std::string(v.begin(), v.end());
}

TEST(DeflateCompressor, StreamsInflateToTheSource) {
    struct input {
        std::string name;
        std::string data;
    };
    // One MiB of text; the loop below cuts prefixes from it.
    const std::string text = deflate_test::text(1 << 20);
    std::vector<input> inputs = {
        {"one byte", "x"},
        {"two bytes", "xy"},
        {"three equal bytes", "aaa"},
        {"100000 equal bytes", repeated(100000, 'z')},
        {"random 300000", deflate_test::random_bytes(300000)},
        {"text 1 MiB", text},
        {"skewed symbol counts", skewed_symbols()},
        {"random then a repeat of it far back",
         [] {
             std::string r = deflate_test::random_bytes(40000, 3);
             return r + deflate_test::random_bytes(30000, 4) + r;
         }()},
    };
    // Lengths on either side of several sizes, each used as a text prefix and as random bytes
    // seeded with the length.
    for (std::size_t n : {257u, 258u, 259u, 260u, 261u, 262u, 263u, 32767u, 32768u, 32769u, 65273u, 65274u, 65275u,
                          65535u, 65536u, 65537u, 131072u, 200003u}) {
        inputs.push_back({"text of " + std::to_string(n), text.substr(0, n)});
        inputs.push_back({"random of " + std::to_string(n), deflate_test::random_bytes(n, unsigned(n))});
    }
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        const result r = deflate(in.data);
        ASSERT_TRUE(r.ok);
        // The reported size must equal the bytes actually written, and no single write may exceed
        // output_chunk.
        EXPECT_EQ(r.size, r.stream.size());
        EXPECT_LE(r.largest_chunk, deflate_compressor::output_chunk);
        std::string back;
        ASSERT_TRUE(inflate_raw(r.stream, back));
        EXPECT_TRUE(back == in.data) << "decoded " << back.size() << " bytes of " << in.data.size();
    }
}

TEST(DeflateCompressor, EmptySourceIsOneFixedFinalBlock) {
    // An empty source still produces a complete stream rather than no output.
    const result r = deflate("");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.stream, std::string("\x03\x00", 2));
}

TEST(DeflateCompressor, RunsBecomeLongMatches) {
    const std::string data = repeated(100000, 'a');
    const result r = deflate(data);
    ASSERT_TRUE(r.ok);
    // 100000 equal bytes must fit in fewer than 1000, which only back-references can achieve.
    EXPECT_LT(r.stream.size(), 1000u);
    std::string back;
    ASSERT_TRUE(inflate_raw(r.stream, back));
    EXPECT_TRUE(back == data);
}

TEST(DeflateCompressor, IncompressibleDataIsStored) {
    const std::string data = deflate_test::random_bytes(500000, 9);
    const result r = deflate(data);
    ASSERT_TRUE(r.ok);
    // In the deflate format, type 0 is a stored block. For 500000 bytes the size bound below is
    // 500000 + 5 × 16 + 2 = 500082.
    EXPECT_EQ(first_block_type(r.stream), 0);
    // Blocks of at most 32767 bytes, each with 5 bytes of framing at most.
    EXPECT_LE(r.stream.size(), data.size() + 5 * (data.size() / 32767 + 1) + 2);
    std::string back;
    ASSERT_TRUE(inflate_raw(r.stream, back));
    EXPECT_TRUE(back == data);
}

TEST(DeflateCompressor, TextUsesDynamicCodes) {
    const std::string data = deflate_test::text(200000);
    const result r = deflate(data);
    ASSERT_TRUE(r.ok);
    // Type 2 is a block with dynamic Huffman codes, and the text must also shrink to less than
    // half its size.
    EXPECT_EQ(first_block_type(r.stream), 2);
    EXPECT_LT(r.stream.size(), data.size() / 2);
}

TEST(DeflateCompressor, SameSourceSameStreamWhateverTheReadSizes) {
    const std::string data =
        deflate_test::text(150000) + deflate_test::random_bytes(70000) + deflate_test::text(90000, 5);
    // Reference stream from a reader that hands over everything at once; the stream for every read
    // size below must match it byte for byte.
    const result whole = deflate(data);
    for (std::size_t chunk : {1u, 7u, 261u, 4096u, 65536u}) {
        SCOPED_TRACE(chunk);
        const result r = deflate(data, 8, chunk);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.stream == whole.stream);
    }
    // A compressor that ran before gives the same stream again.
    deflate_compressor reused;
    // Two rounds on one object, where a default-built compressor is expected to produce exactly
    // the level-8 stream each time.
    for (int round = 0; round < 2; ++round) {
        std::size_t pos = 0;
        std::string stream;
        ASSERT_TRUE(reused.compress(string_reader(data, pos, SIZE_MAX), [&](const std::uint8_t* b, std::size_t n) {
            stream.append(reinterpret_cast<const char*>(b), n);
            return true;
        }));
        EXPECT_TRUE(stream == whole.stream) << "round " << round;
    }
}

TEST(DeflateCompressor, EveryLevelDecodes) {
    const std::string data = deflate_test::text(120000) + repeated(5000, 'q') + deflate_test::random_bytes(40000);
    std::uint64_t size_at_1 = 0, size_at_9 = 0;
    // Every level from 1 to 9 must round trip, and on this mixed input level 9 must come out
    // strictly smaller than level 1.
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const result r = deflate(data, level);
        ASSERT_TRUE(r.ok);
        std::string back;
        ASSERT_TRUE(inflate_raw(r.stream, back));
        EXPECT_TRUE(back == data);
        if (level == 1) size_at_1 = r.size;
        if (level == 9) size_at_9 = r.size;
    }
    EXPECT_LT(size_at_9, size_at_1);
}

TEST(DeflateCompressor, BadLevelFails) {
    // 0, 10 and -1 lie outside 1 to 9. compress fails and sets this error text, rather than
    // reporting an output failure.
    for (int level : {0, 10, -1}) {
        deflate_compressor compressor(level);
        std::size_t pos = 0;
        const std::string data = "abc";
        EXPECT_FALSE(compressor.compress(string_reader(data, pos, SIZE_MAX),
                                         [](const std::uint8_t*, std::size_t) { return true; }));
        ASSERT_NE(compressor.error(), nullptr);
        EXPECT_STREQ(compressor.error(), "bad pack level");
    }
}

TEST(DeflateCompressor, StopsWritingWhenTheOutputFails) {
    const std::string data = deflate_test::random_bytes(400000);
    deflate_compressor compressor;
    std::size_t pos = 0;
    int calls = 0;
    const bool ok = compressor.compress(string_reader(data, pos, SIZE_MAX), [&](const std::uint8_t*, std::size_t n) {
        EXPECT_LE(n, deflate_compressor::output_chunk);
        // Accepts the first write and refuses the second, as calls goes to 1 and then 2.
        return ++calls < 2;
    });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(compressor.output_failed());
    EXPECT_EQ(compressor.error(), nullptr);
    EXPECT_EQ(calls, 2) << "no write after the refused one";
    EXPECT_LT(pos, data.size()) << "reading stops too";
}

TEST(DeflateCompressor, ZipLevelFlags) {
    // Flags for each level from 0 to 9, indexed by level; unlike the compressor, this function
    // accepts level 0.
    const int expected[] = {0, 4, 4, 0, 0, 0, 0, 0, 2, 2};
    for (int level = 0; level <= 9; ++level) EXPECT_EQ(deflate_compressor::zip_level_flags(level), expected[level]);
}

TEST(DeflateCompressor, ZipDeflateMarksTheEntry) {
    const std::string data = deflate_test::text(50000);
    std::size_t pos = 0;
    std::string stream;
    zip_entry entry;
    // The test expects 8 | 2 afterwards, so zip_deflate must keep the flags already set and add 2
    // to them.
    entry.flags = 8;
    const unsigned rc =
        zip_deflate(entry, string_reader(data, pos, SIZE_MAX), [&](const std::uint8_t* b, std::size_t n) {
            stream.append(reinterpret_cast<const char*>(b), n);
            return true;
        });
    // 0 is the success code.
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(entry.flags, 8 | 2);
    // compressed_size must equal the bytes the writer received.
    EXPECT_EQ(entry.compressed_size, stream.size());
    std::string back;
    ASSERT_TRUE(inflate_raw(stream, back));
    EXPECT_TRUE(back == data);
}

// A real media file: a short MP3 made by ffmpeg at test time.
TEST(DeflateCompressor, MediaFileRoundTrip) {
    kr_test::temp_folder tmp;
    const std::string mp3 = tmp.file("tone.mp3");
    // The child runs ffmpeg to write a 2-second 440 Hz tone at 64 kbit/s into the temporary
    // folder. If exec fails, the child exits with 127, which the parent takes to mean that ffmpeg
    // is missing, and it skips the test.
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=2", "-b:a", "64k", mp3.c_str(), static_cast<char*>(nullptr));
        // _exit rather than exit, so the forked child runs none of the parent's exit handlers and
        // flushes none of its copied buffers.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "ffmpeg is not installed";
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string data = kr_test::temp_folder::read_file(mp3);
    // More than 10000 bytes, so the round trip runs on a file of real size.
    ASSERT_GT(data.size(), 10000u);
    const result r = deflate(data);
    ASSERT_TRUE(r.ok);
    std::string back;
    ASSERT_TRUE(inflate_raw(r.stream, back));
    EXPECT_TRUE(back == data);
}

}  // namespace
