/*
 * Serves the player routes by choosing, per request, between the server's own audio_player and a
 * registered remote player. find_remote_player reads the target uid; forward_to_player or
 * forward_play relay the request to a remote player, otherwise the command goes to player_. Local
 * commands end in command_answer, which turns the player's yes or no into an answer or a 409 with
 * a reason. remotes_ holds what register_player adds and unregister_player drops, and list_players
 * reads it together with the configuration. before_request starts the local player's thread
 * lazily.
 */
#include "web/handler_player.h"

#include <json/value.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdlib>
#include <map>

#include "http/access_control.h"
#include "http/http_exception.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_proxy.h"
#include "runtime/ipaddress.h"
#include "sdk/configuration.h"
#include "sdk/json_utils.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"
#include "web/media_item_json.h"

namespace {

// 200 with an empty body and no caching headers.
void send_empty(http_request_context& ctx) {
    // Used by register and unregister, whose callers only need the status.
    http_response response(ctx.socket(), 200);
    response.send();
}

std::string remote_address(const remote_player& remote) {
    return "http://" + remote.ip + ":" + std::to_string(remote.port);
}

bool is_json(const std::string& text) {
    // Parses into a throwaway value; only whether the text reads as JSON matters.
    Json::Value value;
    return json_parse_checked(text, value, false);
}

// Why a local command was pointless (the detail of its 409 page).
const char* const nothing_loaded = "nothing is paused or playing; play a list from an index";
const char* const nothing_playing = "nothing is playing";
const char* const nothing_to_seek = "nothing is playing, or it cannot seek";
const char* const playlist_empty = "the playlist is empty";

}  // namespace

handler_player::handler_player(web_context& context, std::unique_ptr<audio_player> player)
    : handler_browsing(context), player_(std::move(player)) {}

handler_player::~handler_player() = default;

std::string handler_player::root() const { return "/player"; }

void handler_player::before_request(http_request_context&) {
    // Runs before every route of this handler. The push channel is set up before the thread is
    // started, and only while the player is not running, so later requests leave a running player
    // alone.
    if (!player_->get_running()) {
        player_->init_push_channel();
        player_->start();
    }
}

void handler_player::register_routes(std::vector<handler_route>& routes) {
    add_route(routes, http_method_get, "/play", &handler_player::play, changing(route_right::player));
    add_route(routes, http_method_post, "/play", &handler_player::play, changing(route_right::player));
    add_route(routes, http_method_get, "/playlist/set", &handler_player::set_playlist, changing(route_right::player));
    add_route(routes, http_method_post, "/playlist/set", &handler_player::set_playlist, changing(route_right::player));
    add_route(routes, http_method_get, "/pause", &handler_player::pause, changing(route_right::player));
    add_route(routes, http_method_get, "/stop", &handler_player::stop, changing(route_right::player));
    add_route(routes, http_method_get, "/next", &handler_player::next, changing(route_right::player));
    add_route(routes, http_method_get, "/prev", &handler_player::previous, changing(route_right::player));
    add_route(routes, http_method_get, "/seek", &handler_player::seek, changing(route_right::player));
    add_route(routes, http_method_get, "/volume/up", &handler_player::volume_up, changing(route_right::player));
    add_route(routes, http_method_get, "/volume/down", &handler_player::volume_down, changing(route_right::player));
    add_route(routes, http_method_get, "/volume/set", &handler_player::set_volume, changing(route_right::player));
    add_route(routes, http_method_get, "/subscribe", &handler_player::subscribe, reading(route_right::player));
    add_route(routes, http_method_get, "/status/get", &handler_player::get_status, reading(route_right::player));
    add_route(routes, http_method_get, "/status/push", &handler_player::push_status, changing(route_right::player));
    add_route(routes, http_method_post, "/status/push", &handler_player::push_status, changing(route_right::player));
    add_route(routes, http_method_get, "/register", &handler_player::register_player, changing(route_right::player));
    add_route(routes, http_method_get, "/unregister", &handler_player::unregister_player,
              changing(route_right::player));
    add_route(routes, http_method_get, "/list", &handler_player::list_players, reading(route_right::player));
}

// --- choosing the player ------------------------------------------------------

