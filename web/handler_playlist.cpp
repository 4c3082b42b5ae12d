#include "web/handler_playlist.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include <json/value.h>
#include <tinyxml.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_utils.h"
#include "library/media_database.h"
#include "library/media_db_snapshot.h"
#include "library/playlist_items.h"
#include "provider/playlist_files.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/object_id_path.h"
#include "sdk/playlist.h"
#include "sdk/server_constants.h"
#include "server/server_context.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_utils.h"

namespace {

// The sentences of a refused name, which the page shows under its field
// (worded by the page from the reason that comes with them).
const char* const blank_name_text = "A playlist name needs a character other than a space";
const char* const unsafe_name_text =
    "A playlist name cannot be \".\" or hold \"/\", \"\\\", \"..\" or control characters";
const char* const not_utf8_name_text = "A playlist name must be UTF-8 text";
const std::string too_long_name_text =
    "A playlist name can be at most " + std::to_string(playlist::max_name_bytes) + " bytes long in UTF-8";

// Whether a name is empty or made of spaces only.
bool blank(const std::string& name) { return name.find_first_not_of(' ') == std::string::npos; }

// What a name is used for: naming a file that is read, renamed or removed
// (one made by hand may be called anything the folder allows), or one that
// is written.
enum class name_use { existing, written };

// A playlist name of the query: decoded once more, and only a name that
// can be a file of the playlists folder (playlist::check_name); a file that
// is written also needs a name that is not blank. Any other name answers
// 400 with the sentence that says why, for every route alike: a name whose
// file cannot exist is never read, renamed or removed either.
std::string playlist_name(http_request_context& ctx, const std::string& param, name_use use = name_use::existing) {
    const std::string name = url_decode(web_handler::query_param(ctx, param));
    if (name.empty() || (use == name_use::written && blank(name))) {
        throw http_exception(400, blank_name_text).reason("playlist_name_blank");
    }
    switch (playlist::check_name(name)) {
        case playlist::name_fault::none:
            return name;
        case playlist::name_fault::unsafe:
            throw http_exception(400, unsafe_name_text).reason("playlist_name_unsafe");
        case playlist::name_fault::not_utf8:
            throw http_exception(400, not_utf8_name_text).reason("playlist_name_not_utf8");
        case playlist::name_fault::too_long:
            break;
    }
    throw http_exception(400, too_long_name_text)
        .reason("playlist_name_too_long", {{"max", std::to_string(playlist::max_name_bytes)}});
}

// A window of a playlist's entries: `start` and `count` of the query
// (digits only; either may be left out: from the first entry, to the last).
// Anything else answers 400 with a sentence. A window is only a pair of
// numbers: it bounds what is looked up, never what is allocated.
struct entry_window {
    std::size_t start = 0;
    std::size_t count = std::numeric_limits<std::size_t>::max();
};

std::size_t window_number(http_request_context& ctx, const char* name, std::size_t absent) {
    const std::string text = web_handler::query_param(ctx, name);
    if (text.empty()) return absent;
    // Nine digits at most: more than any playlist holds (playlist::max_entries).
    if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        throw http_exception(400, std::string("The playlist's \"") + name + "\" must be a number of entries");
    }
    return static_cast<std::size_t>(std::stoul(text));
}

entry_window window_of(http_request_context& ctx) {
    entry_window w;
    w.start = window_number(ctx, "start", w.start);
    w.count = window_number(ctx, "count", w.count);
    return w;
}

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool name_taken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The refusal of a change that would replace another playlist.
http_exception taken(int status, const std::string& name) {
    http_exception e(status, "There is already a playlist named " + name);
    e.reason("playlist_taken", {{"name", name}});
    return e;
}

// The answer to a change of the playlist files that failed (`error`: the
// errno of the failure; the old files are as they were): 507 for a full
// disk, else the plain 500 (web_handler::change_not_saved).
[[noreturn]] void change_failed(int error, const std::string& name, const char* not_done, const std::string& failure) {
    web_handler::change_not_saved(error, "The server's disk is full; the playlist " + name + " was not " + not_done,
                                  failure);
}

// "If-None-Match: *": the request creates the playlist, never replaces one.
bool creates_only(const http_request& request) {
    const std::string* condition = request.find_header("if-none-match");
    return condition != nullptr && str_utils::trim(*condition, ' ') == "*";
}

}  // namespace

std::string handler_playlist::root() const { return std::string(); }

bool handler_playlist::has_media_provider() const { return context().server.provider != nullptr; }

void handler_playlist::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/playlists", &handler_playlist::list_playlists, reading(route_right::browsing));
    add_route(routes, http_method_get, "/playlist", &handler_playlist::get_playlist, reading(route_right::browsing));
    add_route(routes, http_method_put, "/playlist", &handler_playlist::put_playlist, changing(route_right::browsing));
    add_route(routes, http_method_patch, "/playlist", &handler_playlist::rename_playlist,
              changing(route_right::browsing));
    add_route(routes, http_method_delete, "/playlist", &handler_playlist::delete_playlist,
              changing(route_right::browsing));
}

