// The download handler on a running UPnP server: byte ranges on a
// 1000-byte file (byte i = i % 251) and on a memory block, the header order
// of a file answer, HEAD, 304, 204/404 for thumbnails, redirects, icons,
// URL forms, temporary files deleted after GET and HEAD, and a zero-byte
// file.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_utils.h"
#include "media_types/file_type.h"
#include "sdk/upnp_download_info.h"
#include "tests/support/http_client.h"
#include "tests/support/log_file.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/test_upnp_server.h"
#include "tests/upnp/udp_test_socket.h"
#include "tests/upnp/upnp_test_device.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_content_directory.h"
#include "upnp/upnp_server.h"

namespace {

// Client profiles loaded before the server starts. "generic" is the default and maps the mp3 and
// png extensions. "tv" is chosen when the User-Agent holds "TestTV", which UrlFormsAndIcons checks
// through last_profile.
const char* const profiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension></mime-type>
    <mime-type value="image/png"><extension>png</extension></mime-type>
  </profile>
  <profile name="tv"><detector field="User-Agent" value="TestTV"/></profile>
</profiles>
)";

// The test device's uuid. Every download URL names it as its second piece, and an unknown uuid
// such as "nobody" is answered 404.
const std::string uuid = kr_test::test_uuid;
using filler = std::function<void(const std::string& profile, upnp_download_info&)>;

// A content directory whose download and thumbnail answers come from the files and thumbs maps,
// keyed by object id. An id missing from a map leaves info as the handler gave it, and the handler
// then answers 404 for a file or 204 for a thumbnail. It also records the profile and file name it
// was last asked with, so tests can see what the handler passed on.
class download_directory : public upnp_content_directory {
public:
    explicit download_directory(upnp_server* server) : upnp_content_directory(server) {}
    // Stops the service's events in the derived destructor, before this object's members go away.
    ~download_directory() override { stop_events(); }
    // The directory has no evented variables of its own here, so its event text is empty.
    std::string event_variables(const std::string&) override { return std::string(); }
    void get_download_info(http_request_context&, const std::string& profile, const std::string& id,
                           const std::string* file_name, upnp_download_info& info) override {
        last_profile = profile;
        // "(none)" marks a call without a file name, unlike the "" that URLs ending at the id or
        // at a bare slash give.
        last_name = file_name != nullptr ? *file_name : "(none)";
        const auto it = files.find(id);
        if (it != files.end()) it->second(profile, info);
    }
    void get_thumbnail_info(http_request_context& ctx, const std::string& profile, const std::string& id,
                            upnp_download_info& info) override {
        last_profile = profile;
        // Only the "fresh" thumbnail checks the request's If-Modified-Since against the time
        // 1000000000 with a max age of 60. A client date after it, such as the 2030 one in
        // MemoryBlocksRedirectsAndNothing, makes the answer 304.
        if (id == "fresh") ctx.request().check_not_modified(1000000000, 60);
        const auto it = thumbs.find(id);
        if (it != thumbs.end()) it->second(profile, info);
    }
    // Browsing is not exercised by these tests, so both browse overrides return nothing.
    void browse_metadata(const std::string&, const std::string&, const std::string&, int64_t&, int64_t&,
                         std::vector<didl_object>&) override {}
    void browse_children(const std::string&, const std::string&, const std::string&, const std::string&, int64_t&,
                         int64_t&, std::vector<didl_object>&) override {}

    // Object id to filler. Tests reassign entries between requests; "temp", for example, is
    // replaced on each loop pass with a fresh file.
    std::map<std::string, filler> files;
    std::map<std::string, filler> thumbs;
    std::string last_profile;
    std::string last_name;
};

// A device with one icon, named "0", served as a PNG file from icon_path. Any other name leaves
// info untouched, and the server answers 404.
class icon_device : public kr_test::test_device {
public:
    using test_device::test_device;
    void get_icon_download_info(const std::string&, const std::string& name, upnp_download_info& info) override {
        if (name == "0") {
            info.kind = upnp_download_info::file;
            info.send_path = icon_path;
            info.mime_type = "image/png";
        }
    }
    std::string icon_path;
};

