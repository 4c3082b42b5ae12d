// /browse over the seeded library, and the item list answers in their three
// formats: the JSON members per object type, the XML document, the M3U
// playlist, compression, objects of no known type, and listings while
// another program keeps a write transaction open.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <tinyxml.h>

#include "metadata/crawl_root.h"
#include "metadata/media_parser.h"
#include "sdk/json_utils.h"
#include "tests/support/json_text.h"
#include "tests/support/media_generator.h"
#include "tests/support/outside_write.h"
#include "tests/support/strict_xml.h"
#include "tests/web/web_fixture.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"
#include "web/media_item_json.h"

namespace {

// Every JSON answer in these tests goes through the shared test parser, so a body that is not
// valid JSON fails in one place.
Json::Value parse(const std::string& text) { return kr_test::parse_json(text); }

// Keeps the answer's order, so comparing with an expected vector checks the sequence as well as
// the titles; an element with no "title" member adds jsoncpp's empty string.
std::vector<std::string> titles_of(const Json::Value& list) {
    std::vector<std::string> titles;
    for (const Json::Value& item : list) titles.push_back(item["title"].asString());
    return titles;
}

// Takes a parsed JSON array; the fixture's own ids_of, which takes media_item vectors, hides this
// one inside test bodies, so those bodies call it as ::ids_of.
std::vector<std::string> ids_of(const Json::Value& list) {
    std::vector<std::string> ids;
    for (const Json::Value& item : list) ids.push_back(item["id"].asString());
    return ids;
}

class BrowseRoutes : public kr_test::web_server_test {
protected:
    // The navigation's own listing of an id, read from the provider without HTTP; each /browse
    // answer is compared with it, so the expected values always match the seeded library.
    std::vector<media_item> children(const std::string& id) {
        std::vector<media_item> out;
        provider->list_children("", id, "", "*", 0, 0, out);
        return out;
    }
    // Static, so it can be used on any vector of media_item; its name hides the namespace-level
    // JSON version inside every test of this fixture.
    static std::vector<std::string> ids_of(const std::vector<media_item>& list) {
        std::vector<std::string> ids;
        for (const media_item& m : list) ids.push_back(m.id);
        return ids;
    }
};

}  // namespace

TEST_F(BrowseRoutes, ListsWhatTheNavigationLists) {
    // The root listing is read first, and each spelling of "no id" must give back this same list.
    const std::vector<std::string> root = ids_of(children("0"));
    ASSERT_EQ(root.size(), 3u);  // the photo, music and video roots
    // No id, an empty id and "0" all mean the root.
    for (const char* target : {"/browse", "/browse?id=", "/browse?id=0"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "application/json;charset=utf-8");
        EXPECT_EQ(r.header("Cache-Control"), "no-cache, no-store");
        EXPECT_FALSE(r.has_header("Server"));
        // Qualified with :: to reach the JSON version, not the fixture's member of the same name.
        EXPECT_EQ(::ids_of(parse(r.body)), root);
    }
    // Deeper ids list exactly what the navigation gives, titles included.
    for (const std::string& id : {std::string("M2"), std::string("M3"), root.back()}) {
        SCOPED_TRACE(id);
        const std::vector<media_item> expected = children(id);
        ASSERT_FALSE(expected.empty());
        const std::string text = get("/browse?id=" + id).body;
        const Json::Value v = parse(text);
        // Parsing the body and printing it again must give the same bytes, so the streamed output
        // matches json_to_string's format exactly.
        EXPECT_EQ(text, json_to_string(v));  // written item by item, the array serialised at once
        ASSERT_EQ(v.size(), expected.size());
        // Compared by position, so the answer must keep the navigation's order too.
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            EXPECT_EQ(v[i]["id"].asString(), expected[i].id);
            EXPECT_EQ(v[i]["title"].asString(), expected[i].title);
        }
    }
    // An id that names nothing: an empty list, never 404.
    for (const char* target : {"/browse?id=C999999", "/browse?id=M9$M1", "/browse?id=999999", "/browse?id=nope",
                               "/browse?id=-1", "/browse?id=M2$nope"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply r = get(target);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "[]");
    }
}

