/*
 * Writes the DIDL-Lite document in two forms chosen by the template parameter F: plain_form emits
 * the text, and soap_form emits the same text escaped for a SOAP value, each with its own escapers
 * and a didl_markup built once. write_document clamps the window and calls write_object for each
 * object, which calls write_resource for each resource of an item. One protocol_infos per document
 * caches protocolInfo strings across those calls.
 */
#include "upnp/didl_writer.h"

#include <charconv>
#include <deque>
#include <string_view>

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

// Types that get upnp:albumArtURI, whether written as item or container; every other type gets
// none.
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

// The fixed pieces of the document (tags, attribute names with their
// quotes), each made once in the form it is written in: as DIDL-Lite text,
// or as that text stands escaped in a SOAP answer (xml_escape_soap_value of
// it). A piece goes out in one append.
struct didl_markup {
    struct element_tags {
        std::string open, close, empty;  // "<name>", "</name>", "<name/>"
    };

    // Each piece is built once per form, so writing a document only appends ready strings; in the
    // SOAP form each piece goes through xml_escape_soap_value first.
    explicit didl_markup(bool soap) : soap_(soap) {
        root_open = piece(didl_root_open);
        root_close = piece("</DIDL-Lite>");
        empty_document = piece("\n");
        item_open = piece("<item");
        container_open = piece("<container");
        item_close = piece("</item>");
        container_close = piece("</container>");
        tag_end = piece(">");
        quote = piece("\"");
        id = attribute("id");
        parent_id = attribute("parentID");
        restricted = attribute("restricted");
        child_count = attribute("childCount");
        title = element("dc:title");
        date = element("dc:date");
        creator = element("dc:creator");
        artist = element("upnp:artist");
        album = element("upnp:album");
        genre = element("upnp:genre");
        year = element("sec:year");
        track = element("upnp:originalTrackNumber");
        upnp_class = element("upnp:class");
        album_art_open = piece("<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">");
        album_art_close = piece("</upnp:albumArtURI>");
        res_open = piece("<res");
        res_close = piece("</res>");
        protocol_info = attribute("protocolInfo");
        size = attribute("size");
        sample_frequency = attribute("sampleFrequency");
        bits_per_sample = attribute("bitsPerSample");
        channels = attribute("nrAudioChannels");
        color_depth = attribute("colorDepth");
        bitrate = attribute("bitrate");
        duration = attribute("duration");
        resolution = attribute("resolution");
    }

    std::string root_open, root_close, empty_document;
    std::string item_open, container_open, item_close, container_close, tag_end, quote;
    // " name=\"" of an attribute.
    std::string id, parent_id, restricted, child_count;
    element_tags title, date, creator, artist, album, genre, year, track, upnp_class;
    std::string album_art_open, album_art_close;
    std::string res_open, res_close;
    std::string protocol_info, size, sample_frequency, bits_per_sample, channels, color_depth, bitrate, duration,
        resolution;

private:
    std::string piece(const std::string& plain) const {
        if (!soap_) return plain;
        std::string escaped;
        xml_escape_soap_value(plain, escaped);
        return escaped;
    }
    // The name piece carries the leading space and the opening quote; attribute<F> adds the
    // escaped value and then the separate quote piece.
    std::string attribute(const std::string& name) const { return piece(" " + name + "=\""); }
    element_tags element(const std::string& name) const {
        return {piece("<" + name + ">"), piece("</" + name + ">"), piece("<" + name + "/>")};
    }

    bool soap_;
};

// How values are escaped in each form, and the form's markup.
struct plain_form {
    // Built on the first call; C++ runs the initialization of a function-local static once, even
    // when several threads arrive together.
    static const didl_markup& markup() {
        static const didl_markup m(false);
        return m;
    }
    static void text(std::string_view value, std::string& out) { xml_escape_text(value, out); }
    static void attribute(std::string_view value, std::string& out) { xml_escape_attribute(value, out); }
};

struct soap_form {
    static const didl_markup& markup() {
        static const didl_markup m(true);
        return m;
    }
    static void text(std::string_view value, std::string& out) { xml_escape_text_for_soap(value, out); }
    static void attribute(std::string_view value, std::string& out) { xml_escape_attribute_for_soap(value, out); }
};

// An attribute: its name piece (" name=\""), the value, the closing quote.
template <class F>
void attribute(std::string& out, const std::string& name, std::string_view value) {
    out += name;
    F::attribute(value, out);
    out += F::markup().quote;
}

// A number in decimal (nothing in it to escape).
struct decimal {
    // to_chars writes into the object's own 24-byte buffer, which is more than the 20 characters
    // of the longest int64_t, such as -9223372036854775808. The view points into that buffer, so
    // each use here either reads it within the same expression or copies it.
    explicit decimal(int64_t value) : end(std::to_chars(digits, digits + sizeof digits, value).ptr) {}
    operator std::string_view() const { return std::string_view(digits, static_cast<std::size_t>(end - digits)); }
    char digits[24];
    char* end;
};

template <class F>
void element(std::string& out, const didl_markup::element_tags& tags, std::string_view text) {
    // An empty value still writes the element, self-closing, e.g. <dc:title/>.
    if (text.empty()) {
        out += tags.empty;
        return;
    }
    out += tags.open;
    F::text(text, out);
    out += tags.close;
}

// The protocol information of the resources of one answer, by what it is
// made of (MIME type, kind, transcoding): a page has a handful of kinds of
// file, and the client's profile is looked up once for each.
class protocol_infos {
public:
    // profile_ is a reference, so the profile string must outlive this object, as write_document's
    // parameter does.
    explicit protocol_infos(const std::string& profile) : profile_(profile) {}

