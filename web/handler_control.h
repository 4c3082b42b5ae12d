#pragma once
// handler_control: "/control", the administrative routes of the web
// interface: server commands, the status summary and the interface's
// languages. Access (web/web_access.h): the configuration's address list
// for every route but /locale, and its password when config_protected is
// set, except for /status.
//
// Routes, tried in this order (GET):
//   /stop            "stop command received"; the process stops
//   /restart         "restart command received"; the UPnP server restarts
//   /scan            "scan command received"; every media path is scanned
//   /scan/<n>        media path n is scanned again (no digits: path 0,
//                    which names none); /scan/ is /scan
//   /rescan/videos   every stored video is probed again, in the background
//   /db/media/delete "delete media command received"; the library is emptied
//   /db/thumb/delete "delete thumbs command received"; generated thumbnails
//                    go, and with del_user_thumbs=1 (exactly "1") the
//                    user's too; every movie database id is forgotten
//   /status          the status summary (JSON, below)
//   /config          the configuration file (below)
//   PATCH /config    changes settings (below)
//   /shares          the media paths with their shares (JSON, below)
//   PUT /share       adds or changes a media path (below)
//   DELETE /share    ?id=<id>: deletes that media path (below)
//   PUT /tree/photo, /tree/music, /tree/video
//                    replaces a navigation tree (below)
//   /locales         [{"id","name"}] of the language files, by name; a
//                    name that two files share is listed once
//   /locale          ?id=<locale>: that language file (XML); no or an empty
//                    id: the configured locale's. Only a plain locale id
//                    (letters, digits, "_", "-") whose file the languages
//                    folder holds is sent; anything else answers 404
// The commands answer "Error 200 - OK" with status 200 when they have been
// carried out (or, for the scans, started: a scan that waits for another
// program's lock on the library counts, it runs once the lock goes), and
// 500 when not (503 with Retry-After when another program's lock on the
// library was the reason: web_handler.h); /stop and /restart always answer
// 200, and so does /scan/<n> for a number that names no media path
// (nothing to scan). They and every PATCH, PUT and DELETE route change the
// server's state, so a request for them from a page of another site is
// refused with 403.
//
// Posted documents come in the form field "xml" of the body; a missing,
// empty or malformed one answers 400. Every answer below carries the
// no-cache headers; changes answer 200 with an empty body unless said.
//
// GET /control/config: the configuration file as the server holds it
// (configuration::to_document), with the two password digests left empty:
// they never leave the server.
// PATCH /control/config: a document with the file's structure (root
// "configuration"; another root answers 400) whose keys among those the web
// interface may change are taken (configuration::apply_update): absent keys
// keep their values, a non-empty password is stored as its MD5 digest, and
// an empty password, or one equal to the stored digest (a page that posts
// back what it read), keeps the stored one. The ContentDirectory's
// SystemUpdateID rises, the title articles (navigation/mute_prefixes) are
// applied, a running crawler is restarted after the answer when a setting
// it reads changed (server_operations.h settings_updated; the answer never
// waits for the crawler, and any other change leaves it running), and when the
// forced local address resolves differently than before, the UPnP server is
// restarted. Answers the configuration as GET does; 500 when the file could
// not be saved. A text or list beyond its bound (configuration::
// apply_update: the friendly name 63 characters ...), a number outside its
// range (the scan hour, the control ports), an entry of an address list
// that the access rules cannot read, a forced local address that is no
// IPv4 address or host name, an update after which a password area would
// ask for a password without a user name and a password stored for it, or
// one after which security/config_allowed_ips would leave out the address
// that sends it (as the access rules see it, X-Real-IP from a proxy on this
// computer included), answers 400 with a plain text sentence that names the
// settings concerned, and nothing of the document is applied (the crawler
// is not touched either). A client whose Accept names
// "application/problem+json" (the pages) gets the refusal as problem
// details (RFC 9457): {"title", "status": 400, "detail": the sentence,
// "reason", "settings": [keys], "values": {...}} (sdk/config_refusal.h),
// from which the page words it in the person's language.
// GET /control/shares: a JSON array of the visible media paths in id
// order, each {"enabled", "id", "path", "shares": [{"enabled", "folder",
// "id", "type" ("photo", "music", "video"; only for those types),
// "virtual" (a folder text is set)}]}; null when there is none.
// PUT /control/share: <share id path enabled> with one child per share
// (read_media_path). Without id the path is added, marked dirty so that
// the crawler scans it at once (server/server_operations.h add_media_path):
// a path that names no folder the server can read answers 400, and one
// whose folder a stored path names already 409, each with the sentence
// that says so ("There is no folder /no/such", "/music/ is already shared:
// ..."), and for a client that asks for problem details its reason
// ("share_no_folder", "share_unreadable", "share_taken" with the value
// "path", "share_taken_as" with "path" and "stored"). With an id the stored path of that id is changed (its path text
// must stay the same); 500 when that fails.
// DELETE /control/share?id=<id>: the number of the id ("M5" is 5) names the
// media path, which is deleted with its shares and their items, with the
// crawler stopped around it ("Deleting media path <n>", verbose). An id
// that names no path deletes nothing (200); a missing id answers 400, a
// database failure 500.
// PUT /control/tree/<kind>: a navigation tree document (sdk/nav_tree.h;
// comments in it are skipped). A tree that does not read answers 400; one
// with no node 400 "A navigation tree needs at least one entry" (reason
// "tree_empty" in problem details). The tree
// replaces the kind's tree and the configuration is saved, under the
// configuration lock, before the answer: 500 when the save failed. The next
// browse uses it. The answer: {"collapsed": whether the library lists the
// tree's one entry's content in place of the entry, by
// navigation/collapse_one_node_trees (its name then shows nowhere), and then
// "sentence" that says so}.
//
// GET /control/status: {"browsing_enabled", "config_port",
// "crawling_status" (the label of status_pending, status_wip or
// status_completed), "db_size_kb" ("<n> KB", the database file's size / 1024),
// "local_ip" (the UPnP server's address; "255.255.255.255" without one),
// "music_count", "photo_count", "video_count" (media rows of types 2, 1,
// 3), "uptime" ("[<d>d ]<h>h <mm>m" since the UPnP server started; a
// negative time reads 0h 00m), "version" ("<major>.<minor>.<patch> (Build
// <n>)")}. A database file that cannot be measured answers 500.
#include <cstdint>
#include <string>
#include <vector>

