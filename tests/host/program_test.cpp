// The built program, run as the user and the service managers run it:
// start-up, status.xml, the stop in order, the single-instance guard, the
// run modes and the service through the local service table.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tinyxml.h>

#include "http/http_utils.h"
#include "library/media_database.h"
#include "platform/named_event.h"
#include "platform/service_manager.h"
#include "platform/system_services.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/product.h"
#include "sdk/server_constants.h"
#include "tests/host/control_point.h"
#include "tests/host/program_process.h"
#include "tests/support/http_client.h"
#include "tests/support/media_generator.h"
#include "tests/support/outside_write.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

using kr_test::program_process;
using kr_test::run_program_to_end;
using kr_test::wait_until;

namespace {

// A datagram socket in place of systemd's notification socket.
class notify_listener {
public:
    explicit notify_listener(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        timeval tv{0, 100 * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    }
    ~notify_listener() { ::close(fd_); }
    // Waits for a message that contains `part`; every message seen is kept.
    bool wait_for(const std::string& part, int timeout_ms = 60000) {
        return wait_until(
            [&] {
                char buf[512];
                ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
                if (n > 0) messages.emplace_back(buf, static_cast<std::size_t>(n));
                for (const std::string& m : messages) {
                    if (m.find(part) != std::string::npos) return true;
                }
                return false;
            },
            timeout_ms);
    }
    std::vector<std::string> messages;

private:
    int fd_ = -1;
};

class Program : public kr_test::program_home_test {
protected:
    void TearDown() override {
        // Never leave a service behind.
        service_stop(service_name);
        service_uninstall(service_name);
    }

    void make_media() {
        for (const char* f : {"/Pictures", "/Videos"}) create_folder(home_ + f);
        ASSERT_FALSE(
            kr_test::make_tone(home_ + "/Music/tone.mp3", 1.0, "libmp3lame",
                               {"-metadata", "title=Tone", "-metadata", "artist=Band", "-metadata", "album=First"})
                .empty());
        ASSERT_FALSE(kr_test::make_picture(home_ + "/Pictures/picture.jpg", 64, 48).empty());
        ASSERT_FALSE(kr_test::make_video(home_ + "/Videos/clip.mp4", kr_test::video_spec()).empty());
    }

    std::string start_log() const { return kr_test::temp_folder::read_file(data("korvelandine_start.log")); }
    std::string output_file() { return tmp.file("output" + std::to_string(++outputs_) + ".txt"); }

    bool has_status() const { return file_exists(data("status.xml")); }
    std::string configured_uuid() const {
        TiXmlDocument doc;
        if (!xml_load_file(doc, data("korvelandine.xml"))) return std::string();
        return xml_get_text(xml_find_element(doc.RootElement(), "general/uuid"), "", true);
    }

    // The last line of the log that is not empty.
    std::string last_log_line() const {
        string_list lines = str_utils::split(log(), "\n");
        return lines.empty() ? std::string() : lines.back();
    }

    // Starts the program in program mode and waits until it runs.
    std::unique_ptr<program_process> start(const std::vector<std::string>& args = {"--program"}) {
        auto p = std::make_unique<program_process>(args, output_file());
        EXPECT_TRUE(p->started());
        EXPECT_TRUE(wait_until([&] { return has_status() || !p->running() || p->wait(0) >= 0; }, 60000)) << p->output();
        EXPECT_TRUE(has_status()) << p->output() << log();
        return p;
    }

    // Whether the web library's search for audio lists an item of the title.
    static bool listed(uint16_t port, const std::string& title) {
        return kr_test::http_exchange(port, kr_test::get_request("/browse/search?type=audio&find=" + title))
                   .body.find("\"title\":\"" + title + "\"") != std::string::npos;
    }

    int outputs_ = 0;
};

}  // namespace

TEST_F(Program, RunsUntilSigtermThenStopsInOrder) {
    make_media();
    auto server = start();
    std::string text = log();
    EXPECT_NE(text.find("*** Application Started at "), std::string::npos) << text;
    EXPECT_NE(text.find("Running in program mode"), std::string::npos);
    EXPECT_NE(text.find("Create photo share on " + home_ + "/Pictures/"), std::string::npos);
    EXPECT_NE(text.find("Create music share on " + home_ + "/Music/"), std::string::npos);
    EXPECT_NE(text.find("Create video share on " + home_ + "/Videos/"), std::string::npos);
    EXPECT_NE(text.find("All servers started. Waiting for events."), std::string::npos);
    // The control server's port, and the first crawl completed.
    EXPECT_TRUE(wait_until([&] { return status().first > 0 && status().second == 1; }, 60000)) << log();

    // The MediaServer answers a search, serves its description, and a
    // Browse of the whole tree reaches every generated file.
    const std::string uuid = configured_uuid();
    ASSERT_FALSE(uuid.empty());
    kr_test::control_point cp;
    ASSERT_FALSE(cp.discover(uuid).empty()) << log();
    ASSERT_TRUE(cp.read_description()) << cp.description.raw;
    EXPECT_EQ(cp.udn, "uuid:" + uuid);
    const std::vector<kr_test::didl_entry> items = cp.all_items();
    for (const char* file : {"tone.mp3", "picture.jpg", "clip.mp4"}) {
        bool found = false;
        for (const auto& item : items) found = found || item.resource.find(file) != std::string::npos;
        std::string listed;
        for (const auto& item : items) listed += item.id + " " + item.title + " " + item.resource + "\n";
        EXPECT_TRUE(found) << file << " not among the items:\n" << listed << log();
    }

    // Standard input is no terminal: no key is watched, nothing promised.
    EXPECT_EQ(server->output().find("Hit any key"), std::string::npos);
    // One line tells the person at the console where it serves and logs.
    int major = 0, minor = 0, build = 0;
    get_own_version(major, minor, build);
    const std::string version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
    EXPECT_TRUE(std::regex_search(
        server->output(),
        std::regex("(^|\n)Korvelandine " + std::regex_replace(version, std::regex("\\."), "\\.") +
                   " ready: media server at http://127\\.0\\.0\\.1:\\d+/description\\.xml, " +
                   "web interface at http://127\\.0\\.0\\.1:" + std::to_string(status().first) + "/, log in " +
                   std::regex_replace(data("korvelandine.log"), std::regex("[.]"), "\\.") +
                   "\\. Press Ctrl-C to stop it\\.\n")))
        << server->output();

    // A second instance refuses at once, says so on the console and logs
    // nothing.
    std::string before = log();
    std::string out;
    EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1) << out;
    EXPECT_EQ(out, "Korvelandine is already running on this computer (another instance or its service).\n");
    EXPECT_EQ(log(), before);
    EXPECT_TRUE(server->running());

    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_FALSE(has_status());
    text = log();
    std::size_t stop = text.find("Stop signal received. Terminating.");
    EXPECT_NE(stop, std::string::npos) << text;
    EXPECT_EQ(last_log_line().rfind("*** Application Stopped at ", 0), 0u) << text;
}

