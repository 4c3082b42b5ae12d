// The playlist routes over a real socket and the playlists folder: listing,
// reading as an item list, saving from posted ids (nothing lost when the
// write fails), renaming (never over another playlist), deleting, and names
// that would leave the folder refused.
#include <sys/stat.h>

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <tinyxml.h>

#include "http/http_utils.h"
#include "provider/playlist_files.h"
#include "runtime/parked_threads.h"
#include "sdk/object_id_path.h"
#include "sdk/playlist.h"
#include "tests/support/at_statement.h"
#include "tests/support/json_text.h"
#include "tests/support/log_file.h"
#include "tests/support/outside_write.h"
#include "tests/support/small_disk.h"
#include "tests/support/wait_until.h"
#include "tests/web/web_fixture.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

using kr_test::parse_json;

std::vector<std::string> titles(const Json::Value& list) {
    std::vector<std::string> out;
    for (const Json::Value& item : list) out.push_back(item["title"].asString());
    return out;
}

// The body of an error answer, as a page reads it (Content-Length long).
std::string answer_text(const kr_test::http_reply& r) {
    return r.body.substr(0, std::stoul(r.header("Content-Length")));
}

class PlaylistRoutes : public kr_test::web_server_test {
protected:
    std::string folder() const { return configuration::instance().playlists_folder(); }
    bool exists(const std::string& relative) const {
        struct stat st {};
        return ::lstat((folder() + relative).c_str(), &st) == 0;
    }
    std::string file(const std::string& name) const { return kr_test::temp_folder::read_file(folder() + name); }
    // The names of the folder's entries (files and folders).
    std::vector<std::string> folder_entries() const { return kr_test::temp_folder::entries(folder()); }

    kr_test::http_reply send(const std::string& method, const std::string& target, const std::string& xml = "",
                             const std::string& headers = "") {
        const std::string body = xml.empty() ? std::string() : "xml=" + url_encode(xml);
        return kr_test::http_exchange(port, method + " " + target +
                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                "Content-Type: application/x-www-form-urlencoded\r\n"
                                                "Content-Length: " +
                                                std::to_string(body.size()) + "\r\n" + headers + "\r\n" + body);
    }
    std::string row(const std::string& title) { return std::to_string(lib.rows.at(title)); }
};

TEST_F(PlaylistRoutes, NamesAreListedInByteOrder) {
    tmp.write_file("korvelandine/playlists/b.m3u", "#EXTM3U\r\n");
    tmp.write_file("korvelandine/playlists/Road trip.m3u", "#EXTM3U\r\n");
    kr_test::http_reply r = get("/playlists");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
    EXPECT_EQ(r.body, "[\"Another\",\"Mix\",\"Road trip\",\"b\"]");

    r = get("/playlists?format=Xml");
    ASSERT_EQ(r.status, 200);
    TiXmlDocument doc;
    ASSERT_TRUE(xml_parse_bytes(doc, r.body)) << r.body;
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_EQ(doc.RootElement()->ValueStr(), "playlists");
    std::vector<std::string> names;
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
        EXPECT_EQ(e->ValueStr(), "playlist");
        names.push_back(xml_get_text(e, "", false));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Another", "Mix", "Road trip", "b"}));
}

TEST_F(PlaylistRoutes, APlaylistIsReadAsItsLibraryItems) {
    // Mix: a library track, a track of a disabled path, a missing file.
    const Json::Value mix = parse_json(get("/playlist?title=Mix").body);
    ASSERT_GE(mix.size(), 1u);
    EXPECT_EQ(mix[0]["title"].asString(), "Dancing Queen");
    for (const std::string& t : titles(mix)) EXPECT_NE(t, "Gone");

    // The name is decoded twice.
    tmp.write_file("korvelandine/playlists/Road trip.m3u",
                   "#EXTM3U\r\n#EXTINF:1,ABBA-SOS\r\n" + tmp.file("lib/music/ABBA/sos.mp3") + "\r\n");
    EXPECT_EQ(get("/playlist?title=Road%2520trip").status, 200);
    EXPECT_EQ(parse_json(get("/playlist?title=Road%2520trip").body), parse_json(get("/playlist?title=Road+trip").body));

    EXPECT_EQ(get("/playlist?title=Unknown").body, "[]");
    const kr_test::http_reply xml = get("/playlist?title=Mix&object_id=P7&format=xml");
    ASSERT_EQ(xml.status, 200);
    EXPECT_NE(xml.body.find("id=\"P7\""), std::string::npos) << xml.body;
}

