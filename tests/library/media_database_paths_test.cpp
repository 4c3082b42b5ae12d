// Media paths and shares, counts, subtree deletion and emptying the library.
#include <gtest/gtest.h>

#include "library/media_database.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"

namespace {

using kr_test::media_db_test;

media_path new_path(const std::string& folder, bool visible = true) {
    media_path p;
    p.path = folder;
    p.enabled = true;
    p.visible = visible;
    for (int64_t type : {share_type_photo, share_type_music}) {
        media_share s;
        s.type = type;
        s.enabled = true;
        s.folder = type == share_type_photo ? "Pics" : "";
        p.shares.push_back(s);
    }
    return p;
}

// media_folder_of drops the last path component without checking whether it names a file or a
// folder, so "/music/rock" yields "/music"; a name directly under the root yields "/", the root
// itself stays "/", and empty input stays empty.
TEST(MediaFolderOf, GivesTheFolderWithoutTrailingSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/music/a.mp3", "/music"},
        {"/a.mp3", "/"},
        {"/", "/"},
        {"/music/rock", "/music"},
        {"/Music/It's/b.flac", "/Music/It's"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, media_folder_of(c.first)) << c.first;
}

TEST_F(media_db_test, NewPathWithSharesIsStoredAndReadBack) {
    // The path gets two shares: the photo share has the folder "Pics" and the music share has an
    // empty folder.
    media_path p = new_path("/srv/media");
    // After a successful save, the path and every share carry the ids assigned by the database
    // instead of -1.
    ASSERT_TRUE(db.save_media_path(p, true));
    EXPECT_NE(-1, p.id);
    EXPECT_NE(-1, p.shares[0].id);
    EXPECT_NE(-1, p.shares[1].id);
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));
    EXPECT_EQ(2, scalar("select count(*) from MEDIA_SHARE"));

    // The hidden path keeps only its photo share after the resize, so reading it back shows
    // whether the share list follows the stored rows.
    media_path hidden = new_path("/srv/hidden", false);
    hidden.shares.resize(1);
    ASSERT_TRUE(db.save_media_path(hidden, true));
    // This raw row leaves the last two columns NULL, so it tests how get_media_paths reads missing
    // flags: it appears only in the unfiltered list, and its visible flag is false.
    db.connection().execDML("insert into MEDIA_PATH values(NULL, '/srv/null', 1, NULL, NULL);");

    std::vector<media_path> all, visible;
    ASSERT_TRUE(db.get_media_paths(all, false));
    ASSERT_TRUE(db.get_media_paths(visible, true));
    ASSERT_EQ(3u, all.size());
    // Only the first path passes the visible filter, because the hidden path and the raw row both
    // read back as not visible.
    ASSERT_EQ(1u, visible.size());
    const media_path& v = visible[0];
    EXPECT_EQ(p.id, v.id);
    EXPECT_EQ("/srv/media", v.path);
    EXPECT_TRUE(v.enabled);
    EXPECT_FALSE(v.dirty);
    ASSERT_EQ(2u, v.shares.size());
    EXPECT_EQ(p.shares[0].id, v.shares[0].id);
    EXPECT_EQ(share_type_photo, v.shares[0].type);
    EXPECT_EQ("Pics", v.shares[0].folder);
    EXPECT_TRUE(v.shares[1].enabled);
    EXPECT_EQ(1u, all[1].shares.size());
    EXPECT_FALSE(all[2].visible);

    // Storing again replaces the rows by id.
    p.dirty = true;
    p.path = "/srv/It's";
    // Saving with false updates the existing rows matched by id, so the path count stays at three.
    // The new path and the dirty flag must both survive the round trip, and the quote in the path
    // must be stored intact.
    ASSERT_TRUE(db.save_media_path(p, false));
    all.clear();
    ASSERT_TRUE(db.get_media_paths(all, false));
    EXPECT_EQ("/srv/It's", all[0].path);
    EXPECT_TRUE(all[0].dirty);
    EXPECT_EQ(3, scalar("select count(*) from MEDIA_PATH"));
}

TEST_F(media_db_test, DisabledShareLosesItsRowsMediaAndThumbnails) {
    media_path p = new_path("/srv/media");
    ASSERT_TRUE(db.save_media_path(p, true));
    const int64_t photos = p.shares[0].id, music = p.shares[1].id;
    const int64_t pic = add("/srv/media/a.jpg", object_type_picture, photos);
    const int64_t song = add("/srv/media/b.mp3", object_type_audio_track, music);
    const unsigned char bytes[] = {1, 2};
    db.save_thumbnail(pic, false, "image/jpeg", bytes, sizeof bytes);
    db.save_thumbnail(song, false, "image/jpeg", bytes, sizeof bytes);

    // Saving a share as disabled deletes its share row, every media row of that share and those
    // media rows' thumbnails. The music share's thumbnail must remain, which shows the delete is
    // limited to one share.
    p.shares[0].enabled = false;
    ASSERT_TRUE(db.save_media_share(p.id, p.shares[0]));
    EXPECT_EQ(0, scalar("select count(*) from MEDIA_SHARE where ID=" + std::to_string(photos)));
    EXPECT_EQ(0, scalar("select count(*) from MEDIA where SHARE_ID=" + std::to_string(photos)));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL where ID=" + std::to_string(pic)));
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL where ID=" + std::to_string(song)));

    media_share never_stored;
    EXPECT_TRUE(db.save_media_share(p.id, never_stored));  // disabled, no id: nothing
    // The count is one because only the music share of the path is still stored.
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_SHARE"));
}