// A typing mistake in the address lists of the file: its own log names
// each entry it cannot read, and this computer is still served, so the
// owner can mend the lists in the page.
TEST_F(Program, UnreadableAddressEntriesAreNamedInItsLogAndThisComputerIsServed) {
    {
        configuration settings;
        settings.load_from(data("korvelandine.xml"), true);
        settings.update([](config_values& v) {
            v.security.config_allowed_ips = {"10.99.O.2"};
            v.security.browsing_allowed_ips = {"10.99.O.2"};
            v.security.upnp_allowed_ips = {"10.99.0.1x", "subnet"};
        });
    }
    auto server = start();
    ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 60000)) << log();
    const std::string text = log();
    for (const char* key : {"config_allowed_ips", "browsing_allowed_ips"}) {
        EXPECT_NE(text.find(std::string("The entry \"10.99.O.2\" of the setting security/") + key + " is not "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string("The setting security/") + key +
                            " has no entry the server can read: it admits this computer alone until it is mended"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("The entry \"10.99.0.1x\" of the setting security/upnp_allowed_ips is not "), std::string::npos)
        << text;
    const uint16_t port = static_cast<uint16_t>(status().first);
    EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/control/status")).status, 200);
    EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/browse")).status, 200);
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
}

// Another program's open write transaction on the media database (a
// person's sqlite3 shell after "BEGIN IMMEDIATE;") keeps no port closed: the
// server starts as soon as it would without it and browses the library.
// What the file lacks (an index dropped here) is added by the crawler once
// the transaction ends.
TEST_F(Program, StartsBesideAnotherProgramsWriteTransaction) {
    {
        auto first = start();
        first->send(SIGTERM);
        ASSERT_EQ(first->wait(), 0) << first->output();
    }
    for (const bool lacking : {false, true}) {
        SCOPED_TRACE(lacking);
        sqlite3* shell = nullptr;
        ASSERT_EQ(sqlite3_open_v2(data("korvelandine.db").c_str(), &shell, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        if (lacking) {
            ASSERT_EQ(sqlite3_exec(shell, "drop index media_idx12;", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        ASSERT_EQ(sqlite3_exec(shell, "begin immediate; insert into MEDIA_PATH(PATH) values ('/held/');", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        auto server = start();
        ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 10000)) << log();
        const uint16_t port = static_cast<uint16_t>(status().first);
        EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/browse")).status, 200);
        EXPECT_EQ(log().find("SQLITE_BUSY"), std::string::npos) << log();
        sqlite3_exec(shell, "rollback;", nullptr, nullptr, nullptr);
        if (lacking) {
            EXPECT_NE(log().find("is locked by another program"), std::string::npos) << log();
            EXPECT_TRUE(wait_until([&] { return log().find("schema completed") != std::string::npos; }, 20000))
                << log();
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(shell, "select count(*) from sqlite_master where name='media_idx12';", -1, &st, nullptr);
            EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int(st, 0), 1);
            sqlite3_finalize(st);
        }
        sqlite3_close(shell);
        server->send(SIGTERM);
        EXPECT_EQ(server->wait(), 0) << server->output();
    }
}

// A new data folder whose database another program holds exclusively (a
// person's sqlite3 shell after "PRAGMA locking_mode=EXCLUSIVE;" and a
// change): both ports answer without waiting for it, the library's routes
// say it is locked (503 with Retry-After, a SOAP Browse UPnP error 501)
// instead of answering an empty library, and once the program lets go the
// crawler completes the schema, makes the default shares and lists the
// files there before and after.
TEST_F(Program, StartsBesideAnotherProgramsExclusiveLock) {
    create_folder(tmp.path() + "korvelandine");
    ASSERT_FALSE(
        kr_test::make_tone(home_ + "/Music/during.mp3", 0.3, "libmp3lame", {"-metadata", "title=During"}).empty());
    auto holder = std::make_unique<kr_test::outside_hold>(data("korvelandine.db"), kr_test::outside_hold::exclusive);
    auto server = start();
    ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 10000)) << log();
    const uint16_t port = static_cast<uint16_t>(status().first);
    const auto search = [&](const std::string& title) {
        return kr_test::http_exchange(port, kr_test::get_request("/browse/search?type=audio&find=" + title));
    };
    for (const char* target : {"/browse", "/browse/search?type=audio&find=During", "/control/shares"}) {
        SCOPED_TRACE(target);
        const kr_test::http_reply locked = kr_test::http_exchange(port, kr_test::get_request(target));
        EXPECT_EQ(locked.status, 503);
        EXPECT_EQ(locked.header("Retry-After"), "5");
        EXPECT_NE(locked.body.find("locked by another program"), std::string::npos) << locked.body;
    }
    kr_test::control_point cp;
    ASSERT_FALSE(cp.discover(configured_uuid()).empty()) << log();
    ASSERT_TRUE(cp.read_description()) << cp.description.raw;
    const kr_test::http_reply fault = cp.browse_reply("0");
    EXPECT_EQ(fault.status, 500);
    EXPECT_NE(fault.body.find("<errorCode>501</errorCode>"), std::string::npos) << fault.body;
    EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/control/status")).status, 503);
    EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/control/config")).status, 200);

    holder->release();
    EXPECT_TRUE(wait_until(
        [&] { return log().find("Create music share on " + home_ + "/Music/") != std::string::npos; }, 30000))
        << log();
    ASSERT_FALSE(
        kr_test::make_tone(home_ + "/Music/after.mp3", 0.3, "libmp3lame", {"-metadata", "title=After"}).empty());
    for (const char* title : {"During", "After"}) {
        EXPECT_TRUE(wait_until(
            [&] { return search(title).body.find("\"title\":\"" + std::string(title)) != std::string::npos; }, 30000))
            << title << "\n"
            << search(title).raw << log();
    }
    EXPECT_TRUE(wait_until([&] { return status().second == 1; }, 30000));
    EXPECT_EQ(kr_test::http_exchange(port, kr_test::get_request("/control/status")).status, 200);
    const std::string text = log();
    const std::string warning = "is locked by another program:";
    const std::size_t first = text.find(warning);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
    EXPECT_EQ(std::string::npos, text.find("SQLITE_BUSY")) << text;
    EXPECT_EQ(std::string::npos, text.find("cannot open the media database")) << text;
    EXPECT_EQ(std::string::npos, text.find("stays in its journal mode")) << text;
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
}

namespace {

// A playlist saved from the page: the list of ids in the form field "xml".
std::string playlist_put(const std::string& title, const std::string& id, bool creates) {
    const std::string body = "xml=" + url_encode("<list><i id=\"" + id + "\"/></list>");
    return "PUT /playlist?title=" + title + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (creates ? "If-None-Match: *\r\n" : "") +
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The web library's list of an id, parsed; empty when it is none.
Json::Value web_list(uint16_t port, const std::string& id) {
    Json::Value list;
    const kr_test::http_reply r = kr_test::http_exchange(port, kr_test::get_request("/browse?id=" + url_encode(id)));
    if (r.status != 200 || !json_parse_checked(r.body, list, true) || !list.isArray()) return Json::Value();
    return list;
}

// The folder (reached from the root) that lists an item titled `title`,
// and that item as listed; an empty folder id when none is found.
std::pair<std::string, Json::Value> folder_holding(uint16_t port, const std::string& title) {
    std::vector<std::string> queue{"0"};
    for (std::size_t i = 0; i < queue.size() && i < 200; ++i) {
        for (const Json::Value& entry : web_list(port, queue[i])) {
            if (entry["container"].asBool()) {
                queue.push_back(entry["id"].asString());
            } else if (entry["title"].asString() == title) {
                return {queue[i], entry};
            }
        }
    }
    return {};
}

}  // namespace

// Every route of both servers while another program (a sqlite3 shell in
// "PRAGMA locking_mode=EXCLUSIVE") holds the database: what needs the
// library says so (503 with Retry-After and the sentence; a SOAP Browse or
// Search fails with UPnP error 501) instead of a 404 or an empty answer, a
// media link a TV already has included; what does not need it is served;
// and once the program lets go every route answers as before the hold.
TEST_F(Program, EveryRouteThatNeedsTheLibraryIsRefusedAsLockedWhileAnotherProgramHoldsIt) {
    make_media();
    std::unique_ptr<program_process> server = start();
    ASSERT_TRUE(wait_until([&] { return status().second == 1; }, 60000)) << log();
    uint16_t web = static_cast<uint16_t>(status().first);
    kr_test::control_point cp;
    ASSERT_FALSE(cp.discover(configured_uuid()).empty()) << log();
    ASSERT_TRUE(cp.read_description()) << cp.description.raw;
    std::string song, picture;
    for (const kr_test::didl_entry& item : cp.all_items()) {
        if (item.title == "Tone") song = item.resource.substr(item.resource.find("/download/"));
        if (item.title == "picture") picture = item.id;
    }
    ASSERT_FALSE(song.empty());
    ASSERT_FALSE(picture.empty());
    const std::string thumb = "/download/thumb/" + configured_uuid() + "/default/" + url_encode(picture);
    const std::size_t icon_at = cp.description.body.find("/download/icon/");
    ASSERT_NE(icon_at, std::string::npos);
    const std::string icon = cp.description.body.substr(icon_at, cp.description.body.find('<', icon_at) - icon_at);
    const auto [folder, tone_entry] = folder_holding(web, "Tone");
    ASSERT_FALSE(folder.empty());
    const std::string tone = tone_entry["id"].asString();
    const std::string file = tone_entry["url"].asString();
    const std::string web_picture = folder_holding(web, "picture").second["id"].asString();
    ASSERT_FALSE(web_picture.empty());

    // What a route answers while the library is held: as before (it needs
    // no library), 503, or the SOAP fault of UPnP error 501.
    enum held_answer { as_before, refused, fault };
    struct route {
        const char* name;
        bool upnp;
        held_answer held;
        std::function<std::string(int)> request;  // for the round: 0 before, 1 during, 2 after the hold
    };
    const auto get = [](const std::string& target, const std::string& extra = std::string()) {
        return [target, extra](int) { return kr_test::get_request(target, extra); };
    };
    const auto head = [](const std::string& target) {
        return [target](int) { return "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; };
    };
    const auto soap = [&](const std::string& action, const std::string& args) {
        const std::string request = cp.soap_request(action, args);
        return [request](int) { return request; };
    };
    const std::vector<route> routes = {
        {"UPnP description", true, as_before, get("/description.xml")},
        {"UPnP icon", true, as_before, get(icon)},
        {"UPnP Browse", true, fault, soap("Browse", kr_test::control_point::browse_args("0", "BrowseDirectChildren"))},
        {"UPnP Browse metadata", true, fault,
         soap("Browse", kr_test::control_point::browse_args("0", "BrowseMetadata"))},
        {"UPnP Search", true, fault,
         soap("Search",
              "<ObjectID>0</ObjectID><ContainerID>0</ContainerID><SearchCriteria>*</SearchCriteria>"
              "<Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>0</RequestedCount>"
              "<SortCriteria></SortCriteria>")},
        {"UPnP GetSystemUpdateID", true, as_before, soap("GetSystemUpdateID", "")},
        {"UPnP resource", true, refused, get(song)},
        {"UPnP resource range", true, refused, get(song, "Range: bytes=0-99\r\n")},
        {"UPnP resource HEAD", true, refused, head(song)},
        {"UPnP thumbnail", true, refused, get(thumb)},
        {"UPnP thumbnail HEAD", true, refused, head(thumb)},
        {"web page", false, as_before, get("/")},
        {"web library", false, refused, get("/browse")},
        {"web library XML", false, refused, get("/browse?format=xml")},
        {"web folder", false, refused, get("/browse?id=" + url_encode(folder))},
        {"web folder M3U", false, refused, get("/browse?format=m3u&id=" + url_encode(folder))},
        {"web item", false, refused, get("/item?id=" + url_encode(tone))},
        {"web search", false, refused, get("/browse/search?type=audio&find=Tone")},
        {"web album", false, refused, get("/browse/search/tracks?artist=Band&album=First")},
        {"web file", false, refused, get(file)},
        {"web file range", false, refused, get(file, "Range: bytes=0-99\r\n")},
        {"web thumbnail", false, refused, get("/thumb?id=" + url_encode(web_picture))},
        {"web folder ZIP", false, refused, get("/zip?id=" + url_encode(folder))},
        {"web latest videos", false, refused, get("/utils/latest")},
        {"web random picture", false, refused, get("/utils/randpic")},
        {"web playlists", false, as_before, get("/playlists")},
        {"web playlist", false, refused, get("/playlist?title=Mix")},
        {"web playlist create", false, refused,
         [&](int round) { return playlist_put("New" + std::to_string(round), tone, true); }},
        {"web playlist save", false, refused, [&](int) { return playlist_put("Mix", tone, false); }},
        {"web status", false, refused, get("/control/status")},
        {"web shares", false, refused, get("/control/shares")},
        {"web settings", false, as_before, get("/control/config")},
    };
    const auto ask = [&](const route& r, int round) {
        return kr_test::http_exchange(r.upnp ? cp.port : web, r.request(round));
    };
    std::vector<int> served;
    for (const route& r : routes) {
        served.push_back(ask(r, 0).status);
        EXPECT_LT(served.back(), 300) << r.name;
    }
    server->send(SIGTERM);
    ASSERT_EQ(server->wait(), 0) << server->output();

    auto holder = std::make_unique<kr_test::outside_hold>(data("korvelandine.db"), kr_test::outside_hold::exclusive);
    server = start();
    ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 10000)) << log();
    // Ports taken meanwhile by others give the servers other ports.
    web = static_cast<uint16_t>(status().first);
    ASSERT_FALSE(cp.discover(configured_uuid()).empty()) << log();
    ASSERT_TRUE(cp.read_description()) << cp.description.raw;
    for (std::size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(routes[i].name);
        const kr_test::http_reply r = ask(routes[i], 1);
        switch (routes[i].held) {
            case as_before:
                EXPECT_EQ(served[i], r.status);
                break;
            case fault:
                EXPECT_EQ(500, r.status);
                EXPECT_NE(r.body.find("<errorCode>501</errorCode>"), std::string::npos) << r.raw;
                break;
            case refused:
                EXPECT_EQ(503, r.status) << r.raw;
                EXPECT_EQ("5", r.header("Retry-After"));
                if (routes[i].request(1).rfind("HEAD", 0) != 0) {
                    EXPECT_NE(r.body.find("locked by another program"), std::string::npos) << r.body;
                }
                break;
        }
    }
    const std::string locked_log = log();
    EXPECT_EQ(std::string::npos, locked_log.find("Returning 404")) << locked_log;

    holder->release();
    ASSERT_TRUE(wait_until([&] { return listed(web, "Tone"); }, 30000)) << log();
    for (std::size_t i = 0; i < routes.size(); ++i) {
        EXPECT_EQ(served[i], ask(routes[i], 2).status) << routes[i].name;
    }
    // The save refused during the hold left the playlist as it was.
    EXPECT_NE(std::string::npos,
              kr_test::http_exchange(web, get("/playlist?title=Mix")(0)).body.find("\"title\":\"Tone\""));
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
}

// A first start (a new data folder) whose database file another program
// made and holds, in an open write transaction or an open read of the
// rollback journal: the server cannot make its schema, so the library's
// routes say the library is locked (503 with Retry-After; a SOAP Browse
// UPnP error 501) for the whole hold instead of answering an empty library
// with 200; once the program lets go, the crawler makes the schema and the
// default shares and the library is served.
TEST_F(Program, AFirstStartBesideAnotherProgramsWriteOrReadServesNoEmptyLibrary) {
    ASSERT_FALSE(
        kr_test::make_tone(home_ + "/Music/first.mp3", 0.3, "libmp3lame", {"-metadata", "title=First"}).empty());
    for (const auto shape : {kr_test::outside_hold::write, kr_test::outside_hold::read}) {
        SCOPED_TRACE(shape);
        ASSERT_TRUE(delete_folder_tree(tmp.path() + "korvelandine") || !folder_exists(tmp.path() + "korvelandine"));
        create_folder(tmp.path() + "korvelandine");
        auto holder = std::make_unique<kr_test::outside_hold>(data("korvelandine.db"), shape);
        auto server = start();
        ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 10000)) << log();
        const uint16_t port = static_cast<uint16_t>(status().first);
        kr_test::control_point cp;
        ASSERT_FALSE(cp.discover(configured_uuid()).empty()) << log();
        ASSERT_TRUE(cp.read_description()) << cp.description.raw;
        for (const char* target : {"/browse", "/browse/search?type=audio&find=First", "/control/status"}) {
            const kr_test::http_reply r = kr_test::http_exchange(port, kr_test::get_request(target));
            EXPECT_EQ(503, r.status) << target << "\n" << r.raw;
            EXPECT_EQ("5", r.header("Retry-After")) << target;
            EXPECT_NE(r.body.find("locked by another program"), std::string::npos) << target << "\n" << r.body;
        }
        const kr_test::http_reply fault = cp.browse_reply("0");
        EXPECT_EQ(500, fault.status);
        EXPECT_NE(fault.body.find("<errorCode>501</errorCode>"), std::string::npos) << fault.raw;

        holder->release();
        EXPECT_TRUE(wait_until([&] { return listed(port, "First"); }, 30000)) << log();
        EXPECT_EQ(200, kr_test::http_exchange(port, kr_test::get_request("/browse")).status);
        std::vector<kr_test::didl_entry> top;
        EXPECT_TRUE(cp.browse("0", top));
        EXPECT_EQ(3u, top.size());
        const std::string text = log();
        const std::size_t warned = text.find("is locked by another program:");
        EXPECT_NE(std::string::npos, warned) << text;
        EXPECT_EQ(std::string::npos, text.find("is locked by another program:", warned + 1)) << text;
        EXPECT_EQ(std::string::npos, text.find("no such table")) << text;
        server->send(SIGTERM);
        EXPECT_EQ(server->wait(), 0) << server->output();
    }
}

// A stop while another program holds the database's write lock (its shell
// in an open transaction), a change of the shares waits to be written and
// a request waits to clear the thumbnails: the stop does not wait for the
// lock, no worker is left behind, and nothing is lost: the file is listed
// after the next start.
TEST_F(Program, StopsBesideAnotherProgramsWriteLockWithoutWaitingForIt) {
    {
        auto first = start();
        ASSERT_TRUE(wait_until([&] { return status().second == 1; }, 60000)) << log();
        first->send(SIGTERM);
        ASSERT_EQ(first->wait(), 0) << first->output();
    }
    kr_test::outside_hold writer(data("korvelandine.db"), kr_test::outside_hold::write);
    auto server = start();
    ASSERT_TRUE(wait_until([&] { return status().second == 1; }, 60000)) << log();
    const uint16_t held_port = static_cast<uint16_t>(status().first);
    ASSERT_FALSE(kr_test::make_tone(home_ + "/Music/held.mp3", 0.3, "libmp3lame", {"-metadata", "title=Held"}).empty());
    std::thread waiting(
        [&] { kr_test::http_exchange(held_port, kr_test::get_request("/control/db/thumb/delete"), 60000); });
    EXPECT_TRUE(wait_until([&] { return log().find("delete thumbs command received") != std::string::npos; }, 10000));
    server->send(SIGTERM);
    // Ended while the lock is still held (the busy time-out is a minute).
    EXPECT_EQ(server->wait(30000), 0) << server->output() << log();
    waiting.join();
    writer.release();
    EXPECT_EQ(log().find("not ended after timeout"), std::string::npos) << log();

    auto again = start();
    const uint16_t port = static_cast<uint16_t>(status().first);
    EXPECT_TRUE(wait_until([&] { return listed(port, "Held"); }, 30000)) << log();
    again->send(SIGTERM);
    EXPECT_EQ(again->wait(), 0) << again->output();
}

TEST_F(Program, SigintAndSighupStopItToo) {
    for (int sig : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        auto server = start();
        server->send(sig);
        EXPECT_EQ(server->wait(), 0) << server->output();
        EXPECT_FALSE(has_status());
        EXPECT_EQ(last_log_line().rfind("*** Application Stopped at ", 0), 0u);
    }
}

TEST_F(Program, AKeyInTheConsoleStopsItAndTheTerminalIsGivenBack) {
    // The program on a pseudo terminal of its own, as in a console.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const std::string program = kr_test::korvelandine_program();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setsid();
        const int fd = ::open(slave.c_str(), O_RDWR);
        if (fd < 0) ::_exit(120);
        ::ioctl(fd, TIOCSCTTY, 0);
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execl(program.c_str(), program.c_str(), "--program", static_cast<char*>(nullptr));
        ::_exit(121);
    }
    std::string seen;
    auto read_until = [&](const std::string& part) {
        return wait_until(
            [&] {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 0) > 0) {
                    char buf[256];
                    ssize_t n = ::read(master, buf, sizeof buf);
                    if (n > 0) seen.append(buf, static_cast<std::size_t>(n));
                }
                return seen.find(part) != std::string::npos;
            },
            60000);
    };
    EXPECT_TRUE(read_until("Hit any key to stop Korvelandine...")) << seen << log();
    EXPECT_TRUE(has_status());
    termios raw{};
    ::tcgetattr(master, &raw);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    ASSERT_EQ(::write(master, "q", 1), 1);
    EXPECT_TRUE(read_until("Stopping server...")) << seen;
    int status = -1;
    EXPECT_TRUE(wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    termios restored{};
    ::tcgetattr(master, &restored);
    EXPECT_EQ(restored.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_FALSE(has_status());
    EXPECT_EQ(log().find("Stop signal received"), std::string::npos);
    ::close(master);
}

// A data folder the program cannot write: it says why and where, and does
// not run without its log, database and status file.
TEST_F(Program, AReadOnlyDataFolderEndsTheRunWithItsReason) {
    // First a normal run fills the folder.
    {
        auto server = start();
        server->send(SIGTERM);
        ASSERT_EQ(server->wait(), 0) << server->output();
    }
    const std::string folder = tmp.path() + "korvelandine/";
    // The folder mounted read-only in a mount namespace of the program's own.
    const std::vector<std::string> read_only = {
        "unshare",
        "-m",
        "sh",
        "-c",
        "mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\"",
        "sh",
        folder};
    program_process p({"--program"}, output_file(), read_only);
    ASSERT_TRUE(p.started());
    EXPECT_EQ(p.wait(30000), 1) << p.output();
    EXPECT_NE(p.output().find("Cannot write to the data folder " + folder + ": Read-only file system"),
              std::string::npos)
        << p.output();
    EXPECT_FALSE(has_status());
}

// A stop request in the first moments of the start is kept: the program
// starts, then stops in order, and is never killed by the signal itself.
TEST_F(Program, ASigtermDuringTheStartIsKeptUntilItCanStop) {
    // The start log as a FIFO holds the program at its first open, early
    // in its start.
    const std::string fifo = data("korvelandine_start.log");
    ASSERT_TRUE(create_folder(path_folder(fifo)));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    program_process p({"--program"}, output_file());
    ASSERT_TRUE(p.started());
    const std::string wchan = "/proc/" + std::to_string(p.pid()) + "/wchan";
    ASSERT_TRUE(wait_until([&] { return kr_test::temp_folder::read_file(wchan) == "wait_for_partner"; }, 20000));
    p.send(SIGTERM);
    std::string start_lines;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) start_lines.append(buf, std::size_t(n));
        if (fd >= 0) ::close(fd);
    });
    EXPECT_EQ(p.wait(), 0) << p.output();
    reader.join();
    EXPECT_NE(log().find("Stop signal received. Terminating."), std::string::npos) << log();
    EXPECT_EQ(last_log_line().rfind("*** Application Stopped at ", 0), 0u);
}

