// The navigation engine of the media provider against a seeded library
// (tests/provider/library_fixture.h): every default tree walked from the root
// down to items (table-driven by titles), the ids and parent ids of every
// child, the exact SQL of the worked examples, collapsed trees, hidden
// compilations, grouping, folder views and "*", playlists, rows of a
// disabled media path that no id reaches, and levels listed while another
// program keeps a write transaction open.
#include <algorithm>
#include <chrono>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/CppSQLite3DB.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database_pool.h"
#include "library/sort_keys.h"
#include "provider/media_provider.h"
#include "provider/navigation_query.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/upnp_download_info.h"
#include "tests/provider/library_fixture.h"
#include "tests/support/outside_write.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "upnp/upnp_exception.h"

namespace {

using kr_test::titles_of;

class Navigation : public kr_test::library_test {
protected:
    void SetUp() override {
        library_test::SetUp();
        provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    }
    void change(const std::function<void(config_values&)>& fn) {
        config_values v = *configuration::get();
        fn(v);
        configuration::instance().set_values(v);
    }

    std::vector<media_item> children(const std::string& id, const std::string& profile = "") {
        std::vector<media_item> out;
        provider->list_children(profile, id, "", "", 0, 0, out);
        return out;
    }
    // The id reached from the root by choosing each title in turn.
    std::string id_of(const std::vector<std::string>& titles) {
        std::string id = "0";
        for (const std::string& t : titles) {
            const std::vector<media_item> list = children(id);
            const auto it = std::find_if(list.begin(), list.end(), [&](const media_item& m) { return m.title == t; });
            if (it == list.end()) {
                ADD_FAILURE() << "no child titled " << t << " below " << id;
                return "<none>";
            }
            id = it->id;
        }
        return id;
    }
    // A Browse of the children as a TV sends it: the titles of the page
    // and TotalMatches, or the UPnP error it failed with.
    struct browse_answer {
        int error = 0;
        std::vector<std::string> titles;
        std::string total;
    };
    browse_answer browse(const std::string& id, int start = 0, int count = 0) {
        browse_answer a;
        argument_map out;
        try {
            provider->process_action("", "Browse",
                                     {{"ObjectID", id},
                                      {"BrowseFlag", "BrowseDirectChildren"},
                                      {"Filter", "*"},
                                      {"StartingIndex", std::to_string(start)},
                                      {"RequestedCount", std::to_string(count)}},
                                     out);
        } catch (const upnp_exception& e) {
            a.error = e.code();
            return a;
        }
        static const std::regex title("<dc:title>([^<]*)</dc:title>");
        const std::string& didl = out["Result"];
        for (auto it = std::sregex_iterator(didl.begin(), didl.end(), title); it != std::sregex_iterator(); ++it) {
            a.titles.push_back((*it)[1]);
        }
        EXPECT_EQ(out["NumberReturned"], std::to_string(a.titles.size())) << id;
        a.total = out["TotalMatches"];
        return a;
    }
    // A track by each artist, stored as the crawler stores one.
    void add_artists(const std::vector<std::string>& artists) {
        ASSERT_TRUE(lib.db.open(lib.db_path(), false, false));
        const std::string folder = tmp.path() + "lib/music/More";
        const int64_t parent = lib.folder(folder + "/" + artists.front(), lib.music_share, lib.music_share);
        for (const std::string& artist : artists) {
            lib.track(parent, folder + "/" + artist + ".mp3", "Song of " + artist, artist, "Album of " + artist,
                      "2000-01-01", 1);
        }
        lib.db.close();
    }
    std::string sql_of(const std::string& id) {
        object_id_path path(id);
        media_database db;
        EXPECT_TRUE(db.open(lib.db_path(), false, false));
        const nav_tree* tree = configuration::get()->navigation.tree(media_kind_bit(path[0].number));
        return build_navigation_query(db, path, tree->nodes[static_cast<std::size_t>(path[1].number)],
                                      navigation_settings::from(*configuration::get()))
            .sql;
    }
};

TEST_F(Navigation, DefaultTreesFromTheRootDownToItems) {
    struct walk {
        std::vector<std::string> path;
        std::vector<std::string> titles;
        int32_t type;
    };
    const walk walks[] = {
        {{}, {"media_photo", "media_music", "media_video"}, object_type_container},
        {{"media_music"}, {"node_artist", "node_compilation", "node_playlist", "node_folder"}, object_type_container},
        {{"media_music", "node_artist"},
         {"unknown_artist", "ABBA", "The Beatles", "Quote Band"},
         object_type_music_artist},
        // Albums of an artist in date order.
        {{"media_music", "node_artist", "ABBA"}, {"Greatest Hits", "Arrival"}, object_type_music_album},
        {{"media_music", "node_artist", "ABBA", "Arrival"},
         {"When I Kissed", "Dancing Queen"},
         object_type_audio_track},
        // The compilation of the same name is not ABBA's album.
        {{"media_music", "node_artist", "ABBA", "Greatest Hits"}, {"SOS"}, object_type_audio_track},
        {{"media_music", "node_artist", "unknown_artist"}, {"unknown_album"}, object_type_music_album},
        {{"media_music", "node_artist", "unknown_artist", "unknown_album"}, {"Mystery"}, object_type_audio_track},
        {{"media_music", "node_artist", "Quote Band", "It's Here"}, {"Quoted"}, object_type_audio_track},
        {{"media_music", "node_compilation"}, {"Greatest Hits"}, object_type_music_album},
        {{"media_music", "node_compilation", "Greatest Hits"}, {"X Song", "Y Song"}, object_type_audio_track},
        {{"media_music", "node_playlist"}, {"Another", "Mix"}, object_type_playlist},
        // Entries of a disabled path and missing files are left out.
        {{"media_music", "node_playlist", "Mix"}, {"Dancing Queen"}, object_type_audio_track},
        {{"media_music", "node_folder"},
         {"ABBA", "The Beatles", "Misc", "Quote Band", "Various"},
         object_type_storage_folder},
        {{"media_music", "node_folder", "The Beatles"}, {"Come Together"}, object_type_audio_track},
        {{"media_photo"}, {"node_year", "node_folder"}, object_type_container},
        {{"media_photo", "node_year"}, {"2019", "2020"}, object_type_container},
        {{"media_photo", "node_year", "2020"}, {"05", "06"}, object_type_container},
        {{"media_photo", "node_year", "2020", "06"}, {"June 1", "June 15"}, object_type_picture},
        // Folder views first (the shares named "Pictures" of both paths),
        // then the top rows of the share without a name.
        {{"media_photo", "node_folder"}, {"Pictures", "Loose"}, 0},
        {{"media_photo", "node_folder", "Pictures"}, {"2020", "Shared pic"}, 0},
        {{"media_photo", "node_folder", "Pictures", "2020"}, {"sub", "June 1", "May 1"}, 0},
        // The video tree has one node: its folders take the root's place.
        {{"media_video"}, {"A folder", "Movie B", "Notes"}, 0},
        {{"media_video", "A folder"}, {"Movie A"}, object_type_video},
    };
    for (const walk& w : walks) {
        const std::string id = id_of(w.path);
        const std::vector<media_item> list = children(id);
        EXPECT_EQ(titles_of(list), w.titles) << id;
        for (const media_item& m : list) {
            if (w.type != 0) {
                EXPECT_EQ(m.type, w.type) << id << " / " << m.title;
            }
            EXPECT_EQ(m.parent_id, id) << m.title;
            if (id != "0") {
                EXPECT_EQ(m.id.rfind(id + "$", 0), 0u) << m.id << " not below " << id;
            }
            // Each child id answers again: its object has the same title.
            media_item again;
            ASSERT_TRUE(provider->get_object("", m.id, again)) << m.id;
            EXPECT_EQ(again.title, m.title) << m.id;
        }
    }
    EXPECT_EQ(id_of({}), "0");
    EXPECT_EQ(children("0")[0].id, "M1");
}

TEST_F(Navigation, CollapsedTreeIdsAndParents) {
    const std::vector<media_item> list = children("M3");
    ASSERT_FALSE(list.empty());
    for (const media_item& m : list) {
        EXPECT_EQ(m.id.rfind("M3$Z0$", 0), 0u) << m.id;
        EXPECT_EQ(m.parent_id, "M3");
        EXPECT_EQ(media_provider::parent_object_id(m.id), "M3");
    }
    EXPECT_EQ(media_provider::parent_object_id("M3$Z0$5$7"), "M3$Z0$5");
    EXPECT_EQ(media_provider::parent_object_id("M2$M0"), "M2");
    EXPECT_EQ(media_provider::parent_object_id("M2"), "0");
    EXPECT_EQ(media_provider::parent_object_id("0"), "-1");

    // Without collapsing, the single node is listed.
    change([](config_values& v) { v.navigation.collapse_one_node_trees = false; });
    EXPECT_EQ(titles_of(children("M3")), std::vector<std::string>{"node_folder"});
}

TEST_F(Navigation, HiddenCompilationsKeepNodeNumbers) {
    change([](config_values& v) { v.navigation.show_compilations = false; });
    std::vector<std::string> ids;
    for (const media_item& m : children("M2")) ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"M2$M0", "M2$M2", "M2$M3"}));
    // Artists of compilation tracks are listed with the others then.
    EXPECT_EQ(titles_of(children("M2$M0")),
              (std::vector<std::string>{"unknown_artist", "ABBA", "The Beatles", "Quote Band", "X", "Y"}));

    // A tree whose only visible node is not node 0 collapses onto that node.
    nav_tree music;
    music.nodes = {nav_level("{node_compilation}", {{nav_kind_compilation, 0}}),
                   nav_level("{node_artist}", {{nav_kind_artist, 0}})};
    change([&](config_values& v) { v.navigation.set_tree(2, music); });
    const std::vector<media_item> list = children("M2");
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list[0].id.rfind("M2$Z1$", 0), 0u) << list[0].id;
    EXPECT_EQ(list[0].parent_id, "M2");
    EXPECT_EQ(list[1].title, "ABBA");
}

