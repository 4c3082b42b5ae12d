#include "provider/media_provider.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "crawler/media_crawler.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "imaging/CkrImageLoader.h"
#include "imaging/image_resize.h"
#include "library/database_statement.h"
#include "library/media_database.h"
#include "library/pooled_database.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "provider/console_mapping.h"
#include "provider/loaded_plugin.h"
#include "provider/navigation_query.h"
#include "provider/renderer_picture.h"
#include "provider/thumbnail_provider.h"
#include "provider/transcoder.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"

namespace {

constexpr int32_t crawler_pause_ms = 1000;

// A node label "{x}" is the language label x; any other text is shown as it is.
std::string node_title(const std::string& label) {
    if (label.size() >= 2 && label.front() == '{' && label.back() == '}') {
        return label_manager::get_label(label.substr(1, label.size() - 2));
    }
    return label;
}

// A thumbnail for a renderer: square (a picture whose sides differ is
// framed on a black square of its longer side) and then JPEG.
void square_thumbnail_for_renderer(upnp_download_info& info) {
    std::unique_ptr<CkrImage> picture(LoadImageFromMemory(info.block.data(), info.block.size(), 0));
    if (!picture || picture->width == picture->height) return;
    const int side = std::max(picture->width, picture->height);
    std::unique_ptr<CkrImage> square(ResizeImage(picture.get(), side, side, RM_FRAME, 0.0));
    std::vector<unsigned char> jpeg;
    if (!square || !SaveImageToMemory(square.get(), jpeg, IFF_JPEG)) return;
    info.block = std::move(jpeg);
    info.mime_type = image_mime_type(IFF_JPEG);
}

const char* const media_root_labels[] = {"media_photo", "media_music", "media_video"};
const char* const all_items_labels[] = {"all_photo_items", "all_music_items", "all_video_items"};

}  // namespace

media_provider::media_provider(upnp_server* server, const std::string& database_path)
    : upnp_content_directory(server), database_path_(database_path), transcoder_(std::make_unique<transcoder>()) {
    if (server != nullptr) {
        LOG_INFO << "Checking database schema";
        media_database db;
        db.open(database_path_, true, false);
        db.close();
        LOG_INFO << "Loading plugins";
        load_plugins(configuration::instance().plugins_folder());
    }
    crawler_factory_ = [](media_provider& provider, bool startup) -> std::unique_ptr<suspendable_thread> {
        media_crawler_hooks hooks;
        hooks.notify_change = [&provider] { provider.notify_change(); };
        hooks.write_status_file = [&provider] {
            std::function<void()> writer;
            {
                std::lock_guard<std::mutex> guard(provider.current_lock_);
                writer = provider.status_writer_;
            }
            if (writer) writer();
        };
        auto crawler = std::make_unique<media_crawler>(std::move(hooks), startup);
        if (!crawler->database().open(provider.database_path(), false, true)) {
            LOG_ERROR << "The media crawler cannot open the media database " << provider.database_path();
            return nullptr;
        }
        return crawler;
    };
}

media_provider::~media_provider() {
    stop_events();
    transcoder_->stop();
    suspender_.signal();
    suspender_.waitfor();
    stop_crawler();
    unload_plugins();
}

// --- crawler ------------------------------------------------------------------

void media_provider::set_crawler_factory(crawler_factory factory) {
    std::lock_guard<std::recursive_mutex> guard(crawler_lock_);
    crawler_factory_ = std::move(factory);
}

void media_provider::set_status_writer(std::function<void()> writer) {
    std::lock_guard<std::mutex> guard(current_lock_);
    status_writer_ = std::move(writer);
}

bool media_provider::crawler_idle() const {
    std::lock_guard<std::mutex> guard(current_lock_);
    return current_crawler_ == nullptr || current_crawler_->is_idle();
}

bool media_provider::crawler_running() const {
    std::lock_guard<std::recursive_mutex> guard(crawler_lock_);
    return crawler_ != nullptr;
}

