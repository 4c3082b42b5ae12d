// The configuration: name tables, folders, the file (defaults, reading rule,
// round trips, broken files), web updates and first-run completion.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CkrRegistryHelper.h"
#include "sdk/configuration.h"
#include "tests/support/log_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/temp_folder.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

using kr_test::temp_folder;

// Each table is checked in both directions. Index to name and name back to index must agree, and
// the lookup by name ignores case. An index past either end gives an empty name. An unknown or
// empty name gives that table's fallback. For update_check, "nightly" and "" both read as 1, the
// index of "stable".
TEST(ConfigurationNames, EnumerationTablesBothWays) {
    // One enumeration under test. It holds its index-to-name function and the inverse lookup, the
    // expected names in index order, and the index that the lookup returns for a name outside the
    // table.
    struct name_case {
        std::string (*name)(int);
        int (*from_name)(const std::string&);
        std::vector<std::string> names;
        int fallback;
    };
    // The fallbacks differ from table to table. update_check, artist_thumbnail_type and
    // sort_artist_albums fall back to index 1; the other three fall back to index 0.
    const std::vector<name_case> tables = {
        {configuration::update_check_name, configuration::update_check_from_name, {"none", "stable", "beta"}, 1},
        {configuration::save_lyrics_mode_name, configuration::save_lyrics_mode_from_name, {"no", "confirm", "yes"}, 0},
        {configuration::save_lyrics_type_name, configuration::save_lyrics_type_from_name, {"tags", "txt", "lrc"}, 0},
        {configuration::artist_thumbnail_type_name,
         configuration::artist_thumbnail_type_from_name,
         {"montage", "download"},
         1},
        {configuration::browsing_protected_name,
         configuration::browsing_protected_from_name,
         {"never", "outside", "always"},
         0},
        {configuration::sort_artist_albums_name, configuration::sort_artist_albums_from_name, {"alpha", "chrono"}, 1},
    };
    for (const name_case& t : tables) {
        for (std::size_t i = 0; i < t.names.size(); ++i) {
            EXPECT_EQ(t.name(static_cast<int>(i)), t.names[i]);
            EXPECT_EQ(t.from_name(t.names[i]), static_cast<int>(i));
            // The upper-cased name must map to the same index, so "BETA" must give 2 just as
            // "beta" does.
            EXPECT_EQ(t.from_name(str_utils::to_upper(t.names[i])), static_cast<int>(i)) << t.names[i];
        }
        // An index equal to the table size is the first one out of range. For update_check that is
        // 3, which must give "" rather than read past the table.
        EXPECT_EQ(t.name(static_cast<int>(t.names.size())), "");
        EXPECT_EQ(t.name(-1), "");
        // The first name of the table is streamed into the failure message so that a failing row
        // shows which table it belongs to.
        EXPECT_EQ(t.from_name("nightly"), t.fallback) << t.names[0];
        EXPECT_EQ(t.from_name(""), t.fallback) << t.names[0];
    }
    // Log levels run from 0 ("debug") to 5 ("fatal"), so 6 is the first index with no name.
    EXPECT_EQ(configuration::log_level_name(0), "debug");
    EXPECT_EQ(configuration::log_level_name(5), "fatal");
    EXPECT_EQ(configuration::log_level_name(6), "");
    // Unlike the tables above, the log level lookup takes its fallback from the caller. "WARN"
    // matches case-insensitively and gives 3, while the unknown "loud" returns the 4 that was
    // passed in.
    EXPECT_EQ(configuration::log_level_from_name("WARN", 2), 3);
    EXPECT_EQ(configuration::log_level_from_name("loud", 4), 4);
}

// new_uuid must produce lower-case random identifiers of the standard version-4 form, each one
// different. A configuration gets one as soon as it is constructed, before any file is read.
TEST(ConfigurationNames, UuidsAreRandomVersion4Ids) {
    // The pattern is five groups of 8-4-4-4-12 lower-case hex digits. The version digit must be 4,
    // and the variant digit must be one of 8, 9, a or b.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::string a = configuration::new_uuid();
    std::string b = configuration::new_uuid();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    // Two calls in a row must differ, which would catch a generator that returns a fixed or reused
    // value.
    EXPECT_NE(a, b);
    configuration c;
    // No load has happened yet, so the uuid checked here is the one the constructor made.
    EXPECT_TRUE(std::regex_match(c.values()->general.uuid, form));
}

// The word "locale", in any case, means the language follows general.locale with its underscore
// turned into a hyphen, so "pt_BR" becomes "pt-BR". Any other setting is returned unchanged, and
// the empty one stays empty.
TEST(ConfigurationNames, MoviedbLanguage) {
    struct row {
        const char* moviedb_lang;
        const char* locale;
        const char* expected;
    };
    for (const row& r : {row{"locale", "en_US", "en-US"}, row{"LOCALE", "pt_BR", "pt-BR"}, row{"de", "en_US", "de"},
                         row{"", "en_US", ""}}) {
        configuration c;
        config_values v;
        v.general.moviedb_lang = r.moviedb_lang;
        v.general.locale = r.locale;
        // set_values publishes the values directly, with no file involved, which is enough for
        // moviedb_language to read them back.
        c.set_values(v);
        EXPECT_EQ(c.moviedb_language(), r.expected) << r.moviedb_lang;
    }
}

// The fixture supplies tmp, a temporary folder. The expectations below show that the application
// data folder resolves to a subfolder inside it.
class ConfigurationFolders : public kr_test::temp_folder_test {};

// Derived paths follow two roots. Files the program writes at run time hang off the application
// data folder, and shipped resources hang off the installation folder. Dev mode and an explicit
// override each move one of them.
TEST_F(ConfigurationFolders, PathsFollowTheDataAndInstallationFolders) {
    configuration c;
    // Both roots are expected to end with a slash, so every path below is plain concatenation with
    // no separator added.
    const std::string app = tmp.path() + "korvelandine/";
    const std::string install = module_folder() + "/";
    EXPECT_EQ(c.app_data_folder(), app);
    EXPECT_EQ(c.install_folder(), install);
    // Outside dev mode, data_folder is the same as the application data folder.
    EXPECT_EQ(c.data_folder(), app);
    EXPECT_EQ(c.config_file_path(), app + "korvelandine.xml");
    EXPECT_EQ(c.database_file_path(), app + "korvelandine.db");
    EXPECT_EQ(c.log_file_path(), app + "korvelandine.log");
    EXPECT_EQ(c.profiles_file_path(), app + "profiles.xml");
    EXPECT_EQ(c.status_file_path(), app + "status.xml");
    EXPECT_EQ(c.playlists_folder(), app + "playlists/");
    EXPECT_EQ(c.plugins_folder(), install + "plugins/");
    EXPECT_EQ(c.icons_folder(), install + "http/icons/");
    // languages_folder alone is expected without a trailing slash, unlike the other folders.
    EXPECT_EQ(c.languages_folder(), install + "lang");

    // Dev mode: the configuration, database, log and profiles lie beside the
    // program; the status file and the playlists stay in the data folder.
    c.set_dev(true);
    // From here on, dev mode is on, so data_folder switches to the installation folder.
    EXPECT_EQ(c.data_folder(), install);
    EXPECT_EQ(c.config_file_path(), install + "korvelandine.xml");
    EXPECT_EQ(c.database_file_path(), install + "korvelandine.db");
    EXPECT_EQ(c.log_file_path(), install + "korvelandine.log");
    EXPECT_EQ(c.profiles_file_path(), install + "profiles.xml");
    EXPECT_EQ(c.status_file_path(), app + "status.xml");
    EXPECT_EQ(c.playlists_folder(), app + "playlists/");
    // In dev mode the languages are looked for one level above the program, not inside its folder.
    EXPECT_EQ(c.languages_folder(), install + "../lang");

    c.set_dev(false);
    // The override is given without a trailing slash, yet the derived paths show a separator in
    // between. The override is therefore completed the way the other roots are.
    c.set_install_folder_override(tmp.file("inst"));
    EXPECT_EQ(c.plugins_folder(), tmp.file("inst/plugins/"));
    EXPECT_EQ(c.languages_folder(), tmp.file("inst/lang"));
}

// When the key store holds an installation directory, it becomes the installation folder, with a
// slash appended. The data folder does not follow it.
TEST_F(ConfigurationFolders, InstallationFolderFromTheKeyStore) {
    {
        CkrRegistryHelper key(CkrRegistryHelper::root_key::local_machine, "SOFTWARE\\Korvelandine", 2);
        ASSERT_TRUE(key.SetString("Installation Directory", tmp.file("opt/korvelandine")));
    }
    configuration c;
    EXPECT_EQ(c.install_folder(), tmp.file("opt/korvelandine/"));
    EXPECT_EQ(c.languages_folder(), tmp.file("opt/korvelandine/lang"));
    // The data folder stays under the temporary folder whatever the installation folder is.
    EXPECT_EQ(c.data_folder(), tmp.file("korvelandine/"));
    c.set_dev(true);  // dev mode never reads the key store
    // With the key store skipped, the installation folder falls back to the folder of the running
    // module.
    EXPECT_EQ(c.install_folder(), module_folder() + "/");
}

// Adds helpers that write and inspect the settings file at its expected place inside the temporary
// data folder.
class ConfigurationFile : public kr_test::temp_folder_test {
protected:
    std::string config_path() const { return tmp.file("korvelandine/korvelandine.xml"); }
    // Wraps the body in an XML declaration and the root element, so that each caller passes only
    // the sections it cares about. An empty body yields an empty configuration element.
    void write_config(const std::string& body) {
        tmp.write_file("korvelandine/korvelandine.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuration>" + body + "</configuration>\n");
    }
    // Collects the names of the direct child elements in document order. A null element gives an
    // empty list, so a missing section fails the comparison instead of crashing.
    static std::vector<std::string> child_names(const TiXmlElement* e) {
        std::vector<std::string> names;
        for (const TiXmlElement* c = e ? e->FirstChildElement() : nullptr; c; c = c->NextSiblingElement()) {
            names.push_back(c->ValueStr());
        }
        return names;
    }
};

