/*
 * Answers the /utils routes: a folder browser for the settings pages, the latest videos, a random
 * slideshow picture, lyrics read and saved per item, a video's technical information, an update
 * check and the server's log. register_routes ties each path to a member together with its access
 * right. The folder browser goes list_folders → folder_entries, which uses computer_folders for
 * the mounted file systems and sub_folders for an ordinary folder. The library routes open a
 * media_database per request and answer through the browsing helpers or JSON.
 */
#include "web/handler_utils.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <json/value.h>
#include <tinyxml.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/http_utils.h"
#include "library/media_database.h"
#include "metadata/media_parser.h"
#include "online/lyrics.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/label_manager.h"
#include "sdk/object_id.h"
#include "sdk/product.h"
#include "sdk/server_constants.h"
#include "sdk/upnp_download_info.h"
#include "server/server_operations.h"
#include "upnp/handler_download.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_utils.h"
#include "web/host_control.h"

namespace {

constexpr const char* utils_root = "/utils";
constexpr const char* my_computer_label = "my_computer";
constexpr const char* computer_path = "[COMPUTER]";
constexpr const char* no_slideshow_file = ".noslideshow";
constexpr int64_t default_latest_delay = 4838400;  // eight weeks
// How many pictures random_picture draws, skipping those in excluded folders, before it gives up
// with 500.
constexpr int random_picture_attempts = 10;

// "\040" and the like of /proc/self/mountinfo.
std::string unescape_mount_field(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a backslash followed by three octal digits whose first is 0 to 3 (a value up to
        // 255) is decoded: "a\040b" gives "a b". Any other backslash is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
            text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            // Skips the three digits just decoded.
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool disk_or_network_fs(const std::string& type) {
    // A file system type not in this list, such as a memory or kernel one, keeps its mount point
    // out of the computer's folders.
    static const char* const types[] = {"ext2",  "ext3",    "ext4", "xfs",  "btrfs", "vfat", "exfat",     "ntfs",
                                        "ntfs3", "fuseblk", "nfs",  "nfs4", "cifs",  "smb3", "fuse.sshfs"};
    for (const char* t : types) {
        if (type == t) return true;
    }
    return false;
}

bool is_folder(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder here and in
    // sub_folders.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The sub-folders of a folder, full paths in byte order; those read before
// an error when the folder cannot be read to its end.
std::vector<std::string> sub_folders(const std::string& folder) {
    std::vector<std::string> out;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list rather than an error.
    if (dir == nullptr) return out;
    const std::string base = with_trailing_separator(folder);
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = base + name;
        if (is_folder(path)) out.push_back(path);
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

// A folder or one of the folders above it holds the slideshow's ignore file.
bool excluded_from_slideshow(const std::string& picture_path) {
    // Walks from the picture's folder upwards, testing each level for the ignore file.
    std::string folder = path_folder(picture_path);
    while (!folder.empty()) {
        if (file_exists(with_trailing_separator(folder) + no_slideshow_file)) return true;
        const std::string parent = path_parent_folder(folder);
        // Stops at the top, where the parent is empty or the same folder again, so the loop always
        // ends.
        if (parent.empty() || same_path(parent, folder)) return false;
        folder = parent;
    }
    return false;
}

}  // namespace

std::string handler_utils::root() const { return utils_root; }

void handler_utils::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/folders/list", &handler_utils::list_folders,
              reading(route_right::administrator));
    add_route(routes, http_method_get, "/latest", &handler_utils::latest, reading(route_right::browsing));
    add_route(routes, http_method_get, "/randpic", &handler_utils::random_picture, reading(route_right::browsing));
    add_route(routes, http_method_get, "/is_remote_control_allowed", &handler_utils::is_remote_control_allowed,
              reading(route_right::address));
    add_route(routes, http_method_get, "/is_subnet", &handler_utils::is_subnet, reading(route_right::address));
    add_route(routes, http_method_get, "/port/open", &handler_utils::open_port, changing(route_right::administrator));
    add_route(routes, http_method_get, "/external_ip", &handler_utils::get_external_ip, reading(route_right::address));
    add_route(routes, http_method_get, "/lyrics", &handler_utils::get_lyrics, reading(route_right::browsing));
    // A longer text is refused from its announced length, unread.
    add_route(routes, http_method_put, "/lyrics", &handler_utils::put_lyrics, changing(route_right::browsing))
        .max_body_bytes = max_lyrics_bytes;
    add_route(routes, http_method_get, "/check_update", &handler_utils::check_update,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/log", &handler_utils::get_log, reading(route_right::administrator));
    add_route(routes, http_method_get, "/video/info", &handler_utils::video_info, reading(route_right::browsing));
    add_route(routes, http_method_get, "/artist/thumb/lastfm", &handler_utils::artist_thumb_lastfm,
              reading(route_right::browsing));
    add_route(routes, http_method_get, "/movie/thumb/allocine", &handler_utils::movie_thumb_allocine,
              reading(route_right::browsing));
    add_route(routes, http_method_any, "/proxy", &handler_utils::proxy, changing(route_right::browsing));
}

// --- folder browser -------------------------------------------------------------

std::vector<std::string> handler_utils::computer_folders(const std::string& mountinfo) {
    std::vector<std::string> mounts;
    std::istringstream lines(mountinfo);
    std::string line;
    while (std::getline(lines, line)) {
        // id parent major:minor root mount-point options [optional...] - type source options
        std::istringstream fields(line);
        std::vector<std::string> parts;
        std::string field;
        while (fields >> field) parts.push_back(field);
        // A line too short to hold a mount point is skipped; this also keeps parts.begin() + 5
        // within the vector.
        if (parts.size() < 5) continue;
        // The optional fields vary in number, so the type is found as the field after the lone
        // "-". For "36 35 98:0 / /mnt/disk rw master:1 - ext4 /dev/sdb1 rw" the mount point is
        // "/mnt/disk" and the type "ext4", which is kept.
        auto separator = std::find(parts.begin() + 5, parts.end(), std::string("-"));
        if (separator == parts.end() || separator + 1 == parts.end()) continue;
        const std::string mount_point = unescape_mount_field(parts[4]);
        // "/" is skipped here because it is put first at the end; a relative or empty mount point
        // is not a folder that can be browsed.
        if (mount_point == "/" || mount_point.empty() || mount_point[0] != '/') continue;
        if (!disk_or_network_fs(*(separator + 1))) continue;
        mounts.push_back(mount_point);
    }
    std::sort(mounts.begin(), mounts.end());
    // Sorted first, so duplicates are adjacent and unique removes them all; a point mounted twice
    // is listed once.
    mounts.erase(std::unique(mounts.begin(), mounts.end()), mounts.end());
    // The result always starts with "/", also for empty or unreadable input.
    mounts.insert(mounts.begin(), "/");
    return mounts;
}

// Returns (path, label) pairs for one level of the browser. An empty path is the top: the computer
// entry when the server runs as a service or has no desktop folder, else the desktop. The computer
// entry's path lists the mounted file systems. The desktop adds the computer and, outside a
// service, the user's special folders before its own sub-folders.
std::vector<std::pair<std::string, std::string>> handler_utils::folder_entries(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    const bool service = context().host.runs_as_service();
    const std::string desktop = special_folder(csidl_desktopdirectory);
    const auto computer = std::make_pair(std::string(computer_path), context().labels.get_label(my_computer_label));
    auto add_folder = [&entries](const std::string& folder) {
        // An empty folder, as a special folder that does not exist, adds nothing; the trailing
        // separator is dropped first so the label comes from the folder's own name.
        if (!folder.empty()) entries.emplace_back(folder, path_file_name(without_trailing_separator(folder)));
    };

    if (path.empty()) {
        if (service || desktop.empty()) {
            entries.push_back(computer);
        } else {
            add_folder(desktop);
        }
        return entries;
    }
    if (path == computer_path) {
        // An unreadable mountinfo gives empty text, which still lists "/".
        std::ifstream in("/proc/self/mountinfo");
        std::stringstream text;
        text << in.rdbuf();
        // A mount point is its own label.
        for (const std::string& mount : computer_folders(text.str())) entries.emplace_back(mount, mount);
        return entries;
    }
    if (!desktop.empty() && same_path(path, desktop)) {
        entries.push_back(computer);
        if (!service) {
            for (int csidl : {csidl_personal, csidl_mypictures, csidl_mymusic, csidl_myvideo}) {
                add_folder(special_folder(csidl));
            }
        }
    }
    for (const std::string& folder : sub_folders(path)) add_folder(folder);
    return entries;
}

void handler_utils::list_folders(http_request_context& ctx) {
    // The path is decoded once more after the query's own decoding.
    const std::string path = url_decode(query_param(ctx, "path"));
    TiXmlDocument doc;
    xml_add_declaration(&doc, xml_encoding_utf8);
    auto* root = new TiXmlElement("paths");
    doc.LinkEndChild(root);
    // Each entry becomes <path label="label">path</path> under <paths>, in the order
    // folder_entries gives.
    for (const auto& entry : folder_entries(path)) {
        auto* element = new TiXmlElement("path");
        element->SetAttribute("label", entry.second);
        element->LinkEndChild(new TiXmlText(entry.first));
        root->LinkEndChild(element);
    }
    http_response response(ctx.socket(), 200);
    response.send_xml(doc);
    response.send();
}

// --- library --------------------------------------------------------------------

void handler_utils::latest(http_request_context& ctx) {
    int64_t delay = str_utils::leading_number(query_param(ctx, "delay"));
    // Any delay that reads as zero or less falls back to the default of eight weeks.
    if (delay <= 0) delay = default_latest_delay;
    media_database db;
    std::vector<media_item> items;
    if (!context().open_library(db) || !db.get_latest_videos(delay, items)) fail("The latest videos cannot be read");
    for (media_item& item : items) {
        // Items without an id get theirs before listing, so that each can be addressed by the
        // page.
        if (item.id.empty()) item.update_ids();
    }
    send_item_list(ctx, std::string(), items);
}

void handler_utils::random_picture(http_request_context& ctx) {
    const auto& filters = ctx.request().get_query_params();
    // Each draw opens the library in its own scope, so the database is closed before a picture is
    // sent.
    for (int attempt = 0; attempt < random_picture_attempts; ++attempt) {
        int64_t row = -1;
        {
            media_database db;
            if (context().open_library(db)) row = db.random_photo_id(filters);
        }
        // No photo matching the query's filters, or no library, answers 404 at once rather than
        // retrying.
        if (row < 0) throw http_exception(404);
        upnp_download_info info;
        get_media_download_info(context().server, ctx, object_id::make_string(object_id::kind_media, row), info);
        // A picture with no source path is sent without the ignore-file test.
        if (info.source_path.empty() || !excluded_from_slideshow(info.source_path)) {
            handler_download::send_download(ctx, product_name, info, false);
            return;
        }
        LOG_DEBUG << "Skipping random picture " << info.source_path << " because of ignore file";
        // A skipped picture's temporary file is removed before the next draw.
        info.remove_temporary_file();
    }
    // Reached only when all ten draws were excluded.
    throw http_exception(500);
}

void handler_utils::get_lyrics(http_request_context& ctx) {
    const std::string id = query_param(ctx, id_param);
    if (id.empty()) throw http_exception(404);
    Json::Value answer(Json::objectValue);
    try {
        media_item item;
        lyrics found;
        ::get_lyrics(context().server, id, item, found);
        // A 404 thrown here passes the handler below unchanged; any other exception is logged and
        // also answers 404.
        if (item.id.empty() || item.path.empty()) throw http_exception(404);  // no library file
        answer["id"] = item.id;
        answer["artist"] = item.artist;
        answer["album"] = item.album;
        answer["title"] = item.title;
        answer["found"] = !found.text.empty();
        answer["modified"] = found.modified;
        // The lyrics are editable whenever the configured save mode is anything but
        // save_lyrics_no.
        answer["editable"] = context().config.values()->general.save_lyrics_mode != save_lyrics_no;
        answer["origin"] = found.origin;
        answer["lyrics"] = found.text;
    } catch (const http_exception&) {
        throw;
    } catch (const std::exception& e) {
        LOG_WARN << "Lyrics of " << id << " cannot be read: " << e.what();
        throw http_exception(404);
    }
    send_json_answer(ctx, answer);
}

void handler_utils::put_lyrics(http_request_context& ctx) {
    // Saving a text costs several times its size (into the tags above all):
    // lyrics, timed ones too, are far shorter than this.
    if (ctx.request().body.size() > max_lyrics_bytes)
        throw http_exception(413, "Lyrics of more than 1 MiB are not saved");
    const std::string id = query_param(ctx, id_param);
    bool saved = false;
    try {
        media_item item;
        // Lyrics belong to audio tracks: nothing is written beside other files.
        if (!id.empty() && get_media_object(context().server, id, item) && is_audio_type(item.type) &&
            !item.path.empty()) {
            saved = save_lyrics(item.path, ctx.request().body, context().config.values()->general.save_lyrics_type);
        }
    } catch (const std::exception& e) {
        LOG_WARN << "Lyrics of " << id << " cannot be saved: " << e.what();
    }
    if (!saved) throw http_exception(500);
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    // Success answers 200 with no-cache headers and an empty body.
    response.send_body(std::string(), std::string());
    response.send();
}

void handler_utils::video_info(http_request_context& ctx) {
    const std::string id = query_param(ctx, id_param);
    if (id.empty()) throw http_exception(404);
    std::string json;
    try {
        media_item item;
        if (!get_media_object(context().server, id, item) || item.path.empty()) throw http_exception(404);
        // parse_video fills json; an empty result answers 404 below.
        media_parser::parse_video(item, &json);
    } catch (const http_exception&) {
        throw;
    } catch (const std::exception& e) {
        LOG_WARN << "Video information of " << id << " cannot be read: " << e.what();
        throw http_exception(404);
    }
    if (json.empty()) throw http_exception(404);
    send_json_answer(ctx, json);
}

// --- server -----------------------------------------------------------------------

void handler_utils::check_update(http_request_context& ctx) {
    const update_check_result found = context().host.check_for_update_now();
    Json::Value answer(Json::objectValue);
    answer["outcome"] = found.name();
    answer["sentence"] = found.sentence();
    // The release and channel are sent only when a newer release was found.
    if (found.outcome == update_check_result::newer_release) {
        answer["release"] = found.release;
        answer["channel"] = found.channel;
    }
    send_json_answer(ctx, answer);
}

void handler_utils::get_log(http_request_context& ctx) {
    const std::string path = context().config.values()->general.logging_filename;
    struct stat st {};
    // The log is sent only when a file is configured (not "stdout", in any case), is a regular
    // file and can be read by the server.
    if (path.empty() || str_utils::iequals(path, "stdout") || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(path.c_str(), R_OK) != 0) {
        fail("The log " + path + " is no readable file");
    }
    http_response response(ctx.socket(), 200);
    response.send_file(path, true, -1, "korvelandine.log");
    response.send();
}