// A long playlist is read window by window: each answer lists the library
// items of its window of the file's entries (an entry that names no item
// is left out, not replaced by the next) and says how many entries the
// file holds; the windows together list what the whole list does.
TEST_F(PlaylistRoutes, APlaylistIsReadWindowByWindow) {
    // Five entries: SOS, a file that is not there, Come Together, SOS again, Dancing Queen.
    const std::string sos = tmp.file("lib/music/ABBA/sos.mp3");
    tmp.write_file("korvelandine/playlists/Long.m3u", "#EXTM3U\r\n" + sos + "\r\n" + tmp.file("lib/music/none.mp3") +
                                                          "\r\n" + tmp.file("lib/music/The Beatles/come.mp3") + "\r\n" +
                                                          sos + "\r\n" + tmp.file("lib/music/ABBA/queen.mp3") + "\r\n");
    const std::vector<std::string> whole = titles(parse_json(get("/playlist?title=Long").body));
    ASSERT_EQ(whole, (std::vector<std::string>{"SOS", "Come Together", "SOS", "Dancing Queen"}));
    const std::vector<std::tuple<std::string, std::vector<std::string>>> windows = {
        {"start=0&count=2", {"SOS"}},
        {"start=2&count=2", {"Come Together", "SOS"}},
        {"start=4&count=2", {"Dancing Queen"}},
        {"start=1", {"Come Together", "SOS", "Dancing Queen"}},
        {"count=1", {"SOS"}},
        {"count=0", {}},
        {"start=5", {}},
        {"start=999999999&count=999999999", {}},
    };
    for (const auto& [window, expected] : windows) {
        const kr_test::http_reply r = get("/playlist?title=Long&" + window);
        ASSERT_EQ(r.status, 200) << window;
        EXPECT_EQ(r.header("Playlist-Entries"), "5") << window;
        EXPECT_EQ(titles(parse_json(r.body)), expected) << window;
    }
    EXPECT_EQ(get("/playlist?title=Long").header("Playlist-Entries"), "5");
    EXPECT_EQ(get("/playlist?title=Unknown&start=0&count=100").header("Playlist-Entries"), "0");
    // The other formats list the same window.
    const kr_test::http_reply m3u = get("/playlist?title=Long&start=2&count=1&format=m3u");
    EXPECT_EQ(m3u.header("Playlist-Entries"), "5");
    EXPECT_NE(m3u.body.find("Come Together"), std::string::npos) << m3u.body;
    EXPECT_EQ(m3u.body.find("SOS"), std::string::npos) << m3u.body;
    for (const std::string window :
         {"start=-1", "count=1x", "start=%201", "count=1e3", "start=1000000000", "count=+5"}) {
        const kr_test::http_reply r = get("/playlist?title=Long&" + window);
        EXPECT_EQ(r.status, 400) << window;
        EXPECT_NE(answer_text(r).find("must be a number of entries"), std::string::npos) << window << ": " << r.body;
    }
}

TEST_F(PlaylistRoutes, SavedFromPostedIdsInDocumentOrder) {
    const std::string doc = "<x><!-- the page's note --><i id=\"4711\"/><i id=\"M2$S3$" + row("Come Together") +
                            "\"/><i/><i id=\"nonsense\"/><i id=\"" + row("SOS") + "\"/></x>";
    kr_test::http_reply r = send("PUT", "/playlist?title=New", doc);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
    // The answer says it is whole (a browser does not wait for the close)
    // and the connection ends with a FIN.
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(r.reset);
    playlist saved;
    ASSERT_TRUE(saved.read_m3u(folder() + "New.m3u"));
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries[0].title, "Come Together");
    EXPECT_EQ(saved.entries[0].artist, "The Beatles");
    EXPECT_EQ(saved.entries[1].title, "SOS");
    EXPECT_EQ(titles(parse_json(get("/playlist?title=New").body)), (std::vector<std::string>{"Come Together", "SOS"}));

    // A playlist of that name is replaced.
    ASSERT_EQ(send("PUT", "/playlist?title=Mix", "<x><i id=\"" + row("SOS") + "\"/></x>").status, 200);
    EXPECT_EQ(titles(parse_json(get("/playlist?title=Mix").body)), std::vector<std::string>{"SOS"});

    // A file that cannot be replaced: 500, and nothing lost.
    ASSERT_EQ(::mkdir((folder() + "Stuck.m3u").c_str(), 0755), 0);
    tmp.write_file("korvelandine/playlists/Stuck.m3u/keep", "x");
    EXPECT_EQ(send("PUT", "/playlist?title=Stuck", doc).status, 500);
    EXPECT_EQ(kr_test::temp_folder::read_file(folder() + "Stuck.m3u/keep"), "x");
    EXPECT_EQ(folder_entries(), (std::vector<std::string>{"Another.m3u", "Mix.m3u", "New.m3u", "Stuck.m3u"}))
        << "no temporary file left";
}

