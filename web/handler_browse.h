#pragma once
// handler_browse: "/browse", the library walked as a television walks it
// (the same navigation as the UPnP Browse), searched by words, and one
// album's tracks. Every answer is an item list (handler_browsing: JSON by
// default, "format=xml" or "format=m3u"). Browsing access before each route.
//
//   GET /browse/search         ?type=image|audio|video (exact) &find=<words>
//                              an unknown or missing type answers []
//   GET /browse/search/tracks  ?album=<name>&artist=<name>; no artist: the
//                              compilation album of that name
//   GET /browse                ?id=<object id>; "" or "0": the root's
//                              children; without "id" the last part of the
//                              path ("browse", which reads as the root) is
//                              the id. An unknown id answers [], never 404;
//                              but as M3U (format=m3u) a list without an item
//                              of its own (an artist, a root: only folders)
//                              answers 404 with a sentence, not a playlist
//                              that holds nothing.
// "/browse/" with a trailing slash is no route of this handler.
#include <string>
#include <vector>

#include "web/handler_browsing.h"

class handler_browse : public handler_browsing {
public:
    explicit handler_browse(web_context& context) : handler_browsing(context) {}

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    virtual void list_children(http_request_context& ctx);
    virtual void search(http_request_context& ctx);
    virtual void search_tracks(http_request_context& ctx);
};