// With no file present, a start-up load writes one that holds every section with its default. It
// restricts the file's permissions and creates the playlists folder. A second configuration then
// reads that file back without needing to rewrite it.
TEST_F(ConfigurationFile, MissingFileIsWrittenWithCompleteDefaults) {
    configuration c;
    // The load returns true because no file existed and one was written. The later load of the
    // complete file returns false.
    EXPECT_TRUE(c.load(true));
    ASSERT_TRUE(file_exists(config_path()));
    struct stat st;
    ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
    // Only the owner may read or write the file. Group and other permission bits must all be
    // clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds password digests
    EXPECT_TRUE(folder_exists(c.playlists_folder()));

    auto v = c.values();
    EXPECT_EQ(v->security.upnp_allowed_ips, string_list{"subnet"});
    EXPECT_EQ(v->security.config_allowed_ips, string_list{"subnet"});
    EXPECT_EQ(v->security.browsing_allowed_ips, string_list{"subnet"});
    EXPECT_EQ(v->general.friendly_name, "Korvelandine");
    // In memory the log and database names are filled with the computed default paths. The file,
    // as checked further down, leaves them out.
    EXPECT_EQ(v->general.logging_filename, c.log_file_path());
    EXPECT_EQ(v->general.database_filename, c.database_file_path());
    // The music tree, index 2 in these tests, starts out equal to its built-in default.
    EXPECT_EQ(*v->navigation.tree(2), nav_tree::defaults(2));

    TiXmlDocument doc;
    ASSERT_TRUE(xml_load_file(doc, config_path()));
    EXPECT_EQ(xml_document_encoding(&doc), xml_encoding_utf8);
    const TiXmlElement* root = doc.RootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->ValueStr(), "configuration");
    // The top-level sections are written in this fixed order.
    EXPECT_EQ(child_names(root), (std::vector<std::string>{"general", "network", "security", "navigation", "player"}));
    std::vector<std::string> general = child_names(xml_find_element(root, "general"));
    ASSERT_GE(general.size(), 4u);
    // Within general, uuid comes first, moviedb_lang last and ignored_paths third from the end.
    // Only these positions are pinned, so keys may be added in between.
    EXPECT_EQ(general.front(), "uuid");
    EXPECT_EQ(general.back(), "moviedb_lang");
    EXPECT_EQ(general[general.size() - 3], "ignored_paths");
    // No database element is written while the database path is the default one.
    EXPECT_EQ(std::count(general.begin(), general.end(), "database"), 0);  // the default path
    const TiXmlElement* logging = xml_find_element(root, "general/logging");
    ASSERT_NE(logging, nullptr);
    EXPECT_STREQ(logging->Attribute("level"), "info");
    EXPECT_STREQ(logging->Attribute("didl"), "0");
    EXPECT_EQ(logging->Attribute("filename"), nullptr);  // the default path
    // The volume is written with six decimals, so 0.5 appears as "0.500000".
    EXPECT_EQ(xml_get_text(xml_find_element(root, "player/volume"), "", false), "0.500000");
    // List settings are written as one text with their entries joined by semicolons.
    EXPECT_EQ(xml_get_text(xml_find_element(root, "network/http_config_ports"), "", false),
              "80;8000;8080;8081;8088;9000-9999");
    std::vector<std::string> tree_types;
    // Starting from the first tree element, the loop walks its siblings to collect each tree's
    // type attribute in order.
    for (const TiXmlElement* t = xml_find_element(root, "navigation/trees/tree"); t; t = t->NextSiblingElement()) {
        tree_types.push_back(t->Attribute("type"));
    }
    EXPECT_EQ(tree_types, (std::vector<std::string>{"photo", "music", "video"}));

    // Read back by another configuration: nothing is missing, so it neither
    // uses defaults nor writes; its own save gives the same bytes.
    const std::string written = temp_folder::read_file(config_path());
    configuration again;
    // False: the file is complete and readable, so nothing is rewritten.
    EXPECT_FALSE(again.load(true));
    EXPECT_EQ(again.values()->general.uuid, v->general.uuid);
    EXPECT_EQ(temp_folder::read_file(config_path()), written);
    // Saving the same values must reproduce the same bytes, so the writer's output depends only on
    // the values.
    ASSERT_TRUE(again.save());
    EXPECT_EQ(temp_folder::read_file(config_path()), written);
}

// Each row writes a file holding only the given body, loads it with a new configuration and checks
// how the values were read. The rows cover unparsable numbers, empty elements against absent ones,
// boolean spellings, names outside a table, attributes and navigation trees.
TEST_F(ConfigurationFile, ReadingRuleTable) {
    struct row {
        const char* body;
        std::function<void(const config_values&)> check;
    };
    // The control ports an emptied http_config_ports element falls back to.
    const string_list default_ports{"80", "8000", "8080", "8081", "8088", "9000-9999"};
    nav_tree custom;
    // This tree must equal the one parsed from the music row below. A level written without a
    // group attribute reads as group 0, and group="2" reads as 2.
    custom.nodes.push_back(nav_level("{node_genre}", {{nav_kind_genre, 0}, {nav_kind_album, 2}}));
    // For scan_time, text that is not a number reads as 0, while an empty element keeps the
    // default of 3. Booleans read "TRUE" as true and "yes" as false, and an empty element keeps
    // the default true. An update_check name is matched case-insensitively, and "nightly" falls
    // back to 1.
    const std::vector<row> rows = {
        {"<general><scan_time>abc</scan_time></general>", [](auto& v) { EXPECT_EQ(v.general.scan_time, 0); }},
        {"<general><scan_time/></general>", [](auto& v) { EXPECT_EQ(v.general.scan_time, 3); }},
        {"<general><scan_time>22</scan_time></general>", [](auto& v) { EXPECT_EQ(v.general.scan_time, 22); }},
        {"<general><ignored_paths/></general>", [](auto& v) { EXPECT_TRUE(v.general.ignored_paths.empty()); }},
        {"",
         [](auto& v) {
             // With no general element at all, ignored_paths keeps its two default entries. An
             // empty ignored_paths element, as in the row above, reads as an empty list instead.
             EXPECT_EQ(v.general.ignored_paths, (string_list{".Trashes", "Album Artwork"}));
         }},
        {"<navigation><mute_prefixes/></navigation>", [](auto& v) { EXPECT_TRUE(v.navigation.mute_prefixes.empty()); }},
        {"<network><http_config_ports/></network>",
         [&](auto& v) { EXPECT_EQ(v.network.http_config_ports, default_ports); }},
        {"<network><http_config_ports>8088;;9000</http_config_ports></network>",
         [](auto& v) {
             // An empty entry between separators is dropped, so "8088;;9000" gives two ports. An
             // empty http_config_ports element falls back to the default ports, unlike
             // mute_prefixes, which an empty element empties.
             EXPECT_EQ(v.network.http_config_ports, (string_list{"8088", "9000"}));
         }},
        {"<general><cache_thumbnails>TRUE</cache_thumbnails></general>",
         [](auto& v) { EXPECT_TRUE(v.general.cache_thumbnails); }},
        {"<general><cache_thumbnails>yes</cache_thumbnails></general>",
         [](auto& v) { EXPECT_FALSE(v.general.cache_thumbnails); }},
        {"<general><cache_thumbnails/></general>", [](auto& v) { EXPECT_TRUE(v.general.cache_thumbnails); }},
        {"<general><update_check>BETA</update_check></general>", [](auto& v) { EXPECT_EQ(v.general.update_check, 2); }},
        {"<general><update_check>nightly</update_check></general>",
         [](auto& v) { EXPECT_EQ(v.general.update_check, 1); }},
        {"<general><logging level=\"loud\" didl=\"1\"/></general>",
         [](auto& v) {
             // The unknown level name "loud" reads as 2, and didl="1" reads as true.
             EXPECT_EQ(v.general.logging_level, 2);
             EXPECT_TRUE(v.general.logging_didl);
         }},
        {"<general><logging level=\"ERROR\" filename=\"\"/></general>",  // completed to the default
         [this](auto& v) {
             // "ERROR" reads as 4. An empty filename attribute is replaced by the default log path
             // inside the data folder.
             EXPECT_EQ(v.general.logging_level, 4);
             EXPECT_EQ(v.general.logging_filename, tmp.file("korvelandine/korvelandine.log"));
         }},
        {"<general><logging filename=\"stdout\"/><database filename=\"/srv/media.db\"/></general>",
         [](auto& v) {
             // "stdout" is kept as written. The database path comes from the filename attribute of
             // its own element.
             EXPECT_EQ(v.general.logging_filename, "stdout");
             EXPECT_EQ(v.general.database_filename, "/srv/media.db");
         }},
        {"<general><locale/><friendly_name>Den</friendly_name></general>",
         [](auto& v) {
             // An empty locale element gives "en_US", not an empty locale.
             EXPECT_EQ(v.general.locale, "en_US");
             EXPECT_EQ(v.general.friendly_name, "Den");
         }},
        {"<player><volume>0.25</volume></player>", [](auto& v) { EXPECT_FLOAT_EQ(v.player.volume, 0.25f); }},
        {"<navigation><trees><tree type=\"Music\"><node label=\"x\"><level type=\"folder\"/></node></tree>"
         "</trees></navigation>",
         [](auto& v) { EXPECT_EQ(*v.navigation.tree(2), nav_tree::defaults(2)); }},
        {"<navigation><trees><tree type=\"music\"><node label=\"{node_genre}\"><level type=\"genre\"/>"
         "<level type=\"album\" group=\"2\"/></node></tree></trees></navigation>",
         [&](auto& v) {
             // A valid music tree replaces only index 2. The tree at index 1 stays at its default.
             EXPECT_EQ(*v.navigation.tree(2), custom);
             EXPECT_EQ(*v.navigation.tree(1), nav_tree::defaults(1));
         }},
        {"<navigation><trees><tree type=\"video\"><node label=\"x\"><level type=\"Album\"/></node></tree>"
         "</trees></navigation>",
         [](auto& v) { EXPECT_EQ(*v.navigation.tree(4), nav_tree::defaults(4)); }},
    };
    // Every row must load as false: the file is present and readable, even when most keys are
    // missing.
    for (const row& r : rows) {
        SCOPED_TRACE(r.body);
        write_config(r.body);
        configuration c;
        // false: a present, readable file is not rewritten, however many keys are missing.
        EXPECT_FALSE(c.load(true));
        r.check(*c.values());
    }
    // A file without a uuid keeps the one made at construction and writes it.
    write_config("<general><uuid/></general>");
    configuration c;
    // The uuid the constructor made, kept so that it can be compared after the load.
    const std::string made = c.values()->general.uuid;
    c.load(true);
    EXPECT_EQ(c.values()->general.uuid, made);
    ASSERT_TRUE(c.save());
    // The saved file carries the constructor's uuid as element text, so that uuid persists from
    // now on.
    EXPECT_NE(temp_folder::read_file(config_path()).find("<uuid>" + made + "</uuid>"), std::string::npos);
}

