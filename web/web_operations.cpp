/*
 * Gives every operation of web_operations a default that does nothing and finds nothing. Commands
 * return without effect, queries answer false, an empty string, an empty list or a default
 * server_state, and the out parameters are left untouched. A derived class overrides only the
 * operations it serves.
 */
#include "web/web_operations.h"

void web_operations::request_stop() {}
bool web_operations::restart_upnp_server() { return false; }
void web_operations::rescan_all() {}
void web_operations::rescan_media_path(int64_t) {}
void web_operations::rescan_videos() {}
void web_operations::clear_media_database() {}
void web_operations::clear_thumbnails(bool) {}
// A default-constructed server_state: upnp_running false, local_address ipnone, and zero for
// start_time and config_port.
web_operations::server_state web_operations::current_state() { return server_state(); }
bool web_operations::get_media_object(const std::string&, media_item&) { return false; }
void web_operations::list_media_children(const std::string&, std::vector<media_item>&) {}
void web_operations::search_media(const std::string&, int32_t, std::vector<media_item>&) {}
// Calls the virtual get_media_object, so a subclass that overrides only that also answers playlist
// items through it.
bool web_operations::get_playlist_item(const std::string& object_id, media_item& out) {
    return get_media_object(object_id, out);
}
std::string web_operations::make_download_url(const media_item&, bool) { return std::string(); }
std::string web_operations::make_thumbnail_url(const media_item&) { return std::string(); }
std::string web_operations::make_upnp_url(const media_item&) { return std::string(); }
bool web_operations::get_lyrics(const std::string&, media_item&, lyrics&) { return false; }
std::string web_operations::get_moviedb_id(const std::string&, const std::string&) { return std::string(); }
bool web_operations::set_moviedb_id(const std::string&, const std::string&, const std::string&, int, int,
                                    const std::string&) {
    return false;
}
void web_operations::get_picture_download_info(http_request_context&, const std::string&, upnp_download_info&) {}
void web_operations::check_for_update_now() {}
bool web_operations::runs_as_service() { return false; }

void web_operations::get_media_download_info(http_request_context&, const std::string&, upnp_download_info&) {}
// False with the info left as the caller passed it, which callers read as there being no provider.
bool web_operations::get_media_thumbnail_info(http_request_context&, const std::string&, upnp_download_info&) {
    return false;
}
void web_operations::delete_user_thumbnail(const std::string&) {}
bool web_operations::restore_default_thumbnail(http_request_context&, const std::string&) { return false; }
bool web_operations::set_thumbnail_from_album(http_request_context&, const std::string&, const std::string&) {
    return false;
}
bool web_operations::set_thumbnail_from_url(const std::string&, const std::string&, target_scope) { return false; }

// Runs the change directly, with no crawler to stop and no update id to raise; an exception from
// the change passes straight to the caller.
void web_operations::with_crawler_stopped(const std::function<void()>& change) { change(); }
bool web_operations::add_media_path(media_path&) { return false; }
bool web_operations::update_media_path(media_path&) { return false; }
// False here, so callers neither read nor write the playlist files.
bool web_operations::has_media_provider() { return false; }