class Downloads : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // The profiles stay installed until TearDown clears them with set_profiles(nullptr).
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles)));
        std::string bytes(1000, '\0');
        // Byte i holds i % 251, so a body taken from the wrong offset differs from the expected
        // substring. For example, byte 300 holds 49 and byte 251 holds 0.
        for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<char>(i % 251);
        content = bytes;
        file = tmp.write_file("song.mp3", bytes);
        // A fixed modification time in the past.
        struct utimbuf times {
            // 1500000000 seconds is the Last-Modified that the tests expect, "Fri, 14 Jul 2017
            // 02:40:00 GMT". Setting it also keeps the 304 checks independent of when the file was
            // written.
            1500000000, 1500000000
        };
        ASSERT_EQ(::utime(file.c_str(), &times), 0);

        server = kr_test::make_test_upnp_server();
        auto dev = std::make_unique<icon_device>(server.get());
        dev->icon_path = tmp.write_file("icon.png", "not really a png");
        // add_service returns the service it was given. The cast keeps a raw pointer to the
        // directory, which the device and then the server own. The pointer stays valid until
        // TearDown resets the server.
        directory =
            static_cast<download_directory*>(dev->add_service(std::make_unique<download_directory>(server.get())));
        server->add_device(std::move(dev), true);
        // /download/ URLs are served by a handler_download built from the server by this factory.
        server->add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });

        const std::string path = file;
        // "song" is the 1000-byte file, served as audio/mpeg. It is filled in before start, so the
        // first request already finds it.
        directory->files["song"] = [path](const std::string&, upnp_download_info& info) {
            info.kind = upnp_download_info::file;
            info.send_path = path;
            info.mime_type = "audio/mpeg";
        };
        ASSERT_TRUE(server->start());
        port = static_cast<uint16_t>(server->get_port());
    }
    void TearDown() override {
        // Resetting the server destroys the device and directory too. After this, the directory
        // pointer must not be used. The profiles are cleared afterwards.
        server.reset();
        set_profiles(nullptr);
    }

    kr_test::http_reply get(const std::string& target, const std::string& headers = "") {
        return kr_test::http_exchange(port, kr_test::get_request(target, headers));
    }
    kr_test::http_reply head(const std::string& target, const std::string& headers = "") {
        // The HEAD request is written by hand. Each extra header must end in CRLF, and the final
        // CRLF closes the header block.
        return kr_test::http_exchange(port, "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    std::string file_url(const std::string& id, const std::string& profile = "default") {
        // URL layout: /download/file/<uuid>/<profile>/<id>/<name>. The profile "default" makes the
        // server pick the client's own profile.
        return "/download/file/" + uuid + "/" + profile + "/" + id + "/name.mp3";
    }

    std::unique_ptr<upnp_server> server;
    download_directory* directory = nullptr;
    std::string file;
    std::string content;
    uint16_t port = 0;
};

