// The playlist files of the playlists folder: listing (byte order, exact
// extension), reading, renaming (never over another playlist, nothing lost
// when it fails), deleting, and names from requests that could leave the
// folder refused by every operation.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "provider/playlist_files.h"
#include "sdk/configuration.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::string_literals;
using kr_test::temp_folder;

class PlaylistFiles : public kr_test::temp_folder_test {
protected:
    std::string folder() const { return configuration::instance().playlists_folder(); }
    std::string write(const std::string& file, const std::string& text) {
        return tmp.write_file("korvelandine/playlists/" + file, text);
    }
    static std::string m3u(const std::string& path) { return "#EXTM3U\r\n\r\n#EXTINF:10,A-T\r\n" + path + "\r\n\r\n"; }
    bool exists(const std::string& file) const {
        struct stat st {};
        return ::stat((folder() + file).c_str(), &st) == 0;
    }
};

TEST_F(PlaylistFiles, ListedInByteOrderWithTheExactExtension) {
    EXPECT_TRUE(list_playlists().empty());  // no folder yet
    write("b.m3u", m3u("/m/b.mp3"));
    write("A.m3u", m3u("/m/a.mp3"));
    write("c.M3U", m3u("/m/c.mp3"));
    write("notes.txt", "x");
    write("folder.m3u/inner.m3u", m3u("/m/x.mp3"));  // a folder named like a playlist
    EXPECT_EQ(list_playlists(), (string_list{"A", "b"}));

    playlist p;
    ASSERT_TRUE(load_playlist("A", p));
    EXPECT_EQ(p.name, "A");
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].path, "/m/a.mp3");
    EXPECT_FALSE(load_playlist("c", p));  // its extension is not ".m3u"
    EXPECT_FALSE(load_playlist("missing", p));
    EXPECT_EQ(playlist_file_path("A"), folder() + "A.m3u");
}

TEST_F(PlaylistFiles, RenameMovesTheFileAndNeverReplacesAnother) {
    const std::string party = m3u("/m/party.mp3");
    const std::string road = m3u("/m/road.mp3");
    write("Party.m3u", party);
    write("Road trip.m3u", road);

    // A playlist of the new name exists: refused, both kept as they were.
    EXPECT_FALSE(rename_playlist("Party", "Road trip"));
    EXPECT_EQ(temp_folder::read_file(folder() + "Party.m3u"), party);
    EXPECT_EQ(temp_folder::read_file(folder() + "Road trip.m3u"), road);

    ASSERT_TRUE(rename_playlist("Party", "Caf\xC3\xA9 night"));
    EXPECT_FALSE(exists("Party.m3u"));
    EXPECT_EQ(temp_folder::read_file(folder() + "Caf\xC3\xA9 night.m3u"), party);  // the file itself, unchanged
    EXPECT_EQ(list_playlists(), (string_list{"Caf\xC3\xA9 night", "Road trip"}));

    EXPECT_TRUE(rename_playlist("Road trip", "Road trip"));  // same name: nothing to do
    EXPECT_EQ(temp_folder::read_file(folder() + "Road trip.m3u"), road);

    // From a name without file: false and nothing on disk changes.
    EXPECT_FALSE(rename_playlist("Gone", "New"));
    EXPECT_FALSE(exists("New.m3u"));
    EXPECT_EQ(list_playlists(), (string_list{"Caf\xC3\xA9 night", "Road trip"}));
}

TEST_F(PlaylistFiles, DeleteRemovesTheFileAndAMissingOneIsNoError) {
    write("Party.m3u", m3u("/m/party.mp3"));
    EXPECT_TRUE(delete_playlist("Party"));
    EXPECT_FALSE(exists("Party.m3u"));
    EXPECT_TRUE(delete_playlist("Party"));
    EXPECT_TRUE(delete_playlist("Never there"));
}

TEST_F(PlaylistFiles, NamesThatCouldLeaveTheFolderAreRefused) {
    // Files outside the playlists folder that a bad name would reach.
    const std::string outside = tmp.write_file("korvelandine/secret.m3u", m3u("/m/secret.mp3"));
    const std::string victim = tmp.write_file("korvelandine/victim", "keep me");
    write("Good.m3u", m3u("/m/good.mp3"));
    const std::vector<std::string> bad = {
        "",
        ".",
        "..",
        "../secret",
        "sub/x",
        "/etc/passwd",
        "..\\secret",
        "a\\b",
        "x..y",
        "../victim\0"s,
        "line\nbreak",
        "tab\tname",
        "del\x7f",
        "\xFF\xFE"
        "bad",
        std::string(252, 'a'),
    };
    for (const std::string& name : bad) {
        SCOPED_TRACE(name);
        playlist p;
        EXPECT_EQ(playlist_file_path(name), "");
        EXPECT_FALSE(load_playlist(name, p));
        EXPECT_FALSE(delete_playlist(name));
        EXPECT_FALSE(rename_playlist(name, "Moved"));
        EXPECT_FALSE(rename_playlist("Good", name));
    }
    EXPECT_EQ(temp_folder::read_file(outside), m3u("/m/secret.mp3"));
    EXPECT_EQ(temp_folder::read_file(victim), "keep me");
    EXPECT_EQ(list_playlists(), (string_list{"Good"}));
    EXPECT_FALSE(exists("Moved.m3u"));
}

}  // namespace
