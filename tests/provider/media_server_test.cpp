// The MediaServer device with the media provider and the download handler
// on a running UPnP server over a generated library: the description and
// its icons, Browse over SOAP from the root down to an item, a 1000-child
// container paged, the item's resource fetched byte for byte with ranges
// and HEAD, disabled paths, and the crawler's start flag and suspender
// across a restart.
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "library/media_db_transaction.h"
#include "library/sort_keys.h"
#include "provider/media_provider.h"
#include "provider/media_server.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "tests/provider/library_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/ports.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "tests/upnp/test_upnp_server.h"
#include "tests/upnp/udp_test_socket.h"
#include "upnp/handler_download.h"
#include "upnp/upnp_server.h"
#include "utils/xml_io.h"

namespace {

// The device's id: the description shows it as the UDN after "uuid:", and every control URL, icon
// path and file download path built below carries it as a segment.
const char* const uuid = "6b1c9e0a-2f4d-4c3e-9a8b-1d2e3f405162";
// The service type serves twice: as the namespace of the action element in each SOAP body, and,
// with "#Browse" or "#Search" after it, as the SOAPACTION header.
const char* const cds_type = "urn:schemas-upnp-org:service:ContentDirectory:1";

// A crawler that only waits, so the suspender has something to hold.
class idle_crawler : public suspendable_thread {
public:
    // Holds only a reference to the fixture's counter, so that counter has to outlive every
    // crawler the factory makes.
    explicit idle_crawler(std::atomic<int>& holds) : suspendable_thread(false), holds_(holds) {}
    // Signals before waiting: execute leaves its loop only once signaled, so waiting first would
    // block the destructor for good.
    ~idle_crawler() override {
        signal();
        waitfor();
    }

protected:
    // Each round passes through wait_if_suspended, which is the only place a suspender can pause
    // this thread; relax keeps the loop from spinning between checks.
    void execute() override {
        while (!get_signaled()) {
            wait_if_suspended(nullptr);
            relax(10);
        }
    }
    // Counts each suspension; the crawler test reads the counter to see that a download paused the
    // crawler.
    void on_suspend(void*) override { ++holds_; }

private:
    std::atomic<int>& holds_;
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, which SetUp
// asserts against for the shipped icons.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text of the first child element with that name; a null parent, a child that is not there or an
// element without text all give "", so callers compare strings without checking for null.
std::string child_text(const TiXmlElement* e, const char* name) {
    const TiXmlElement* c = e ? e->FirstChildElement(name) : nullptr;
    return c && c->GetText() ? c->GetText() : "";
}

// One Browse answer: the HTTP status, NumberReturned and TotalMatches as the strings the answer
// carries, and one object per DIDL element in answer order.
struct browse_result {
    int status = 0;
    std::string number_returned, total_matches;
    struct object {
        std::string id, parent, title, res;
    };
    std::vector<object> objects;
    // Titles in answer order, so a whole page can be compared against one expected list.
    std::vector<std::string> titles() const {
        std::vector<std::string> t;
        for (const object& o : objects) t.push_back(o.title);
        return t;
    }
};

// Each test gets a generated library, a started UPnP server with this device and the download
// handler, and a crawler factory that records its calls; the configuration is saved first and
// restored afterwards.
class MediaServer : public kr_test::temp_folder_test {
protected:
    // The install folder, its icons and the friendly name are in place before the device is made
    // and the server started; the icon test shows that a restart does not look for icons again, so
    // what is there at the first start is what is listed.
    void SetUp() override {
        saved_ = *configuration::get();
        label_manager::set_folder_for_testing(tmp.file("no-languages"));
        set_mute_prefixes(saved_.navigation.mute_prefixes);
        // The library database is built before the provider is given its path.
        lib.build();
        // The installation: the shipped icons and a file named like one
        // that is no picture.
        const std::string shipped = configuration::instance().icons_folder();
        // Copies the four shipped icons; asserting each is non-empty makes a shipped icon that
        // cannot be read fail here rather than as a shorter icon list later.
        for (const char* name :
             {"Korvelandine-48.png", "Korvelandine-120.png", "Korvelandine-48.jpg", "Korvelandine-120.jpg"}) {
            const std::string bytes = read_file(shipped + name);
            ASSERT_FALSE(bytes.empty()) << shipped + name;
            tmp.write_file(std::string("install/http/icons/") + name, bytes);
        }
        // A file with an icon's name that is no picture, and a real picture under a name of
        // another form; the icon test expects both to be left out of the list.
        tmp.write_file("install/http/icons/korvelandine-broken.png", "not a picture");
        tmp.write_file("install/http/icons/other.png", read_file(shipped + "Korvelandine-48.png"));
        configuration::instance().set_install_folder_override(tmp.file("install/"));
        config_values v = *configuration::get();
        v.general.friendly_name = "Living room";
        configuration::instance().set_values(v);

        // The factory records the start-up flag of each crawler it makes, in order, and every
        // crawler it returns counts its suspensions in the same holds counter.
        server = kr_test::make_test_upnp_server();
        auto provider = std::make_unique<media_provider>(server.get(), lib.db_path());
        provider->crawler().set_factory([this](bool startup) {
            starts.push_back(startup);
            return std::make_unique<idle_crawler>(holds);
        });
        auto device = std::make_unique<media_server>(server.get(), uuid, std::move(provider));
        device->set_presentation_url("http://%s:8000/");
        // The server owns the device; dev is only a pointer to it, valid until TearDown resets the
        // server.
        dev = static_cast<media_server*>(server->add_device(std::move(device), true));
        // The download handler serves the /download/icon/ and /download/file/ paths used by the
        // tests.
        server->add_handler_factory([](upnp_server* s) { return std::make_unique<handler_download>(s); });
        ASSERT_TRUE(server->start());
        // A restart may change the port, so every test reads it again after each restart.
        port = static_cast<uint16_t>(server->get_port());
    }
    // The server goes first, so the device, the provider and its crawlers end before the
    // configuration, the install folder and the label folder they read are restored;
    // set_profiles(nullptr) drops the profiles a test loaded.
    void TearDown() override {
        server.reset();
        configuration::instance().set_install_folder_override("");
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }

