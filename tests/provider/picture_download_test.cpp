// Files downloaded by renderers from a running UPnP server: pictures turned
// upright after their EXIF orientation and fitted to the asked size or the
// renderer's viewport, the library file itself with "download", byte ranges
// on every kind of answer, size requests out of bounds, and no temporary
// copy left behind on any path.
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "library/media_path.h"
#include "metadata/exif_orientation.h"
#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "provider/renderer_picture.h"
#include "sdk/object_type.h"
#include "tests/provider/served_thumbnail_fixture.h"
#include "tests/provider/temporary_files.h"
#include "tests/support/exif_builder.h"
#include "tests/support/http_client.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/test_upnp_server.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"
#include "utils/path_utils.h"

namespace {

const char* const uuid = "3e9d2c41-7a5b-4f60-8c1d-9b2a4e6f7d58";

class PictureDownload : public kr_test::served_thumbnail_test {
protected:
    void SetUp() override {
        kr_test::served_thumbnail_test::SetUp();
        change_settings([](config_values& v) { v.general.rotate_images = true; });
        media_database db;
        ASSERT_TRUE(db.open(db_path(), true, false));
        const media_path p = save_media_path(db);

        // 64 x 48, marked as turned a quarter to the left (orientation 6).
        const std::string plain = picture("plain.jpg", 64, 48);
        kr_test::tiff_builder t;
        t.add_ifd({t.short_value(274, 6)});
        ASSERT_TRUE(kr_test::write_bytes(tmp.file("turned.jpg"),
                                         kr_test::jpeg_with_exif(kr_test::read_bytes(plain), t.bytes(), true)));
        turned = add(db, p.shares[0].id, tmp.file("turned.jpg"));
        wide = add(db, p.shares[0].id, picture("wide.png", 400, 300));
        // Not a picture at all, but marked as turned: every step fails.
        ASSERT_TRUE(kr_test::write_bytes(tmp.file("broken.jpg"), kr_test::jpeg_with_exif({}, t.bytes(), false)));
        broken = add(db, p.shares[0].id, tmp.file("broken.jpg"));
        db.close();

        start_server(uuid);
        files_before = kr_test::temporary_files();
    }
    static int64_t add(media_database& db, int64_t share, const std::string& path) {
        media_item m;
        m.set_path(path);
        m.type = object_type_picture;
        m.title = path_file_name(path);
        m.parent_row_id = share;
        EXPECT_TRUE(db.insert_media(m, share));
        return m.row_id;
    }
    kr_test::http_reply fetch(int64_t id, const std::string& query, const std::string& profile = "generic",
                              const std::string& method = "GET", const std::string& headers = "") {
        const std::string name = id == turned ? "turned.jpg" : id == wide ? "wide.png" : "broken.jpg";
        const std::string target = "/download/file/" + std::string(uuid) + "/" + profile + "/" + std::to_string(id) +
                                   "/" + name + (query.empty() ? "" : "?" + query);
        return kr_test::http_exchange(port,
                                      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n");
    }
    // The answer's picture: its size, and its EXIF orientation (0: none).
    struct seen {
        int width = 0, height = 0, orientation = 0;
    };
    seen look(const kr_test::http_reply& r) {
        seen s;
        auto image = kr_test::decoded(std::vector<unsigned char>(r.body.begin(), r.body.end()));
        EXPECT_TRUE(image) << r.raw.substr(0, 300);
        if (!image) return s;
        s.width = image->width;
        s.height = image->height;
        const std::string copy = tmp.write_file("answer_" + std::to_string(++answers) + ".jpg", r.body);
        if (!exif_orientation(copy, s.orientation)) s.orientation = 0;
        return s;
    }
    // The answer's temporary copies are gone (the record deletes them once
    // the answer is out, just after the client has the body).
    bool no_copies_left() {
        return kr_test::wait_until([&] { return kr_test::temporary_files() == files_before; });
    }

    int64_t turned = -1, wide = -1, broken = -1;
    std::set<std::string> files_before;
    int answers = 0;
};

}  // namespace

TEST_F(PictureDownload, TurnedUprightUnlessTheFileItselfIsAsked) {
    const std::string library_bytes = kr_test::temp_folder::read_file(tmp.file("turned.jpg"));
    kr_test::http_reply r = fetch(turned, "");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(r.has_header("Last-Modified"));  // a copy made for this answer
    seen s = look(r);
    EXPECT_EQ(s.width, 48);
    EXPECT_EQ(s.height, 64);
    EXPECT_EQ(s.orientation, 1);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("turned.jpg")), library_bytes);
    EXPECT_TRUE(no_copies_left());

    // "download": the library file, byte for byte.
    r = fetch(turned, "download=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, library_bytes);

    // Turning off: sent as stored.
    change_settings([](config_values& v) { v.general.rotate_images = false; });
    EXPECT_EQ(fetch(turned, "").body, library_bytes);
}