// Values changed through update are saved, and a second configuration reads every one of them back
// unchanged, including non-default paths, text with markup characters, empty lists, ports, access
// lists and a custom music tree.
TEST_F(ConfigurationFile, ChangedValuesRoundTrip) {
    configuration c;
    c.load(true);
    nav_tree music;
    music.nodes.push_back(nav_level("Genres", {{nav_kind_genre, 0}, {nav_kind_artist, 1}}));
    // update runs the function on the values and saves. ASSERT_TRUE relies on its result
    // converting to true when the save succeeded.
    ASSERT_TRUE(c.update([&](config_values& v) {
        v.general.logging_filename = tmp.file("logs/server.log");
        v.general.logging_level = 0;
        v.general.logging_didl = true;
        v.general.database_filename = tmp.file("db/media.db");
        // The name holds a UTF-8 é as well as & and <. The writer must escape them and the reader
        // must restore them exactly.
        v.general.friendly_name = "Caf\xC3\xA9 & <Music>";
        v.general.locale = "de_DE";
        v.general.save_lyrics_type = save_lyrics_lrc;
        v.general.full_scan_completed = true;
        v.general.ignored_files = {"*.tmp", "._*"};
        // An emptied list has to come back empty rather than as its default, matching the reading
        // rule for empty list elements.
        v.general.search_video_filename_cleanup = {};
        v.network.http_upnp_ports = {"5100"};
        v.network.external_ip_port = 8081;
        v.security.config_password = "5eb65d433a752f20d1da4eb86c784c8a";
        v.security.browsing_protected = browsing_protected_outside;
        v.security.config_allowed_ips = {"192.168.1.0/24", "localhost"};
        v.navigation.sort_artist_albums = sort_artist_albums_alpha;
        v.navigation.set_tree(2, music);
        v.player.volume = 0.75f;
        v.player.sonos_url = "http://127.0.0.1:1400/";
    }));
    const std::string text = temp_folder::read_file(config_path());
    // A changed log path is written as the filename attribute of the logging element.
    EXPECT_NE(text.find("filename=\"" + tmp.file("logs/server.log") + "\""), std::string::npos);
    // A database path other than the default makes the database element appear.
    EXPECT_NE(text.find("<database filename="), std::string::npos);

    configuration back;
    // False: the file update wrote is complete, so reading it rewrites nothing.
    EXPECT_FALSE(back.load(true));
    auto a = c.values();
    auto b = back.values();
    EXPECT_EQ(b->general.logging_filename, a->general.logging_filename);
    EXPECT_EQ(b->general.logging_level, 0);
    EXPECT_TRUE(b->general.logging_didl);
    EXPECT_EQ(b->general.database_filename, a->general.database_filename);
    EXPECT_EQ(b->general.friendly_name, a->general.friendly_name);
    EXPECT_EQ(b->general.locale, "de_DE");
    EXPECT_EQ(b->general.save_lyrics_type, save_lyrics_lrc);
    EXPECT_TRUE(b->general.full_scan_completed);
    EXPECT_EQ(b->general.ignored_files, a->general.ignored_files);
    EXPECT_TRUE(b->general.search_video_filename_cleanup.empty());
    EXPECT_EQ(b->network.http_upnp_ports, string_list{"5100"});
    EXPECT_EQ(b->network.external_ip_port, 8081);
    EXPECT_EQ(b->security.config_password, a->security.config_password);
    EXPECT_EQ(b->security.browsing_protected, browsing_protected_outside);
    EXPECT_EQ(b->security.config_allowed_ips, a->security.config_allowed_ips);
    EXPECT_EQ(b->navigation.sort_artist_albums, sort_artist_albums_alpha);
    EXPECT_EQ(*b->navigation.tree(2), music);
    EXPECT_FLOAT_EQ(b->player.volume, 0.75f);
    EXPECT_EQ(b->player.sonos_url, a->player.sonos_url);
    EXPECT_EQ(b->general.uuid, a->general.uuid);
    // Loading created the folders of the log and the database.
    EXPECT_TRUE(folder_exists(tmp.file("logs")));
    EXPECT_TRUE(folder_exists(tmp.file("db")));
}

// A file declared ISO-8859-1 is decoded on load, so the single byte E9 becomes the two-byte UTF-8
// é. The next save rewrites the file declared and encoded as UTF-8.
TEST_F(ConfigurationFile, LegacyLatin1FileLoads) {
    tmp.write_file("korvelandine/korvelandine.xml",
                   "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n"
                   "<configuration><general><friendly_name>Caf\xE9</friendly_name></general></configuration>\n");
    configuration c;
    // The file is readable, so the load returns false and does not convert it on disk. Only the
    // explicit save below rewrites it.
    EXPECT_FALSE(c.load(true));
    EXPECT_EQ(c.values()->general.friendly_name, "Caf\xC3\xA9");
    ASSERT_TRUE(c.save());
    const std::string text = temp_folder::read_file(config_path());
    EXPECT_NE(text.find("encoding=\"UTF-8\""), std::string::npos);
    EXPECT_NE(text.find("Caf\xC3\xA9"), std::string::npos);
}

// At start-up a file that does not parse is copied byte for byte to a ".bad" file beside it. The
// defaults are then used and written, so the load returns true. The file here lacks its closing
// root tag.
TEST_F(ConfigurationFile, UnreadableFileAtStartUpIsKeptAside) {
    const std::string broken = "<configuration><general><scan_time>7</scan_time></general>";
    tmp.write_file("korvelandine/korvelandine.xml", broken);
    configuration c;
    EXPECT_TRUE(c.load(true));
    // 3 is the default scan hour. The 7 in the broken file is not read.
    EXPECT_EQ(c.values()->general.scan_time, 3);
    EXPECT_EQ(temp_folder::read_file(config_path() + ".bad"), broken);
    configuration again;
    // False shows that a complete default file replaced the broken one.
    EXPECT_FALSE(again.load(true));  // the defaults were written
}

// A file nested deeper than the parser can take is as unreadable as a broken
// one: kept aside at start-up, ignored on a reload.
TEST_F(ConfigurationFile, DeeplyNestedFileIsMalformed) {
    std::string deep = "<configuration>";
    // 200000 unclosed nested elements, deeper than the parser accepts.
    for (int i = 0; i < 200000; ++i) deep += "<a>";
    tmp.write_file("korvelandine/korvelandine.xml", deep);
    configuration c;
    EXPECT_TRUE(c.load(true));
    EXPECT_EQ(temp_folder::read_file(config_path() + ".bad"), deep);
    EXPECT_EQ(c.values()->general.scan_time, 3);

    // The second write keeps the first 15000 bytes, still an unclosed nest. Loading it on the same
    // instance counts as a reload.
    tmp.write_file("korvelandine/korvelandine.xml", deep.substr(0, 5000 * 3));
    // On a reload the broken file is left alone: the load returns false, no defaults are written
    // and the values stay as they were.
    EXPECT_FALSE(c.load(true));
    EXPECT_EQ(c.values()->general.scan_time, 3);
}

// A save cut short by a crash (kill -9 while the settings, the status file
// or a playlist were written) leaves its temporary file; the start of the
// server removes it, and nothing else. A load alone (--first-run, a reload while the
// server runs) removes nothing: a save may be under way.
TEST_F(ConfigurationFile, TheStartRemovesWhatSavesCutShortLeft) {
    write_config("<general><scan_time>7</scan_time></general>");
    const std::string data = "korvelandine/";
    const std::string lists = "korvelandine/playlists/";
    // These are removed at start: hidden names made of a settings, status or .m3u playlist file
    // name plus the save marker and six letters or digits. Those checked lie in the data folder
    // and the playlists folder.
    const std::vector<std::string> leftovers = {
        data + ".korvelandine.xml.korvelandine-save-Ab3x9Z", data + ".korvelandine.xml.korvelandine-save-000000",
        data + ".status.xml.korvelandine-save-Ab3x9Z", lists + ".Road trip.m3u.korvelandine-save-x1Y2z3",
        lists + ".name.m3u.korvelandine-save-aaaaaa"};
    // These are kept: other suffixes, six characters without the marker, a non-playlist file in
    // the playlists folder, visible files, and a leftover name inside a subfolder of playlists.
    const std::vector<std::string> kept = {
        data + ".korvelandine.xml.bak",    data + ".korvelandine.xml.backup",
        data + ".korvelandine.xml.abc123", data + ".old123",
        data + ".status.xml.backup",       data + "notes.txt",
        lists + ".name.m3u.abcdef",        lists + ".name.txt.korvelandine-save-abcdef",
        lists + "Road trip.m3u",           lists + "old/.name.m3u.korvelandine-save-aaaaaa"};
    // Leftovers hold "half" and files to keep hold "mine", so a wrong removal or a rewrite of a
    // kept file shows in the final check.
    for (const std::string& name : leftovers) tmp.write_file(name, "half");
    for (const std::string& name : kept) tmp.write_file(name, "mine");

    configuration c;
    c.remove_save_leftovers();  // nothing loaded: no folder to look in
    // The load alone must leave every leftover in place, as the check right after confirms.
    EXPECT_FALSE(c.load(true));
    EXPECT_EQ(c.values()->general.scan_time, 7);
    for (const std::string& name : leftovers) EXPECT_TRUE(file_exists(tmp.file(name))) << name;
    // With the file loaded, the folders are known, and the removal takes out every leftover and
    // nothing else.
    c.remove_save_leftovers();
    for (const std::string& name : leftovers) EXPECT_FALSE(file_exists(tmp.file(name))) << name;
    for (const std::string& name : kept) EXPECT_EQ(temp_folder::read_file(tmp.file(name)), "mine") << name;
}