TEST_F(Navigation, ANodeWithoutANameIsCalledAfterItsFirstLevel) {
    nav_tree music;
    music.nodes = {nav_level("", {{nav_kind_genre, 0}, {nav_kind_artist, 0}}), nav_level(" ", {{nav_kind_album, 1}}),
                   nav_level("Mine", {{nav_kind_folder, 0}}), nav_level("{node_playlist}", {{nav_kind_decade, 0}})};
    change([&](config_values& v) { v.navigation.set_tree(2, music); });
    EXPECT_EQ(titles_of(children("M2")),
              (std::vector<std::string>{"node_genre", "node_album", "Mine", "node_playlist"}));
    media_item node;
    ASSERT_TRUE(provider->get_object("", "M2$M0", node));
    EXPECT_EQ(node.title, "node_genre");
}

TEST_F(Navigation, WorkedExampleSql) {
    const std::string joins =
        " from MEDIA inner join MEDIA_SHARE on MEDIA_SHARE.ID=MEDIA.SHARE_ID inner join MEDIA_PATH on "
        "MEDIA_PATH.ID=MEDIA_SHARE.MEDIA_PATH_ID";
    EXPECT_EQ(sql_of("M2$M0"), "select distinct MEDIA.ARTIST" + joins +
                                   " where MEDIA.TYPE=2 and MEDIA.COMPILATION=0 and MEDIA_PATH.ENABLED=1 order by "
                                   "lower(MEDIA.ARTIST) COLLATE UNPREFIXED");
    const std::string abba = id_of({"media_music", "node_artist", "ABBA"});
    EXPECT_EQ(sql_of(abba), "select distinct MEDIA.ALBUM" + joins +
                                " where MEDIA.TYPE=2 and MEDIA.ARTIST='ABBA' and MEDIA.ARTIST='ABBA' and "
                                "MEDIA_PATH.ENABLED=1 order by case date when '' then '9999-12-31' else date end, "
                                "lower(MEDIA.ALBUM) COLLATE UNPREFIXED");
    const std::string arrival = id_of({"media_music", "node_artist", "ABBA", "Arrival"});
    EXPECT_EQ(sql_of(arrival), "select MEDIA.*" + joins +
                                   " where MEDIA.TYPE=2 and MEDIA.ARTIST='ABBA' and MEDIA.ARTIST='ABBA' and "
                                   "MEDIA.ALBUM='Arrival' and MEDIA_PATH.ENABLED=1 order by MEDIA.ALBUM_INDEX, "
                                   "MEDIA.TRACK_INDEX, MEDIA.TITLE, MEDIA.ID");
    const std::string unknown = id_of({"media_music", "node_artist", "unknown_artist", "unknown_album"});
    EXPECT_NE(sql_of(unknown).find(" and (MEDIA.ALBUM='' or MEDIA.ALBUM is null)"), std::string::npos);
    const std::string quoted = id_of({"media_music", "node_artist", "Quote Band", "It's Here"});
    EXPECT_NE(sql_of(quoted).find("MEDIA.ALBUM='It''s Here'"), std::string::npos);
    // The compilation node's albums carry the compilation tag: its tracks are
    // found by the compilation flag, not by an artist of that name.
    const std::string various = id_of({"media_music", "node_compilation", "Greatest Hits"});
    EXPECT_EQ(sql_of(various), "select MEDIA.*" + joins +
                                   " where MEDIA.TYPE=2 and MEDIA.COMPILATION=1 and MEDIA.ALBUM='Greatest Hits' and "
                                   "MEDIA_PATH.ENABLED=1 order by MEDIA.ALBUM_INDEX, MEDIA.TRACK_INDEX, MEDIA.TITLE, "
                                   "MEDIA.ID");
}