// Ids of items that are not in the library (deleted since the page listed
// them) are left out with one line for the playlist, not an error line
// each; every id is read in one read transaction (SQLite's locks taken
// once, not once per id), so that the items are those of one moment, even
// when another program deletes one of them meanwhile.
TEST_F(PlaylistRoutes, IdsNotInTheLibraryAreLeftOutTogether) {
    kr_test::log_file log(log_info);
    std::string doc = "<x><i id=\"" + row("SOS") + "\"/>";
    constexpr int gone = 500;
    for (int i = 0; i < gone; ++i) doc += "<i id=\"M2$S3$" + std::to_string(900000 + i) + "\"/>";
    doc += "<i id=\"" + row("Come Together") + "\"/></x>";
    {
        // Come Together is deleted once the first item has been read.
        const kr_test::at_statement deleted("select * from MEDIA where ID=?;", 2, [&] {
            kr_test::outside_write(lib.db_path(), "delete from MEDIA where ID=" + row("Come Together") + ";");
        });
        ASSERT_EQ(send("PUT", "/playlist?title=Kept", doc).status, 200);
        EXPECT_TRUE(deleted.ran());
    }
    playlist saved;
    ASSERT_TRUE(saved.read_m3u(folder() + "Kept.m3u"));
    ASSERT_EQ(saved.entries.size(), 2u);
    EXPECT_EQ(saved.entries[0].title, "SOS");
    EXPECT_EQ(saved.entries[1].title, "Come Together");
    EXPECT_EQ(log.count("Error while reading item"), 0);
    EXPECT_EQ(log.count("[ERR]"), 0) << log.text();
    EXPECT_EQ(log.count("500 of 502 items of the playlist Kept are not in the library; left out"), 1) << log.text();
}

// A document with more items than a playlist holds is refused before it
// is parsed; an id longer than any object id too.
TEST_F(PlaylistRoutes, LargeDocumentsAreRefused) {
    auto items = [](std::size_t n, const std::string& item) {
        std::string doc = "<x>";
        doc.reserve(n * item.size() + 8);
        for (std::size_t i = 0; i < n; ++i) doc += item;
        return doc + "</x>";
    };
    const std::vector<std::string> before = folder_entries();
    EXPECT_EQ(send("PUT", "/playlist?title=Big", items(playlist::max_entries + 1, "<i/>")).status, 413);
    const std::string long_id = "<i id=\"" + std::string(object_id_path::max_text_length + 1, '1') + "\"/>";
    EXPECT_EQ(send("PUT", "/playlist?title=Big", "<x><i id=\"" + row("SOS") + "\"/>" + long_id + "</x>").status, 400);
    EXPECT_EQ(folder_entries(), before);
    // As many as a playlist holds (items without an id are left out).
    EXPECT_EQ(send("PUT", "/playlist?title=Big", items(playlist::max_entries, "<i/>")).status, 200);
    EXPECT_TRUE(exists("Big.m3u"));
}

TEST_F(PlaylistRoutes, RenamedButNeverOverAnother) {
    const std::string mix = file("Mix.m3u");
    const std::string another = file("Another.m3u");
    const kr_test::http_reply refused = send("PATCH", "/playlist?old=Mix&new=Another");
    EXPECT_EQ(refused.status, 409);
    // The page shows the server's sentence.
    EXPECT_EQ(answer_text(refused), "Error 409 - Conflict: There is already a playlist named Another");
    EXPECT_EQ(file("Mix.m3u"), mix);
    EXPECT_EQ(file("Another.m3u"), another);

    EXPECT_EQ(send("PATCH", "/playlist?old=Nothing&new=X").status, 200);
    EXPECT_FALSE(exists("X.m3u"));
    EXPECT_EQ(send("PATCH", "/playlist?old=Mix&new=Mix").status, 200);
    EXPECT_EQ(file("Mix.m3u"), mix);

    EXPECT_EQ(send("PATCH", "/playlist?old=Mix&new=Road%2520trip").status, 200);
    EXPECT_FALSE(exists("Mix.m3u"));
    EXPECT_EQ(file("Road trip.m3u"), mix);
}

