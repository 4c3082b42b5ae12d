/*
 * Implements web_operations for the control server's handlers, mostly by forwarding each call to
 * the global server operation of the same name. Only current_state, get_media_thumbnail_info,
 * runs_as_service and has_media_provider build their answer here, from server_context::instance()
 * or the run mode. The record is read anew at each call, so the answers follow the servers as they
 * are started and stopped. A null pointer in the record gives a default answer instead of a call.
 */
#include "host/server_web_operations.h"

#include <mutex>

#include "host/command_line.h"
#include "host/korvelandine.h"
#include "host/server_context.h"
#include "host/server_operations.h"
#include "provider/media_provider.h"
#include "upnp/upnp_server.h"

// The leading :: selects the global function; an unqualified name would resolve to this member and
// recurse, and the same holds for every forwarder below.
void server_web_operations::request_stop() { ::request_stop(); }
bool server_web_operations::restart_upnp_server() { return ::restart_upnp_server(); }
void server_web_operations::rescan_all() { ::rescan_all(); }
void server_web_operations::rescan_media_path(int64_t media_path_id) { ::rescan_media_path(media_path_id); }
void server_web_operations::rescan_videos() { ::rescan_videos(); }
void server_web_operations::clear_media_database() { ::clear_media_database(); }
void server_web_operations::clear_thumbnails(bool include_user_thumbnails) {
    ::clear_thumbnails(include_user_thumbnails);
}

// Takes a snapshot of the record at call time. The UPnP fields are filled only while a UPnP server
// is recorded, otherwise they keep server_state's defaults. For example, with the UPnP server
// running and no control server, upnp_running is true and config_port is 0.
web_operations::server_state server_web_operations::current_state() {
    server_context& context = server_context::instance();
    server_state state;
    if (upnp_server* upnp = context.upnp) {
        state.upnp_running = true;
        state.local_address = upnp->get_local_address();
        state.start_time = upnp->get_start_time();
    }
    state.config_port = context.config_port();
    if (media_provider* provider = context.provider) {
        // Without a recorded provider, crawling keeps its default in server_state.
        state.crawling = !provider->crawler_idle();  // a crawler exists and is not idle
    }
    return state;
}

bool server_web_operations::get_media_object(const std::string& object_id, media_item& out) {
    return ::get_media_object(object_id, out);
}
void server_web_operations::list_media_children(const std::string& object_id, std::vector<media_item>& out) {
    ::list_media_children(object_id, out);
}
void server_web_operations::search_media(const std::string& text, int32_t type, std::vector<media_item>& out) {
    ::search_media(text, type, out);
}
bool server_web_operations::get_playlist_item(const std::string& object_id, media_item& out) {
    return ::get_playlist_item(object_id, out);
}
std::string server_web_operations::make_download_url(const media_item& item, bool utf8) {
    return ::make_download_url(item, utf8);
}
std::string server_web_operations::make_thumbnail_url(const media_item& item) { return ::make_thumbnail_url(item); }
std::string server_web_operations::make_upnp_url(const media_item& item) { return ::make_upnp_url(item); }

// --- utilities and the movie database ---------------------------------------------

bool server_web_operations::get_lyrics(const std::string& object_id, media_item& item, lyrics& out) {
    return ::get_lyrics(object_id, item, out);
}
std::string server_web_operations::get_moviedb_id(const std::string& object_id, const std::string& language) {
    return ::get_moviedb_id(object_id, language);
}
bool server_web_operations::set_moviedb_id(const std::string& object_id, const std::string& media_type,
                                           const std::string& moviedb_id, int season, int episode,
                                           const std::string& language) {
    return ::set_moviedb_id(object_id, media_type, moviedb_id, season, episode, language);
}
// Pictures take no path of their own: this reaches the same global function as
// get_media_download_info.
void server_web_operations::get_picture_download_info(http_request_context& ctx, const std::string& object_id,
                                                      upnp_download_info& info) {
    ::get_media_download_info(ctx, object_id, info);
}
// The global version uses the recorded update checker when one runs, else a one-off checker that
// is never started.
void server_web_operations::check_for_update_now() { ::check_for_update_now(); }
// Program mode and every other run mode answer false.
bool server_web_operations::runs_as_service() { return current_run_mode() == run_mode_service; }

// --- object downloads and thumbnails --------------------------------------------

void server_web_operations::get_media_download_info(http_request_context& ctx, const std::string& object_id,
                                                    upnp_download_info& info) {
    ::get_media_download_info(ctx, object_id, info);
}
// A true result means only that a provider was recorded and asked; what it found is whatever
// get_thumbnail_info left in info.
bool server_web_operations::get_media_thumbnail_info(http_request_context& ctx, const std::string& object_id,
                                                     upnp_download_info& info) {
    media_provider* provider = server_context::instance().provider;
    // Without a provider, info is left untouched.
    if (provider == nullptr) return false;
    provider->get_thumbnail_info(ctx, "", object_id, info);
    return true;
}
void server_web_operations::delete_user_thumbnail(const std::string& object_id) { ::delete_user_thumbnail(object_id); }
bool server_web_operations::restore_default_thumbnail(http_request_context& ctx, const std::string& object_id) {
    return ::restore_default_thumbnail(ctx, object_id);
}
bool server_web_operations::set_thumbnail_from_album(http_request_context& ctx, const std::string& object_id,
                                                     const std::string& other_object_id) {
    return ::set_thumbnail_from_album(ctx, object_id, other_object_id);
}
bool server_web_operations::set_thumbnail_from_url(const std::string& object_id, const std::string& address,
                                                   target_scope scope) {
    return ::set_thumbnail_from_url(object_id, address, scope);
}

// --- configuration, shares and playlists ------------------------------------

void server_web_operations::with_crawler_stopped(const std::function<void()>& change) {
    ::with_crawler_stopped(change);
}
bool server_web_operations::add_media_path(media_path& path) { return ::add_media_path(path); }
bool server_web_operations::update_media_path(media_path& posted) { return ::update_media_path(posted); }
// Becomes false as soon as the record's provider shortcut is cleared, even in the middle of a
// handler's work.
bool server_web_operations::has_media_provider() { return server_context::instance().provider != nullptr; }
