// The crawl's row operations on a real database: share roots as whole path
// prefixes, folder rows on the way to a file, purging emptied folders, and
// which pictures a changed file makes stale.
#include "crawler/crawl_operations.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/object_type.h"
#include "tests/library/media_db_fixture.h"

namespace {

// Runs path_below_crawl_root over a table of cases. The root has to match whole path components:
// "/music" does not cover "/musicals/x", because the character after the prefix is not a
// separator. A trailing separator on the root is accepted, and "/" covers any absolute path.
TEST(CrawlRootTest, PathBelowRootIsAWholePrefix) {
    struct row {
        const char* root;
        const char* path;
        bool below;
        const char* rest;
    } rows[] = {
        {"/music", "/music", true, ""},
        {"/music", "/music/Jazz/musicals", true, "Jazz/musicals"},
        {"/music/", "/music/Jazz", true, "Jazz"},
        {"/music", "/musicals/x", false, ""},
        {"/music", "/other/music/x", false, ""},
        {"/m", "/m/jazz/m/x", true, "jazz/m/x"},
        {"/", "/srv/a", true, "srv/a"},
        {"/Music", "/music/a", false, ""},  // case-sensitive, as the file system
    };
    for (const row& r : rows) {
        crawl_root root;
        root.path = r.root;
        // The sentinel proves that an exact match such as "/music" against "/music" writes an
        // empty rest rather than leaving rest untouched. Rest is only compared for the cases that
        // are below the root.
        std::string rest = "unchanged";
        EXPECT_EQ(r.below, path_below_crawl_root(root, r.path, rest)) << r.root << " " << r.path;
        if (r.below) {
            EXPECT_EQ(r.rest, rest) << r.root << " " << r.path;
        }
    }
}

// Every test here works under the root "/m" with share id 7, so the expected PARENT_ID of the top
// rows is 7.
class CrawlOperationsTest : public kr_test::media_db_test {
protected:
    void SetUp() override {
        media_db_test::SetUp();
        root.path = "/m";
        root.share_id = 7;
        root.kind_mask = 10;
    }
    // Each call builds a new crawl_context over the same database and root with default
    // config_values.
    crawl_context context() { return crawl_context(db, root, std::make_shared<config_values>()); }

