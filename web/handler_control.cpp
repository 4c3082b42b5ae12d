#include "web/handler_control.h"

#include <sys/stat.h>

#include <cinttypes>
#include <map>

#include <json/value.h>
#include <tinyxml.h>

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_invalid_ip_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "library/media_database.h"
#include "library/outside_lock_probe.h"
#include "library/sort_keys.h"
#include "platform/system_services.h"
#include "provider/library_locked.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/label_manager.h"
#include "sdk/nav_tree.h"
#include "sdk/object_id.h"
#include "server/server_operations.h"
#include "utils/md5.h"
#include "utils/str_utils.h"
#include "utils/xml_utils.h"
#include "web/host_control.h"

namespace {

constexpr const char* control_root = "/control";

// The configuration as a client may see it: the password digests stay here.
void send_configuration(http_request_context& ctx, const configuration& config) {
    TiXmlDocument doc;
    config.to_document(doc, false);
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_xml(doc);
    response.send();
}

// The address a forced_local_ip text stands for; ipnone for none.
pt::ipaddress forced_address(const std::string& text) {
    return text.empty() ? pt::ipnone : pt::phostbyname(text.c_str());
}

// A posted password equal to the stored digest is a page posting back what
// it read (older pages had the digest to read): it keeps the password
// instead of becoming the digest of the digest.
void keep_echoed_digest(TiXmlElement* root, const char* path, const std::string& stored) {
    TiXmlElement* element = xml_find_element(root, path);
    if (element == nullptr || stored.empty()) return;
    if (CMD5::HexDigestsEqual(xml_get_text(element, "", false), stored)) element->Clear();
}

// 400 with the reason: the sentence as plain text (it names the settings),
// or, for a client that asks for problem details, the sentence ("detail")
// with its parts, so that a page can word it in the person's language by
// the labels of its fields: "reason", "settings" (the keys, the field to
// correct first first) and "values" (sdk/config_refusal.h).
void refuse_update(http_request_context& ctx, const config_refusal& why) {
    http_response response(ctx.socket(), 400);
    response.get_header().add_no_cache();
    if (!ctx.request().accepts_problem_details()) {
        response.send_body("text/plain;charset=utf-8", why.sentence);
        response.send();
        return;
    }
    Json::Value problem(Json::objectValue);
    problem["title"] = "The settings were not changed";
    problem["status"] = 400;
    problem["detail"] = why.sentence;
    problem["reason"] = why.reason;
    Json::Value settings(Json::arrayValue);
    for (const std::string& key : why.settings) settings.append(key);
    problem["settings"] = settings;
    Json::Value values(Json::objectValue);
    for (const auto& [name, value] : why.values) values[name] = value;
    problem["values"] = values;
    response.send_body("application/problem+json", json_to_string(problem));
    response.send();
}

// The sender of an update as the administrator's address rule sees it
// (web_access::check_control): the client address, X-Real-IP from a proxy
// on this computer included, and the same check of a list.
update_sender sender_of(http_request_context& ctx) {
    update_sender sender;
    sender.address = ctx.get_client_ip_text();
    sender.admitted = [&ctx](const string_list& allowed) {
        try {
            check_allowed_ip(ctx, allowed);
            return true;
        } catch (const http_invalid_ip_exception&) {
            return false;
        }
    };
    return sender;
}

// Comments inside a posted tree are notes of whoever wrote it, not an end
// of the tree.
void drop_comments(TiXmlNode* node) {
    TiXmlNode* child = node->FirstChild();
    while (child != nullptr) {
        TiXmlNode* next = child->NextSibling();
        if (child->Type() == TiXmlNode::TINYXML_COMMENT) {
            node->RemoveChild(child);
        } else if (child->ToElement() != nullptr) {
            drop_comments(child);
        }
        child = next;
    }
}

// The id of a share document: a 32-bit number, -1 when absent.
int64_t share_id(const TiXmlElement* element) {
    if (element->Attribute("id") == nullptr) return -1;
    return xml_get_attribute_int(element, "id", -1);
}

const char* share_type_name(int64_t type) {
    switch (type) {
        case share_type_photo:
            return "photo";
        case share_type_music:
            return "music";
        case share_type_video:
            return "video";
        default:
            return nullptr;
    }
}

}  // namespace