// A new playlist (If-None-Match: *) never replaces one of its name; a
// save of the playlist itself (no condition) does.
TEST_F(PlaylistRoutes, CreatedOnlyWhereThereIsNone) {
    const std::string mix = file("Mix.m3u");
    const std::string one = "<x><i id=\"" + row("SOS") + "\"/></x>";
    const std::string create = "If-None-Match: *\r\n";
    const kr_test::http_reply refused = send("PUT", "/playlist?title=Mix", "<items></items>", create);
    EXPECT_EQ(refused.status, 412);
    EXPECT_EQ(answer_text(refused), "Error 412 - Precondition Failed: There is already a playlist named Mix");
    EXPECT_EQ(file("Mix.m3u"), mix);

    EXPECT_EQ(send("PUT", "/playlist?title=Fresh", one, create).status, 200);
    const std::string fresh = file("Fresh.m3u");
    EXPECT_NE(fresh.find("SOS"), std::string::npos) << fresh;
    EXPECT_EQ(send("PUT", "/playlist?title=Fresh", "<items></items>", create).status, 412);
    EXPECT_EQ(file("Fresh.m3u"), fresh);
    // Saving the playlist as it now is replaces it.
    EXPECT_EQ(send("PUT", "/playlist?title=Fresh", "<items></items>").status, 200);
    EXPECT_EQ(file("Fresh.m3u").find("SOS"), std::string::npos);
}

TEST_F(PlaylistRoutes, DeletedOnceAndAgain) {
    const kr_test::http_reply r = send("DELETE", "/playlist?title=Mix");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "0");
    EXPECT_FALSE(exists("Mix.m3u"));
    EXPECT_EQ(send("DELETE", "/playlist?title=Mix").status, 200);
    EXPECT_TRUE(exists("Another.m3u"));
}

TEST_F(PlaylistRoutes, BadNamesBodiesAndOtherSitesChangeNothing) {
    // Targets outside the folder that a sloppy check would reach.
    tmp.write_file("korvelandine/victim.m3u", "#EXTM3U\r\n");
    const std::string body = "<x><i id=\"" + row("SOS") + "\"/></x>";
    const struct {
        const char* method;
        std::string target;
        std::string xml;
        std::string headers;
        int status;
    } cases[] = {
        {"PUT", "/playlist?title=Mix", "", "", 400},
        {"PUT", "/playlist?title=Mix", "<x><i id=", "", 400},
        // A character reference without its digits and ";", after an entry.
        {"PUT", "/playlist?title=Mix", "<x><i id=\"" + row("SOS") + "\"/>AT&#T</x>", "", 400},
        {"PUT", "/playlist?title=..%252fvictim", body, "", 400},
        {"PUT", "/playlist?title=%252e%252e%252fvictim", body, "", 400},
        {"PUT", "/playlist?title=a%2fb", body, "", 400},
        {"PUT", "/playlist?title=a%255cb", body, "", 400},
        {"PUT", "/playlist?title=a%2500b", body, "", 400},
        {"PUT", "/playlist?title=", body, "", 400},
        {"PUT", "/playlist", body, "", 400},
        {"PUT", "/playlist?title=Mix", body, "Origin: http://evil.example\r\n", 403},
        {"GET", "/playlist?title=..%252fvictim", "", "", 400},
        {"PATCH", "/playlist?old=Mix&new=..%252fvictim", "", "", 400},
        {"PATCH", "/playlist?old=..%252fvictim&new=Moved", "", "", 400},
        {"PATCH", "/playlist?old=Mix&new=Moved", "", "Origin: http://evil.example\r\n", 403},
        {"DELETE", "/playlist?title=..%252fvictim", "", "", 400},
        {"DELETE", "/playlist?title=..", "", "", 400},
        {"DELETE", "/playlist?title=Mix", "", "Origin: http://evil.example\r\n", 403},
    };
    const std::vector<std::string> before = folder_entries();
    const std::string mix = file("Mix.m3u");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        EXPECT_EQ(send(c.method, c.target, c.xml, c.headers).status, c.status);
    }
    EXPECT_EQ(folder_entries(), before);
    EXPECT_EQ(file("Mix.m3u"), mix);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("korvelandine/victim.m3u")), "#EXTM3U\r\n");
}

