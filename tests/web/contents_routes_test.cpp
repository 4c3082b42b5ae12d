// The contents routes over real connections: an object's JSON, its file
// (ranges, attachments), its thumbnail with the type icons as fallback, the
// thumbnail edits, the deletion of a file and its rows, ZIP archives of a
// folder checked by unzip, and the access tokens that waive the password
// for one object from one address for an hour.
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "http/http_utils.h"
#include "library/CppSQLite3DB.h"
#include "runtime/logger.h"
#include "runtime/parked_threads.h"
#include "runtime/utc_clock.h"
#include "sdk/object_id_path.h"
#include "tests/provider/thumbnail_fixture.h"
#include "tests/support/at_statement.h"
#include "tests/support/fake_http_service.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/outside_write.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"
#include "tests/web/web_fixture.h"
#include "utils/file_set_aside.h"
#include "web/access_tokens.h"
#include "web/handler_contents.h"

namespace {

Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

// The output and exit status of a shell command.
int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
    return ::pclose(pipe);
}

// Bytes no compressor makes smaller.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(generator());
    return out;
}

// While it lives, every connection opened has its commits refused: SQLite
// turns each COMMIT into a rollback and fails it.
class refused_commits {
public:
    refused_commits() { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    ~refused_commits() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install)); }
    refused_commits(const refused_commits&) = delete;
    refused_commits& operator=(const refused_commits&) = delete;

private:
    static int install(sqlite3* db, const char**, const void*) {
        sqlite3_commit_hook(
            db, [](void*) { return 1; }, nullptr);
        return SQLITE_OK;
    }
};

// A track of the library at the path.
media_item track(const std::string& path) {
    media_item m;
    m.set_path(path);
    m.type = object_type_audio_track;
    return m;
}

// Files in the process's temporary folder.
int temporary_files() {
    std::string listing;
    run("ls -A '" + temp_folder() + "' | wc -l", listing);
    return std::atoi(listing.c_str());
}

class ContentsRoutes : public kr_test::web_server_test {
protected:
    void SetUp() override {
        kr_test::web_server_test::SetUp();
        now = time_t_to_datetime(1700000000);
        context->clock = [this] { return now.load(); };
    }
    void protect() {
        change([](config_values& v) {
            v.security.browsing_protected = browsing_protected_always;
            v.security.browsing_username = "anna";
            v.security.browsing_password = md5_hex("s3cret");
        });
    }
    void protect_configuration() {
        change([](config_values& v) {
            v.security.config_protected = true;
            v.security.config_username = "root";
            v.security.config_password = md5_hex("admin pw");
        });
    }
    std::string id_of(const std::string& title) { return std::to_string(lib.rows[title]); }
    // The navigation id reached from the root by child titles.
    std::string walk(const std::vector<std::string>& titles) {
        std::string id = "0";
        for (const std::string& t : titles) {
            std::vector<media_item> list;
            provider->list_children("", id, "", "*", 0, 0, list);
            const auto it = std::find_if(list.begin(), list.end(), [&](const media_item& m) { return m.title == t; });
            if (it == list.end()) {
                ADD_FAILURE() << "no child titled " << t << " below " << id;
                return "none";
            }
            id = it->id;
        }
        return id;
    }
    // A listing path that names the row whose elements include the kind
    // (e.g. 'C', a navigation level's container), found by walking the
    // media roots' listings; "" when none.
    std::string listed_path_of(int64_t row, char kind) {
        std::vector<std::string> pending = {"M1", "M2", "M3"};
        const std::string last = "$" + std::to_string(row);
        while (!pending.empty()) {
            const std::string id = pending.back();
            pending.pop_back();
            if (std::count(id.begin(), id.end(), '$') > 5) continue;
            std::vector<media_item> list;
            provider->list_children("", id, "", "*", 0, 0, list);
            for (const media_item& m : list) {
                if (m.id.size() > last.size() && m.id.compare(m.id.size() - last.size(), last.size(), last) == 0 &&
                    m.id.find(std::string("$") + kind) != std::string::npos) {
                    return m.id;
                }
                if (!m.is_item()) pending.push_back(m.id);
            }
        }
        return std::string();
    }
    std::string path_of(const std::string& relative) { return tmp.path() + relative; }
    // A JPEG of 64x48 at /a.jpg of the fake site.
    void serve_picture(kr_test::fake_http_service& site) {
        site.set_answer("GET", "/a.jpg",
                        {200,
                         {{"Content-Type", "image/jpeg"}},
                         kr_test::temp_folder::read_file(kr_test::make_picture(tmp.file("a.jpg"), 64, 48))});
    }
    // The stored thumbnail of a media row ("" without one), and one of the user's.
    std::string thumbnail_of(const std::string& id) {
        media_database db;
        EXPECT_TRUE(db.open(lib.db_path(), false, false));
        std::vector<unsigned char> data;
        if (!db.get_thumbnail_data(std::stoll(id), data)) return std::string();
        return std::string(data.begin(), data.end());
    }
    void give_thumbnail(const std::string& id, const std::string& bytes) {
        media_database db;
        ASSERT_TRUE(db.open(lib.db_path(), false, false));
        db.save_thumbnail(std::stoll(id), true, "image/png", bytes.data(), bytes.size());
    }
    media_item row(int64_t id) {
        media_database db;
        EXPECT_TRUE(db.open(lib.db_path(), false, false));
        media_item m;
        if (!db.get_media(id, m)) m.row_id = -1;
        return m;
    }

