// The game console's fixed ids and Search criteria, and renderer profiles
// with their own root ids, against the seeded library
// (tests/provider/library_fixture.h): Browse of every console id, child ids
// written under the console's id and mapped again on the next request, the
// artist/album Search, "show all" Searches, malformed criteria, and the
// profile root prefixes.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/sort_keys.h"
#include "provider/console_mapping.h"
#include "provider/media_provider.h"
#include "provider/navigation_query.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "tests/provider/library_fixture.h"
#include "tests/support/log_file.h"
#include "tests/support/temp_folder.h"

namespace {

using kr_test::titles_of;

const char* const album_search = "(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"ABBA\")";
const char* const all_audio = "(upnp:class derivedfrom \"object.item.audioItem\")";

class ConsoleMapping : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    }
    // Browse (no criteria) or Search of the console.
    std::vector<didl_object> browse(const std::string& id, const std::string& criteria = "",
                                    const std::string& profile = "xbox") {
        int64_t start = 0, count = 0;
        std::vector<didl_object> list;
        provider->browse_children(profile, id, criteria, "*", start, count, list);
        return list;
    }
    std::string id_of(const std::vector<didl_object>& list, const std::string& title) {
        for (const didl_object& o : list) {
            if (o.title == title) return o.id;
        }
        ADD_FAILURE() << "no " << title;
        return "none";
    }
    int64_t container_id(int32_t type, const std::string& name) {
        media_database db;
        EXPECT_TRUE(db.open(lib.db_path(), false, false));
        container row;
        EXPECT_TRUE(find_container_exact(db, type, name, "", row)) << name;
        return row.id;
    }
};

TEST_F(ConsoleMapping, SongsGenresArtistsAlbumsAndPlaylists) {
    // "4": every track of the enabled library, by title, under "4".
    const std::vector<didl_object> songs = browse("4");
    EXPECT_EQ(titles_of(songs), (std::vector<std::string>{"Come Together", "Dancing Queen", "Mystery", "Quoted", "SOS",
                                                          "When I Kissed", "X Song", "Y Song"}));
    for (const didl_object& o : songs) {
        EXPECT_EQ(o.id, "4$" + std::to_string(lib.rows[o.title])) << o.title;
        EXPECT_EQ(o.parent_id, "4");
        EXPECT_EQ(o.type, object_type_audio_track);
    }

    // "5": genres; the id the engine wrote for a genre lists its tracks.
    const std::vector<didl_object> genres = browse("5");
    ASSERT_EQ(titles_of(genres), (std::vector<std::string>{"Pop"}));
    EXPECT_EQ(genres[0].id, "5$C" + std::to_string(container_id(object_type_music_genre, "Pop")));
    EXPECT_EQ(browse(genres[0].id).size(), 8u);

    // "6": artists, then the artist's albums.
    const std::vector<didl_object> artists = browse("6");
    EXPECT_EQ(titles_of(artists), (std::vector<std::string>{"unknown_artist", "ABBA", "The Beatles", "Quote Band"}));
    const std::string abba = id_of(artists, "ABBA");
    EXPECT_EQ(abba, "6$C" + std::to_string(container_id(object_type_music_artist, "ABBA")));
    const std::vector<didl_object> albums = browse(abba);
    EXPECT_EQ(titles_of(albums), (std::vector<std::string>{"Greatest Hits", "Arrival"}));
    EXPECT_EQ(titles_of(browse(id_of(albums, "Arrival"))),
              (std::vector<std::string>{"When I Kissed", "Dancing Queen"}));

    // "7": albums; same-named albums of different artists stay apart.
    EXPECT_EQ(titles_of(browse("7")), (std::vector<std::string>{"unknown_album", "Abbey Road", "Arrival",
                                                                "Greatest Hits", "Greatest Hits", "It's Here"}));

    // "F": the playlist files, ids under "F"; then a playlist's entries.
    const std::vector<didl_object> lists = browse("F");
    EXPECT_EQ(titles_of(lists), (std::vector<std::string>{"Another", "Mix"}));
    const std::string mix = id_of(lists, "Mix");
    EXPECT_EQ(mix, "F$C" + std::to_string(container_id(object_type_playlist, "Mix")));
    const std::vector<didl_object> entries = browse(mix);
    ASSERT_EQ(titles_of(entries), (std::vector<std::string>{"Dancing Queen"}));
    EXPECT_EQ(entries[0].id, mix + "$" + std::to_string(lib.rows["Dancing Queen"]));
}

TEST_F(ConsoleMapping, MediaRootsAndIdsTakenAsTheyStand) {
    // "16": the configured photo tree, its nodes written under "16".
    const std::vector<didl_object> photos = browse("16");
    EXPECT_EQ(titles_of(photos), (std::vector<std::string>{"node_year", "node_folder"}));
    EXPECT_EQ(photos[0].id, "16$M0");
    EXPECT_EQ(photos[0].type, object_type_storage_folder);  // plain containers are folders for the console
    EXPECT_EQ(titles_of(browse("16$M0")), (std::vector<std::string>{"2019", "2020"}));

    // "15": the one-node video tree collapsed, its content under "15$Z0".
    const std::vector<didl_object> videos = browse("15");
    EXPECT_EQ(titles_of(videos), (std::vector<std::string>{"A folder", "Movie B"}));
    EXPECT_EQ(videos[0].id, "15$Z0$" + std::to_string(lib.a_folder));
    EXPECT_EQ(videos[0].parent_id, "15");

    // "0": the ordinary root; "2" and "M2" are not the console's: both are
    // the music root as for any client.
    EXPECT_EQ(titles_of(browse("0")), (std::vector<std::string>{"media_photo", "media_music", "media_video"}));
    EXPECT_EQ(titles_of(browse("M2")), titles_of(browse("M2", "", "")));
    EXPECT_EQ(titles_of(browse("2")), titles_of(browse("M2", "", "")));

    // Only "xbox" itself is the console.
    EXPECT_TRUE(browse("4", "", "XBox").empty());
}