// The item levels, years and months are read along an index that gives
// their order: no sort of the rows (the levels whose order is a collation
// that follows the configured articles, or lower(), still sort).
TEST_F(Navigation, ItemLevelsYearsAndMonthsNeedNoSort) {
    auto plan_of = [&](const std::string& sql) {
        media_database db;
        EXPECT_TRUE(db.open(lib.db_path(), false, false));
        std::string plan;
        for (CppSQLite3Query q = db.execute_query("explain query plan " + sql); !q.eof(); q.nextRow()) {
            plan += std::string(q.getStringField(3)) + "\n";
        }
        return plan;
    };
    auto child_of = [&](const std::string& id, const std::string& title) {
        for (const media_item& m : children(id)) {
            if (m.title == title) return m.id;
        }
        ADD_FAILURE() << "no child titled " << title << " below " << id;
        return std::string("<none>");
    };
    std::vector<std::string> sorted_free = {sql_of(id_of({"media_music", "node_artist", "ABBA", "Arrival"})),
                                            sql_of(id_of({"media_music", "node_compilation", "Greatest Hits"})),
                                            sql_of(id_of({"media_photo", "node_year", "2020", "06"})),
                                            sql_of(id_of({"media_photo", "node_year", "2020"})), sql_of("M1$M0")};
    // Artists sort by a collation that follows the configured articles.
    EXPECT_NE(plan_of(sql_of("M2$M0")).find("TEMP B-TREE FOR ORDER BY"), std::string::npos);
    // The console's songs ("*" over a placeholder node), a genre's tracks,
    // an album's tracks without an artist level.
    nav_tree music;
    music.nodes = {nav_level("", {{nav_kind_folder, 0}}), nav_level("", {{nav_kind_genre, 0}}),
                   nav_level("", {{nav_kind_album, 0}})};
    change([&](config_values& v) { v.navigation.set_tree(2, music); });
    sorted_free.push_back(sql_of("M2$*"));
    sorted_free.push_back(sql_of(child_of("M2$M1", "Pop")));
    sorted_free.push_back(sql_of(child_of("M2$M2", "Arrival")));
    for (const std::string& sql : sorted_free) {
        const std::string plan = plan_of(sql);
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
        EXPECT_NE(plan.find("USING INDEX media_idx"), std::string::npos) << sql << "\n" << plan;
    }
}

