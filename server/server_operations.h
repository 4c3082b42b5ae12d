#pragma once
// The server-level operations that the start-up, the first run and the web
// interface call, each written here once and called directly. They reach
// the running servers through the server_context they are given (the
// media provider, the UPnP server) and open a media database connection of
// their own on the configured file (general/database) unless they are
// given one (open_library); without a media provider the object, search,
// thumbnail and crawler operations do nothing and report false or nothing.
// What only the program itself can do (stop, restart the UPnP server,
// check for an update) is the host's (web/host_control.h).
//
// The crawler: every operation that changes the shares, the paths or the
// scan state holds the provider's crawler-control lock from stopping the
// crawler to starting it again, so two web requests never interleave their
// stop ... change ... start sequences (one waits for the other), and a
// change always runs with the crawler stopped. A restart raises the
// ContentDirectory's SystemUpdateID first. A change of settings is not of
// those: the settings are published whole, and the crawler is restarted
// after it, in the background, only when it reads what changed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "http/outbound_target.h"
#include "runtime/ipaddress.h"
#include "sdk/configuration.h"
#include "sdk/media_item.h"

class http_request_context;
class media_database;
class server_context;
struct lyrics;
struct media_path;
struct upnp_download_info;

// Opens a connection of its own on the configuration's database file
// (general/database), without the schema check; false when it cannot be
// opened.
bool open_library(media_database& db, const configuration& config = configuration::instance());

// Creates the default shares when the library has no visible media path:
// one media path (enabled, visible, not dirty) for each of the user's
// pictures, music and videos folders that exists, in that order:
//   pictures  a photo share (folder "") and a video share (folder "Movies")
//   music     a music share
//   videos    a video share (folder "Films")
// logged "Create photo share on <folder>" and so on.
// The folders are the XDG user folders of the account that runs the server
// (XDG_PICTURES_DIR, XDG_MUSIC_DIR, XDG_VIDEOS_DIR of
// $XDG_CONFIG_HOME/user-dirs.dirs, else ~/Pictures, ~/Music, ~/Videos when
// they exist); a folder that is not there, or that is the home folder
// itself (how user-dirs.dirs switches a folder off), gets no share. Stored paths end
// in "/". When the media paths cannot be read nothing is created (a library
// that failed to read is not a library without shares). The shares are
// stored in one transaction: all or none. True when done (the library had
// visible shares, they were made, or no folder was there to share); false
// when the paths could not be read or the shares not stored,
// with the connection's lock_refused() set when a refused wait for a lock
// was the reason (not logged when that lock was another program's:
// locked_by_another_program(); the caller reports it and tries again).
// Home Server shares are a Windows facility: there is no such branch here.
bool create_default_shares(media_database& db);

// --- crawler and scans ------------------------------------------------------

// SystemUpdateID + 1 (with its event), then the crawler started again (it
// runs a full scan while general/full_scan_completed is false, else it
// crawls the dirty paths).
void restart_crawler(server_context& context);
// After an update of the settings, given the values before and after it:
// SystemUpdateID + 1 (with its event: names and navigation shape what the
// library shows); when the update changed a setting that the crawler reads
// (media_crawler::settings_changed), a running crawler is stopped and
// started again in the background (crawler_supervisor::restart_soon). The
// call returns at once; any other update leaves the crawler running.
void settings_updated(server_context& context, const config_values& before, const config_values& after);
// Runs the change with the crawler stopped and starts it again afterwards,
// also when the change throws. The crawler-control lock is held from the
// stop to the new start, so concurrent sequences never interleave.
void with_crawler_stopped(server_context& context, const std::function<void()>& change);
// Crawler stopped, full_scan_completed := false saved and then published,
// crawler restarted (also when the save failed). The result is the save's:
// when it failed, nothing changed (the crawler runs on as it did).
config_saved rescan_all(server_context& context);
// The media path of that id (visible or not) marked dirty and saved, with
// the crawler stopped and restarted around it; an unknown id changes
// nothing and leaves the crawler alone (true: nothing to do). While another
// program holds the library (its shell in a transaction or in exclusive
// mode) the mark cannot be written, nor the paths perhaps read: a full scan
// is marked pending in the settings instead (logged), which the restarted
// crawler runs once the lock goes, so the path is scanned all the same.
// True when the path will be scanned; false when the library failed
// otherwise (logged) and nothing was arranged, or the settings could not
// keep the scan pending (`settings`, when given, then says why).
bool rescan_media_path(server_context& context, int64_t media_path_id, config_saved* settings = nullptr);
// Starts the video rescanner (crawler/media_scanner.h) on its own
// connection and returns at once; while one still runs, a second request
// starts nothing ("Video rescan already running"). The connection is
// opened without waiting for another program's lock: the rescanner waits
// for it on its own thread, and rescans once it goes. True when a rescan
// runs or waits to run; false without a provider, or when the database
// cannot be opened at all (logged).
bool rescan_videos(server_context& context);
// Stops a running video rescanner and waits for it (the host, before the
// servers go).
void stop_video_rescan(server_context& context);