    // Sends one GET and returns the reply; each extra header has to end in "\r\n".
    kr_test::http_reply get(const std::string& target, const std::string& headers = "") {
        return kr_test::http_exchange(port, kr_test::get_request(target, headers));
    }
    // Start and count go into the request as strings, unparsed, so a test can send numbers no
    // integer type holds; extra headers go before SOAPACTION and each must end in "\r\n".
    browse_result browse(const std::string& id, const std::string& flag = "BrowseDirectChildren",
                         const std::string& start = "0", const std::string& count = "0",
                         const std::string& headers = "") {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Browse xmlns:u=\"" +
            std::string(cds_type) + "\"><ObjectID>" + id + "</ObjectID><BrowseFlag>" + flag +
            "</BrowseFlag><Filter>*</Filter><StartingIndex>" + start + "</StartingIndex><RequestedCount>" + count +
            "</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>";
        const std::string request =
            "POST /ContentDirectory/control.xml?uuid=" + std::string(uuid) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
            headers + "SOAPACTION: \"" + cds_type +
            "#Browse\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const kr_test::http_reply reply = kr_test::http_exchange(port, request);
        browse_result r;
        r.status = reply.status;
        TiXmlDocument soap;
        // An answer that is not XML leaves only the status set; otherwise the first element inside
        // s:Body is taken as the action's answer.
        if (!xml_parse_bytes(soap, reply.body)) return r;
        const TiXmlElement* answer = soap.RootElement()->FirstChildElement("s:Body")->FirstChildElement();
        r.number_returned = child_text(answer, "NumberReturned");
        r.total_matches = child_text(answer, "TotalMatches");
        TiXmlDocument didl;
        // Result carries the DIDL document as escaped text, so it is parsed a second time; each
        // element directly below its root, container or item, becomes one object, and an attribute
        // that is not there becomes "".
        EXPECT_TRUE(xml_parse_text(didl, child_text(answer, "Result")));
        for (const TiXmlElement* e = didl.RootElement() ? didl.RootElement()->FirstChildElement() : nullptr; e;
             e = e->NextSiblingElement()) {
            browse_result::object o;
            o.id = e->Attribute("id") ? e->Attribute("id") : "";
            o.parent = e->Attribute("parentID") ? e->Attribute("parentID") : "";
            o.title = child_text(e, "dc:title");
            o.res = child_text(e, "res");
            r.objects.push_back(o);
        }
        return r;
    }
    // Browses the parent's direct children and returns the id of the first with that title; with
    // none, it records a failure and returns "none", so the test runs on with an id that matches
    // no object.
    std::string child_id(const std::string& parent, const std::string& title) {
        for (const auto& o : browse(parent).objects) {
            if (o.title == title) return o.id;
        }
        ADD_FAILURE() << "no " << title << " below " << parent;
        return "none";
    }