std::vector<std::string> handler_player::read_id_list(http_request_context& ctx) {
    // Only the direct children of the root are read, whatever their element name. Nested elements
    // and children without an "id", or with an empty one, are left out; a root with no children
    // yields an empty list.
    std::unique_ptr<TiXmlDocument> doc = parse_xml_param(ctx);
    std::vector<std::string> ids;
    const TiXmlElement* root = doc->RootElement();
    if (root == nullptr) return ids;
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        const char* id = e->Attribute("id");
        if (id != nullptr && *id != 0) ids.emplace_back(id);
    }
    return ids;
}

std::optional<remote_player> handler_player::find_remote_player(http_request_context& ctx) {
    // The query's "player" overrides the configured default. For example, player=abc with
    // general/uuid abc selects the local player, and so does a uid remotes_ does not know, since
    // find then yields nothing.
    const auto cfg = context().config.values();
    std::string uid = query_param(ctx, "player");
    if (uid.empty()) uid = cfg->player.uid;
    if (uid.empty() || uid == cfg->general.uuid) return std::nullopt;
    return remotes_.find(uid);
}

bool handler_player::forward_to_player(http_request_context& ctx) {
    const std::optional<remote_player> remote = find_remote_player(ctx);
    if (!remote) return false;
    proxy_options options;
    options.copy_headers = true;
    options.append_query = true;
    // The body is passed on as it came, so a POSTed form reaches the remote player unchanged.
    options.body = ctx.request().body;
    proxy_request(ctx, remote_address(*remote) + ctx.request().path, options);
    return true;
}

void handler_player::forward_play(http_request_context& ctx, const std::vector<std::string>& ids,
                                  const remote_player& remote) {
    std::vector<media_item> items;
    // Ids whose item cannot be read are dropped, so the remote player may get fewer items than
    // were asked for.
    for (const std::string& id : ids) {
        media_item item;
        if (get_playlist_item(context().server, id, item)) items.push_back(std::move(item));
    }
    proxy_options options;
    options.copy_headers = true;
    options.append_query = true;
    options.body = media_items_to_json(items, context().server);
    options.body_kind = 1;  // UTF-8
    proxy_request(ctx, remote_address(remote) + ctx.request().path, options);
}

// --- commands -------------------------------------------------------------------

void handler_player::play(http_request_context& ctx) {
    // The "index" parameter chooses between a list start and a resume, not the presence of a
    // posted document.
    const std::string index = query_param(ctx, "index");
    if (index.empty()) {
        // A resume takes no list, but a posted document is read all the
        // same: one that is broken or nested too deep is refused as on
        // every route that takes one, and is never forwarded.
        std::map<std::string, std::string> params;
        form_params(ctx, params);
        const auto xml = params.find("xml");
        if (xml != params.end() && !xml->second.empty()) parse_xml_param(ctx);
    } else {
        // The remote is looked up before the list is read, so a broken document still answers 400
        // rather than being forwarded.
        const std::optional<remote_player> remote = find_remote_player(ctx);
        const std::vector<std::string> ids = read_id_list(ctx);
        if (remote) {
            forward_play(ctx, ids, *remote);
            return;
        }
        // The index is taken by leading_int from the query text.
        command_done(player_->play_list(ids, str_utils::leading_int(index)));
    }
    // This forward is reached on the resume path, so a resume for a remote player goes out as the
    // original request.
    if (forward_to_player(ctx)) return;
    command_answer(player_->resume(), nothing_loaded);
}

void handler_player::set_playlist(http_request_context& ctx) {
    // Same order as play: the target is found, then the list is read (400 when broken), then
    // either the remote gets the items or the local playlist is replaced.
    const std::optional<remote_player> remote = find_remote_player(ctx);
    const std::vector<std::string> ids = read_id_list(ctx);
    if (remote) {
        forward_play(ctx, ids, *remote);
        return;
    }
    command_done(player_->replace_playlist(ids));
}

void handler_player::pause(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->pause(), nothing_playing);
}

void handler_player::stop(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->stop(), nothing_playing);
}

void handler_player::next(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->next(), playlist_empty);
}

void handler_player::previous(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->previous(), playlist_empty);
}

void handler_player::seek(http_request_context& ctx) {
    // Forwarding comes before the parameter check, so a remote player receives the position
    // exactly as sent and judges it itself.
    if (forward_to_player(ctx)) return;
    const std::string position = query_param(ctx, "position");
    if (position.empty()) throw http_exception(400);
    command_answer(player_->seek(str_utils::leading_int(position)), nothing_to_seek);
}

void handler_player::volume_up(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->volume_up(), nothing_playing);
}

void handler_player::volume_down(http_request_context& ctx) {
    if (!forward_to_player(ctx)) command_answer(player_->volume_down(), nothing_playing);
}

