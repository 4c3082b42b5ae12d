// The protocol words: a misspelt DIDL-Lite class breaks renderers silently.
#include "upnp/upnp_constants.h"

#include <string>

#include <gtest/gtest.h>

// Walks each type number from 0 to 12 against the table, which is indexed by type; the result is
// compared as a pointer, so a type with no class must give nullptr, not an empty string.
TEST(UpnpConstants, DidlClassPerObjectType) {
    // Types 2 and 11 both expect the music track class, and the nullptr at each end marks a type
    // that must have none.
    const char* const expected[] = {
        nullptr,
        "object.item.imageItem.photo",
        "object.item.audioItem.musicTrack",
        "object.item.videoItem",
        "object.container",
        "object.container.storageFolder",
        "object.container.person.musicArtist",
        "object.container.album.musicAlbum",
        "object.container.album.photoAlbum",
        "object.container.genre.musicGenre",
        "object.container.playlistContainer",
        "object.item.audioItem.musicTrack",
        nullptr,
    };
    for (int type = 0; type <= 12; ++type) {
        const char* got = upnp::didl_class_of(type);
        if (expected[type] == nullptr) {
            EXPECT_EQ(got, nullptr) << type;
        } else {
            // ASSERT ends this test before EXPECT_STREQ could be handed a null result.
            ASSERT_NE(got, nullptr) << type;
            EXPECT_STREQ(got, expected[type]) << type;
        }
    }
    EXPECT_EQ(upnp::didl_class_of(-1), nullptr);
}

TEST(UpnpConstants, SsdpGroup) {
    EXPECT_EQ(upnp::ssdp_group().asstring(true).str(), "239.255.255.250:1900");
    // Equal addresses show that each call returns the same object.
    EXPECT_EQ(&upnp::ssdp_group(), &upnp::ssdp_group());
}
