/*
 * Answers ContentDirectory Browse and metadata requests and finds what to send for downloads and
 * thumbnails, each starting from what resolved_object reads an object id to name, then reading the
 * pooled database, a plugin or fixed titles. Every lookup runs inside refuse_if_locked, which
 * turns a failure or an empty answer met under another program's database lock into a refusal
 * instead of an empty list or a missing file. Downloads and thumbnails first ask the crawler to
 * pause; a file answer is then transcoded and, for a picture, prepared for the renderer, while
 * thumbnails come from the thumbnail provider or a video folder's cover file. The constructor
 * checks the schema and loads plugins, and the destructor stops events, the transcoder and the
 * crawler before the members go.
 */
#include "provider/media_provider.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "http/http_request.h"
#include "http/http_request_context.h"
#include "imaging/CkrImageLoader.h"
#include "imaging/image_resize.h"
#include "library/database_statement.h"
#include "library/lock_refusal_watch.h"
#include "library/media_database.h"
#include "library/pooled_database.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "provider/library_locked.h"
#include "provider/navigation_query.h"
#include "provider/renderer_picture.h"
#include "provider/resolved_object.h"
#include "provider/thumbnail_provider.h"
#include "provider/transcoder.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "upnp/upnp_exception.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

// In milliseconds, asked for again by each download and thumbnail request so that streaming keeps
// the disk while the crawler holds still.
constexpr int32_t crawler_pause_ms = 1000;

// A thumbnail for a renderer: square (a picture whose sides differ is
// framed on a black square of its longer side) and then JPEG.
void square_thumbnail_for_renderer(upnp_download_info& info) {
    std::unique_ptr<CkrImage> picture(LoadImageFromMemory(info.block.data(), info.block.size(), 0));
    // A block that does not decode as a picture, or is already square, is sent as it came, in its
    // own format.
    if (!picture || picture->width == picture->height) return;
    // The square's side is the longer side: a 640x480 thumbnail gives a 640x640 square, so the
    // whole picture stays visible.
    const int side = std::max(picture->width, picture->height);
    std::unique_ptr<CkrImage> square(ResizeImage(picture.get(), side, side, RM_FRAME, 0.0));
    std::vector<unsigned char> jpeg;
    // When framing or JPEG encoding fails, the original block and MIME type stay untouched, so the
    // renderer still gets a picture.
    if (!square || !SaveImageToMemory(square.get(), jpeg, IFF_JPEG)) return;
    info.block = std::move(jpeg);
    // The MIME type must follow the new bytes: the block is now JPEG whatever format it had
    // before.
    info.mime_type = image_mime_type(IFF_JPEG);
}

}  // namespace

// Called from refuse_if_locked's catch blocks, these throws replace the lookup's own exception
// with the refusal.
void media_provider::browse_refused() { throw upnp_exception(501); }

void media_provider::download_refused() { throw library_locked_refusal(); }

void media_provider::refuse_if_locked(const std::function<void()>& lookup, const std::function<bool()>& answered,
                                      void (*refuse)()) {
    // Created before the lookup runs, so that met() can report a lock refusal met during it.
    const lock_refusal_watch watch;
    try {
        lookup();
    } catch (const http_exception& e) {
        // A 304 means the client's copy is current, which the lookup could only learn by reading,
        // so it passes even when a lock was met; any other HTTP error met under a lock becomes the
        // refusal.
        if (e.status() != 304 && watch.met()) refuse();
        // With no lock met, the lookup's own exception goes on unchanged.
        throw;
    } catch (...) {
        if (watch.met()) refuse();
        throw;
    }
    // A lookup that returned is refused only when a lock was met and it answered nothing; without
    // an answered test (Browse) meeting the lock is enough, so an incomplete listing is never sent
    // as if it were whole.
    if (watch.met() && !(answered && answered())) refuse();
}