// A refused name is answered with the sentence that the page shows under
// its field, and nothing is written.
TEST_F(PlaylistRoutes, RefusedNamesSayWhy) {
    const std::string unsafe =
        "Error 400 - Bad Request: A playlist name cannot be \".\" or hold \"/\", \"\\\", \"..\" or control "
        "characters";
    const std::string blank = "Error 400 - Bad Request: A playlist name needs a character other than a space";
    const std::string body = "<x><i id=\"" + row("SOS") + "\"/></x>";
    const struct {
        const char* method;
        std::string target;
        std::string answer;
    } cases[] = {
        {"PUT", "/playlist?title=AC%252FDC", unsafe},
        {"PUT", "/playlist?title=AC%2FDC", unsafe},
        {"PUT", "/playlist?title=AC%255CDC", unsafe},
        {"PUT", "/playlist?title=a..b", unsafe},
        {"PUT", "/playlist?title=.", unsafe},
        {"PUT", "/playlist?title=%252E", unsafe},
        {"PATCH", "/playlist?old=Mix&new=.", unsafe},
        {"GET", "/playlist?title=AC%252FDC", unsafe},
        {"PATCH", "/playlist?old=Mix&new=AC%252FDC", unsafe},
        {"DELETE", "/playlist?title=AC%252FDC", unsafe},
        {"PUT", "/playlist?title=%2520%2520%2520", blank},
        {"PUT", "/playlist?title=+", blank},
        {"PUT", "/playlist?title=", blank},
        {"GET", "/playlist?title=", blank},
        {"PATCH", "/playlist?old=Mix&new=%2520", blank},
    };
    const std::vector<std::string> before = folder_entries();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const kr_test::http_reply r = send(c.method, c.target, body, "If-None-Match: *\r\n");
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(answer_text(r), c.answer);
        // The pages ask for problem details: the same sentence and its
        // reason, which they word in the person's language.
        const kr_test::http_reply p =
            send(c.method, c.target, body, "If-None-Match: *\r\nAccept: */*, application/problem+json\r\n");
        EXPECT_EQ(p.status, 400);
        EXPECT_EQ(p.header("Content-Type"), "application/problem+json");
        const Json::Value problem = parse_json(answer_text(p));
        EXPECT_EQ("Error 400 - Bad Request: " + problem["detail"].asString(), c.answer);
        EXPECT_EQ(problem["status"].asInt(), 400);
        EXPECT_EQ(problem["reason"].asString(), c.answer == unsafe ? "playlist_name_unsafe" : "playlist_name_blank");
        EXPECT_TRUE(problem["values"].isObject() && problem["values"].empty());
    }
    EXPECT_EQ(folder_entries(), before);

    // Over another playlist: its name comes with the reason.
    for (const auto& [method, target, status] :
         {std::tuple{"PATCH", "/playlist?old=Mix&new=Another", 409}, {"PUT", "/playlist?title=Mix", 412}}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply p =
            send(method, target, body, "If-None-Match: *\r\nAccept: application/problem+json\r\n");
        EXPECT_EQ(p.status, status);
        const Json::Value problem = parse_json(answer_text(p));
        EXPECT_EQ(problem["reason"].asString(), "playlist_taken");
        EXPECT_EQ(problem["values"]["name"].asString(), std::string(target).substr(std::string(target).rfind('=') + 1));
    }
    EXPECT_EQ(folder_entries(), before);

    // A playlist of spaces made by hand is still read, renamed and removed.
    tmp.write_file("korvelandine/playlists/  .m3u", "#EXTM3U\r\n");
    EXPECT_EQ(send("GET", "/playlist?title=%2520%2520").status, 200);
    EXPECT_EQ(send("PATCH", "/playlist?old=%2520%2520&new=Named").status, 200);
    EXPECT_TRUE(exists("Named.m3u"));
    tmp.write_file("korvelandine/playlists/  .m3u", "#EXTM3U\r\n");
    EXPECT_EQ(send("DELETE", "/playlist?title=%2520%2520").status, 200);
    EXPECT_FALSE(exists("  .m3u"));
}

}  // namespace