// Once a file has loaded, a reload of a broken one is ignored. The snapshot in use stays the same
// object, the settings including protection stay, and the file is neither replaced nor set aside.
TEST_F(ConfigurationFile, BrokenFileOnReloadKeepsSettingsAndFile) {
    write_config(
        "<general><scan_time>7</scan_time></general><security><config_protected>1</config_protected>"
        "<config_password>5eb65d433a752f20d1da4eb86c784c8a</config_password></security>");
    configuration c;
    c.load(true);
    for (const std::string& bad : {std::string("<configuration><general><scan_time>9</scan"), std::string(""),
                                   std::string("<settings><scan_time>9</scan_time></settings>")}) {
        tmp.write_file("korvelandine/korvelandine.xml", bad);
        // values() hands out a snapshot handle. Comparing it with the one taken before shows that
        // no new snapshot was published.
        auto before = c.values();
        EXPECT_FALSE(c.load(true));
        EXPECT_EQ(c.values(), before);  // nothing republished
        EXPECT_EQ(c.values()->general.scan_time, 7);
        EXPECT_TRUE(c.values()->security.config_protected);
        EXPECT_EQ(temp_folder::read_file(config_path()), bad);
        EXPECT_FALSE(path_exists(config_path() + ".bad"));
    }
}

// Before any load there is no file path, so a save fails while an update still applies in memory.
// After a load, a path the save cannot write to makes the save fail and the update refuse its
// change.
TEST_F(ConfigurationFile, SaveReportsFailures) {
    configuration c;
    EXPECT_FALSE(c.save());  // nothing loaded: no file to write
    // config_saved tells two outcomes apart: whether the file was written and whether the change
    // was applied.
    const config_saved kept = c.update([](config_values& v) { v.general.scan_time = 5; });
    EXPECT_FALSE(kept.saved);
    EXPECT_TRUE(kept.applied);
    EXPECT_EQ(c.values()->general.scan_time, 5);  // the change itself is kept in memory
    EXPECT_FALSE(path_exists(config_path()));

    // This load finds no file, writes the defaults and publishes them, so the in-memory 5 is
    // replaced by the default 3.
    c.load(true);
    ASSERT_EQ(::unlink(config_path().c_str()), 0);
    // A folder now stands where the file should be, so writing the file must fail.
    ASSERT_TRUE(create_folder(config_path()));  // something that is no file is in the way
    EXPECT_FALSE(c.save());
    const config_saved refused = c.update([](config_values& v) { v.general.scan_time = 6; });
    EXPECT_FALSE(refused.applied);
    // The refused 6 is not in use, and the 3 the last load set remains.
    EXPECT_EQ(c.values()->general.scan_time, 3);  // a file that cannot take it: not in use either
    EXPECT_TRUE(folder_exists(config_path()));
}

// A change the disk refuses (full, or failing at any step of the save) is
// not published: the values in use stay what the file holds, the file
// stays as it was, and a load of it (the next start) reads the same; the
// result says why. Every way to change the settings keeps to it: a change
// of values (a tree, the scan state), a web update, access lists filled, a
// first run's completion. Once the disk takes it, the same change is saved
// and in use.
TEST_F(ConfigurationFile, AChangeThatCannotBeSavedChangesNothing) {
    // Each refusal names a step of the file replacement to make fail and the error it reports. The
    // step none instead fills the small disk.
    const struct {
        const char* what;
        replace_step step;  // none: the small disk is full
        int error;
    } refusals[] = {
        {"a full disk", replace_step::none, ENOSPC}, {"temporary file", replace_step::temp_file, EDQUOT},
        {"write", replace_step::write, ENOSPC},      {"flush", replace_step::sync, EIO},
        {"rename", replace_step::rename, EACCES},
    };
    // The document the web-update case applies, which changes the friendly name.
    TiXmlDocument posted;
    posted.Parse("<configuration><general><friendly_name>After</friendly_name></general></configuration>");
    // Each way of changing the settings comes with a test that is true once its change is in
    // effect, so the same check serves both the refused attempt and the retry.
    const struct {
        const char* what;
        std::function<config_saved(configuration&)> change;
        std::function<bool(const config_values&)> done;
    } changes[] = {
        {"update",
         [](configuration& c) {
             // Three parts change at once: the name, the scan flag and the music tree. A partly
             // applied change would therefore show in the later checks.
             return c.update([](config_values& v) {
                 v.general.friendly_name = "After";
                 v.general.full_scan_completed = false;
                 v.navigation.set_tree(2, nav_tree::defaults(4));
             });
         },
         [](const config_values& v) { return v.general.friendly_name == "After" && !v.general.full_scan_completed; }},
        {"web update", [&](configuration& c) { return c.apply_update(posted); },
         [](const config_values& v) { return v.general.friendly_name == "After"; }},
        {"access lists filled",
         [](configuration& c) {
             // The access list is emptied in memory only, without a save, so that
             // fill_default_ip_lists has a list to fill.
             c.set_values([&] {
                 config_values v = *c.values();
                 v.security.upnp_allowed_ips.clear();
                 return v;
             }());
             // The bool result is turned into a config_saved. failed(0) carries error 0, which is
             // why the error check below skips this change.
             return c.fill_default_ip_lists() ? config_saved::written() : config_saved::failed(0);
         },
         [](const config_values& v) { return v.security.upnp_allowed_ips == string_list{"subnet"}; }},
        {"first-run completion",
         [](configuration& c) {
             // The player uid is cleared in memory so that completing the defaults has to set it
             // to the uuid.
             c.set_values([&] {
                 config_values v = *c.values();
                 v.player.uid.clear();
                 return v;
             }());
             return c.complete_defaults();
         },
         [](const config_values& v) { return v.player.uid == v.general.uuid; }},
    };
    // The file starts with the name "Before", the full scan marked done and a player uid. Each
    // refused change must leave all three as they are.
    write_config(
        "<general><friendly_name>Before</friendly_name><full_scan_completed>1</full_scan_completed>"
        "</general><player><uid>player-1</uid></player>");
    for (const auto& r : refusals) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(r.what) + ", " + change.what);
            // A fresh 1 MiB small disk for each pair, so a filled disk or injected failure from
            // one round cannot reach the next.
            kr_test::small_disk disk(1024 * 1024);
            ASSERT_EQ(disk.failure(), "");
            ASSERT_TRUE(disk.put_over(tmp.file("korvelandine/"), "data")) << disk.failure();
            configuration c;
            // The file is readable, so the load returns false and the starting values come from
            // the file.
            ASSERT_FALSE(c.load(true));
            const auto before = c.values();
            ASSERT_EQ(before->general.friendly_name, "Before");
            const std::string file = temp_folder::read_file(config_path());
            if (r.step == replace_step::none) {
                ASSERT_TRUE(disk.fill());
            } else {
                // Arms a failure of the chosen replacement step with that error. The disk itself
                // keeps room.
                fail_replace_file_at(r.step, r.error);
            }
            const config_saved result = change.change(c);
            // Disarmed right after the change, so the checks, the reload and the retry below run
            // with no injected failure.
            fail_replace_file_at(replace_step::none, 0);
            EXPECT_FALSE(result.saved);
            EXPECT_FALSE(result.applied);
            // The error of this change is the 0 from failed(0), not the injected one, so only the
            // other changes are checked for it.
            if (std::string(change.what) != "access lists filled") {
                EXPECT_EQ(result.error, r.error);
            }
            EXPECT_FALSE(change.done(*c.values()));
            EXPECT_EQ(c.values()->general.friendly_name, "Before");
            EXPECT_TRUE(c.values()->general.full_scan_completed);
            EXPECT_EQ(*c.values()->navigation.tree(2), *before->navigation.tree(2));
            EXPECT_EQ(temp_folder::read_file(config_path()), file);
            // Only the settings file and the playlists folder remain, so a failed save leaves no
            // temporary file behind.
            EXPECT_EQ(temp_folder::entries(tmp.file("korvelandine/")),
                      (std::vector<std::string>{"korvelandine.xml", "playlists"}));
            // A new instance reads what the next start would read, and it still finds the old
            // name.
            configuration next_start;
            next_start.load(true);
            EXPECT_EQ(next_start.values()->general.friendly_name, "Before");

            // With room made and no failure armed, the same change on the same instance is saved,
            // is in use and is read back by a new instance.
            disk.make_room();
            const config_saved again = change.change(c);
            EXPECT_TRUE(again.saved);
            EXPECT_TRUE(change.done(*c.values()));
            configuration after_room;
            after_room.load(true);
            EXPECT_TRUE(change.done(*after_room.values()));
        }
    }
}

// Four threads each add 1 to scan_time 25 times while another thread reloads the file without
// pause. Every increment must survive, in memory and in the file: 4 × 25 = 100.
TEST_F(ConfigurationFile, ConcurrentChangesAndReloadsLoseNothing) {
    configuration c;
    c.load(true);
    // Starting from 0 makes the expected total exactly 100.
    c.update([](config_values& v) { v.general.scan_time = 0; });
    std::atomic<bool> stop{false};
    std::thread reloader([&] {
        while (!stop) c.load(true);  // what the configuration watcher does after each save
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) c.update([](config_values& v) { v.general.scan_time += 1; });
        });
    }
    for (auto& w : writers) w.join();
    stop = true;
    reloader.join();
    // 100 means no increment was lost to another writer or to a reload that read an older file.
    EXPECT_EQ(c.values()->general.scan_time, 100);
    configuration back;
    back.load(true);
    EXPECT_EQ(back.values()->general.scan_time, 100);
}