// The crawler and the plugin host both report content changes through notify_change on this
// provider, which is why the destructor shuts the crawler down before the members go.
media_provider::media_provider(upnp_server* server, const std::string& database_path, bool check_schema)
    : upnp_content_directory(server),
      database_path_(database_path),
      transcoder_(std::make_unique<transcoder>()),
      crawler_(std::make_unique<crawler_supervisor>(database_path, [this] { notify_change(); })),
      plugins_(std::make_unique<plugin_host>([this] { notify_change(); })) {
    // Without a server (tests, tools) neither the schema check nor plugin loading runs.
    if (server != nullptr) {
        if (check_schema) {
            LOG_INFO << "Checking database schema";
            // Opening and closing at once does the schema's work before any request opens its own
            // connection; this connection is not kept.
            media_database db;
            db.open(database_path_, true, false);
            db.close();
        }
        LOG_INFO << "Loading plugins";
        load_plugins(configuration::instance().plugins_folder());
    }
}

media_provider::~media_provider() {
    // Events stop first, so no event thread is sending while the transcoder and crawler are taken
    // down.
    stop_events();
    transcoder_->stop();
    // The crawler's hooks reach the provider: they end before it does. The
    // plugins then go with the members (released in load order, then their
    // libraries closed), before the ContentDirectory base.
    crawler_->shutdown();
}

void media_provider::load_plugins(const std::string& folder) { plugins_->load(folder); }

plugin_media* media_provider::find_plugin_media(const object_id_path& path) const {
    // Only a path whose second element is P<id> can lead to a plugin; the root and the media
    // roots, with fewer than two elements, never do.
    if (path.size() < 2 || path[1].kind != object_id::kind_plugin) return nullptr;
    return plugins_->find_media(path[1].number);
}

// --- crawler ------------------------------------------------------------------

void media_provider::start_crawler(bool startup) { crawler_->start(startup); }

void media_provider::stop_crawler() { crawler_->stop(); }

// --- ContentDirectory ----------------------------------------------------------

std::string media_provider::event_variables(const std::string& name) {
    // Both variables derive from the one SystemUpdateID; ContainerUpdateIDs pairs each media root
    // 1, 2 and 3 with it, so an update id of 7 gives "1,7,2,7,3,7". Names are compared
    // case-insensitively and unknown names give an empty text.
    const std::string id = std::to_string(system_update_id());
    if (str_utils::iequals(name, "SystemUpdateID")) return id;
    if (str_utils::iequals(name, "ContainerUpdateIDs")) return "1," + id + ",2," + id + ",3," + id;
    return std::string();
}

std::string media_provider::unknown_container_title(int64_t number) {
    switch (number) {
        case unknown_artist:
            return label_manager::get_label("unknown_artist");
        case unknown_album:
            return label_manager::get_label("unknown_album");
        case unknown_genre:
            return label_manager::get_label("unknown_genre");
        default:
            return std::string();
    }
}

std::string media_provider::parent_object_id(const std::string& object_id) {
    object_id_path path;
    // A malformed or empty id answers "-1", as the root's parent does.
    if (!object_id_path::try_parse(object_id, path) || path.empty()) return "-1";
    // A single element is either the root (number 0, parent "-1") or a media root (parent "0").
    if (path.size() == 1) return path[0].number == 0 ? "-1" : "0";
    // Cut the text itself, so the parent keeps the client's spelling (a
    // profile's own root id, for example).
    std::string text = str_utils::trim(object_id, ' ');
    while (!text.empty() && text.back() == '$') text.pop_back();
    // Trailing "$" signs are dropped first so that "M2$M1$C5$" cuts at the same place as
    // "M2$M1$C5", giving "M2$M1".
    std::size_t cut = text.rfind('$');
    // No "$" left gives an empty parent, answered as "0" at the end.
    std::string parent = cut == std::string::npos ? std::string() : text.substr(0, cut);
    object_id_path parent_path;
    // When that parent ends in a collapsed Z element, one more element is cut: "M3$Z1$C5" has
    // parent "M3", the level the client browsed.
    if (object_id_path::try_parse(parent, parent_path) && parent_path.size() >= 2 &&
        parent_path.last().kind == object_id::kind_collapsed) {
        while (!parent.empty() && parent.back() == '$') parent.pop_back();
        cut = parent.rfind('$');
        parent = cut == std::string::npos ? std::string() : parent.substr(0, cut);
    }
    return parent.empty() ? "0" : parent;
}