TEST_F(Navigation, GroupedLevelsAndAlbumsWithoutArtist) {
    nav_tree music;
    music.nodes = {nav_level("Artists", {{nav_kind_artist, 1}, {nav_kind_album, 0}}),
                   nav_level("Albums", {{nav_kind_album, 0}}), nav_level("Decades", {{nav_kind_decade, 0}})};
    change([&](config_values& v) { v.navigation.set_tree(2, music); });
    EXPECT_EQ(titles_of(children("M2")), (std::vector<std::string>{"Artists", "Albums", "Decades"}));
    const std::vector<media_item> keys = children("M2$M0");
    EXPECT_EQ(titles_of(keys), (std::vector<std::string>{"unknown_artist", "A", "Q", "T"}));
    EXPECT_EQ(keys[1].type, object_type_container);
    EXPECT_EQ(titles_of(children(id_of({"media_music", "Artists", "T"}))), std::vector<std::string>{"The Beatles"});
    EXPECT_EQ(titles_of(children(id_of({"media_music", "Artists", "T", "The Beatles"}))),
              std::vector<std::string>{"Abbey Road"});
    // Albums without an artist level: same-named albums of different artists
    // (or the compilation) are different containers.
    const std::vector<media_item> albums = children("M2$M1");
    std::vector<std::string> hits;
    for (const media_item& m : albums) {
        if (m.title == "Greatest Hits") hits.push_back(m.id);
    }
    ASSERT_EQ(hits.size(), 2u);
    std::vector<std::vector<std::string>> tracks;
    for (const std::string& id : hits) tracks.push_back(titles_of(children(id)));
    std::sort(tracks.begin(), tracks.end());
    EXPECT_EQ(tracks, (std::vector<std::vector<std::string>>{{"SOS"}, {"X Song", "Y Song"}}));
    // Decades: the first year of each; a track without date is unknown.
    EXPECT_EQ(titles_of(children("M2$M2")), (std::vector<std::string>{"", "1960", "1970", "1990", "2000"}));
    EXPECT_EQ(titles_of(children(id_of({"media_music", "Decades", "1970"}))),
              (std::vector<std::string>{"SOS", "When I Kissed", "Dancing Queen"}));
}

