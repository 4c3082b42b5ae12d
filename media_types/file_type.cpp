/*
 * Reads profiles.xml into an immutable profile_set, publishes it through one process-wide slot,
 * and answers MIME type, media kind, DLNA and transcoding questions from the set that is current
 * at each call. Each public lookup takes one snapshot with current_profiles and works only on it,
 * so a concurrent reload cannot mix two sets in one answer. Lookups for a named profile try that
 * profile's own table first and then fall back to the default profile, whose extension map is the
 * master table. client_mime_type then applies the profile's transcode, rename and remove rules, in
 * that order.
 */
#include "media_types/file_type.h"

#include <tinyxml.h>

#include "runtime/logger.h"
#include "runtime/published.h"
#include "utils/file_utils.h"
#include "utils/path_utils.h"
#include "utils/str_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

const char* const default_mime_type = "application/octet-stream";

namespace {

pt::published<profile_set>& profiles_slot() {
    // The initial set is empty with no default, so lookups before the first load give
    // application/octet-stream and empty names.
    static pt::published<profile_set> slot(std::make_shared<const profile_set>(std::vector<client_profile>(), -1));
    return slot;
}

// Element names match in any case, so <Profile> and <profile> both count.
bool named(const TiXmlElement* e, const char* name) { return str_utils::iequals(e->ValueStr(), name); }

std::string attr(const TiXmlElement* e, const char* name) { return xml_get_attribute(e, name, ""); }

std::string text_of(const TiXmlElement* e) { return xml_get_text(e, "", false); }

// Unknown children are ignored, and a repeated element overwrites the earlier value, so the last
// one wins.
void read_settings(const TiXmlElement* settings, client_profile& p) {
    for (const TiXmlElement* s = settings->FirstChildElement(); s; s = s->NextSiblingElement()) {
        if (named(s, "description")) {
            for (const TiXmlElement* d = s->FirstChildElement(); d; d = d->NextSiblingElement()) {
                if (named(d, "model_name"))
                    p.model_name = text_of(d);
                else if (named(d, "model_number"))
                    p.model_number = text_of(d);
                else if (named(d, "manufacturer"))
                    p.manufacturer = text_of(d);
            }
        } else if (named(s, "navigation")) {
            for (const TiXmlElement* n = s->FirstChildElement(); n; n = n->NextSiblingElement()) {
                if (named(n, "photo"))
                    p.photo_root = text_of(n);
                else if (named(n, "music"))
                    p.music_root = text_of(n);
                else if (named(n, "video"))
                    p.video_root = text_of(n);
            }
        } else if (named(s, "viewport")) {
            // A missing attribute gives 0.
            p.viewport_width = xml_get_attribute_int(s, "width", 0);
            p.viewport_height = xml_get_attribute_int(s, "height", 0);
        }
    }
}

void read_mime_type(const TiXmlElement* e, client_profile& p) {
    mime_entry m;
    m.value = attr(e, "value");
    // An entry without a value attribute is dropped together with all its children.
    if (m.value.empty()) return;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (named(c, "codec")) {
            m.codecs.push_back(text_of(c));
        } else if (named(c, "extension")) {
            // The dot is prepended, so <extension>mp3</extension> is stored as ".mp3", the dotted
            // form the lookups compare against.
            m.extensions.push_back("." + text_of(c));
        } else if (named(c, "dlna_org.pn")) {
            // size="thumb", in any case, fills the thumbnail slot; any other size, or none, fills
            // the full-size slot. A later element of the same kind overwrites the earlier one.
            if (str_utils::iequals(xml_get_attribute(c, "size", "full"), "thumb"))
                m.dlna_thumb = text_of(c);
            else
                m.dlna_full = text_of(c);
        }
    }
    p.mime_types.push_back(std::move(m));
}

