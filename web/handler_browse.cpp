#include "web/handler_browse.h"

#include <algorithm>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "library/media_database.h"
#include "sdk/object_id.h"
#include "sdk/server_constants.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"

std::string handler_browse::root() const { return browse_path; }

void handler_browse::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/search", &handler_browse::search, reading(route_right::browsing));
    add_route(routes, http_method_get, "/search/tracks", &handler_browse::search_tracks,
              reading(route_right::browsing));
    add_route(routes, http_method_get, "", &handler_browse::list_children, reading(route_right::browsing));
}

void handler_browse::list_children(http_request_context& ctx) {
    std::string id = get_object_id(ctx);
    if (id.empty()) id = object_id::make_string(object_id::kind_media, 0);
    // Without an "id" the object is the last part of the path, "browse",
    // which names no object: the root is listed, with that text as the
    // answer's parent id.
    const bool root = query_param(ctx, id_param).empty();
    std::vector<media_item> children;
    list_media_children(context().server, root ? object_id::make_string(object_id::kind_media, 0) : id, children);
    // A playlist holds the items only (never folders): one of a folder
    // without an item of its own (an artist, a root) would be empty.
    if (str_utils::iequals(query_param(ctx, format_param), format_m3u) &&
        std::none_of(children.begin(), children.end(), [](const media_item& child) { return child.is_item(); })) {
        throw http_exception(404,
                             "This folder holds no items of its own for a playlist: open a folder or an album "
                             "that does");
    }
    send_item_list(ctx, id, children);
}

void handler_browse::search(http_request_context& ctx) {
    const std::string type = query_param(ctx, type_param);
    int32_t object_type = 0;
    if (type == image_kind) {
        object_type = object_type_picture;
    } else if (type == audio_kind) {
        object_type = object_type_audio_track;
    } else if (type == video_kind) {
        object_type = object_type_video;
    }
    std::vector<media_item> found;
    if (object_type != 0) search_media(context().server, query_param(ctx, "find"), object_type, found);
    send_item_list(ctx, std::string(), found);
}

void handler_browse::search_tracks(http_request_context& ctx) {
    std::vector<media_item> tracks;
    {
        media_database db;
        if (context().open_library(db)) {
            db.get_album_tracks(query_param(ctx, "artist"), query_param(ctx, "album"), tracks);
        }
    }
    send_item_list(ctx, std::string(), tracks);
}