bool media_provider::media_row_enabled(media_database& db, int64_t row_id) {
    // Counting instead of reading the row: only whether it exists with an enabled media path
    // matters; a row of a disabled path, or whose share or path row is missing, counts 0.
    database_statement st(db.get_statement(
        "select count(*) from MEDIA inner join MEDIA_SHARE on MEDIA_SHARE.ID=MEDIA.SHARE_ID inner join MEDIA_PATH on "
        "MEDIA_PATH.ID=MEDIA_SHARE.MEDIA_PATH_ID where MEDIA.ID=? and MEDIA_PATH.ENABLED=1"));
    st->bind(1, row_id);
    CppSQLite3Query q = st->execQuery();
    // An empty result also answers false.
    return !q.eof() && q.getInt64Field(0) > 0;
}

bool media_provider::get_enabled_media(media_database& db, int64_t row_id, media_item& out) {
    // The row and whether its folder is enabled in one statement (a share
    // has one path, a row one share: at most one row comes back).
    database_statement st(db.get_statement(
        "select MEDIA.* from MEDIA inner join MEDIA_SHARE on MEDIA_SHARE.ID=MEDIA.SHARE_ID inner join MEDIA_PATH on "
        "MEDIA_PATH.ID=MEDIA_SHARE.MEDIA_PATH_ID where MEDIA.ID=? and MEDIA_PATH.ENABLED=1"));
    st->bind(1, row_id);
    CppSQLite3Query q = st->execQuery();
    if (q.eof()) return false;
    // An enabled row that cannot be read is logged and treated as absent, like a missing row.
    if (db.read_media_row(q, out)) return true;
    LOG_ERROR << "Error while reading item in SQLite for item " << row_id;
    return false;
}

