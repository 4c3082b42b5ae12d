/*
 * Builds the list answers of the browsing handlers as JSON, XML or M3U, chosen by the "format"
 * query parameter. Items come from an item_source called until it returns null; the vector
 * overload wraps a vector in such a source. Each format builds its whole body in memory and then
 * calls refuse_if_library_locked before a 200 answer is started. Every list carries no-cache and
 * the caller's extra headers; JSON and XML may be deflated.
 */
#include "web/handler_browsing.h"

#include <json/value.h>
#include <tinyxml.h>

#include "http/header.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "media_types/file_type.h"
#include "sdk/json_utils.h"
#include "sdk/object_id_path.h"
#include "sdk/server_constants.h"
#include "server/server_operations.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"
#include "web/media_item_json.h"

namespace {

// The duration of the item's main resource: the first or the last one; the
// item's own duration when it carries no resources (lists of the navigation
// do not build them).
int32_t main_duration(const media_item& item, bool last) {
    // With last false only the first main resource sets the duration; with last true each one
    // overwrites it. For main resources of 120 and 90, first gives 120 and last gives 90.
    bool found = false;
    int32_t duration = 0;
    for (const didl_resource& r : item.resources) {
        if (r.kind != didl_resource::main_resource) continue;
        if (!found || last) duration = r.duration;
        found = true;
    }
    return found ? duration : item.duration;
}

// A playlist line never carries a line break of its own.
std::string one_line(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        // A title with CR or LF would otherwise split its #EXTINF entry over two lines.
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

// A list answer's headers besides its type: no caching, and the caller's.
void add_list_headers(header& h, const handler_browsing::header_list& more) {
    h.add_no_cache();
    for (const auto& [name, value] : more) h.add(name, value);
}

}  // namespace

std::string handler_browsing::get_object_id(http_request_context& ctx) {
    // An "id" parameter wins; otherwise the text after the path's last slash is used, so "/browse"
    // gives "browse" and a path without a slash gives "".
    const std::string id = query_param(ctx, id_param);
    if (!id.empty()) return id;
    const http_request& request = ctx.request();
    const std::size_t slash = request.path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return request.path.substr(slash + 1);
}

bool handler_browsing::compress_list(const http_request_context& ctx) {
    // Deflate only when the client accepts it and its user agent does not contain "MSIE", compared
    // case-insensitively.
    return ctx.accepts_deflate() && !str_utils::icontains(ctx.request().get_header("user-agent"), "MSIE");
}

void handler_browsing::send_item_list(http_request_context& ctx, const std::string& parent_id,
                                      const std::vector<media_item>& items) {
    std::size_t i = 0;
    // The lambda hands out the address of each item in order and then null; i is captured by
    // reference so each call moves on.
    send_item_list(ctx, parent_id, [&]() { return i < items.size() ? &items[i++] : nullptr; });
}

void handler_browsing::send_item_list(http_request_context& ctx, const std::string& parent_id, const item_source& next,
                                      const header_list& headers) {
    // The format is compared case-insensitively; an empty or unknown one gives JSON.
    const std::string format = query_param(ctx, format_param);
    if (str_utils::iequals(format, format_xml)) {
        send_items_xml(ctx, parent_id, next, headers);
    } else if (str_utils::iequals(format, format_m3u)) {
        send_items_m3u(ctx, next, headers);
    } else {
        send_items_json(ctx, next, headers);
    }
}

void handler_browsing::send_items_json(http_request_context& ctx, const item_source& next, const header_list& headers) {
    // Each item serialised on its own: the compact array of them is the
    // same text as the array serialised at once.
    std::string text = "[";
    for (const media_item* item = next(); item != nullptr; item = next()) {
        // The text is only "[" until the first item is added, so every later item is preceded by a
        // comma.
        if (text.size() > 1) text += ',';
        text += json_to_string(media_item_to_json(*item, context().server));
    }
    text += ']';
    // This check comes after the body is built and before any byte of the answer is sent.
    refuse_if_library_locked();
    http_response response(ctx.socket(), 200);
    response.compress = compress_list(ctx);
    add_list_headers(response.get_header(), headers);
    response.send_json(text);
    response.send();
}

void handler_browsing::send_items_xml(http_request_context& ctx, const std::string& parent_id, const item_source& next,
                                      const header_list& headers) {
    auto print = [](const TiXmlNode& node) { return xml_print(node, "  ", "\n"); };
    TiXmlDocument doc;
    xml_add_declaration(&doc, xml_encoding_utf8);
    auto* root = new TiXmlElement("items");
    doc.LinkEndChild(root);
    object_id_path parent_path;
    int32_t parent = -1;
    // The "parent" attribute is the number of the second-to-last element of the parent id's path;
    // with fewer than two elements or an unparsable id it stays -1.
    if (object_id_path::try_parse(parent_id, parent_path) && parent_path.size() >= 2) {
        parent = static_cast<int32_t>(parent_path[parent_path.size() - 2].number);
    }
    root->SetAttribute("parent", std::to_string(parent));
    root->SetAttribute("id", parent_id);

    // The document is printed around one placeholder item, and the items
    // one by one in its place, as the printer indents them in the document.
    std::string text;
    std::string tail;
    for (const media_item* item = next(); item != nullptr; item = next()) {
        TiXmlElement element("item");
        element.LinkEndChild(new TiXmlText(item->title));
        element.SetAttribute("id", item->id);
        element.SetAttribute("type", object_type_name(*item));
        if (item->is_item()) {
            element.SetAttribute("thumb", make_thumbnail_url(*item));
            element.SetAttribute("url", make_download_url(*item, false));
            element.SetAttribute("upnp_url", make_upnp_url(context().server, *item));
            if (is_audio_type(item->type)) {
                element.SetAttribute("artist", item->artist);
                element.SetAttribute("performer", item->performer);
                element.SetAttribute("album", item->album);
                element.SetAttribute("track", std::to_string(item->track_index));
                element.SetAttribute("duration", std::to_string(main_duration(*item, true)));
            }
        }
        // This runs for the first item only: an empty item is added and the document is printed
        // once. It is split at the last "  <item />\n" into the text before it and the closing
        // tail. The tail is appended after the last item.
        if (text.empty()) {
            root->LinkEndChild(new TiXmlElement("item"));
            const std::string whole = print(doc);
            const std::string placeholder = "  <item />\n";
            const std::size_t at = whole.rfind(placeholder);
            text = whole.substr(0, at);
            tail = whole.substr(at + placeholder.size());
        }
        // Each item gets the same two-space indent the printer gave the placeholder.
        text += "  ";
        text += print(element);
    }
    // With no items, the document is printed as it is: the items element with its attributes and
    // no children.
    if (text.empty()) {
        text = print(doc);
    } else {
        text += tail;
    }
    refuse_if_library_locked();
    http_response response(ctx.socket(), 200);
    response.compress = compress_list(ctx);
    add_list_headers(response.get_header(), headers);
    response.send_body(make_content_type(get_mime_type(".xml"), 1), text);
    response.send();
}

void handler_browsing::send_items_m3u(http_request_context& ctx, const item_source& next, const header_list& headers) {
    const std::string host = one_line(ctx.get_host());
    std::string body = "#EXTM3U\n";
    for (const media_item* item = next(); item != nullptr; item = next()) {
        if (!is_valid_object_type(item->type)) fail("invalid object type " + std::to_string(item->type));
        // Folders yield no playlist line; only items do.
        if (!item->is_item()) continue;
        // The M3U line takes the first main resource's duration, whereas the XML list takes the
        // last.
        body += "#EXTINF:" + std::to_string(main_duration(*item, false)) + "," + one_line(item->title) + "\n";
        // The download URL is made absolute with the request's host, stripped of line breaks.
        body += "http://" + host + make_download_url(*item, false) + "\n";
    }
    refuse_if_library_locked();
    http_response response(ctx.socket(), 200);
    add_list_headers(response.get_header(), headers);
    response.get_header().add_content_disposition("playlist.m3u");
    response.send_body(get_mime_type("playlist.m3u"), body);
    response.send();
}