std::string handler_control::root() const { return control_root; }

void handler_control::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/stop", &handler_control::stop, changing(route_right::administrator));
    add_route(routes, http_method_get, "/restart", &handler_control::restart, changing(route_right::administrator));
    add_route(routes, http_method_get, "/scan", &handler_control::scan, changing(route_right::administrator));
    add_route(routes, http_method_get, "/scan/*", &handler_control::scan, changing(route_right::administrator));
    add_route(routes, http_method_get, "/rescan/videos", &handler_control::rescan_videos,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/db/media/delete", &handler_control::delete_media,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/db/thumb/delete", &handler_control::delete_thumbs,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/status", &handler_control::get_status,
              reading(route_right::administrator).without_password());
    add_route(routes, http_method_get, "/config", &handler_control::get_config, reading(route_right::administrator));
    add_route(routes, http_method_patch, "/config", &handler_control::patch_config,
              changing(route_right::administrator));
    add_route(routes, http_method_get, "/shares", &handler_control::get_shares, reading(route_right::administrator));
    add_route(routes, http_method_put, "/share", &handler_control::put_share, changing(route_right::administrator));
    add_route(routes, http_method_delete, "/share", &handler_control::delete_share,
              changing(route_right::administrator));
    add_route(routes, http_method_put, "/tree/photo", &handler_control::put_tree, changing(route_right::administrator));
    add_route(routes, http_method_put, "/tree/music", &handler_control::put_tree, changing(route_right::administrator));
    add_route(routes, http_method_put, "/tree/video", &handler_control::put_tree, changing(route_right::administrator));
    add_route(routes, http_method_get, "/locales", &handler_control::get_locales, reading(route_right::administrator));
    add_route(routes, http_method_get, "/locale", &handler_control::get_locale, reading(route_right::open));
}

void handler_control::stop(http_request_context&) {
    LOG_INFO << "stop command received";
    context().host.request_stop();
    command_done();
}

void handler_control::restart(http_request_context&) {
    LOG_INFO << "restart command received";
    context().host.restart_upnp_server();
    command_done();
}

// The scans answer "started" only for a scan that runs or will run: one
// that waits for another program's lock is taken (the crawler and the
// video rescanner scan once it goes); one that could not be arranged fails
// (503 when the library's lock was the reason, 507 when the settings, which
// keep a scan of everything pending, could not be saved for a full disk).
void handler_control::scan(http_request_context& ctx) {
    const std::string rest = relative_path(ctx.request(), "/scan/*");
    config_saved marked = config_saved::written();
    const auto scan_kept = [&marked] {
        if (!marked.applied)
            change_not_saved(marked.error, "The server's disk is full; the scan was not started",
                             "The scan could not be kept pending in the settings");
    };
    if (!rest.empty()) {
        // The leading number; none gives path 0, which names no media path.
        const bool arranged = ::rescan_media_path(context().server, str_utils::leading_number(rest), &marked);
        scan_kept();
        command_done(arranged);
    }
    LOG_INFO << "scan command received";
    marked = ::rescan_all(context().server);
    scan_kept();
    command_done();
}

void handler_control::rescan_videos(http_request_context&) { command_done(::rescan_videos(context().server)); }

void handler_control::delete_media(http_request_context&) {
    LOG_INFO << "delete media command received";
    const clear_result result = ::clear_media_database(context().server);
    if (result == clear_result::locked) throw library_locked_refusal();
    command_done(result == clear_result::cleared);
}

void handler_control::delete_thumbs(http_request_context& ctx) {
    LOG_INFO << "delete thumbs command received";
    command_done(::clear_thumbnails(query_param(ctx, "del_user_thumbs") == "1"));
}

int handler_control::crawl_status() {
    if (current_state(context().server).crawling) return crawl_in_progress;
    return context().config.values()->general.full_scan_completed ? crawl_completed : crawl_pending;
}