bool media_provider::get_object(const std::string& profile, const std::string& object_id, media_item& out) {
    (void)profile;
    // The id is resolved as given, without a client's id mapping, which is why the profile goes
    // unused.
    const resolved_object target = resolved_object::as_given(*plugins_, object_id);
    switch (target.kind()) {
        case resolved_object::nothing:
            return false;
        // The root's parent "-1" answers as a bare container with no title.
        case resolved_object::above_root:
            out = media_item("-1", "-1", "", object_type_container);
            return true;
        default:
            break;
    }
    // Every case below the fixed ones may read the library, so one pooled connection serves the
    // whole lookup.
    pooled_database pooled(database_path_);
    media_database& db = *pooled;
    const ::object_id last = target.last();
    const int64_t media_number = target.media_number();
    const int depth = target.depth();
    const nav_level* node = target.node();
    media_item item;

    if (target.kind() == resolved_object::root) {
        item = media_item("", "", target.config().general.friendly_name, object_type_container);
    } else if (target.kind() == resolved_object::media_root) {
        item = media_item("", "", media_root_title(media_number), object_type_container);
    } else if (target.kind() == resolved_object::top_row) {
        // A top row that is missing or of a disabled path leaves item empty, yet the answer stays
        // true with its id and parent id set below.
        get_enabled_media(db, last.number, item);
    } else if (depth == 0) {
        // Depth 0 is a node itself: a plugin's name (empty when the plugin gives none), otherwise
        // the node's title.
        plugin_media* plugin = target.plugin_media_of();
        const char* name = plugin != nullptr ? plugin->name() : nullptr;
        item = media_item("", "", plugin != nullptr ? (name != nullptr ? name : "") : node_title(*node),
                          object_type_container);
    } else if (target.kind() == resolved_object::plugin) {
        get_plugin_object(*target.plugin_media_of(), object_id, item);
    } else if (target.kind() == resolved_object::folder) {
        // A V element directly below a folder node is titled with its FOLDER text only when an
        // enabled share of an enabled path, of this media kind, carries it; otherwise the title
        // stays empty.
        if (depth == 1 && last.kind == object_id::kind_view) {
            item = media_item("", "", "", object_type_container);
            container row;
            if (db.get_container(last.number, row, false)) {
                std::vector<media_path> paths;
                db.get_media_paths(paths, false);
                for (const media_path& p : paths) {
                    if (!p.enabled) continue;
                    for (const media_share& s : p.shares) {
                        if (s.enabled && s.type == media_number && s.folder == row.name) item.title = row.name;
                    }
                }
            }
        } else {
            get_enabled_media(db, last.number, item);
        }
    } else if (node->level_count() < depth) {
        get_enabled_media(db, last.number, item);
    } else {
        // Otherwise the element is a container of level depth-1, typed by that level for this
        // media kind: depth 2 uses level index 1.
        item = media_item("", "", "", node->object_type_at(depth - 1, media_kind_bit(media_number)));
        if (last.kind == object_id::kind_navigation) {
            item.title = unknown_container_title(last.number);
        } else if (last.kind == object_id::kind_container) {
            container row;
            if (db.get_container(last.number, row, false)) {
                item.title = row.name;
                item.version = row.version;
            }
        } else if (last.kind == object_id::kind_all) {
            // The "all" element of a level is a plain container whatever the level's own type.
            item.type = object_type_container;
            item.title = all_items_title(media_number);
        } else {
            // Any other element at a level's depth is a MEDIA row: the level's type set above is
            // discarded for the row's own.
            item = media_item();
            get_enabled_media(db, last.number, item);
        }
    }
    // The id and parent id are the client's own text, so a row reached by several paths answers
    // under the one asked for.
    item.id = object_id;
    item.parent_id = parent_object_id(object_id);
    out = std::move(item);
    return true;
}

void media_provider::browse_metadata(const std::string& profile, const std::string& object_id,
                                     const std::string& filter, int64_t& start, int64_t& count,
                                     std::vector<didl_object>& list) {
    (void)filter;
    media_item item;
    // Metadata answers from position 0 with one object or none.
    start = 0;
    bool found = false;
    refuse_if_locked([&] { found = get_object(profile, object_id, item); });
    // An id that names nothing gives an empty result rather than an error.
    if (!found) {
        count = 0;
        return;
    }
    // get_object is virtual, so the id and parent id are set again for whatever an override
    // returns.
    item.id = object_id;
    item.parent_id = parent_object_id(object_id);
    // An unknown type is announced as a plain container so the object still appears.
    if (!is_valid_object_type(item.type)) item.type = object_type_container;
    item.build_resources(profile);
    list.push_back(std::move(item));
    count = 1;
}

void media_provider::browse_children(const std::string& profile, const std::string& object_id,
                                     const std::string& criteria, const std::string& filter, int64_t& start,
                                     int64_t& count, std::vector<didl_object>& list) {
    std::vector<media_item> children;
    // list_children returns every child; paging is done here from start and count.
    refuse_if_locked([&] { list_children(profile, object_id, criteria, filter, start, count, children); });
    const bool xbox = is_xbox_profile(profile);
    // Only the window that write_result writes needs its resources: the
    // others count for TotalMatches alone.
    const int64_t first = list.size() + std::max<int64_t>(start, 0);
    // A client's count may be as large as int64 goes: no sum past it.
    const int64_t end = count > 0 && count < INT64_MAX - first ? first + count : INT64_MAX;
    list.reserve(list.size() + children.size());
    for (media_item& child : children) {
        // Skipped items are never pushed, so positions and TotalMatches cover only the children
        // that are sent.
        if (child.is_item() && child.client_mime_type(profile) == default_mime_type) continue;
        if (xbox && child.type == object_type_container) child.type = object_type_storage_folder;
        const int64_t position = static_cast<int64_t>(list.size());
        // Resources are built only inside the window and for valid types; the rest enter the list
        // bare, counted for TotalMatches.
        if (position >= first && position < end && is_valid_object_type(child.type)) child.build_resources(profile);
        list.push_back(std::move(child));
    }
}