// Each thread keeps the snapshot it read last: a change made by another
// thread, and the values of another configuration, are still read at once.
TEST_F(ConfigurationFile, ReadersSeeChangesOfOtherThreadsAndOtherInstances) {
    configuration c;
    c.load(true);
    configuration other;
    other.load(true);
    // The other instance writes 7 to the shared file first. The update on c that follows still
    // leaves 1 in c.
    ASSERT_TRUE(other.update([](config_values& v) { v.general.scan_time = 7; }));
    ASSERT_TRUE(c.update([](config_values& v) { v.general.scan_time = 1; }));
    EXPECT_EQ(c.values()->general.scan_time, 1);
    // The change made on another thread must be visible to this thread's very next read.
    std::thread([&] { c.update([](config_values& v) { v.general.scan_time = 2; }); }).join();
    EXPECT_EQ(c.values()->general.scan_time, 2);
    // The other instance was not reloaded, so it keeps its own 7 though the file now holds 2.
    EXPECT_EQ(other.values()->general.scan_time, 7);
    EXPECT_EQ(c.values()->general.scan_time, 2);
}

class ConfigurationUpdate : public ConfigurationFile {};

// A posted document changes the keys the web interface owns and leaves the rest alone, even where
// the document names them. Among the keys it does change, some have rules: the password and the
// locale are checked before use, and the client's view of the settings hides the password digest.
TEST_F(ConfigurationUpdate, PostedDocumentChangesOnlyTheWebKeys) {
    configuration c;
    c.load(true);
    // Non-default values are set first so that the fallback of save_lyrics_mode and the emptied
    // name are visible.
    c.update([](config_values& v) {
        v.general.save_lyrics_mode = save_lyrics_yes;
        v.general.friendly_name = "Den";
    });
    const auto before = c.values();
    // Wraps a body in the root element, parses it and applies it. Parsing is checked in place.
    auto apply = [&](const std::string& body) {
        TiXmlDocument doc;
        EXPECT_TRUE(xml_parse_text(doc, "<configuration>" + body + "</configuration>"));
        return c.apply_update(doc);
    };
    EXPECT_TRUE(
        apply("<general><friendly_name/><locale/><scan_time>5</scan_time><save_lyrics_mode>bogus</save_lyrics_mode>"
              "<logging level=\"error\" filename=\"/tmp/elsewhere.log\" didl=\"1\"/><uuid>1234</uuid>"
              "<full_scan_completed>1</full_scan_completed><moviedb_lang>fr</moviedb_lang></general>"
              "<network><http_upnp_ports>1</http_upnp_ports><http_config_ports>9090</http_config_ports>"
              "<external_ip><host>example.invalid</host></external_ip></network>"
              "<security><config_password>secret</config_password><browsing_allowed_ips/>"
              "<config_username>me</config_username><browsing_protected>ALWAYS</browsing_protected>"
              "<browsing_username>kid</browsing_username><browsing_password>pw</browsing_password></security>"
              "<player><volume>0.1</volume><uid/></player>"
              "<navigation><trees><tree type=\"music\"><node label=\"x\"><level type=\"folder\"/></node></tree></trees>"
              "<mute_prefixes>Die</mute_prefixes></navigation>"));
    auto v = c.values();
    // On a web update an empty element empties the name and the locale. Neither is refilled with a
    // default.
    EXPECT_EQ(v->general.friendly_name, "");
    EXPECT_EQ(v->general.locale, "");
    EXPECT_EQ(v->general.scan_time, 5);
    EXPECT_EQ(v->general.save_lyrics_mode, save_lyrics_no);  // outside the table: the fallback
    // "error" gives level 4.
    EXPECT_EQ(v->general.logging_level, 4);
    EXPECT_EQ(v->general.moviedb_lang, "fr");
    EXPECT_EQ(v->network.http_config_ports, string_list{"9090"});
    // The password posted as plain text is not what is stored. The stored value is the digest
    // string the test expects.
    EXPECT_EQ(v->security.config_password, "5eb65d433a752f20d1da4eb86c784c8a");
    // An emptied browsing list becomes "subnet".
    EXPECT_EQ(v->security.browsing_allowed_ips, string_list{"subnet"});
    EXPECT_EQ(v->security.config_username, "me");
    EXPECT_EQ(v->security.browsing_protected, browsing_protected_always);
    EXPECT_EQ(v->navigation.mute_prefixes, string_list{"Die"});
    // Keys the web interface does not change here.
    EXPECT_EQ(v->general.logging_filename, before->general.logging_filename);
    EXPECT_FALSE(v->general.logging_didl);
    EXPECT_EQ(v->general.uuid, before->general.uuid);
    // full_scan_completed stays false although the document posted 1.
    EXPECT_FALSE(v->general.full_scan_completed);
    // The UPnP ports, the external host, the volume, the player uid and the music tree all keep
    // their values, although each was posted.
    EXPECT_EQ(v->network.http_upnp_ports, before->network.http_upnp_ports);
    EXPECT_EQ(v->network.external_ip_host, before->network.external_ip_host);
    EXPECT_FLOAT_EQ(v->player.volume, 0.5f);
    EXPECT_EQ(v->player.uid, before->player.uid);
    EXPECT_EQ(*v->navigation.tree(2), nav_tree::defaults(2));

    // An empty or missing password keeps the digest; a level outside the
    // table keeps the level; a locale that is no language id is refused.
    EXPECT_TRUE(
        apply("<security><config_password/></security><general><logging level=\"loud\"/>"
              "<locale>../../../var/lib/korvelandine/korvelandine</locale></general>"));
    v = c.values();
    // An empty password element keeps the stored digest.
    EXPECT_EQ(v->security.config_password, "5eb65d433a752f20d1da4eb86c784c8a");
    EXPECT_EQ(v->general.logging_level, 4);
    // The locale stays the empty value the earlier update gave it. The document as a whole still
    // applies, since apply returned true.
    EXPECT_EQ(v->general.locale, "");
    EXPECT_TRUE(apply("<general><locale>fr_FR</locale></general>"));
    EXPECT_EQ(c.values()->general.locale, "fr_FR");

    configuration back;
    back.load(true);
    // A new instance reads the digest and locale from the file, so both were saved and not only
    // kept in memory.
    EXPECT_EQ(back.values()->security.config_password, "5eb65d433a752f20d1da4eb86c784c8a");
    EXPECT_EQ(back.values()->general.locale, "fr_FR");

    // What a client is shown holds no digest; posting it back keeps the password.
    TiXmlDocument shown;
    // With false, to_document builds the view a client is shown.
    c.to_document(shown, false);
    // The "x" default would show if the element were missing. The element is present and empty.
    EXPECT_EQ(xml_get_text(xml_find_element(&shown, "configuration/security/config_password"), "x", false), "");
    EXPECT_EQ(xml_to_string(shown, true).find("5ebe2294"), std::string::npos);
    // Posting the view back unchanged sends an empty password, which keeps the digest.
    EXPECT_TRUE(c.apply_update(shown));
    EXPECT_EQ(c.values()->security.config_password, "5eb65d433a752f20d1da4eb86c784c8a");
}

