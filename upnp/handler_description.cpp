/*
 * Serves the UPnP device description at /description.xml. build writes the XML for every device of
 * the server, with its icons and services, and adjusts names to the client's profile. kept_text
 * keeps the printed text per profile in a short most-recently-used list guarded by lock_. Each
 * entry sits beside a record of what it was made of: the current profiles and each device's
 * description revision. A kept text is reused only while that record still compares equal; process
 * sends it.
 */
#include "upnp/handler_description.h"

#include <memory>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "http/header.h"
#include "http/http_request.h"
#include "http/http_request_context.h"
#include "http/http_response.h"
#include "http/request_profile.h"
#include "media_types/client_profile.h"
#include "media_types/file_type.h"
#include "runtime/logger.h"
#include "upnp/upnp_device.h"
#include "upnp/upnp_server.h"
#include "upnp/upnp_service.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

handler_description::handler_description(upnp_server* server) : upnp_handler(server) {}

handler_description::~handler_description() = default;

void handler_description::register_routes(std::vector<handler_route>& routes) {
    // The document is kept in memory: answered on the accept thread.
    add_process_route(routes, http_method_get, "/description.xml", reading(route_right::address)).from_memory = true;
}

void handler_description::build(upnp_server& server, const std::string& profile, TiXmlDocument& doc) {
    // record may be null; the Xbox check below takes precedence over any record, and a record's
    // fields replace the device's own only when they are non-empty.
    const std::shared_ptr<const client_profile> record = find_profile(profile);
    xml_add_declaration(&doc, xml_encoding_utf8);
    auto* root = new TiXmlElement("root");
    root->SetAttribute("xmlns:dlna", "urn:schemas-dlna-org:device-1-0");
    root->SetAttribute("xmlns", "urn:schemas-upnp-org:device-1-0");
    doc.LinkEndChild(root);
    TiXmlElement* version = xml_add_element(root, "specVersion", "");
    xml_add_element(version, "major", "1");
    xml_add_element(version, "minor", "0");
    // URLBase is the http address from the server's peer info, with a trailing slash.
    xml_add_element(root, "URLBase", "http://" + server.get_peer_info()->asstring(true).str() + "/");

    for (const auto& d : server.devices()) {
        // The av namespace is declared only when the document has a device; later devices set the
        // same value again.
        root->SetAttribute("xmlns:av", "urn:schemas-sony-com:av");
        std::string friendly = d->friendly_name();
        std::string model = d->model_name();
        std::string number = d->model_number();
        std::string maker = d->manufacturer();
        // An Xbox client sees the friendly name with :1 appended and a fixed model name;
        // manufacturer and model number stay the device's own.
        if (is_xbox_profile(profile)) {
            friendly += ":1";
            model = "Windows Media Connect";
        } else if (record) {
            if (!record->model_name.empty()) model = record->model_name;
            if (!record->model_number.empty()) number = record->model_number;
            if (!record->manufacturer.empty()) maker = record->manufacturer;
        }
        TiXmlElement* device = xml_add_element(root, "device", "");
        xml_add_element(device, "dlna:X_DLNADOC", "DMS-1.50");
        xml_add_element(device, "dlna:X_DLNADOC", "M-DMS-1.50");
        xml_add_element(device, "UDN", d->udn());
        xml_add_element(device, "friendlyName", friendly);
        xml_add_element(device, "manufacturer", maker);
        xml_add_element(device, "manufacturerURL", d->manufacturer_url());
        xml_add_element(device, "modelName", model);
        xml_add_element(device, "modelNumber", number);
        xml_add_element(device, "modelURL", d->model_url());
        xml_add_element(device, "deviceType", d->device_type());
        xml_add_element(device, "modelDescription", d->model_description());
        xml_add_element(device, "serialNumber", "");
        xml_add_element(device, "UPC", "");
        xml_add_element(device, "presentationURL", d->presentation_url());
        std::vector<upnp_icon> icons;
        d->get_icons(icons);
        // iconList appears only when the device has icons; an empty MIME type and a zero width,
        // height or depth are left out, and url is /download/icon/ followed by the device uuid, a
        // slash and the icon name.
        if (!icons.empty()) {
            TiXmlElement* list = xml_add_element(device, "iconList", "");
            for (const upnp_icon& i : icons) {
                TiXmlElement* icon = xml_add_element(list, "icon", "");
                if (!i.mime_type.empty()) xml_add_element(icon, "mimetype", i.mime_type);
                if (i.width != 0) xml_add_element_int(icon, "width", i.width);
                if (i.height != 0) xml_add_element_int(icon, "height", i.height);
                if (i.depth != 0) xml_add_element_int(icon, "depth", i.depth);
                xml_add_element(icon, "url", "/download/icon/" + d->uuid() + "/" + i.name);
            }
        }
        TiXmlElement* services = xml_add_element(device, "serviceList", "");
        for (const auto& s : d->services()) {
            TiXmlElement* service = xml_add_element(services, "service", "");
            xml_add_element(service, "serviceType", s->service_type());
            xml_add_element(service, "serviceId", s->service_id());
            xml_add_element(service, "SCPDURL", s->scpd_url());
            xml_add_element(service, "controlURL", s->control_url());
            xml_add_element(service, "eventSubURL", s->event_url());
        }
        // The av extension elements follow the service list and give the device's photo, music and
        // video root ids.
        xml_add_element(device, "av:standardCDS", "5.0");
        xml_add_element(device, "av:photoRoot", d->photo_root_id());
        xml_add_element(device, "av:musicRoot", d->music_root_id());
        xml_add_element(device, "av:videoRoot", d->video_root_id());
    }
}