void handler_playlist::list_playlists(http_request_context& ctx) {
    string_list names;
    if (has_media_provider()) names = ::list_playlists();
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    if (str_utils::iequals(query_param(ctx, format_param), format_xml)) {
        TiXmlDocument doc;
        xml_add_declaration(&doc, xml_encoding_utf8);
        auto* list = new TiXmlElement("playlists");
        doc.LinkEndChild(list);
        for (const std::string& name : names) xml_add_element(list, "playlist", name);
        response.send_xml(doc);
    } else {
        Json::Value list(Json::arrayValue);
        for (const std::string& name : names) list.append(name);
        response.send_json(json_to_string(list));
    }
    response.send();
}

void handler_playlist::get_playlist(http_request_context& ctx) {
    const std::string title = playlist_name(ctx, "title");
    const entry_window window = window_of(ctx);
    playlist list;
    if (has_media_provider() && !::load_playlist(title, list)) list.entries.clear();
    // Only the entries of the window are looked up; the answer says how many
    // the file holds, so that a client reads a long playlist window by
    // window.
    const std::size_t entries = list.entries.size();
    const std::size_t start = std::min(window.start, entries);
    list.entries.erase(
        list.entries.begin() + static_cast<std::ptrdiff_t>(start + std::min(window.count, entries - start)),
        list.entries.end());
    list.entries.erase(list.entries.begin(), list.entries.begin() + static_cast<std::ptrdiff_t>(start));
    media_database db;
    if (!list.entries.empty() && !context().open_library(db)) throw http_exception(500);
    // Each entry looked up as the answer is written.
    playlist_items items(list, db);
    media_item item;
    send_item_list(ctx, query_param(ctx, "object_id"),
                   [&]() -> const media_item* { return items.next(item) ? &item : nullptr; },
                   {{"Playlist-Entries", std::to_string(entries)}});
}

void handler_playlist::put_playlist(http_request_context& ctx) {
    const std::string title = playlist_name(ctx, "title", name_use::written);
    // The rows the entries name, read element by element (every child
    // element of the root, whatever comes between them: comments, text): a
    // document of megabytes is never built in memory, and its text goes
    // before the entries are. The root and at most max_entries items, else
    // 413 before a byte of it is read.
    std::vector<int64_t> rows;
    read_xml_param_children(ctx, playlist::max_entries + 1, [&](const TiXmlElement& e) {
        const std::string id = xml_get_attribute(&e, id_param, "");
        if (id.empty()) return;
        if (id.size() > object_id_path::max_text_length) throw http_exception(400);
        object_id_path path;
        if (object_id_path::try_parse(id, path)) rows.push_back(path.last().number);
    });

    playlist list;
    list.name = title;
    {
        media_database db;
        if (!context().open_library(db)) throw http_exception(500);
        // Every id read in one read transaction: SQLite's locks taken once
        // for the list, not once for each id. An id without a row (an item
        // deleted since the page listed it) is left out: one line for all
        // of them.
        media_db_snapshot snapshot(db);
        snapshot.begin();
        std::size_t missing = 0;
        for (const int64_t row : rows) {
            media_item item;
            if (!db.find_media(row, item)) {
                ++missing;
                continue;
            }
            list.entries.push_back(playlist_entry{item.artist, item.title, item.path, item.duration});
        }
        if (missing > 0) {
            LOG_INFO << missing << " of " << rows.size() << " items of the playlist " << title
                     << " are not in the library; left out";
        }
    }
    // Rows left out because the library was locked are not missing: the
    // playlist is not written without them.
    refuse_if_library_locked();
    if (has_media_provider()) {
        std::lock_guard<std::mutex> hold(files_lock_);
        if (creates_only(ctx.request()) && name_taken(playlist_file_path(title))) {
            throw taken(412, title);
        }
        // Written aside and renamed over the old file: a failure keeps it.
        if (!list.write_m3u(playlist_file_path(title))) {
            change_failed(errno, title, "saved", "Could not save the playlist " + title);
        }
    }
    send_ok(ctx);
}

void handler_playlist::rename_playlist(http_request_context& ctx) {
    const std::string old_name = playlist_name(ctx, "old");
    const std::string new_name = playlist_name(ctx, "new", name_use::written);
    if (has_media_provider()) {
        std::lock_guard<std::mutex> hold(files_lock_);
        const std::string from = playlist_file_path(old_name);
        if (regular_file(from) && from != playlist_file_path(new_name)) {
            // Never onto another playlist.
            if (name_taken(playlist_file_path(new_name))) throw taken(409, new_name);
            if (!::rename_playlist(old_name, new_name)) {
                change_failed(errno, old_name, "renamed",
                              "Could not rename the playlist " + old_name + " to " + new_name);
            }
        }
    }
    send_ok(ctx);
}

void handler_playlist::delete_playlist(http_request_context& ctx) {
    const std::string title = playlist_name(ctx, "title");
    if (has_media_provider()) {
        std::lock_guard<std::mutex> hold(files_lock_);
        if (!::delete_playlist(title)) change_failed(errno, title, "deleted", "Could not delete the playlist " + title);
    }
    send_ok(ctx);
}
