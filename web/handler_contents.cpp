#include "web/handler_contents.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "http/http_exception.h"
#include "http/http_method.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_socket.h"
#include "http/outbound_target.h"
#include "library/media_database.h"
#include "library/media_db_transaction.h"
#include "media_types/file_type.h"
#include "provider/media_provider.h"
#include "provider/temporary_file.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/object_id.h"
#include "sdk/object_id_path.h"
#include "sdk/object_type.h"
#include "sdk/product.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "server/server_context.h"
#include "server/server_operations.h"
#include "upnp/handler_download.h"
#include "utils/deletion_journal.h"
#include "utils/file_set_aside.h"
#include "utils/path_utils.h"
#include "utils/zip_archive.h"
#include "web/access_tokens.h"
#include "web/handler_files.h"
#include "web/media_item_json.h"

namespace {

// The type icon of the web folder for a picture, track or video; "" for
// other objects.
std::string fallback_icon(const configuration& config, int32_t type, bool padded) {
    const char* kind = type == object_type_picture       ? "image"
                       : type == object_type_audio_track ? "audio"
                       : type == object_type_video       ? "video"
                                                         : nullptr;
    if (kind == nullptr) return std::string();
    return web_folder(config) + "icons/" + kind + (padded ? "_padded" : "_big") + ".png";
}

// The title as a file name: no path separators, so the whole title names
// the archive (the header writer escapes quotes and drops control bytes).
const char* const no_files_to_archive =
    "This folder holds no files of its own to put in an archive: open a folder or an album that does";

std::string archive_name(const std::string& title) {
    std::string name = title.empty() ? std::string("download") : title;
    for (char& c : name) {
        if (c == '/' || c == '\\') c = '_';
    }
    return name + ".zip";
}

// The answers of a deletion that is refused or fails.
const char* const not_an_item_id =
    "This id names no item: an item is named by its id exactly as the server lists it (its number, digits only)";
const char* const no_such_item = "No item has this id (it may have been deleted already)";
const char* const folder_not_item = "This id names a folder, not an item: only an item's own file is deleted here";
const char* const container_not_item =
    "This id names a container, not an item: only an item's own file is deleted here";
const char* const not_deleted = "The item could not be deleted from the library: it and its file are kept";

// A deletion that could not be done for a full disk (the journal's record
// or the commit): nothing of it was kept, as the saves answer it.
[[noreturn]] void disk_full(const media_item& item) {
    throw http_exception(507,
                         "The server's disk is full; " + item.file_name + " was not deleted: it and its item are kept")
        .reason(http_request::disk_full_reason);
}

// A deletion that was not done, whose file stays aside (it could not be
// put back): said where it is. The next start or crawl puts it back.
[[noreturn]] void not_put_back(const file_set_aside& file) {
    LOG_ERROR << "The library still lists " << file.path() << ", but the file could not be put back: it is at "
              << file.aside_path();
    throw http_exception(500,
                         "The item was not deleted, but its file could not be put back: it is at " + file.aside_path());
}

// Pictures, tracks and videos: the objects that are files of their own.
bool is_item_type(int32_t type) {
    return type == object_type_picture || type == object_type_audio_track || type == object_type_video ||
           type == object_type_audio_item;
}

std::string zip_message(zip_result code) {
    char text[256];
    zip_format_message(code, text, sizeof(text));
    return text;
}

}  // namespace

// The archives that exist at once, each as large as its folder: built or
// being sent, at most max_archives; a request beyond waits for a free
// place, as long as its client stays.
class handler_contents::archive_places {
public:
    // False when no place came free in time or the client went away.
    bool take(const http_socket& client, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        std::unique_lock<std::mutex> hold(lock_);
        while (used_ >= handler_contents::max_archives) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline || client.peer_gone()) return false;
            freed_.wait_for(
                hold, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(200)));
        }
        ++used_;
        return true;
    }

    void give() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            --used_;
        }
        freed_.notify_one();
    }

private:
    std::mutex lock_;
    std::condition_variable freed_;
    int used_ = 0;
};

// A place taken of archive_places, given back when it goes out of scope.
class handler_contents::archive_place {
public:
    explicit archive_place(archive_places& places) : places_(places) {}
    ~archive_place() { places_.give(); }
    archive_place(const archive_place&) = delete;
    archive_place& operator=(const archive_place&) = delete;

private:
    archive_places& places_;
};

handler_contents::handler_contents(web_context& context)
    : handler_browsing(context), archives_(std::make_unique<archive_places>()) {}

handler_contents::~handler_contents() = default;

std::string handler_contents::root() const { return std::string(); }

