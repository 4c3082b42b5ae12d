// Plugin content of the media provider with real plugin libraries
// (tests/plugins/): which files of the plugins folder are loaded and which
// ids they get, the P<id> containers under the media roots, a plugin's tree
// browsed with the whole id text handed back to it, its objects, downloads
// and thumbnails (a library file's built without storing it, the plugin's
// own picture as the plugin gives it), a content change raising
// SystemUpdateID, and the plugins
// released in load order when the provider goes away.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_socket.h"
#include "imaging/CkrImage.h"
#include "imaging/CkrImageLoader.h"
#include "library/sort_keys.h"
#include "provider/loaded_plugin.h"
#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/upnp_download_info.h"
#include "tests/provider/library_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/media_generator.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::temp_folder;
using kr_test::titles_of;

const std::string built = KR_TEST_PLUGIN_DIR;

class PluginContent : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        song = tmp.path() + "lib/music/ABBA/sos.mp3";
        ::setenv("KR_TEST_PLUGIN_LOG", tmp.file("plugin.log").c_str(), 1);
        ::setenv("KR_TEST_MEDIA_PLUGIN_FILE", song.c_str(), 1);
        ::setenv("KR_TEST_MEDIA_PLUGIN_DISABLED", "3", 1);

        // The plugins folder, visited in name order.
        folder = tmp.file("plugins/");
        install("no_exports_plugin.so", "a_incomplete.so");  // lacks release_plugin: no id
        install("media_plugin.so", "b_media.so");            // id 1
        install("test_plugin.so", "c_plain.so");             // id 2, offers no media
        install("media_plugin.so", "d_media.so");            // id 3, disabled
        install("media_plugin.so", "E_MEDIA.SO");            // not ".so": not loaded
        install("media_plugin.so", "f_open.so");             // writable by others: refused
        ASSERT_EQ(::chmod((folder + "f_open.so").c_str(), 0666), 0);
        tmp.write_file("plugins/notes.txt", "not a plugin");

        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
        provider->load_plugins(folder);
    }
    void TearDown() override {
        provider.reset();
        ::unsetenv("KR_TEST_PLUGIN_LOG");
        ::unsetenv("KR_TEST_MEDIA_PLUGIN_FILE");
        ::unsetenv("KR_TEST_MEDIA_PLUGIN_DISABLED");
        library_test::TearDown();
    }

    void install(const std::string& from, const std::string& name) {
        const std::string bytes = temp_folder::read_file(built + from);
        ASSERT_FALSE(bytes.empty()) << built + from;
        ASSERT_EQ(::chmod(tmp.write_file("plugins/" + name, bytes).c_str(), 0755), 0);
    }
    std::vector<media_item> children(const std::string& id) {
        std::vector<media_item> out;
        provider->list_children("", id, "", "", 0, 0, out);
        return out;
    }
    std::string plugin_log() const { return temp_folder::read_file(tmp.file("plugin.log")); }

    std::string song;
    std::string folder;
};

TEST_F(PluginContent, LoadedInNameOrderWithBothExportsFromASafeFolder) {
    std::vector<std::string> loaded;
    for (const auto& p : provider->plugins().list()) loaded.push_back(std::to_string(p->id) + " " + p->library->path());
    EXPECT_EQ(loaded, (std::vector<std::string>{"1 " + folder + "b_media.so", "2 " + folder + "c_plain.so",
                                                "3 " + folder + "d_media.so"}));
    ASSERT_EQ(provider->plugins().list().size(), 3u);
    EXPECT_NE(provider->plugins().list()[0]->media(), nullptr);
    EXPECT_EQ(provider->plugins().list()[1]->media(), nullptr);  // a plugin without media
    // The plain test plugin was created with the provider's handler.
    EXPECT_NE(plugin_log().find("create 2 handler"), std::string::npos);

    // A folder that others may write to loads nothing.
    media_provider other(nullptr, lib.db_path());
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    {
        kr_test::log_file log;
        other.load_plugins(folder);
        EXPECT_TRUE(log.contains("not loaded: folder " + folder + " is writable by other users"));
    }
    EXPECT_TRUE(other.plugins().list().empty());
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);

    // A missing folder loads nothing either.
    other.load_plugins(tmp.file("no-plugins/"));
    EXPECT_TRUE(other.plugins().list().empty());
}