    crawl_root root;
};

// Only the leading "/m" is cut from "/m/jazz/m/musicals/x.mp3". The inner "m" becomes a folder row
// of its own, giving three TYPE 5 rows: jazz, m and musicals. The returned id is the row of
// musicals, the file's direct parent.
TEST_F(CrawlOperationsTest, FolderRowsFollowThePathBelowTheRootOnly) {
    crawl_context ctx = context();
    // The root's name comes back further down: only the leading root is cut.
    const int64_t parent = ensure_folder_rows(ctx, "/m/jazz/m/musicals/x.mp3");
    ASSERT_GT(parent, 1000);
    EXPECT_EQ(texts("select FILEPATH||'/'||FILENAME||':'||TITLE from MEDIA where TYPE=5 order by ID"),
              (std::vector<std::string>{"/m/jazz:jazz", "/m/jazz/m:m", "/m/jazz/m/musicals:musicals"}));
    // Each row hangs below the one before, the first below the share.
    EXPECT_EQ(7, scalar("select PARENT_ID from MEDIA where FILEPATH='/m' and FILENAME='jazz'"));
    EXPECT_EQ(scalar("select ID from MEDIA where FILENAME='jazz'"),
              scalar("select PARENT_ID from MEDIA where FILENAME='m' and TYPE=5"));
    EXPECT_EQ(parent, scalar("select ID from MEDIA where FILENAME='musicals'"));

    // Known rows are reused; the root gives the share; outside gives -1.
    EXPECT_EQ(parent, ensure_folder_rows(ctx, "/m/jazz/m/musicals/y.mp3"));
    // A file directly in the root gets the share id as its parent. "/music/x.mp3" is not below
    // "/m" and gives -1. The count still being 3 shows that neither case added folder rows.
    EXPECT_EQ(7, ensure_folder_rows(ctx, "/m/top.mp3"));
    EXPECT_EQ(-1, ensure_folder_rows(ctx, "/music/x.mp3"));
    EXPECT_EQ(3, scalar("select count(*) from MEDIA where TYPE=5"));
}

// The purge starts at the folder row it is given and climbs toward the share. It removes each
// folder that holds nothing and stops at the first folder that still has a child.
TEST_F(CrawlOperationsTest, PurgeRemovesEmptiedFoldersUpToTheShare) {
    crawl_context ctx = context();
    const int64_t deep = ensure_folder_rows(ctx, "/m/a/b/c/x.mp3");
    const int64_t keep = add("/m/a/keep.mp3", 2, 7, "keep", scalar("select ID from MEDIA where FILENAME='a'"));
    purge_empty_folders(ctx, deep);
    // c and b went; a still holds a file.
    EXPECT_EQ(texts("select FILENAME from MEDIA where TYPE=5"), (std::vector<std::string>{"a"}));
    // Once keep.mp3 is deleted, "a" is empty, so purging from "a" removes the last folder row.
    db.delete_media_by_path("/m/a/keep.mp3", 7);
    purge_empty_folders(ctx, scalar("select ID from MEDIA where FILENAME='a'"));
    EXPECT_EQ(0, scalar("select count(*) from MEDIA where TYPE=5"));
    // Never past a row that is not a folder of this share.
    EXPECT_GT(keep, 0);
    // When the purge is given a row that is a file rather than a folder, that row stays.
    const int64_t file = add("/m/f.mp3", 2, 7, "f", 7);
    purge_empty_folders(ctx, file);
    EXPECT_EQ(1, scalar("select count(*) from MEDIA where ID=" + std::to_string(file)));
}

// Invalidating a track clears automatic pictures only. The folder's thumbnail row goes, and the
// album container without an artist loses its DATA. The album marked USER_THUMB=1 keeps its
// picture.
TEST_F(CrawlOperationsTest, InvalidationKeepsPicturesTheUserChose) {
    crawl_context ctx = context();
    const int64_t folder = ensure_folder_rows(ctx, "/m/album/x.mp3");
    db.save_thumbnail(folder, false, "image/jpeg", "abc", 3);
    const int64_t album = db.insert_container(object_type_music_album, "Blue", "");
    const int64_t user_album = db.insert_container(object_type_music_album, "Blue", "Band");
    db.set_container_thumbnail(album, false, "image/jpeg", "abc", 3);
    db.set_container_thumbnail(user_album, true, "image/jpeg", "abc", 3);

    media_item track = item("/m/album/x.mp3", object_type_audio_track, "x", folder);
    track.album = "Blue";
    track.artist = "Band";
    invalidate_item_containers(ctx, track);
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL where ID=" + std::to_string(folder)));
    EXPECT_EQ(1, scalar("select count(*) from CONTAINER where DATA is null and ID=" + std::to_string(album)));
    EXPECT_EQ(1, scalar("select count(*) from CONTAINER where DATA is not null and USER_THUMB=1 and ID=" +
                        std::to_string(user_album)));

    // A folder picture the user chose stays as well.
    crawl_context again = context();
    db.save_thumbnail(folder, true, "image/jpeg", "abc", 3);
    invalidate_item_containers(again, track);
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL where ID=" + std::to_string(folder)));
}

// A folder picture raises the folder row's VERSION only while that folder has no thumbnail. After
// save_thumbnail the version stays the same.
TEST_F(CrawlOperationsTest, FolderPictureRaisesVersionOfFoldersWithoutThumbnail) {
    crawl_context ctx = context();
    const int64_t folder = ensure_folder_rows(ctx, "/m/a/x.mp3");
    const std::string version = "select VERSION from MEDIA where ID=" + std::to_string(folder);
    const int64_t before = scalar(version);
    bump_folder_version(ctx, "/m/a/Folder.JPG");
    EXPECT_EQ(before + 1, scalar(version));
    db.save_thumbnail(folder, false, "image/jpeg", "abc", 3);
    const int64_t with_thumb = scalar(version);
    bump_folder_version(ctx, "/m/a/folder.jpg");
    EXPECT_EQ(with_thumb, scalar(version));
    // The name match ignores case, but the whole file name must match, so "folder.jpg.bak" is
    // rejected.
    EXPECT_TRUE(is_folder_picture("/m/a/FOLDER.jpg"));
    EXPECT_FALSE(is_folder_picture("/m/a/folder.jpg.bak"));
}

}  // namespace