void media_provider::start_crawler(bool startup) {
    std::lock_guard<std::recursive_mutex> guard(crawler_lock_);
    LOG_VERBOSE << "Starting media crawler";
    if (crawler_) stop_crawler();  // never two crawlers
    if (!crawler_factory_) {
        LOG_VERBOSE << "No media crawler";
        return;
    }
    crawler_ = crawler_factory_(*this, startup);
    if (!crawler_) return;
    crawler_->start();
    {
        std::lock_guard<std::mutex> guard(current_lock_);
        current_crawler_ = dynamic_cast<media_crawler*>(crawler_.get());
    }
    suspender_.set_target(crawler_.get(), "media_crawler");
    if (!suspender_started_) {
        suspender_.start();
        suspender_started_ = true;
    }
}

void media_provider::stop_crawler() {
    std::lock_guard<std::recursive_mutex> guard(crawler_lock_);
    suspender_.set_target(nullptr, "");
    if (!crawler_) return;
    crawler_->signal();
    crawler_->waitfor();
    {
        std::lock_guard<std::mutex> guard(current_lock_);
        current_crawler_ = nullptr;
    }
    crawler_.reset();
}

// --- ContentDirectory ----------------------------------------------------------

std::string media_provider::event_variables(const std::string& name) {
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
    if (!object_id_path::try_parse(object_id, path) || path.empty()) return "-1";
    if (path.size() == 1) return path[0].number == 0 ? "-1" : "0";
    // Cut the text itself, so the parent keeps the client's spelling (a
    // profile's own root id, for example).
    std::string text = str_utils::trim(object_id, ' ');
    while (!text.empty() && text.back() == '$') text.pop_back();
    std::size_t cut = text.rfind('$');
    std::string parent = cut == std::string::npos ? std::string() : text.substr(0, cut);
    object_id_path parent_path;
    if (object_id_path::try_parse(parent, parent_path) && parent_path.size() >= 2 &&
        parent_path.last().kind == object_id::kind_collapsed) {
        while (!parent.empty() && parent.back() == '$') parent.pop_back();
        cut = parent.rfind('$');
        parent = cut == std::string::npos ? std::string() : parent.substr(0, cut);
    }
    return parent.empty() ? "0" : parent;
}

bool media_provider::resolve_object_path(const std::string& profile, const std::string& object_id,
                                         object_id_path& out) {
    nav_tree mapping;
    return ::resolve_object_path(profile, out, nullptr, object_id, std::string(), mapping);
}

bool media_provider::media_row_enabled(media_database& db, int64_t row_id) {
    database_statement st(db.get_statement(
        "select count(*) from MEDIA inner join MEDIA_SHARE on MEDIA_SHARE.ID=MEDIA.SHARE_ID inner join MEDIA_PATH on "
        "MEDIA_PATH.ID=MEDIA_SHARE.MEDIA_PATH_ID where MEDIA.ID=? and MEDIA_PATH.ENABLED=1"));
    st->bind(1, row_id);
    CppSQLite3Query q = st->execQuery();
    return !q.eof() && q.getInt64Field(0) > 0;
}

int media_provider::container_type_of(const object_id_path& path) {
    const std::size_t n = path.size();
    if (n < 3) return 0;
    const int64_t first = path[0].number;
    if (first < 1 || first > 3) return 0;
    const int kind_bit = media_kind_bit(first);
    const auto cfg = configuration::get();
    const nav_tree* tree = cfg->navigation.tree(kind_bit);
    const int64_t node_number = path[1].number;
    if (tree == nullptr || node_number < 0 || node_number >= static_cast<int64_t>(tree->nodes.size())) return 0;
    const nav_level& node = tree->nodes[static_cast<std::size_t>(node_number)];
    const int depth = static_cast<int>(n - 2);
    if (depth > node.level_count()) return 0;
    return node.object_type_at(depth - 1, kind_bit);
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
    if (db.read_media_row(q, out)) return true;
    LOG_ERROR << "Error while reading item in SQLite for item " << row_id;
    return false;
}

