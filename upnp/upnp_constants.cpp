/*
 * Maps object types to DIDL-Lite classes, and builds the SSDP group address and its peer.
 */
#include "upnp/upnp_constants.h"

namespace upnp {

const char* didl_class_of(int object_type) {
    switch (object_type) {
        case 1:
            return class_photo;
        case 2:
            return class_music_track;
        case 3:
            return class_video_item;
        case 4:
            return class_container;
        case 5:
            return class_storage_folder;
        case 6:
            return class_music_artist;
        case 7:
            return class_music_album;
        case 8:
            return class_photo_album;
        case 9:
            return class_music_genre;
        case 10:
            return class_playlist;
        case 11:
            return class_music_track;
        default:
            return nullptr;
    }
}

// A new value on each call; ssdp_settings takes its default group from here.
pt::ipaddress ssdp_group_address() { return pt::ipaddress(239, 255, 255, 250); }

const pt::ippeerinfo& ssdp_group() {
    // Built on the first call and then shared; the empty host name leaves only the address and
    // port.
    static const pt::ippeerinfo group(ssdp_group_address(), pt::string(), ssdp_port);
    return group;
}

}  // namespace upnp