std::string handler_control::crawling_status_text(int status) const {
    const label_table& labels = context().labels;
    switch (status) {
        case crawl_pending:
            return labels.get_label("status_pending");
        case crawl_in_progress:
            return labels.get_label("status_wip");
        case crawl_completed:
            return labels.get_label("status_completed");
        default:
            return "???";
    }
}

std::string handler_control::uptime_text(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    const int64_t days = seconds / 86400;
    const int64_t hours = (seconds % 86400) / 3600;
    const int64_t minutes = (seconds % 3600) / 60;
    std::string text = days > 0 ? std::to_string(days) + "d " : std::string();
    return text + str_utils::format("%dh %02dm", static_cast<int>(hours), static_cast<int>(minutes));
}

void handler_control::get_status(http_request_context& ctx) {
    const auto cfg = context().config.values();
    const server_state state = current_state(context().server);

    media_database db;
    // Counted from a library that cannot be read, the status would say it
    // is empty.
    if (!context().open_library(db)) refuse_if_library_locked();

    int major = 0, minor = 0, build = 0, revision = 0;
    get_own_version(major, minor, build, revision);

    struct stat st {};
    if (::stat(cfg->general.database_filename.c_str(), &st) != 0) fail("The media database file cannot be measured");

    Json::Value status(Json::objectValue);
    status["version"] = str_utils::format("%d.%d.%d (Build %d)", major, minor, build, revision);
    status["browsing_enabled"] = cfg->security.browsing_enabled;
    status["local_ip"] = pt::iptostring(state.upnp_running ? state.local_address : pt::ipnone).str();
    // The port this request came in on: the control server's own.
    status["config_port"] = Json::Int64(ctx.local_port());
    status["crawling_status"] = crawling_status_text(crawl_status());
    // Whether another program holds the library now, so that its writes
    // wait (asked of the kernel, no wait): a scan asked meanwhile starts once
    // it lets go, and a command refused for its lock can be given again then.
    status["library_locked"] = outside_lock_probe::check(cfg->general.database_filename) == outside_lock::held;
    status["uptime"] = uptime_text(context().now_seconds() - (state.upnp_running ? state.start_time : 0));
    // The library in WAL mode lives in two files until the next checkpoint:
    // its size is both together.
    int64_t db_size = static_cast<int64_t>(st.st_size);
    struct stat wal {};
    if (::stat((cfg->general.database_filename + "-wal").c_str(), &wal) == 0) db_size += wal.st_size;
    status["db_size_kb"] = str_utils::format("%" PRId64 " KB", db_size >> 10);
    status["photo_count"] = Json::Int64(db.count_media_of_type(object_type_picture));
    status["music_count"] = Json::Int64(db.count_media_of_type(object_type_audio_track));
    status["video_count"] = Json::Int64(db.count_media_of_type(object_type_video));
    send_json_answer(ctx, status);
}

void handler_control::get_config(http_request_context& ctx) { send_configuration(ctx, context().config); }

