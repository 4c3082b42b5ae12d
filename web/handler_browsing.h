#pragma once
// handler_browsing: the base of the library handlers of the web control
// server (browse, playlists, contents, the player and the utilities). It
// names the object a request is about and writes item lists in the three
// answer formats. Their routes declare the browsing rights
// (web/web_access.h) unless said otherwise.
//
// get_object_id: the "id" query parameter (decoded) when it is not empty,
// else the part of the path after its last "/" ("" when the path ends with
// "/"): /download/song.mp3 -> "song.mp3", /browse -> "browse",
// /browse?id=M2 -> "M2". Callers supply their own default for "".
//
// Item lists (send_item_list) by the "format" parameter, compared without
// case: "xml", "m3u", anything else JSON.
//   JSON  an array of media_item_to_json objects ("[]" when empty); deflated
//         when the client accepts it and its User-Agent does not name MSIE.
//   XML   <?xml version="1.0" encoding="UTF-8" standalone="yes"?>
//         <items parent="<number>" id="<parent id>"> with one
//         <item id type [thumb url upnp_url] [artist performer album track
//         duration]>title</item> per object; "parent" is the number of the
//         next-to-last element of the parent id (its low 32 bits), -1 when
//         the id has fewer than two elements. Compressed as JSON is.
//   M3U   "#EXTM3U", then per item "#EXTINF:<seconds>,<title>" and
//         "http://<Host>/download/...", each line ending in "\n"; folders
//         are left out; sent as the attachment "playlist.m3u", never
//         compressed. A line break inside a title or the Host header
//         becomes a space, so no text can add lines to the playlist.
//   Every list answer carries the no-cache headers. An object type outside
//   1 to 11 ends the request with the plain 500 (web/web_handler.h).
//   The duration of an item is that of its main resource (the last one in
//   XML, the first one in M3U), or the item's own duration when the list
//   carries no resources.
//   The answer is written item by item from an item_source as well: a long
//   list (a playlist) then never exists whole as items or as a document
//   tree, only as the answer's text.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/media_item.h"
#include "web/web_handler.h"

class handler_browsing : public web_handler {
public:
    explicit handler_browsing(web_context& context) : web_handler(context) {}

    static std::string get_object_id(http_request_context& ctx);

    // The next item of a list, valid until the next call; null at the end.
    using item_source = std::function<const media_item*()>;

    void send_item_list(http_request_context& ctx, const std::string& parent_id, const std::vector<media_item>& items);
    // `headers`: more headers of the answer (name, value).
    using header_list = std::vector<std::pair<std::string, std::string>>;
    void send_item_list(http_request_context& ctx, const std::string& parent_id, const item_source& next,
                        const header_list& headers = {});
    void send_items_json(http_request_context& ctx, const item_source& next, const header_list& headers = {});
    void send_items_xml(http_request_context& ctx, const std::string& parent_id, const item_source& next,
                        const header_list& headers = {});
    void send_items_m3u(http_request_context& ctx, const item_source& next, const header_list& headers = {});

protected:
    // Deflate for JSON and XML lists: the client accepts it and is not MSIE.
    static bool compress_list(const http_request_context& ctx);
};