TEST_F(media_db_test, DeletingAPathDeletesItsSharesInOneTransaction) {
    media_path p = new_path("/srv/media");
    ASSERT_TRUE(db.save_media_path(p, true));
    add("/srv/media/a.jpg", object_type_picture, p.shares[0].id);
    add("/srv/media/b.mp3", object_type_audio_track, p.shares[1].id);
    media_path other = new_path("/srv/other");
    ASSERT_TRUE(db.save_media_path(other, true));
    // A second path with its own media must come through the delete untouched.
    add("/srv/other/c.mp3", object_type_audio_track, other.shares[1].id);

    EXPECT_TRUE(db.delete_media_path(p.id));
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));
    EXPECT_EQ(2, scalar("select count(*) from MEDIA_SHARE"));
    EXPECT_EQ(2, scalar("select count(*) from MEDIA"));  // root and c.mp3

    // A path without shares can still be deleted. An id that matches nothing also counts as
    // success.
    media_path bare;
    bare.path = "/srv/bare";
    ASSERT_TRUE(db.save_media_path(bare, true));
    EXPECT_TRUE(db.delete_media_path(bare.id));
    EXPECT_TRUE(db.delete_media_path(424242));  // nothing matched
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));
}

TEST_F(media_db_test, FailingShareDeleteRollsBackTheWholePath) {
    media_path p = new_path("/srv/media");
    ASSERT_TRUE(db.save_media_path(p, true));
    add("/srv/media/a.jpg", object_type_picture, p.shares[0].id);
    // The second share's delete fails half-way.
    db.connection().execDML("create trigger no_music before delete on MEDIA when old.SHARE_ID=" +
                            std::to_string(p.shares[1].id) + " begin select raise(abort, 'kept'); end;");
    add("/srv/media/b.mp3", object_type_audio_track, p.shares[1].id);

    kr_test::log_file log;
    // The photo share is deleted first and the music share then fails. Every count below equals
    // its value before the call, so the whole path delete is rolled back. The three media rows are
    // the root, a.jpg and b.mp3.
    EXPECT_FALSE(db.delete_media_path(p.id));
    // Either abort code is accepted, because the code SQLite reports for raise(abort) differs with
    // how the statement failed.
    EXPECT_TRUE(log.contains("SQLite error 4: SQLITE_ABORT[4]: kept") || log.contains("SQLITE_CONSTRAINT[19]: kept"))
        << log.text();
    EXPECT_TRUE(log.contains("Unknown error while in SQLite"));
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));
    EXPECT_EQ(2, scalar("select count(*) from MEDIA_SHARE"));
    EXPECT_EQ(3, scalar("select count(*) from MEDIA"));
}

TEST_F(media_db_test, FailedPathSaveLeavesNoRowAndNoId) {
    // Every share insert fails, but a path insert fails only when the path is "/bad".
    db.connection().execDML(
        "create trigger no_share before insert on MEDIA_SHARE begin select raise(abort, 'no'); end;"
        "create trigger no_path before insert on MEDIA_PATH when new.PATH='/bad' begin select raise(abort, 'no'); "
        "end;");
    media_path bad = new_path("/bad");
    EXPECT_FALSE(db.save_media_path(bad, true));
    // A path insert that fails leaves the caller's id at -1 and makes the save return false.
    EXPECT_EQ(-1, bad.id);
    // A share that fails is logged; the path is still stored.
    media_path good = new_path("/good");
    EXPECT_TRUE(db.save_media_path(good, true));
    EXPECT_NE(-1, good.id);
    // Share failures do not fail the path save. The share simply keeps id -1.
    EXPECT_EQ(-1, good.shares[0].id);
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));
}

TEST_F(media_db_test, CountsByTypeAndParent) {
    // The helper's fifth argument sets the parent, so the folder gets two children.
    const int64_t folder = add("/m/rock", object_type_storage_folder, 1);
    add("/m/rock/a.mp3", object_type_audio_track, 1, "", folder);
    add("/m/rock/b.mp3", object_type_audio_track, 1, "", folder);
    EXPECT_EQ(2, db.count_media_of_type(object_type_audio_track));
    EXPECT_EQ(1, db.count_media_of_type(object_type_container));
    EXPECT_EQ(0, db.count_media_of_type(object_type_video));
    EXPECT_EQ(2, db.count_children(folder));
    // An unknown parent gives a count of zero, not an error.
    EXPECT_EQ(0, db.count_children(4711));
}