// --- downloads -----------------------------------------------------------------

void media_provider::get_download_info(http_request_context& context, const std::string& profile,
                                       const std::string& object_id, const std::string* file_name,
                                       upnp_download_info& info) {
    // The pause is asked for before the lookup, so the crawler holds while the database is read
    // for this request too.
    crawler_->suspender().request_pause(crawler_pause_ms);
    // A download met under a lock that found nothing is refused with 503, not answered as missing.
    refuse_if_locked([&] { find_download(profile, object_id, file_name, info); },
                     [&] { return info.kind != upnp_download_info::nothing; }, download_refused);
    // Only a file answer is transcoded or treated as a picture; any other answer goes as the
    // lookup left it.
    if (info.kind != upnp_download_info::file) return;
    transcoder_->transcode(profile, info);
    const auto& query = context.request().get_query_params();
    const auto download = query.find("download");
    // The type is tested after transcoding, on the MIME type the answer will carry; "download="
    // with no value still gets the renderer treatment.
    if ((download == query.end() || download->second.empty()) &&
        media_type_of_mime(info.mime_type) == media_kind_image) {
        prepare_picture_download(query, profile, info);
    }
}

void media_provider::find_download(const std::string& profile, const std::string& object_id,
                                   const std::string* file_name, upnp_download_info& info) {
    // for_client maps the profile's own ids, unlike get_object; no criteria are given.
    const resolved_object target = resolved_object::for_client(*plugins_, nullptr, profile, object_id, std::string());
    if (target.kind() == resolved_object::nothing || target.kind() == resolved_object::above_root) return;
    // Only the name the object's resource URLs carry names its file.
    const auto names_the_file = [&](const media_item& item) {
        // No name in the URL means no check; a name must equal the object's file name exactly.
        if (file_name == nullptr || *file_name == item.file_name) return true;
        LOG_VERBOSE << "No file named \"" << *file_name << "\" for object " << object_id;
        return false;
    };
    if (target.kind() == resolved_object::plugin) {
        plugin_media& plugin = *target.plugin_media_of();
        // The plugin's object is read only to check the name; without one the resource is fetched
        // directly.
        if (file_name != nullptr) {
            media_item item;
            get_plugin_object(plugin, object_id, item);
            if (!names_the_file(item)) return;
        }
        get_plugin_resource(plugin, object_id, info);
        return;
    }
    // The watch covers this database lookup, so a row missed under a lock is not logged as
    // missing.
    const lock_refusal_watch watch;
    pooled_database pooled(database_path_);
    media_database& db = *pooled;
    media_item item;
    // A folder row, or a row of a disabled path, is no downloadable item.
    if (!get_enabled_media(db, target.last().number, item) || !item.is_item()) {
        // Not looked for when the library is locked: refused, not missing.
        if (!watch.met()) LOG_WARN << "Item not found in database: " << object_id;
        return;
    }
    if (!names_the_file(item)) return;
    info.kind = upnp_download_info::file;
    info.source_path = item.path;
    info.send_path = item.path;
    // The client's MIME type for the item, the same test browse_children uses to leave items out.
    info.mime_type = item.client_mime_type(profile);
    info.width = item.width;
    info.height = item.height;
    info.duration = item.duration;
}