bool media_provider::get_object(const std::string& profile, const std::string& object_id, media_item& out) {
    (void)profile;
    object_id_path path;
    if (!object_id_path::try_parse(object_id, path)) return false;
    if (path.empty()) {
        out = media_item("-1", "-1", "", object_type_container);
        return true;
    }
    const auto cfg = configuration::get();
    pooled_database pooled(database_path_);
    media_database& db = *pooled;
    const std::size_t n = path.size();
    const ::object_id& first = path[0];
    const ::object_id& last = path.last();
    media_item item;
    bool found = true;

    if (n == 1) {
        if (last.number == 0) {
            item = media_item("", "", cfg->general.friendly_name, object_type_container);
        } else if (last.number >= 1 && last.number <= 3) {
            item =
                media_item("", "", label_manager::get_label(media_root_labels[last.number - 1]), object_type_container);
        } else {
            get_enabled_media(db, last.number, item);
        }
    } else {
        if (first.number < 1 || first.number > 3) return false;
        const int kind_bit = media_kind_bit(first.number);
        const nav_tree* tree = cfg->navigation.tree(kind_bit);
        const ::object_id& second = path[1];
        const int64_t node_number = second.number;
        const bool in_tree =
            tree != nullptr && node_number >= 0 && node_number < static_cast<int64_t>(tree->nodes.size());
        const nav_level* node = in_tree ? &tree->nodes[static_cast<std::size_t>(node_number)] : nullptr;
        const std::size_t depth = n - 2;
        plugin_media* plugin = second.kind == object_id::kind_plugin ? find_plugin_media(path) : nullptr;

        if (depth == 0) {
            if (plugin != nullptr) {
                item = media_item("", "", plugin->name() ? plugin->name() : "", object_type_container);
            } else if (node != nullptr) {
                item = media_item("", "", node_title(node->label), object_type_container);
            } else {
                return false;
            }
        } else if (node != nullptr &&
                   (second.kind == object_id::kind_media_root || second.kind == object_id::kind_collapsed) &&
                   !node->entries.empty() && node->entries.front().kind == nav_kind_folder) {
            if (n == 3 && last.kind == object_id::kind_view) {
                item = media_item("", "", "", object_type_container);
                container row;
                if (db.get_container(last.number, row, false)) {
                    std::vector<media_path> paths;
                    db.get_media_paths(paths, false);
                    for (const media_path& p : paths) {
                        if (!p.enabled) continue;
                        for (const media_share& s : p.shares) {
                            if (s.enabled && s.type == first.number && s.folder == row.name) item.title = row.name;
                        }
                    }
                }
            } else {
                get_enabled_media(db, last.number, item);
            }
        } else if (plugin != nullptr) {
            get_plugin_object(*plugin, object_id, item);
        } else if (node != nullptr) {
            const int level_count = node->level_count();
            if (level_count < static_cast<int>(depth)) {
                get_enabled_media(db, last.number, item);
            } else {
                item = media_item("", "", "", node->object_type_at(static_cast<int>(depth) - 1, kind_bit));
                if (last.kind == object_id::kind_navigation) {
                    item.title = unknown_container_title(last.number);
                } else if (last.kind == object_id::kind_container) {
                    container row;
                    if (db.get_container(last.number, row, false)) {
                        item.title = row.name;
                        item.version = row.version;
                    }
                } else if (last.kind == object_id::kind_all) {
                    item.type = object_type_container;
                    item.title = label_manager::get_label(all_items_labels[first.number - 1]);
                } else {
                    item = media_item();
                    get_enabled_media(db, last.number, item);
                }
            }
        } else {
            found = false;
        }
    }
    if (!found) return false;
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
    start = 0;
    if (!get_object(profile, object_id, item)) {
        count = 0;
        return;
    }
    item.id = object_id;
    item.parent_id = parent_object_id(object_id);
    if (!is_valid_object_type(item.type)) item.type = object_type_container;
    item.build_resources(profile);
    list.push_back(std::move(item));
    count = 1;
}