void handler_contents::register_routes(std::vector<handler_route>& routes) {
    // An access token reads the one object it names; deleting a file and
    // changing a thumbnail are the administrator's, token or not.
    const route_access read_object = reading(route_right::browsing).with_token();
    add_route(routes, http_method_get, "/item", &handler_contents::get_item, read_object);
    add_route(routes, http_method_delete, "/item", &handler_contents::delete_item,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/token", &handler_contents::get_token, reading(route_right::browsing));
    add_route(routes, http_method_get, std::string(download_path) + "/*", &handler_contents::download, read_object);
    add_route(routes, http_method_get, thumb_path, &handler_contents::get_thumb,
              reading(route_right::browsing).without_password());
    add_route(routes, http_method_put, thumb_path, &handler_contents::put_thumb, changing(route_right::administrator));
    add_route(routes, http_method_get, "/zip", &handler_contents::get_zip, read_object);
}

bool handler_contents::find_object(const std::string& id, media_item& out) {
    if (id.empty() || !get_media_object(context().server, id, out)) return false;
    // An id that ends in a row number names that row: without one (no such
    // row, or a disabled path) it names nothing.
    object_id_path path;
    if (!object_id_path::try_parse(id, path) || path.empty()) return true;
    const object_id& last = path.last();
    const bool media_root = path.size() == 1 && last.number >= 0 && last.number <= 3;
    return last.kind != object_id::kind_media || media_root || out.row_id >= 0;
}

void handler_contents::get_item(http_request_context& ctx) {
    media_item item;
    if (!find_object(get_object_id(ctx), item)) throw http_exception(404);
    send_json_answer(ctx, media_item_to_json(item, context().server));
}

void handler_contents::delete_item(http_request_context& ctx) {
    // Only an id exactly as the server lists it names the item to delete: a
    // near miss ("7564abc", " 7564", "7564%00") must not name the item whose
    // number it starts with, nor a path the item whose number it ends in
    // where the server does not list that item. The one parse gives the
    // path that names it.
    object_id_path id;
    if (!object_id_path::parse_exact(get_object_id(ctx), id) || id.last().kind != object_id::kind_media)
        throw http_exception(400, not_an_item_id);
    media_provider* provider = context().server.provider;
    media_item item;
    if (provider == nullptr || !provider->find_listed_row(id, item) || item.path.empty())
        throw http_exception(404, no_such_item);
    if (!is_item_type(item.type)) {
        throw http_exception(400, item.type == object_type_storage_folder ? folder_not_item : container_not_item);
    }
    media_database db;
    if (!context().open_library(db)) throw http_exception(500);
    // The file and the rows both go or both stay. The file is set aside
    // (renamed beside itself, recorded in the deletion journal first) once
    // the library's write lock is had, inside the rows' transaction, and
    // removed only once the rows' deletion is committed; a commit that
    // fails puts it back. A deletion refused for the lock never touches the
    // file.
    file_set_aside file(item.path,
                        deletion_journal::of(deletion_journal::folder_of(context().config.app_data_folder())));
    media_db_transaction transaction(db);
    if (!transaction.try_begin() || !db.delete_media(item)) throw http_exception(500, not_deleted);
    const int error = file.move_aside();
    if (error != 0 && error != ENOENT) {  // a file already gone counts as deleted
        // Rows of a file that is still there would only come back with the
        // next scan: nothing is deleted, and the client learns it.
        transaction.end(false);
        LOG_WARN << "Could not delete " << item.path << ": " << std::strerror(error);
        if (!file.aside_path().empty()) not_put_back(file);
        if (error == ENOSPC || error == EDQUOT) disk_full(item);
        throw http_exception(500, std::string("The item's file could not be deleted (") + std::strerror(error) +
                                      "): it and its rows are kept");
    }
    transaction.end(true);
    if (transaction.commit_failed()) {
        if (file.put_back() != 0) not_put_back(file);
        if (transaction.commit_found_disk_full()) disk_full(item);
        throw http_exception(500, not_deleted);
    }
    const std::string aside = file.aside_path();
    if (const int removed = file.remove()) {
        LOG_ERROR << "Deleted " << item.path << " from the library, but its file could not be removed: it is at "
                  << aside << " (" << std::strerror(removed) << ")";
        throw http_exception(
            500, "The item was deleted from the library, but its file could not be removed: it is at " + aside);
    }
    LOG_INFO << "Deleted " << item.path;
    send_ok(ctx);
}

void handler_contents::get_token(http_request_context& ctx) {
    const std::string id = get_object_id(ctx);
    if (id.size() > object_id_path::max_text_length) throw http_exception(400);
    const std::string token = context().tokens.issue(id, ctx.client());
    http_response response(ctx.socket(), 200);
    response.send_body("text/plain", token);
    response.send();
}

void handler_contents::download(http_request_context& ctx) {
    upnp_download_info info;
    get_media_download_info(context().server, ctx, get_object_id(ctx), info);
    if (info.kind == upnp_download_info::file && !info.temporary && !query_param(ctx, "download").empty()) {
        http_response response(ctx.socket(), 200);
        response.send_file(info.send_path, true, -1, std::string());
        response.send();
        return;
    }
    handler_download::send_download(ctx, product_name, info, false);
}

void handler_contents::get_thumb(http_request_context& ctx) {
    const std::string id = get_object_id(ctx);
    upnp_download_info info;
    get_media_thumbnail_info(context().server, ctx, id, info);
    if (info.kind == upnp_download_info::nothing && !query_param(ctx, "fallback").empty()) {
        const bool padded = !query_param(ctx, "padded").empty() || !query_param(ctx, "padding").empty();
        media_item item;
        const std::string icon =
            find_object(id, item) ? fallback_icon(context().config, item.type, padded) : std::string();
        if (!icon.empty()) {
            info.kind = upnp_download_info::file;
            info.source_path = icon;
            info.send_path = icon;
            info.mime_type = get_mime_type(icon);
        }
    }
    handler_download::send_download(ctx, product_name, info, true);
}

void handler_contents::put_thumb(http_request_context& ctx) {
    const std::string id = query_param(ctx, id_param);
    server_context& server = context().server;
    bool done = false;
    if (query_param(ctx, "delete") == "1") {
        done = delete_user_thumbnail(id);
    } else if (query_param(ctx, "default") == "1") {
        done = restore_default_thumbnail(server, ctx, id);
    } else if (!query_param(ctx, "album").empty()) {
        done = set_thumbnail_from_album(server, ctx, id, query_param(ctx, "album"));
    } else {
        done = set_thumbnail_from_url(server, id, query_param(ctx, "url"), scope_for_client(ctx));
    }
    // A picture not changed for the library's lock is said to be; one not
    // changed for its own reasons (no picture at the address) is answered
    // with the object as it stays.
    if (!done) refuse_if_library_locked();
    media_item answer;
    answer.set(id, std::string(), std::string(), object_type_storage_folder);
    media_item current;
    if (find_object(id, current)) answer.version = current.version;
    send_json_answer(ctx, media_item_to_json(answer, server), json_of::change);
}

void handler_contents::get_zip(http_request_context& ctx) {
    const std::string id = get_object_id(ctx);
    media_item folder;
    if (!find_object(id, folder)) throw http_exception(404);
    std::vector<media_item> children;
    list_media_children(context().server, id, children);
    // Only the files directly inside go in (an artist or a root holds
    // folders only): an archive without one is no answer.
    std::vector<media_item> files;
    for (media_item& child : children) {
        if (!child.path.empty() && file_exists(child.path)) files.push_back(std::move(child));
    }
    if (files.empty()) throw http_exception(404, no_files_to_archive);

    if (!archives_->take(ctx.socket(), context().archive_wait)) {
        if (ctx.socket().peer_gone()) return;
        LOG_WARN << "No archive of " << id << ": " << max_archives << " archives are being made or sent";
        throw http_exception(503);
    }
    const archive_place place(*archives_);
    // Declared after the place: the file is gone before the place is free.
    temporary_file archive(make_temp_file(".zip"));
    if (archive.path().empty()) {
        LOG_ERROR << "No temporary file for the archive of " << id;
        throw http_exception(500);
    }
    zip_handle* zip = zip_create(archive.path().c_str(), 0, zip_target_file);
    if (zip == nullptr) {
        LOG_ERROR << "Could not start the archive of " << id << ": " << zip_message(1);
        throw http_exception(500);
    }
    zip_result result = zip_ok;
    std::size_t added = 0;
    for (const media_item& child : files) {
        // Nobody to send it to: the archive goes at once.
        if (ctx.socket().peer_gone()) {
            LOG_INFO << "The archive of " << id << " stopped after " << added << " entries: its client has gone";
            zip_close(zip);
            return;
        }
        ++added;
        result = zip_add(zip, path_file_name(child.path).c_str(), child.path.c_str(), 0, zip_source_file);
        if (result != zip_ok) {
            LOG_ERROR << "Could not add " << child.path << " to the archive of " << id << ": " << zip_message(result);
            break;
        }
    }
    const zip_result closed = zip_close(zip);
    if (result == zip_ok && closed != zip_ok) {
        LOG_ERROR << "Could not finish the archive of " << id << ": " << zip_message(closed);
        result = closed;
    }
    // A damaged archive is never sent as a success.
    if (result != zip_ok) throw http_exception(500);

    refuse_if_library_locked();
    http_response response(ctx.socket(), 200);
    response.send_file(archive.path(), true, -1, archive_name(folder.title));
    response.send();
}