namespace {

// Names that no file of the folder can carry: not well-formed UTF-8 (Latin-1
// bytes, overlong forms, encoded surrogates, code points past U+10FFFF, a
// cut sequence) or longer than a file name allows beside ".m3u". Every route
// refuses them with the rule and its reason, and nothing changes; names up
// to the bound, in any UTF-8, are saved, listed, read, renamed and removed.
TEST_F(PlaylistRoutes, NamesAreUtf8ThatFitsAFileName) {
    const std::string e_acute = "\xC3\xA9";
    const std::string clef = "\xF0\x9D\x84\x9E";
    const auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    const std::string not_utf8 = "playlist_name_not_utf8";
    const std::string too_long = "playlist_name_too_long";
    const struct {
        std::string name;
        std::string refusal;  // "" when kept
    } cases[] = {
        {"Caf" + e_acute + " " + clef, ""},
        {std::string(251, 'a'), ""},
        {times(e_acute, 125) + "b", ""},  // 251 bytes
        {times(clef, 62) + "cde", ""},    // 251 bytes
        {"\xFF\xFE"
         "bad8",
         not_utf8},
        {"\xC0\xAE\xC0\xAE"
         "x",
         not_utf8},  // ".." in overlong form
        {"\xED\xA0\x80"
         "x",
         not_utf8},  // a lone surrogate
        {"\xF4\x90\x80\x80"
         "x",
         not_utf8},           // past U+10FFFF
        {"x\xC3", not_utf8},  // a sequence cut off
        {std::string(252, 'a'), too_long},
        {std::string(254, 'a'), too_long},
        {std::string(255, 'a'), too_long},
        {std::string(256, 'a'), too_long},
        {times(e_acute, 126), too_long},  // 252 bytes
        {times(clef, 63), too_long},      // 252 bytes
    };
    const std::string body = "<x><i id=\"" + row("SOS") + "\"/></x>";
    const std::vector<std::string> before = folder_entries();
    std::vector<std::string> listed = {"Another", "Mix"};
    for (const auto& c : cases) {
        SCOPED_TRACE(url_encode(c.name));
        const std::string name = url_encode(c.name);
        const std::vector<std::string> entries = folder_entries();
        const std::vector<std::pair<std::string, std::string>> requests = {
            {"PUT", "/playlist?title=" + name},         {"GET", "/playlist?title=" + name},
            {"PATCH", "/playlist?old=Mix&new=" + name}, {"PATCH", "/playlist?old=" + name + "&new=Other"},
            {"DELETE", "/playlist?title=" + name},
        };
        if (!c.refusal.empty()) {
            for (const auto& [method, target] : requests) {
                SCOPED_TRACE(method);
                const kr_test::http_reply r = send(method, target, body, "Accept: */*, application/problem+json\r\n");
                EXPECT_EQ(r.status, 400);
                if (r.status != 400) continue;
                const Json::Value problem = parse_json(answer_text(r));
                EXPECT_EQ(problem["reason"].asString(), c.refusal);
                if (c.refusal == too_long) {
                    EXPECT_EQ(problem["detail"].asString(), "A playlist name can be at most 251 bytes long in UTF-8");
                    EXPECT_EQ(problem["values"]["max"].asString(), "251");
                } else {
                    EXPECT_EQ(problem["detail"].asString(), "A playlist name must be UTF-8 text");
                }
            }
            EXPECT_EQ(folder_entries(), entries);
            continue;
        }
        const int saved = send("PUT", "/playlist?title=" + name, body).status;
        EXPECT_EQ(saved, 200);
        if (saved != 200) continue;
        EXPECT_TRUE(exists(c.name + ".m3u"));
        EXPECT_EQ(titles(parse_json(get("/playlist?title=" + name).body)), std::vector<std::string>{"SOS"});
        EXPECT_EQ(send("PATCH", "/playlist?old=" + name + "&new=Other").status, 200);
        EXPECT_EQ(send("PATCH", "/playlist?old=Other&new=" + name).status, 200);
        EXPECT_TRUE(exists(c.name + ".m3u"));
        listed.push_back(c.name);
    }
    std::sort(listed.begin(), listed.end());
    Json::Value names(Json::arrayValue);
    for (const std::string& n : listed) names.append(n);
    EXPECT_EQ(parse_json(get("/playlists").body), names);
    for (const auto& c : cases) {
        if (!c.refusal.empty()) continue;
        EXPECT_EQ(send("DELETE", "/playlist?title=" + url_encode(c.name)).status, 200);
    }
    EXPECT_EQ(folder_entries(), before);
}

// A file whose name is no valid playlist name (left by an earlier version,
// or made by hand) is not listed under a name that would open or remove
// another file: it stays out of the list, named in one log line, and stays
// where it is.
// A save that the full data disk refuses, whether the playlist's file
// could not be written (a body kept in memory) or the body's own temporary
// file could not (a body of megabytes), is answered 507 with a sentence
// and the reason the pages word, never with Retry-After (waiting makes no
// room, so the pages do not send it again by themselves); the old playlist
// stays whole and nothing is left behind. Once there is room again, the
// same save is done.
TEST_F(PlaylistRoutes, ASaveToAFullDiskSaysSoAndKeepsTheOldPlaylist) {
    // The workers of earlier tests of this process end first: every one
    // that serves this test is then started from its server, and sees the
    // small disk.
    ASSERT_TRUE(kr_test::wait_until([] { return pt::parked_threads::instance().parked_count() == 0; }, 15000));
    kr_test::small_disk disk(32 * 1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    ASSERT_TRUE(disk.put_over(folder(), "playlists")) << disk.failure();
    ASSERT_TRUE(disk.put_over(::temp_folder(), "temp")) << disk.failure();
    start_server();
    const std::string mix = file("Mix.m3u");
    const std::vector<std::string> before = folder_entries();
    ASSERT_TRUE(disk.fill());

    const std::string problem = "Accept: */*, application/problem+json\r\n";
    // The body's size is what counts: one item, and a comment to make it up.
    const auto doc = [&](std::size_t bytes) {
        return "<x><i id=\"" + row("SOS") + "\"/><!--" + std::string(bytes, 'p') + "--></x>";
    };
    const std::size_t sizes[] = {100 * 1000, 1000 * 1000, 2000 * 1000};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const kr_test::http_reply page = send("PUT", "/playlist?title=Mix", doc(size));
        EXPECT_EQ(page.status, 507);
        EXPECT_EQ(page.header("Retry-After"), "");
        EXPECT_EQ(answer_text(page).rfind("Error 507 - Insufficient Storage: ", 0), 0u) << page.body;
        EXPECT_NE(answer_text(page).find("disk is full"), std::string::npos) << page.body;
        const kr_test::http_reply named = send("PUT", "/playlist?title=Mix", doc(size), problem);
        EXPECT_EQ(named.status, 507);
        EXPECT_EQ(named.header("Retry-After"), "");
        EXPECT_NE(named.body.find("\"reason\":\"disk_full\""), std::string::npos) << named.body;
        EXPECT_EQ(file("Mix.m3u"), mix);
        EXPECT_EQ(folder_entries(), before) << "no temporary file left";
    }
    // A playlist's own file names it.
    EXPECT_EQ(answer_text(send("PUT", "/playlist?title=Mix", doc(10))),
              "Error 507 - Insufficient Storage: The server's disk is full; the playlist Mix was not saved");

    disk.make_room();
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(send("PUT", "/playlist?title=Mix", doc(size), problem).status, 200);
        EXPECT_EQ(titles(parse_json(get("/playlist?title=Mix").body)), std::vector<std::string>{"SOS"});
        ASSERT_TRUE(replace_file(folder() + "Mix.m3u", mix));
    }
}

TEST_F(PlaylistRoutes, FilesOfNamesNoRequestCanGiveAreNotListed) {
    kr_test::log_file log(log_info);  // (its own data folder from here on)
    ASSERT_TRUE(create_folder(folder()));
    for (const std::string name : {"\xFF\xFE"
                                   "bad8",
                                   "a..b", "Good"}) {
        ASSERT_TRUE(replace_file(folder() + name + ".m3u", "#EXTM3U\r\n"));
    }
    const std::vector<std::string> before = folder_entries();
    EXPECT_EQ(get("/playlists").body, "[\"Good\"]");
    EXPECT_EQ(log.count("Playlist files not listed"), 1) << log.text();
    // The name a page would show for it (each byte a U+FFFD) names no file.
    const std::string shown = url_encode(
        "\xEF\xBF\xBD\xEF\xBF\xBD"
        "bad8");
    EXPECT_EQ(get("/playlist?title=" + shown).body, "[]");
    EXPECT_EQ(send("DELETE", "/playlist?title=" + shown).status, 200);
    EXPECT_EQ(folder_entries(), before);
}

}  // namespace