TEST_F(Downloads, RangesOnAFile) {
    struct range_case {
        std::string range;
        int status;
        std::string content_range;
        std::size_t offset;
        std::size_t length;
    };
    // "-300" is a suffix range: 1000 - 300 = 700, giving bytes 700-999. End positions are
    // inclusive, so 100-200 is 101 bytes, and the unit is matched without regard to case. Several
    // ranges, an unknown unit, or a start after the end all fall back to the whole file with 200.
    const range_case cases[] = {
        {"", 200, "", 0, 1000},
        {"bytes=0-", 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=100-199", 206, "bytes 100-199/1000", 100, 100},
        {"bytes=-300", 206, "bytes 700-999/1000", 700, 300},
        {"Bytes=100-200", 206, "bytes 100-200/1000", 100, 101},
        {"bytes=990-", 206, "bytes 990-999/1000", 990, 10},
        {"bytes=0-10,20-30", 200, "", 0, 1000},
        {"items=0-10", 200, "", 0, 1000},
        {"bytes=300-200", 200, "", 0, 1000},
    };
    for (const range_case& c : cases) {
        const kr_test::http_reply r = get(file_url("song"), c.range.empty() ? "" : "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(c.length)) << c.range;
        EXPECT_EQ(r.body, content.substr(c.offset, c.length)) << c.range;
        // Accept-Ranges: bytes is sent on every answer, whether or not a range was asked for.
        EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
    }
    // Past the end: 416 with the size.
    const kr_test::http_reply past = get(file_url("song"), "Range: bytes=5000-\r\n");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.header("Content-Range"), "bytes */1000");
}

TEST_F(Downloads, HeaderOrderAndHead) {
    const kr_test::http_reply r = get(file_url("song"), "Range: bytes=1-2\r\n");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.status_line, "HTTP/1.1 206 Partial Content");
    // The header order is checked exactly. Content-Range comes before Content-Type, and
    // Content-Length is last.
    const std::vector<std::string> expected = {"Date",          "Connection",    "Server",       "Accept-Ranges",
                                               "Last-Modified", "Content-Range", "Content-Type", "Content-Length"};
    EXPECT_EQ(r.header_names(), expected);
    EXPECT_EQ(r.header("Last-Modified"), "Fri, 14 Jul 2017 02:40:00 GMT");
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");

    // HEAD answers with the same status and headers as the GET for the same range, including
    // Content-Length 2, but with no body.
    const kr_test::http_reply h = head(file_url("song"), "Range: bytes=1-2\r\n");
    EXPECT_EQ(h.status, 206);
    EXPECT_EQ(h.header_names(), expected);
    EXPECT_EQ(h.header("Content-Length"), "2");
    EXPECT_TRUE(h.body.empty());

    const kr_test::http_reply whole = head(file_url("song"));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), "1000");
    EXPECT_TRUE(whole.body.empty());
}