// Another program keeps a write transaction open (reads go on): the
// playlists are listed whose rows are stored, a playlist saved meanwhile
// once the lock goes; a level none of whose entries is stored yet is
// answered as a locked library, never as an empty folder.
TEST_F(BrowseRoutes, AnotherProgramsWriteTransactionLeavesListingsAsTheyAre) {
    // The playlists stored before any lock is taken; the later checks compare against this list.
    const std::vector<std::string> stored = {"Another", "Mix"};
    ASSERT_EQ(titles_of(parse(get("/browse?id=M2$M2").body)), stored);
    // The playlist file is written before the hold begins, so its row cannot be stored while the
    // other program holds the write transaction.
    tmp.write_file("korvelandine/playlists/New.m3u", "#EXTM3U\r\n");
    // Held in a unique_ptr so the test can end the transaction partway through by calling release.
    auto program = std::make_unique<kr_test::outside_hold>(lib.db_path(), kr_test::outside_hold::write);
    const kr_test::http_reply playlists = get("/browse?id=M2$M2");
    EXPECT_EQ(playlists.status, 200);
    EXPECT_EQ(titles_of(parse(playlists.body)), stored);
    // This level has no stored entries yet, so it is refused rather than listed as empty.
    const kr_test::http_reply compilations = get("/browse?id=M2$M1");
    EXPECT_EQ(compilations.status, 503);
    EXPECT_EQ(compilations.header("Retry-After"), "5");

    // After the hold ends, the new playlist is stored and listed after the other two, and the
    // compilations level lists its entry.
    program->release();
    EXPECT_EQ(titles_of(parse(get("/browse?id=M2$M2").body)), (std::vector<std::string>{"Another", "Mix", "New"}));
    EXPECT_EQ(titles_of(parse(get("/browse?id=M2$M1").body)), std::vector<std::string>{"Greatest Hits"});
}

