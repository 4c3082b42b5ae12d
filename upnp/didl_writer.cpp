#include "upnp/didl_writer.h"

#include <deque>

#include "media_types/file_type.h"
#include "upnp/didl_filter.h"
#include "upnp/didl_links.h"
#include "upnp/upnp_constants.h"
#include "utils/xml_escape.h"

namespace {

// Namespaces of the root element, in the order they are declared.
const char* const didl_root_open =
    "<DIDL-Lite"
    " xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\""
    " xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
    " xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
    // The DLNA metadata namespace as the DLNA guidelines publish it, with
    // its closing "/": a namespace-aware renderer compares it byte for byte
    // before it reads dlna:profileID.
    " xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\""
    " xmlns:av=\"urn:schemas-sony-com:av\""
    " xmlns:sec=\"http://www.sec.co.kr/\""
    " xmlns:pv=\"http://www.pv.com/pvns/\">";

bool has_album_art(int32_t type) {
    switch (type) {
        case object_type_audio_track:
        case object_type_music_artist:
        case object_type_music_album:
        case object_type_music_genre:
        case object_type_playlist:
        case object_type_audio_item:
            return true;
        default:
            return false;
    }
}

void attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    xml_escape_attribute(value, out);
    out += '"';
}

void element(std::string& out, const char* name, const std::string& text) {
    out += '<';
    out += name;
    if (text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    xml_escape_text(text, out);
    out += "</";
    out += name;
    out += '>';
}

// The protocol information of the resources of one answer, by what it is
// made of (MIME type, kind, transcoding): a page has a handful of kinds of
// file, and the client's profile is looked up once for each.
class protocol_infos {
public:
    explicit protocol_infos(const std::string& profile) : profile_(profile) {}

    const std::string& of(const didl_resource& res) {
        for (const known& k : known_) {
            if (k.kind == res.kind && k.transcode == res.transcode && k.mime_type == res.mime_type) return k.text;
        }
        known_.push_back(known{res.mime_type, res.kind, res.transcode, didl_protocol_info(profile_, res)});
        return known_.back().text;
    }

private:
    struct known {
        std::string mime_type;
        int kind;
        bool transcode;
        std::string text;
    };
    const std::string& profile_;
    std::deque<known> known_;  // references handed out stay valid
};

void write_resource(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                    const didl_object& object, const didl_resource& res, const didl_filter& filter,
                    protocol_infos& infos) {
    out += "<res";
    attribute(out, "protocolInfo", infos.of(res));
    auto number = [&](const char* name, int64_t value) {
        if (value > 0 && filter.allows_attribute("res", name)) attribute(out, name, std::to_string(value));
    };
    number("size", res.size);
    number("sampleFrequency", res.sample_rate);
    number("bitsPerSample", res.bits_per_sample);
    number("nrAudioChannels", res.channels);
    number("colorDepth", res.bits_per_pixel);
    number("bitrate", int64_t(res.bitrate) * 125);  // kilobits to bytes per second
    if (res.duration > 0 && filter.allows_attribute("res", "duration")) {
        attribute(out, "duration", didl_duration(res.duration));
    }
    if (res.width > 0 && res.height > 0 && filter.allows_attribute("res", "resolution")) {
        attribute(out, "resolution", std::to_string(res.width) + "x" + std::to_string(res.height));
    }
    out += '>';
    std::string url;
    if (res.kind == didl_resource::main_resource)
        url = links.get_resource_url(uuid, profile, object);
    else if (res.kind == didl_resource::thumbnail)
        url = links.get_thumbnail_url(uuid, profile, object);
    else
        url = links.get_subtitle_url(uuid, profile, res.kind, object);
    xml_escape_text(url, out);
    out += "</res>";
}

void write_object(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                  const didl_object& object, const didl_filter& filter, protocol_infos& infos) {
    const char* const cls = upnp::didl_class_of(object.type);
    if (!cls) throw didl_error("Invalid object type " + std::to_string(object.type) + " of object " + object.id);
    const bool item = object.is_item();
    const char* const tag = item ? "item" : "container";

    out += '<';
    out += tag;
    attribute(out, "id", object.id);
    attribute(out, "parentID", object.parent_id);
    attribute(out, "restricted", object.restricted ? "1" : "0");
    if (filter.allows_attribute(tag, "childCount")) {
        if (object.child_count != -1)
            attribute(out, "childCount", std::to_string(object.child_count));
        else if (!item)
            attribute(out, "childCount", "1");
    }
    out += '>';

    element(out, "dc:title", object.title);
    if (!object.date.empty() && filter.allows("dc:date")) element(out, "dc:date", object.date);
    if (is_audio_type(object.type)) {
        auto optional = [&](const char* name, const std::string& value) {
            if (!value.empty() && filter.allows(name)) element(out, name, value);
        };
        optional("dc:creator", object.artist);
        optional("upnp:artist", object.artist);
        optional("upnp:album", object.album);
        optional("upnp:genre", object.genre);
        optional("sec:year", object.date.substr(0, 4));
        if (object.track_index > 0) optional("upnp:originalTrackNumber", std::to_string(object.track_index));
    }
    if (has_album_art(object.type) && filter.allows("upnp:albumArtURI")) {
        out += "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">";
        xml_escape_text(links.get_thumbnail_url(uuid, profile, object), out);
        out += "</upnp:albumArtURI>";
    }
    if (item) {
        for (const didl_resource& res : object.resources)
            write_resource(out, links, uuid, profile, object, res, filter, infos);
    }
    element(out, "upnp:class", cls);

    out += "</";
    out += tag;
    out += '>';
}

}  // namespace

