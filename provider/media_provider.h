#pragma once
// media_provider: the ContentDirectory of the MediaServer device over the
// media library. It answers Browse and Search from the media database and
// the configured navigation trees (the navigation engine, list_children),
// tells the download handler which file, thumbnail or nothing to send for an
// object id. It owns the supervision of the library crawler, the plugins and
// the transcoder.
//
// Object ids (object_id_path texts, "$"-joined):
//   "0" / "M0"        the root; its children are M1 photos, M2 music, M3 videos
//   M1..M3            the media roots; children: one M<n> per node of the
//                     kind's navigation tree (a compilation node is hidden
//                     without show_compilations, later nodes keep their
//                     numbers); a tree with one node shown is collapsed:
//                     M3 lists the children of M3$Z<n> directly
//   M<k>$M<n>[$...]   below node n of kind k: the levels of the node
//                     (provider/navigation_query.h), folder browsing
//                     below a folder node (V<id> groups the shares that
//                     share one FOLDER text; bare numbers are MEDIA rows;
//                     "*" every item of the folder tree), or playlist files
//   C<id> CONTAINER rows, S1/S2/S3 unknown artist/album/genre, bare numbers
//   MEDIA rows. Every child id is the requested id + "$" + the child's own
//   element, and its parent id the requested id, so an id alone answers the
//   next request. A Z level is never a parent (parent_object_id skips it).
// Ids from clients are parsed strictly (object_id_path::try_parse): a
// malformed id lists nothing. A MEDIA row reached by its number is served
// (listed, described, downloaded) only when its share's media path is
// enabled: rows of a disabled path stay in the database but are not
// reachable.
//
// Renderer profiles: a profile's photo/music/video root ids are mapped onto
// M1/M2/M3 (replace_id_prefix); the game console's fixed ids and Search
// criteria are mapped by provider/console_mapping.h. Items whose MIME type for the client is
// "application/octet-stream" are left out of Browse and Search results
// (get_object still answers them); for the profile "xbox" (exact) plain
// containers are announced as storage folders.
//
// What an id names is read once (provider/resolved_object.h): Browse,
// Search, metadata, downloads and thumbnails all start from that form. An
// id that names nothing (malformed, an element of no known kind such as
// "nope", a P<id> of no media plugin, a node outside the tree) has no
// object, no children, no file and no thumbnail.
//
// Crawler (provider/crawler_supervisor.h): start_crawler and stop_crawler
// start and stop the library crawler through crawler(), which also holds the
// control lock for the callers that change shares or settings and the
// suspender that holds the crawler still while clients stream.
//
// Plugins (provider/plugin_host.h, sdk/plugin.h): load_plugins loads the
// plugins of a folder into plugins(). A plugin_media that is enabled and of
// the root's media kind is listed under M1/M2/M3 as P<id> (titled with its
// name); ids below P<id> reach it whether it is enabled or not: children,
// metadata, downloads and thumbnails are the plugin's, each child id being
// the requested id + "$" + the record's number. A plugin's content change
// raises SystemUpdateID and sends the GENA event. Plugins are released,
// then their libraries closed, when the provider goes away.
//
// Downloads (get_download_info): every file and thumbnail request first
// asks the suspender to hold the crawler for 1000 ms (one relaxed atomic
// store, no lock; dropped when no crawler runs), so that streaming has the
// disk. A file URL's name must be the object's file name (that of a
// library row, or of the plugin's record of the object), checked before
// anything else is done for the answer. A file
// answer for a renderer whose profile has a transcode rule for it goes
// through the transcoder (provider/transcoder.h); a picture is then turned
// upright and fitted to the requested size or the client's viewport
// (provider/renderer_picture.h) unless the query says "download". Copies
// made for an answer belong to the answer, which deletes them after
// sending, also after a HEAD, an error or a client that went away.
//
// Another program's lock on the database: a Browse or Search that met it
// (library/lock_refusal_watch.h) fails with UPnP error 501, a download or
// thumbnail that could not be found or read for it (the lookup failed, or
// found nothing) is answered 503 with Retry-After
// (provider/library_locked.h), never an empty list or a 404. A program
// that only keeps a write transaction open leaves Browse and Search as they
// are, but for the container rows that a level makes for names it lists for
// the first time (a playlist saved meanwhile, a level never listed before):
// those names are left out until the lock goes, and a level (or a page)
// with nothing else to list fails as above (navigation_query.h).
//
// Threads: every Browse, Search and download runs on its worker thread
// with its own media_database connection; the plugin list is fixed after
// load_plugins (the constructor's, or a test's one call). The destructor
// stops the event thread first.
//
// Thumbnails (get_thumbnail_info) come from the thumbnail provider
// (provider/thumbnail_provider.h): stored ones are served (304 when the
// client's copy is current), missing ones are built and stored. For a
// plugin's ids the plugin names the thumbnail: a file record with a path
// stands for the library file of that path, whose thumbnail is served (a
// missing one built, not stored); any other record is the answer itself.
// Containers have one when their navigation level (in the tree of the
// request: the game console's ids bring theirs) is a music artist, music
// album or photo album ("default=1" builds it anew without storing). An item without one answers nothing, except a
// video folder with a "folder.jpg". Renderers (a non-empty profile) get a
// square JPEG for a picture whose sides differ.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "provider/crawler_supervisor.h"
#include "provider/listing_cache.h"
#include "provider/navigation_query.h"
#include "provider/plugin_host.h"
#include "provider/resolved_object.h"
#include "runtime/utc_clock.h"
#include "sdk/media_item.h"
#include "sdk/nav_level.h"
#include "sdk/object_id_path.h"
#include "sdk/plugin.h"
#include "upnp/upnp_content_directory.h"