    std::atomic<pt::datetime> now{0};
};

}  // namespace

TEST_F(ContentsRoutes, ItemJson) {
    kr_test::http_reply r = get("/item?id=" + id_of("SOS"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    const Json::Value item = parse(r.body);
    EXPECT_EQ(item["id"].asString(), id_of("SOS"));
    EXPECT_EQ(item["title"].asString(), "SOS");
    EXPECT_EQ(get("/item?id=999999").status, 404);
    EXPECT_EQ(get("/item?id=" + std::to_string(lib.hidden_track)).status, 404);  // a disabled path
    // Ids that name nothing, also without "id" (the path's last part, "item").
    for (const char* target : {"/item?id=nope", "/item?id=-1", "/item", "/zip?id=nope"}) {
        EXPECT_EQ(get(target).status, 404) << target;
    }
}

TEST_F(ContentsRoutes, DownloadsWithRangesOrAsAttachment) {
    const std::string bytes = kr_test::library::pattern(1000);
    kr_test::http_reply r = get("/download/sos.mp3?id=" + id_of("SOS"), "Range: bytes=100-199\r\n");
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(r.body, bytes.substr(100, 100));
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");

    r = get("/download/sos.mp3?id=" + id_of("SOS") + "&download=1", "Range: bytes=100-199\r\n");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"sos.mp3\"");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");

    EXPECT_EQ(get("/download/x.mp3?id=999999").status, 404);
    EXPECT_EQ(get("/download/" + id_of("SOS")).status, 200);  // the id as the last part of the path
}

TEST_F(ContentsRoutes, ThumbnailsAndTypeIcons) {
    tmp.write_file("web/icons/audio_big.png", "audio big");
    tmp.write_file("web/icons/audio_padded.png", "audio padded");
    tmp.write_file("web/icons/image_big.png", "image big");
    const std::string track = id_of("SOS");
    EXPECT_EQ(get("/thumb?id=" + track).status, 204);
    EXPECT_EQ(get("/thumb?id=" + track, "X-No-204-Support: 1\r\n").status, 404);
    kr_test::http_reply r = get("/thumb?id=" + track + "&fallback=1");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "audio big");
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    EXPECT_EQ(get("/thumb?id=" + track + "&fallback=1&padding=1").body, "audio padded");
    EXPECT_EQ(get("/thumb?id=" + track + "&fallback=1&padded=1").body, "audio padded");
    // A folder has no type icon; an unknown object neither.
    EXPECT_EQ(get("/thumb?id=" + std::to_string(lib.y2020) + "&fallback=1").status, 204);
    EXPECT_EQ(get("/thumb?id=999999&fallback=1").status, 204);
}

TEST_F(ContentsRoutes, PicturesThroughTheBrowser) {
    // A real picture in place of the generated bytes of "May 1".
    const std::string may = id_of("May 1");
    kr_test::make_picture(path_of("lib/photos/2020/may.jpg"), 400, 300);
    kr_test::http_reply r = get("/thumb?id=" + may);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    // Built and stored by the first request; the stored one carries its time.
    r = get("/thumb?id=" + may);
    ASSERT_EQ(r.status, 200);
    const std::string stamp = r.header("Last-Modified");
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(get("/thumb?id=" + may, "If-Modified-Since: " + stamp + "\r\n").status, 304);
    EXPECT_EQ(get("/thumb?id=" + may, "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n").status, 200);

    // Fitted to the asked size for the page; "download" gives the file.
    r = get("/download/may.jpg?id=" + may + "&width=192&height=108");
    ASSERT_EQ(r.status, 200);
    auto image = kr_test::decoded(std::vector<unsigned char>(r.body.begin(), r.body.end()));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 144);
    EXPECT_EQ(image->height, 108);
    r = get("/download/may.jpg?id=" + may + "&width=192&height=108&download=1");
    EXPECT_EQ(r.body, kr_test::temp_folder::read_file(path_of("lib/photos/2020/may.jpg")));
}

TEST_F(ContentsRoutes, ThumbnailReadsNeedNoPasswordButChangesDo) {
    protect();
    protect_configuration();
    const std::string track = id_of("SOS");
    EXPECT_EQ(get("/thumb?id=" + track).status, 204);
    EXPECT_EQ(get("/item?id=" + track).status, 401);
    give_thumbnail(track, "mine");
    EXPECT_EQ(request("PUT", "/thumb?id=" + track + "&delete=1").status, 401);
    // The library's password is not the administrator's.
    EXPECT_EQ(request("PUT", "/thumb?id=" + track + "&delete=1", basic("anna", "s3cret")).status, 401);
    EXPECT_EQ(thumbnail_of(track), "mine");
    EXPECT_EQ(request("PUT", "/thumb?id=" + track + "&delete=1", basic("root", "admin pw")).status, 200);
    EXPECT_EQ(thumbnail_of(track), "");
    // The address list still applies to thumbnails.
    change([](config_values& v) { v.security.browsing_allowed_ips = {"192.168.1.*"}; });
    const kr_test::http_reply r = get("/thumb?id=" + track, from("10.1.1.1"));
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("does not admit requests from 10.1.1.1"), std::string::npos) << r.raw;
}