TEST_F(Program, ModesThatOnlyPrint) {
    std::string out;
    int major = 0, minor = 0, build = 0;
    get_own_version(major, minor, build);
    EXPECT_EQ(run_program_to_end({"--version"}, output_file(), &out), 0);
    EXPECT_EQ(out, std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "\n");
    EXPECT_EQ(run_program_to_end({"--program", "--version"}, output_file(), &out), 0);
    EXPECT_EQ(out, std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--no-such-option"}}) {
        EXPECT_EQ(run_program_to_end(args, output_file(), &out), 1);
        EXPECT_EQ(out.rfind("Korvelandine:\n", 0), 0u) << out;
        EXPECT_EQ(out.find("--silent"), std::string::npos);
    }
}

TEST_F(Program, AServiceStartedByNoServiceManagerIsRefused) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--service"}}) {
        std::string out;
        EXPECT_EQ(run_program_to_end(args, output_file(), &out), 1) << out;
        EXPECT_NE(start_log().find("[FAT] Could not start as a service. Error=1063"), std::string::npos) << start_log();
        EXPECT_FALSE(has_status());
    }
}

TEST_F(Program, ServiceModeReportsItsStatesToSystemd) {
    notify_listener systemd(tmp.file("notify"));
    ::setenv("NOTIFY_SOCKET", tmp.file("notify").c_str(), 1);
    ::setenv("INVOCATION_ID", "0123456789abcdef0123456789abcdef", 1);
    program_process server({"--service"}, output_file());
    ASSERT_TRUE(systemd.wait_for("READY=1")) << server.output() << start_log();
    EXPECT_EQ(systemd.messages.front(), "STATUS=Starting");
    EXPECT_TRUE(wait_until([&] { return has_status(); }));  // written once RUNNING was reported
    EXPECT_NE(log().find("Running in service mode"), std::string::npos);
    server.send(SIGTERM);
    EXPECT_EQ(server.wait(), 0);
    EXPECT_TRUE(systemd.wait_for("STOPPING=1"));
    EXPECT_TRUE(systemd.wait_for("STATUS=Stopped"));
    EXPECT_FALSE(has_status());
}