void handler_control::patch_config(http_request_context& ctx) {
    LOG_INFO << "Parsing configuration update";
    std::unique_ptr<TiXmlDocument> doc = parse_xml_param(ctx);
    TiXmlElement* root = doc->RootElement();
    if (root == nullptr || root->ValueStr() != "configuration") throw http_exception(400);

    configuration& config = context().config;
    // A value beyond its bound, or one that would lock the owner out:
    // nothing is applied, the crawler is left alone, and the page learns
    // which setting it was.
    const update_sender sender = sender_of(ctx);
    config_refusal refused = config.update_refusal(root, &sender);
    if (!refused.empty()) return refuse_update(ctx, refused);
    const pt::ipaddress address_before = forced_address(config.values()->network.forced_local_ip);
    config_saved saved;
    std::shared_ptr<const config_values> before;
    std::shared_ptr<const config_values> after;
    {
        // The echo test and the update see the same stored digests, and
        // before and after differ by this update alone. The update is
        // published whole, and only once the file holds it: a crawler that
        // runs meanwhile reads the old values or the new ones, never a mix,
        // and an update that cannot be saved leaves `after` = `before`.
        std::lock_guard<std::recursive_mutex> hold(config.lock());
        before = config.values();
        keep_echoed_digest(root, "security/config_password", before->security.config_password);
        keep_echoed_digest(root, "security/browsing_password", before->security.browsing_password);
        saved = config.apply_update(root, &refused, &sender);
        after = config.values();
    }
    set_mute_prefixes(after->navigation.mute_prefixes);
    // The crawler is restarted only when it reads what changed, and then
    // after the answer: this request does not wait for it.
    if (after != before) settings_updated(context().server, *before, *after);
    // A UPnP server restart restarts its device, which restarts the crawler
    // itself.
    if (forced_address(config.values()->network.forced_local_ip) != address_before)
        context().host.restart_upnp_server();
    if (!refused.empty()) return refuse_update(ctx, refused);
    if (!saved) {
        change_not_saved(saved.error, "The server's disk is full; the settings were not saved",
                         "The configuration update could not be saved");
    }
    send_configuration(ctx, config);
}

std::string handler_control::shares_json(const std::vector<media_path>& paths) {
    Json::Value list;  // null until there is a path
    for (const media_path& path : paths) {
        Json::Value p(Json::objectValue);
        p["id"] = Json::Int64(path.id);
        p["path"] = path.path;
        p["enabled"] = path.enabled;
        Json::Value shares(Json::arrayValue);
        for (const media_share& share : path.shares) {
            Json::Value s(Json::objectValue);
            s["id"] = Json::Int64(share.id);
            s["enabled"] = share.enabled;
            s["virtual"] = !share.folder.empty();
            s["folder"] = share.folder;
            if (const char* type = share_type_name(share.type)) s["type"] = type;
            shares.append(s);
        }
        p["shares"] = shares;
        list.append(p);
    }
    return json_to_string(list);
}

void handler_control::get_shares(http_request_context& ctx) {
    media_database db;
    std::vector<media_path> paths;
    if (!context().open_library(db) || !db.get_media_paths(paths, true)) throw http_exception(500);
    db.close();
    send_json_answer(ctx, shares_json(paths));
}

bool handler_control::read_media_path(const TiXmlDocument& doc, media_path& out) {
    const TiXmlElement* share = xml_find_element(&doc, "share");
    if (share == nullptr) return false;
    out = media_path();
    out.id = share_id(share);
    out.path = xml_get_attribute(share, "path", "");
    out.enabled = xml_get_attribute_bool(share, "enabled", true);
    out.visible = true;
    out.dirty = false;
    if (out.path.empty()) return false;
    for (const TiXmlElement* e = share->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        media_share s;
        const std::string& name = e->ValueStr();
        s.type = -1;
        if (name == "photo") s.type = share_type_photo;
        if (name == "music") s.type = share_type_music;
        if (name == "video") s.type = share_type_video;
        s.id = share_id(e);
        s.folder = xml_get_attribute(e, "folder", "");
        s.enabled = parse_bool(xml_get_text(e, "", false));
        out.shares.push_back(s);
    }
    return true;
}

void handler_control::put_share(http_request_context& ctx) {
    std::unique_ptr<TiXmlDocument> doc = parse_xml_param(ctx);
    media_path path;
    if (!read_media_path(*doc, path)) throw http_exception(400);
    // A new path is marked for the crawler's next pass: after a completed
    // full scan it crawls only the marked paths, and the new shares would
    // otherwise stay empty until the next full scan.
    if (path.id != -1) {
        config_saved marked = config_saved::written();
        if (update_media_path(context().server, path, &marked)) return send_ok(ctx);
        if (!marked.applied) {
            change_not_saved(marked.error, "The server's disk is full; the share " + path.path + " was not changed",
                             "The scan of the changed share could not be kept pending in the settings");
        }
        throw http_exception(500);
    }
    path.dirty = true;
    const std::string posted = path.path;
    std::string why;
    std::string shared_as;
    switch (add_media_path(context().server, path, &why, &shared_as)) {
        case share_result::stored:
            return send_ok(ctx);
        case share_result::not_a_folder:
            throw http_exception(400, why).reason("share_no_folder", {{"path", posted}});
        case share_result::not_readable:
            throw http_exception(400, why).reason("share_unreadable", {{"path", posted}});
        case share_result::already_shared:
            if (shared_as.empty()) throw http_exception(409, why).reason("share_taken", {{"path", posted}});
            throw http_exception(409, why).reason("share_taken_as", {{"path", posted}, {"stored", shared_as}});
        case share_result::not_stored:
            break;
    }
    throw http_exception(500);
}

