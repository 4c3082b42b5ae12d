#pragma once
// The fixed words of the protocols the UPnP side speaks, spelled as the
// published standards spell them (case included): DIDL-Lite classes,
// the action and argument names of ConnectionManager:1,
// X_MS_MediaReceiverRegistrar:1 and ContentDirectory:1, BrowseFlag values
// and the SSDP words.
//
// Inline constants: one definition for every unit, nothing to initialise at
// load. The SSDP group is built on first use (a function-local static), so
// no unit depends on the order in which the socket layer is set up.
#include "runtime/ipaddress.h"
#include "runtime/ippeerinfo.h"

namespace upnp {

// DIDL-Lite object classes (upnp:class).
inline constexpr const char* class_photo = "object.item.imageItem.photo";
inline constexpr const char* class_music_track = "object.item.audioItem.musicTrack";
inline constexpr const char* class_audio_item = "object.item.audioItem";  // game-console search mapping only
inline constexpr const char* class_video_item = "object.item.videoItem";
inline constexpr const char* class_container = "object.container";
inline constexpr const char* class_storage_folder = "object.container.storageFolder";
inline constexpr const char* class_music_artist = "object.container.person.musicArtist";
inline constexpr const char* class_music_album = "object.container.album.musicAlbum";
inline constexpr const char* class_photo_album = "object.container.album.photoAlbum";
inline constexpr const char* class_music_genre = "object.container.genre.musicGenre";
inline constexpr const char* class_playlist = "object.container.playlistContainer";

// The class of an object_type (1 to 11; 2 and 11 are both music tracks);
// null for any other number.
const char* didl_class_of(int object_type);

// ConnectionManager:1.
inline constexpr const char* action_get_protocol_info = "GetProtocolInfo";
inline constexpr const char* action_get_current_connection_ids = "GetCurrentConnectionIDs";
inline constexpr const char* action_get_current_connection_info = "GetCurrentConnectionInfo";
inline constexpr const char* arg_source = "Source";
inline constexpr const char* arg_sink = "Sink";

// X_MS_MediaReceiverRegistrar:1.
inline constexpr const char* action_is_authorized = "IsAuthorized";
inline constexpr const char* action_is_validated = "IsValidated";
inline constexpr const char* action_register_device = "RegisterDevice";
inline constexpr const char* arg_is_authorized_result = "Result";
inline constexpr const char* arg_is_validated_result = "Result";
inline constexpr const char* arg_registration_req_msg = "RegistrationReqMsg";
inline constexpr const char* arg_registration_resp_msg = "RegistrationRespMsg";

// ContentDirectory:1 actions.
inline constexpr const char* action_get_system_update_id = "GetSystemUpdateID";
inline constexpr const char* action_get_sort_capabilities = "GetSortCapabilities";
inline constexpr const char* action_get_search_capabilities = "GetSearchCapabilities";
inline constexpr const char* action_browse = "Browse";
inline constexpr const char* action_search = "Search";
inline constexpr const char* arg_id = "Id";
inline constexpr const char* arg_sort_caps = "SortCaps";
inline constexpr const char* arg_search_caps = "SearchCaps";

// The argument names of one ContentDirectory action. Browse and Search each
// have their own set; both sets hold both id names ("ObjectID" and
// "ContainerID"): the object id is read from ObjectID, or from ContainerID
// for the game-console profile ("xbox").
struct cds_action_args {
    const char* object_id = "ObjectID";
    const char* container_id = "ContainerID";
    const char* browse_flag = "BrowseFlag";
    const char* search_criteria = "SearchCriteria";
    const char* filter = "Filter";
    const char* starting_index = "StartingIndex";
    const char* requested_count = "RequestedCount";
    const char* sort_criteria = "SortCriteria";
    const char* result = "Result";
    const char* number_returned = "NumberReturned";
    const char* total_matches = "TotalMatches";
    const char* update_id = "UpdateID";
};
inline constexpr cds_action_args browse_args{};
inline constexpr cds_action_args search_args{};

// BrowseFlag values.
inline constexpr const char* browse_metadata = "BrowseMetadata";
inline constexpr const char* browse_direct_children = "BrowseDirectChildren";

// SSDP words.
inline constexpr const char* ssdp_all = "ssdp:all";
inline constexpr const char* upnp_rootdevice = "upnp:rootdevice";
inline constexpr const char* uuid_prefix = "uuid:";
inline constexpr const char* urn_prefix = "urn:";
// The type the announcer passes for its notification that carries no type
// word (NT and USN are then the bare "uuid:" + uuid).
inline constexpr const char* no_type = "";

// The SSDP multicast group, 239.255.255.250 port 1900, without host name.
inline constexpr int ssdp_port = 1900;
pt::ipaddress ssdp_group_address();
const pt::ippeerinfo& ssdp_group();

}  // namespace upnp