TEST_F(Program, AFailedStartEndsWithStatusOneAndLeavesNoStatusFile) {
    // A language without its file stops the initialisation.
    tmp.write_file("korvelandine/korvelandine.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                   "<configuration><general><locale>xx_XX</locale></general></configuration>\n");
    notify_listener systemd(tmp.file("notify"));
    ::setenv("NOTIFY_SOCKET", tmp.file("notify").c_str(), 1);
    std::string out;
    EXPECT_EQ(run_program_to_end({"--service"}, output_file(), &out), 1) << out;
    EXPECT_TRUE(systemd.wait_for("STATUS=Stopped after a failure (exit code 1)"));
    for (const std::string& m : systemd.messages) EXPECT_EQ(m.find("READY=1"), std::string::npos);
    EXPECT_NE(log().find("Error during initialization phase. Aborting!"), std::string::npos) << log();
    EXPECT_FALSE(has_status());

    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1) << out;
    EXPECT_FALSE(has_status());
}

// Renderer profiles that cannot be used end the start; the console says
// which file and why, not only the log.
TEST_F(Program, UnusableProfilesAreNamedOnTheConsole) {
    std::string nested = "<profiles><profile name=\"a\">";
    for (int i = 0; i < 300; ++i) nested += "<x>";
    const std::vector<std::pair<std::string, std::string>> table{
        {nested, "elements nested deeper than 256 levels"},
        {"<profiles>\n<profile name=\"a\">\n</profiles>\n", "at line 3"},
        {"<settings/>", "no <profiles> element"},
    };
    for (const auto& [text, reason] : table) {
        tmp.write_file("korvelandine/profiles.xml", text);
        std::string out;
        EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1) << out;
        EXPECT_NE(out.find("Cannot read " + data("profiles.xml") + ": "), std::string::npos) << out;
        EXPECT_NE(out.find(reason), std::string::npos) << out;
        EXPECT_NE(log().find("[FAT] Could not load profiles from " + data("profiles.xml")), std::string::npos);
        EXPECT_FALSE(has_status());
    }
}