void handler_description::process(http_request_context& ctx) {
    if (!check_server()) return;
    LOG_VERBOSE << "Processing UPNP description request";
    const std::string profile = find_client_profile(ctx.request());
    // The text is held through a shared pointer, so an eviction by another thread cannot free it
    // while it is sent.
    const std::shared_ptr<const std::string> text = kept_text(profile);
    http_response r(ctx.socket(), 200);
    const std::string token = server_->get_server_token();
    if (!token.empty()) r.get_header().add_server(token);
    r.get_header().add_last_modified(server_->get_start_time());
    // What http_response::send_xml sends for the document.
    r.send_body(make_content_type(get_mime_type(".xml"), 1), *text);
    r.send();
}

std::string handler_description::document_text(const std::string& profile) { return *kept_text(profile); }

// revisions is cleared before refilling, because the caller's record is reused across calls on the
// same thread.
void handler_description::read_source(made_of& out) const {
    out.profiles = current_profiles();
    out.revisions.clear();
    for (const auto& d : server_->devices()) out.revisions.push_back(d->description_revision());
}

std::shared_ptr<const std::string> handler_description::kept_text(const std::string& profile) {
    // What the document is made of now, read into this thread's record,
    // which keeps its room from one answer to the next.
    thread_local made_of now;
    read_source(now);
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The list holds at most one entry per profile: a matching entry that is out of date ends
        // the search, and an up-to-date one is moved to the front and its text returned.
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->profile != profile) continue;
            if (!(it->source == now)) break;
            kept_.splice(kept_.begin(), kept_, it);
            return it->text;
        }
    }
    // Built without the lock, so lookups for other profiles are not held up; two threads that miss
    // the same profile may each build it, and the later insert replaces the earlier one.
    TiXmlDocument doc;
    build(*server_, profile, doc);
    auto text = std::make_shared<const std::string>(xml_print(doc, "  ", "\n"));
    // Kept with what it was made of as read before it was built: a change
    // made meanwhile has the next answer build it anew.
    std::lock_guard<std::mutex> guard(lock_);
    // The old entry for this profile, if any, is removed, so each profile keeps a single entry.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->profile == profile) {
            kept_.erase(it);
            break;
        }
    }
    kept_.push_front(kept_document{profile, now, text});
    // Past max_kept, the entry at the back, which is the least recently used, is dropped; callers
    // still holding its text keep it alive.
    if (kept_.size() > max_kept) kept_.pop_back();
    return text;
}