TEST_F(ContentsRoutes, ThumbnailEditsTakeOneActionInOrder) {
    kr_test::fake_http_service pictures;
    serve_picture(pictures);
    const std::string track = id_of("SOS");
    const std::string address = url_encode(pictures.url("/a.jpg"));
    const struct {
        std::string query;
        bool kept;     // the user's thumbnail stays
        bool fetched;  // the address was asked
    } cases[] = {
        {"delete=1&default=1&url=" + address, false, false},             // deleted
        {"delete=true&default=1&album=7&url=" + address, false, false},  // the server's own: for a track, none
        {"default=yes&album=" + id_of("Loose") + "&url=" + address, true, false},  // only a folder takes an album's
        {"delete=true&url=" + address, false, true},                               // replaced by the address's picture
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        give_thumbnail(track, "mine");
        const std::size_t asked = pictures.requests().size();
        const kr_test::http_reply r = request("PUT", "/thumb?id=" + track + "&" + c.query);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(thumbnail_of(track) == "mine", c.kept);
        EXPECT_EQ(pictures.requests().size() - asked, c.fetched ? 1u : 0u);
        const std::string now_held = thumbnail_of(track);
        if (c.fetched) {
            EXPECT_TRUE(kr_test::decoded(std::vector<unsigned char>(now_held.begin(), now_held.end())));
        }
        const Json::Value answer = parse(r.body);
        EXPECT_EQ(answer["id"].asString(), track);
        EXPECT_EQ(answer["thumb"].asString(),
                  "/thumb?id=" + track + "&v=" + std::to_string(row(lib.rows["SOS"]).version));
    }
    // From a page of another site: refused, nothing done.
    give_thumbnail(track, "mine");
    EXPECT_EQ(request("PUT", "/thumb?id=" + track + "&delete=1", "Origin: http://evil.example\r\n").status, 403);
    EXPECT_EQ(thumbnail_of(track), "mine");
}

// A thumbnail edit refused for another program's hold on the library (a
// person's sqlite3 shell in a write transaction) is answered 503 with
// Retry-After and changes nothing; once the program has gone, the same
// request is done and answered 200.
TEST_F(ContentsRoutes, AThumbnailEditRefusedForAnotherProgramsLockSaysSo) {
    const struct short_waits {
        short_waits() { CppSQLite3DB::set_default_busy_timeout(300); }
        ~short_waits() { CppSQLite3DB::set_default_busy_timeout(60000); }
    } waits;
    kr_test::fake_http_service pictures;
    serve_picture(pictures);
    const std::string track = id_of("SOS");
    for (const std::string& query :
         std::vector<std::string>{"delete=1", "default=1", "url=" + url_encode(pictures.url("/a.jpg"))}) {
        SCOPED_TRACE(query);
        give_thumbnail(track, "mine");
        auto program = std::make_unique<kr_test::outside_hold>(lib.db_path(), kr_test::outside_hold::write);
        kr_test::http_reply r = request("PUT", "/thumb?id=" + track + "&" + query);
        EXPECT_EQ(r.status, 503) << r.raw;
        EXPECT_NE(r.header("Retry-After"), "");
        program.reset();
        EXPECT_EQ(thumbnail_of(track), "mine");
        r = request("PUT", "/thumb?id=" + track + "&" + query);
        EXPECT_EQ(r.status, 200);
        EXPECT_NE(thumbnail_of(track), "mine");
    }
}

TEST_F(ContentsRoutes, DeleteRemovesTheFileAndItsRows) {
    const int64_t sos = lib.rows["SOS"];
    const std::string file = path_of("lib/music/ABBA/sos.mp3");
    ASSERT_TRUE(file_exists(file));
    EXPECT_EQ(request("DELETE", "/item?id=999999").status, 404);
    EXPECT_TRUE(file_exists(file));

    kr_test::http_reply r = request("DELETE", "/item?id=" + std::to_string(sos));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_FALSE(file_exists(file));
    EXPECT_EQ(row(sos).row_id, -1);
    EXPECT_EQ(get("/item?id=" + std::to_string(sos)).status, 404);

    // A file already gone counts as deleted.
    const int64_t queen = lib.rows["Dancing Queen"];
    ASSERT_EQ(std::remove(path_of("lib/music/ABBA/queen.mp3").c_str()), 0);
    EXPECT_EQ(request("DELETE", "/item?id=" + std::to_string(queen)).status, 200);
    EXPECT_EQ(row(queen).row_id, -1);

    // A file that stays (here a folder that holds something where the file
    // was): 500, and the rows stay.
    const int64_t kissed = lib.rows["When I Kissed"];
    const std::string stuck = path_of("lib/music/ABBA/kissed.mp3");
    ASSERT_EQ(std::remove(stuck.c_str()), 0);
    tmp.write_file("lib/music/ABBA/kissed.mp3/inside", "x");
    EXPECT_EQ(request("DELETE", "/item?id=" + std::to_string(kissed)).status, 500);
    EXPECT_EQ(row(kissed).row_id, kissed);

    // From a page of another site: refused.
    const int64_t come = lib.rows["Come Together"];
    EXPECT_EQ(request("DELETE", "/item?id=" + std::to_string(come), "Origin: http://evil.example\r\n").status, 403);
    EXPECT_TRUE(file_exists(path_of("lib/music/The Beatles/come.mp3")));
}