TEST_F(ConsoleMapping, SearchesForAnArtistsAlbumsAndForAllItems) {
    // Search on "1": class musicAlbum and artist ABBA: ABBA's albums (the
    // console has listed the artists before, which gave them their rows).
    browse("6");
    const std::vector<didl_object> albums = browse("1", album_search);
    EXPECT_EQ(titles_of(albums), (std::vector<std::string>{"Greatest Hits", "Arrival"}));
    EXPECT_EQ(albums[0].type, object_type_music_album);
    // Case and spacing of the joint and the class do not matter; derivedfrom reads as "=".
    EXPECT_EQ(titles_of(browse(
                  "1", "( upnp:class derivedfrom \"OBJECT.container.album.musicAlbum\" ) AND ( upnp:artist = ABBA )")),
              titles_of(albums));
    // An artist the library does not know: nothing.
    EXPECT_TRUE(
        browse("1", "(upnp:class = \"object.container.album.musicAlbum\") and (upnp:artist = \"Nobody\")").empty());

    // Show all: every track of an artist by title, and every track of the library.
    const std::string abba = "6$C" + std::to_string(container_id(object_type_music_artist, "ABBA"));
    EXPECT_EQ(titles_of(browse(abba, all_audio)), (std::vector<std::string>{"Dancing Queen", "SOS", "When I Kissed"}));
    EXPECT_EQ(titles_of(browse(abba, "(upnp:class derivedfrom object.item.audioItem)")),
              (std::vector<std::string>{"Dancing Queen", "SOS", "When I Kissed"}));
    EXPECT_EQ(browse("1", all_audio).size(), 8u);
    // Every photo below the photo folder node: the shares' top pictures,
    // then the folders' in ascending row order.
    EXPECT_EQ(titles_of(browse("16$M1", "(upnp:class = \"object.item.imageItem.photo\")")),
              (std::vector<std::string>{"Shared pic", "Loose", "June 1", "May 1", "June 15"}));

    // Any other client's Search lists the container's children, criteria or not.
    EXPECT_EQ(titles_of(browse("M2", album_search, "")), titles_of(browse("M2", "", "")));
}

TEST_F(ConsoleMapping, MalformedAndUnknownCriteria) {
    browse("6");
    kr_test::log_file log;
    // The artist before the class: the class clause is ignored, the path is
    // the artist alone, which lists nothing.
    EXPECT_TRUE(
        browse("1", "(upnp:artist = \"ABBA\") and (upnp:class = \"object.container.album.musicAlbum\")").empty());
    EXPECT_EQ(log.count("Malformed Microsoft XBox criteria"), 1);
    // Too short, and a clause without "=": nothing mapped, so "1" is taken
    // as it stands (the photo root, as for any client).
    const std::vector<std::string> photo_root = titles_of(browse("M1", "", ""));
    EXPECT_EQ(titles_of(browse("1", "(a)")), photo_root);
    EXPECT_EQ(titles_of(browse("1", "(upnp:class object.item.audioItem)")), photo_root);
    EXPECT_EQ(log.count("Malformed Microsoft XBox criteria"), 3);
    // An unknown class and an unknown property are logged; the rest counts.
    EXPECT_EQ(titles_of(browse("1", "(upnp:class = \"object.item.videoItem\")")), photo_root);
    EXPECT_TRUE(log.contains("Unknown UPnP class in Microsoft XBox criteria: object.item.videoItem"));
    EXPECT_EQ(titles_of(browse("1",
                               "(dc:title = \"x\") and (upnp:class = \"object.container.album.musicAlbum\") and "
                               "(upnp:artist = \"ABBA\")")),
              (std::vector<std::string>{"Greatest Hits", "Arrival"}));
    EXPECT_TRUE(log.contains("Unknown MS XBox criteria"));
    EXPECT_TRUE(log.contains("Microsoft XBox special Criteria processing: (a)"));
    EXPECT_TRUE(log.contains("MS XBox criteria on artist ABBA"));
    // Ids that are no ids list nothing and throw nothing.
    EXPECT_TRUE(browse("4$", "").size() == 8u);
    EXPECT_TRUE(browse("99999999999999999999").empty());
    EXPECT_TRUE(browse("F$99999999999999999999").empty());
}

TEST_F(ConsoleMapping, ProfileRootIds) {
    // The profile "tv" names 100, 200 and 300 as its photo, music and video roots.
    const struct {
        std::string id;
        std::string path;
    } cases[] = {
        {"100", "M1"}, {"100$C5", "M1$C5"},  {"1000", "1000"},   {"200$M0", "M2$M0"},
        {"300", "M3"}, {"1005$3", "1005$3"}, {"M2$M0", "M2$M0"},
    };
    for (const auto& c : cases) {
        object_id_path path;
        nav_tree mapping;
        ASSERT_TRUE(resolve_object_path("tv", path, nullptr, c.id, "", mapping)) << c.id;
        EXPECT_EQ(path.to_string(), c.path) << c.id;
        EXPECT_TRUE(mapping.empty());
    }
    // Children keep the client's spelling of the id.
    int64_t start = 0, count = 0;
    std::vector<didl_object> list;
    provider->browse_children("tv", "200", "", "*", start, count, list);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].id, "200$M0");
    EXPECT_EQ(list[0].parent_id, "200");
}

}  // namespace
