#pragma once
// A small generated media library for the tests of the media provider and
// the MediaServer: real files in a temporary folder, a media database
// seeded with their rows (as the crawler would store them), renderer
// profiles, playlists, and helpers to walk the navigation by titles.
//
// Media paths and shares:
//   path 1 "<tmp>/lib/" enabled: music share (no FOLDER), photo share
//          (FOLDER "Pictures"), video share (no FOLDER)
//   path 2 "<tmp>/lib2/" enabled: photo share (FOLDER "Pictures"), photo
//          share (no FOLDER)
//   path 3 "<tmp>/off/" disabled: music share holding "Hidden"/"Secret"
// Music (artist / album (date) / tracks by track number):
//   ABBA / Greatest Hits (1975-01-01) / SOS
//   ABBA / Arrival (1976-10-11) / When I Kissed (1), Dancing Queen (2)
//   The Beatles / Abbey Road (1969-09-26) / Come Together
//   Quote Band / It's Here (2001-01-01) / Quoted
//   "" / "" / Mystery
//   compilation Greatest Hits (1990-01-01): X Song (X, 1), Y Song (Y, 2)
// Each artist's tracks sit in a folder row "<tmp>/lib/music/<artist>".
// Photos: "Pictures" of path 1: folder 2020 (May 1 2020-05-01,
//   June 1 2020-06-01) with sub-folder sub (June 15 2020-06-15);
//   "Pictures" of path 2: Shared pic (2019-01-01); path 2's plain share:
//   Loose (2019-03-01).
// Videos (top rows of the video share): folder "A folder" with Movie A,
//   Movie B, and "notes.xyz" (a video row whose MIME type is unknown).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "library/media_database.h"
#include "library/sort_keys.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "tests/support/temp_folder.h"

namespace kr_test {

inline const char* const library_profiles = R"(<?xml version="1.0" encoding="UTF-8"?>
<profiles>
  <profile name="generic" default="true">
    <mime-type value="audio/mpeg"><extension>mp3</extension><dlna_org.pn>MP3</dlna_org.pn></mime-type>
    <mime-type value="image/jpeg"><extension>jpg</extension></mime-type>
    <mime-type value="image/png"><extension>png</extension></mime-type>
    <mime-type value="video/x-matroska"><extension>mkv</extension></mime-type>
    <mime-type value="text/xml"><extension>xml</extension></mime-type>
  </profile>
  <profile name="xbox"><detector field="User-Agent" value="Xbox"/></profile>
  <profile name="tv"><detector field="User-Agent" value="TestTV"/>
    <settings><navigation><photo>100</photo><music>200</music><video>300</video></navigation></settings>
  </profile>
</profiles>
)";

class library {
public:
    explicit library(temp_folder& tmp) : tmp_(tmp) {}