    // Linear search over the few combinations seen so far; a new combination of kind, transcode
    // flag and MIME type computes didl_protocol_info once and keeps it for the rest of the answer.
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
    // protocolInfo is always written; the filter governs only the attributes after it.
    const didl_markup& m = F::markup();
    out += m.res_open;
    attribute<F>(out, m.protocol_info, infos.of(res));
    // Zero or negative values count as unknown and are left out, as is anything the filter
    // refuses, e.g. size when neither @size nor res@size is listed.
    auto number = [&](const std::string& name, const char* plain_name, int64_t value) {
        if (value > 0 && filter.allows_attribute("res", plain_name)) attribute<F>(out, name, decimal(value));
    };
    number(m.size, "size", res.size);
    number(m.sample_frequency, "sampleFrequency", res.sample_rate);
    number(m.bits_per_sample, "bitsPerSample", res.bits_per_sample);
    number(m.channels, "nrAudioChannels", res.channels);
    number(m.color_depth, "colorDepth", res.bits_per_pixel);
    // Multiplied in int64_t; e.g. 320 kilobits per second gives 320 * 125 = 40000 bytes per
    // second.
    number(m.bitrate, "bitrate", int64_t(res.bitrate) * 125);  // kilobits to bytes per second
    if (res.duration > 0 && filter.allows_attribute("res", "duration")) {
        attribute<F>(out, m.duration, didl_duration(res.duration));
    }
    // Needs both sides known, e.g. width 1920 and height 1080 give 1920x1080.
    if (res.width > 0 && res.height > 0 && filter.allows_attribute("res", "resolution")) {
        std::string resolution(decimal(res.width));
        resolution += 'x';
        resolution += decimal(res.height);
        attribute<F>(out, m.resolution, resolution);
    }
    out += m.tag_end;
    std::string url;
    // Kind 0 asks for the file address, kind 1 for the thumbnail, and any other kind goes to
    // get_subtitle_url with its number.
    if (res.kind == didl_resource::main_resource)
        url = links.get_resource_url(uuid, profile, object);
    else if (res.kind == didl_resource::thumbnail)
        url = links.get_thumbnail_url(uuid, profile, object);
    else
        url = links.get_subtitle_url(uuid, profile, res.kind, object);
    F::text(url, out);
    out += m.res_close;
}

template <class F>
void write_object(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                  const didl_object& object, const didl_filter& filter, protocol_infos& infos) {
    // A type without a DIDL class ends the whole document with a didl_error that names the type
    // and the object id.
    const char* const cls = upnp::didl_class_of(object.type);
    if (!cls) throw didl_error("Invalid object type " + std::to_string(object.type) + " of object " + object.id);
    const didl_markup& m = F::markup();
    const bool item = object.is_item();
    // The tag name keys the filter: @childCount, item@childCount or container@childCount allows
    // the count.
    const char* const tag = item ? "item" : "container";

    out += item ? m.item_open : m.container_open;
    attribute<F>(out, m.id, object.id);
    attribute<F>(out, m.parent_id, object.parent_id);
    attribute<F>(out, m.restricted, object.restricted ? "1" : "0");
    // A child_count of -1 means no count: a container then claims 1 and an item writes none; any
    // other value is written as it is.
    if (filter.allows_attribute(tag, "childCount")) {
        if (object.child_count != -1)
            attribute<F>(out, m.child_count, decimal(object.child_count));
        else if (!item)
            attribute<F>(out, m.child_count, "1");
    }
    out += m.tag_end;

    // The title ignores the filter and is written even when empty.
    element<F>(out, m.title, object.title);
    if (!object.date.empty() && filter.allows("dc:date")) element<F>(out, m.date, object.date);
    // Only audio types get these; the artist value feeds both dc:creator and upnp:artist, each
    // filtered separately.
    if (is_audio_type(object.type)) {
        auto optional = [&](const didl_markup::element_tags& tags, const char* name, std::string_view value) {
            if (!value.empty() && filter.allows(name)) element<F>(out, tags, value);
        };
        optional(m.creator, "dc:creator", object.artist);
        optional(m.artist, "upnp:artist", object.artist);
        optional(m.album, "upnp:album", object.album);
        optional(m.genre, "upnp:genre", object.genre);
        // The first four characters of the date, e.g. 2001-05-03 gives 2001; an empty date leaves
        // the element out, and a shorter date is written whole.
        optional(m.year, "sec:year", std::string_view(object.date).substr(0, 4));
        // A track index of zero or less is left out.
        if (object.track_index > 0) optional(m.track, "upnp:originalTrackNumber", decimal(object.track_index));
    }
    // The art address is the thumbnail URL, escaped inside the prebuilt JPEG_TN tag.
    if (has_album_art(object.type) && filter.allows("upnp:albumArtURI")) {
        out += m.album_art_open;
        F::text(links.get_thumbnail_url(uuid, profile, object), out);
        out += m.album_art_close;
    }
    // Containers carry no res elements; an item writes one per resource, in order.
    if (item) {
        for (const didl_resource& res : object.resources)
            write_resource<F>(out, links, uuid, profile, object, res, filter, infos);
    }
    element<F>(out, m.upnp_class, cls);
    out += item ? m.item_close : m.container_close;
}

// Appends the document: the objects of the window, as write_didl tells.
template <class F>
void write_document(std::string& out, const didl_links& links, const std::string& uuid, const std::string& profile,
                    const std::vector<didl_object>& list, const std::string& filter_text, int64_t start, int64_t count,
                    int64_t& written) {
    written = 0;
    const didl_filter filter(filter_text);
    const int64_t size = static_cast<int64_t>(list.size());
    // A negative start counts as 0 and one past the end as the end, e.g. start 15 in 10 objects
    // writes none.
    const int64_t first = start < 0 ? 0 : (start > size ? size : start);
    const didl_markup& m = F::markup();
    out += m.root_open;
    protocol_infos infos(profile);
    for (int64_t i = first; i < size; ++i) {
        write_object<F>(out, links, uuid, profile, list[static_cast<std::size_t>(i)], filter, infos);
        ++written;
        // Checked after each object, so a count of 0 or below never matches and the loop runs to
        // the end; e.g. start 2 and count 3 on 10 objects write positions 2, 3 and 4.
        if (count > 0 && written == count) break;
    }
    // An empty document keeps a line end between its tags: GUPnP-AV (and
    // the control points built on it) refuses a root without any content.
    if (written == 0) out += m.empty_document;
    out += m.root_close;
}

// Room for the window at once, so that the text is not copied as it grows:
// a music track with every property takes about 900 bytes, and escaped for
// SOAP about a quarter more.
std::size_t document_estimate(std::size_t list_size, int64_t start, int64_t count, std::size_t per_object) {
    // Clamped as in write_document; e.g. 100 objects with start 90 and count 20 give a window of
    // 10, so write_didl reserves 512 + 10 * 1024 = 10752 bytes.
    const int64_t size = static_cast<int64_t>(list_size);
    const int64_t first = start < 0 ? 0 : (start > size ? size : start);
    const int64_t window = count > 0 && count < size - first ? count : size - first;
    return 512 + static_cast<std::size_t>(window) * per_object;
}

}  // namespace