#include "web/web_handler.h"

class TiXmlDocument;
struct media_path;

class handler_control : public web_handler {
public:
    // crawl_status values.
    enum { crawl_pending = 0, crawl_in_progress = 1, crawl_completed = 2 };

    explicit handler_control(web_context& context) : web_handler(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void stop(http_request_context& ctx);
    void restart(http_request_context& ctx);
    void scan(http_request_context& ctx);
    void rescan_videos(http_request_context& ctx);
    void delete_media(http_request_context& ctx);
    void delete_thumbs(http_request_context& ctx);
    void get_status(http_request_context& ctx);
    void get_config(http_request_context& ctx);
    void patch_config(http_request_context& ctx);
    void get_shares(http_request_context& ctx);
    void put_share(http_request_context& ctx);
    void delete_share(http_request_context& ctx);
    void put_tree(http_request_context& ctx);
    void get_locales(http_request_context& ctx);
    void get_locale(http_request_context& ctx);

    // The crawl state now: in progress while a crawler runs and is not
    // idle, else completed or pending by general/full_scan_completed.
    int crawl_status();
    // The label text of a crawl state; "???" for another value.
    std::string crawling_status_text(int status) const;
    // The uptime text of a number of seconds.
    static std::string uptime_text(int64_t seconds);

    // Fills a media path from a posted share document: the element "share"
    // (the document's root) with "id" (absent: -1, a new path), "path" and
    // "enabled" ("1" or "true" in any case; absent: enabled); when the path
    // is not empty, each child element is a share in document order: its
    // name the type ("photo" 1, "music" 2, "video" 3, anything else -1),
    // "id" (absent: -1, a new share), "folder" (absent: "") and its text the
    // enabled flag ("1" or "true" in any case; none: disabled). The path is
    // visible and not dirty. False when there is no "share" element or its
    // path is empty.
    virtual bool read_media_path(const TiXmlDocument& doc, media_path& out);
    // The JSON text of GET /control/shares for these media paths.
    static std::string shares_json(const std::vector<media_path>& paths);
};