    // The configuration as it was before SetUp changed it, restored in TearDown.
    config_values saved_;
    // Built in the temp folder of the base class, which already exists when this member is made.
    kr_test::library lib{tmp};
    std::unique_ptr<upnp_server> server;
    media_server* dev = nullptr;
    uint16_t port = 0;
    // One flag per crawler the factory made, in order: true for the start-up one, false for the
    // others.
    std::vector<bool> starts;
    // Suspensions counted over all crawlers the factory made.
    std::atomic<int> holds{0};
};

TEST_F(MediaServer, DescriptionAndIcons) {
    kr_test::http_reply r = get("/description.xml");
    ASSERT_EQ(r.status, 200);
    TiXmlDocument doc;
    ASSERT_TRUE(xml_parse_bytes(doc, r.body));
    const TiXmlElement* device = doc.RootElement()->FirstChildElement("device");
    EXPECT_EQ(child_text(device, "friendlyName"), "Living room");
    EXPECT_EQ(child_text(device, "manufacturer"), "korvelandine");
    EXPECT_EQ(child_text(device, "modelName"), "Korvelandine");
    EXPECT_EQ(child_text(device, "modelDescription"), "Korvelandine UPNP server");
    EXPECT_EQ(child_text(device, "UDN"), std::string("uuid:") + uuid);
    // The "%s" of the template is filled with the address the test connected to.
    EXPECT_EQ(child_text(device, "presentationURL"), "http://127.0.0.1:8000/");
    // The music root named here is the same "M2" id the browse tests start from.
    EXPECT_EQ(child_text(device, "av:musicRoot"), "M2");
    int major = 0, minor = 0;
    EXPECT_EQ(child_text(device, "modelNumber"), dev->model_number());
    // The model number is two integers joined by a dot.
    EXPECT_EQ(std::sscanf(dev->model_number().c_str(), "%d.%d", &major, &minor), 2);

    // Icons in file name order, the broken one and a foreign name skipped.
    std::vector<std::vector<std::string>> icons;
    // File name order puts "120" before "48", since '1' sorts before '4', and at equal size ".jpg"
    // before ".png"; each url ends in the icon's index in that order, jpeg with depth 24 and png
    // with 32.
    for (const TiXmlElement* i = device->FirstChildElement("iconList")->FirstChildElement("icon"); i;
         i = i->NextSiblingElement("icon")) {
        icons.push_back(
            {child_text(i, "mimetype"), child_text(i, "width"), child_text(i, "depth"), child_text(i, "url")});
    }
    const std::string base = std::string("/download/icon/") + uuid + "/";
    EXPECT_EQ(icons, (std::vector<std::vector<std::string>>{{"image/jpeg", "120", "24", base + "0"},
                                                            {"image/png", "120", "32", base + "1"},
                                                            {"image/jpeg", "48", "24", base + "2"},
                                                            {"image/png", "48", "32", base + "3"}}));
    // Index 1 is Korvelandine-120.png, the second in the list.
    r = get(base + "1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, read_file(tmp.file("install/http/icons/Korvelandine-120.png")));
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    // An index that is not a number, such as "abc", gets icon 0, Korvelandine-120.jpg; index 4 is
    // past the four icons and gets 404.
    EXPECT_EQ(get(base + "abc").body, read_file(tmp.file("install/http/icons/Korvelandine-120.jpg")));
    EXPECT_EQ(get(base + "4").status, 404);

    // A new friendly name shows at once; a restart does not look for icons
    // again.
    config_values v = *configuration::get();
    // The new name must show without a restart, while the unlinked 48-pixel png must still be
    // listed after one: icons are not searched again.
    v.general.friendly_name = "Kitchen";
    configuration::instance().set_values(v);
    ::unlink(tmp.file("install/http/icons/Korvelandine-48.png").c_str());
    ASSERT_TRUE(server->restart());
    port = static_cast<uint16_t>(server->get_port());
    r = get("/description.xml");
    ASSERT_TRUE(xml_parse_bytes(doc, r.body));
    device = doc.RootElement()->FirstChildElement("device");
    EXPECT_EQ(child_text(device, "friendlyName"), "Kitchen");
    std::vector<upnp_icon> after;
    dev->get_icons(after);
    EXPECT_EQ(after.size(), 4u);
}

// The description is kept, and every setting it shows is served at once,
// without a restart: the friendly name, the presentation address; the
// console's profile sees the same name with its ":1".
TEST_F(MediaServer, ADescriptionShowsEachSettingAtOnce) {
    // Fetches the description with the given headers and returns the text of one element of its
    // device.
    const auto shown = [&](const char* element, const std::string& headers = "") {
        TiXmlDocument doc;
        EXPECT_TRUE(xml_parse_bytes(doc, get("/description.xml", headers).body));
        return child_text(doc.RootElement()->FirstChildElement("device"), element);
    };
    EXPECT_EQ(shown("friendlyName"), "Living room");
    // An Xbox User-Agent gets the same friendly name with ":1" after it.
    EXPECT_EQ(shown("friendlyName", "User-Agent: Xbox/2.0\r\n"), "Living room:1");
    config_values v = *configuration::get();
    v.general.friendly_name = "Kitchen";
    configuration::instance().set_values(v);
    EXPECT_EQ(shown("friendlyName"), "Kitchen");
    EXPECT_EQ(shown("friendlyName", "User-Agent: Xbox/2.0\r\n"), "Kitchen:1");
    v.general.friendly_name = "Living room";
    configuration::instance().set_values(v);
    EXPECT_EQ(shown("friendlyName"), "Living room");
    // Changed after the server started, and shown in the next description.
    dev->set_presentation_url("http://%s:9000/");
    EXPECT_EQ(shown("presentationURL"), "http://127.0.0.1:9000/");
}

// The root's metadata carries the friendly name as its title and "-1" as its parent; its three
// children are the photo, music and video roots.
TEST_F(MediaServer, BrowseFromTheRootToAnItemAndDownloadIt) {
    browse_result root = browse("0", "BrowseMetadata");
    ASSERT_EQ(root.objects.size(), 1u);
    EXPECT_EQ(root.objects[0].title, "Living room");
    EXPECT_EQ(root.objects[0].parent, "-1");
    root = browse("0");
    EXPECT_EQ(root.titles(), (std::vector<std::string>{"media_photo", "media_music", "media_video"}));
    EXPECT_EQ(root.total_matches, "3");

    // Walks down by title from the music root: the artist node, then the artist, then the album,
    // whose two tracks come in the order asserted.
    const std::string artists = child_id("M2", "node_artist");
    const std::string abba = child_id(artists, "ABBA");
    const std::string arrival = child_id(abba, "Arrival");
    const browse_result tracks = browse(arrival);
    ASSERT_EQ(tracks.titles(), (std::vector<std::string>{"When I Kissed", "Dancing Queen"}));
    const browse_result::object& queen = tracks.objects[1];
    EXPECT_EQ(queen.parent, arrival);
    ASSERT_FALSE(queen.res.empty());
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(queen.res.rfind(prefix, 0), 0u) << queen.res;
    const std::string target = queen.res.substr(prefix.size());

    // A page from the second child with the largest count a client can send
    // (the sum of start and count is past int64): the item keeps its link.
    for (const char* count : {"4294967295", "9223372036854775807", "99999999999999999999"}) {
        const browse_result page = browse(arrival, "BrowseDirectChildren", "1", count);
        ASSERT_EQ(page.titles(), (std::vector<std::string>{"Dancing Queen"})) << count;
        EXPECT_EQ(page.objects[0].res, queen.res) << count;
    }

    // The file, byte for byte, whole and by ranges.
    const std::string bytes = kr_test::library::pattern(1000);
    kr_test::http_reply r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("Content-Type"), "audio/mpeg");
    struct range_case {
        std::string range;
        int status;
        std::string content_range;
        std::string body;
    };
    const range_case cases[] = {
        {"bytes=10-19", 206, "bytes 10-19/1000", bytes.substr(10, 10)},
        {"bytes=900-", 206, "bytes 900-999/1000", bytes.substr(900)},
        {"bytes=-100", 206, "bytes 900-999/1000", bytes.substr(900)},
        {"bytes=1000-", 416, "bytes */1000", ""},
    };
    for (const range_case& c : cases) {
        r = get(target, "Range: " + c.range + "\r\n");
        EXPECT_EQ(r.status, c.status) << c.range;
        EXPECT_EQ(r.header("Content-Range"), c.content_range) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(r.body, c.body) << c.range;
        }
    }
    // A raw HEAD request, since get only sends GET: the length of the whole file but no body.
    r = kr_test::http_exchange(port, "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Length"), "1000");
    EXPECT_TRUE(r.body.empty()) << r.raw;