TEST_F(Program, AUpnpServerThatCannotBindEndsTheRunWithStatusOne) {
    // The only UPnP port is taken.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    tmp.write_file("korvelandine/korvelandine.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<configuration><network><http_upnp_ports>" +
                       std::to_string(ntohs(a.sin_port)) + "</http_upnp_ports></network></configuration>\n");
    std::string out;
    EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1) << out;
    ::close(fd);
    EXPECT_NE(log().find("[FAT] UPNP server could not be started. Aborting!"), std::string::npos) << log();
    EXPECT_EQ(log().find("All servers started"), std::string::npos);
    EXPECT_FALSE(has_status());
    EXPECT_EQ(last_log_line().rfind("*** Application Stopped at ", 0), 0u) << log();
}

TEST_F(Program, FirstRunPreparesConfigurationAndDefaultShares) {
    std::string out;
    EXPECT_EQ(run_program_to_end({"--first-run"}, output_file(), &out), 0) << out;
    EXPECT_NE(out.find("ffdshow whitelist not applicable on Linux"), std::string::npos) << out;
    EXPECT_NE(out.find("VirtualDubMod settings not applicable on Linux"), std::string::npos);
    std::string config = kr_test::temp_folder::read_file(data("korvelandine.xml"));
    EXPECT_NE(config.find("Korvelandine @ "), std::string::npos) << config;
    media_database db;
    ASSERT_TRUE(db.open(data("korvelandine.db"), false, false));
    std::vector<media_path> paths;
    ASSERT_TRUE(db.get_media_paths(paths, true));
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].path, home_ + "/Music/");
    db.close();

    EXPECT_EQ(run_program_to_end({"--first-run", "--silent"}, output_file(), &out), 0);
    EXPECT_EQ(out, "");
}