TEST_F(PictureDownload, FittedToTheAskedSize) {
    struct row {
        const char* query;
        int width, height;
    };
    // 400 x 300 into 192 x 108.
    for (const row& c : std::vector<row>{{"width=192&height=108", 144, 108},
                                         {"width=192&height=108&zoomed=1", 192, 108},
                                         {"width=192&height=108&framed=1", 192, 108},
                                         {"width=192&height=108&zoomed=1&framed=1", 192, 108},
                                         {"width=800px&height=600", 800, 600}}) {
        SCOPED_TRACE(c.query);
        const kr_test::http_reply r = fetch(wide, c.query);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
        const seen s = look(r);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
    // The turned picture: turned first, then fitted.
    const seen s = look(fetch(turned, "width=24&height=24"));
    EXPECT_EQ(s.width, 18);
    EXPECT_EQ(s.height, 24);
    EXPECT_EQ(s.orientation, 1);
    EXPECT_TRUE(no_copies_left());
}

TEST_F(PictureDownload, SizesOutOfBoundsAreNotGiven) {
    // One side missing, zero, negative or past 8192 on a side: the PNG as
    // stored (the generic profile has no viewport).
    const std::string stored = kr_test::temp_folder::read_file(tmp.file("wide.png"));
    for (const char* query :
         {"width=192", "width=0&height=108", "width=-192&height=108", "width=9000&height=108",
          "width=60000&height=60000&framed=1", "width=99999999999999999999&height=10", "width=abc&height=10"}) {
        SCOPED_TRACE(query);
        const kr_test::http_reply r = fetch(wide, query);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "image/png");
        EXPECT_EQ(r.body, stored);
    }
    // The largest side allowed is taken.
    const seen s = look(fetch(wide, "width=8192&height=3"));
    EXPECT_EQ(s.height, 3);
}

TEST_F(PictureDownload, ViewportProfilesAlwaysGetANewJpeg) {
    // The television's viewport (1920 x 1080) needs no resizing of 400 x
    // 300, but the answer is still a JPEG made for it.
    const kr_test::http_reply r = fetch(wide, "", "bravia");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    const seen s = look(r);
    EXPECT_EQ(s.width, 400);
    EXPECT_EQ(s.height, 300);
    EXPECT_TRUE(no_copies_left());
}

TEST_F(PictureDownload, RangesOnEveryKindOfAnswer) {
    // The library file, a copy made for the answer, and a thumbnail in memory.
    const std::string stored = kr_test::temp_folder::read_file(tmp.file("wide.png"));
    kr_test::http_reply r = fetch(wide, "", "generic", "GET", "Range: bytes=10-19\r\n");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.body, stored.substr(10, 10));
    EXPECT_EQ(r.header("Content-Range"), "bytes 10-19/" + std::to_string(stored.size()));

    const std::string whole = fetch(wide, "width=100&height=100").body;
    ASSERT_GT(whole.size(), 20u);
    r = fetch(wide, "width=100&height=100", "generic", "GET", "Range: bytes=-20\r\n");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.body, whole.substr(whole.size() - 20));

    const std::string thumb_target = "/download/thumb/" + std::string(uuid) + "/default/" + std::to_string(wide);
    const std::string thumb = kr_test::http_exchange(port, kr_test::get_request(thumb_target)).body;
    ASSERT_GT(thumb.size(), 10u);
    r = kr_test::http_exchange(port, kr_test::get_request(thumb_target, "Range: bytes=0-9\r\n"));
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.body, thumb.substr(0, 10));
    EXPECT_TRUE(no_copies_left());
}

TEST_F(PictureDownload, NoCopyIsLeftBehind) {
    // A HEAD of a resized answer, and a "picture" that neither turns nor
    // loads: the file goes out as stored, and nothing stays in the
    // temporary folder.
    kr_test::http_reply r = fetch(wide, "width=100&height=100", "generic", "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    EXPECT_TRUE(no_copies_left());

    r = fetch(broken, "width=100&height=100");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kr_test::temp_folder::read_file(tmp.file("broken.jpg")));
    r = fetch(broken, "", "bravia");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(no_copies_left());
    EXPECT_EQ(fetch(987654, "").status, 404);
}

TEST(QueryNumber, LeadingIntegers) {
    const std::map<std::string, std::string> q = {{"a", "12px"}, {"b", "-7"}, {"c", "x1"},
                                                  {"d", ""},     {"e", "+3"}, {"f", "99999999999999"}};
    EXPECT_EQ(query_number(q, "a"), 12);
    EXPECT_EQ(query_number(q, "b"), -7);
    EXPECT_EQ(query_number(q, "c"), 0);
    EXPECT_EQ(query_number(q, "d"), 0);
    EXPECT_EQ(query_number(q, "e"), 3);
    EXPECT_EQ(query_number(q, "f"), INT_MAX);
    EXPECT_EQ(query_number(q, "missing"), 0);
}