TEST_F(PluginContent, BrowsedBelowItsContainer) {
    // Only the enabled media plugin of the music kind is listed under M2.
    const std::vector<media_item> music = children("M2");
    EXPECT_EQ(titles_of(music), (std::vector<std::string>{"node_artist", "node_compilation", "node_playlist",
                                                          "node_folder", "Plugin 1"}));
    EXPECT_EQ(music.back().id, "M2$P1");
    EXPECT_EQ(music.back().type, object_type_container);
    EXPECT_EQ(titles_of(children("M1")), (std::vector<std::string>{"node_year", "node_folder"}));

    // Its tree: the record numbers below the requested id.
    const std::vector<media_item> top = children("M2$P1");
    EXPECT_EQ(titles_of(top), (std::vector<std::string>{"Plugin Song", "Other Song", "Plugin Folder"}));
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(top[0].id, "M2$P1$17");
    EXPECT_EQ(top[0].parent_id, "M2$P1");
    EXPECT_EQ(top[0].artist, "Plugin Artist");
    EXPECT_EQ(top[0].path, song);
    EXPECT_EQ(top[2].id, "M2$P1$20");
    const std::vector<media_item> deep = children("M2$P1$20");
    ASSERT_EQ(titles_of(deep), (std::vector<std::string>{"Deep Song"}));
    EXPECT_EQ(deep[0].id, "M2$P1$20$42");
    // The plugin got the whole id text.
    EXPECT_NE(plugin_log().find("children M2$P1$20\n"), std::string::npos);

    // The disabled plugin is not listed, but its ids still reach it; the
    // plain plugin and an unknown id have no children.
    EXPECT_EQ(children("M2$P3").size(), 3u);
    EXPECT_TRUE(children("M2$P2").empty());
    EXPECT_TRUE(children("M2$P9").empty());

    // Browse results for a renderer: the same, with resources.
    int64_t start = 0, count = 0;
    std::vector<didl_object> list;
    provider->browse_children("", "M2$P1", "", "*", start, count, list);
    EXPECT_EQ(titles_of(list), (std::vector<std::string>{"Plugin Song", "Other Song", "Plugin Folder"}));
}

TEST_F(PluginContent, ObjectsDownloadsAndThumbnails) {
    media_item object;
    ASSERT_TRUE(provider->get_object("", "M2$P1", object));
    EXPECT_EQ(object.title, "Plugin 1");
    EXPECT_EQ(object.type, object_type_container);
    ASSERT_TRUE(provider->get_object("", "M2$P1$20$42", object));
    EXPECT_EQ(object.title, "Deep Song");
    EXPECT_EQ(object.id, "M2$P1$20$42");
    EXPECT_EQ(object.parent_id, "M2$P1$20");
    EXPECT_EQ(object.album, "Plugin Album");
    EXPECT_EQ(object.duration, 3);
    EXPECT_NE(plugin_log().find("media M2$P1$20$42\n"), std::string::npos);

    std::unique_ptr<http_socket> no_socket;
    http_request request;
    http_request_context context(no_socket, request, pt::ipaddress(127, 0, 0, 1), 0, pt::ipaddress(127, 0, 0, 1), 0);
    {
        upnp_download_info info;
        provider->get_download_info(context, "", "M2$P1$17", nullptr, info);
        EXPECT_EQ(info.kind, upnp_download_info::file);
        EXPECT_EQ(info.send_path, song);
        EXPECT_EQ(info.mime_type, "audio/mpeg");
        EXPECT_FALSE(info.temporary);
        EXPECT_NE(plugin_log().find("resource M2$P1$17\n"), std::string::npos);
    }
    {
        upnp_download_info info;  // the plugin names no file for a folder
        provider->get_download_info(context, "", "M2$P1$20", nullptr, info);
        EXPECT_EQ(info.kind, upnp_download_info::nothing);
    }
    {
        // A file URL's name: the one the plugin's object carries gets the
        // file; any other name nothing, without asking for the resource.
        const std::string published = "sos.mp3";
        const std::string other = "sos.srt";
        upnp_download_info info;
        provider->get_download_info(context, "", "M2$P1$17", &published, info);
        EXPECT_EQ(info.kind, upnp_download_info::file);
        EXPECT_EQ(info.send_path, song);
        const std::string before = plugin_log();
        upnp_download_info none;
        provider->get_download_info(context, "", "M2$P1$17", &other, none);
        EXPECT_EQ(none.kind, upnp_download_info::nothing);
        const std::string asked = plugin_log().substr(before.size());
        EXPECT_EQ(asked.find("resource "), std::string::npos) << asked;
    }
    {
        // The plugin's file is a library file: the thumbnail of its row.
        media_database db;
        ASSERT_TRUE(db.open(lib.db_path(), false, false));
        const unsigned char picture[] = {0xFF, 0xD8, 0xFF, 0xD9};
        db.save_thumbnail(lib.rows["SOS"], false, "image/jpeg", picture, sizeof(picture));
        db.close();
        upnp_download_info info;
        provider->get_thumbnail_info(context, "", "M2$P1$17", info);
        EXPECT_EQ(info.kind, upnp_download_info::memory);
        EXPECT_EQ(info.mime_type, "image/jpeg");
        EXPECT_EQ(info.block, std::vector<unsigned char>(picture, picture + sizeof(picture)));
        EXPECT_NE(plugin_log().find("thumbnail M2$P1$17\n"), std::string::npos);
    }
}