void handler_control::delete_share(http_request_context& ctx) {
    object_id id;
    if (!object_id::try_parse(query_param(ctx, "id"), id)) throw http_exception(400);
    bool deleted = false;
    with_crawler_stopped(context().server, [&] {
        LOG_VERBOSE << "Deleting media path " << id.number;
        media_database db;
        deleted = context().open_library(db) && db.delete_media_path(id.number);
    });
    if (!deleted) throw http_exception(500);
    send_ok(ctx);
}

void handler_control::put_tree(http_request_context& ctx) {
    std::unique_ptr<TiXmlDocument> doc = parse_xml_param(ctx);
    const string_list pieces = str_utils::split(ctx.request().path, "/");
    const std::string kind = pieces.empty() ? std::string() : pieces.back();
    const int media_kind = kind == "photo" ? 1 : kind == "music" ? 2 : kind == "video" ? 4 : 0;
    if (media_kind == 0) throw http_exception(404);
    TiXmlElement* root = doc->RootElement();
    if (root == nullptr) throw http_exception(400);
    drop_comments(root);
    nav_tree tree;
    if (!tree.read(root)) throw http_exception(400);
    // A tree without a node cannot be kept: the configuration gives such a
    // tree its default at the next load.
    if (tree.empty()) throw http_exception(400, "A navigation tree needs at least one entry").reason("tree_empty");
    // Saved, then swapped in, under the configuration lock before the
    // answer; a tree that cannot be saved is not used either.
    const config_saved saved =
        context().config.update([&](config_values& v) { v.navigation.set_tree(media_kind, tree); });
    if (!saved) {
        change_not_saved(saved.error, "The server's disk is full; the " + kind + " navigation tree was not saved",
                         "The " + kind + " navigation tree could not be saved");
    }
    // A tree whose one entry the library shows in its place keeps that
    // entry's name out of sight: the page says so rather than "Saved."
    // alone.
    Json::Value answer(Json::objectValue);
    answer["collapsed"] = tree_entry_collapsed(context().server, media_kind);
    if (answer["collapsed"].asBool()) {
        answer["sentence"] =
            "Saved. While the tree shows one entry, the library lists that entry's content in its place, so its "
            "name is not shown (setting navigation/collapse_one_node_trees)";
    }
    send_json_answer(ctx, answer);
}

void handler_control::get_locales(http_request_context& ctx) {
    // By display name; the first file of a name (in id order) stands for it.
    std::map<std::string, std::string> by_name;
    for (const auto& language : context().labels.list_languages()) by_name.emplace(language.second, language.first);
    Json::Value list(Json::arrayValue);
    for (const auto& entry : by_name) {
        Json::Value language(Json::objectValue);
        language["id"] = entry.second;
        language["name"] = entry.first;
        list.append(language);
    }
    send_json_answer(ctx, list);
}

void handler_control::get_locale(http_request_context& ctx) {
    std::string id = query_param(ctx, "id");
    if (id.empty()) id = context().config.values()->general.locale;
    // The id becomes part of a path: only a plain locale id of a file that
    // the languages folder holds.
    if (!label_manager::is_valid_locale(id)) throw http_exception(404);
    const std::string path = context().labels.language_file_path(id);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw http_exception(404);
    http_response response(ctx.socket(), 200);
    response.send_file(path, false, -1, std::string());
    response.send();
}