    // Writes the files and the rows; the database file is db_path().
    void build() {
        ASSERT_TRUE(load_profiles(tmp_.write_file("profiles.xml", library_profiles)));
        ASSERT_TRUE(db.open(db_path(), true, false));
        const std::string lib = tmp_.path() + "lib/";
        const std::string lib2 = tmp_.path() + "lib2/";
        const std::string off = tmp_.path() + "off/";

        media_path p1;
        p1.path = lib;
        p1.enabled = p1.visible = true;
        p1.shares = {share(2, ""), share(1, "Pictures"), share(3, "")};
        ASSERT_TRUE(db.save_media_path(p1, true));
        media_path p2;
        p2.path = lib2;
        p2.enabled = p2.visible = true;
        p2.shares = {share(1, "Pictures"), share(1, "")};
        ASSERT_TRUE(db.save_media_path(p2, true));
        media_path p3;
        p3.path = off;
        p3.enabled = false;
        p3.visible = true;
        p3.shares = {share(2, "")};
        ASSERT_TRUE(db.save_media_path(p3, true));
        music_share = p1.shares[0].id;
        photo_share = p1.shares[1].id;
        video_share = p1.shares[2].id;
        photo_share2 = p2.shares[0].id;
        loose_share = p2.shares[1].id;
        hidden_share = p3.shares[0].id;

        const int64_t abba = folder(lib + "music/ABBA", music_share, music_share);
        track(abba, lib + "music/ABBA/sos.mp3", "SOS", "ABBA", "Greatest Hits", "1975-01-01", 1);
        track(abba, lib + "music/ABBA/kissed.mp3", "When I Kissed", "ABBA", "Arrival", "1976-10-11", 1);
        track(abba, lib + "music/ABBA/queen.mp3", "Dancing Queen", "ABBA", "Arrival", "1976-10-11", 2);
        const int64_t beatles = folder(lib + "music/The Beatles", music_share, music_share);
        track(beatles, lib + "music/The Beatles/come.mp3", "Come Together", "The Beatles", "Abbey Road", "1969-09-26",
              1);
        const int64_t quote = folder(lib + "music/Quote Band", music_share, music_share);
        track(quote, lib + "music/Quote Band/q.mp3", "Quoted", "Quote Band", "It's Here", "2001-01-01", 1);
        const int64_t misc = folder(lib + "music/Misc", music_share, music_share);
        track(misc, lib + "music/Misc/mystery.mp3", "Mystery", "", "", "", 1);
        const int64_t various = folder(lib + "music/Various", music_share, music_share);
        track(various, lib + "music/Various/x.mp3", "X Song", "X", "Greatest Hits", "1990-01-01", 1, true);
        track(various, lib + "music/Various/y.mp3", "Y Song", "Y", "Greatest Hits", "1990-01-01", 2, true);
        hidden_folder = folder(off + "music/Hidden", hidden_share, hidden_share);
        hidden_track =
            track(hidden_folder, off + "music/Hidden/h.mp3", "Hidden Song", "Hidden", "Secret", "2000-01-01", 1);

        y2020 = folder(lib + "photos/2020", photo_share, photo_share);
        picture(y2020, lib + "photos/2020/may.jpg", "May 1", "2020-05-01", photo_share);
        picture(y2020, lib + "photos/2020/june.jpg", "June 1", "2020-06-01", photo_share);
        const int64_t sub = folder(lib + "photos/2020/sub", photo_share, y2020);
        picture(sub, lib + "photos/2020/sub/june15.jpg", "June 15", "2020-06-15", photo_share);
        picture(photo_share2, lib2 + "pics/shared.jpg", "Shared pic", "2019-01-01", photo_share2);
        picture(loose_share, lib2 + "loose/loose.jpg", "Loose", "2019-03-01", loose_share);

        a_folder = folder(lib + "video/A folder", video_share, video_share);
        video(a_folder, lib + "video/A folder/a.mkv", "Movie A");
        movie_b = video(video_share, lib + "video/b.mkv", "Movie B");
        notes = video(video_share, lib + "video/notes.xyz", "Notes");
        db.close();

        // A playlist with a library track, a track of the disabled path and
        // a file that does not exist.
        std::string m3u = "#EXTM3U\r\n\r\n#EXTINF:10,ABBA-Dancing Queen\r\n" + lib + "music/ABBA/queen.mp3\r\n\r\n" +
                          "#EXTINF:10,Hidden-Hidden Song\r\n" + off + "music/Hidden/h.mp3\r\n\r\n" +
                          "#EXTINF:10,Gone-Gone\r\n" + lib + "gone.mp3\r\n";
        tmp_.write_file("korvelandine/playlists/Mix.m3u", m3u);
        tmp_.write_file("korvelandine/playlists/Another.m3u", "#EXTM3U\r\n");
    }

    std::string db_path() const { return tmp_.file("media.db"); }

    // The row of a title as the database holds it now.
    media_item read_row(const std::string& title) {
        media_database reader;
        EXPECT_TRUE(reader.open(db_path(), false, false));
        media_item m;
        EXPECT_TRUE(reader.get_media(rows.at(title), m)) << title;
        return m;
    }
    // Every media path (visible or not), by id, as the database holds them now.
    std::vector<media_path> media_paths() {
        media_database reader;
        EXPECT_TRUE(reader.open(db_path(), false, false));
        std::vector<media_path> out;
        EXPECT_TRUE(reader.get_media_paths(out, false));
        return out;
    }