bool read_profile(const TiXmlElement* e, client_profile& p) {
    p.name = attr(e, "name");
    // load_profiles skips a profile without a name entirely.
    if (p.name.empty()) return false;
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (named(c, "detector")) {
            profile_detector d{attr(c, "field"), attr(c, "value"), xml_get_attribute_bool(c, "required", false)};
            // A detector with an empty field or value is dropped.
            if (!d.field.empty() && !d.value.empty()) p.detectors.push_back(std::move(d));
        } else if (named(c, "remove")) {
            std::string m = attr(c, "mime-type");
            if (!m.empty()) p.removed_mime_types.insert(m);
        } else if (named(c, "rename")) {
            std::string from = attr(c, "from"), to = attr(c, "to");
            // A later rename with the same from replaces the earlier one.
            if (!from.empty() && !to.empty()) p.renames[from] = to;
        } else if (named(c, "transcode")) {
            transcode_rule r{attr(c, "from"),   attr(c, "to"),        attr(c, "acodec"),
                             attr(c, "vcodec"), attr(c, "extension"), attr(c, "script")};
            // A rule is kept only if it has from, to and extension plus either both codecs or a
            // script. A later rule for the same source MIME type replaces the earlier one.
            const bool codecs = !r.audio_codec.empty() && !r.video_codec.empty();
            if (!r.from.empty() && !r.to.empty() && !r.extension.empty() && (codecs || !r.script.empty()))
                p.transcodes[r.from] = r;
        } else if (named(c, "settings")) {
            read_settings(c, p);
        } else if (named(c, "mime-type")) {
            read_mime_type(c, p);
        }
    }
    return true;
}

// The requested codec is trimmed, while entry codecs are compared as stored and in any case. The
// first entry in file order wins.
const mime_entry* entry_by_codec(const client_profile& p, const std::string& codec) {
    const std::string wanted = str_utils::trim(codec);
    for (const mime_entry& m : p.mime_types) {
        for (const std::string& c : m.codecs) {
            if (str_utils::iequals(c, wanted)) return &m;
        }
    }
    return nullptr;
}

// ext must include its dot; case is ignored, and the profile's own entries are scanned in file
// order.
const mime_entry* entry_by_extension(const client_profile& p, const std::string& ext) {
    for (const mime_entry& m : p.mime_types) {
        for (const std::string& e : m.extensions) {
            if (str_utils::iequals(e, ext)) return &m;
        }
    }
    return nullptr;
}

// The named profile is tried by codec, then by extension. The default profile is tried by codec
// only when a codec is given, and otherwise by its extension map. So an unknown codec gives null
// even if the extension would match, which is why client_mime_type repeats the search without the
// codec.
const mime_entry* find_entry(const profile_set& set, const std::string& profile, const std::string& ext,
                             const std::string& codec) {
    if (const client_profile* p = set.find(profile)) {
        const mime_entry* m = codec.empty() ? nullptr : entry_by_codec(*p, codec);
        if (m == nullptr) m = entry_by_extension(*p, ext);
        if (m != nullptr) return m;
    }
    const client_profile* def = set.default_profile();
    if (def == nullptr) return nullptr;
    if (!codec.empty()) return entry_by_codec(*def, codec);
    // Lowered because the map's keys are lower case.
    return set.default_entry_by_extension(str_utils::to_lower(ext));
}

// Uses only the default profile. Unlike find_entry's default branch, an unmatched codec still
// falls back to the extension here.
std::string mime_of(const profile_set& set, const std::string& path, const std::string& codec) {
    const client_profile* def = set.default_profile();
    if (def == nullptr) return default_mime_type;
    const mime_entry* m = codec.empty() ? nullptr : entry_by_codec(*def, codec);
    if (m == nullptr) m = set.default_entry_by_extension(path_extension_lower(path));
    return m != nullptr ? m->value : default_mime_type;
}

}  // namespace

std::shared_ptr<const profile_set> current_profiles() { return profiles_slot().get(); }

void set_profiles(std::shared_ptr<const profile_set> profiles) {
    // Null becomes an empty set, which keeps current_profiles never null.
    if (!profiles) profiles = std::make_shared<const profile_set>(std::vector<client_profile>(), -1);
    profiles_slot().set(std::move(profiles));
}

