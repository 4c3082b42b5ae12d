// The DIDL-Lite writer: document shape and namespaces, the property filter,
// paging, DLNA protocol information, resource attributes and escaping of
// any title. Every result is parsed back as XML.
#include "upnp/didl_writer.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "media_types/file_type.h"
#include "tests/support/temp_folder.h"
#include "upnp/didl_filter.h"
#include "upnp/didl_links.h"
#include "utils/xml_escape.h"
#include "utils/xml_io.h"

namespace {

// Gives every address a fixed, readable shape built only from its arguments, so the tests can
// compare element texts exactly. The log hook keeps the last DIDL text it was handed.
class fixed_links : public didl_links {
public:
    std::string get_resource_url(const std::string& uuid, const std::string& profile,
                                 const didl_object& o) const override {
        // Ends with the object id and file name: uuid "U", profile "default", id "M2$C5$7" and
        // file "song.mp3" give ".../file/U/default/M2$C5$7/song.mp3", as the shape test expects.
        return "http://h:1/download/file/" + uuid + "/" + profile + "/" + o.id + "/" + o.file_name;
    }
    std::string get_thumbnail_url(const std::string& uuid, const std::string& profile,
                                  const didl_object& o) const override {
        return "http://h:1/download/thumb/" + uuid + "/" + profile + "/" + o.id;
    }
    std::string get_subtitle_url(const std::string& uuid, const std::string& profile, int kind,
                                 const didl_object& o) const override {
        // The last path part is the kind number passed in, so the expected subtitle address in the
        // resource test depends on the value the writer passes for a subtitle resource.
        return "http://h:1/download/subtitles/" + uuid + "/" + profile + "/" + o.id + "/" + std::to_string(kind);
    }
    // The method is const, so `logged` is mutable. Tests read it afterwards to check that the
    // logged text equals the returned one.
    void log_didl(const std::string& text) const override { logged = text; }
    mutable std::string logged;
};

// One profile maps three MIME types to extensions and DLNA profile names. JPEG has a separate name
// with size="thumb", which thumbnails and album art use. video/mpeg has none, so its protocolInfo
// carries no DLNA.ORG_PN. The tests ask for profile "default", which is not this profile's name,
// and still get its DLNA names.
const char* const profiles_xml = R"(<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension><dlna_org.pn>MP3</dlna_org.pn></mime-type>
    <mime-type value="video/mpeg"><extension>mpg</extension></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension>
      <dlna_org.pn>JPEG_LRG</dlna_org.pn><dlna_org.pn size="thumb">JPEG_TN</dlna_org.pn></mime-type>
  </profile>
</profiles>)";