    // Rows of a disabled path: no metadata, no file.
    const std::string hidden = std::to_string(lib.hidden_track);
    browse_result meta = browse(hidden, "BrowseMetadata");
    ASSERT_EQ(meta.objects.size(), 1u);
    EXPECT_EQ(meta.objects[0].title, "");
    EXPECT_EQ(get(std::string("/download/file/") + uuid + "/default/" + hidden + "/h.mp3").status, 404);
    EXPECT_EQ(get(std::string("/download/file/") + uuid + "/default/M2$M0$abc/x.mp3").status, 404);
}

// What a player does with a file URL before it plays (Kodi looks into the
// URL's "folder" and for subtitles beside the file): only the name the
// resource URL carries gets the file, however it is percent-encoded; every
// other name is 404, and no transcode starts for it.
TEST_F(MediaServer, AFileUrlServesOnlyTheNameItsResourceCarries) {
    const std::string prefix = "http://127.0.0.1:" + std::to_string(port);
    // Walks to the album with the given headers, which choose the renderer's profile, and returns
    // the path of Dancing Queen's resource; on failure it records it and returns a path that
    // serves nothing.
    const auto path_of_res = [&](const std::string& headers) {
        const std::string arrival = child_id(child_id(child_id("M2", "node_artist"), "ABBA"), "Arrival");
        const browse_result tracks = browse(arrival, "BrowseDirectChildren", "0", "0", headers);
        for (const browse_result::object& o : tracks.objects) {
            if (o.title == "Dancing Queen" && o.res.rfind(prefix, 0) == 0) return o.res.substr(prefix.size());
        }
        ADD_FAILURE() << "no resource for Dancing Queen";
        return std::string("/none/queen.mp3");
    };
    const std::string published = path_of_res("");
    const std::string name = "/queen.mp3";
    // The published path has to end in "/queen.mp3"; everything before it is the folder the probes
    // below try.
    ASSERT_EQ(published.substr(published.size() - name.size()), name) << published;
    const std::string folder = published.substr(0, published.size() - name.size());

    const std::string bytes = kr_test::library::pattern(1000);
    struct probe {
        std::string tail;
        int status;
    };
    // Each probe asks with "Range: bytes=0-", so the served file answers 206; "%71ueen%2Emp3"
    // percent-decodes to "queen.mp3" and so is the same name.
    const probe probes[] = {
        {name, 206},                    // the published URL
        {"/", 404},                     // its folder
        {"", 404},                      // the same without the slash
        {"/queen.srt", 404},            // subtitles beside it
        {"/queen.en.srt", 404},         // and in a language
        {"/kissed.mp3", 404},           // another track's name
        {"/Queen.mp3", 404},            // names are compared exactly
        {"/%71ueen%2Emp3", 206},        // encoded otherwise, the same name
        {"/queen.mp3/extra.srt", 404},  // nothing after the name
    };
    for (const probe& p : probes) {
        const kr_test::http_reply r = get(folder + p.tail, "Range: bytes=0-\r\n");
        EXPECT_EQ(r.status, p.status) << p.tail;
        if (p.status == 206) {
            EXPECT_EQ(r.body, bytes) << p.tail;
        } else {
            // A refused name must not carry the file: its first 16 bytes may not appear in the
            // body.
            EXPECT_EQ(r.body.find(bytes.substr(0, 16)), std::string::npos) << p.tail;
        }
    }

    // A renderer whose profile transcodes the track: its resource URL
    // carries the same name and gets the transcoded file; other names get
    // 404 before any transcode runs.
    std::string transcoding(kr_test::library_profiles);
    transcoding.insert(transcoding.find("</profiles>"),
                       "  <profile name=\"transcoding\"><detector field=\"User-Agent\" value=\"TranscodingTV\"/>\n"
                       "    <transcode from=\"audio/mpeg\" to=\"audio/mp4\" extension=\"m4a\" acodec=\"aac\" "
                       "vcodec=\"copy\"/>\n  </profile>\n");
    ASSERT_TRUE(load_profiles(tmp.write_file("transcoding.xml", transcoding)));
    const std::string runs = tmp.file("runs.txt");
    const std::string stub =
        "#!/bin/sh\necho run >> '" + runs + "'\nfor last in \"$@\"; do :; done\nprintf transcoded > \"$last\"\n";
    ASSERT_EQ(::chmod(tmp.write_file("install/ffmpeg/ffmpeg", stub).c_str(), 0755), 0);
    const std::string agent = "User-Agent: TranscodingTV\r\n";
    const std::string transcoded = path_of_res(agent);
    // The transcoded resource carries the profile's name in its path and still ends in the track's
    // own "queen.mp3", not in ".m4a".
    ASSERT_NE(transcoded.find("/transcoding/"), std::string::npos) << transcoded;
    ASSERT_EQ(transcoded.substr(transcoded.size() - name.size()), name) << transcoded;
    const std::string transcoded_folder = transcoded.substr(0, transcoded.size() - name.size());
    for (const char* tail : {"/", "/queen.srt", "/queen.m4a"}) {
        EXPECT_EQ(get(transcoded_folder + tail, agent).status, 404) << tail;
    }
    // runs.txt still empty: none of the refused names started the stub.
    EXPECT_EQ(kr_test::temp_folder::read_file(runs), "") << "a transcode ran for another name";
    // Asked without Range: 200, the stub's output as body, the profile's target type, and exactly
    // one run.
    const kr_test::http_reply r = get(transcoded, agent);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "transcoded");
    EXPECT_EQ(r.header("Content-Type"), "audio/mp4");
    EXPECT_EQ(kr_test::temp_folder::read_file(runs), "run\n");
}