// Only the server that holds the instance lock removes what saves cut
// short left, and only the saves' own marked files: never --first-run (a
// running server's save may be under way), never a person's files.
TEST_F(Program, OnlyTheRunningInstanceRemovesLeftoversOfSaves) {
    const std::vector<std::string> leftovers = {".korvelandine.xml.korvelandine-save-Ab3x9Z",
                                                ".status.xml.korvelandine-save-Zx8Yw7",
                                                "playlists/.Party.m3u.korvelandine-save-q1W2e3"};
    const std::vector<std::string> persons = {".korvelandine.xml.backup", ".old123", ".korvelandine.xml.abc123",
                                              ".status.xml.backup", ".status.xml.korvelandine-save-toolong1"};
    for (const std::string& name : leftovers) tmp.write_file("korvelandine/" + name, "half");
    for (const std::string& name : persons) tmp.write_file("korvelandine/" + name, "mine");

    std::string out;
    EXPECT_EQ(run_program_to_end({"--first-run", "--silent"}, output_file(), &out), 0) << out;
    for (const std::string& name : leftovers) EXPECT_TRUE(file_exists(data(name))) << name;

    auto server = start();
    for (const std::string& name : leftovers) EXPECT_FALSE(file_exists(data(name))) << name;
    for (const std::string& name : persons) EXPECT_EQ(kr_test::temp_folder::read_file(data(name)), "mine") << name;
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
}

