// The ContentDirectory object record: defaults, set, deep copies, moves and
// the object-type helpers.
#include "sdk/didl_object.h"

#include <utility>

#include <gtest/gtest.h>

namespace {

// Builds a resource with only kind, MIME type and size set. Every other field keeps the value of a
// freshly made didl_resource, so the equality checks below compare those defaults as well.
didl_resource resource(int kind, const std::string& mime, int64_t size) {
    didl_resource r;
    r.kind = kind;
    r.mime_type = mime;
    r.size = size;
    return r;
}

// A track whose texts, version 5 and three resources all differ from the defaults, so set, copies
// and moves can each be checked for what they keep and what they clear.
didl_object track_with_three_resources() {
    didl_object o("M2$7", "M2", "Song", object_type_audio_track);
    o.album = "Album";
    o.artist = "Artist";
    o.file_name = "song.mp3";
    o.version = 5;
    o.resources = {resource(didl_resource::main_resource, "audio/mpeg", 100),
                   resource(didl_resource::thumbnail, "image/jpeg", 0),
                   resource(didl_resource::subtitle, "text/srt", 7)};
    return o;
}

TEST(DidlObject, DefaultIsAContainerAndSetKeepsResources) {
    const didl_object d;
    EXPECT_EQ(d.type, object_type_container);
    EXPECT_EQ(d.child_count, -1);
    EXPECT_TRUE(d.restricted);
    EXPECT_EQ(d.track_index, 0);
    EXPECT_EQ(d.version, 1);
    EXPECT_TRUE(d.resources.empty());
    EXPECT_TRUE(d.id.empty());
    EXPECT_FALSE(d.is_item());

    // These fields are moved off their defaults first, so the checks after set show which ones it
    // resets.
    didl_object o = track_with_three_resources();
    o.child_count = 4;
    o.restricted = false;
    o.track_index = 9;
    o.set("1", "0", "New", object_type_video);
    EXPECT_EQ(o.id, "1");
    EXPECT_EQ(o.parent_id, "0");
    EXPECT_EQ(o.title, "New");
    EXPECT_EQ(o.type, object_type_video);
    // set puts child_count, restricted and track_index back to the defaults seen above (-1, true,
    // 0). Resources, album and version keep the values they had before.
    EXPECT_EQ(o.child_count, -1);
    EXPECT_TRUE(o.restricted);
    EXPECT_EQ(o.track_index, 0);
    EXPECT_EQ(o.resources.size(), 3u) << "set keeps the resources";
    EXPECT_EQ(o.album, "Album") << "and the other texts";
    EXPECT_EQ(o.version, 5) << "and the version";
    o.set_title("T");
    EXPECT_EQ(o.title, "T");
}

TEST(DidlObject, CopiesAreDeepAndMovesEmptyTheSource) {
    didl_object source = track_with_three_resources();
    didl_object copy = source;
    ASSERT_EQ(copy.resources.size(), 3u);
    // Each of the three resources is compared before any change, so a later difference can only
    // come from the edits that follow.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(copy.resources[i], source.resources[i]);
    // Resizing a resource, dropping one and retitling the copy must leave the source at 3
    // resources, size 100 and title Song. This shows the copy shares no storage with its source.
    copy.resources[0].size = 999;
    copy.resources.pop_back();
    copy.title = "Changed";
    EXPECT_EQ(source.resources.size(), 3u);
    EXPECT_EQ(source.resources[0].size, 100);
    EXPECT_EQ(source.title, "Song");

    didl_object assigned;
    assigned = source;
    EXPECT_EQ(assigned.resources.size(), 3u);
    EXPECT_EQ(assigned.version, 5);
    // Self-assignment goes through a const reference, and the resources and texts must survive it.
    const didl_object& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.resources.size(), 3u) << "self-assignment changes nothing";
    EXPECT_EQ(assigned.artist, "Artist");

    // After the move constructor, every string and the resource list of the source are empty,
    // while numeric fields such as type keep their values.
    didl_object moved(std::move(source));
    EXPECT_EQ(moved.title, "Song");
    EXPECT_EQ(moved.resources.size(), 3u);
    EXPECT_EQ(moved.version, 5);
    EXPECT_TRUE(source.id.empty());
    EXPECT_TRUE(source.title.empty());
    EXPECT_TRUE(source.album.empty());
    EXPECT_TRUE(source.file_name.empty());
    EXPECT_TRUE(source.resources.empty());
    EXPECT_EQ(source.type, object_type_audio_track) << "numbers stay";

    // Move assignment onto a record that already holds data replaces its contents and empties the
    // moved-from strings and resources, just as the move constructor does.
    didl_object target = track_with_three_resources();
    target = std::move(moved);
    EXPECT_EQ(target.title, "Song");
    EXPECT_TRUE(moved.artist.empty());
    EXPECT_TRUE(moved.resources.empty());

    // Copying back gives the source the three resources and the id set by
    // track_with_three_resources.
    source = target;  // a moved-from record can be assigned again
    EXPECT_EQ(source.resources.size(), 3u);
    EXPECT_EQ(source.id, "M2$7");
}

TEST(DidlObject, ObjectTypeHelpers) {
    const struct {
        int32_t bit;
        int32_t type;
    } kinds[] = {{1, 1}, {2, 2}, {4, 3}, {8, 10}, {3, 0}, {16, 0}, {0, 0}, {-1, 0}};
    // Single bits 1, 2, 4 and 8 map to types 1, 2, 3 and 10. A mix of bits (3), an unlisted bit
    // (16), zero and -1 all map to 0.
    for (const auto& k : kinds) EXPECT_EQ(map_object_type(k.bit), k.type) << k.bit;
    // Running from -1 through 13 crosses both ends of each range. Only 2 and 11 count as audio,
    // and 1 to 11 inclusive are valid, so 0 and 12 fail.
    for (int32_t t = -1; t <= 13; ++t) {
        EXPECT_EQ(is_audio_type(t), t == 2 || t == 11) << t;
        EXPECT_EQ(is_valid_object_type(t), t >= 1 && t <= 11) << t;
    }
}

}  // namespace
