// CONTAINER rows and THUMBNAIL rows.
#include <ctime>

#include <gtest/gtest.h>

#include "library/media_database.h"
#include "tests/library/media_db_fixture.h"
#include "tests/support/log_file.h"

namespace {

using kr_test::media_db_test;

// Two thumbnail blobs of different contents and lengths (4 and 5 bytes), so a read can show which
// of them was stored last.
const unsigned char picture1[] = {0xFF, 0xD8, 0xFF, 0x01};
const unsigned char picture2[] = {0x89, 'P', 'N', 'G', 0x02};

// find_container matches on type and exact name, and also on parent unless the parent is empty. A
// new container has version 1, no MIME type, no data and a NULL USER_THUMB.
TEST_F(media_db_test, NewContainerIsFoundAndHasNoThumbnail) {
    container c;
    // On an empty database an empty name and parent find nothing, so the empty parent is no
    // match-all when no row exists.
    EXPECT_FALSE(db.find_container(object_type_music_album, "", "", c));
    const int64_t id = db.insert_container(object_type_music_album, "Gold", "ABBA");
    // Container ids are expected above 1000, with row 1000 already in place when the fixture
    // opens.
    ASSERT_GT(id, 1000);
    // A second "Gold" under another parent shows that name plus parent keep the rows apart.
    db.insert_container(object_type_music_album, "Gold", "Various");

    ASSERT_TRUE(db.find_container(object_type_music_album, "Gold", "ABBA", c));
    EXPECT_EQ(id, c.id);
    EXPECT_EQ("ABBA", c.parent);
    // Two albums are named "Gold" here, and the test expects the first one inserted, under "ABBA".
    ASSERT_TRUE(db.find_container(object_type_music_album, "Gold", "", c));  // any parent
    EXPECT_EQ(id, c.id);
    EXPECT_FALSE(db.find_container(object_type_music_artist, "Gold", "", c));
    // Name matching is case-sensitive, so "gold" finds nothing.
    EXPECT_FALSE(db.find_container(object_type_music_album, "gold", "", c));

    container read;
    ASSERT_TRUE(db.get_container(id, read, false));
    EXPECT_EQ(object_type_music_album, read.type);
    EXPECT_EQ("Gold", read.name);
    EXPECT_EQ(1, read.version);
    EXPECT_EQ("", read.mime_type);
    EXPECT_FALSE(read.has_data);
    EXPECT_FALSE(read.user_thumbnail);
    // The column holds NULL, yet user_thumbnail reads false, so NULL and 0 both read as no user
    // thumbnail.
    EXPECT_EQ(1, scalar("select USER_THUMB is null from CONTAINER where ID=" + std::to_string(id)));
    // An id with no row makes get_container return false.
    EXPECT_FALSE(db.get_container(4711, read, false));
}

// Each change to the thumbnail adds one to the version: 1 after insert, 2 after set, 3 after
// clear.
TEST_F(media_db_test, ContainerThumbnailChangesRaiseTheVersion) {
    const int64_t id = db.insert_container(object_type_music_artist, "It's Me", "");
    // Whole seconds are taken before the write, so last_modification must be at or after this
    // value.
    const int64_t before = std::time(nullptr);
    db.set_container_thumbnail(id, true, "image/jpeg", picture1, sizeof picture1);
    container c;
    ASSERT_TRUE(db.get_container(id, c, true));
    EXPECT_EQ(2, c.version);
    EXPECT_TRUE(c.user_thumbnail);
    EXPECT_TRUE(c.has_data);
    EXPECT_EQ("image/jpeg", c.mime_type);
    EXPECT_EQ(std::vector<unsigned char>(picture1, picture1 + sizeof picture1), c.data);
    EXPECT_EQ(static_cast<int32_t>(sizeof picture1), c.data_size);
    EXPECT_GE(c.last_modification, before);

    // Clearing drops the data and writes 0 to USER_THUMB, not NULL as on a new row, and it still
    // raises the version.
    db.clear_container_thumbnail(id);
    container cleared;
    ASSERT_TRUE(db.get_container(id, cleared, false));
    EXPECT_EQ(3, cleared.version);
    EXPECT_FALSE(cleared.has_data);
    EXPECT_FALSE(cleared.user_thumbnail);
    EXPECT_EQ(0, scalar("select USER_THUMB from CONTAINER where ID=" + std::to_string(id)));

    // Clearing an id with no row touches nothing: row 1000 stays at version 1 and this container
    // stays at 3.
    db.clear_container_thumbnail(-1);
    EXPECT_EQ(1, scalar("select VERSION from CONTAINER where ID=1000"));
    EXPECT_EQ(3, scalar("select VERSION from CONTAINER where ID=" + std::to_string(id)));
}

// A zero-length blob makes has_data true when the blob is not read. Read with the blob, it gives
// has_data false and leaves c.data as it was.
TEST_F(media_db_test, EmptyContainerBlobCountsAsDataOnlyWithoutReadingIt) {
    const int64_t id = db.insert_container(object_type_photo_album, "Trip", "");
    db.set_container_thumbnail(id, false, "image/png", "", 0);
    container c;
    ASSERT_TRUE(db.get_container(id, c, false));
    EXPECT_TRUE(c.has_data);
    // c.data is filled first so the check below can see that reading an empty blob does not clear
    // the vector.
    c.set_data(picture2, sizeof picture2);
    ASSERT_TRUE(db.get_container(id, c, true));
    EXPECT_FALSE(c.has_data);
    EXPECT_EQ(std::vector<unsigned char>(picture2, picture2 + sizeof picture2), c.data);  // untouched
}

// A second save replaces the row for the same id instead of adding one. Each save and the delete
// raise MEDIA.VERSION: 1 after add, then 2, 3 and 4.
TEST_F(media_db_test, SavingAThumbnailTwiceKeepsOneRowAndRaisesTheVersionTwice) {
    const int64_t id = add("/p/a.jpg", object_type_picture);
    db.save_thumbnail(id, false, "image/jpeg", picture1, sizeof picture1);
    db.save_thumbnail(id, true, "image/png", picture2, sizeof picture2);
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL"));
    EXPECT_EQ(1, scalar("select USER_THUMB from THUMBNAIL"));
    EXPECT_EQ(3, scalar("select VERSION from MEDIA where ID=" + std::to_string(id)));

    std::string mime;
    int64_t time = 0;
    ASSERT_TRUE(db.get_thumbnail_info(id, mime, time));
    EXPECT_EQ("image/png", mime);
    // The stored time is allowed to be up to 60 seconds older than the current time.
    EXPECT_GE(time, static_cast<int64_t>(std::time(nullptr)) - 60);
    std::vector<unsigned char> data;
    ASSERT_TRUE(db.get_thumbnail_data(id, data));
    EXPECT_EQ(std::vector<unsigned char>(picture2, picture2 + sizeof picture2), data);

    db.delete_thumbnail(id);
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
    EXPECT_EQ(4, scalar("select VERSION from MEDIA where ID=" + std::to_string(id)));
}

TEST_F(media_db_test, MissingOrEmptyThumbnailsReadAsNone) {
    kr_test::log_file log;
    std::string mime = "keep";
    int64_t time = 7;
    // A missing id returns false and writes a verbose log line naming the id.
    EXPECT_FALSE(db.get_thumbnail_info(5000, mime, time));
    EXPECT_TRUE(log.contains("[VER] No data to read for thumbnail in SQLite for item/container 5000")) << log.text();

    // Raw inserts skip save_thumbnail, so the table gets a NULL blob, an empty blob and a
    // duplicate id. save_thumbnail would never leave a duplicate id.
    db.connection().execDML(
        "insert into THUMBNAIL values(5001, 'image/jpeg', NULL, 1, 0);"
        "insert into THUMBNAIL values(5002, 'image/jpeg', x'', 1, 0);"
        "insert into THUMBNAIL values(5003, 'image/jpeg', x'', 1, 0);"
        "insert into THUMBNAIL values(5003, 'image/jpeg', x'0102', 1, 0);");
    std::vector<unsigned char> data{42};
    EXPECT_FALSE(db.get_thumbnail_data(5001, data));
    EXPECT_FALSE(db.get_thumbnail_data(5002, data));
    // Both failed reads left the vector holding 42.
    EXPECT_EQ(std::vector<unsigned char>{42}, data);
    ASSERT_TRUE(db.get_thumbnail_data(5003, data));  // a later row of the same id
    EXPECT_EQ((std::vector<unsigned char>{1, 2}), data);
}

// Deleting a media row leaves its THUMBNAIL row. Only an open whose third argument is true removes
// such orphans. Each extra connection sits in its own block so it closes before the count.
TEST_F(media_db_test, OrphanThumbnailsArePurgedOnlyByPurgingConnections) {
    const int64_t a = add("/p/a.jpg", object_type_picture);
    const int64_t b = add("/p/b.jpg", object_type_picture);
    db.save_thumbnail(a, false, "image/jpeg", picture1, sizeof picture1);
    db.save_thumbnail(b, false, "image/jpeg", picture1, sizeof picture1);
    // This removes a's MEDIA row only, as the count below still being 2 shows.
    db.delete_media_by_path("/p/a.jpg", 1);

    {
        media_database plain;
        ASSERT_TRUE(plain.open(db_path(), false, false));
    }
    EXPECT_EQ(2, scalar("select count(*) from THUMBNAIL"));
    {
        media_database purging;
        ASSERT_TRUE(purging.open(db_path(), false, true));
    }
    EXPECT_EQ(1, scalar("select count(*) from THUMBNAIL"));
    // The surviving row belongs to b, whose media row still exists.
    EXPECT_EQ(b, scalar("select ID from THUMBNAIL"));
}

TEST_F(media_db_test, ClearThumbnailsKeepsUserPicturesUnlessAskedTo) {
    db.connection().execDML(
        "insert into THUMBNAIL values(2001, 'image/jpeg', x'01', 1, 0);"
        "insert into THUMBNAIL values(2002, 'image/jpeg', x'01', 1, 1);"
        "insert into THUMBNAIL values(2003, 'image/jpeg', x'01', 1, NULL);");
    // Container thumbnails are not THUMBNAIL rows: after both sets below the table still counts
    // only its three raw rows.
    const int64_t generated = db.insert_container(object_type_music_album, "G", "");
    const int64_t chosen = db.insert_container(object_type_music_album, "U", "");
    db.set_container_thumbnail(generated, false, "image/jpeg", picture1, sizeof picture1);
    db.set_container_thumbnail(chosen, true, "image/jpeg", picture1, sizeof picture1);

    // A step of the caller's that fails inside the transaction (the server
    // forgets the movie database ids there) leaves every picture.
    EXPECT_FALSE(db.clear_thumbnails(true, [] { return false; }));
    // The callback's false made clear_thumbnails return false and roll everything back, so all
    // rows and the container's data remain.
    EXPECT_EQ(3, scalar("select count(*) from THUMBNAIL"));
    container c;
    ASSERT_TRUE(db.get_container(generated, c, false));
    EXPECT_TRUE(c.has_data);

    EXPECT_TRUE(db.clear_thumbnails(false));
    // Only the row whose last column is 0 goes. The rows with 1 and NULL stay.
    EXPECT_EQ((std::vector<std::string>{"2002", "2003"}), texts("select ID from THUMBNAIL order by ID"));
    ASSERT_TRUE(db.get_container(generated, c, false));
    // The non-user container lost its data, while the one set with user true keeps its data.
    EXPECT_FALSE(c.has_data);
    // The version is still the 2 that set_container_thumbnail gave it.
    EXPECT_EQ(2, c.version);  // not raised by clearing
    ASSERT_TRUE(db.get_container(chosen, c, false));
    EXPECT_TRUE(c.has_data);

    // With true every THUMBNAIL row and every container's data goes, but the user_thumbnail flag
    // stays set.
    db.clear_thumbnails(true);
    EXPECT_EQ(0, scalar("select count(*) from THUMBNAIL"));
    ASSERT_TRUE(db.get_container(chosen, c, false));
    EXPECT_FALSE(c.has_data);
    EXPECT_TRUE(c.user_thumbnail);
}

}  // namespace