void handler_player::set_volume(http_request_context& ctx) {
    if (forward_to_player(ctx)) return;
    const std::string text = query_param(ctx, "volume");
    char* end = nullptr;
    // strtof reads a leading number and ignores the rest: "0.5x" gives 0.5. Text with no number
    // leaves end at the start, and "nan" parses but is refused by the isnan test.
    const float volume = std::strtof(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || std::isnan(volume)) throw http_exception(400);
    command_answer(player_->set_volume(volume), nothing_playing);
}

void handler_player::command_answer(bool carried_out, const char* why_not) {
    // Success is answered first, then a player without an engine; only a player that has an engine
    // but could not act reaches the 409 with why_not.
    if (carried_out) command_done();
    if (!player_->has_engine()) command_done(false);
    throw http_exception(409, why_not);
}

// --- status -----------------------------------------------------------------------

void handler_player::subscribe(http_request_context& ctx) { player_->subscribe(ctx); }

void handler_player::get_status(http_request_context& ctx) {
    if (forward_to_player(ctx)) return;
    send_json_answer(ctx, player_->status_json());
}

void handler_player::push_status(http_request_context& ctx) {
    std::map<std::string, std::string> params;
    form_params(ctx, params);
    const http_request& request = ctx.request();
    // A form posted with "application/x-www-form-urlencoded; charset=UTF-8" holds "utf-8" in its
    // Content-Type and is taken as is. Without either header the text goes through ansi_to_utf8
    // before the JSON test.
    const bool is_utf8 = str_utils::icontains(request.get_header("content-type"), "utf-8") ||
                         str_utils::iequals(request.get_header("content-encoding"), "utf-8");
    // operator[] gives an empty string when the form has no "status".
    const std::string text = is_utf8 ? params["status"] : str_utils::ansi_to_utf8(params["status"]);
    // Browsers read what is pushed as the player's status: nothing else
    // reaches them.
    if (!is_json(text)) throw http_exception(400);
    // Pushing is never forwarded to a remote player: it always feeds the local player's waiting
    // browsers.
    player_->push_text(text, true);
    send_ok(ctx);
}

// --- remote players ---------------------------------------------------------------

void handler_player::register_player(http_request_context& ctx) {
    remote_player player;
    player.uid = query_param(ctx, "uid");
    player.name = query_param(ctx, "name");
    const std::string port_text = query_param(ctx, "port");
    // The port is read by leading_int, and the uid, port and address are all checked before
    // remotes_ is changed, so a refused registration leaves earlier entries as they were.
    const int port = str_utils::leading_int(port_text);
    // An address this server may connect back to, as for an event callback:
    // a host of this network segment, this computer only for a player that
    // registers from this computer; never a name.
    const pt::ipaddress address = parse_ipv4_literal(query_param(ctx, "ip"));
    if (player.uid.empty() || port < 1 || port > 65535 || !is_callback_address(address, ctx.get_client_ip())) {
        throw http_exception(400);
    }
    if (player.name.empty()) player.name = player.uid;
    // The stored ip is rebuilt from the parsed address, not copied from the query, so later
    // forwards use that dotted form.
    player.ip = pt::iptostring(address).str();
    player.port = port;
    remotes_.register_player(player);
    send_empty(ctx);
}

void handler_player::unregister_player(http_request_context& ctx) {
    // An unknown or empty uid is passed on just the same, and the answer is 200 either way.
    remotes_.unregister_player(query_param(ctx, "uid"));
    send_empty(ctx);
}

void handler_player::list_players(http_request_context& ctx) {
    const auto cfg = context().config.values();
    Json::Value list(Json::arrayValue);
    // The local entry is listed only when player/local is set; it is the default when player/uid
    // equals the server's own uuid.
    if (cfg->player.local) {
        Json::Value local(Json::objectValue);
        local["uid"] = cfg->general.uuid;
        local["name"] = cfg->general.friendly_name;
        local["default"] = cfg->player.uid == cfg->general.uuid;
        list.append(local);
    }
    for (const remote_player& remote : remotes_.list()) {
        Json::Value entry(Json::objectValue);
        entry["uid"] = remote.uid;
        entry["name"] = remote.name;
        // Each remote is marked default by comparing its uid with player/uid, the same test
        // find_remote_player uses to pick a target.
        entry["default"] = remote.uid == cfg->player.uid;
        list.append(entry);
    }
    send_json_answer(ctx, list);
}