// A deletion whose commit SQLite refuses (as for a full disk or an I/O
// error): the file is put back, no aside file is left, the item stays
// listed; the same request deletes both once commits go through again.
TEST_F(ContentsRoutes, ADeletionThatIsNotCommittedKeepsTheFileAndTheItem) {
    const std::string sos = id_of("SOS");
    const std::string file = path_of("lib/music/ABBA/sos.mp3");
    const std::string folder = path_of("lib/music/ABBA");
    const std::vector<std::string> listed = kr_test::temp_folder::entries(folder);
    {
        const refused_commits refused;
        const kr_test::http_reply r = request("DELETE", "/item?id=" + sos);
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find("it and its file are kept"), std::string::npos) << r.body;
    }
    EXPECT_TRUE(kr_test::temp_folder::read_file(file) == kr_test::library::pattern(1000)) << "the file is lost";
    EXPECT_EQ(kr_test::temp_folder::entries(folder), listed);
    EXPECT_EQ(row(std::stoll(sos)).row_id, std::stoll(sos));
    EXPECT_EQ(get("/item?id=" + sos).status, 200);

    EXPECT_EQ(request("DELETE", "/item?id=" + sos).status, 200);
    EXPECT_FALSE(file_exists(file));
    EXPECT_EQ(kr_test::temp_folder::entries(folder).size(), listed.size() - 1);
    EXPECT_EQ(row(std::stoll(sos)).row_id, -1);
}

