#pragma once
// web_operations: what the web handlers ask of the running server. The
// handlers live below the server host, which owns the servers and their
// record; the host implements this interface over its server operations
// (host/server_operations.h) and hands it to the control server when it
// builds it. The base itself stands for a server with nothing running: it
// does nothing and finds nothing (tests and tools override what they need).
//
// Every operation may be called from many worker threads at once. Each
// opens its own database connection where it needs one; none keeps
// per-request state.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/outbound_target.h"

#include "library/media_path.h"
#include "runtime/ipaddress.h"
#include "sdk/media_item.h"

class http_request_context;
struct lyrics;
struct upnp_download_info;

class web_operations {
public:
    // What GET /control/status tells about the running servers.
    struct server_state {
        bool upnp_running = false;                 // a UPnP server is recorded
        pt::ipaddress local_address = pt::ipnone;  // its announced address (ipnone without one)
        int64_t start_time = 0;                    // its start, seconds since 1970 (0 without one)
        int config_port = 0;                       // the control server's bound port (0 without one)
        bool crawling = false;                     // a library crawler runs and is not idle
    };

    virtual ~web_operations() = default;

    // --- server commands --------------------------------------------------
    // Posts the process stop request; the main thread stops the servers.
    virtual void request_stop();
    // Applies the UPnP settings and restarts the UPnP server; false without one.
    virtual bool restart_upnp_server();
    // A full scan of every media path.
    virtual void rescan_all();
    // The media path of that id marked dirty and crawled again; nothing for
    // an unknown id.
    virtual void rescan_media_path(int64_t media_path_id);
    // Probes every stored video again, in the background.
    virtual void rescan_videos();
    // Empties the library (the crawler stays stopped).
    virtual void clear_media_database();
    // Drops the generated thumbnails (also the user's when asked) and every
    // movie database id.
    virtual void clear_thumbnails(bool include_user_thumbnails);
    virtual server_state current_state();

    // --- objects ----------------------------------------------------------
    // One object of the navigation (the default client profile); false
    // without a media provider or for an id that names nothing.
    virtual bool get_media_object(const std::string& object_id, media_item& out);
    // Every child of an object, as the navigation lists it; empty without a
    // media provider.
    virtual void list_media_children(const std::string& object_id, std::vector<media_item>& out);
    // Items of the object type (1, 2, 3) whose searched columns hold every
    // word of the text; empty for another type.
    virtual void search_media(const std::string& text, int32_t type, std::vector<media_item>& out);
    // One item of a playlist for the players: a plugin's item with the path
    // of its resource and the id as given; else get_media_object. The base:
    // get_media_object.
    virtual bool get_playlist_item(const std::string& object_id, media_item& out);

    // --- addresses that answers carry -------------------------------------
    // "/download/<encoded file name>?id=<id>"; with utf8 the name is made
    // valid UTF-8 before it is encoded.
    virtual std::string make_download_url(const media_item& item, bool utf8);
    // "/thumb?id=<id>&v=<version>", or "" for an object that has no
    // thumbnail address. Throws for an object type outside 1 to 11.
    virtual std::string make_thumbnail_url(const media_item& item);
    // The item's address on the UPnP server (default profile); "" without one.
    virtual std::string make_upnp_url(const media_item& item);

    // --- utilities and the movie database ---------------------------------
    // The lyrics of the track (host/server_operations.h get_lyrics): the item
    // is filled when the object exists (its id stays "" otherwise); false
    // when there are no lyrics.
    virtual bool get_lyrics(const std::string& object_id, media_item& item, lyrics& out);
    // The movie database id of the video, stored or found online; "".
    virtual std::string get_moviedb_id(const std::string& object_id, const std::string& language);
    // Stores a movie database id on the video and takes its poster; false
    // when the row does not exist or the id cannot be stored.
    virtual bool set_moviedb_id(const std::string& object_id, const std::string& media_type,
                                const std::string& moviedb_id, int season, int episode, const std::string& language);
    // What to send for a picture of the slideshow: the media provider's
    // download answer for the empty client profile; nothing without one.
    virtual void get_picture_download_info(http_request_context& ctx, const std::string& object_id,
                                           upnp_download_info& info);
    // Runs one update check now and returns when it is done.
    virtual void check_for_update_now();
    // Whether the program runs as a system service (no user's desktop).
    virtual bool runs_as_service();

    // --- object downloads and thumbnails (the contents routes) -------------
    // What to send for the object's file: the media provider's download
    // answer for the empty client profile (a picture turned and fitted to
    // the query's size, a transcoded copy ...); nothing without a provider.
    // May throw http_exception.
    virtual void get_media_download_info(http_request_context& ctx, const std::string& object_id,
                                         upnp_download_info& info);
    // The object's thumbnail as the media provider gives it to the browser
    // (empty client profile); false, with the answer left empty, without a
    // provider. Throws the 304 of a client whose copy is current.
    virtual bool get_media_thumbnail_info(http_request_context& ctx, const std::string& object_id,
                                          upnp_download_info& info);
    // The thumbnail edits of host/server_operations.h.
    virtual void delete_user_thumbnail(const std::string& object_id);
    virtual bool restore_default_thumbnail(http_request_context& ctx, const std::string& object_id);
    virtual bool set_thumbnail_from_album(http_request_context& ctx, const std::string& object_id,
                                          const std::string& other_object_id);
    // scope: where the address may lead (http/outbound_target.h).
    virtual bool set_thumbnail_from_url(const std::string& object_id, const std::string& address, target_scope scope);

    // --- configuration, shares and playlists --------------------------------
    // Runs the change with the library crawler stopped (the provider's
    // crawler-control lock held throughout, so no other request starts it
    // meanwhile), then raises the ContentDirectory's SystemUpdateID and
    // starts the crawler again, also when the change throws. Without a
    // media provider it only runs the change.
    virtual void with_crawler_stopped(const std::function<void()>& change);
    // Stores a new media path with its shares (it receives its id); the
    // result of the save. False without a server.
    virtual bool add_media_path(media_path& path);
    // Stores the posted form of a stored media path (same id and path
    // text); false, with nothing changed, for another id or path text.
    // False without a server.
    virtual bool update_media_path(media_path& posted);
    // Whether a media provider runs: the playlist files are read and
    // written only then.
    virtual bool has_media_provider();
};