TEST_F(BrowseRoutes, XmlNamesTheParent) {
    const struct {
        const char* target;
        const char* parent;
        const char* id;
    } cases[] = {
        {"/browse?format=XML", "-1", "browse"},
        {"/browse?id=M2&format=xml", "-1", "M2"},
        {"/browse?id=M2$S12$C34&format=Xml", "12", "M2$S12$C34"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const kr_test::http_reply r = get(c.target);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("Content-Type"), "text/xml;charset=utf-8");
        // rfind with a start position of 0 tests whether the body begins with the declaration.
        EXPECT_EQ(r.body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>", 0), 0u) << r.body;
        TiXmlDocument doc;
        ASSERT_TRUE(xml_parse_bytes(doc, r.body));
        EXPECT_EQ(std::string(doc.RootElement()->Value()), "items");
        EXPECT_EQ(xml_get_attribute(doc.RootElement(), "parent", "?"), c.parent);
        EXPECT_EQ(xml_get_attribute(doc.RootElement(), "id", "?"), c.id);
    }
    // format=html is no format of its own: JSON.
    EXPECT_EQ(get("/browse?format=html").header("Content-Type"), "application/json;charset=utf-8");
}

TEST_F(BrowseRoutes, ItemsInXmlAndM3u) {
    // The tracks of an album through the search route; every list answer
    // has the same three forms.
    const kr_test::http_reply xml = get("/browse/search/tracks?album=Arrival&artist=abba&format=xml");
    ASSERT_EQ(xml.status, 200);
    TiXmlDocument doc;
    ASSERT_TRUE(xml_parse_bytes(doc, xml.body));
    std::vector<std::string> lines;
    // Each item is flattened into one pipe-separated line: its text, type, artist, album, track,
    // duration, the first four characters of its url, its upnp_url, and whether it has a thumb. A
    // whole line can then be compared with a single string.
    for (const TiXmlElement* e = doc.RootElement()->FirstChildElement("item"); e; e = e->NextSiblingElement("item")) {
        lines.push_back(xml_get_text(e, "", false) + "|" + xml_get_attribute(e, "type", "") + "|" +
                        xml_get_attribute(e, "artist", "") + "|" + xml_get_attribute(e, "album", "") + "|" +
                        xml_get_attribute(e, "track", "") + "|" + xml_get_attribute(e, "duration", "") + "|" +
                        xml_get_attribute(e, "url", "").substr(0, 4) + "|" + xml_get_attribute(e, "upnp_url", "") +
                        "|" + (e->Attribute("thumb") ? "thumb" : "no thumb"));
    }
    ASSERT_EQ(lines.size(), 2u);
    // Written item by item, the answer is the document printed whole.
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    printer.SetLineBreak("\n");
    doc.Accept(&printer);
    EXPECT_EQ(xml.body, printer.Str());
    // The UPnP server builds the expected resource URL from the seeded row, for the "default"
    // profile.
    const media_item kissed = row("When I Kissed");
    EXPECT_EQ(lines[0], "When I Kissed|audio|ABBA|Arrival|1|0|/dow|" +
                            servers.upnp->get_resource_url(servers.upnp->get_uuid(), "default", kissed) + "|thumb");

    // M3U: folders left out, each item with its duration, title and address.
    const kr_test::http_reply m3u = kr_test::http_exchange(
        port, "GET /browse?id=M3&format=M3U HTTP/1.1\r\nHost: 192.0.2.8:8000\r\nAccept-Encoding: deflate\r\n\r\n");
    ASSERT_EQ(m3u.status, 200);
    EXPECT_EQ(m3u.header("Content-Disposition"), "attachment; filename=\"playlist.m3u\"");
    EXPECT_EQ(m3u.header("Content-Type"), "audio/x-mpegurl");
    // The M3U answer is not deflated, even though the client accepts deflate.
    EXPECT_FALSE(m3u.has_header("Content-Encoding"));
    std::string expected = "#EXTM3U\n";
    // The expected playlist is built from the navigation: containers are skipped, and each item
    // gets a duration of 0, its title and its download address.
    for (const media_item& m : children("M3")) {
        if (!m.is_item()) continue;
        expected += "#EXTINF:0," + m.title + "\nhttp://192.0.2.8:8000/download/" + m.file_name + "?id=" + m.id + "\n";
    }
    EXPECT_EQ(m3u.body, expected);
    // Checks that the expected text really holds a video entry, so the equality above is not met
    // by two nearly empty playlists.
    EXPECT_NE(expected.find("Movie B"), std::string::npos);
    EXPECT_EQ(m3u.body.find("A folder"), std::string::npos);
}

TEST_F(BrowseRoutes, SearchesByExactKindAndTracksOfOneAlbum) {
    const Json::Value audio = parse(get("/browse/search?type=audio&find=queen").body);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["title"].asString(), "Dancing Queen");
    // The type is matched exactly and is case-sensitive: "Audio", no type, and the unknown "music"
    // all give an empty list.
    for (const char* target : {"/browse/search?type=Audio&find=queen", "/browse/search?find=queen",
                               "/browse/search?type=music&find=queen"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).body, "[]");
    }
    // Each kind searches its own items.
    const auto titles_of = [&](const std::string& target) {
        std::vector<std::string> out;
        for (const Json::Value& t : parse(get(target).body)) out.push_back(t["title"].asString());
        return out;
    };
    EXPECT_EQ(titles_of("/browse/search?type=image&find=june"), (std::vector<std::string>{"June 1", "June 15"}));
    EXPECT_EQ(titles_of("/browse/search?type=video&find=movie"), (std::vector<std::string>{"Movie A", "Movie B"}));
    // "june" matches images but no audio, so each type searches only its own items.
    EXPECT_EQ(titles_of("/browse/search?type=audio&find=june"), std::vector<std::string>{});

    // No artist: the compilation of that name, not ABBA's album.
    std::vector<std::string> titles;
    // Without an artist, the album name selects the compilation's tracks. With artist=ABBA, the
    // lower-case album name selects ABBA's album, whose first track is SOS.
    for (const Json::Value& t : parse(get("/browse/search/tracks?album=Greatest%20Hits").body)) {
        titles.push_back(t["title"].asString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"X Song", "Y Song"}));
    EXPECT_EQ(parse(get("/browse/search/tracks?album=greatest%20hits&artist=ABBA").body)[0]["title"].asString(), "SOS");
    // With no album and no artist, the answer is an empty list.
    EXPECT_EQ(get("/browse/search/tracks").body, "[]");
}

TEST_F(BrowseRoutes, ListsAreDeflatedUnlessTheClientIsMsie) {
    const kr_test::http_reply plain = get("/browse?id=M3");
    // The encoding token is matched without regard to case, and it is found inside a list that
    // also offers gzip.
    const kr_test::http_reply packed = get("/browse?id=M3", "Accept-Encoding: gzip, DEFLATE\r\n");
    EXPECT_EQ(packed.header("Content-Encoding"), "deflate");
    EXPECT_LT(packed.body.size(), plain.body.size());
    const kr_test::http_reply msie =
        get("/browse?id=M3", "Accept-Encoding: deflate\r\nUser-Agent: Mozilla/4.0 (compatible; msie 6.0)\r\n");
    EXPECT_FALSE(msie.has_header("Content-Encoding"));
    EXPECT_EQ(msie.body, plain.body);
}