std::string didl_duration(int64_t seconds) {
    if (seconds < 0) seconds = 0;
    // "HH:MM:SS.000", the hours with at least two digits.
    const int64_t hours = seconds / 3600;
    std::string out = hours < 10 ? "0" + std::to_string(hours) : std::to_string(hours);
    const auto two = [&out](int value) {
        out += ':';
        out += static_cast<char>('0' + value / 10);
        out += static_cast<char>('0' + value % 10);
    };
    two(static_cast<int>(seconds % 3600 / 60));
    two(static_cast<int>(seconds % 60));
    out += ".000";
    return out;
}

std::string didl_protocol_info(const std::string& profile, const didl_resource& res) {
    std::string fourth;
    if (res.kind == didl_resource::main_resource || res.kind == didl_resource::thumbnail) {
        const std::string pn = dlna_profile_name(profile, res.mime_type, res.kind == didl_resource::thumbnail);
        if (!pn.empty()) fourth = "DLNA.ORG_PN=" + pn + ";";
        fourth += res.transcode ? "DLNA.ORG_OP=00" : "DLNA.ORG_OP=01";
        fourth += (res.transcode || res.kind == didl_resource::thumbnail) ? ";DLNA.ORG_CI=1" : ";DLNA.ORG_CI=0";
    } else {
        fourth = "*";
    }
    return "http-get:*:" + res.mime_type + ":" + fourth;
}

std::string write_didl(const didl_links& links, const std::string& uuid, const std::string& profile,
                       const std::vector<didl_object>& list, const std::string& filter_text, int64_t start,
                       int64_t count, int64_t& written) {
    written = 0;
    const didl_filter filter(filter_text);
    const int64_t size = static_cast<int64_t>(list.size());
    const int64_t first = start < 0 ? 0 : (start > size ? size : start);

    std::string out;
    const int64_t window = count > 0 && count < size - first ? count : size - first;
    // A music track with every property takes about 900 bytes: room for the
    // whole window at once, so the text is not copied as it grows.
    out.reserve(512 + static_cast<std::size_t>(window) * 1024);
    out += didl_root_open;
    protocol_infos infos(profile);
    for (int64_t i = first; i < size; ++i) {
        write_object(out, links, uuid, profile, list[static_cast<std::size_t>(i)], filter, infos);
        ++written;
        if (count > 0 && written == count) break;
    }
    // An empty document keeps a line end between its tags: GUPnP-AV (and
    // the control points built on it) refuses a root without any content.
    if (written == 0) out += "\n";
    out += "</DIDL-Lite>";
    links.log_didl(out);
    return out;
}
