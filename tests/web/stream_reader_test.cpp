// The player's reader: local files and plain HTTP streams from a fake
// service on 127.0.0.1.
#include "web/stream_reader.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/sound_engine.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "web/file_factory.h"

namespace {

using StreamReader = kr_test::temp_folder_test;

// Reads in 1000-byte chunks until read returns 0 or a negative count. A reader that fails on its
// first read gives "".
std::string read_all(stream_reader& r) {
    std::string out;
    char buffer[1000];
    for (int n; (n = r.read(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST_F(StreamReader, LocalFilesReadAndSeek) {
    const std::string path = tmp.write_file("a.bin", "0123456789");
    stream_reader r(path);
    EXPECT_EQ(r.get_file_name(), path);
    EXPECT_EQ(r.get_size(), 10);
    // A seek to 4 from the start, then 2 relative to the current position, lands on 6. The read
    // that follows returns the last four bytes.
    EXPECT_TRUE(r.seek(4, false));
    EXPECT_TRUE(r.seek(2, true));
    EXPECT_EQ(r.get_position(), 6);
    EXPECT_EQ(read_all(r), "6789");

    // A missing file gives size 0 and no data, and every seek fails.
    stream_reader missing(tmp.file("none.bin"));
    EXPECT_EQ(missing.get_size(), 0);
    EXPECT_EQ(read_all(missing), "");
    EXPECT_FALSE(missing.seek(0, false));
}

TEST_F(StreamReader, HttpStreamsAreReadAsTheyComeWithoutSeeking) {
    kr_test::fake_http_service svc;
    const std::string body(20000, 'x');
    svc.set_answer("GET", "/radio", {200, {{"Content-Type", "audio/mpeg"}}, body});
    svc.set_answer("GET", "/gone", {404, {}, "not here"});

    stream_reader r(svc.url("/radio"));
    // An HTTP stream reports size 0 even for a 20000-byte body. Its position still counts the
    // bytes read.
    EXPECT_EQ(r.get_size(), 0);
    EXPECT_FALSE(r.seek(0, false));
    EXPECT_EQ(read_all(r), body);
    EXPECT_EQ(r.get_position(), 20000);

    stream_reader gone(svc.url("/gone"));
    EXPECT_EQ(read_all(gone), "");
    // The plain socket way speaks no TLS: an https name reads nothing.
    stream_reader tls("HTTPS://127.0.0.1:" + std::to_string(svc.port()) + "/radio");
    EXPECT_EQ(read_all(tls), "");
    // The two requests are the ones for /radio and /gone.
    EXPECT_EQ(svc.requests().size(), 2u);
}

TEST_F(StreamReader, TheEnginePlaysAStreamThroughTheFactory) {
    const std::string wav = kr_test::make_tone(tmp.file("a.wav"), 0.5, "pcm_s16le");
    const std::vector<unsigned char> bytes = kr_test::read_bytes(wav);
    kr_test::fake_http_service svc;
    svc.set_answer("GET", "/a.wav", {200, {}, std::string(bytes.begin(), bytes.end())});

    auto engine = platform::sound_engine::create_null(nullptr);  // the real clock: half a second
    // With the file factory added, play2d can open an http address through stream_reader.
    engine->add_file_factory(std::make_shared<file_factory>());
    auto s = engine->play2d(svc.url("/a.wav"), false, false);
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->set_play_position(100));  // a stream cannot seek
    EXPECT_TRUE(kr_test::wait_until([&] { return s->is_finished(); }));
    // The position has moved well past the start, so the stream was played through and did not
    // stop at once.
    EXPECT_GT(s->get_play_position(), 400);
}

}  // namespace