TEST_F(Navigation, FolderViewsAndAllItems) {
    const std::string pictures = id_of({"media_photo", "node_folder", "Pictures"});
    EXPECT_EQ(titles_of(children(pictures + "$*")),
              (std::vector<std::string>{"Shared pic", "June 1", "May 1", "June 15"}));
    EXPECT_EQ(titles_of(children("M1$M1$" + std::to_string(lib.y2020) + "$*")),
              (std::vector<std::string>{"June 1", "May 1", "June 15"}));
    EXPECT_EQ(titles_of(children("M1$M1$*")).size(), 5u);
    // All photos of a year, by date.
    EXPECT_EQ(titles_of(children(id_of({"media_photo", "node_year", "2020"}) + "$*")),
              (std::vector<std::string>{"May 1", "June 1", "June 15"}));
}

TEST_F(Navigation, DisabledPathsAreNotReachable) {
    const std::string row = std::to_string(lib.hidden_track);
    const std::string folder = std::to_string(lib.hidden_folder);
    EXPECT_TRUE(children("M2$M3$" + folder).empty());
    EXPECT_TRUE(children("M2$M3$" + folder + "$*").empty());
    media_item item;
    ASSERT_TRUE(provider->get_object("", row, item));
    EXPECT_EQ(item.title, "");
    ASSERT_TRUE(provider->get_object("", "M2$M3$" + folder + "$" + row, item));
    EXPECT_EQ(item.title, "");
    // The same ids of an enabled row answer.
    ASSERT_TRUE(provider->get_object("", std::to_string(lib.movie_b), item));
    EXPECT_EQ(item.title, "Movie B");
    for (const media_item& m : children("M2$M0")) EXPECT_NE(m.title, "Hidden");
}