// Negative seconds become 0; e.g. 3725 gives 01:02:05.000 and 360000 gives 100:00:00.000.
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
    // Kinds 0 and 1 get the DLNA flags; e.g. an untranscoded main file for which dlna_profile_name
    // returns empty gives http-get:*:video/mp4:DLNA.ORG_OP=01;DLNA.ORG_CI=0, while other kinds end
    // in :*.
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
    // Reserves 1024 bytes per object in the window, and hands the finished text to links.log_didl
    // before returning it.
    out.reserve(document_estimate(list.size(), start, count, 1024));
    write_document<plain_form>(out, links, uuid, profile, list, filter_text, start, count, written);
    links.log_didl(out);
    return out;
}

void append_didl_for_soap(std::string& out, const didl_links& links, const std::string& uuid,
                          const std::string& profile, const std::vector<didl_object>& list,
                          const std::string& filter_text, int64_t start, int64_t count, int64_t& written) {
    // Appends after what out already holds, reserving 1280 bytes per object for the escaped form.
    out.reserve(out.size() + document_estimate(list.size(), start, count, 1280));
    // When logs_didl() is true, write_didl builds the plain text a second time only to hand it to
    // log_didl; its result is dropped, and it sets written to the same count again.
    write_document<soap_form>(out, links, uuid, profile, list, filter_text, start, count, written);
    // The log shows the document itself.
    if (links.logs_didl()) write_didl(links, uuid, profile, list, filter_text, start, count, written);
}