// Adds 1000 tracks to a new folder of the music share in one transaction; zero-padded names make
// the name order equal the index order, so start n holds "Track t%04d.mp3" of n.
TEST_F(MediaServer, ThousandChildrenPage) {
    // 1000 tracks in one folder of the music share.
    media_database& db = lib.db;
    ASSERT_TRUE(db.open(lib.db_path(), false, false));
    const std::string folder_path = tmp.path() + "lib/music/Big";
    const int64_t big = lib.folder(folder_path, lib.music_share, lib.music_share);
    {
        media_db_transaction tr(db);
        tr.begin();
        for (int i = 0; i < 1000; ++i) {
            media_item m;
            char name[32];
            std::snprintf(name, sizeof name, "t%04d.mp3", i);
            m.set_path(folder_path + "/" + name);
            m.type = object_type_audio_track;
            m.title = std::string("Track ") + name;
            m.track_index = i + 1;
            m.parent_row_id = big;
            m.audio_codec = "mp3";
            ASSERT_TRUE(db.insert_media(m, lib.music_share));
        }
        tr.end(true);
    }
    // The container id is the music root, "M3" and the folder's row.
    const std::string id = "M2$M3$" + std::to_string(big);
    struct page {
        std::string start, count;
        std::size_t returned;
        std::string first_title;
    };
    // Start 950 with count 100 holds only the 50 left; count 0 means every child, all 1000; start
    // 1000 is at the end and holds none, while TotalMatches stays 1000 on each page.
    const page pages[] = {
        {"0", "100", 100, "Track t0000.mp3"},
        {"950", "100", 50, "Track t0950.mp3"},
        {"500", "1", 1, "Track t0500.mp3"},
        {"0", "0", 1000, "Track t0000.mp3"},
        {"1000", "10", 0, ""},
    };
    for (const page& p : pages) {
        const browse_result r = browse(id, "BrowseDirectChildren", p.start, p.count);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.total_matches, "1000") << p.start;
        EXPECT_EQ(r.number_returned, std::to_string(p.returned)) << p.start;
        ASSERT_EQ(r.objects.size(), p.returned) << p.start;
        if (p.returned > 0) {
            EXPECT_EQ(r.objects[0].title, p.first_title);
            EXPECT_EQ(r.objects[0].parent, id);
            EXPECT_FALSE(r.objects[0].res.empty());
        }
    }
}