TEST_F(Navigation, ObjectsByIdAndMalformedIds) {
    change([](config_values& v) { v.general.friendly_name = "Living room"; });
    struct object_case {
        std::string id;
        bool result;
        std::string title;
        std::string parent;
    };
    const object_case cases[] = {
        {"0", true, "Living room", "-1"},
        {"M0", true, "Living room", "-1"},
        {"M2", true, "media_music", "0"},
        {"M2$M0", true, "node_artist", "M2"},
        {"M2$M0$S1", true, "unknown_artist", "M2$M0"},
        {"M2$M0$S1$S2", true, "unknown_album", "M2$M0$S1"},
        {"M1$M0$*", true, "all_photo_items", "M1$M0"},
        {"987654", true, "", "0"},
        {"M9$M0", false, "", ""},
        {"M1$M7", false, "", ""},
        {"M99999999999999999999", false, "", ""},
        // Elements of no known kind, and a plugin that is not loaded: no
        // object (not the root, a media root or a node by their numbers).
        {"nope", false, "", ""},
        {"-1", false, "", ""},
        {"M2$nope", false, "", ""},
        {"M2$M0$x5", false, "", ""},
        {"M2$P1", false, "", ""},
    };
    for (const object_case& c : cases) {
        media_item item;
        EXPECT_EQ(provider->get_object("", c.id, item), c.result) << c.id;
        if (!c.result) continue;
        EXPECT_EQ(item.title, c.title) << c.id;
        EXPECT_EQ(item.id, c.id);
        EXPECT_EQ(item.parent_id, c.parent) << c.id;
    }
    // Malformed or out-of-range ids list nothing and never throw.
    for (const std::string id :
         {"", "-1", "M2$M99", "M2$M0$C-1", "M5$M0", "M2$M0$C1$C2$C3$C4", "x$y", "M99999999999999999999$M0"}) {
        EXPECT_NO_THROW(children(id)) << id;
    }
    EXPECT_TRUE(children("M2$M0$C999999").empty());
    for (const std::string id : {"nope", "-1", "M2$nope", "M2$P1"}) EXPECT_TRUE(children(id).empty()) << id;

    // Browse answers them as ids that name nothing: no object, no children.
    for (const char* flag : {"BrowseMetadata", "BrowseDirectChildren"}) {
        argument_map out;
        provider->process_action("", "Browse",
                                 {{"ObjectID", "nope"},
                                  {"BrowseFlag", flag},
                                  {"Filter", "*"},
                                  {"StartingIndex", "0"},
                                  {"RequestedCount", "0"}},
                                 out);
        EXPECT_EQ(out["NumberReturned"], "0") << flag;
        EXPECT_EQ(out["TotalMatches"], "0") << flag;
    }
}

TEST_F(Navigation, BrowseResultsForRenderers) {
    // An item the client cannot play is left out of Browse, but not out of
    // a direct look-up.
    std::vector<didl_object> list;
    int64_t start = 0;
    int64_t count = 0;
    provider->browse_children("", "M3", "", "*", start, count, list);
    EXPECT_EQ(titles_of(list), (std::vector<std::string>{"A folder", "Movie B"}));
    ASSERT_GE(list.size(), 2u);
    EXPECT_FALSE(list[1].resources.empty()) << "items carry their resources";
    media_item notes;
    ASSERT_TRUE(provider->get_object("", std::to_string(lib.notes), notes));
    EXPECT_EQ(notes.title, "Notes");

    // "xbox" (exact) sees plain containers as storage folders.
    for (const std::string profile : {"xbox", "XBox"}) {
        std::vector<didl_object> years;
        provider->browse_children(profile, "M1$M0", "", "*", start, count, years);
        ASSERT_FALSE(years.empty());
        EXPECT_EQ(years[0].type, profile == "xbox" ? object_type_storage_folder : object_type_container) << profile;
    }

    // Metadata of a row that does not exist: one object with its ids.
    std::vector<didl_object> meta;
    start = 5;
    count = 9;
    provider->browse_metadata("", "987654", "*", start, count, meta);
    ASSERT_EQ(meta.size(), 1u);
    EXPECT_EQ(meta[0].id, "987654");
    EXPECT_EQ(meta[0].parent_id, "0");
    EXPECT_EQ(start, 0);
    EXPECT_EQ(count, 1);

    // A profile's own root ids stand for the media roots.
    EXPECT_EQ(titles_of(children("200", "tv")), titles_of(children("M2")));
    const std::vector<media_item> under = children("200$M0", "tv");
    ASSERT_FALSE(under.empty());
    EXPECT_EQ(under[0].id.rfind("200$M0$", 0), 0u);
    EXPECT_TRUE(children("2000", "tv").empty());
}