TEST_F(PluginContent, ALibraryFilesThumbnailIsBuiltWithoutStoringIt) {
    // The plugin's file, SOS of the library, becomes a real track with a
    // 300 x 200 cover; it has no stored thumbnail.
    ASSERT_EQ(kr_test::make_audio_with_cover(song, kr_test::make_picture(tmp.file("cover.jpg"), 300, 200)), song);
    std::unique_ptr<http_socket> no_socket;
    http_request request;
    http_request_context context(no_socket, request, pt::ipaddress(127, 0, 0, 1), 0, pt::ipaddress(127, 0, 0, 1), 0);
    const struct {
        const char* profile;
        int width, height;
    } cases[] = {{"", 300, 200}, {"generic", 300, 300}};  // renderers get a square
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        upnp_download_info info;
        provider->get_thumbnail_info(context, c.profile, "M2$P1$17", info);
        ASSERT_EQ(info.kind, upnp_download_info::memory);
        EXPECT_EQ(info.mime_type, "image/jpeg");
        std::unique_ptr<CkrImage> image(LoadImageFromMemory(info.block.data(), info.block.size(), 0));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
    }
    media_database db;
    ASSERT_TRUE(db.open(lib.db_path(), false, false));
    std::string mime_type;
    int64_t stored = 0;
    EXPECT_FALSE(db.get_thumbnail_info(lib.rows["SOS"], mime_type, stored)) << "nothing is stored";

    // A record of the plugin's own picture is the answer as it stands.
    upnp_download_info own;
    provider->get_thumbnail_info(context, "generic", "M2$P1$18", own);
    EXPECT_EQ(own.kind, upnp_download_info::redirect);
    EXPECT_EQ(own.send_path, "http://127.0.0.1:9/covers/18.jpg");
    EXPECT_NE(plugin_log().find("thumbnail M2$P1$18\n"), std::string::npos);
}

TEST_F(PluginContent, AContentChangeRaisesSystemUpdateIdAndPluginsAreReleasedInLoadOrder) {
    const int64_t before = provider->system_update_id();
    void* library = ::dlopen((folder + "b_media.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto touch = reinterpret_cast<void (*)()>(::dlsym(library, "media_plugin_touch"));
    ASSERT_NE(touch, nullptr);
    touch();  // from a thread of the plugin's own
    EXPECT_EQ(provider->system_update_id(), before + 1);
    EXPECT_EQ(provider->event_variables("SystemUpdateID"), std::to_string(before + 1));
    ::dlclose(library);

    provider.reset();
    const std::string log = plugin_log();
    const std::size_t first = log.find("release 1\n");
    const std::size_t plain = log.find("release\n");
    const std::size_t third = log.find("release 3\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(plain, std::string::npos);
    ASSERT_NE(third, std::string::npos);
    EXPECT_LT(first, plain);
    EXPECT_LT(plain, third);
    // Every library is closed again.
    EXPECT_EQ(::dlopen((folder + "b_media.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

}  // namespace