// Each text and list an update sets has a bound that fits its use; a
// document that would set one beyond it changes nothing at all, and says
// which setting it was.
TEST_F(ConfigurationUpdate, ValuesBeyondTheirBoundChangeNothing) {
    configuration c;
    c.load(true);
    // Joins n copies of the text with the separator between them. repeat("a", 3, ";") gives
    // "a;a;a".
    auto repeat = [](const std::string& text, std::size_t n, const std::string& separator = std::string()) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += (i ? separator : std::string()) + text;
        return out;
    };
    // A document with these texts at these paths.
    auto document = [](std::initializer_list<std::pair<std::string, std::string>> values) {
        auto doc = std::make_unique<TiXmlDocument>();
        doc->LinkEndChild(new TiXmlElement("configuration"));
        for (const auto& [path, text] : values) xml_set_text(doc->RootElement(), path, text);
        return doc;
    };
    // One setting's bound, given as a value just inside it, a value just beyond it, and part of
    // the sentence expected when it is refused.
    struct row {
        std::string path;
        std::string within;  // taken
        std::string beyond;  // refused with `why`
        std::string why;
    };
    const std::string e_acute = "\xc3\xa9";  // two bytes, one character
    // Some bounds count characters and some count bytes. 63 é (126 bytes) fits friendly_name,
    // while 64 do not, and 128 é fits config_username. The host name of three 63-byte labels,
    // three dots and 61 bytes makes 253. The Sonos URL is 7 + 2042 = 2049 bytes. The port entry
    // after "8080;" is 33 bytes. The 64 é of mute_prefixes form one entry, not 64.
    const std::vector<row> table{
        {"general/friendly_name", repeat(e_acute, 63), repeat(e_acute, 64), "is longer than 63 characters"},
        {"general/friendly_name", repeat("x", 63), repeat("x", 1 << 20), "is longer than 63 characters"},
        {"general/locale", "de_DE", repeat("a", 65), "is longer than 64 bytes"},
        {"general/moviedb_lang", "fr", repeat("a", 65), "is longer than 64 bytes"},
        {"network/forced_local_ip", repeat(repeat("h", 63), 3, ".") + "." + repeat("h", 61),
         repeat(repeat("h", 63), 3, ".") + "." + repeat("h", 62), "is longer than 253 bytes"},
        {"security/config_username", repeat(e_acute, 128), repeat("u", 129), "is longer than 128 characters"},
        {"security/browsing_username", "kid", repeat("u", 129), "is longer than 128 characters"},
        {"security/config_password", repeat("p", 1024), repeat("p", 1025), "is longer than 1024 bytes"},
        {"player/uid", repeat("i", 255), repeat("i", 256), "is longer than 255 bytes"},
        {"player/sonos_url", "http://10.0.0.9:5005", "http://" + repeat("s", 2042), "is longer than 2048 bytes"},
        {"security/upnp_allowed_ips", repeat("10.0.0.1", 256, ";"), repeat("10.0.0.1", 257, ";"),
         "holds more than 256 entries"},
        {"security/config_allowed_ips", "subnet;10.0.0.*", "subnet;" + repeat("1", 65),
         "An entry of the setting security/config_allowed_ips is longer than 64 bytes"},
        {"security/browsing_allowed_ips", "*", repeat("*", 257, ";"), "holds more than 256 entries"},
        {"network/http_config_ports", "8080;9000-9999", "8080;" + repeat("9", 33), "is longer than 32 bytes"},
        {"general/ignored_paths", repeat("d", 4096), repeat("d", 4097), "is longer than 4096 bytes"},
        {"general/ignored_files", "*.tmp", repeat("f", 256), "is longer than 255 bytes"},
        {"general/search_video_filename_cleanup", "(HD)", repeat("w", 256), "is longer than 255 characters"},
        {"navigation/mute_prefixes", repeat(e_acute, 64), repeat("Die", 65, ";"), "holds more than 64 entries"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.path + " " + r.beyond.substr(0, 20));
        // scan_time 9 travels with the value beyond the bound. That it is still 3 at the end shows
        // the whole document was refused.
        auto doc = document({{"general/scan_time", "9"}, {r.path, r.beyond}});
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        const auto before = c.values();
        // update_refusal predicts the refusal without applying anything. Its sentence must name
        // the same setting.
        EXPECT_NE(c.update_refusal(doc->RootElement()).sentence.find(r.path), std::string::npos);
        config_refusal refused;
        EXPECT_FALSE(c.apply_update(*doc, &refused));
        EXPECT_NE(refused.sentence.find(r.path), std::string::npos) << refused.sentence;
        EXPECT_NE(refused.sentence.find(r.why), std::string::npos) << refused.sentence;
        EXPECT_EQ(c.values(), before);  // nothing published
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);

        // The value inside the bound is sent alone and must be applied, with an empty refusal.
        doc = document({{r.path, r.within}});
        EXPECT_EQ(c.update_refusal(doc->RootElement()).sentence, "");
        refused = config_refusal();
        EXPECT_TRUE(c.apply_update(*doc, &refused));
        EXPECT_EQ(refused.sentence, "");
    }
    EXPECT_EQ(c.values()->general.scan_time, 3);
    // The name is the last friendly_name value inside its bound, 63 x, and 256 UPnP entries were
    // taken.
    EXPECT_EQ(c.values()->general.friendly_name, repeat("x", 63));
    EXPECT_EQ(c.values()->security.upnp_allowed_ips.size(), 256u);

    // A stored value beyond a bound (an older file) is no change when a page
    // posts it back with its other settings.
    ASSERT_TRUE(c.update([&](config_values& v) { v.general.friendly_name = repeat("n", 100); }));
    TiXmlDocument shown;
    // The page's view is posted back with only scan_time changed. Bounds apply to values that
    // change, so the long name does not block it.
    c.to_document(shown, false);
    TiXmlElement* scan_time = xml_find_element(shown.RootElement(), "general/scan_time");
    ASSERT_NE(scan_time, nullptr);
    // Clear removes the old text child before the new text is linked.
    scan_time->Clear();
    scan_time->LinkEndChild(new TiXmlText("9"));
    EXPECT_TRUE(c.apply_update(shown));
    EXPECT_EQ(c.values()->general.scan_time, 9);
    EXPECT_EQ(c.values()->general.friendly_name, repeat("n", 100));
}

// A number outside its range, or a port entry that names no port, is
// refused as a value beyond its bound is: nothing of the document is
// applied, and the sentence names the setting and what it takes.
TEST_F(ConfigurationUpdate, NumbersOutsideTheirRangeChangeNothing) {
    configuration c;
    c.load(true);
    struct row {
        const char* path;
        std::string posted;
        const char* why;  // "" when taken
    };
    // The start of the hour refusal. The posted text follows in quotes.
    const char* hour = "The setting general/scan_time takes a whole number from 0 to 23, not ";
    // The middle of the port refusal, after the quoted entry.
    const char* port = " of the setting network/http_config_ports is not a port from 1 to 65535 or a range of them";
    // Blanks around an hour are taken. Trailing letters, negative numbers and a number too large
    // for any integer are refused. Port entries take 1 to 65535 or a rising range, with blanks
    // allowed. 0, 65536, a reversed or open range, two dashes and words are refused.
    const std::vector<row> table{
        {"general/scan_time", "0", ""},
        {"general/scan_time", "23", ""},
        {"general/scan_time", " 7 ", ""},
        {"general/scan_time", "99", hour},
        {"general/scan_time", "24", hour},
        {"general/scan_time", "-1", hour},
        {"general/scan_time", "abc", hour},
        {"general/scan_time", "5x", hour},
        {"general/scan_time", "99999999999999999999", hour},
        {"network/http_config_ports", "80;8000;9000-9999", ""},
        {"network/http_config_ports", "1;65535; 8080 - 8090 ", ""},
        {"network/http_config_ports", "80;0", port},
        {"network/http_config_ports", "65536", port},
        {"network/http_config_ports", "9999-9000", port},
        {"network/http_config_ports", "9000-", port},
        {"network/http_config_ports", "80-90-100", port},
        {"network/http_config_ports", "http", port},
    };
    for (const row& r : table) {
        SCOPED_TRACE(std::string(r.path) + " " + r.posted);
        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlElement("configuration"));
        xml_set_text(doc.RootElement(), r.path, r.posted);
        // The name carries the posted text so that an applied row can be recognised afterwards.
        xml_set_text(doc.RootElement(), "general/friendly_name", "Posted with " + r.posted);
        const auto before = c.values();
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        const std::string predicted = c.update_refusal(doc.RootElement()).sentence;
        config_refusal refused;
        const bool applied = c.apply_update(doc, &refused);
        // The predicted sentence must match the one the real update gives, including the empty
        // sentence when it is taken.
        EXPECT_EQ(predicted, refused.sentence);
        if (*r.why == '\0') {
            EXPECT_TRUE(applied) << refused.sentence;
            EXPECT_EQ(c.values()->general.friendly_name, "Posted with " + r.posted);
            continue;
        }
        EXPECT_FALSE(applied);
        EXPECT_NE(refused.sentence.find(r.why), std::string::npos) << refused.sentence;
        EXPECT_EQ(c.values(), before);
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);
    }
    // The last hour taken, " 7 ", is stored as 7.
    EXPECT_EQ(c.values()->general.scan_time, 7);
    // Port entries are stored as posted, blanks included. The blanks are ignored only when the
    // entry is checked.
    EXPECT_EQ(c.values()->network.http_config_ports, (string_list{"1", "65535", " 8080 - 8090 "}));
    // The sentence quotes what was posted: the hour, or the entry that is no port.
    const auto refusal = [&](const char* path, const std::string& posted) {
        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlElement("configuration"));
        xml_set_text(doc.RootElement(), path, posted);
        return c.update_refusal(doc.RootElement()).sentence;
    };
    EXPECT_EQ(refusal("general/scan_time", "99"),
              "The setting general/scan_time takes a whole number from 0 to 23, not \"99\"");
    EXPECT_EQ(refusal("network/http_config_ports", "80;99999;8080"),
              "The entry \"99999\" of the setting network/http_config_ports is not a port from 1 to 65535 or a "
              "range of them such as 9000-9999");
    // A control character in the quoted entry is shown as "?", so the newline appears as x?y.
    EXPECT_EQ(refusal("network/http_config_ports", "80;x\ny"),
              "The entry \"x?y\" of the setting network/http_config_ports is not a port from 1 to 65535 or a range "
              "of them such as 9000-9999");
    // A long posted text is quoted as its first 40 characters followed by "...".
    EXPECT_EQ(
        refusal("general/scan_time", std::string(100, '9')),
        "The setting general/scan_time takes a whole number from 0 to 23, not \"" + std::string(40, '9') + "...\"");

    // Missing: the hour stays (an empty one is refused: below). A stored
    // hour outside the range (a hand-edited file) posted back unchanged is
    // no change.
    TiXmlDocument missing;
    ASSERT_TRUE(
        xml_parse_text(missing, "<configuration><general><friendly_name>x</friendly_name></general></configuration>"));
    EXPECT_TRUE(c.apply_update(missing));
    // With no scan_time element, the hour stays at 7.
    EXPECT_EQ(c.values()->general.scan_time, 7);
    // update does not range-check, so 99 is stored as a hand-edited file could hold it.
    ASSERT_TRUE(c.update([](config_values& v) { v.general.scan_time = 99; }));
    TiXmlDocument shown;
    c.to_document(shown, false);
    // Posting the page's view unchanged leaves the hour as it is, so no refusal is predicted and
    // 99 stays.
    EXPECT_EQ(c.update_refusal(shown.RootElement()).sentence, "");
    EXPECT_TRUE(c.apply_update(shown));
    EXPECT_EQ(c.values()->general.scan_time, 99);
}