// Another program keeps a write transaction open (reads go on). A level
// lists the entries whose container rows are stored, and its pages and
// TotalMatches agree; entries that would need a new row (a playlist saved
// meanwhile, values never listed before) are left out until the lock goes.
// A level none of whose entries is stored yet answers as a locked library
// (UPnP error 501; the listing meets the lock), never as an empty folder.
TEST_F(Navigation, LevelsListWhatIsStoredWhileAnotherProgramWrites) {
    provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    ASSERT_EQ(titles_of(children("M2$M2")), (std::vector<std::string>{"Another", "Mix"}));
    // A page of two artists stores the rows of the whole level; two artists
    // come after it.
    ASSERT_EQ(browse("M2$M0", 0, 2).titles, (std::vector<std::string>{"unknown_artist", "ABBA"}));
    add_artists({"Zed", "Zoe"});
    tmp.write_file("korvelandine/playlists/New.m3u", "#EXTM3U\r\n");

    struct level_case {
        std::string id;
        int start;
        int count;
        std::vector<std::string> held;
        std::string held_total;  // empty: refused as locked
        std::vector<std::string> after;
        std::string after_total;
    };
    const std::vector<std::string> stored_artists = {"unknown_artist", "ABBA", "The Beatles", "Quote Band"};
    const std::vector<std::string> all_artists = {"unknown_artist", "ABBA", "The Beatles", "Quote Band", "Zed", "Zoe"};
    const level_case cases[] = {
        {"M2$M2", 0, 0, {"Another", "Mix"}, "2", {"Another", "Mix", "New"}, "3"},
        {"M2$M0", 0, 0, stored_artists, "4", all_artists, "6"},
        // Every page is one of the level without the new names, its
        // TotalMatches too; a page at its end is empty, as past any end.
        {"M2$M0", 1, 1, {"ABBA"}, "4", {"ABBA"}, "6"},
        {"M2$M0", 2, 5, {"The Beatles", "Quote Band"}, "4", {"The Beatles", "Quote Band", "Zed", "Zoe"}, "6"},
        {"M2$M0", 4, 2, {}, "4", {"Zed", "Zoe"}, "6"},
        {"M2$M1", 0, 0, {}, "", {"Greatest Hits"}, "1"},
        {"M2$M1", 1, 1, {}, "", {}, "1"},
        {"M1$M0", 0, 0, {}, "", {"2019", "2020"}, "2"},
        // The photo folders: a folder view needs a row too, a share's top
        // rows do not.
        {"M1$M1", 0, 0, {"Loose"}, "1", {"Pictures", "Loose"}, "2"},
    };
    auto program = std::make_unique<kr_test::outside_hold>(lib.db_path(), kr_test::outside_hold::write);
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.id + " from " + std::to_string(c.start));
        const browse_answer a = browse(c.id, c.start, c.count);
        EXPECT_EQ(a.titles, c.held);
        EXPECT_EQ(a.total, c.held_total);
        EXPECT_EQ(a.error, c.held_total.empty() ? 501 : 0);
        if (c.start != 0) continue;
        // The web interface's listing: the same entries, and a refusal only
        // where the level has nothing stored.
        const lock_refusal_watch watch;
        EXPECT_EQ(titles_of(children(c.id)), c.held);
        EXPECT_EQ(watch.met(), c.held_total.empty());
    }
    program->release();
    for (const level_case& c : cases) {
        SCOPED_TRACE(c.id + " from " + std::to_string(c.start) + " after the lock");
        const browse_answer a = browse(c.id, c.start, c.count);
        EXPECT_EQ(a.error, 0);
        EXPECT_EQ(a.titles, c.after);
        EXPECT_EQ(a.total, c.after_total);
    }
    EXPECT_EQ(titles_of(children("M2$M0")), all_artists);
}