bool load_profiles(const std::string& path, std::string* why) {
    TiXmlDocument doc;
    std::string reason;
    if (!xml_load_file(doc, path, &reason)) {
        LOG_ERROR << "Unable to load file " << path << ": " << reason;
        if (why) *why = reason;
        return false;
    }
    const TiXmlElement* root = doc.RootElement();
    if (root == nullptr || !named(root, "profiles")) {
        LOG_ERROR << "No profiles found in " << path;
        if (why) *why = "no <profiles> element";
        return false;
    }
    std::vector<client_profile> list;
    int default_index = -1;
    const TiXmlElement* e = root->FirstChildElement();
    while (e != nullptr && !named(e, "profile")) e = e->NextSiblingElement();
    for (; e != nullptr; e = e->NextSiblingElement()) {
        client_profile p;
        if (!read_profile(e, p)) continue;
        list.push_back(std::move(p));
        // The index counts kept profiles, not elements, so skipped nameless ones do not shift it.
        // With several default profiles the last one wins; with none marked, the first becomes the
        // default.
        if (xml_get_attribute_bool(e, "default", false)) default_index = static_cast<int>(list.size()) - 1;
    }
    if (list.empty()) {
        LOG_ERROR << "No profiles found in " << path;
        if (why) *why = "no named <profile> in it";
        return false;
    }
    if (default_index < 0) default_index = 0;
    // Reached only on success, so any failure above leaves the previously published set in place.
    set_profiles(std::make_shared<const profile_set>(std::move(list), default_index));
    return true;
}

bool install_default_profiles(const std::string& target, const std::string& source) {
    // An existing target is left untouched even if it differs from source, and this counts as
    // success.
    if (file_exists(target)) return true;
    std::vector<unsigned char> data;
    if (!read_binary_file(source, data)) {
        LOG_ERROR << "Default profiles not found at " << source;
        return false;
    }
    // The bytes are copied as they are, without being parsed.
    if (!replace_file(target, std::string(data.begin(), data.end()))) {
        LOG_ERROR << "Could not install the default profiles to " << target;
        return false;
    }
    LOG_INFO << "Installed the default profiles to " << target;
    return true;
}

std::string default_profile_name() {
    auto set = current_profiles();
    const client_profile* def = set->default_profile();
    return def != nullptr ? def->name : std::string();
}

std::string find_client_profile(const std::map<std::string, std::string>& headers) {
    auto set = current_profiles();
    // Profiles are tried in file order and the first match wins; a profile without detectors, as
    // the default usually is, can only be reached through the fallback. The field is lowered to
    // match the header keys, and the value must be contained in the header, in any case. For
    // example, with optional A missing, required B hit and required C missing, required is 2 and
    // matched is 1, so the profile is not chosen.
    for (const client_profile& p : set->profiles()) {
        if (p.detectors.empty()) continue;
        int required = 0, matched = 0;
        for (const profile_detector& d : p.detectors) {
            auto it = headers.find(str_utils::to_lower(d.field));
            const bool hit = it != headers.end() && str_utils::icontains(it->second, d.value);
            if (!d.required) {
                // An optional hit returns at once, even if required detectors of the same profile
                // would fail.
                if (hit) return p.name;
            } else {
                ++required;
                if (hit) ++matched;
            }
        }
        if (required > 0 && matched == required) return p.name;
    }
    const client_profile* def = set->default_profile();
    return def != nullptr ? def->name : std::string();
}

std::shared_ptr<const client_profile> find_profile(const std::string& name) {
    auto set = current_profiles();
    const client_profile* p = set->find(name);
    if (p == nullptr) return nullptr;
    // The aliasing constructor shares ownership of the whole set, so the profile stays valid after
    // a reload replaces the set.
    return std::shared_ptr<const client_profile>(set, p);
}

std::string get_mime_type(const std::string& path, const std::string& codec) {
    return mime_of(*current_profiles(), path, codec);
}

media_kind media_type_of_mime(const std::string& mime_type) {
    string_list parts = str_utils::split(mime_type, "/");
    // For example, "video/mp4" splits into two parts, while "text" does not.
    if (parts.size() != 2) {
        LOG_ERROR << "Incorrect mime type " << mime_type;
        return media_kind_none;
    }
    if (str_utils::iequals(parts[0], "audio")) {
        // A playlist is no media file.
        return str_utils::iequals(parts[1], "x-mpegurl") ? media_kind_none : media_kind_audio;
    }
    if (str_utils::iequals(parts[0], "image")) return media_kind_image;
    if (str_utils::iequals(parts[0], "video")) return media_kind_video;
    return media_kind_none;
}