namespace {

// Whether the process holds a request body's temporary file (deleted at
// once, kept by its descriptor).
bool holds_deleted_file(pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    for (const std::string& fd : kr_test::temp_folder::entries(fds)) {
        char target[PATH_MAX];
        const ssize_t n = ::readlink((fds + fd).c_str(), target, sizeof(target) - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)).find(".body (deleted)") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// A server killed in the middle of an upload runs no exit handler: its
// temporary folder stays. The next start removes what that run left and
// nothing else: the system's temporary folder gets nothing of the server,
// and what other programs keep there stays.
TEST_F(Program, WhatAKilledRunLeftInItsTemporaryFolderGoesAtTheNextStart) {
    const std::string system_tmp = tmp.file("system-tmp/");
    create_folder(system_tmp);
    struct tmpdir_kept {
        const char* old = std::getenv("TMPDIR");
        const std::string saved = old != nullptr ? old : "";
        ~tmpdir_kept() {
            if (old != nullptr) {
                ::setenv("TMPDIR", saved.c_str(), 1);
            } else {
                ::unsetenv("TMPDIR");
            }
        }
    } kept;
    ::setenv("TMPDIR", system_tmp.c_str(), 1);
    tmp.write_file("system-tmp/korvelandine-Other1/file", "another program's");
    const std::vector<std::string> others = kr_test::temp_folder::entries(system_tmp);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ::unlink(data("status.xml").c_str());  // left by the killed run
        auto server = start();
        ASSERT_TRUE(wait_until([&] { return status().first > 0; }, 60000)) << log();
        // A body larger than those kept in memory, half sent.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(status().first));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        const std::string head =
            "PUT /playlist?title=Big HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 8388608\r\n\r\n";
        const std::string half = head + std::string(4 << 20, 'x');
        std::size_t sent = 0;
        while (sent < half.size()) {
            const ssize_t n = ::send(fd, half.data() + sent, half.size() - sent, MSG_NOSIGNAL);
            ASSERT_GT(n, 0);
            sent += static_cast<std::size_t>(n);
        }
        EXPECT_TRUE(wait_until([&] { return holds_deleted_file(server->pid()); }, 30000));
        // A temporary file of its own that the run is still writing.
        if (folder_exists(data("temp/"))) {
            tmp.write_file("korvelandine/temp/kr-run" + std::to_string(run) + ".zip", "half an archive");
        }
        server->send(SIGKILL);
        server->wait();
        ::close(fd);
    }
    // What the first run left is gone, what the second left is still there
    // (nothing has started since).
    EXPECT_EQ(kr_test::temp_folder::entries(data("temp/")), std::vector<std::string>{"kr-run1.zip"});
    EXPECT_EQ(kr_test::temp_folder::entries(system_tmp), others);

    // A start and an orderly stop leave no temporary folder at all.
    ::unlink(data("status.xml").c_str());
    auto server = start();
    EXPECT_EQ(kr_test::temp_folder::entries(data("temp/")), std::vector<std::string>{});
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_FALSE(folder_exists(data("temp/")));
    EXPECT_EQ(kr_test::temp_folder::entries(system_tmp), others);
    EXPECT_EQ(kr_test::temp_folder::read_file(tmp.file("system-tmp/korvelandine-Other1/file")), "another program's");

    // A data folder where the temporary folder cannot be made: the run uses
    // one of the system's, says so, and removes it when it ends; what is
    // in the way is kept.
    tmp.write_file("korvelandine/temp", "a person's file");
    server = start();
    EXPECT_NE(start_log().find("Cannot keep temporary files in " + data("temp/") + " (it is not a folder); using " +
                               system_tmp + "korvelandine-"),
              std::string::npos)
        << start_log();
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_EQ(kr_test::temp_folder::read_file(data("temp")), "a person's file");
    EXPECT_EQ(kr_test::temp_folder::entries(system_tmp), others);
}

namespace {

// The file-system events of the watched folders, in the order they came:
// "<folder index>:<name>:<kind>", kind "closed" (a file open for writing
// closed) or "removed".
class folder_events {
public:
    explicit folder_events(const std::vector<std::string>& folders) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const std::string& folder : folders) {
            watches_.push_back(::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_DELETE));
            EXPECT_GE(watches_.back(), 0) << folder;
        }
    }
    ~folder_events() { ::close(fd_); }
    std::vector<std::string> read() {
        alignas(inotify_event) char buf[8192];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof(buf))) > 0;) {
            for (char* p = buf; p < buf + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                const std::size_t folder =
                    static_cast<std::size_t>(std::find(watches_.begin(), watches_.end(), e->wd) - watches_.begin());
                seen_.push_back(std::to_string(folder) + ":" + (e->len > 0 ? e->name : "") + ":" +
                                ((e->mask & IN_DELETE) != 0 ? "removed" : "closed"));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return seen_;
    }

private:
    int fd_ = -1;
    std::vector<int> watches_;
    std::vector<std::string> seen_;
};

}  // namespace