TEST_F(Downloads, NotModifiedAndCaching) {
    // A date equal to the file's time gives 304; a date one day earlier gives 200.
    EXPECT_EQ(get(file_url("song"), "If-Modified-Since: Fri, 14 Jul 2017 02:40:00 GMT\r\n").status, 304);
    EXPECT_EQ(get(file_url("song"), "If-Modified-Since: Thu, 13 Jul 2017 02:40:00 GMT\r\n").status, 200);

    // A temporary copy is never answered 304 and has no date of its own.
    const std::string copy = tmp.write_file("copy.mp3", content);
    // A temporary file with max_age -1 has no Last-Modified and is sent with "no-cache, no-store".
    // It therefore gets 200 even with an If-Modified-Since far in the future.
    directory->files["temp"] = [copy](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::file;
        info.send_path = copy;
        info.temporary = true;
        info.mime_type = "audio/mpeg";
        info.max_age = -1;
    };
    const kr_test::http_reply r = get(file_url("temp"), "If-Modified-Since: Fri, 14 Jul 2030 02:40:00 GMT\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.has_header("Last-Modified"));
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(r.body, content);
}

TEST_F(Downloads, TemporaryFilesAreDeletedAfterGetAndHead) {
    // Each pass writes its own copy, since the request deletes the file that set_temporary_file
    // marked.
    for (const std::string method : {"GET", "HEAD"}) {
        const std::string copy = tmp.write_file("copy-" + method + ".mp3", content);
        directory->files["temp"] = [copy](const std::string&, upnp_download_info& info) {
            info.kind = upnp_download_info::file;
            info.mime_type = "audio/mpeg";
            info.set_temporary_file(copy);
        };
        const kr_test::http_reply r = method == "GET" ? get(file_url("temp")) : head(file_url("temp"));
        EXPECT_EQ(r.status, 200) << method;
        EXPECT_EQ(r.header("Content-Length"), "1000") << method;
        struct stat st {};
        // stat failing shows that the copy was removed once the answer was done.
        EXPECT_NE(::stat(copy.c_str(), &st), 0) << method << ": the copy is still there";
    }
    // Also when the answer is an error (416).
    const std::string copy = tmp.write_file("copy-416.mp3", content);
    // With no mime type set, the copy is still deleted when the range cannot be met and the answer
    // is 416.
    directory->files["temp"] = [copy](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::file;
        info.set_temporary_file(copy);
    };
    EXPECT_EQ(get(file_url("temp"), "Range: bytes=2000-\r\n").status, 416);
    struct stat st {};
    EXPECT_NE(::stat(copy.c_str(), &st), 0);
}

TEST_F(Downloads, MemoryBlocksRedirectsAndNothing) {
    // A five-byte memory block. The range 1-2 gives "bc", and the suffix range -2 gives bytes 3-4,
    // "de". Last-Modified and max_age come from info, as for a file.
    directory->files["mem"] = [](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::memory;
        info.mime_type = "image/png";
        info.block.assign({'a', 'b', 'c', 'd', 'e'});
        info.last_modified = 1500000000;
        info.max_age = 3600;
    };
    kr_test::http_reply r = get(file_url("mem"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "abcde");
    EXPECT_EQ(r.header("Last-Modified"), "Fri, 14 Jul 2017 02:40:00 GMT");
    EXPECT_EQ(r.header("Cache-Control"), "private, max-age=3600");
    r = get(file_url("mem"), "Range: bytes=1-2\r\n");
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("Content-Range"), "bytes 1-2/5");
    EXPECT_EQ(r.body, "bc");
    r = get(file_url("mem"), "Range: bytes=-2\r\n");
    EXPECT_EQ(r.body, "de");

    // A redirect answers 307 with send_path as its Location. It has no body and no Server or
    // Content-Type header.
    directory->files["away"] = [](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::redirect;
        info.send_path = "http://127.0.0.1:1/elsewhere";
    };
    r = get(file_url("away"));
    EXPECT_EQ(r.status_line, "HTTP/1.1 307 Temporary Redirect");
    EXPECT_EQ(r.header_names(), (std::vector<std::string>{"Date", "Connection", "Location", "Content-Length"}));
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_EQ(r.header("Location"), "http://127.0.0.1:1/elsewhere");

    // Nothing: 404 for files, 204 for thumbnails unless the client says it
    // cannot take one.
    EXPECT_EQ(get(file_url("unknown")).status, 404);
    // A thumbnail URL has no file-name piece. "none" is not in thumbs, so the answer is 204 with
    // an empty body, or 404 when the client sends X-No-204-Support.
    const std::string thumb = "/download/thumb/" + uuid + "/default/none";
    r = get(thumb);
    EXPECT_EQ(r.status, 204);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(get(thumb, "X-No-204-Support: 1\r\n").status, 404);
    // Goes through the "fresh" branch of get_thumbnail_info.
    EXPECT_EQ(get("/download/thumb/" + uuid + "/default/fresh", "If-Modified-Since: Fri, 14 Jul 2030 02:40:00 GMT\r\n")
                  .status,
              304);
    // A file that went away.
    const std::string gone = tmp.file("gone.mp3");
    // The path names a file that was never written, so the answer is 404, not a server error.
    directory->files["gone"] = [gone](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::file;
        info.send_path = gone;
    };
    EXPECT_EQ(get(file_url("gone")).status, 404);
}

TEST_F(Downloads, UrlFormsAndIcons) {
    // The file name reaches the directory decoded as a path is ("+" stays
    // a plus sign); a URL without one gives "", a piece beyond it is 404
    // without asking. Four pieces are 404; so is an unknown uuid or form.
    struct name_case {
        std::string tail;
        int status;
        std::string name;
    };
    const name_case names[] = {
        {"/song/name.mp3", 200, "name.mp3"},
        {"/song/a%20b+c%2Fd%2e%4A.mp3", 200, "a b+c/d.J.mp3"},
        {"/song", 200, ""},
        {"/song/", 200, ""},
        {"/song/name.mp3/more.srt", 404, "(not asked)"},
    };
    for (const name_case& c : names) {
        // Reset before each request, so a request that never reaches the directory leaves "(not
        // asked)".
        directory->last_name = "(not asked)";
        EXPECT_EQ(get("/download/file/" + uuid + "/default" + c.tail).status, c.status) << c.tail;
        EXPECT_EQ(directory->last_name, c.name) << c.tail;
    }
    // A file URL that stops after the profile has no object id and gets 404.
    EXPECT_EQ(get("/download/file/" + uuid + "/default").status, 404);
    EXPECT_EQ(get("/download/file/nobody/default/song/x.mp3").status, 404);
    EXPECT_EQ(get("/download/subtitles/" + uuid + "/default/song/x.srt").status, 404);
    EXPECT_EQ(get("/download/icon/" + uuid).status, 404);

    // "default" becomes the client's profile; any other name is passed on.
    EXPECT_EQ(get(file_url("song"), "User-Agent: TestTV 1.0\r\n").status, 200);
    EXPECT_EQ(directory->last_profile, "tv");
    EXPECT_EQ(get(file_url("song", "generic")).status, 200);
    EXPECT_EQ(directory->last_profile, "generic");

    kr_test::http_reply r = get("/download/icon/" + uuid + "/0");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "not really a png");
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    // Only icon "0" exists, and only on the device's own uuid.
    EXPECT_EQ(get("/download/icon/" + uuid + "/7").status, 404);
    EXPECT_EQ(get("/download/icon/nobody/0").status, 404);
}