// --- shares -------------------------------------------------------------------

// What became of a new media path posted to be shared.
enum class share_result {
    stored,          // stored, with its id
    not_a_folder,    // the path names no folder
    not_readable,    // the path names a folder the server may not read
    already_shared,  // a stored media path names the same folder
    not_stored,      // the library could not be read or written
};
// Stores a new media path with its shares (it receives its id), with the
// crawler stopped and restarted around it. Only an absolute path of a
// folder that the server can open is taken ("There is no folder <path>",
// or "The server may not read the folder <path>"), stored with a trailing
// "/"; and only when no stored media path (visible or not) names the same
// folder: the same text but for a trailing "/", or the same folder once
// symbolic links are resolved, as the crawler would walk it ("<path> is
// already shared: to change what it holds, change that share"; a path that
// reached it through a link names the stored one: "<path> is already
// shared as <stored>: ..."). Otherwise every item of the folder would be
// listed twice. `why`, when given, gets the sentence of a refusal;
// `shared_as`, when given, the stored path of an already shared folder when
// its text differs from the posted one ("" otherwise).
share_result add_media_path(server_context& context, media_path& path, std::string* why = nullptr,
                            std::string* shared_as = nullptr);
// Stores the posted form of a stored media path (same id, same PATH text;
// false and nothing changed otherwise): shares whose enabled flag or folder
// changed are saved or deleted (and then full_scan_completed := false),
// new enabled shares are added, then the path row itself is saved; the
// crawler is stopped before and restarted after, also when a step fails.
// All of it in one transaction: true when it was committed, false when
// nothing was changed (a step failed, the write lock was refused, or the
// settings could not keep the full scan pending: `settings`, when given,
// then says why). The scan is marked pending before the commit.
bool update_media_path(server_context& context, media_path& posted, config_saved* settings = nullptr);

// --- library maintenance --------------------------------------------------------

// What became of "Clear the media database".
enum class clear_result {
    cleared,  // the library is empty and is scanned again
    locked,   // another program holds the library: nothing was touched
    failed,   // a step failed (logged): nothing was changed
};
// Crawler stopped (and left stopped); every media and container row but
// the roots and every thumbnail deleted and every media path marked dirty,
// in one transaction; then full_scan_completed := false (saved). The dirty
// marks make the next start rebuild the library from the database alone,
// so a process that ends at any step leaves the library as it was or one
// the next start rebuilds (with the default settings too). All of it or
// nothing: while another program holds the library (asked of the kernel)
// nothing is touched (locked: the web request answers that the library is
// locked); when the rows could not be deleted once the crawler was stopped
// (the lock taken meanwhile, a failed step) a crawler that ran is started
// again, and the scan state is as it was (locked or failed).
clear_result clear_media_database(server_context& context);
// Generated thumbnails deleted (the user's too when asked), and the movie
// database id of every media row forgotten, in one transaction. The
// crawler is not touched. True when both were done; false when neither was.
bool clear_thumbnails(bool include_user_thumbnails);

// What the status summary tells about the running servers.
struct server_state {
    bool upnp_running = false;                 // a UPnP server is recorded
    pt::ipaddress local_address = pt::ipnone;  // its announced address (ipnone without one)
    int64_t start_time = 0;                    // its start, seconds since 1970 (0 without one)
    bool crawling = false;                     // a library crawler runs and is not idle
};
server_state current_state(server_context& context);

// --- objects through the provider (default client profile) -------------------

bool get_media_object(server_context& context, const std::string& object_id, media_item& out);
// An item of a player's playlist: for an id that a plugin serves, the
// plugin's record with the path of its resource and the id as given; else
// get_media_object.
bool get_playlist_item(server_context& context, const std::string& object_id, media_item& out);
void list_media_children(server_context& context, const std::string& object_id, std::vector<media_item>& out);
// Whether the library lists the content of the one entry of a media kind's
// navigation tree (1 photos, 2 music, 4 videos, as the configuration
// numbers them) in place of the entry, by the current settings
// (media_provider::collapsed_root_node): that entry's name then shows
// nowhere. False without a provider.
bool tree_entry_collapsed(server_context& context, int media_kind);
// What to send for the object's file: the provider's download answer for
// the empty client profile (a picture turned and fitted to the query's
// size, a transcoded copy ...). May throw http_exception.
void get_media_download_info(server_context& context, http_request_context& ctx, const std::string& object_id,
                             upnp_download_info& info);