// Loads the profiles into shared state before each test and drops them afterwards. It also saves
// and restores TinyXML's global whitespace setting, so neither setting carries over into later
// tests.
class DidlWriter : public kr_test::temp_folder_test {
protected:
    void SetUp() override {
        // If the profile file cannot be loaded, the ASSERT stops the test before any writer call
        // runs.
        ASSERT_TRUE(load_profiles(tmp.write_file("profiles.xml", profiles_xml)));
        // Read texts back exactly as written (the parser would fold blanks).
        condense_ = TiXmlBase::IsWhiteSpaceCondensed();
        // The condense flag is a static TinyXML setting shared by every document, so its old value
        // is kept in condense_ and put back in TearDown.
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    void TearDown() override {
        // Clears the loaded profiles so the next test starts without them.
        set_profiles(nullptr);
        TiXmlBase::SetCondenseWhiteSpace(condense_);
    }

    // Only a placeholder until SetUp stores the real previous setting.
    bool condense_ = true;

    // Writes and parses; the root element stays valid while `doc` lives.
    const TiXmlElement* write(const std::vector<didl_object>& list, const std::string& filter, int64_t start = 0,
                              int64_t count = 0) {
        // Each call replaces `text`, `doc` and `written`, so an element returned earlier points
        // into a document that has been reparsed.
        text = write_didl(links, "U", "default", list, filter, start, count, written);
        // Whatever the writer returns must be exactly what it sent to the log hook.
        EXPECT_EQ(links.logged, text);
        // On a parse failure the message shows TinyXML's error and the whole text. The returned
        // root is then null, which callers check with ASSERT_TRUE.
        EXPECT_TRUE(xml_parse_text(doc, text)) << doc.ErrorDesc() << "\n" << text;
        return doc.RootElement();
    }

    fixed_links links;
    TiXmlDocument doc;
    std::string text;
    // Starts at -1 so that a writer that never sets the count is noticed.
    int64_t written = -1;
};

// A track with every field the writer prints and one audio resource. Several tests start from it
// and change single fields.
didl_object mp3_track() {
    didl_object o("M2$C5$7", "M2$C5", "Song", object_type_audio_track);
    o.file_name = "song.mp3";
    o.artist = "Artist";
    o.album = "Album";
    o.genre = "Rock";
    // The year element is expected to be the leading "2011". A date only two characters long
    // ("98") is expected whole.
    o.date = "2011-05-03";
    // Printed as originalTrackNumber "4". With 0, the resource test expects no such element.
    o.track_index = 4;
    didl_resource r;
    r.mime_type = "audio/mpeg";
    r.size = 5000000;
    // 3725 seconds is 1 h 2 min 5 s, hence the expected duration "01:02:05.000".
    r.duration = 3725;
    // The expected res bitrate is 16000, which equals 128 × 1000 / 8.
    r.bitrate = 128;
    r.sample_rate = 44100;
    r.channels = 2;
    r.bits_per_sample = 16;
    o.resources.push_back(r);
    return o;
}

// Collects child names in document order, so tests check the order as well as presence.
std::vector<std::string> child_names(const TiXmlElement* e) {
    std::vector<std::string> names;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) names.push_back(c->Value());
    return names;
}

// Collects attribute names in the order the parser lists them, which the tests compare with the
// writer's fixed order.
std::vector<std::string> attribute_names(const TiXmlElement* e) {
    std::vector<std::string> names;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
    return names;
}

std::string attr(const TiXmlElement* e, const char* name) {
    const char* v = e ? e->Attribute(name) : nullptr;
    return v ? v : "<none>";
}

// Returns an empty string for a null element or one without text.
std::string text_of(const TiXmlElement* e) { return e && e->GetText() ? e->GetText() : ""; }