// A TV walks a level page by page during a hold, as it walks any list: until
// the pages reach TotalMatches. 40 artists of the level are stored, 6 that
// sort last are new: every page says the same total, the pages together are
// the stored names once each, in order, and no page fails; after the lock
// the walk lists all of them.
TEST_F(Navigation, AWalkOfAPartlyStoredLevelDuringAHoldIsAWalkOfOneList) {
    provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    std::vector<std::string> first_names, new_names;
    for (int i = 1; i <= 36; ++i) first_names.push_back("Artist " + std::string(i < 10 ? "0" : "") + std::to_string(i));
    for (int i = 1; i <= 6; ++i) new_names.push_back("Zz " + std::to_string(i));
    add_artists(first_names);
    const std::vector<std::string> stored = titles_of(children("M2$M0"));
    ASSERT_EQ(stored.size(), 40u);  // with the unknown artist, ABBA, The Beatles, Quote Band
    add_artists(new_names);
    std::vector<std::string> all = stored;
    all.insert(all.end(), new_names.begin(), new_names.end());

    // The walk: its pages' titles joined, and each page's TotalMatches (or
    // its error).
    struct walk {
        std::vector<std::string> titles;
        std::set<std::string> totals;
    };
    const auto walk_by = [&](int size) {
        walk w;
        for (int start = 0, pages = 0; pages < 20; ++pages) {
            const browse_answer a = browse("M2$M0", start, size);
            w.totals.insert(a.error != 0 ? "error " + std::to_string(a.error) : a.total);
            if (a.error != 0 || a.titles.empty()) break;
            w.titles.insert(w.titles.end(), a.titles.begin(), a.titles.end());
            start += static_cast<int>(a.titles.size());
            if (start >= std::stoi(a.total)) break;
        }
        return w;
    };
    auto program = std::make_unique<kr_test::outside_hold>(lib.db_path(), kr_test::outside_hold::write);
    for (const int size : {10, 25, 7, 40, 0}) {
        SCOPED_TRACE("pages of " + std::to_string(size) + " during the hold");
        const walk w = walk_by(size);
        EXPECT_EQ(w.totals, std::set<std::string>{"40"});
        EXPECT_EQ(w.titles, stored);
        // A page at the end of the list is past its end, as for any list.
        if (size == 0) continue;
        const browse_answer past = browse("M2$M0", 40, size);
        EXPECT_EQ(past.error, 0);
        EXPECT_TRUE(past.titles.empty());
        EXPECT_EQ(past.total, "40");
    }
    EXPECT_EQ(titles_of(children("M2$M0")), stored);
    program->release();
    for (const int size : {10, 25}) {
        SCOPED_TRACE("pages of " + std::to_string(size) + " after the hold");
        const walk w = walk_by(size);
        EXPECT_EQ(w.totals, std::set<std::string>{"46"});
        EXPECT_EQ(w.titles, all);
    }
}

// The rows of a level's new names cannot be stored on a full disk (the
// commit fails and is rolled back): those names are not listed, never with
// the id of a row that the rollback took away; once there is room, the
// next listing stores and lists them.
TEST_F(Navigation, NamesWhoseRowsAreNotStoredAreNotListed) {
    provider.reset();
    kr_test::small_disk disk(4 * 1024 * 1024);
    ASSERT_EQ(disk.failure(), "");
    ASSERT_TRUE(disk.put_over(tmp.path(), "library")) << disk.failure();
    media_database_pool::instance().clear();
    provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    ASSERT_EQ(titles_of(children("M1$M0")), (std::vector<std::string>{"2019", "2020"}));  // the file opened
    ASSERT_TRUE(disk.fill()) << disk.failure();
    // Every container listed names its row.
    const auto rows_listed = [&](const std::string& id) {
        media_database reader;
        EXPECT_TRUE(reader.open(lib.db_path(), false, false));
        std::vector<std::string> titles;
        for (const media_item& child : children(id)) {
            const object_id_path path(child.id);
            container row;
            if (path.last().kind == object_id::kind_container) {
                EXPECT_TRUE(reader.get_container(path.last().number, row, false)) << child.id << " " << child.title;
            }
            titles.push_back(child.title);
        }
        return titles;
    };
    EXPECT_EQ(rows_listed("M2$M0"), std::vector<std::string>{"unknown_artist"});
    disk.make_room();
    EXPECT_EQ(rows_listed("M2$M0"), (std::vector<std::string>{"unknown_artist", "ABBA", "The Beatles", "Quote Band"}));
}

// A write lock of the server's own (the crawler's transaction) is waited
// for: the rows are made and nothing is left out.
TEST_F(Navigation, LevelsWaitForTheServersOwnWriteLock) {
    provider = std::make_unique<media_provider>(nullptr, lib.db_path());
    CppSQLite3DB own;
    own.open(lib.db_path());
    own.execDML("begin immediate;");
    std::thread commits([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        own.execDML("commit;");
    });
    const lock_refusal_watch watch;
    const browse_answer a = browse("M2$M1");
    commits.join();
    EXPECT_EQ(a.titles, std::vector<std::string>{"Greatest Hits"});
    EXPECT_FALSE(watch.met());
}

TEST_F(Navigation, EventVariables) {
    for (int i = 0; i < 6; ++i) provider->notify_change();
    EXPECT_EQ(provider->event_variables("ContainerUpdateIDs"), "1,7,2,7,3,7");
    EXPECT_EQ(provider->event_variables("systemupdateid"), "7");
    EXPECT_EQ(provider->event_variables("Other"), "");
}

}  // namespace