TEST_F(BrowseRoutes, AnObjectOfNoKnownTypeEndsTheRequestWith500) {
    // The override serves one valid track and one object of type 42, which has no name.
    provider->children_override = [](const std::string&, std::vector<media_item>& out) {
        out.push_back(media_item("1", "0", "good", object_type_audio_track));
        out.push_back(media_item("2", "0", "bad", 42));
    };
    for (const char* format : {"json", "xml", "m3u"}) {
        SCOPED_TRACE(format);
        const kr_test::http_reply r = get(std::string("/browse?id=M2&format=") + format);
        // In every format the whole answer fails, with an empty body, so no partial list is sent.
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.body, "");
    }
}

// A tag's control characters, which XML 1.0 cannot carry even as character
// references, are left out of the XML answer, which a strict parser reads.
TEST_F(BrowseRoutes, XmlOfATagWithControlCharacters) {
    const std::string path =
        kr_test::make_tone(tmp.write_file("share/odd.mp3", ""), 0.3, "libmp3lame",
                           {"-id3v2_version", "3", "-metadata", "title=Bad\x01\x02\x0bTitle", "-metadata",
                            "artist=A\x1f"
                            "B",
                            "-metadata", "album=Al\tbum"});
    // An empty path means the encoder could not make the file.
    ASSERT_FALSE(path.empty());
    media_item track;
    track.set_path(path);
    crawl_root root;
    root.path = tmp.file("share");
    // The tags are read as a crawl would read them, against a crawl root of the share folder.
    ASSERT_TRUE(media_parser::parse(path, root, track));
    ASSERT_EQ(track.title, "Bad\x01\x02\x0bTitle");  // as the tag has it
    track.id = "M2$C1$T1";
    track.type = object_type_audio_track;
    // The override serves only this track, whatever the browsed id is.
    provider->children_override = [&](const std::string&, std::vector<media_item>& out) { out.push_back(track); };

    const kr_test::http_reply r = get("/browse?id=M2$C1&format=xml");
    ASSERT_EQ(r.status, 200);
    // An empty error string means the strict parser accepted the document.
    EXPECT_EQ(kr_test::strict_xml_error(r.body), "") << r.body;
    TiXmlDocument doc;
    ASSERT_TRUE(xml_parse_bytes(doc, r.body));
    const TiXmlElement* item = xml_find_element(doc.RootElement(), "item");
    ASSERT_NE(item, nullptr);
    // The three control characters are dropped from the title, giving "BadTitle"; the tab in the
    // album is kept because XML 1.0 allows it.
    EXPECT_EQ(xml_get_text(item, "", false), "BadTitle");
    EXPECT_EQ(xml_get_attribute(item, "artist", ""), "AB");
    EXPECT_EQ(xml_get_attribute(item, "album", ""), "Al\tbum");
}

// --- the JSON form of single objects --------------------------------------------

class MediaItemJson : public BrowseRoutes {
protected:
    // Rendered with the fixture's servers, which supply the UPnP resource URLs.
    Json::Value json(const media_item& m) { return media_item_to_json(m, servers); }
};