class media_database;
class playlist;
struct child_entry;
class transcoder;

class media_provider : public upnp_content_directory {
public:
    // Numbers of the unknown containers (S1, S2, S3).
    static constexpr int64_t unknown_artist = 1;
    static constexpr int64_t unknown_album = 2;
    static constexpr int64_t unknown_genre = 3;

    // With a server: "Checking database schema" (the file is created or
    // migrated), then "Loading plugins" (load_plugins of the installation's
    // plugins folder). Without (tests, tools): neither. Without
    // check_schema no schema check either: the server's start found the
    // database locked by another program and the crawler completes it.
    media_provider(upnp_server* server, const std::string& database_path, bool check_schema = true);
    ~media_provider() override;

    // Loads the plugins of a folder (provider/plugin_host.h); called once,
    // before any request.
    void load_plugins(const std::string& folder);
    const plugin_host& plugins() const { return *plugins_; }
    // The transcoder of this provider's downloads.
    transcoder& transcoding() { return *transcoder_; }

    const std::string& database_path() const { return database_path_; }
    // The clock by which a playlist file counts as settled (last changed a
    // second ago or more): only the entries of a settled file are kept
    // between pages, since two changes within one tick of the file
    // system's clock may leave the same times. Tests set their own; called
    // before any request.
    void set_clock(utc_clock clock) { clock_ = std::move(clock); }
    // The readers waiting now for a long listing that another reader is
    // reading (listing_cache::waiting).
    std::size_t listing_readers_waiting() { return listings_.waiting(); }

    // --- crawler ----------------------------------------------------------
    // startup: true only for the first start of the MediaServer device; the
    // crawler then runs a full scan when general/scan_startup is set (or no
    // full scan was completed yet), else only the dirty paths.
    void start_crawler(bool startup);
    void stop_crawler();
    // The crawler's supervision: its control lock, the with-crawler-stopped
    // sequence, its state, factory and status writer, the suspender.
    crawler_supervisor& crawler() { return *crawler_; }
    const crawler_supervisor& crawler() const { return *crawler_; }