// A player that seeks closes the stream it was reading: the log says so,
// at info level, and claims no error answer.
TEST_F(Downloads, AStreamTheClientClosesIsLoggedAsSuch) {
    const std::string big = tmp.file("big.mp4");
    {
        std::FILE* f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // A 64 MiB file made with ftruncate. It is large enough that the answer is still being
        // sent when the client closes.
        ASSERT_EQ(::ftruncate(::fileno(f), 64 * 1024 * 1024), 0);
        std::fclose(f);
    }
    directory->files["big"] = [big](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::file;
        info.send_path = big;
        info.mime_type = "video/mp4";
    };
    kr_test::log_file log(log_verbose);
    const std::string target = "/download/file/" + uuid + "/default/big/big.mp4";
    {
        kr_test::raw_connection c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.send(kr_test::get_request(target)));
        // Reading one chunk makes sure the answer has started before the connection closes.
        char some[4096];
        ASSERT_GT(::recv(c.fd(), some, sizeof some, 0), 0);
        // Closed with the rest of the answer unread: a reset.
    }
    // Waits for either message about the close, then checks the exact info-level line.
    ASSERT_TRUE(kr_test::wait_until([&] {
        return log.contains("closed the connection") || log.contains("after the answer had started");
    })) << log.text();
    EXPECT_TRUE(log.contains("[NFO] Client 127.0.0.1 closed the connection during the answer to " + target))
        << log.text();
    EXPECT_FALSE(log.contains("[WRN]")) << log.text();
    EXPECT_FALSE(log.contains("[ERR]")) << log.text();
    EXPECT_FALSE(log.contains(" 500")) << log.text();
}

TEST_F(Downloads, ZeroByteFile) {
    const std::string empty = tmp.write_file("empty.mp3", "");
    directory->files["empty"] = [empty](const std::string&, upnp_download_info& info) {
        info.kind = upnp_download_info::file;
        info.send_path = empty;
        info.mime_type = "audio/mpeg";
    };
    kr_test::http_reply r = get(file_url("empty"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_TRUE(r.body.empty());
    r = get(file_url("empty"), "Range: bytes=0-\r\n");
    // A zero-byte file has no byte 0, so "bytes=0-" cannot be met. The answer is 416 with the size
    // 0.
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("Content-Range"), "bytes */0");
}

}  // namespace