// The hour of the daily scan, the control ports and the addresses allowed
// to administer cannot be left empty: an update that empties one is refused
// whole (the page says so under the field, never "Saved." while the file
// keeps another value). A missing element keeps the value; the other
// address lists still become "subnet" when emptied.
TEST_F(ConfigurationUpdate, EmptiedValuesTheServerNeedsAreRefused) {
    configuration c;
    c.load(true);
    // Non-default values set first, so that a refused emptying is told apart from a fallback.
    ASSERT_TRUE(c.update([](config_values& v) {
        v.general.scan_time = 4;
        v.network.http_config_ports = {"8123"};
        v.security.config_allowed_ips = {"subnet", "10.0.0.*"};
    }));
    struct row {
        const char* path;
        const char* posted;
    };
    // A value left empty, blank, or made only of separators and blanks counts as empty.
    const std::vector<row> table{
        {"general/scan_time", ""},           {"general/scan_time", "  "},
        {"network/http_config_ports", ""},   {"network/http_config_ports", " ; ;"},
        {"security/config_allowed_ips", ""}, {"security/config_allowed_ips", " ;"},
    };
    for (const row& r : table) {
        SCOPED_TRACE(std::string(r.path) + " \"" + r.posted + "\"");
        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlElement("configuration"));
        // The name travels with the emptied value, so a refusal of the whole document shows in the
        // unchanged values.
        xml_set_text(doc.RootElement(), "general/friendly_name", "Not applied");
        xml_set_text(doc.RootElement(), r.path, r.posted);
        const auto before = c.values();
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        // reason is a fixed code, and settings lists the one path, alongside the readable
        // sentence.
        EXPECT_EQ(c.update_refusal(doc.RootElement()).reason, "value_needed");
        config_refusal refused;
        EXPECT_FALSE(c.apply_update(doc, &refused));
        EXPECT_EQ(refused.sentence, std::string("The setting ") + r.path + " cannot be left empty");
        EXPECT_EQ(refused.reason, "value_needed");
        EXPECT_EQ(refused.settings, std::vector<std::string>{r.path});
        EXPECT_EQ(c.values(), before);
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);
    }
    // Missing: kept; another address list emptied: "subnet".
    TiXmlDocument other;
    // An emptied UPnP list is filled with "subnet" instead of being refused.
    ASSERT_TRUE(xml_parse_text(other, "<configuration><security><upnp_allowed_ips/></security></configuration>"));
    EXPECT_TRUE(c.apply_update(other));
    const auto v = c.values();
    EXPECT_EQ(v->security.upnp_allowed_ips, string_list{"subnet"});
    EXPECT_EQ(v->general.scan_time, 4);
    EXPECT_EQ(v->network.http_config_ports, string_list{"8123"});
    EXPECT_EQ(v->security.config_allowed_ips, (string_list{"subnet", "10.0.0.*"}));
}

// An update after which a password area asks for a password with no user
// name or no password stored would let nobody in, the owner included: it
// is refused whole, and the sentence names what to fill in.
TEST_F(ConfigurationUpdate, PasswordAreasNobodyCouldEnterAreRefused) {
    // The sentence parts. The rows join them to predict which missing items each refusal names.
    const std::string admin = "The administration asks for a password: fill in ";
    const std::string library = "The library asks for a password: fill in ";
    const std::string name = "a user name (security/config_username)";
    const std::string word = "a password (security/config_password)";
    const std::string kid = "a user name (security/browsing_username)";
    const std::string kid_word = "a password (security/browsing_password)";
    struct row {
        // Security elements written to the file before the load, standing for a hand-written file.
        std::string stored;  // security elements stored first (a hand-written file)
        std::string posted;  // security elements posted
        std::string why;     // "" when taken
    };
    // Protection needs both a name and a password, and the refusal names whatever is missing. A
    // password already stored counts, so posting an empty one keeps it. An emptied user name is
    // missing, so it is refused. Turning protection off is always taken.
    const std::vector<row> table{
        {"", "<config_protected>1</config_protected>", admin + name + " and " + word + ", or let it ask for none"},
        {"", "<config_protected>1</config_protected><config_username>me</config_username>", admin + word},
        {"", "<config_protected>1</config_protected><config_password>pw</config_password>", admin + name},
        {"",
         "<config_protected>1</config_protected><config_username>me</config_username><config_password>pw</"
         "config_password>",
         ""},
        // Stored before: what is kept counts.
        {"<config_username>me</config_username><config_password>0123456789abcdef0123456789abcdef</config_password>",
         "<config_protected>1</config_protected><config_password/>", ""},
        {"<config_protected>1</config_protected><config_username>me</config_username>"
         "<config_password>0123456789abcdef0123456789abcdef</config_password>",
         "<config_username/>", admin + name},
        {"", "<browsing_protected>always</browsing_protected>", library + kid + " and " + kid_word},
        {"", "<browsing_protected>outside</browsing_protected><browsing_password>pw</browsing_password>",
         library + kid},
        {"", "<browsing_protected>always</browsing_protected><browsing_username>kid</browsing_username>",
         library + kid_word},
        {"", "<browsing_protected>never</browsing_protected>", ""},
        {"",
         "<browsing_protected>always</browsing_protected><browsing_username>kid</browsing_username>"
         "<browsing_password>pw</browsing_password>",
         ""},
        // Asking for none again always goes.
        {"<config_protected>1</config_protected><browsing_protected>always</browsing_protected>",
         "<config_protected>0</config_protected><browsing_protected>never</browsing_protected>", ""},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.stored + " | " + r.posted);
        // Each row starts from its own file and a new configuration, so rows do not depend on one
        // another.
        write_config("<security>" + r.stored + "</security>");
        configuration c;
        c.load(true);
        const auto before = c.values();
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        TiXmlDocument doc;
        ASSERT_TRUE(xml_parse_text(doc, "<configuration><general><scan_time>9</scan_time></general><security>" +
                                            r.posted + "</security></configuration>"));
        // Only the start is compared, since the sentence may go on after it. For a taken row the
        // prefix is empty, so anything matches.
        EXPECT_EQ(c.update_refusal(doc.RootElement()).sentence.substr(0, r.why.size()), r.why);
        config_refusal refused;
        const bool applied = c.apply_update(doc, &refused);
        if (r.why.empty()) {
            EXPECT_TRUE(applied) << refused.sentence;
            EXPECT_EQ(c.values()->general.scan_time, 9);
            continue;
        }
        EXPECT_FALSE(applied);
        EXPECT_EQ(refused.sentence.substr(0, r.why.size()), r.why);
        EXPECT_EQ(c.values(), before);
        // 3 is the default hour, so the 9 posted with the refused row was not applied.
        EXPECT_EQ(c.values()->general.scan_time, 3);
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);
    }
}

// The three lists of allowed addresses take only entries the access rules
// read (any other would admit nobody: in the administration's list the
// owner included); the forced address is an IPv4 address or a host name.
// A document with one value of neither form changes nothing, and says
// which value it was.
TEST_F(ConfigurationUpdate, AddressListsAndTheForcedAddressTakeOnlyTheirForms) {
    configuration c;
    c.load(true);
    const std::string admin = "security/config_allowed_ips";
    const std::string forced = "network/forced_local_ip";
    struct row {
        std::string path;
        std::string posted;
        // nullptr marks a refused row, which names `named`. Otherwise this is the text expected in
        // the saved file.
        const char* stored;  // as the file then holds it; nullptr: refused, naming `named`
        std::string named = std::string();
    };
    // The lists take *, localhost or subnet in any case, or four dot-separated parts, each 0 to
    // 255 or *. CIDR masks and words are refused, and the first bad entry is the one named. The
    // forced address takes a dotted IPv4 address or a host name of letters, digits and hyphens. An
    // empty value is taken.
    const std::vector<row> table{
        {admin, "not-an-ip;300.1.1.1", nullptr, "not-an-ip"},
        {admin, "10.0.0.1;300.1.1.1", nullptr, "300.1.1.1"},
        {admin, "subnet;192.168..1", nullptr, "192.168..1"},
        {admin, "10.*.*", nullptr, "10.*.*"},
        {admin, "10.0.0.1.5", nullptr, "10.0.0.1.5"},
        {admin, "1x.0.0.1", nullptr, "1x.0.0.1"},
        {admin, "10.0.0.-1", nullptr, "10.0.0.-1"},
        {admin, "local host", nullptr, "local host"},
        {"security/upnp_allowed_ips", "192.168.1.0/24", nullptr, "192.168.1.0/24"},
        {"security/browsing_allowed_ips", "everyone", nullptr, "everyone"},
        {admin, "*;LOCALHOST;Subnet;192.168.1.*;*.*.*.*;0.0.0.255", "*;LOCALHOST;Subnet;192.168.1.*;*.*.*.*;0.0.0.255"},
        // Blanks around entries are not part of them; blank entries are none,
        // and a list of none is "subnet".
        {admin, " 10.0.0.1 ;; \t;subnet", "10.0.0.1;subnet"},
        {"security/browsing_allowed_ips", " ; ", "subnet"},
        {forced, "999.999.1.1", nullptr, "999.999.1.1"},
        {forced, "1.2.3", nullptr, "1.2.3"},
        {forced, "-nas", nullptr, "-nas"},
        {forced, "nas_1", nullptr, "nas_1"},
        {forced, "nas..local", nullptr, "nas..local"},
        {forced, "http://nas", nullptr, "http://nas"},
        {forced, "10.0.0.5", "10.0.0.5"},
        {forced, "nas-2.local", "nas-2.local"},
        {forced, "", ""},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.path + " " + r.posted);
        TiXmlDocument doc;
        doc.LinkEndChild(new TiXmlElement("configuration"));
        // scan_time 9 travels with each row, so a refusal shows as the whole document left
        // unapplied.
        xml_set_text(doc.RootElement(), "general/scan_time", "9");
        xml_set_text(doc.RootElement(), r.path, r.posted);
        const auto before = c.values();
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        config_refusal refused;
        const bool applied = c.apply_update(doc, &refused);
        if (r.stored != nullptr) {
            EXPECT_TRUE(applied) << refused.sentence;
            TiXmlDocument saved;
            // The saved file is read back so the stored form is checked. Entries keep the case
            // they were posted in.
            ASSERT_TRUE(xml_load_file(saved, config_path()));
            EXPECT_EQ(xml_get_text(xml_find_element(saved.RootElement(), r.path), "?", false), r.stored);
            continue;
        }
        EXPECT_FALSE(applied);
        // The forced address gets a whole-value sentence. List entries get a sentence that names
        // the entry and the forms the lists accept.
        const std::string sentence = r.path == forced
                                         ? "The setting " + forced +
                                               " takes an IPv4 address (such as "
                                               "192.168.1.10) or a host name, not \"" +
                                               r.named + "\""
                                         : "The entry \"" + r.named + "\" of the setting " + r.path +
                                               " is not an address form the server reads: *, localhost, subnet or "
                                               "four numbers from 0 to 255 or * separated by dots, such as "
                                               "192.168.1.*";
        EXPECT_EQ(refused.sentence, sentence);
        EXPECT_EQ(refused.settings, std::vector<std::string>{r.path});
        // refused.values names the offending text and the form it lacked, as key and value pairs.
        const std::vector<std::pair<std::string, std::string>> values =
            r.path == forced ? decltype(values){{"value", r.named}, {"form", "host"}}
                             : decltype(values){{"entry", r.named}, {"form", "address"}};
        EXPECT_EQ(refused.values, values);
        EXPECT_EQ(refused.reason, r.path == forced ? "text_form" : "entry_form");
        EXPECT_EQ(c.values(), before);
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);
    }
    EXPECT_EQ(c.values()->general.scan_time, 9);

    // A stored entry of no form (a hand-edited file) posted back unchanged
    // is no change.
    ASSERT_TRUE(c.update([](config_values& v) { v.security.upnp_allowed_ips = {"subnet", "oops"}; }));
    TiXmlDocument shown;
    c.to_document(shown, false);
    // Posted back unchanged, the unreadable entry is no change and is taken.
    EXPECT_TRUE(c.apply_update(shown));
    EXPECT_EQ(c.values()->security.upnp_allowed_ips, (string_list{"subnet", "oops"}));
}