// The object's thumbnail as the provider gives it to the browser (empty
// client profile); false, with the answer left empty, without a provider.
// Throws the 304 of a client whose copy is current.
bool get_media_thumbnail_info(server_context& context, http_request_context& ctx, const std::string& object_id,
                              upnp_download_info& info);
// Items of the type whose searched columns hold every word of the text
// (split at spaces; empty words dropped; no word: every item of the type):
//   1 pictures  ALBUM, TITLE          ordered by ALBUM, DATE, TITLE
//   2 audio     ARTIST, ALBUM, TITLE  ordered by ARTIST, ALBUM, TRACK_INDEX, TITLE
//   3 videos    ALBUM, TITLE
// Any other type finds nothing. The words are bound as parameters.
void search_media(server_context& context, const std::string& text, int32_t type, std::vector<media_item>& out);

// --- addresses ------------------------------------------------------------------

// "/download/<name>?id=<id>": the item's file name with every "&" made "+"
// (made valid UTF-8 first with utf8), then percent-encoded; the id as it
// stands. "Rock & Roll.mp3" -> "Rock%20%2b%20Roll.mp3".
std::string make_download_url(const media_item& item, bool utf8);
// "/thumb?id=<id>&v=<version>" for items (1, 2, 3, 11) and containers;
// "" for a media root or navigation node (last element M or Z), and below
// the video root (first element number 3) for every container but a
// storage folder whose folder holds "folder.jpg". Throws
// std::invalid_argument for an object type outside 1 to 11.
std::string make_thumbnail_url(const media_item& item);
// The item's resource address on the UPnP server for the profile
// "default"; "" without a UPnP server.
std::string make_upnp_url(server_context& context, const media_item& item);

// --- metadata -------------------------------------------------------------------

// The lyrics kept with the track; else, when general/download_lyrics is on
// and the track has an artist and a title, the online lyrics, saved with
// the file at once when general/save_lyrics_mode is "yes" (then no longer
// marked modified), kept marked for the page to ask with "confirm", and
// not marked with "no". False without lyrics.
bool get_lyrics(server_context& context, const std::string& object_id, media_item& item, lyrics& out);
// The stored movie database id of the video, else the one the movie
// database finds for its title (stored for the next time); "" when none.
std::string get_moviedb_id(const std::string& object_id, const std::string& language);
// Stores the encoded id (season and episode below 1 taken from the file
// name) and replaces the video's thumbnail by the id's poster, or deletes
// the user thumbnail when there is no poster. False when the media row does
// not exist or the id cannot be stored.
bool set_moviedb_id(server_context& context, const std::string& object_id, const std::string& media_type,
                    const std::string& moviedb_id, int season, int episode, const std::string& language);

// --- thumbnails -------------------------------------------------------------------

// The object's own picture given up for the one the server makes: a
// container (last element C) loses its stored picture, which is then made
// anew by the container's own kind; an item loses its user thumbnail. A
// client whose If-Modified-Since is not older than the new picture gets
// 304 (thrown). False without a provider, and when the stored picture
// could not be changed (nothing was).
bool restore_default_thumbnail(server_context& context, http_request_context& ctx, const std::string& object_id);
// The container's picture (last element C) replaced by the thumbnail bytes
// of another object (a user thumbnail). Only a real picture is taken: when
// the other object has none (or only names a file that cannot be read),
// nothing changes and the result is false. False without a provider, and
// when the picture could not be stored.
bool set_thumbnail_from_album(server_context& context, http_request_context& ctx, const std::string& object_id,
                              const std::string& other_object_id);
// The object's picture replaced by the picture at an address (a user
// thumbnail: a container's for a C element, else the media row's). The
// address must be http or https; the answer is fetched (at most
// max_picture_download bytes, time-limited), decoded and fitted into
// 512 x 512 (JPEG, PNG for a PNG picture) before anything is
// replaced: a failed fetch or a body that is no picture changes nothing and
// gives false. scope: where the address may lead (http/outbound_target.h;
// an address a client gave must not reach this computer or its link).
bool set_thumbnail_from_url(server_context& context, const std::string& object_id, const std::string& address,
                            target_scope scope = target_scope::any);
// Deletes the media row's user thumbnail (its version rises). False when
// it could not be deleted (nothing changed).
bool delete_user_thumbnail(const std::string& object_id);