// SetUp's start made one crawler with the start-up flag; the restart makes a second without it.
TEST_F(MediaServer, CrawlerStartFlagAndSuspenderAcrossRestarts) {
    ASSERT_EQ(starts, std::vector<bool>{true});
    media_provider* provider = dev->content_directory();
    EXPECT_TRUE(provider->crawler().running());
    // A restart (an address change) starts the crawler without the start-up
    // flag, and the suspender still pauses it for streaming.
    ASSERT_TRUE(server->restart());
    port = static_cast<uint16_t>(server->get_port());
    EXPECT_EQ(starts, (std::vector<bool>{true, false}));
    const int before = holds.load();
    // Fetching a file is what suspends the crawler; wait_until polls because the suspension need
    // not have been counted when the reply arrives.
    const std::string target =
        std::string("/download/file/") + uuid + "/default/" + std::to_string(lib.rows["Dancing Queen"]) + "/queen.mp3";
    EXPECT_EQ(get(target).status, 200);
    EXPECT_TRUE(kr_test::wait_until([&] { return holds.load() > before; }));

    // Two stops, then a start: one crawler, never two.
    provider->stop_crawler();
    provider->stop_crawler();
    EXPECT_FALSE(provider->crawler().running());
    provider->start_crawler(false);
    provider->start_crawler(false);
    EXPECT_TRUE(provider->crawler().running());
    EXPECT_EQ(starts.size(), 4u);
}

