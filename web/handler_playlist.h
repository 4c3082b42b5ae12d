#pragma once
// handler_playlist: the user's saved playlists (provider/playlist_files.h),
// directly below the server root. Access: the browsing rules with a
// password as configured (web/web_access.h).
//
// Routes, tried in this order:
//   GET    /playlists  the names, in byte order: a JSON array of strings, or
//                      with format=xml (any case) <playlists><playlist>name
//                      </playlist>...</playlists>
//   GET    /playlist   ?title=<name>: the playlist as an item list
//                      (handler_browsing::send_item_list, with the
//                      object_id parameter as the list's parent id): the
//                      entries whose file exists and is in the library,
//                      each looked up as the answer is written; an unknown
//                      name gives an empty list. With start=<n> and/or
//                      count=<n> (digits; else 400 with a sentence) only
//                      the entries of that window of the file (from entry
//                      n, from 0, and n of them) are looked up and listed,
//                      so that a page shows a long playlist window by
//                      window. Every answer carries "Playlist-Entries: <n>",
//                      the number of entries in the file (listed or not)
//   PUT    /playlist   ?title=<name>, form field "xml": a document whose
//                      root's child elements carry the items' ids ("id",
//                      an object id path whose last number is a media row,
//                      "4711" or "M2$S3$4712"); the playlist is written with
//                      those that name a media row, in document order,
//                      replacing a playlist of that name; with the header
//                      "If-None-Match: *" only when there is none (else
//                      412 "There is already a playlist named <name>", the
//                      playlist untouched: a new playlist never replaces
//                      one). More than
//                      playlist::max_entries elements answer 413 (before
//                      the document is parsed), an id longer than any
//                      object id 400
//   PATCH  /playlist   ?old=<name>&new=<name>: renames a playlist; nothing
//                      happens when "old" has no file
//   DELETE /playlist   ?title=<name>: removes the playlist (also when there
//                      was none)
// Names are decoded twice (the query's own decoding, then once more), so
// "Road%2520trip" names "Road trip". After that a name must be a plain file
// name (playlist::check_name: not ".", no "/" or "\", no "..", no
// control character): anything else answers 400 'A playlist name cannot be
// "." or hold "/", "\", ".." or control characters', so no request reaches
// a file outside the playlists folder. A name that is not well-formed UTF-8
// answers 400 "A playlist name must be UTF-8 text", and one longer than
// playlist::max_name_bytes (251) bytes, whose file name would pass the file
// systems' limit, 400 "A playlist name can be at most 251 bytes long in
// UTF-8"; on every route, so no such name is stored, and none reads or
// removes a file of another name. An empty name, and a name of spaces only for the
// file that PUT writes and the new name of PATCH, answer 400 "A playlist
// name needs a character other than a space" (a file of such a name made by
// hand can still be read, renamed and removed).
//
// Answers of the changes: 200 with the no-cache headers and no body once
// the file is written, renamed or removed; 507 "The server's disk is full;
// the playlist <name> was not saved" (renamed, deleted), with the reason
// "disk_full" and no Retry-After, when that failed because the disk is
// full (ENOSPC, EDQUOT), and 500 when it failed otherwise (a write goes to
// a temporary file first, so the old playlist is then intact); 409
// "There is already a playlist named <name>" for a rename onto another
// existing playlist, which stays as it was. Each of these refusals of a
// name carries its reason, for a client that asks for problem details
// (http/http_exception.h): "playlist_name_unsafe", "playlist_name_blank",
// "playlist_name_not_utf8", "playlist_name_too_long" (value "max"),
// "playlist_taken" (value "name"); 400
// for a PUT without a usable document. Every change is refused with 403 for
// a request from a page of another site. The changes are serialised, so
// two requests for one name never interleave their file operations.
//
// The playlist files are used only while a media provider runs (the
// server's library): without one the routes answer as for an empty folder
// and change nothing.
#include <mutex>
#include <string>
#include <vector>

#include "web/handler_browsing.h"

class handler_playlist : public handler_browsing {
public:
    explicit handler_playlist(web_context& context) : handler_browsing(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void list_playlists(http_request_context& ctx);
    void get_playlist(http_request_context& ctx);
    void put_playlist(http_request_context& ctx);
    void rename_playlist(http_request_context& ctx);
    void delete_playlist(http_request_context& ctx);

private:
    // Whether the server's library runs: the playlist files are used only then.
    bool has_media_provider() const;

    // Every change of the playlist files, one at a time.
    std::mutex files_lock_;
};