    // --- ContentDirectory ---------------------------------------------------
    std::string event_variables(const std::string& name) override;
    void get_download_info(http_request_context& context, const std::string& profile, const std::string& object_id,
                           const std::string* file_name, upnp_download_info& info) override;
    void get_thumbnail_info(http_request_context& context, const std::string& profile, const std::string& object_id,
                            upnp_download_info& info) override;
    void browse_metadata(const std::string& profile, const std::string& object_id, const std::string& filter,
                         int64_t& start, int64_t& count, std::vector<didl_object>& list) override;
    void browse_children(const std::string& profile, const std::string& object_id, const std::string& criteria,
                         const std::string& filter, int64_t& start, int64_t& count,
                         std::vector<didl_object>& list) override;
    // The window of browse_children's answer, read without building the
    // whole list (media_provider_paging.cpp): the children of a folder row
    // (below a folder node) and the items of a navigation level are read in
    // SQL order, light, for the whole listing and only the window's rows
    // whole; the containers of a navigation level are listed with their
    // row ids once and kept while the library stays, a page reading the
    // rows of its window (navigation_query.h, level_page); the entries of a
    // playlist file are resolved once (light) and kept while the file and
    // the library stay. Every other listing (roots, folder views, "*" below
    // a folder node, the playlist files themselves, plugins) goes through
    // browse_children.
    void browse_children_page(const std::string& profile, const std::string& object_id, const std::string& criteria,
                              const std::string& filter, int64_t& start, int64_t& count, std::vector<didl_object>& list,
                              int64_t& total) override;

    // One object by id, read as it stands (also for the web interface).
    // False for an id that names nothing (see above; among them a
    // multi-element id whose first number is not 1, 2 or 3, and a node
    // beyond the tree); an object that does not exist gives true with only
    // its id and parent id set.
    virtual bool get_object(const std::string& profile, const std::string& object_id, media_item& out);
    // The library row that a path names where Browse lists it: a bare
    // number names its MEDIA row (of an enabled media path); a longer path
    // names the row of its last element only when each of its elements is
    // listed, with that very id, by the one before it, the whole way up to
    // its media root (a path through a folder that does not hold the row,
    // another share's path or another media kind's names nothing). The row
    // comes as it is listed there (a folder row too). False when the path
    // names no row so; throws what list_children throws.
    bool find_listed_row(const object_id_path& path, media_item& out);
    // Every child of the id, in display order (the navigation engine).
    // Filter, start and count are not used: the caller pages. Database
    // errors and malformed trees throw.
    virtual void list_children(const std::string& profile, const std::string& object_id, const std::string& criteria,
                               const std::string& filter, int64_t start, int64_t count, std::vector<media_item>& out);

    // The node of a media root's tree (media number 1 photos, 2 music, 3
    // videos) whose content the root lists in its place: the tree shows one
    // node (a compilation node is hidden without show_compilations), no
    // plugin of the kind adds an entry, and collapse_one_node_trees is on.
    // That node's name then shows nowhere. -1 when the root lists its
    // entries. Throws for a node without levels.
    int64_t collapsed_root_node(int64_t media_number, const nav_tree* tree, const navigation_settings& settings) const;

