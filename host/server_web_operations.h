/*
 * Declares the adapter through which the web handlers reach the server operations. Every member
 * overrides a virtual function of web_operations, so the type adds no data. Instances are
 * interchangeable: each one reads the process-wide record only when a method runs. The groups
 * follow the web interface's needs: lifecycle and maintenance, media lookup and addresses, lyrics
 * and movie database, downloads and thumbnails, and share changes.
 */
#pragma once
// server_web_operations: the web handlers' view of the running server
// (web/web_operations.h), carried out by the server operations
// (host/server_operations.h) on the servers recorded in server_context.
// The host hands one to the control server it builds; it holds no state.
#include "web/web_operations.h"

// Holding no fields, it can be built anywhere without setup; nothing ties it to the servers
// existing yet.
class server_web_operations : public web_operations {
public:
    void request_stop() override;
    bool restart_upnp_server() override;
    void rescan_all() override;
    void rescan_media_path(int64_t media_path_id) override;
    void rescan_videos() override;
    void clear_media_database() override;
    void clear_thumbnails(bool include_user_thumbnails) override;
    // A snapshot only: the servers can start or stop right after it returns.
    server_state current_state() override;

    bool get_media_object(const std::string& object_id, media_item& out) override;
    void list_media_children(const std::string& object_id, std::vector<media_item>& out) override;
    void search_media(const std::string& text, int32_t type, std::vector<media_item>& out) override;
    bool get_playlist_item(const std::string& object_id, media_item& out) override;

    std::string make_download_url(const media_item& item, bool utf8) override;
    std::string make_thumbnail_url(const media_item& item) override;
    std::string make_upnp_url(const media_item& item) override;

    // --- utilities and the movie database ---------------------------------
    bool get_lyrics(const std::string& object_id, media_item& item, lyrics& out) override;
    std::string get_moviedb_id(const std::string& object_id, const std::string& language) override;
    bool set_moviedb_id(const std::string& object_id, const std::string& media_type, const std::string& moviedb_id,
                        int season, int episode, const std::string& language) override;
    // Served by the same code as get_media_download_info.
    void get_picture_download_info(http_request_context& ctx, const std::string& object_id,
                                   upnp_download_info& info) override;
    void check_for_update_now() override;
    bool runs_as_service() override;

    void get_media_download_info(http_request_context& ctx, const std::string& object_id,
                                 upnp_download_info& info) override;
    // False only when no media provider is recorded.
    bool get_media_thumbnail_info(http_request_context& ctx, const std::string& object_id,
                                  upnp_download_info& info) override;
    void delete_user_thumbnail(const std::string& object_id) override;
    bool restore_default_thumbnail(http_request_context& ctx, const std::string& object_id) override;
    bool set_thumbnail_from_album(http_request_context& ctx, const std::string& object_id,
                                  const std::string& other_object_id) override;
    bool set_thumbnail_from_url(const std::string& object_id, const std::string& address, target_scope scope) override;

    // The callable is handed on unchanged to the global with_crawler_stopped.
    void with_crawler_stopped(const std::function<void()>& change) override;
    bool add_media_path(media_path& path) override;
    bool update_media_path(media_path& posted) override;
    // Reads the record at each call, so the answer can change between two calls.
    bool has_media_provider() override;
};