TEST_F(DidlWriter, DocumentShapeAndNamespaces) {
    const TiXmlElement* root = write({mp3_track()}, "*");
    ASSERT_TRUE(root);
    // A document with content must be written on a single line.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    // rfind with position 0 is a starts-with check, so nothing, not even an XML declaration, may
    // come before the root tag.
    EXPECT_EQ(text.rfind("<DIDL-Lite ", 0), 0u) << "no declaration";
    EXPECT_STREQ(root->Value(), "DIDL-Lite");
    EXPECT_EQ(attribute_names(root), (std::vector<std::string>{"xmlns", "xmlns:dc", "xmlns:upnp", "xmlns:dlna",
                                                               "xmlns:av", "xmlns:sec", "xmlns:pv"}));
    EXPECT_EQ(attr(root, "xmlns"), "urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/");
    EXPECT_EQ(attr(root, "xmlns:dc"), "http://purl.org/dc/elements/1.1/");
    EXPECT_EQ(attr(root, "xmlns:upnp"), "urn:schemas-upnp-org:metadata-1-0/upnp/");
    EXPECT_EQ(attr(root, "xmlns:dlna"), "urn:schemas-dlna-org:metadata-1-0/");
    EXPECT_EQ(attr(root, "xmlns:av"), "urn:schemas-sony-com:av");
    EXPECT_EQ(attr(root, "xmlns:sec"), "http://www.sec.co.kr/");
    EXPECT_EQ(attr(root, "xmlns:pv"), "http://www.pv.com/pvns/");

    const TiXmlElement* item = root->FirstChildElement();
    ASSERT_TRUE(item);
    EXPECT_STREQ(item->Value(), "item");

    // Nothing to write (an empty container, a window past the end): the
    // document stays empty, with a line end between its tags.
    for (int64_t start : {0, 1}) {
        // This local count shadows the member, because write_didl is called directly here.
        int64_t written = -1;
        // Start 0 with an empty list and start 1 with a one-entry list both leave an empty window.
        const std::vector<didl_object> list = start == 0 ? std::vector<didl_object>{} : std::vector{mp3_track()};
        const std::string empty = write_didl(links, "U", "default", list, "*", start, 0, written);
        EXPECT_EQ(written, 0);
        // 14 is the length of ">\n</DIDL-Lite>", the tail compared below.
        ASSERT_GT(empty.size(), 14u);
        EXPECT_EQ(empty.rfind("<DIDL-Lite xmlns=", 0), 0u);
        EXPECT_EQ(empty.substr(empty.size() - 14), ">\n</DIDL-Lite>") << empty;
    }
    // The item has only these three attributes, since its child count is unknown.
    EXPECT_EQ(attribute_names(item), (std::vector<std::string>{"id", "parentID", "restricted"}))
        << "an item with an unknown child count has none";
    EXPECT_EQ(attr(item, "id"), "M2$C5$7");
    EXPECT_EQ(attr(item, "parentID"), "M2$C5");
    EXPECT_EQ(attr(item, "restricted"), "1");
    // The child order is fixed: creator repeats the artist, album art comes before res, and the
    // class comes last.
    EXPECT_EQ(child_names(item), (std::vector<std::string>{
                                     "dc:title", "dc:date", "dc:creator", "upnp:artist", "upnp:album", "upnp:genre",
                                     "sec:year", "upnp:originalTrackNumber", "upnp:albumArtURI", "res", "upnp:class"}));
    EXPECT_EQ(text_of(item->FirstChildElement("sec:year")), "2011");
    EXPECT_EQ(text_of(item->FirstChildElement("upnp:originalTrackNumber")), "4");
    EXPECT_EQ(text_of(item->FirstChildElement("dc:creator")), "Artist");
    const TiXmlElement* art = item->FirstChildElement("upnp:albumArtURI");
    // Album art takes the thumbnail profile name and the thumbnail address.
    EXPECT_EQ(attr(art, "dlna:profileID"), "JPEG_TN");
    EXPECT_EQ(text_of(art), "http://h:1/download/thumb/U/default/M2$C5$7");
    EXPECT_EQ(text_of(item->FirstChildElement("upnp:class")), "object.item.audioItem.musicTrack");

    const TiXmlElement* res = item->FirstChildElement("res");
    // The res attributes are expected in this exact order, without width or height, since the
    // audio resource has none.
    EXPECT_EQ(attribute_names(res),
              (std::vector<std::string>{"protocolInfo", "size", "sampleFrequency", "bitsPerSample", "nrAudioChannels",
                                        "bitrate", "duration"}));
    EXPECT_EQ(attr(res, "protocolInfo"), "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    EXPECT_EQ(attr(res, "size"), "5000000");
    EXPECT_EQ(attr(res, "bitrate"), "16000");
    EXPECT_EQ(attr(res, "duration"), "01:02:05.000");
    EXPECT_EQ(text_of(res), "http://h:1/download/file/U/default/M2$C5$7/song.mp3");
    EXPECT_EQ(written, 1);
}

// Each row lists which optional parts the filter lets through. Names are split on commas without
// trimming, a bare "@name" allows that attribute on any element, and matching is case-sensitive.
TEST_F(DidlWriter, PropertyFilter) {
    const struct {
        const char* filter;
        bool date, size, duration, art, creator;
    } cases[] = {
        {"*", true, true, true, true, true},
        {"", false, false, false, false, false},
        {"dc:date,res@size", true, true, false, false, false},
        {"@size", false, true, false, false, false},
        {"dc:date, res@size", true, false, false, false, false},  // " res@size" is another name
        {"upnp:albumArtURI,dc:creator,@duration", false, false, true, true, true},
        {"DC:DATE", false, false, false, false, false},  // case-sensitive
    };
    for (const auto& c : cases) {
        // Each call reparses the member document, so the item from the previous row is not used
        // again.
        const TiXmlElement* item = write({mp3_track()}, c.filter)->FirstChildElement();
        ASSERT_TRUE(item) << c.filter;
        const TiXmlElement* res = item->FirstChildElement("res");
        EXPECT_EQ(item->FirstChildElement("dc:date") != nullptr, c.date) << c.filter;
        EXPECT_EQ(res->Attribute("size") != nullptr, c.size) << c.filter;
        EXPECT_EQ(res->Attribute("duration") != nullptr, c.duration) << c.filter;
        EXPECT_EQ(item->FirstChildElement("upnp:albumArtURI") != nullptr, c.art) << c.filter;
        EXPECT_EQ(item->FirstChildElement("dc:creator") != nullptr, c.creator) << c.filter;
        // Always written.
        EXPECT_NE(item->Attribute("id"), nullptr);
        EXPECT_NE(item->Attribute("parentID"), nullptr);
        EXPECT_NE(item->Attribute("restricted"), nullptr);
        EXPECT_NE(item->FirstChildElement("dc:title"), nullptr);
        EXPECT_NE(item->FirstChildElement("upnp:class"), nullptr);
        EXPECT_NE(res->Attribute("protocolInfo"), nullptr);
    }
    // With an empty filter only the required children remain, and in the same order as in the full
    // form.
    EXPECT_EQ(child_names(write({mp3_track()}, "")->FirstChildElement()),
              (std::vector<std::string>{"dc:title", "res", "upnp:class"}));
}

TEST_F(DidlWriter, PagingWindow) {
    std::vector<didl_object> five;
    // Five pictures with ids "0" to "4" under parent "0".
    for (int i = 0; i < 5; ++i) five.emplace_back(std::to_string(i), "0", "t" + std::to_string(i), object_type_picture);
    // A count of 0 or less means up to the end, and a negative start is treated as 0. A window
    // past the end is empty, and huge values give no result instead of wrapping around.
    const struct {
        int64_t start, count;
        std::vector<std::string> ids;
    } cases[] = {
        {2, 2, {"2", "3"}},
        {2, 0, {"2", "3", "4"}},
        {-3, 0, {"0", "1", "2", "3", "4"}},
        {0, -1, {"0", "1", "2", "3", "4"}},
        {4, 10, {"4"}},
        {5, 1, {}},
        {INT64_MAX, INT64_MAX, {}},
        {0, 4294967295LL, {"0", "1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        const TiXmlElement* root = write(five, "", c.start, c.count);
        std::vector<std::string> ids;
        for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement())
            ids.push_back(attr(e, "id"));
        EXPECT_EQ(ids, c.ids) << c.start << "/" << c.count;
        // The reported count equals the number of entries actually printed.
        EXPECT_EQ(written, int64_t(c.ids.size()));
    }
    // Entries before the window are not examined; a bad type inside it fails.
    five[0].type = 12;
    EXPECT_NO_THROW(write(five, "", 1, 0));
    // Index 3 lies inside the window from 1 to the end, so writing must throw didl_error.
    five[3].type = 0;
    EXPECT_THROW(write_didl(links, "U", "default", five, "", 1, 0, written), didl_error);
    // Start 1 with count 2 covers only indices 1 and 2, so index 3 is never reached.
    EXPECT_NO_THROW(write(five, "", 1, 2)) << "the window ends before the bad entry";
}

TEST_F(DidlWriter, ContainersClassesAndChildCount) {
    std::vector<didl_object> list;
    // Types 1 to 11 with ids "M1" to "M11". Their expected element names and classes are in
    // `classes` below, by type.
    for (int32_t t = 1; t <= 11; ++t) list.emplace_back("M" + std::to_string(t), "0", "x", t);
    // Index 3 holds type 4, the first container in the list.
    list[3].child_count = 12;  // type 4
    list[0].child_count = 3;   // a picture with a known count
    // The filter allows only childCount and album art, so the loop checks just those two optional
    // parts.
    const TiXmlElement* root = write(list, "@childCount,upnp:albumArtURI");
    const char* classes[] = {"object.item.imageItem.photo",
                             "object.item.audioItem.musicTrack",
                             "object.item.videoItem",
                             "object.container",
                             "object.container.storageFolder",
                             "object.container.person.musicArtist",
                             "object.container.album.musicAlbum",
                             "object.container.album.photoAlbum",
                             "object.container.genre.musicGenre",
                             "object.container.playlistContainer",
                             "object.item.audioItem.musicTrack"};
    int t = 1;
    for (const TiXmlElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement(), ++t) {
        const bool item = t <= 3 || t == 11;
        EXPECT_STREQ(e->Value(), item ? "item" : "container") << t;
        EXPECT_EQ(text_of(e->FirstChildElement("upnp:class")), classes[t - 1]) << t;
        const bool art = t == 2 || t == 6 || t == 7 || t == 9 || t == 10 || t == 11;
        EXPECT_EQ(e->FirstChildElement("upnp:albumArtURI") != nullptr, art) << t;
        // Expected: a picture with a known count shows it, other items show none, and containers
        // whose count was not set show "1".
        const std::string count = t == 1 ? "3" : t == 4 ? "12" : item ? "<none>" : "1";
        EXPECT_EQ(attr(e, "childCount"), count) << t;
    }
    // Reaching 12 proves exactly eleven elements were written.
    EXPECT_EQ(t, 12);
    // Without the filter's consent no childCount at all.
    EXPECT_EQ(attr(write(list, "")->FirstChildElement()->NextSiblingElement("container"), "childCount"), "<none>");
    // "container@childCount" allows the attribute only on container elements.
    EXPECT_EQ(attr(write(list, "container@childCount")->FirstChildElement("container"), "childCount"), "12");
}

TEST_F(DidlWriter, ProtocolInfoAndResourceAttributes) {
    didl_resource mp3;
    mp3.mime_type = "audio/mpeg";
    // A plain MP3: profile name MP3, OP=01 and CI=0.
    EXPECT_EQ(didl_protocol_info("default", mp3), "http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    didl_resource video;
    video.mime_type = "video/mpeg";
    video.transcode = true;
    // A transcoded resource gets OP=00 and CI=1, and no profile name because video/mpeg has none
    // in the profiles.
    EXPECT_EQ(didl_protocol_info("default", video), "http-get:*:video/mpeg:DLNA.ORG_OP=00;DLNA.ORG_CI=1");
    didl_resource thumb;
    thumb.kind = didl_resource::thumbnail;
    thumb.mime_type = "image/jpeg";
    // A thumbnail takes the size="thumb" name JPEG_TN and is marked CI=1.
    EXPECT_EQ(didl_protocol_info("default", thumb),
              "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_TN;DLNA.ORG_OP=01;DLNA.ORG_CI=1");
    didl_resource sub;
    sub.kind = didl_resource::subtitle;
    sub.mime_type = "text/srt";
    // A subtitle's fourth field is only "*".
    EXPECT_EQ(didl_protocol_info("default", sub), "http-get:*:text/srt:*");

    EXPECT_EQ(didl_duration(3725), "01:02:05.000");
    EXPECT_EQ(didl_duration(59), "00:00:59.000");
    // 360000 s is 100 hours: the hours field grows past two digits.
    EXPECT_EQ(didl_duration(360000), "100:00:00.000");

    // A photo with its thumbnail and a subtitle: each resource has its address.
    didl_object photo("9", "M1", "p", object_type_picture);
    photo.file_name = "p.jpg";
    didl_resource full;
    full.mime_type = "image/jpeg";
    full.width = 4000;
    full.height = 3000;
    full.bits_per_pixel = 24;
    full.size = -5;  // nonsense from a broken row: left out like 0
    // A copy of the full picture with an unknown height, used to check that its resolution is left
    // out.
    didl_resource half = full;
    half.height = 0;
    // The res elements are expected in this same order, each with the address for its kind.
    photo.resources = {full, thumb, sub, half};
    const TiXmlElement* item = write({photo}, "*")->FirstChildElement();
    std::vector<const TiXmlElement*> res;
    for (const TiXmlElement* r = item->FirstChildElement("res"); r; r = r->NextSiblingElement("res")) res.push_back(r);
    ASSERT_EQ(res.size(), 4u);
    // No size attribute because the size is negative. colorDepth comes from bits_per_pixel.
    EXPECT_EQ(attribute_names(res[0]), (std::vector<std::string>{"protocolInfo", "colorDepth", "resolution"}));
    EXPECT_EQ(attr(res[0], "resolution"), "4000x3000");
    // The full-size JPEG gets the profile's JPEG_LRG name, not the thumbnail one, and CI=0.
    EXPECT_EQ(attr(res[0], "protocolInfo"), "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG;DLNA.ORG_OP=01;DLNA.ORG_CI=0");
    EXPECT_EQ(text_of(res[0]), "http://h:1/download/file/U/default/9/p.jpg");
    EXPECT_EQ(text_of(res[1]), "http://h:1/download/thumb/U/default/9");
    EXPECT_EQ(text_of(res[2]), "http://h:1/download/subtitles/U/default/9/2");
    EXPECT_EQ(attr(res[3], "resolution"), "<none>") << "only when both sides are known";
    EXPECT_EQ(item->FirstChildElement("upnp:albumArtURI"), nullptr) << "pictures get no album art";

    // Containers get no res; items without resources neither; short dates.
    didl_object album("M2$C1", "M2", "A", object_type_music_album);
    album.resources.push_back(full);
    didl_object old = mp3_track();
    old.date = "98";
    old.track_index = 0;
    // Clearing the resources checks that an item without any gets no res element.
    old.resources.clear();
    const TiXmlElement* root = write({album, old}, "*");
    EXPECT_EQ(root->FirstChildElement()->FirstChildElement("res"), nullptr);
    const TiXmlElement* second = root->FirstChildElement()->NextSiblingElement();
    EXPECT_EQ(second->FirstChildElement("res"), nullptr);
    EXPECT_EQ(text_of(second->FirstChildElement("sec:year")), "98");
    EXPECT_EQ(second->FirstChildElement("upnp:originalTrackNumber"), nullptr);
}

TEST_F(DidlWriter, AnyTitleGivesWellFormedUtf8) {
    const struct {
        std::string in, out;
    } titles[] = {
        {"Tom & Jerry <live> \"quoted\" 'single'", "Tom & Jerry <live> \"quoted\" 'single'"},
        {"Beyonc\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
         "Beyonc\xC3\xA9 \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"},
        {"&#x41; &amp; &#65;", "&#x41; &amp; &#65;"},  // kept as typed, never read as references
        {"&#x<b>", "&#x<b>"},
        {"bell\x07 nul-free\x1b"
         "end",
         "bell nul-freeend"},  // controls XML cannot carry
        {"tab\tline\ncr\r", "tab\tline\ncr\r"},
        {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},  // not UTF-8
        {"overlong \xC0\xAF surrogate \xED\xA0\x80",
         "overlong \xEF\xBF\xBD\xEF\xBF\xBD surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"nonchar \xEF\xBF\xBF", "nonchar \xEF\xBF\xBD"},
        {"]]> end", "]]> end"},
    };
    for (const auto& t : titles) {
        // The same input goes into the title, artist, id attribute and file name, so text,
        // attribute and address escaping are all tested.
        didl_object o = mp3_track();
        o.title = t.in;
        o.artist = t.in;
        // Quotes and angle brackets around the id test escaping inside an attribute value.
        o.id = "id \"" + t.in + "\" <x>";
        o.file_name = t.in;
        const TiXmlElement* root = write({o}, "*");
        ASSERT_TRUE(root) << t.in;
        const TiXmlElement* item = root->FirstChildElement();
        EXPECT_EQ(text_of(item->FirstChildElement("dc:title")), t.out);
        EXPECT_EQ(text_of(item->FirstChildElement("upnp:artist")), t.out);
        EXPECT_EQ(attr(item, "id"), "id \"" + t.out + "\" <x>");

        // The Result travels as text inside a SOAP answer printed by TinyXML:
        // the DIDL text must come out of that document unchanged.
        TiXmlDocument soap;
        // LinkEndChild takes ownership, so the soap document deletes these nodes.
        TiXmlElement* result = new TiXmlElement("Result");
        result->LinkEndChild(new TiXmlText(text));
        soap.LinkEndChild(result);
        TiXmlDocument back;
        ASSERT_TRUE(xml_parse_text(back, xml_to_string(soap, false)));
        EXPECT_EQ(text_of(back.RootElement()), text) << t.in;

        // Written for a SOAP answer in one pass: the same bytes as the
        // document escaped afterwards.
        std::string escaped;
        // Builds the expected one-pass output by escaping the finished document.
        xml_escape_soap_value(text, escaped);
        // The "before" prefix proves that append_didl_for_soap appends to the string rather than
        // replacing it.
        std::string direct = "before";
        int64_t n = -1;
        append_didl_for_soap(direct, links, "U", "default", {o}, "*", 0, 0, n);
        EXPECT_EQ(direct, "before" + escaped) << t.in;
        EXPECT_EQ(n, 1);
    }
    // Attribute values keep tabs and line ends through a parser's normalisation.
    EXPECT_EQ(xml_escape_attribute("a\tb\nc\rd\"<&>"), "a&#9;b&#10;c&#13;d&quot;&lt;&amp;&gt;");
    // In element text only the carriage return needs a reference, since parsers turn it into a
    // line feed. Tab and line feed stay as they are.
    EXPECT_EQ(xml_escape_text("a\tb\nc\rd\"<&>"), "a\tb\nc&#13;d\"&lt;&amp;&gt;");
}

// The form for a SOAP answer is the document escaped, for any window and
// filter, also with nothing in the window; the log still gets the document.
TEST_F(DidlWriter, SoapFormIsTheEscapedDocument) {
    // A folder whose title needs escaping and whose count is set, so childCount appears in the
    // output.
    didl_object folder("M1$C2", "M1", "Folder & \"more\"", object_type_storage_folder);
    folder.child_count = 7;
    didl_object picture("M1$C2$9", "M1$C2", "Beach 'n' \"sun\"", object_type_picture);
    picture.file_name = "beach.jpg";
    didl_resource jpeg;
    jpeg.mime_type = "image/jpeg";
    jpeg.width = 640;
    jpeg.height = 480;
    picture.resources = {jpeg};
    didl_resource thumb = jpeg;
    thumb.kind = didl_resource::thumbnail;
    picture.resources.push_back(thumb);
    // Four entries, two of them the same track, so a window starting at 4 or 9 is empty.
    const std::vector<didl_object> list = {folder, mp3_track(), picture, mp3_track()};
    const struct {
        int64_t start, count;
        const char* filter;
    } windows[] = {{0, 0, "*"}, {1, 2, "*"}, {3, 5, "dc:title,res@size"}, {4, 1, "*"}, {9, 0, "*"}, {0, 0, ""}};
    for (const auto& w : windows) {
        int64_t plain_written = -1, soap_written = -1;
        const std::string plain = write_didl(links, "U", "gen", list, w.filter, w.start, w.count, plain_written);
        // Clearing the log proves that the SOAP writer logs the plain document itself.
        links.logged.clear();
        std::string soap;
        append_didl_for_soap(soap, links, "U", "gen", list, w.filter, w.start, w.count, soap_written);
        std::string escaped;
        xml_escape_soap_value(plain, escaped);
        EXPECT_EQ(soap, escaped) << w.start << " " << w.count << " " << w.filter;
        EXPECT_EQ(soap_written, plain_written);
        EXPECT_EQ(links.logged, plain);
    }
}

TEST(DidlFilter, Names) {
    // A lone "*" allows every name.
    const didl_filter all("*");
    EXPECT_TRUE(all.allows("anything"));
    EXPECT_TRUE(all.allows_everything());
    const didl_filter list("dc:title,res@size,@duration");
    EXPECT_TRUE(list.allows("dc:title"));
    // Names must match exactly: no prefix and no part without its namespace.
    EXPECT_FALSE(list.allows("dc:titl"));
    EXPECT_FALSE(list.allows("title"));
    EXPECT_TRUE(list.allows_attribute("res", "size"));
    // "res@size" allows size only on res, while the bare "@duration" allows it on any element.
    EXPECT_FALSE(list.allows_attribute("item", "size"));
    EXPECT_TRUE(list.allows_attribute("item", "duration"));
    EXPECT_FALSE(didl_filter("*,dc:date").allows("upnp:genre")) << "only a lone * means everything";
}

}  // namespace