TEST_F(MediaServer, GameConsoleBrowseAndSearchByContainerId) {
    // The console is recognised by its User-Agent and names objects by
    // ContainerID; its ids are mapped, and its Search criteria reach the
    // mapping.
    const auto soap = [&](const std::string& action, const std::string& arguments) {
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
            "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
            action + " xmlns:u=\"" + cds_type + "\">" + arguments +
            "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
            "<SortCriteria></SortCriteria></u:" +
            action + "></s:Body></s:Envelope>";
        const std::string request =
            "POST /ContentDirectory/control.xml?uuid=" + std::string(uuid) +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Xbox/2.0.4548.0\r\nSOAPACTION: \"" + cds_type + "#" + action +
            "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const kr_test::http_reply reply = kr_test::http_exchange(port, request);
        EXPECT_EQ(reply.status, 200) << reply.raw;
        std::vector<std::string> ids_and_titles;
        TiXmlDocument envelope, didl;
        if (!xml_parse_bytes(envelope, reply.body)) return ids_and_titles;
        const TiXmlElement* answer = envelope.RootElement()->FirstChildElement("s:Body")->FirstChildElement();
        if (!xml_parse_text(didl, child_text(answer, "Result")) || !didl.RootElement()) return ids_and_titles;
        for (const TiXmlElement* e = didl.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            ids_and_titles.push_back(std::string(e->Attribute("id")) + " " + child_text(e, "dc:title"));
        }
        return ids_and_titles;
    };
    const std::string queen = std::to_string(lib.rows["Dancing Queen"]);
    const std::string kissed = std::to_string(lib.rows["When I Kissed"]);
    const std::string sos = std::to_string(lib.rows["SOS"]);

    // Browse of the artists, by ContainerID (an ObjectID is not read).
    const std::vector<std::string> artists = soap(
        "Browse", "<ObjectID>M1</ObjectID><ContainerID>6</ContainerID><BrowseFlag>BrowseDirectChildren</BrowseFlag>");
    ASSERT_EQ(artists.size(), 4u);
    EXPECT_EQ(artists[1].substr(artists[1].find(' ')), " ABBA");
    const std::string abba = artists[1].substr(0, artists[1].find(' '));
    EXPECT_EQ(abba.rfind("6$C", 0), 0u);

    // Search for every track of that artist.
    EXPECT_EQ(soap("Search", "<ContainerID>" + abba +
                                 "</ContainerID><SearchCriteria>(upnp:class derivedfrom "
                                 "&quot;object.item.audioItem&quot;)</SearchCriteria>"),
              (std::vector<std::string>{abba + "$" + queen + " Dancing Queen", abba + "$" + sos + " SOS",
                                        abba + "$" + kissed + " When I Kissed"}));
    // Search on container 1 for the artist's albums.
    const std::vector<std::string> albums =
        soap("Search",
             "<ContainerID>1</ContainerID><SearchCriteria>(upnp:class = "
             "&quot;object.container.album.musicAlbum&quot;) and (upnp:artist = &quot;ABBA&quot;)</SearchCriteria>");
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].substr(albums[0].find(' ')), " Greatest Hits");
    EXPECT_EQ(albums[1].substr(albums[1].find(' ')), " Arrival");
}

}  // namespace
