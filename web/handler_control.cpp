#include "web/handler_control.h"

#include <sys/stat.h>

#include <cinttypes>
#include <ctime>
#include <map>
#include <stdexcept>

#include <json/value.h>

#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "library/media_database.h"
#include "platform/system_services.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/label_manager.h"
#include "utils/str_utils.h"
#include "web/web_access.h"
#include "web/web_operations.h"

namespace {

constexpr const char* control_root = "/control";

std::string query_param(http_request_context& ctx, const std::string& name) {
    const auto& params = ctx.request().get_query_params();
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// A command that was carried out: the worker's "Error 200 - OK" page.
[[noreturn]] void done() { throw http_exception(200); }

void send_json(http_request_context& ctx, const Json::Value& value) {
    const std::string text = json_to_string(value);
    http_response response(ctx.socket(), 200);
    response.get_header().add_no_cache();
    response.send_json(text);
    response.send();
}

}  // namespace

std::string handler_control::root() const { return control_root; }

void handler_control::before_request(http_request_context& ctx) {
    web_access::check_control(ctx, match_exact(ctx.request(), "/locale"), match_prefix(ctx.request(), "/status"));
}

void handler_control::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/stop", &handler_control::stop, changes);
    add_route(routes, http_method_get, "/restart", &handler_control::restart, changes);
    add_route(routes, http_method_get, "/scan", &handler_control::scan, changes);
    add_route(routes, http_method_get, "/scan/*", &handler_control::scan, changes);
    add_route(routes, http_method_get, "/rescan/videos", &handler_control::rescan_videos, changes);
    add_route(routes, http_method_get, "/db/media/delete", &handler_control::delete_media, changes);
    add_route(routes, http_method_get, "/db/thumb/delete", &handler_control::delete_thumbs, changes);
    add_route(routes, http_method_get, "/status", &handler_control::get_status, reads);
    // Here come GET and PATCH /config, GET /shares, PUT and DELETE /share,
    // PUT /tree/photo, /tree/music and /tree/video.
    add_route(routes, http_method_get, "/locales", &handler_control::get_locales, reads);
    add_route(routes, http_method_get, "/locale", &handler_control::get_locale, reads);
}

void handler_control::stop(http_request_context&) {
    LOG_INFO << "stop command received";
    ops().request_stop();
    done();
}

void handler_control::restart(http_request_context&) {
    LOG_INFO << "restart command received";
    ops().restart_upnp_server();
    done();
}

void handler_control::scan(http_request_context& ctx) {
    const std::string rest = relative_path(ctx.request(), "/scan/*");
    if (!rest.empty()) {
        // The leading digits, as a signed 64-bit number; none gives path 0,
        // which names no media path.
        int64_t id = 0;
        std::size_t i = 0;
        const bool negative = rest[0] == '-';
        if (negative || rest[0] == '+') i = 1;
        for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
            const int digit = rest[i] - '0';
            if (id > (INT64_MAX - digit) / 10) break;  // out of range: no such path either
            id = id * 10 + digit;
        }
        ops().rescan_media_path(negative ? -id : id);
    } else {
        LOG_INFO << "scan command received";
        ops().rescan_all();
    }
    done();
}

void handler_control::rescan_videos(http_request_context&) {
    ops().rescan_videos();
    done();
}

void handler_control::delete_media(http_request_context&) {
    LOG_INFO << "delete media command received";
    ops().clear_media_database();
    done();
}

void handler_control::delete_thumbs(http_request_context& ctx) {
    LOG_INFO << "delete thumbs command received";
    ops().clear_thumbnails(query_param(ctx, "del_user_thumbs") == "1");
    done();
}

int handler_control::crawl_status() {
    if (ops().current_state().crawling) return crawl_in_progress;
    return configuration::get()->general.full_scan_completed ? crawl_completed : crawl_pending;
}

std::string handler_control::crawling_status_text(int status) {
    switch (status) {
        case crawl_pending:
            return label_manager::get_label("status_pending");
        case crawl_in_progress:
            return label_manager::get_label("status_wip");
        case crawl_completed:
            return label_manager::get_label("status_completed");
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
    const auto cfg = configuration::get();
    const web_operations::server_state state = ops().current_state();

    media_database db;
    db.open(cfg->general.database_filename, false, false);

    int major = 0, minor = 0, build = 0, revision = 0;
    get_own_version(major, minor, build, revision);

    struct stat st {};
    if (::stat(cfg->general.database_filename.c_str(), &st) != 0) {
        throw std::runtime_error("the media database file cannot be measured");
    }

    Json::Value status(Json::objectValue);
    status["version"] = str_utils::format("%d.%d.%d (Build %d)", major, minor, build, revision);
    status["browsing_enabled"] = cfg->security.browsing_enabled;
    status["local_ip"] = pt::iptostring(state.upnp_running ? state.local_address : pt::ipnone).str();
    status["config_port"] = Json::Int64(state.config_port);
    status["crawling_status"] = crawling_status_text(crawl_status());
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    status["uptime"] = uptime_text(now - (state.upnp_running ? state.start_time : 0));
    status["db_size_kb"] = str_utils::format("%" PRId64 " KB", static_cast<int64_t>(st.st_size) >> 10);
    status["photo_count"] = Json::Int64(db.count_media_of_type(object_type_picture));
    status["music_count"] = Json::Int64(db.count_media_of_type(object_type_audio_track));
    status["video_count"] = Json::Int64(db.count_media_of_type(object_type_video));
    send_json(ctx, status);
}

void handler_control::get_locales(http_request_context& ctx) {
    // By display name; the first file of a name (in id order) stands for it.
    std::map<std::string, std::string> by_name;
    for (const auto& language : label_manager::list_languages()) by_name.emplace(language.second, language.first);
    Json::Value list(Json::arrayValue);
    for (const auto& entry : by_name) {
        Json::Value language(Json::objectValue);
        language["id"] = entry.second;
        language["name"] = entry.first;
        list.append(language);
    }
    send_json(ctx, list);
}

void handler_control::get_locale(http_request_context& ctx) {
    std::string id = query_param(ctx, "id");
    if (id.empty()) id = configuration::get()->general.locale;
    // The id becomes part of a path: only a plain locale id of a file that
    // the languages folder holds.
    if (!label_manager::is_valid_locale(id)) throw http_exception(404);
    const std::string path = label_manager::language_file_path(id);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw http_exception(404);
    http_response response(ctx.socket(), 200);
    response.send_file(path, false, -1, std::string());
    response.send();
}