// A deletion that the full data disk refuses (its record in the deletion
// journal cannot be written) is answered as the saves are: 507 with a
// sentence and the reason the pages word, no Retry-After; the file and the
// item stay. Once there is room again, the same request deletes both.
TEST_F(ContentsRoutes, ADeletionOnAFullDiskSaysSoAndKeepsTheFileAndTheItem) {
    server.reset();
    ASSERT_TRUE(kr_test::wait_until([] { return pt::parked_threads::instance().parked_count() == 0; }, 15000));
    kr_test::small_disk disk(4 * 1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    const std::string data = configuration::instance().app_data_folder();
    ASSERT_TRUE(create_folder(data));
    ASSERT_TRUE(disk.put_over(data, "data")) << disk.failure();
    start_server();
    ASSERT_TRUE(disk.fill());
    const std::string sos = id_of("SOS");
    const std::string file = path_of("lib/music/ABBA/sos.mp3");
    const std::vector<std::string> listed = kr_test::temp_folder::entries(path_of("lib/music/ABBA"));
    const kr_test::http_reply r = request("DELETE", "/item?id=" + sos, "Accept: */*, application/problem+json\r\n");
    EXPECT_EQ(r.status, 507) << r.raw;
    EXPECT_EQ(r.header("Retry-After"), "");
    EXPECT_NE(r.body.find("\"reason\":\"disk_full\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("The server's disk is full; sos.mp3 was not deleted"), std::string::npos) << r.body;
    EXPECT_EQ(kr_test::temp_folder::entries(path_of("lib/music/ABBA")), listed);
    EXPECT_EQ(row(std::stoll(sos)).row_id, std::stoll(sos));

    disk.make_room();
    EXPECT_EQ(request("DELETE", "/item?id=" + sos).status, 200);
    EXPECT_FALSE(file_exists(file));
    EXPECT_EQ(row(std::stoll(sos)).row_id, -1);
    server.reset();
}

// A file that cannot be put back (another took its name while the commit
// failed) is not put over the newcomer: the answer says where it is.
TEST_F(ContentsRoutes, AFileThatCannotBePutBackIsNamedInTheAnswer) {
    const std::string queen = id_of("Dancing Queen");
    const std::string file = path_of("lib/music/ABBA/queen.mp3");
    kr_test::http_reply r;
    {
        const refused_commits refused;
        const kr_test::at_statement meanwhile("commit transaction;", 1,
                                              [&] { tmp.write_file("lib/music/ABBA/queen.mp3", "newcomer"); });
        r = request("DELETE", "/item?id=" + queen);
        EXPECT_TRUE(meanwhile.ran());
    }
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(kr_test::temp_folder::read_file(file), "newcomer");
    EXPECT_EQ(row(std::stoll(queen)).row_id, std::stoll(queen));
    std::string aside;
    for (const std::string& entry : kr_test::temp_folder::entries(path_of("lib/music/ABBA"))) {
        std::string name;
        if (file_set_aside::is_aside_name(entry, name)) aside = path_of("lib/music/ABBA/" + entry);
    }
    ASSERT_FALSE(aside.empty());
    EXPECT_TRUE(kr_test::temp_folder::read_file(aside) == kr_test::library::pattern(1000));
    EXPECT_NE(r.body.find("could not be put back: it is at " + aside), std::string::npos) << r.body;
}

// Only an id exactly as the server lists it names the item to delete; a
// near miss, a folder or a container is refused with a sentence and
// nothing is removed.
TEST_F(ContentsRoutes, OnlyAnItemsExactIdDeletesIt) {
    const std::string sos = id_of("SOS");
    const std::string file = path_of("lib/music/ABBA/sos.mp3");
    const std::string pictures = walk({"media_photo", "node_folder", "Pictures", "2020"});
    // An empty folder with its row: nothing inside would have stopped it.
    const std::string empty_folder = path_of("lib/video/Empty");
    ASSERT_EQ(::mkdir(empty_folder.c_str(), 0700), 0);
    int64_t empty_row = -1;
    {
        ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
        empty_row = lib.folder(empty_folder, lib.video_share, lib.video_share);
        lib.db.close();
    }
    const struct {
        std::string id;  // as it goes into the query
        int status;
        const char* sentence;
    } refused[] = {
        {sos + "%00", 400, "names no item"},
        {sos + "abc", 400, "names no item"},
        {"%20" + sos, 400, "names no item"},
        {sos + "%20", 400, "names no item"},
        {"%2B" + sos, 400, "names no item"},
        {"0" + sos, 400, "names no item"},
        {"-1", 400, "names no item"},
        {"99999999999999999999", 400, "names no item"},
        {"", 400, "names no item"},
        {"C1", 400, "names no item"},
        {"999999", 404, "No item has this id"},
        {std::to_string(lib.hidden_track), 404, "No item has this id"},  // a disabled path
        {std::to_string(lib.a_folder), 400, "a folder, not an item"},
        {std::to_string(empty_row), 400, "a folder, not an item"},
        {pictures, 400, "a folder, not an item"},
    };
    for (const auto& c : refused) {
        const kr_test::http_reply r = request("DELETE", "/item?id=" + c.id);
        EXPECT_EQ(r.status, c.status) << "id=" << c.id;
        EXPECT_NE(r.body.find(c.sentence), std::string::npos) << r.body;
    }
    EXPECT_TRUE(kr_test::temp_folder::read_file(file) == kr_test::library::pattern(1000)) << "the file is lost";
    EXPECT_EQ(row(std::stoll(sos)).row_id, std::stoll(sos));
    EXPECT_TRUE(folder_exists(empty_folder));
    EXPECT_EQ(row(empty_row).row_id, empty_row);
    EXPECT_TRUE(file_exists(path_of("lib/video/A folder/a.mkv")));
    EXPECT_EQ(row(lib.a_folder).row_id, lib.a_folder);
    EXPECT_TRUE(file_exists(path_of("lib/photos/2020/may.jpg")));

    // An item's id as a listing gives it (the path to it) names it; the
    // same last number on a path where the item is not listed names
    // nothing: another folder, another media kind, a folder left out.
    const std::string may = walk({"media_photo", "node_folder", "Pictures", "2020", "May 1"});
    ASSERT_NE(may.find('$'), std::string::npos) << may;
    const std::string may_row = id_of("May 1");
    const std::string in_2020 = may.substr(0, may.rfind('$'));
    const std::string above = in_2020.substr(0, in_2020.rfind('$'));
    for (const std::string& elsewhere :
         {above + "$" + std::to_string(lib.a_folder) + "$" + may_row, "M3" + may.substr(2), "M2" + may.substr(2),
          above + "$" + may_row, in_2020 + "$" + in_2020.substr(in_2020.rfind('$') + 1) + "$" + may_row}) {
        const kr_test::http_reply r = request("DELETE", "/item?id=" + url_encode(elsewhere));
        EXPECT_EQ(r.status, 404) << elsewhere;
        EXPECT_NE(r.body.find("No item has this id"), std::string::npos) << r.body;
    }
    EXPECT_TRUE(file_exists(path_of("lib/photos/2020/may.jpg")));
    // A navigation level's path: only below the containers that list it.
    const std::string sos_path = listed_path_of(lib.rows["SOS"], 'C');
    ASSERT_FALSE(sos_path.empty());
    const std::string album = sos_path.substr(0, sos_path.rfind('$'));
    const std::string level = album.substr(0, album.rfind('$'));
    std::vector<media_item> siblings;
    provider->list_children("", level, "", "*", 0, 0, siblings);
    const auto other =
        std::find_if(siblings.begin(), siblings.end(), [&](const media_item& m) { return m.id != album; });
    ASSERT_NE(other, siblings.end());
    EXPECT_EQ(request("DELETE", "/item?id=" + url_encode(other->id + "$" + sos)).status, 404) << other->id;
    EXPECT_TRUE(file_exists(file));
    EXPECT_EQ(request("DELETE", "/item?id=" + url_encode(sos_path)).status, 200) << sos_path;
    EXPECT_FALSE(file_exists(file));

    EXPECT_EQ(request("DELETE", "/item?id=" + url_encode(may)).status, 200);
    EXPECT_FALSE(file_exists(path_of("lib/photos/2020/may.jpg")));
    EXPECT_EQ(row(lib.rows["May 1"]).row_id, -1);
}

TEST_F(ContentsRoutes, ZipOfAFolderHoldsItsFiles) {
    const std::string folder = walk({"media_photo", "node_folder", "Pictures", "2020"});
    const int before = temporary_files();
    const kr_test::http_reply r = get("/zip?id=" + folder);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Disposition"), "attachment; filename=\"2020.zip\"");
    EXPECT_EQ(r.header("Content-Type"), get_mime_type("a.zip"));
    const std::string archive = tmp.write_file("answer.zip", r.body);
    std::string output;
    EXPECT_EQ(run("unzip -t '" + archive + "'", output), 0) << output;
    EXPECT_EQ(run("unzip -Z1 '" + archive + "'", output), 0) << output;
    EXPECT_EQ(output, "june.jpg\nmay.jpg\n");  // files only, in list order
    EXPECT_EQ(run("unzip -p '" + archive + "' june.jpg", output), 0);
    EXPECT_EQ(output, kr_test::library::pattern(300));
    EXPECT_TRUE(kr_test::wait_until([&] { return temporary_files() == before; }));

    // A folder without children, and an unknown object.
    ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
    const int64_t empty = lib.folder(path_of("lib/photos/empty"), lib.photo_share, lib.photo_share);
    lib.db.close();
    EXPECT_GE(empty, 0);
    EXPECT_EQ(get("/zip?id=" + walk({"media_photo", "node_folder", "Pictures", "empty"})).status, 404);
    EXPECT_EQ(get("/zip?id=999999").status, 404);
}

// An archive or a playlist of a folder holds its own files: where there is
// none (the root, a media root, an artist: folders only) the answer says so
// instead of sending an empty archive or a playlist of nothing.
TEST_F(ContentsRoutes, ArchivesAndPlaylistsOnlyOfFoldersWithFiles) {
    const std::string artist = walk({"media_music", "node_artist", "ABBA"});
    std::vector<media_item> albums;
    provider->list_children("", artist, "", "*", 0, 0, albums);
    ASSERT_FALSE(albums.empty());
    const std::string no_files =
        "Error 404 - Not Found: This folder holds no files of its own to put in an archive: open a folder or an "
        "album that does";
    const std::string no_items =
        "Error 404 - Not Found: This folder holds no items of its own for a playlist: open a folder or an album "
        "that does";
    const struct {
        std::string id;
        bool has_files;
    } cases[] = {
        {"0", false},
        {walk({"media_music"}), false},
        {artist, false},
        {albums[0].id, true},
        {walk({"media_photo", "node_folder", "Pictures", "2020"}), true},
    };
    const int before = temporary_files();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const kr_test::http_reply zip = get("/zip?id=" + url_encode(c.id));
        const kr_test::http_reply m3u = get("/browse?format=m3u&id=" + url_encode(c.id));
        if (c.has_files) {
            EXPECT_EQ(zip.status, 200);
            EXPECT_EQ(zip.body.substr(0, 2), "PK");
            EXPECT_EQ(m3u.status, 200);
            EXPECT_NE(m3u.body.find("#EXTINF:"), std::string::npos);
            continue;
        }
        EXPECT_EQ(zip.status, 404);
        EXPECT_EQ(zip.body, no_files);
        EXPECT_EQ(m3u.status, 404);
        EXPECT_EQ(m3u.body, no_items);
        // The other formats still list the folders.
        EXPECT_EQ(get("/browse?id=" + url_encode(c.id)).status, 200);
    }
    EXPECT_TRUE(kr_test::wait_until([&] { return temporary_files() == before; }));
}

TEST_F(ContentsRoutes, AFailedArchiveIsNeverSent) {
    // An entry whose reading fails halfway: 500, and no archive is left.
    provider->children_override = [](const std::string&, std::vector<media_item>& out) {
        media_item m;
        m.set_path("/proc/self/mem");
        m.type = object_type_picture;
        out.push_back(m);
    };
    const int before = temporary_files();
    const kr_test::http_reply r = get("/zip?id=" + std::to_string(lib.y2020));
    EXPECT_EQ(r.status, 500);
    EXPECT_TRUE(kr_test::wait_until([&] { return temporary_files() == before; }));
}

// A client that asks for an archive and goes at once: the build stops
// before its next entry (the files after it are never opened) and the
// archive is removed. The entries take a while to compress, so the build
// is far from done when the server sees the client gone.
TEST_F(ContentsRoutes, AnArchiveStopsWhenItsClientHasGone) {
    kr_test::log_file log(log_info);
    constexpr int entries = 50;
    for (int i = 0; i < entries; ++i) tmp.write_file("zip/" + std::to_string(i) + ".mp3", random_bytes(256 * 1024, i));
    provider->children_override = [this](const std::string&, std::vector<media_item>& out) {
        for (int i = 0; i < entries; ++i) out.push_back(track(tmp.file("zip/" + std::to_string(i) + ".mp3")));
    };
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, tmp.file("zip").c_str(), IN_OPEN), 0);
    const int before = temporary_files();
    {
        kr_test::raw_connection c;
        ASSERT_TRUE(c.connect(port));
        ASSERT_TRUE(c.send(kr_test::get_request("/zip?id=" + std::to_string(lib.y2020))));
    }
    ASSERT_TRUE(kr_test::wait_until([&] { return log.contains("its client has gone"); })) << log.text();
    EXPECT_TRUE(kr_test::wait_until([&] { return temporary_files() == before; }));
    std::set<std::string> opened;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            opened.insert(reinterpret_cast<inotify_event*>(p)->name);
        }
    }
    ::close(watch);
    EXPECT_LT(opened.size(), static_cast<std::size_t>(entries));
}

