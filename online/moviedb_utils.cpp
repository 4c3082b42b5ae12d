/*
 * Talks to the online movie database's JSON API, turning search results and detail answers into
 * encoded ids and poster addresses. Every request goes through moviedb_get_json, which takes the
 * service address from the configuration and applies time-outs, a size cap and a 2xx check.
 * moviedb_cover_url needs moviedb_load_configuration to have stored the image base address; that
 * address is cached process-wide under base_url_lock until moviedb_reset_configuration clears it.
 * Ids travel as text: moviedb_encode_id writes "m<id>" or "t<id>[s<season>][e<episode>]",
 * moviedb_decode_id reads it back and refuses any non-decimal id, and moviedb_api_path maps the
 * result to a request path.
 */
#include "online/moviedb_utils.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>

#include "http/http_query.h"
#include "http/http_utils.h"
#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "sdk/server_constants.h"
#include "sdk/video_names.h"
#include "utils/str_utils.h"

namespace {

const char* const poster_size_path = "w780/";
// The service's answers are a few KiB (a show with many seasons some tens).
constexpr int64_t max_answer_bytes = int64_t(4) << 20;
constexpr int request_connect_timeout_ms = 5000;
constexpr int request_total_timeout_ms = 15000;
constexpr std::size_t max_language_length = 35;

std::mutex base_url_lock;
std::string image_base_url;  // under base_url_lock

// exchange makes exactly one caller log the missing key, even when several threads find it empty
// at once.
std::atomic<bool> missing_key_logged{false};

// The API key, "" (logged once) when the deployment gives none.
std::string api_key() {
    std::string key = moviedb_api_key();
    if (key.empty() && !missing_key_logged.exchange(true)) {
        LOG_INFO << "No movie database API key is configured: film look-ups are not made";
    }
    return key;
}

bool is_http_address(const std::string& text) {
    return str_utils::istarts_with(text, "http://") || str_utils::istarts_with(text, "https://");
}

// The season or episode number of an id: its leading digits; 0 when it
// starts with no digit, -1 when the number does not fit an int.
int id_number(const std::string& text) {
    // Examples: "3e5" gives 3, "e5" and "" give 0, and a number above INT_MAX gives -1;
    // moviedb_decode_id turns both 0 and -1 into "none".
    if (text.empty() || text[0] < '0' || text[0] > '9') return 0;
    const int64_t n = str_utils::leading_number(text);
    return n > INT_MAX ? -1 : static_cast<int>(n);
}

// The pieces between the separators, empty pieces dropped.
std::vector<std::string> pieces(const std::string& text, char separator) {
    // Example: "1399s2e5" split on 's' gives ["1399", "2e5"]; a doubled separator such as "ss"
    // yields no empty piece.
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == separator) {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// The lookup never inserts a member; it gives nullptr for a non-object or an absent name.
const Json::Value* member(const Json::Value& object, const char* name) {
    if (!object.isObject()) return nullptr;
    const Json::Value* v = object.find(name, name + std::char_traits<char>::length(name));
    return v;
}

std::string string_member(const Json::Value& object, const char* name) {
    const Json::Value* v = member(object, name);
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

int64_t integer_member(const Json::Value& object, const char* name) {
    const Json::Value* v = member(object, name);
    // A missing or non-integer member reads as 0, which callers treat as no id or as no season
    // number.
    return v != nullptr && v->isInt64() ? v->asInt64() : 0;
}

// base + "w780/" + the poster path. The service's poster paths start with
// "/" and its base address ends with one: one of them is dropped, so the
// address is the canonical one (".../w780/x.jpg", not ".../w780//x.jpg").
std::string poster_url(const std::string& poster_path) {
    const std::size_t skip = !poster_path.empty() && poster_path[0] == '/' ? 1 : 0;
    return moviedb_image_base_url() + poster_size_path + poster_path.substr(skip);
}

}  // namespace

// Non-empty and ASCII digits only; no length limit is applied.
bool moviedb_valid_id(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// An empty language passes, so requests then carry an empty "&language=" value.
bool moviedb_valid_language(const std::string& language) {
    if (language.size() > max_language_length) return false;
    for (char c : language) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string moviedb_service_address() {
    std::string address = configuration::get()->network.moviedb_address;
    if (!is_http_address(address)) return std::string();
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

bool moviedb_get_json(const std::string& path, Json::Value& out) {
    const std::string base = moviedb_service_address();
    if (base.empty()) {
        LOG_WARN << "The movie database address is not an http or https address";
        return false;
    }
    try {
        http_query q(base);
        q.set_path(path);
        q.add_header("Accept", "application/json");
        q.set_timeouts(request_connect_timeout_ms, request_total_timeout_ms);
        q.set_max_body_size(max_answer_bytes);
        if (!q.perform(false, 0)) return false;
        if (!q.succeeded()) {
            LOG_WARN << "The movie database answered with status " << q.status();
            return false;
        }
        Json::Value value;
        if (!json_parse_checked(q.body(), value, true)) return false;
        // out is replaced only after a full successful parse; on every failure it keeps its
        // earlier value.
        out = std::move(value);
        return true;
    } catch (...) {
        return false;
    }
}

std::string moviedb_image_base_url() {
    std::lock_guard<std::mutex> guard(base_url_lock);
    return image_base_url;
}

void moviedb_reset_configuration() {
    std::lock_guard<std::mutex> guard(base_url_lock);
    image_base_url.clear();
}

bool moviedb_load_configuration() {
    // The check and the fetch are not under one lock, so two threads may both fetch; the one that
    // stores first keeps its address.
    if (!moviedb_image_base_url().empty()) return true;
    LOG_VERBOSE << "Getting moviedb configuration";
    const std::string key = api_key();
    if (key.empty()) return false;
    Json::Value answer;
    if (!moviedb_get_json("/3/configuration?api_key=" + key, answer)) return false;
    const Json::Value* images = member(answer, "images");
    const std::string base = images != nullptr ? string_member(*images, "secure_base_url") : std::string();
    // An answer without a usable address leaves the base unknown (asked
    // again next time), never a relative or foreign-scheme poster address.
    if (!is_http_address(base)) {
        LOG_WARN << "The movie database configuration holds no image address";
        return false;
    }
    std::lock_guard<std::mutex> guard(base_url_lock);
    // A base stored meanwhile by another thread is kept rather than overwritten.
    if (image_base_url.empty()) image_base_url = base;
    return true;
}

std::string moviedb_search_id(const std::string& title, int season, int episode, const std::string& language) {
    LOG_VERBOSE << "Running moviedb id search for " << title;
    if (!moviedb_valid_language(language)) {
        LOG_WARN << "Refused the movie database language \"" << language << "\"";
        return std::string();
    }
    const std::string key = api_key();
    if (key.empty()) return std::string();
    // The title is cleaned by clean_video_title, made UTF-8 and URL-encoded before it enters the
    // query.
    const std::string query = url_encode(str_utils::ensure_utf8(clean_video_title(title)));
    Json::Value answer;
    if (!moviedb_get_json("/3/search/multi?api_key=" + key + "&query=" + query + "&language=" + language, answer)) {
        return std::string();
    }
    try {
        const Json::Value* results = member(answer, "results");
        if (results == nullptr || !results->isArray()) return std::string();
        // The first result with a positive id wins, e.g. {"id":1399,"media_type":"tv"} with season
        // 2 and episode 5 gives "t1399s2e5"; any JSON exception ends the search with "".
        for (const Json::Value& result : *results) {
            const int64_t id = integer_member(result, "id");
            if (id <= 0) continue;
            return moviedb_encode_id(string_member(result, "media_type"), std::to_string(id), season, episode);
        }
    } catch (...) {
    }
    return std::string();
}

std::string moviedb_cover_url(const std::string& encoded_id, const std::string& language) {
    LOG_VERBOSE << "Running moviedb cover fetch for " << encoded_id;
    if (!moviedb_valid_language(language)) {
        LOG_WARN << "Refused the movie database language \"" << language << "\"";
        return std::string();
    }
    const moviedb_media_id ref = moviedb_decode_id(encoded_id);
    const std::string api_path = moviedb_api_path(ref);
    // The path is empty exactly when the decoded id was refused, so an unusable stored id never
    // reaches a request.
    if (api_path.empty()) {
        LOG_WARN << "Refused the movie database id \"" << encoded_id << "\"";
        return std::string();
    }
    if (!moviedb_load_configuration()) return std::string();
    const std::string key = api_key();
    if (key.empty()) return std::string();
    Json::Value answer;
    if (!moviedb_get_json("/3/" + api_path + "?api_key=" + key + "&language=" + language, answer)) {
        return std::string();
    }
    try {
        // For a show with a season, the matching season's poster is preferred; a season without
        // one falls back to the show's own poster. The episode never picks the poster.
        if (ref.kind == moviedb_media_id::show && ref.season != -1) {
            const Json::Value* seasons = member(answer, "seasons");
            if (seasons != nullptr && seasons->isArray()) {
                for (const Json::Value& s : *seasons) {
                    if (integer_member(s, "season_number") != ref.season) continue;
                    const std::string poster = string_member(s, "poster_path");
                    if (!poster.empty()) return poster_url(poster);
                }
            }
        }
        const std::string poster = string_member(answer, "poster_path");
        if (!poster.empty()) return poster_url(poster);
    } catch (...) {
    }
    return std::string();
}

std::string moviedb_encode_id(const std::string& media_type, const std::string& id, int season, int episode) {
    if (!moviedb_valid_id(id)) return std::string();
    // Any media type other than "tv" takes the movie form; a season or episode of 0 or less is
    // left out, so episode 5 without a season gives "t1399e5".
    if (media_type != "tv") return "m" + id;
    std::string text = "t" + id;
    if (season > 0) text += "s" + std::to_string(season);
    if (episode > 0) text += "e" + std::to_string(episode);
    return text;
}

moviedb_media_id moviedb_decode_id(const std::string& text) {
    moviedb_media_id ref;
    if (!text.empty() && text[0] == 't') {
        ref.kind = moviedb_media_id::show;
        // Example: "t1399s2e5" yields id "1399", season text "2e5", season 2 and episode 5, while
        // "t1399e5" yields the id "1399e5", which is refused below.
        const std::vector<std::string> parts = pieces(text.substr(1), 's');
        if (!parts.empty()) ref.id = parts[0];
        const std::string season_text = parts.size() > 1 ? parts[1] : std::string();
        ref.season = id_number(season_text);
        const std::vector<std::string> season_parts = pieces(season_text, 'e');
        ref.episode = season_parts.size() > 1 ? id_number(season_parts[1]) : -1;
        // Zero and -1 from id_number both mean no number.
        if (ref.season < 1) ref.season = -1;
        if (ref.episode < 1) ref.episode = -1;
    } else if (!text.empty() && text[0] == 'm') {
        // "m603" gives "603"; text without a prefix is taken whole, so a bare "603" is read as a
        // film.
        ref.id = text.substr(1);
    } else {
        ref.id = text;
    }
    // Only decimal ids are kept; anything else ("1399e5", "603/../x") is
    // refused here and so can never reach a request path.
    if (!moviedb_valid_id(ref.id)) {
        ref.id.clear();
        ref.season = -1;
        ref.episode = -1;
    }
    return ref;
}

std::string moviedb_api_path(const moviedb_media_id& ref) {
    if (!moviedb_valid_id(ref.id)) return std::string();
    // Examples: a film gives "movie/603", a show with season 2 gives "tv/1399/season/2"; the
    // episode is never part of the path.
    if (ref.kind != moviedb_media_id::show) return "movie/" + ref.id;
    if (ref.season >= 1) return "tv/" + ref.id + "/season/" + std::to_string(ref.season);
    return "tv/" + ref.id;
}