void media_provider::browse_children(const std::string& profile, const std::string& object_id,
                                     const std::string& criteria, const std::string& filter, int64_t& start,
                                     int64_t& count, std::vector<didl_object>& list) {
    std::vector<media_item> children;
    list_children(profile, object_id, criteria, filter, start, count, children);
    const bool xbox = is_xbox_profile(profile);
    // Only the window that write_result writes needs its resources: the
    // others count for TotalMatches alone.
    const int64_t first = list.size() + std::max<int64_t>(start, 0);
    // A client's count may be as large as int64 goes: no sum past it.
    const int64_t end = count > 0 && count < INT64_MAX - first ? first + count : INT64_MAX;
    list.reserve(list.size() + children.size());
    for (media_item& child : children) {
        if (child.is_item() && child.client_mime_type(profile) == default_mime_type) continue;
        if (xbox && child.type == object_type_container) child.type = object_type_storage_folder;
        const int64_t position = static_cast<int64_t>(list.size());
        if (position >= first && position < end && is_valid_object_type(child.type)) child.build_resources(profile);
        list.push_back(std::move(child));
    }
}

// --- downloads -----------------------------------------------------------------

void media_provider::get_download_info(http_request_context& context, const std::string& profile,
                                       const std::string& object_id, upnp_download_info& info) {
    suspender_.request_pause(crawler_pause_ms);
    object_id_path path;
    if (!resolve_object_path(profile, object_id, path) || path.empty()) return;
    if (plugin_media* plugin = find_plugin_media(path)) {
        get_plugin_resource(*plugin, object_id, info);
    } else {
        pooled_database pooled(database_path_);
        media_database& db = *pooled;
        media_item item;
        if (!get_enabled_media(db, path.last().number, item) || !item.is_item()) {
            LOG_WARN << "Item not found in database: " << object_id;
            return;
        }
        info.kind = upnp_download_info::file;
        info.source_path = item.path;
        info.send_path = item.path;
        info.mime_type = item.client_mime_type(profile);
        info.width = item.width;
        info.height = item.height;
        info.duration = item.duration;
    }
    if (info.kind != upnp_download_info::file) return;
    transcoder_->transcode(profile, info);
    const auto& query = context.request().get_query_params();
    const auto download = query.find("download");
    if ((download == query.end() || download->second.empty()) &&
        media_type_of_mime(info.mime_type) == media_kind_image) {
        prepare_picture_download(query, profile, info);
    }
}

void media_provider::get_thumbnail_info(http_request_context& context, const std::string& profile,
                                        const std::string& object_id, upnp_download_info& info) {
    suspender_.request_pause(crawler_pause_ms);
    object_id_path path;
    if (!resolve_object_path(profile, object_id, path) || path.empty()) return;
    pooled_database pooled(database_path_);
    media_database& db = *pooled;
    const ::object_id last = path.last();
    http_request& request = context.request();
    const int64_t if_modified_since = request.get_if_modified_since();
    const int max_age = configuration::get()->general.thumb_cache_max_age;
    thumbnail_provider thumbnails(db);
    thumbnail_data record;
    media_item item;
    bool is_item = false;

    if (plugin_media* plugin = find_plugin_media(path)) {
        // A library file named by the plugin: its thumbnail, built but not
        // stored when missing. Any other record is the answer as it is.
        std::string file;
        if (!get_plugin_thumbnail(*plugin, object_id, file, info)) return;
        if (!db.find_media_by_path(file, -1, item)) return;
        is_item = true;
        record = thumbnails.get_item_thumbnail(item, if_modified_since, false);
    } else if (last.kind == object_id::kind_container) {
        const int type = container_type_of(path);
        if (type != object_type_music_artist && type != object_type_music_album && type != object_type_photo_album) {
            return;
        }
        const auto& params = request.get_query_params();
        const auto it = params.find("default");
        const int mode =
            it != params.end() && it->second == "1" ? thumbnail_provider::build_only : thumbnail_provider::use_stored;
        record = thumbnails.get_container_thumbnail(last.number, type, mode, if_modified_since);
    } else {
        if (!get_enabled_media(db, last.number, item)) return;
        is_item = true;
        record = thumbnails.get_item_thumbnail(item, if_modified_since, true);
    }
    request.check_not_modified(record.last_modification, max_age);

    if (!record.has_data()) {
        // A video folder without a picture of its own: its "folder.jpg".
        if (is_item && path[0].number == 3 && item.type == object_type_storage_folder) {
            const std::string cover = path_combine(item.path, folder_cover_name);
            struct stat st {};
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