TEST_F(MediaItemJson, MembersByObjectType) {
    media_item folder("C12", "M1$M0", "Holidays", object_type_container);
    folder.version = 3;
    // getMemberNames returns names in sorted order. A plain container has exactly these ten
    // members, with no thumb.
    EXPECT_EQ(json(folder).getMemberNames(),
              (std::vector<std::string>{"album", "container", "date", "extra", "id", "last_modified", "size", "title",
                                        "type", "url"}));
    folder.type = object_type_storage_folder;
    Json::Value f = json(folder);
    EXPECT_TRUE(f["container"].asBool());
    EXPECT_EQ(f["type"].asString(), "container");
    // A storage folder gains a thumb link that carries its version, v=3.
    EXPECT_EQ(f["thumb"].asString(), "/thumb?id=C12&v=3");
    EXPECT_EQ(f["url"].asString(), "/browse?id=C12");
    EXPECT_FALSE(json(media_item("C9", "", "Pop", object_type_music_genre)).isMember("thumb"));
    const struct {
        int32_t type;
        const char* name;
    } names[] = {{1, "image"},  {2, "audio"},  {3, "video"},     {4, "container"}, {5, "container"}, {6, "martist"},
                 {7, "malbum"}, {8, "palbum"}, {9, "container"}, {10, "playlist"}, {11, "audio"}};
    for (const auto& n : names) EXPECT_EQ(object_type_name(media_item("1", "", "", n.type)), n.name) << n.type;
    EXPECT_THROW(json(media_item("1", "", "", 0)), std::invalid_argument);
    EXPECT_THROW(json(media_item("1", "", "", 12)), std::invalid_argument);

    media_item artist("C5", "", "The Beatles", object_type_music_artist);
    // "The Beatles" gives "beatles": the leading "The " is dropped and the rest is lower-cased.
    EXPECT_EQ(json(artist)["title_abbr"].asString(), "beatles");

    media_item song("77", "M2", "Song", object_type_audio_track);
    song.set_path("/music/song.mp3");
    song.date = "98";
    song.duration = 59;
    song.audio_bitrate = 0.3f;
    song.track_index = 4;
    // 5000000000 is above 32 bits and is kept as a 64-bit value.
    song.file_size = 5000000000LL;
    song.last_modification = 4102444800LL;  // 2100: written as the signed 32-bit value
    Json::Value s = json(song);
    EXPECT_EQ(s["year"].asString(), "98");
    EXPECT_EQ(s["duration_raw"].asInt(), 59);
    EXPECT_EQ(s["duration_fmt"].asString(), "00:59");
    EXPECT_EQ(s["index"].asInt(), 4);
    EXPECT_EQ(s["size"].asUInt64(), 5000000000ULL);
    // 4102444800 minus 2^32 gives -192522496, which is the value expected.
    EXPECT_EQ(s["last_modified"].asInt(), static_cast<int32_t>(4102444800LL));
    EXPECT_EQ(s["mime_type"].asString(), "audio/mpeg");
    EXPECT_EQ(s["upnp_url"].asString(), servers.upnp->get_resource_url(servers.upnp->get_uuid(), "default", song));
    EXPECT_EQ(s["url"].asString(), "/download/song.mp3?id=77");
    // 0.3f widened to double and printed with 17 significant digits gives 0.30000001192092896.
    EXPECT_NE(json_to_string(s).find("\"bitrate\":0.30000001192092896"), std::string::npos) << json_to_string(s);
    song.date.clear();
    EXPECT_EQ(json(song)["year"].asString(), "");

    // An audio item that is not a track has no artist, duration_raw, mime_type or thumb, but it
    // still gets an upnp_url.
    media_item item("78", "M2", "Stream", object_type_audio_item);
    Json::Value i = json(item);
    EXPECT_EQ(i["type"].asString(), "audio");
    EXPECT_FALSE(i["container"].asBool());
    for (const char* absent : {"artist", "duration_raw", "mime_type", "thumb"}) EXPECT_FALSE(i.isMember(absent));
    EXPECT_TRUE(i.isMember("upnp_url"));

    media_item video("79", "M3", "Clip", object_type_video);
    video.duration = 59;
    video.dynamic_range = 2;
    video.moviedb_id = "m603";
    Json::Value v = json(video);
    EXPECT_EQ(v["duration_fmt"].asString(), "00:00:59");
    // A dynamic_range of 2 is written as "hdr" and 0 as "unknown".
    EXPECT_EQ(v["dynamic_range"].asString(), "hdr");
    EXPECT_EQ(v["moviedb_id"].asString(), "m603");
    video.dynamic_range = 0;
    EXPECT_EQ(json(video)["dynamic_range"].asString(), "unknown");

    // An empty list is written as "null", not "[]".
    EXPECT_EQ(media_items_to_json({}, servers), "null");
    EXPECT_EQ(parse(media_items_to_json({song}, servers)).size(), 1u);
}

TEST(DurationText, AudioAndVideo) {
    // Audio leaves out the hours below one hour, while video always writes hh:mm:ss; 3725 s is 1 h
    // 2 min 5 s, which gives "01:02:05" for both.
    EXPECT_EQ(duration_text(59, false), "00:59");
    EXPECT_EQ(duration_text(3725, false), "01:02:05");
    EXPECT_EQ(duration_text(59, true), "00:00:59");
    EXPECT_EQ(duration_text(3725, true), "01:02:05");
    EXPECT_EQ(duration_text(0, false), "00:00");
}