void media_provider::get_thumbnail_info(http_request_context& context, const std::string& profile,
                                        const std::string& object_id, upnp_download_info& info) {
    crawler_->suspender().request_pause(crawler_pause_ms);
    // One made while only its storing was refused is an answer.
    refuse_if_locked([&] { find_thumbnail(context, profile, object_id, info); },
                     [&] { return info.kind != upnp_download_info::nothing; }, download_refused);
}

void media_provider::find_thumbnail(http_request_context& context, const std::string& profile,
                                    const std::string& object_id, upnp_download_info& info) {
    const resolved_object target = resolved_object::for_client(*plugins_, nullptr, profile, object_id, std::string());
    if (target.kind() == resolved_object::nothing || target.kind() == resolved_object::above_root) return;
    pooled_database pooled(database_path_);
    media_database& db = *pooled;
    const ::object_id last = target.last();
    http_request& request = context.request();
    const int64_t if_modified_since = request.get_if_modified_since();
    const int max_age = target.config().general.thumb_cache_max_age;
    thumbnail_provider thumbnails(db);
    thumbnail_data record;
    media_item item;
    bool is_item = false;

    if (target.kind() == resolved_object::plugin) {
        // A library file named by the plugin: its thumbnail, built but not
        // stored when missing. Any other record is the answer as it is.
        std::string file;
        // A plugin record that names no library file is already in info and is the answer itself.
        if (!get_plugin_thumbnail(*target.plugin_media_of(), object_id, file, info)) return;
        // A path with no library row answers nothing.
        if (!db.find_media_by_path(file, -1, item)) return;
        is_item = true;
        // false: a missing thumbnail is built for this answer but not stored.
        record = thumbnails.get_item_thumbnail(item, if_modified_since, false);
    } else if (last.kind == object_id::kind_container) {
        // The type of its level, in the tree of this request (the console's
        // own ids bring theirs).
        const int type = target.container_type();
        // Only music artist, music album and photo album levels have container thumbnails; others
        // answer nothing.
        if (type != object_type_music_artist && type != object_type_music_album && type != object_type_photo_album) {
            return;
        }
        const auto& params = request.get_query_params();
        const auto it = params.find("default");
        // "default=1" builds the thumbnail anew without storing it; anything else uses a stored
        // one.
        const int mode =
            it != params.end() && it->second == "1" ? thumbnail_provider::build_only : thumbnail_provider::use_stored;
        record = thumbnails.get_container_thumbnail(last.number, type, mode, if_modified_since);
    } else {
        if (!get_enabled_media(db, last.number, item)) return;
        is_item = true;
        // true: a missing thumbnail is built and stored for later requests.
        record = thumbnails.get_item_thumbnail(item, if_modified_since, true);
    }
    // A current client copy ends the request here with 304 before any data is copied;
    // refuse_if_locked lets that answer pass.
    request.check_not_modified(record.last_modification, max_age);

    if (!record.has_data()) {
        // A video folder without a picture of its own: its "folder.jpg".
        if (is_item && target.media_number() == 3 && item.type == object_type_storage_folder) {
            const std::string cover = path_combine(item.path, folder_cover_name);
            struct stat st {};
            // Only a regular file counts, and its own modification time becomes last_modified.
            if (::stat(cover.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                info.kind = upnp_download_info::file;
                info.source_path = cover;
                info.send_path = cover;
                info.mime_type = get_mime_type(cover);
                info.last_modified = static_cast<int64_t>(st.st_mtime);
            }
        }
        return;
    }
    info.kind = upnp_download_info::memory;
    info.mime_type = record.mime_type;
    info.last_modified = record.last_modification;
    info.block = std::move(record.data);
    // Renderers get a square picture: a thumbnail whose sides differ is
    // centred on a black square of its longer side and sent as JPEG.
    if (!profile.empty()) square_thumbnail_for_renderer(info);
}