media_kind media_type_of_file(const std::string& path, const std::string& codec) {
    return media_type_of_mime(get_mime_type(path, codec));
}

// Passes a bare extension, so the answer comes from the default profile's table in profiles.xml.
std::string image_mime_type(int image_file_format) {
    switch (image_file_format) {
        case 2:
            return get_mime_type(".jpg");
        case 3:
            return get_mime_type(".png");
        case 5:
            return get_mime_type(".gif");
        default:
            return default_mime_type;
    }
}

std::shared_ptr<const mime_entry> find_mime_entry(const std::string& profile, const std::string& extension,
                                                  const std::string& codec) {
    auto set = current_profiles();
    const mime_entry* m = find_entry(*set, profile, extension, codec);
    if (m == nullptr) return nullptr;
    // Shares ownership of the set, like find_profile, so the entry outlives a reload.
    return std::shared_ptr<const mime_entry>(set, m);
}

std::string client_mime_type(const std::string& profile, const std::string& path, const std::string& codec) {
    auto set = current_profiles();
    const std::string ext = path_extension_lower(path);
    const mime_entry* m = find_entry(*set, profile, ext, codec);
    // Retries without the codec, so an unknown codec can still match by extension in the default
    // profile.
    if (m == nullptr && !codec.empty()) m = find_entry(*set, profile, ext, std::string());
    if (m == nullptr) return default_mime_type;
    // For an unknown profile name, the entry from the default profile is returned without applying
    // any rule.
    const client_profile* p = set->find(profile);
    if (p == nullptr) return m->value;
    // Rules are keyed by the entry's exact value, case-sensitive, and checked in this order. For
    // example, an entry with both a transcode rule and a removal returns the transcode target.
    auto t = p->transcodes.find(m->value);
    if (t != p->transcodes.end()) return t->second.to;
    auto r = p->renames.find(m->value);
    if (r != p->renames.end()) return r->second;
    if (p->removed_mime_types.count(m->value) != 0) return default_mime_type;
    return m->value;
}

std::string dlna_profile_name(const std::string& profile, const std::string& mime_type, bool thumbnail) {
    auto set = current_profiles();
    // Finds the first entry whose value equals the MIME type, in any case.
    auto first_entry = [&mime_type](const client_profile& p) -> const mime_entry* {
        for (const mime_entry& m : p.mime_types) {
            if (str_utils::iequals(m.value, mime_type)) return &m;
        }
        return nullptr;
    };
    if (const client_profile* p = set->find(profile)) {
        if (const mime_entry* m = first_entry(*p)) {
            const std::string& v = thumbnail ? m->dlna_thumb : m->dlna_full;
            // An empty value in the client's entry falls through to the default profile, whose
            // value is returned even when it too is empty.
            if (!v.empty()) return v;
        }
    }
    if (const client_profile* def = set->default_profile()) {
        if (const mime_entry* m = first_entry(*def)) return thumbnail ? m->dlna_thumb : m->dlna_full;
    }
    return std::string();
}

int transcode_settings(const std::string& profile, const std::string& path, std::string& mime_type,
                       std::string& target_mime_type, std::string& extension, std::string& audio_codec,
                       std::string& video_codec, std::string& script) {
    auto set = current_profiles();
    const client_profile* p = set->find(profile);
    if (p == nullptr) return 0;
    // The source MIME type comes from the default profile by path alone, not from the client's
    // profile; a rule applies only if it is keyed by exactly that string.
    mime_type = mime_of(*set, path, std::string());
    auto t = p->transcodes.find(mime_type);
    if (t == p->transcodes.end()) return 0;
    const transcode_rule& r = t->second;
    target_mime_type = r.to;
    extension = r.extension;
    audio_codec = r.audio_codec;
    video_codec = r.video_codec;
    script = r.script;
    // The outputs are written only after a rule is found. Both codecs take precedence over a
    // script.
    if (!r.audio_codec.empty() && !r.video_codec.empty()) return 1;
    if (!r.script.empty()) return 2;
    return 0;
}

bool needs_transcoding(const std::string& profile, const std::string& path) {
    // These are scratch outputs; only the return value is used.
    std::string a, b, c, d, e, f;
    return transcode_settings(profile, path, a, b, c, d, e, f) != 0;
}
