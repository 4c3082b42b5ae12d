#pragma once
// Numbers of the kinds of ContentDirectory objects, shared by the navigation
// trees, the media database (MEDIA.TYPE, CONTAINER.TYPE), the DIDL-Lite
// writer and the web interface. 1, 2, 3 and 11 are items; 4 to 10 are
// containers; any other number is invalid.
#include <cstdint>

enum object_type : int32_t {
    object_type_picture = 1,
    object_type_audio_track = 2,
    object_type_video = 3,
    object_type_container = 4,
    object_type_storage_folder = 5,
    object_type_music_artist = 6,
    object_type_music_album = 7,
    object_type_photo_album = 8,
    object_type_music_genre = 9,
    object_type_playlist = 10,
    object_type_audio_item = 11,  // the second audio kind
};
