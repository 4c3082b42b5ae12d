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

// How the document is written: as DIDL-Lite text, or as that text stands
// escaped in a SOAP answer (xml_escape_soap_value of it), written so in one
// pass. The markup characters come from the form, the values through its
// escaping.
struct plain_form {
    static constexpr const char* lt = "<";
    static constexpr const char* gt = ">";
    static constexpr const char* quote = "\"";
    static constexpr const char* line_end = "\n";
    static void text(const std::string& value, std::string& out) { xml_escape_text(value, out); }
    static void attribute(const std::string& value, std::string& out) { xml_escape_attribute(value, out); }
};

struct soap_form {
    static constexpr const char* lt = "&lt;";
    static constexpr const char* gt = "&gt;";
    static constexpr const char* quote = "&quot;";
    static constexpr const char* line_end = "&#x0A;";
    static void text(const std::string& value, std::string& out) { xml_escape_text_for_soap(value, out); }
    static void attribute(const std::string& value, std::string& out) { xml_escape_attribute_for_soap(value, out); }
};

template <class F>
void attribute(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += '=';
    out += F::quote;
    F::attribute(value, out);
    out += F::quote;
}

template <class F>
void element(std::string& out, const char* name, const std::string& text) {
    out += F::lt;
    out += name;
    if (text.empty()) {
        out += '/';
        out += F::gt;
        return;
    }
    out += F::gt;
    F::text(text, out);
    out += F::lt;
    out += '/';
    out += name;
    out += F::gt;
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

template <class F>
void write_resource(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                    const didl_object& object, const didl_resource& res, const didl_filter& filter,
                    protocol_infos& infos) {
    out += F::lt;
    out += "res";
    attribute<F>(out, "protocolInfo", infos.of(res));
    auto number = [&](const char* name, int64_t value) {
        if (value > 0 && filter.allows_attribute("res", name)) attribute<F>(out, name, std::to_string(value));
    };
    number("size", res.size);
    number("sampleFrequency", res.sample_rate);
    number("bitsPerSample", res.bits_per_sample);
    number("nrAudioChannels", res.channels);
    number("colorDepth", res.bits_per_pixel);
    number("bitrate", int64_t(res.bitrate) * 125);  // kilobits to bytes per second
    if (res.duration > 0 && filter.allows_attribute("res", "duration")) {
        attribute<F>(out, "duration", didl_duration(res.duration));
    }
    if (res.width > 0 && res.height > 0 && filter.allows_attribute("res", "resolution")) {
        attribute<F>(out, "resolution", std::to_string(res.width) + "x" + std::to_string(res.height));
    }
    out += F::gt;
    std::string url;
    if (res.kind == didl_resource::main_resource)
        url = links.get_resource_url(uuid, profile, object);
    else if (res.kind == didl_resource::thumbnail)
        url = links.get_thumbnail_url(uuid, profile, object);
    else
        url = links.get_subtitle_url(uuid, profile, res.kind, object);
    F::text(url, out);
    out += F::lt;
    out += "/res";
    out += F::gt;
}

template <class F>
void write_object(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                  const didl_object& object, const didl_filter& filter, protocol_infos& infos) {
    const char* const cls = upnp::didl_class_of(object.type);
    if (!cls) throw didl_error("Invalid object type " + std::to_string(object.type) + " of object " + object.id);
    const bool item = object.is_item();
    const char* const tag = item ? "item" : "container";

    out += F::lt;
    out += tag;
    attribute<F>(out, "id", object.id);
    attribute<F>(out, "parentID", object.parent_id);
    attribute<F>(out, "restricted", object.restricted ? "1" : "0");
    if (filter.allows_attribute(tag, "childCount")) {
        if (object.child_count != -1)
            attribute<F>(out, "childCount", std::to_string(object.child_count));
        else if (!item)
            attribute<F>(out, "childCount", "1");
    }
    out += F::gt;

    element<F>(out, "dc:title", object.title);
    if (!object.date.empty() && filter.allows("dc:date")) element<F>(out, "dc:date", object.date);
    if (is_audio_type(object.type)) {
        auto optional = [&](const char* name, const std::string& value) {
            if (!value.empty() && filter.allows(name)) element<F>(out, name, value);
        };
        optional("dc:creator", object.artist);
        optional("upnp:artist", object.artist);
        optional("upnp:album", object.album);
        optional("upnp:genre", object.genre);
        optional("sec:year", object.date.substr(0, 4));
        if (object.track_index > 0) optional("upnp:originalTrackNumber", std::to_string(object.track_index));
    }
    if (has_album_art(object.type) && filter.allows("upnp:albumArtURI")) {
        out += F::lt;
        out += "upnp:albumArtURI dlna:profileID=";
        out += F::quote;
        out += "JPEG_TN";
        out += F::quote;
        out += F::gt;
        F::text(links.get_thumbnail_url(uuid, profile, object), out);
        out += F::lt;
        out += "/upnp:albumArtURI";
        out += F::gt;
    }
    if (item) {
        for (const didl_resource& res : object.resources)
            write_resource<F>(out, links, uuid, profile, object, res, filter, infos);
    }
    element<F>(out, "upnp:class", cls);

    out += F::lt;
    out += '/';
    out += tag;
    out += F::gt;
}

// The root element's opening tag in the form.
template <class F>
const std::string& root_open();

template <>
const std::string& root_open<plain_form>() {
    static const std::string text = didl_root_open;
    return text;
}

template <>
const std::string& root_open<soap_form>() {
    static const std::string text = [] {
        std::string escaped;
        xml_escape_soap_value(didl_root_open, escaped);
        return escaped;
    }();
    return text;
}

// Appends the document: the objects of the window, as write_didl tells.
template <class F>
void write_document(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                    const std::vector<didl_object>& list, const std::string& filter_text, int64_t start, int64_t count,
                    int64_t& written) {
    written = 0;
    const didl_filter filter(filter_text);
    const int64_t size = static_cast<int64_t>(list.size());
    const int64_t first = start < 0 ? 0 : (start > size ? size : start);
    out += root_open<F>();
    protocol_infos infos(profile);
    for (int64_t i = first; i < size; ++i) {
        write_object<F>(out, links, uuid, profile, list[static_cast<std::size_t>(i)], filter, infos);
        ++written;
        if (count > 0 && written == count) break;
    }
    // An empty document keeps a line end between its tags: GUPnP-AV (and
    // the control points built on it) refuses a root without any content.
    if (written == 0) out += F::line_end;
    out += F::lt;
    out += "/DIDL-Lite";
    out += F::gt;
}

// Room for the window at once, so that the text is not copied as it grows:
// a music track with every property takes about 900 bytes, and escaped for
// SOAP about a quarter more.
std::size_t document_estimate(std::size_t list_size, int64_t start, int64_t count, std::size_t per_object) {
    const int64_t size = static_cast<int64_t>(list_size);
    const int64_t first = start < 0 ? 0 : (start > size ? size : start);
    const int64_t window = count > 0 && count < size - first ? count : size - first;
    return 512 + static_cast<std::size_t>(window) * per_object;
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
    std::string out;
    out.reserve(document_estimate(list.size(), start, count, 1024));
    write_document<plain_form>(out, links, uuid, profile, list, filter_text, start, count, written);
    links.log_didl(out);
    return out;
}

void append_didl_for_soap(std::string& out, const didl_links& links, const std::string& uuid,
                          const std::string& profile, const std::vector<didl_object>& list,
                          const std::string& filter_text, int64_t start, int64_t count, int64_t& written) {
    out.reserve(out.size() + document_estimate(list.size(), start, count, 1280));
    write_document<soap_form>(out, links, uuid, profile, list, filter_text, start, count, written);
    // The log shows the document itself.
    if (links.logs_didl()) write_didl(links, uuid, profile, list, filter_text, start, count, written);
}