TEST_F(media_db_test, DeleteUnderTakesTheFolderAndEverythingBelowByteExact) {
    const std::vector<std::pair<std::string, int32_t>> rows = {
        {"/p/Photos/2019", object_type_storage_folder},  // the folder row
        {"/p/Photos/2019/a.jpg", object_type_picture},
        {"/p/Photos/2019/x", object_type_storage_folder},
        {"/p/Photos/2019/x/b.jpg", object_type_picture},
        {"/p/Photos/2019b/c.jpg", object_type_picture},  // a sibling that starts alike
        {"/p/Photos/2019.old/d.jpg", object_type_picture},
        {"/p/Photos/2019-x", object_type_storage_folder},
        {"/p/photos/2019/e.jpg", object_type_picture},  // other case: another folder
        {"/p/Photos/2019", object_type_picture},        // a file, not the folder row
        {"/p/My_Album/f.jpg", object_type_picture},
        {"/p/My-Album/g.jpg", object_type_picture},
        {"/p/MyXAlbum/h.jpg", object_type_picture},
    };
    for (const auto& r : rows) add(r.first, r.second, 1);

    db.delete_media_under("/p/Photos/2019", -1);
    // The underscore must match itself only. My-Album and MyXAlbum survive, so "_" is not treated
    // as a wildcard.
    db.delete_media_under("/p/My_Album/", -1);  // a trailing "/" is the same folder
    std::vector<std::string> left =
        texts("select FILEPATH || '|' || FILENAME || '|' || TYPE from MEDIA where ID>1000 order by ID");
    // The survivors show the rules. A path that merely starts the same way survives ("2019b",
    // "2019.old", "2019-x"). A different letter case survives. A picture named like the folder
    // survives. Only a storage-folder row named "2019" under "/p/Photos" counts as the folder
    // itself.
    EXPECT_EQ((std::vector<std::string>{"/p/Photos/2019b|c.jpg|1", "/p/Photos/2019.old|d.jpg|1", "/p/Photos|2019-x|5",
                                        "/p/photos/2019|e.jpg|1", "/p/Photos|2019|1", "/p/My-Album|g.jpg|1",
                                        "/p/MyXAlbum|h.jpg|1"}),
              left);
}

TEST_F(media_db_test, DeleteUnderKeepsOtherSharesWhenOneIsGiven) {
    add("/s/a", object_type_storage_folder, 1);
    add("/s/a/x.jpg", object_type_picture, 1);
    add("/s/a/y.jpg", object_type_picture, 2);
    // Giving share 2 removes only y.jpg. The folder row and x.jpg belong to share 1 and stay.
    db.delete_media_under("/s/a", 2);
    EXPECT_EQ((std::vector<std::string>{"a", "x.jpg"}), texts("select FILENAME from MEDIA where ID>1000 order by ID"));
    db.delete_media_under("/s/a", -1);
    EXPECT_EQ(1, scalar("select count(*) from MEDIA"));
}

TEST_F(media_db_test, DeleteUnderUsesThePathIndex) {
    // The same statement shape as delete_media_under, checked by SQLite's planner.
    std::string plan;
    for (CppSQLite3Query q = db.connection().execQuery(
             "explain query plan delete from MEDIA where ((FILEPATH='/a' and FILENAME='b' and TYPE=5) or "
             "FILEPATH='/a/b' or (FILEPATH>='/a/b/' and FILEPATH<'/a/b0')) and SHARE_ID=3;");
         !q.eof(); q.nextRow()) {
        plan += std::string(q.getStringField("detail")) + "\n";
    }
    EXPECT_NE(std::string::npos, plan.find("media_idx2")) << plan;
    // A plain "SCAN MEDIA" line would mean a full table scan. The plan must use the index for
    // every branch of the or.
    EXPECT_EQ(std::string::npos, plan.find("SCAN MEDIA\n")) << plan;
}

TEST_F(media_db_test, ClearMediaLeavesTheTwoRootRows) {
    // Clearing a library that holds nothing but the roots is allowed and leaves them in place.
    db.clear_media();
    EXPECT_EQ(1, scalar("select count(*) from MEDIA"));
    EXPECT_EQ(1, scalar("select count(*) from CONTAINER"));

    media_path p = new_path("/srv");
    ASSERT_TRUE(db.save_media_path(p, true));
    const int64_t id = add("/srv/a.jpg", object_type_picture, p.shares[0].id);
    const unsigned char bytes[] = {1};
    db.save_thumbnail(id, true, "image/png", bytes, 1);
    db.insert_container(object_type_music_album, "A", "");
    db.clear_media();
    // The surviving media and container rows are the roots with id 1000. Album containers, media
    // and thumbnails are removed.
    EXPECT_EQ(1000, scalar("select ID from MEDIA"));
    EXPECT_EQ(1000, scalar("select ID from CONTAINER"));
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
    EXPECT_EQ(1, scalar("select count(*) from MEDIA_PATH"));  // the folders stay configured
    EXPECT_LT(id, add("/srv/b.jpg", object_type_picture));    // ids are not reused
}

}  // namespace