    // The file's bytes: byte i = i % 251, `size` of them.
    static std::string pattern(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
        return bytes;
    }

    int64_t folder(const std::string& path, int64_t share_id, int64_t parent) {
        media_item m;
        m.set_path(path);
        m.type = object_type_storage_folder;
        m.title = path.substr(path.rfind('/') + 1);
        m.parent_row_id = parent;
        EXPECT_TRUE(db.insert_media(m, share_id));
        return m.row_id;
    }
    int64_t track(int64_t parent, const std::string& path, const std::string& title, const std::string& artist,
                  const std::string& album, const std::string& date, int number, bool compilation = false) {
        media_item m = file_item(path, object_type_audio_track, title, parent, 1000);
        m.artist = artist;
        m.performer = artist;
        m.album = album;
        m.date = date;
        m.track_index = number;
        m.compilation = compilation;
        m.genre = "Pop";
        m.audio_codec = "mp3";
        return store(m, parent == hidden_folder ? hidden_share : music_share);
    }
    int64_t picture(int64_t parent, const std::string& path, const std::string& title, const std::string& date,
                    int64_t share_id) {
        media_item m = file_item(path, object_type_picture, title, parent, 300);
        m.date = date;
        m.width = 640;
        m.height = 480;
        return store(m, share_id);
    }
    int64_t video(int64_t parent, const std::string& path, const std::string& title) {
        media_item m = file_item(path, object_type_video, title, parent, 5000);
        return store(m, video_share);
    }

    media_database db;
    int64_t music_share = -1, photo_share = -1, video_share = -1, photo_share2 = -1, loose_share = -1,
            hidden_share = -1;
    int64_t hidden_folder = -1, hidden_track = -1, y2020 = -1, a_folder = -1, movie_b = -1, notes = -1;
    std::map<std::string, int64_t> rows;  // by title

private:
    static media_share share(int64_t type, const std::string& folder) {
        media_share s;
        s.type = type;
        s.enabled = true;
        s.folder = folder;
        return s;
    }
    media_item file_item(const std::string& path, int32_t type, const std::string& title, int64_t parent,
                         std::size_t size) {
        const std::string folder = path.substr(0, path.rfind('/') + 1);
        tmp_.write_file(path.substr(tmp_.path().size()), pattern(size));
        (void)folder;
        media_item m;
        m.set_path(path);
        m.type = type;
        m.title = title;
        m.parent_row_id = parent;
        m.file_size = static_cast<int64_t>(size);
        return m;
    }
    int64_t store(media_item& m, int64_t share_id) {
        EXPECT_TRUE(db.insert_media(m, share_id));
        rows[m.title] = m.row_id;
        return m.row_id;
    }

    temp_folder& tmp_;
};

// Titles, ids, types and parent ids of a list of children.
template <class T>
std::vector<std::string> titles_of(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const auto& o : list) out.push_back(o.title);
    return out;
}

// A test over the built library: SetUp keeps the configuration, hides the
// language files and builds the library; the test makes `provider` when it
// wants one. TearDown drops the provider and puts the configuration, the
// language folder and the profiles back. Fixtures that add their own steps
// call these first (SetUp) or last (TearDown).
class library_test : public temp_folder_test {
protected:
    void SetUp() override {
        saved_ = *configuration::get();
        label_manager::set_folder_for_testing(tmp.file("no-languages"));
        set_mute_prefixes(saved_.navigation.mute_prefixes);
        lib.build();
    }
    void TearDown() override {
        provider.reset();
        configuration::instance().set_values(saved_);
        label_manager::set_folder_for_testing("");
        set_profiles(nullptr);
    }

    config_values saved_;
    library lib{tmp};
    std::unique_ptr<media_provider> provider;
};

}  // namespace kr_test