// Two archives at once, each as large as its folder: a third request waits
// for a place (503 when none comes free in time) and gets one when a
// client goes.
TEST_F(ContentsRoutes, AtMostTwoArchivesAtOnce) {
    // More than the socket buffers hold, stored as it is (an archive in the
    // archive): the sends to clients that do not read stall.
    const std::string big = tmp.write_file("zip/big.zip", random_bytes(12 << 20, 7));
    provider->children_override = [&](const std::string&, std::vector<media_item>& out) { out.push_back(track(big)); };
    const std::string target = "/zip?id=" + std::to_string(lib.y2020);
    const int before = temporary_files();
    kr_test::raw_connection stalled[2];
    for (kr_test::raw_connection& c : stalled) {
        ASSERT_TRUE(c.connect(port));
        const int small = 4096;
        ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(c.send(kr_test::get_request(target)));
    }
    // Both archives are made and being sent.
    ASSERT_TRUE(kr_test::wait_until([&] {
        char c;
        return std::all_of(std::begin(stalled), std::end(stalled), [&](kr_test::raw_connection& s) {
            return ::recv(s.fd(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
        });
    }));
    context->archive_wait = std::chrono::milliseconds(300);
    EXPECT_EQ(get(target).status, 503);
    EXPECT_EQ(temporary_files(), before + 2);

    context->archive_wait = web_context::default_archive_wait;
    stalled[0].close();
    const kr_test::http_reply r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_GT(r.body.size(), std::size_t{12 << 20});
    stalled[1].close();
    EXPECT_TRUE(kr_test::wait_until([&] { return temporary_files() == before; }));
}

TEST_F(ContentsRoutes, TokensOpenOneObjectForOneAddressForAnHour) {
    protect();
    change([](config_values& v) { v.security.browsing_allowed_ips = {"192.168.1.*"}; });
    const std::string sos = id_of("SOS");
    const std::string queen = id_of("Dancing Queen");
    EXPECT_EQ(get("/token?id=" + sos, from("192.168.1.20")).status, 401);
    kr_test::http_reply r = get("/token?id=" + sos, from("192.168.1.20") + basic("anna", "s3cret"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    const std::string token = r.body;
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << token;
    EXPECT_EQ(context->tokens.size(), 1u);

    const std::string with_token = "/download/sos.mp3?id=" + sos + "&token=" + token;
    EXPECT_EQ(get(with_token, from("192.168.1.20")).status, 200);
    EXPECT_EQ(get("/item?id=" + sos + "&token=" + token, from("192.168.1.20")).status, 200);
    EXPECT_EQ(get(with_token, from("192.168.1.21")).status, 401);
    EXPECT_EQ(get("/download/q.mp3?id=" + queen + "&token=" + token, from("192.168.1.20")).status, 401);
    EXPECT_EQ(
        get("/download/sos.mp3?id=" + sos + "&token=00000000-0000-4000-8000-000000000000", from("192.168.1.20")).status,
        401);
    EXPECT_EQ(context->tokens.size(), 1u);  // a look-up adds nothing

    // Valid at exactly an hour, not a second later.
    now = now.load() + 3600 * 1000LL;
    EXPECT_EQ(get(with_token, from("192.168.1.20")).status, 200);
    now = now.load() + 1000;
    EXPECT_EQ(get(with_token, from("192.168.1.20")).status, 401);

    // The next token drops the expired one; each token is new.
    r = get("/token?id=" + sos, from("192.168.1.20") + basic("anna", "s3cret"));
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.body, token);
    EXPECT_EQ(context->tokens.size(), 1u);
}

TEST_F(ContentsRoutes, ATokenOnlyReadsItsObjectAndNeverReachesTheLog) {
    protect();
    protect_configuration();
    change([](config_values& v) {
        v.security.browsing_allowed_ips = {"192.168.1.*"};
        v.security.config_allowed_ips = {"192.168.1.*"};
    });
    const std::string sos = id_of("SOS");
    const std::string file = path_of("lib/music/ABBA/sos.mp3");
    ASSERT_TRUE(file_exists(file));
    give_thumbnail(sos, "mine");
    const kr_test::log_file log(log_info);
    const kr_test::http_reply issued = get("/token?id=" + sos, from("192.168.1.20") + basic("anna", "s3cret"));
    ASSERT_EQ(issued.status, 200);
    const std::string token = issued.body;
    const std::string client = from("192.168.1.20");

    // Reading its object: yes. Deleting the file or changing the thumbnail:
    // never with a token, nor with the library's password.
    EXPECT_EQ(get("/item?id=" + sos + "&token=" + token, client).status, 200);
    for (const std::string method : {"DELETE", "PUT"}) {
        const std::string target = (method == "DELETE" ? "/item?id=" : "/thumb?delete=1&id=") + sos + "&token=" + token;
        SCOPED_TRACE(method + " " + target);
        EXPECT_EQ(request(method, target, client).status, 401);
        EXPECT_EQ(request(method, target, client + basic("anna", "s3cret")).status, 401);
    }
    EXPECT_TRUE(file_exists(file));
    EXPECT_EQ(thumbnail_of(sos), "mine");
    EXPECT_EQ(request("PUT", "/thumb?delete=1&id=" + sos, client + basic("root", "admin pw")).status, 200);
    EXPECT_EQ(thumbnail_of(sos), "");

    // The refusals were logged with the token cut short.
    EXPECT_TRUE(log.contains("token=" + token.substr(0, 8) + "..."));
    EXPECT_FALSE(log.contains(token)) << log.text();
}

// A flood of tokens costs a bounded table: no id longer than an object id,
// and the oldest token of an address goes beyond its share.
TEST_F(ContentsRoutes, TokensAreBoundedPerAddress) {
    change([](config_values& v) { v.security.browsing_allowed_ips = {"192.168.1.*"}; });
    const std::string sos = id_of("SOS");
    EXPECT_EQ(get("/token?id=" + std::string(object_id_path::max_text_length + 1, '1'), from("192.168.1.20")).status,
              400);
    EXPECT_EQ(context->tokens.size(), 0u);
    EXPECT_EQ(get("/token?id=" + std::string(object_id_path::max_text_length, '1'), from("192.168.1.20")).status, 200);

    const std::string other = get("/token?id=" + sos, from("192.168.1.30")).body;
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < access_tokens::max_tokens_per_client + 5; ++i) {
        const kr_test::http_reply r = get("/token?id=" + sos, from("192.168.1.20"));
        ASSERT_EQ(r.status, 200);
        tokens.push_back(r.body);
    }
    EXPECT_EQ(context->tokens.size(), access_tokens::max_tokens_per_client + 1);
    protect();
    auto download = [&](const std::string& token, const std::string& address) {
        return get("/download/sos.mp3?id=" + sos + "&token=" + token, from(address)).status;
    };
    EXPECT_EQ(download(tokens.front(), "192.168.1.20"), 401);  // the oldest went
    EXPECT_EQ(download(tokens.back(), "192.168.1.20"), 200);
    EXPECT_EQ(download(other, "192.168.1.30"), 200);  // another address keeps its own
}

TEST(AccessTokens, TheTableHoldsAtMostItsTotalDroppingTheOldest) {
    access_tokens tokens([] { return time_t_to_datetime(1000000); });
    std::vector<std::string> issued;
    for (uint32_t i = 0; i < access_tokens::max_tokens + 10; ++i) {
        issued.push_back(tokens.issue("42", pt::ipaddress(10, static_cast<uint8_t>(i >> 16),
                                                          static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i))));
    }
    EXPECT_EQ(tokens.size(), access_tokens::max_tokens);
    EXPECT_FALSE(tokens.valid(issued[9], "42", pt::ipaddress(10, 0, 0, 9)));
    EXPECT_TRUE(tokens.valid(issued[10], "42", pt::ipaddress(10, 0, 0, 10)));
    EXPECT_TRUE(tokens.valid(issued.back(), "42", pt::ipaddress(10, 0, 16, 9)));
}

TEST(AccessTokens, IssuedTokensAreUniqueAndBoundToObjectAndAddress) {
    access_tokens tokens([] { return time_t_to_datetime(1000000); });
    const pt::ipaddress a(192, 168, 1, 20), b(192, 168, 1, 21);
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) seen.insert(tokens.issue("M" + std::to_string(i), a));
    EXPECT_EQ(seen.size(), 200u);
    const std::string t = tokens.issue("42", a);
    EXPECT_TRUE(tokens.valid(t, "42", a));
    EXPECT_FALSE(tokens.valid(t, "42", b));
    EXPECT_FALSE(tokens.valid(t, "042", a));
    EXPECT_FALSE(tokens.valid("", "42", a));
    EXPECT_FALSE(tokens.valid(t.substr(0, 35), "42", a));
}

TEST(AccessTokens, TheLogShowsOnlyAPrefix) {
    access_tokens tokens;
    const std::string log_path = make_temp_file(".log");
    ASSERT_TRUE(logger::instance().open(log_path, log_info, false));
    const std::string t = tokens.issue("4711", pt::ipaddress(127, 0, 0, 1));
    logger::instance().close();
    const std::string log = kr_test::temp_folder::read_file(log_path);
    std::remove(log_path.c_str());
    EXPECT_NE(log.find("Generating token for object 4711: " + t.substr(0, 8)), std::string::npos) << log;
    EXPECT_EQ(log.find(t), std::string::npos) << log;
    EXPECT_EQ(log.find(t.substr(8)), std::string::npos) << log;
}