// An update after which the administration would no longer admit the
// address that sends it is refused: the list is judged as it would be
// stored by the sender's own check.
TEST_F(ConfigurationUpdate, AnUpdateThatShutsOutItsSenderIsRefused) {
    configuration c;
    c.load(true);
    std::vector<string_list> asked;
    // The sender gives the address and a check that says whether a list would admit it. This check
    // admits any list holding "subnet" or "10.1.2.*" and records each list it is asked about.
    update_sender sender;
    sender.address = "10.1.2.3";
    sender.admitted = [&](const string_list& allowed) {
        asked.push_back(allowed);
        return std::find(allowed.begin(), allowed.end(), "subnet") != allowed.end() ||
               std::find(allowed.begin(), allowed.end(), "10.1.2.*") != allowed.end();
    };
    struct row {
        std::string posted;  // the security elements
        bool taken;
        string_list judged;  // the list the sender's check was asked about
    };
    // The localhost row is refused because the test's check admits only those two entries.
    // Changing the browsing list still asks about the administration's list, here the stored
    // "subnet".
    const std::vector<row> table{
        {"<config_allowed_ips>10.9.9.9</config_allowed_ips>", false, {"10.9.9.9"}},
        {"<config_allowed_ips>localhost;10.1.3.*</config_allowed_ips>", false, {"localhost", "10.1.3.*"}},
        {"<config_allowed_ips>10.9.9.9;10.1.2.*</config_allowed_ips>", true, {"10.9.9.9", "10.1.2.*"}},
        // (An emptied list is refused before the sender's check:
        // EmptiedValuesTheServerNeedsAreRefused.)
        // Another list may leave the sender out: it is not the administration's.
        {"<browsing_allowed_ips>10.9.9.9</browsing_allowed_ips>", true, {"subnet"}},
    };
    for (const row& r : table) {
        SCOPED_TRACE(r.posted);
        TiXmlDocument doc;
        ASSERT_TRUE(xml_parse_text(doc, "<configuration><general><scan_time>9</scan_time></general><security>" +
                                            r.posted + "</security></configuration>"));
        const auto before = c.values();
        const std::string file_before = kr_test::temp_folder::read_file(config_path());
        asked.clear();
        // Both the prediction and the update call the sender's check once each. That is why asked
        // holds the judged list twice.
        EXPECT_EQ(c.update_refusal(doc.RootElement(), &sender).empty(), r.taken);
        config_refusal refused;
        EXPECT_EQ(c.apply_update(doc, &refused, &sender), r.taken) << refused.sentence;
        EXPECT_EQ(asked, (std::vector<string_list>{r.judged, r.judged}));
        if (r.taken) {
            EXPECT_EQ(c.values()->general.scan_time, 9);
            // After a taken row the hour and the administration list are restored, so the next row
            // starts from the same state.
            ASSERT_TRUE(c.update([](config_values& v) {
                v.general.scan_time = 3;
                v.security.config_allowed_ips = {"subnet"};
            }));
            continue;
        }
        EXPECT_EQ(refused.sentence,
                  "The setting security/config_allowed_ips would leave out 10.1.2.3, the address this change comes "
                  "from: the administration could no longer be reached from there");
        EXPECT_EQ(refused.reason, "self_excluded");
        EXPECT_EQ(refused.settings, std::vector<std::string>{"security/config_allowed_ips"});
        EXPECT_EQ(refused.values, (std::vector<std::pair<std::string, std::string>>{{"address", "10.1.2.3"}}));
        EXPECT_EQ(c.values(), before);
        EXPECT_EQ(kr_test::temp_folder::read_file(config_path()), file_before);
    }

    // An entry of no form is refused as such, before the sender is asked.
    TiXmlDocument typo;
    ASSERT_TRUE(xml_parse_text(
        typo,
        "<configuration><security><config_allowed_ips>not-an-ip</config_allowed_ips></security></configuration>"));
    asked.clear();
    // The form check runs first, so the sender's check is never called for a list holding an
    // unreadable entry.
    EXPECT_EQ(c.update_refusal(typo.RootElement(), &sender).reason, "entry_form");
    EXPECT_TRUE(asked.empty());
}

// A file whose access list holds an entry of no form keeps it (the file is
// the owner's, and such an entry admits nobody), and the log names it, so
// that it can be mended; a list left with no entry that reads says that it
// admits this computer alone. The server names them again once its own
// log is open.
TEST_F(ConfigurationFile, AnAddressEntryOfNoFormIsKeptAndNamedInTheLog) {
    write_config(
        "<security><config_allowed_ips>not-an-ip;subnet</config_allowed_ips>"
        "<browsing_allowed_ips>10.99.O.2</browsing_allowed_ips></security>");
    // Collects log lines at warning level so that messages can be counted by their text.
    kr_test::log_file log(log_warn);
    configuration c;
    c.load_from(config_path(), true);
    // The unreadable entry stays in the list as the file holds it.
    EXPECT_EQ(c.values()->security.config_allowed_ips, (string_list{"not-an-ip", "subnet"}));
    EXPECT_EQ(log.count("The entry \"not-an-ip\" of the setting security/config_allowed_ips is not an address form "
                        "the server reads"),
              1);
    EXPECT_EQ(log.count("The entry \"10.99.O.2\" of the setting security/browsing_allowed_ips is not an address "
                        "form the server reads"),
              1);
    // The browsing list's only entry has a letter where a digit should be, so no entry of that
    // list reads. The administration list still has "subnet", so it gets no such line.
    const std::string alone =
        "The setting security/browsing_allowed_ips has no entry the server can read: it admits this computer alone "
        "until it is mended";
    EXPECT_EQ(log.count(alone), 1);
    // Three lines mention security/: two for the unreadable entries and one for the list left with
    // none.
    EXPECT_EQ(log.count("security/"), 3);
    c.warn_of_unread_addresses();
    // Warning again repeats the same three lines.
    EXPECT_EQ(log.count("security/"), 6);
    EXPECT_EQ(log.count(alone), 2);
}

class ConfigurationFirstRun : public kr_test::temp_folder_test {};

// A first run loads without defaults, then completes them. The default name gains the host name
// and the player uid takes the uuid. The result is saved, and every plugin library runs its
// first-run step once.
TEST_F(ConfigurationFirstRun, CompletesDefaultsAndRunsEachPluginOnce) {
    const std::string plugins = tmp.file("install/plugins/");
    ASSERT_TRUE(create_folder(plugins));
    for (const char* name : {"test_plugin.so", "no_exports_plugin.so"}) {
        // The test plugins come from a folder fixed when the tests are built.
        std::filesystem::copy_file(std::string(KR_TEST_PLUGIN_DIR) + name, plugins + name);
    }
    // A text file and a fake library stand beside the real plugins. The log expectation below
    // shows they add nothing.
    tmp.write_file("install/plugins/readme.txt", "not a library");
    tmp.write_file("install/plugins/broken.so", "not a library either");
    // The test plugin writes its calls to the file this environment variable names.
    const std::string log = tmp.file("plugin.log");
    ::setenv("KR_TEST_PLUGIN_LOG", log.c_str(), 1);

    configuration c;
    c.set_install_folder_override(tmp.file("install"));
    // With false the loaded name is empty, as the next line checks. The default name comes only
    // from complete_defaults.
    c.load(false);
    EXPECT_EQ(c.values()->general.friendly_name, "");
    EXPECT_TRUE(c.complete_defaults());
    ::unsetenv("KR_TEST_PLUGIN_LOG");

    // The log holds exactly one create, first_run and release sequence. The other entries in the
    // plugins folder add no line and do not make completion fail.
    EXPECT_EQ(temp_folder::read_file(log), "create 0 none\nfirst_run\nrelease\n");
    auto v = c.values();
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the name
    // always ends in a zero byte.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
    // The default name is the program name, followed by " @ " and the host name when the host name
    // is not empty.
    EXPECT_EQ(v->general.friendly_name, std::string("Korvelandine") + (host[0] ? std::string(" @ ") + host : ""));
    EXPECT_EQ(v->player.uid, v->general.uuid);
    configuration back;
    back.load(true);
    // A new instance reads the completed uid and name, so completion also saved the file.
    EXPECT_EQ(back.values()->player.uid, v->general.uuid);
    EXPECT_EQ(back.values()->general.friendly_name, v->general.friendly_name);
}

}  // namespace