// The data folder's temporary folder is emptied and removed only by the
// run that holds it, and only once no other living run uses it: a run
// that the single-instance guard refuses touches nothing; a second run on
// the same data folder whose guard is kept in another lock folder neither
// empties the first's folder when it starts nor removes it when it stops
// (it keeps its files under $TMPDIR, says so, and removes them at its end);
// and the first removes its folder before it lets go of its guard, so that
// a run starting right after keeps what it makes there.
TEST_F(Program, OnlyTheRunThatHoldsTheTemporaryFolderEmptiesOrRemovesIt) {
    const std::string system_tmp = tmp.file("system-tmp/");
    create_folder(system_tmp);
    struct environment_kept {
        const std::string tmpdir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
        const std::string lock = std::getenv("KORVELANDINE_LOCK_DIR");
        ~environment_kept() {
            if (tmpdir.empty()) {
                ::unsetenv("TMPDIR");
            } else {
                ::setenv("TMPDIR", tmpdir.c_str(), 1);
            }
            ::setenv("KORVELANDINE_LOCK_DIR", lock.c_str(), 1);
        }
    } kept;
    ::setenv("TMPDIR", system_tmp.c_str(), 1);

    // Refused by the guard (another run holds it): what is in the folder
    // stays.
    tmp.write_file("korvelandine/temp/kr-guarded.zip", "the guard holder's");
    {
        const platform::named_event guard(std::string("Global\\") + product_name);
        ASSERT_TRUE(guard.created());
        std::string out;
        EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1) << out;
    }
    EXPECT_EQ(kr_test::temp_folder::read_file(data("temp/kr-guarded.zip")), "the guard holder's");

    auto first = start();
    EXPECT_EQ(kr_test::temp_folder::entries(data("temp/")), std::vector<std::string>{});
    tmp.write_file("korvelandine/temp/kr-first.zip", "the first run's");

    ::setenv("KORVELANDINE_LOCK_DIR", tmp.file("other-lock").c_str(), 1);
    program_process second({"--program"}, output_file());
    ASSERT_TRUE(
        wait_until([&] { return second.output().find(" ready: ") != std::string::npos || second.wait(0) >= 0; }, 60000))
        << second.output();
    EXPECT_EQ(kr_test::temp_folder::entries(data("temp/")), std::vector<std::string>{"kr-first.zip"});
    EXPECT_NE(start_log().find("Cannot keep temporary files in " + data("temp/") +
                               " (another running process uses it); using " + system_tmp + "korvelandine-"),
              std::string::npos)
        << start_log();
    second.send(SIGTERM);
    EXPECT_EQ(second.wait(), 0) << second.output();
    EXPECT_EQ(kr_test::temp_folder::entries(data("temp/")), std::vector<std::string>{"kr-first.zip"});
    EXPECT_EQ(kr_test::temp_folder::entries(system_tmp), std::vector<std::string>{});

    folder_events events({tmp.file("lock"), tmp.path() + "korvelandine"});
    first->send(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->output();
    EXPECT_FALSE(folder_exists(data("temp/")));
    const std::vector<std::string> seen = events.read();
    const auto at = [&](const std::string& event) { return std::find(seen.begin(), seen.end(), event) - seen.begin(); };
    const std::string guard_closed =
        "0:" + platform::named_event::file_name(std::string("Global\\") + product_name) + ".lock:closed";
    EXPECT_LT(at("1:temp:removed"), at(guard_closed)) << str_utils::join(seen, " ");
    EXPECT_LT(at(guard_closed), static_cast<std::ptrdiff_t>(seen.size())) << str_utils::join(seen, " ");
}

// The start empties temp/ of what earlier runs left, but never through a
// mount placed in it (a person's folder bind-mounted there): what is
// mounted keeps every file, the run says why it keeps its temporary files
// elsewhere, and its stop removes nothing through the mount either.
TEST_F(Program, TheStartNeverEmptiesTheTemporaryFolderThroughAMount) {
    // A mount namespace of this test's own, which the program inherits.
    kr_test::small_disk namespace_only(64 * 1024);
    ASSERT_EQ(namespace_only.failure(), "");
    const std::string system_tmp = tmp.file("system-tmp/");
    create_folder(system_tmp);
    const std::string tmpdir = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", system_tmp.c_str(), 1);
    const std::string song = tmp.write_file("outside/Music/song.mp3", "a person's");
    tmp.write_file("korvelandine/temp/kr-old.zip", "an earlier run's");
    ASSERT_TRUE(create_folder(data("temp/music")));
    ASSERT_EQ(::mount(tmp.file("outside/Music").c_str(), data("temp/music").c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);

    auto server = start();
    EXPECT_EQ(kr_test::temp_folder::read_file(song), "a person's");
    EXPECT_FALSE(path_exists(data("temp/kr-old.zip")));
    EXPECT_NE(start_log().find("Cannot keep temporary files in " + data("temp/") +
                               " (something is mounted on it or in it, which is left as it is); using " + system_tmp +
                               "korvelandine-"),
              std::string::npos)
        << start_log();
    server->send(SIGTERM);
    EXPECT_EQ(server->wait(), 0) << server->output();
    EXPECT_EQ(kr_test::temp_folder::read_file(song), "a person's");
    EXPECT_EQ(::umount(data("temp/music").c_str()), 0);
    if (tmpdir.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
    }
}

TEST_F(Program, RunsAsAServiceOfTheLocalServiceTable) {
    std::string out;
    EXPECT_EQ(run_program_to_end({"--install-auto"}, output_file(), &out), 0);
    EXPECT_EQ(out, "Service successfully installed\n");
    // Again over the existing installation.
    EXPECT_EQ(run_program_to_end({"--install-auto"}, output_file(), &out), 0);
    EXPECT_EQ(out, "Service successfully installed\n");

    ASSERT_TRUE(service_start(service_name));
    ASSERT_TRUE(wait_until([&] { return has_status(); }, 60000)) << start_log() << log();
    EXPECT_TRUE(service_is_running(service_name));
    EXPECT_NE(log().find("Running in service mode"), std::string::npos);
    // A console program does not start beside the service.
    EXPECT_EQ(run_program_to_end({"--program"}, output_file(), &out), 1);

    EXPECT_TRUE(service_stop(service_name));
    EXPECT_FALSE(has_status());
    EXPECT_NE(log().find("Stop signal received. Terminating."), std::string::npos);
    EXPECT_EQ(last_log_line().rfind("*** Application Stopped at ", 0), 0u) << log();

    EXPECT_EQ(run_program_to_end({"--uninstall"}, output_file(), &out), 0);
    EXPECT_EQ(out, "Service successfully uninstalled\n");
    EXPECT_EQ(run_program_to_end({"--uninstall"}, output_file(), &out), 1);
    EXPECT_EQ(out, "Could not uninstall service\n");

    EXPECT_EQ(run_program_to_end({"--install-manual", "--silent"}, output_file(), &out), 0);
    EXPECT_EQ(out, "");
    platform::service_status st;
    EXPECT_TRUE(service_query(service_name, st));
    EXPECT_EQ(run_program_to_end({"--uninstall", "--silent"}, output_file(), &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(service_query(service_name, st));
}
