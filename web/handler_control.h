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
//   /locales         [{"id","name"}] of the language files, by name; a
//                    name that two files share is listed once
//   /locale          ?id=<locale>: that language file (XML); no or an empty
//                    id: the configured locale's. Only a plain locale id
//                    (letters, digits, "_", "-") whose file the languages
//                    folder holds is sent; anything else answers 404
// The configuration, share and navigation tree routes join between
// /status and /locales once they are built.
//
// The commands answer "Error 200 - OK" with status 200 when they have been
// carried out (or, for the scans, started), whatever the operation
// reported. They change the server's state, so a request for them from a
// page of another site is refused with 403.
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

class handler_control : public web_handler {
public:
    // crawl_status values.
    enum { crawl_pending = 0, crawl_in_progress = 1, crawl_completed = 2 };

    explicit handler_control(web_operations& ops) : web_handler(ops) {}

    void before_request(http_request_context& ctx) override;
    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void stop(http_request_context& ctx);
    void restart(http_request_context& ctx);
    void scan(http_request_context& ctx);
    void rescan_videos(http_request_context& ctx);
    void delete_media(http_request_context& ctx);
    void delete_thumbs(http_request_context& ctx);
    void get_status(http_request_context& ctx);
    void get_locales(http_request_context& ctx);
    void get_locale(http_request_context& ctx);

    // The crawl state now: in progress while a crawler runs and is not
    // idle, else completed or pending by general/full_scan_completed.
    int crawl_status();
    // The label text of a crawl state; "???" for another value.
    static std::string crawling_status_text(int status);
    // The uptime text of a number of seconds.
    static std::string uptime_text(int64_t seconds);
};