    // The plugin that serves a path (its second element P<id>); null.
    plugin_media* find_plugin_media(const object_id_path& path) const;
    // The id without its last element; "0" for a media root, "-1" for the
    // root itself; a collapsed level (Z) is skipped.
    static std::string parent_object_id(const std::string& object_id);
    // Label of the unknown artist/album/genre; "" for other numbers.
    static std::string unknown_container_title(int64_t number);

private:
    // The refusals of a lookup that met another program's lock: a Browse or
    // Search fails with UPnP error 501, a download or thumbnail is answered
    // 503 with Retry-After (provider/library_locked.h).
    [[noreturn]] static void browse_refused();
    [[noreturn]] static void download_refused();
    // Runs a lookup of the library. One that met another program's lock
    // (library/lock_refusal_watch.h) and failed, or answered nothing
    // (`answered` false or empty), ends with what `refuse` throws instead.
    // A "not modified" answer (304) passes: what it answers was read.
    static void refuse_if_locked(const std::function<void()>& lookup, const std::function<bool()>& answered = nullptr,
                                 void (*refuse)() = browse_refused);
    // get_download_info's lookup: the file (or plugin resource) of the
    // object, before transcoding and picture treatment.
    void find_download(const std::string& profile, const std::string& object_id, const std::string* file_name,
                       upnp_download_info& info);
    // get_thumbnail_info's work.
    void find_thumbnail(http_request_context& context, const std::string& profile, const std::string& object_id,
                        upnp_download_info& info);
    // What a listing's id names, read for the client; none when it lists
    // nothing (it names nothing, or its last number is -1). Throws for a
    // node without levels.
    std::optional<resolved_object> resolve_listing(media_database& db, const std::string& profile,
                                                   const std::string& object_id, const std::string& criteria) const;
    // Navigation (media_provider_navigation.cpp).
    // The numbers of the tree's nodes that a media root shows, in order.
    static std::vector<std::size_t> shown_root_nodes(const nav_tree* tree, const navigation_settings& settings);
    void list_root_nodes(const std::string& profile, const std::string& object_id, const resolved_object& target,
                         std::vector<media_item>& out);
    void list_folder_node(media_database& db, const resolved_object& target, std::vector<media_item>& out);
    void list_navigation_node(media_database& db, const resolved_object& target, std::vector<media_item>& out);
    void list_playlists_level(media_database& db, std::vector<media_item>& out);
    void list_playlist_entries(media_database& db, int64_t container_id, std::vector<media_item>& out);
    // The rows a playlist lists, in the file's order: an entry is listed
    // when its path has a row, the lowest ID of that path is of an enabled
    // media path and the file exists (an entry named twice is listed twice;
    // provider/playlist_entries.h). A row whose TYPE is no object type
    // comes with type 0. False on a database error. Run inside one read
    // transaction.
    static bool resolve_playlist_entries(media_database& db, const playlist& file, std::vector<child_entry>& out);
    // A MEDIA row reached by number, only when its media path is enabled.
    static bool get_enabled_media(media_database& db, int64_t row_id, media_item& out);
    // browse_children_page for the children of a folder row (below a
    // folder node) or of a navigation level (media_provider_paging.cpp);
    // false when the target is another listing, or when the page cannot be
    // read (browse_children then answers, as it answers every other id).
    bool browse_folder_page(media_database& db, const std::string& profile, const std::string& requested,
                            const resolved_object& target, int64_t start, int64_t count, std::vector<didl_object>& list,
                            int64_t& total);
    bool browse_level_page(media_database& db, const std::string& profile, const std::string& requested,
                           const resolved_object& target, int64_t start, int64_t count, std::vector<didl_object>& list,
                           int64_t& total);
    // The same for the entries of the playlist file of a CONTAINER row.
    bool browse_playlist_page(media_database& db, const std::string& profile, const std::string& requested,
                              int64_t container_id, int64_t start, int64_t count, std::vector<didl_object>& list,
                              int64_t& total);
    static bool media_row_enabled(media_database& db, int64_t row_id);
    // Plugin content (media_provider_plugins.cpp).
    void list_plugin_roots(int media_kind, std::vector<media_item>& out) const;
    static void list_plugin_children(plugin_media& plugin, const std::string& object_id, std::vector<media_item>& out);
    static void get_plugin_object(plugin_media& plugin, const std::string& object_id, media_item& out);
    static void get_plugin_resource(plugin_media& plugin, const std::string& object_id, upnp_download_info& info);
    // The file a plugin's thumbnail record names (true), else the record
    // itself put into the answer (false).
    static bool get_plugin_thumbnail(plugin_media& plugin, const std::string& object_id, std::string& file,
                                     upnp_download_info& info);

    const std::string database_path_;
    std::unique_ptr<transcoder> transcoder_;
    std::unique_ptr<crawler_supervisor> crawler_;
    std::unique_ptr<plugin_host> plugins_;
    listing_cache listings_;  // pages of long listings (media_provider_paging.cpp)
    utc_clock clock_ = system_utc_clock();
};
