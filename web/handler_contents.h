#pragma once
// handler_contents: single objects of the library for the web interface,
// with routes directly under the server's root (root ""):
//
//   GET    /item        the object's JSON (web/media_item_json.h), no-cache;
//                       404 for an id that names nothing
//   DELETE /item        the item's file and its MEDIA and THUMBNAIL rows,
//                       both or neither; 200 without body. The id must be
//                       exactly one the server lists (object_id_path::
//                       parse_exact), read once: a bare row number names
//                       its row, a path names the row of its last number
//                       only where the server lists it so, every element
//                       listed by the one before it
//                       (media_provider::find_listed_row). Anything else
//                       ("7564abc", " 7564", "+7564") answers 400 with a
//                       sentence, as does the id of a folder or another
//                       container; 404 with a sentence for an id that
//                       names no listed item (a path through a folder that
//                       does not hold it, another share's or media kind's
//                       path). The file is set aside beside itself inside
//                       the rows' transaction, recorded first in the
//                       server's deletion journal, removed once the
//                       deletion is committed and put back when the commit
//                       fails (utils/file_set_aside.h); a crash between
//                       the steps is settled at the next start
//                       (crawler/deletion_settler.h). A failure keeps the
//                       file and the rows: 507 with a sentence and the
//                       reason "disk_full" (no Retry-After) when the disk
//                       is full (the journal could not be written, or
//                       the commit was refused for it), else 500; a file
//                       that could not be put back (or removed) is named
//                       in the answer's sentence. A file that cannot be
//                       set aside (something not a file is there) keeps
//                       its rows, 500; a file already gone counts as
//                       deleted
//   GET    /token       a new access token for the object (web/access_tokens.h)
//                       as text/plain; 400 for an id longer than any
//                       object id (object_id_path::max_text_length)
//   GET    /download/*  the object's file as the media provider answers a
//                       download (pictures turned and fitted to "width" and
//                       "height", byte ranges: upnp/handler_download.h); with
//                       "download" set, a library file goes out whole as an
//                       attachment named after the file
//   GET    /thumb       the object's thumbnail; none: with "fallback" the
//                       type icon of a picture, track or video of the web
//                       folder (icons/<image|audio|video>_big.png, or
//                       _padded.png with "padded" or "padding"), else 204
//                       (404 with an "X-No-204-Support" header)
//   PUT    /thumb       one thumbnail edit, in this order: delete=1 deletes
//                       the user thumbnail; default=1 restores the server's
//                       picture; album=<id> takes that object's picture;
//                       else url=<address> (http or https only) fetches
//                       one. Answers the JSON of a storage folder with that
//                       id whose "thumb" carries the object's current
//                       version
//   GET    /zip         a ZIP archive of the files directly inside the
//                       object (no sub-folders; entries by bare file name),
//                       named "<title>.zip"; 404 for an object that names
//                       nothing, and 404 with a sentence ("This folder
//                       holds no files of its own to put in an archive:
//                       ...") for one without a file directly inside (an
//                       artist, a root): an empty archive is never sent
// The object is the "id" parameter, else the last part of the path (PUT
// /thumb: the "id" parameter only).
//
// Access (declared by each route, web/web_access.h): the browsing rules;
// GET /thumb without the password (the pictures of a page load without
// asking); GET /item, /download/* and /zip also with a valid access token
// ("token") of exactly their object id from the address the token was
// issued to, in place of the password (the address list and the browsing
// switch still apply). DELETE /item and PUT /thumb delete a file or change
// the library: the administrator's rights (the configuration's address
// list and password), with or without a token, and never for a request
// from a page of another site.
//
// A ZIP archive is built whole into a temporary file before it is sent.
// Any failure of the archive (an entry that cannot be read, a full disk)
// answers 500: a damaged archive is never sent as a success. The file is
// removed whatever happens: when the client goes away mid-send, and when
// it has gone before the archive is complete (looked at before each
// entry: the build stops there). At most max_archives archives exist at
// once (being built or sent); a request beyond waits for its turn up to
// the context's archive_wait (30 s), then answers 503.
#include <memory>
#include <string>
#include <vector>

#include "web/handler_browsing.h"

class handler_contents : public handler_browsing {
public:
    static constexpr int max_archives = 2;

    explicit handler_contents(web_context& context);
    ~handler_contents() override;

    void register_routes(std::vector<handler_route>& routes) override;
    std::string root() const override;

    void get_item(http_request_context& ctx);
    void delete_item(http_request_context& ctx);
    void get_token(http_request_context& ctx);
    void download(http_request_context& ctx);
    void get_thumb(http_request_context& ctx);
    void put_thumb(http_request_context& ctx);
    void get_zip(http_request_context& ctx);

private:
    class archive_places;
    class archive_place;

    // The object an id names; false for an id that names nothing (also a
    // row number without an enabled row).
    bool find_object(const std::string& id, media_item& out);

    // The archives being built or sent (at most max_archives).
    std::unique_ptr<archive_places> archives_;
};
