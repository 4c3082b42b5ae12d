// The configuration file: load, save, first-run completion and web updates.
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/product.h"
#include "utils/address_entry.h"
#include "utils/file_utils.h"
#include "utils/md5.h"
#include "utils/path_utils.h"
#include "utils/xml_io.h"
#include "utils/xml_utils.h"

namespace {

const char* const list_separator = ";";
const char* const subnet = "subnet";

// The media kinds of the trees, in the order the file holds them.
struct tree_kind {
    const char* name;
    int media_kind;
};
const tree_kind tree_kinds[] = {{"photo", 1}, {"music", 2}, {"video", 4}};

// Readers for one key below the root, with the reading rule of the file: a
// missing element gives the default, and so does an empty one, except for
// the lists that an empty element empties.
class key_reader {
public:
    explicit key_reader(const TiXmlElement* root) : root_(root) {}

    const TiXmlElement* find(const char* path) const { return xml_find_element(root_, path); }
    std::string text(const char* path, const std::string& def) const { return xml_get_text(find(path), def, true); }
    bool flag(const char* path, bool def) const { return xml_get_text_bool(find(path), def); }
    int number(const char* path, int def) const { return xml_get_text_int(find(path), def); }
    float real(const char* path, float def) const { return xml_get_text_float(find(path), def); }
    string_list list(const char* path, const string_list& def) const {
        return xml_get_list(find(path), list_separator, def, true);
    }
    string_list list_empty_allowed(const char* path, const string_list& def) const {
        return xml_get_list(find(path), list_separator, def, false);
    }
    int enumeration(const char* path, int def, int (*from_name)(const std::string&)) const {
        const TiXmlElement* e = find(path);
        const TiXmlNode* child = e ? e->FirstChild() : nullptr;
        if (!child || !child->ToText()) return def;
        return from_name(child->ValueStr());
    }

private:
    const TiXmlElement* root_;
};

bool has_text(const TiXmlElement* e) { return e && e->FirstChild() && e->FirstChild()->ToText(); }

void set_list(TiXmlElement* root, const char* path, const string_list& list) {
    xml_set_list(root, path, list_separator, list);
}

// What the web interface's update (configuration::apply_update) does with a
// key. Flags, numbers and enumerations it takes keep their value when the
// element is missing or empty; lists it takes are emptied by an empty element.
// A key the server cannot run without a value of (the hour of the daily
// scan, the control ports, the addresses allowed to administer) refuses an
// empty element: the page that sent it says so, rather than "Saved." while
// the file holds another value.
enum class on_update {
    kept,      // the web interface cannot change it
    taken,     // a missing or empty element keeps the value
    needed,    // as taken, but an element without a value is refused
    emptied,   // a text that an element without text empties
    password,  // a non-empty text is stored as its MD5 digest
    locale,    // a language id or nothing
};

// The most the web interface's update may set for a text key: `length`
// characters (UTF-8 code points, where a person reads the text) or bytes;
// for a list also the most items, each item within `length`. Only values
// an update would change are held to it: a stored value (the file, the
// first-run name) stays as it is, also when a page posts it back.
// A list may also ask each entry to be of a form, and a text its value
// (`entry`: true for one that is; `form`: what such a value is, for the
// sentence; `name`: the same in one word, for a page that words the
// sentence itself; `trimmed`: a list whose entries are taken without the
// blanks around them, and without the entries that are blank).
struct entry_form {
    bool (*entry)(const std::string&) = nullptr;
    const char* form = nullptr;
    const char* name = nullptr;
    bool trimmed = false;
};
struct bound {
    std::size_t length = 0;  // 0: none (a key the update does not take)
    bool characters = false;
    std::size_t items = 0;
    entry_form each;
};
constexpr bound characters(std::size_t n) { return {n, true, 0, {}}; }
constexpr bound bytes(std::size_t n) { return {n, false, 0, {}}; }
constexpr bound bytes_of(std::size_t n, entry_form form) { return {n, false, 0, form}; }
constexpr bound list_of(std::size_t items, bound each, entry_form form = {}) {
    return {each.length, each.characters, items, form};
}

// The whole numbers a number key an update takes may be set to.
struct range {
    int low = 0;
    int high = -1;  // below low: any (a key the update does not take)
};

// A port (1-65535) or a range of them ("9000-9999", the first not above
// the last), as the control server reads network/http_config_ports;
// blanks around the numbers are allowed.
bool is_port_or_range(const std::string& entry) {
    auto port = [](const std::string& text, int& out) {
        const std::string t = str_utils::trim(text);
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        out = std::stoi(t);
        return out >= 1 && out <= 65535;
    };
    const std::size_t dash = entry.find('-');
    int first = 0;
    int last = 0;
    if (dash == std::string::npos) return port(entry, first);
    return port(entry.substr(0, dash), first) && port(entry.substr(dash + 1), last) && first <= last;
}
constexpr entry_form ports{is_port_or_range, "a port from 1 to 65535 or a range of them such as 9000-9999", "port"};

// One entry of a list of allowed addresses in a form the access rules read
// (utils/address_entry.h). Any other entry would admit nobody.
bool is_address_entry(const std::string& entry) { return address_entry::read(entry).readable(); }
constexpr entry_form addresses{is_address_entry,
                               "an address form the server reads: *, localhost, subnet or four numbers from 0 to "
                               "255 or * separated by dots, such as 192.168.1.*",
                               "address", true};

// A dotted IPv4 address, or a host name: labels of letters, digits and
// "-", each 1 to 63 long and neither beginning nor ending with "-",
// separated by dots, the last not all digits (so "999.999.1.1" is neither).
// Only the form is checked; nothing is looked up.
bool is_address_or_host_name(const std::string& text) {
    if (text.find('\0') != std::string::npos) return false;
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) == 1) return true;
    if (text.empty() || text.size() > 253) return false;
    std::string label;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        label = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (const char c : label) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            if (!letter && !(c >= '0' && c <= '9') && c != '-') return false;
        }
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return label.find_first_not_of("0123456789") != std::string::npos;
}
constexpr entry_form host{is_address_or_host_name, "an IPv4 address (such as 192.168.1.10) or a host name", "host"};

// What a refusal repeats of a posted value: enough to recognise it, on
// one line (it is logged too: a control character becomes "?").
std::string shown(const std::string& posted) {
    const std::size_t most = 40;
    std::size_t cut = posted.size();
    if (cut > most) {
        cut = most;
        while (cut > 0 && (static_cast<unsigned char>(posted[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    }
    std::string text = posted.substr(0, cut);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return cut < posted.size() ? text + "..." : text;
}
std::string quoted(const std::string& posted) { return "\"" + shown(posted) + "\""; }

config_refusal refusal(std::string sentence, const char* reason, std::vector<std::string> settings,
                       std::vector<std::pair<std::string, std::string>> values = {}) {
    return config_refusal{std::move(sentence), reason, std::move(settings), std::move(values)};
}

std::size_t measured(const std::string& text, const bound& b) {
    if (!b.characters) return text.size();
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

const char* unit(const bound& b) { return b.characters ? "characters" : "bytes"; }
std::string length_text(const bound& b) { return std::to_string(b.length) + " " + unit(b); }

// None when the text is within the bound and of its form (an empty text
// is of every form: the setting is not used), else the reason.
config_refusal text_over(const char* path, const std::string& text, const bound& b) {
    if (b.length != 0 && measured(text, b) > b.length) {
        return refusal(std::string("The setting ") + path + " is longer than " + length_text(b), "too_long", {path},
                       {{"length", std::to_string(b.length)}, {"unit", unit(b)}});
    }
    if (b.each.entry != nullptr && !text.empty() && !b.each.entry(text)) {
        return refusal(std::string("The setting ") + path + " takes " + b.each.form + ", not " + quoted(text),
                       "text_form", {path}, {{"value", shown(text)}, {"form", b.each.name}});
    }
    return {};
}

config_refusal list_over(const char* path, const string_list& list, const bound& b) {
    if (b.length == 0) return {};
    if (list.size() > b.items) {
        return refusal(std::string("The setting ") + path + " holds more than " + std::to_string(b.items) + " entries",
                       "too_many", {path}, {{"items", std::to_string(b.items)}});
    }
    for (const std::string& item : list) {
        if (measured(item, b) > b.length) {
            return refusal(std::string("An entry of the setting ") + path + " is longer than " + length_text(b),
                           "entry_too_long", {path}, {{"length", std::to_string(b.length)}, {"unit", unit(b)}});
        }
        if (b.each.entry != nullptr && !b.each.entry(item)) {
            return refusal(
                std::string("The entry ") + quoted(item) + " of the setting " + path + " is not " + b.each.form,
                "entry_form", {path}, {{"entry", shown(item)}, {"form", b.each.name}});
        }
    }
    return {};
}

// None when the posted text is a whole number within the range, else the
// reason.
config_refusal number_over(const char* path, const std::string& posted, const range& r) {
    const std::string t = str_utils::trim(posted);
    const std::size_t sign = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    const bool whole =
        t.size() > sign && t.size() - sign <= 9 && t.find_first_not_of("0123456789", sign) == std::string::npos;
    if (whole) {
        const int value = std::stoi(t);
        if (value >= r.low && value <= r.high) return {};
    }
    return refusal(std::string("The setting ") + path + " takes a whole number from " + std::to_string(r.low) + " to " +
                       std::to_string(r.high) + ", not " + quoted(posted),
                   "number_range", {path},
                   {{"low", std::to_string(r.low)}, {"high", std::to_string(r.high)}, {"value", shown(posted)}});
}

// The refusal of an element left without a value for a key that needs one.
config_refusal emptied(const char* path) {
    return refusal(std::string("The setting ") + path + " cannot be left empty", "value_needed", {path});
}

// The entries of a posted list as a list of that form takes them: without
// the blanks around them, and without the blank ones.
string_list trimmed(const string_list& list) {
    string_list out;
    for (const std::string& item : list) {
        const std::size_t first = item.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        out.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
    }
    return out;
}

// The enumeration's name tables.
struct names {
    std::string (*name)(int);
    int (*from_name)(const std::string&);
};

// Every key of the file, in the order the file holds them: the one table
// that loading, saving and the web interface's update read. Each reader
// (the key_* classes below) gets the key's path, its field, its kind (the
// method called), what an update does with it and, for the texts and lists
// an update takes, the most it may set (bound).
template <class Values, class Keys>
void each_key(Values& v, Keys& k) {
    auto& g = v.general;
    k.text("general/uuid", g.uuid, on_update::kept);
    k.text("general/locale", g.locale, on_update::locale, bytes(64));
    k.enumeration("general/update_check", g.update_check,
                  {configuration::update_check_name, configuration::update_check_from_name}, on_update::taken);
    // UPnP asks for a friendlyName under 64 characters.
    k.text("general/friendly_name", g.friendly_name, on_update::emptied, characters(63));
    k.flag("general/cache_thumbnails", g.cache_thumbnails, on_update::taken);
    k.flag("general/full_scan_completed", g.full_scan_completed, on_update::kept);
    k.flag("general/scan_background", g.scan_background, on_update::taken);
    k.flag("general/scan_startup", g.scan_startup, on_update::taken);
    k.flag("general/scan_scheduled", g.scan_scheduled, on_update::taken);
    k.number("general/scan_time", g.scan_time, on_update::needed, range{0, 23});  // an hour of the day
    k.number("general/thumb_cache_max_age", g.thumb_cache_max_age, on_update::kept);
    k.flag("general/download_lyrics", g.download_lyrics, on_update::taken);
    k.enumeration("general/save_lyrics_mode", g.save_lyrics_mode,
                  {configuration::save_lyrics_mode_name, configuration::save_lyrics_mode_from_name}, on_update::taken);
    k.enumeration("general/save_lyrics_type", g.save_lyrics_type,
                  {configuration::save_lyrics_type_name, configuration::save_lyrics_type_from_name}, on_update::taken);
    k.enumeration("general/artist_thumbnail_type", g.artist_thumbnail_type,
                  {configuration::artist_thumbnail_type_name, configuration::artist_thumbnail_type_from_name},
                  on_update::taken);
    k.flag("general/search_video_thumbnails", g.search_video_thumbnails, on_update::taken);
    k.list("general/search_video_filename_cleanup", g.search_video_filename_cleanup, true, on_update::taken,
           list_of(256, characters(255)));
    k.flag("general/rotate_images", g.rotate_images, on_update::taken);
    k.logging(g);   // general/logging: its attributes
    k.database(g);  // general/database: its attribute
    k.flag("general/upnp_enabled", g.upnp_enabled, on_update::taken);

    auto& n = v.network;
    k.text("network/forced_local_ip", n.forced_local_ip, on_update::emptied, bytes_of(253, host));
    k.list("network/http_upnp_ports", n.http_upnp_ports, false, on_update::kept);
    k.list("network/http_config_ports", n.http_config_ports, false, on_update::needed, list_of(64, bytes(32), ports));
    k.text("network/http_config_root", n.http_config_root, on_update::kept);
    k.text("network/external_ip/host", n.external_ip_host, on_update::kept);
    k.number("network/external_ip/port", n.external_ip_port, on_update::kept);
    k.text("network/external_ip/path", n.external_ip_path, on_update::kept);
    k.text("network/moviedb_address", n.moviedb_address, on_update::kept);
    k.text("network/artist_search_address", n.artist_search_address, on_update::kept);
    k.text("network/film_search_address", n.film_search_address, on_update::kept);

    auto& s = v.security;
    k.list("security/upnp_allowed_ips", s.upnp_allowed_ips, false, on_update::taken,
           list_of(256, bytes(64), addresses));
    k.list("security/config_allowed_ips", s.config_allowed_ips, false, on_update::needed,
           list_of(256, bytes(64), addresses));
    k.flag("security/config_protected", s.config_protected, on_update::taken);
    k.text("security/config_username", s.config_username, on_update::emptied, characters(128));
    k.text("security/config_password", s.config_password, on_update::password, bytes(1024));  // the posted password
    k.flag("security/browsing_enabled", s.browsing_enabled, on_update::taken);
    k.list("security/browsing_allowed_ips", s.browsing_allowed_ips, false, on_update::taken,
           list_of(256, bytes(64), addresses));
    k.enumeration("security/browsing_protected", s.browsing_protected,
                  {configuration::browsing_protected_name, configuration::browsing_protected_from_name},
                  on_update::taken);
    k.text("security/browsing_username", s.browsing_username, on_update::emptied, characters(128));
    k.text("security/browsing_password", s.browsing_password, on_update::password, bytes(1024));

    k.list("general/ignored_paths", g.ignored_paths, true, on_update::taken, list_of(256, bytes(4096)));
    k.list("general/ignored_files", g.ignored_files, true, on_update::taken, list_of(256, bytes(255)));

    auto& nav = v.navigation;
    k.flag("navigation/use_album_artist", nav.use_album_artist, on_update::taken);
    k.flag("navigation/show_compilations", nav.show_compilations, on_update::taken);
    k.flag("navigation/collapse_one_node_trees", nav.collapse_one_node_trees, on_update::taken);
    k.flag("navigation/show_all_items_entry", nav.show_all_items_entry, on_update::taken);
    k.list("navigation/mute_prefixes", nav.mute_prefixes, true, on_update::taken, list_of(64, characters(64)));
    k.enumeration("navigation/sort_artist_albums", nav.sort_artist_albums,
                  {configuration::sort_artist_albums_name, configuration::sort_artist_albums_from_name},
                  on_update::taken);

    auto& p = v.player;
    k.flag("player/local", p.local, on_update::taken);
    k.text("player/uid", p.uid, on_update::taken, bytes(255));
    k.real("player/volume", p.volume, on_update::kept);
    k.text("player/sonos_url", p.sonos_url, on_update::taken, bytes(2048));

    k.text("general/moviedb_lang", g.moviedb_lang, on_update::taken, bytes(64));
}

// Loading: a missing element gives the default (the value the field holds
// when the key is read), and so does an empty one, except for the lists
// that an empty element empties.
class key_loader {
public:
    key_loader(const configuration& config, const TiXmlElement* root) : config_(config), r_(root) {}

    void text(const char* path, std::string& field, on_update, bound = {}) { field = r_.text(path, field); }
    void flag(const char* path, bool& field, on_update) { field = r_.flag(path, field); }
    void number(const char* path, int& field, on_update, range = {}) { field = r_.number(path, field); }
    void real(const char* path, float& field, on_update) { field = r_.real(path, field); }
    void list(const char* path, string_list& field, bool empty_allowed, on_update, bound = {}) {
        field = empty_allowed ? r_.list_empty_allowed(path, field) : r_.list(path, field);
    }
    void enumeration(const char* path, int& field, names n, on_update) {
        field = r_.enumeration(path, field, n.from_name);
    }
    void logging(config_general& g) {
        const TiXmlElement* logging = r_.find("general/logging");
        g.logging_filename = xml_get_attribute(logging, "filename", config_.log_file_path());
        g.logging_level = configuration::log_level_from_name(xml_get_attribute(logging, "level", "info"), log_info);
        g.logging_didl = xml_get_attribute_bool(logging, "didl", false);
    }
    void database(config_general& g) {
        g.database_filename = xml_get_attribute(r_.find("general/database"), "filename", config_.database_file_path());
    }

private:
    const configuration& config_;
    const key_reader r_;
};

// Saving: every key, the password digests only when asked for.
class key_writer {
public:
    key_writer(const configuration& config, TiXmlElement* root, bool with_password_digests)
        : config_(config), root_(root), digests_(with_password_digests) {}

    void text(const char* path, const std::string& field, on_update rule, bound = {}) {
        xml_set_text(root_, path, rule == on_update::password && !digests_ ? std::string() : field);
    }
    void flag(const char* path, bool field, on_update) { xml_set_bool(root_, path, field); }
    void number(const char* path, int field, on_update, range = {}) { xml_set_int(root_, path, field); }
    void real(const char* path, float field, on_update) { xml_set_float(root_, path, field); }
    void list(const char* path, const string_list& field, bool, on_update, bound = {}) { set_list(root_, path, field); }
    void enumeration(const char* path, int field, names n, on_update) { xml_set_text(root_, path, n.name(field)); }
    void logging(const config_general& g) {
        TiXmlElement* logging = xml_make_path(root_, "general/logging", true);
        xml_set_attribute_bool(logging, "didl", g.logging_didl);
        xml_set_attribute(logging, "level", configuration::log_level_name(g.logging_level));
        if (g.logging_filename != config_.log_file_path()) xml_set_attribute(logging, "filename", g.logging_filename);
    }
    void database(const config_general& g) {
        if (g.database_filename != config_.database_file_path()) {
            xml_set_attribute(xml_make_path(root_, "general/database", true), "filename", g.database_filename);
        }
    }

private:
    const configuration& config_;
    TiXmlElement* root_;
    const bool digests_;
};

// The web interface's update: only the keys it may change (on_update), and
// of the logging element only its level. A text or list beyond its bound
// that the update would change is not taken: refusal() then says which
// (the first such key), and the caller applies nothing of the update.
class key_updater {
public:
    // quiet: no log lines (a check that is followed by the update itself).
    key_updater(const TiXmlElement* root, bool quiet) : r_(root), quiet_(quiet) {}

    const config_refusal& refusal() const { return refusal_; }

    void text(const char* path, std::string& field, on_update rule, bound b = {}) {
        const TiXmlElement* e = r_.find(path);
        switch (rule) {
            case on_update::kept:
                return;
            case on_update::taken:
            case on_update::needed:
                take(path, field, r_.text(path, field), b);
                return;
            case on_update::emptied:
                if (e != nullptr) take(path, field, xml_get_text(e, "", false), b);
                return;
            case on_update::password: {
                if (!has_text(e)) return;
                const std::string plain = xml_get_text(e, "", false);
                if (!plain.empty() && within(text_over(path, plain, b))) field = CMD5(plain.c_str()).GetHexDigest();
                return;
            }
            case on_update::locale: {
                if (e == nullptr) return;
                const std::string locale = xml_get_text(e, "", false);
                if (locale == field || !within(text_over(path, locale, b))) return;
                if (locale.empty() || label_manager::is_valid_locale(locale)) {
                    field = locale;
                } else if (!quiet_) {
                    LOG_WARN << "Refused the locale \"" << locale << "\": not a language id";
                }
                return;
            }
        }
    }
    void flag(const char* path, bool& field, on_update rule) {
        if (rule != on_update::kept) field = r_.flag(path, field);
    }
    void number(const char* path, int& field, on_update rule, range r = {}) {
        if (rule == on_update::kept) return;
        const TiXmlElement* e = r_.find(path);
        const std::string posted = has_text(e) ? xml_get_text(e, "", false) : std::string();
        if (e != nullptr && rule == on_update::needed && str_utils::trim(posted).empty()) {
            within(emptied(path));
            return;
        }
        if (!has_text(e)) return;  // missing or empty: the value stays
        const int value = r_.number(path, field);
        // A value equal to the stored one is no change, as for the texts.
        if (value == field && str_utils::trim(posted) == std::to_string(field)) return;
        if (r.high >= r.low && !within(number_over(path, posted, r))) return;
        field = value;
    }
    void real(const char* path, float& field, on_update rule) {
        if (rule != on_update::kept) field = r_.real(path, field);
    }
    void list(const char* path, string_list& field, bool, on_update rule, bound b = {}) {
        if (rule == on_update::kept) return;
        string_list posted = r_.list_empty_allowed(path, field);
        if (b.each.trimmed) posted = trimmed(posted);
        if (rule == on_update::needed && r_.find(path) != nullptr && trimmed(posted).empty()) {
            within(emptied(path));
            return;
        }
        if (posted != field && within(list_over(path, posted, b))) field = std::move(posted);
    }
    void enumeration(const char* path, int& field, names n, on_update rule) {
        if (rule != on_update::kept) field = r_.enumeration(path, field, n.from_name);
    }
    void logging(config_general& g) {
        const TiXmlElement* logging = r_.find("general/logging");
        const char* level = logging != nullptr ? logging->Attribute("level") : nullptr;
        if (level != nullptr) g.logging_level = configuration::log_level_from_name(level, g.logging_level);
    }
    void database(config_general&) {}

private:
    // Records the first refusal; true when there is none for this value.
    bool within(config_refusal why) {
        if (why.empty()) return true;
        if (refusal_.empty()) refusal_ = std::move(why);
        return false;
    }
    void take(const char* path, std::string& field, const std::string& posted, const bound& b) {
        if (posted != field && within(text_over(path, posted, b))) field = posted;
    }

    const key_reader r_;
    const bool quiet_;
    config_refusal refusal_;
};

// A password area that asks for a password lets in only the user name and
// password stored for it: with either missing nobody gets in, the owner
// included, and only a hand edit of the file would undo it. None when every
// area that asks has both, else what to fill in (naming the settings).
config_refusal locked_out(const config_values& v) {
    const config_security& s = v.security;
    const struct {
        bool asks;
        const char* area;
        const char* area_name;
        bool user;
        bool password;
        const char* user_key;
        const char* password_key;
    } areas[] = {
        {s.config_protected, "The administration", "administration", !s.config_username.empty(),
         !s.config_password.empty(), "security/config_username", "security/config_password"},
        {s.browsing_protected != browsing_protected_never, "The library", "library", !s.browsing_username.empty(),
         !s.browsing_password.empty(), "security/browsing_username", "security/browsing_password"},
    };
    for (const auto& a : areas) {
        if (!a.asks || (a.user && a.password)) continue;
        std::string missing;
        std::vector<std::string> keys;
        if (!a.user) {
            missing = std::string("a user name (") + a.user_key + ")";
            keys.push_back(a.user_key);
        }
        if (!a.password) {
            missing += std::string(missing.empty() ? "" : " and ") + "a password (" + a.password_key + ")";
            keys.push_back(a.password_key);
        }
        return refusal(std::string(a.area) + " asks for a password: fill in " + missing + ", or let it ask for none",
                       "password_needed", std::move(keys), {{"area", a.area_name}});
    }
    return {};
}

// An update after which the administration would no longer admit the
// address that sends it shuts the owner out just as well: every request
// from there would be refused until the file was edited by hand. The list
// is judged as the update stores it (an empty one becomes "subnet"), by the
// access rules themselves (the sender's check).
config_refusal shuts_out_sender(const config_values& v, const update_sender* sender) {
    if (sender == nullptr || !sender->admitted) return {};
    string_list allowed = v.security.config_allowed_ips;
    if (allowed.empty()) allowed.push_back(subnet);
    if (sender->admitted(allowed)) return {};
    const char* const key = "security/config_allowed_ips";
    return refusal(std::string("The setting ") + key + " would leave out " + sender->address +
                       ", the address this change comes from: the administration could no longer be reached "
                       "from there",
                   "self_excluded", {key}, {{"address", sender->address}});
}

// What the update of `v` (the values after it) is refused for: a value
// beyond its bound or not of its form, else a password area nobody could
// enter, else an address list that leaves out its sender.
config_refusal refusal_of(const key_updater& updater, const config_values& v, const update_sender* sender) {
    if (!updater.refusal().empty()) return updater.refusal();
    config_refusal why = locked_out(v);
    return why.empty() ? shuts_out_sender(v, sender) : why;
}

// The entries of the stored lists of allowed addresses that the access
// rules cannot read: each admits nobody, and a list with none readable
// admits this computer alone. The file is the owner's and stays as it is;
// the log says which entry it is, so that it can be mended.
void warn_of_unread_entries(const config_security& s) {
    const std::pair<const char*, const string_list*> lists[] = {
        {"security/upnp_allowed_ips", &s.upnp_allowed_ips},
        {"security/config_allowed_ips", &s.config_allowed_ips},
        {"security/browsing_allowed_ips", &s.browsing_allowed_ips},
    };
    for (const auto& [key, list] : lists) {
        const address_list read = read_address_list(*list);
        for (const std::string& entry : read.unreadable) {
            LOG_WARN << "The entry " << quoted(entry) << " of the setting " << key << " is not " << addresses.form
                     << "; it admits nobody";
        }
        if (read.none_readable) {
            LOG_WARN << "The setting " << key
                     << " has no entry the server can read: it admits this computer alone until it is mended";
        }
    }
}

}  // namespace

config_values configuration::read_document(const TiXmlElement* root, const config_values& current) const {
    config_values v;  // the defaults
    // Defaults that are not constants: the device's id stays, the web
    // folder depends on dev mode.
    v.general.uuid = current.general.uuid;
    v.network.http_config_root = dev() ? "../assets/dist" : "http";
    key_loader loader(*this, root);
    each_key(v, loader);

    // Trees: a tree that no element names keeps its current content; one
    // that does not read is left empty, and an empty tree gets its default.
    config_navigation& nav = v.navigation;
    nav.photo_tree = current.navigation.photo_tree;
    nav.music_tree = current.navigation.music_tree;
    nav.video_tree = current.navigation.video_tree;
    const TiXmlElement* trees = xml_find_element(root, "navigation/trees");
    const TiXmlNode* first = trees ? trees->FirstChild() : nullptr;
    if (first && first->ToElement()) {
        for (const TiXmlElement* e = first->ToElement(); e; e = e->NextSiblingElement()) {
            const char* type = e->Attribute("type");
            if (!type) continue;
            for (const tree_kind& k : tree_kinds) {
                if (std::string(type) != k.name) continue;
                nav_tree tree;
                if (!tree.read(e)) {
                    LOG_WARN << "The navigation tree \"" << k.name << "\" of the configuration is invalid";
                    tree = nav_tree();
                }
                nav.set_tree(k.media_kind, tree);
            }
        }
    }
    for (const tree_kind& k : tree_kinds) {
        const nav_tree* t = nav.tree(k.media_kind);
        if (!t || t->empty()) nav.set_tree(k.media_kind, nav_tree::defaults(k.media_kind));
    }
    return v;
}

void configuration::to_document(TiXmlDocument& doc, bool with_password_digests) const {
    doc.Clear();
    write_document(*values(), doc, with_password_digests);
}

void configuration::write_document(const config_values& values, TiXmlDocument& doc, bool with_password_digests) const {
    xml_add_declaration(&doc, xml_encoding_utf8);
    TiXmlElement* root = xml_make_path(&doc, "configuration", true);
    key_writer writer(*this, root, with_password_digests);
    each_key(values, writer);
    for (const tree_kind& k : tree_kinds) {
        TiXmlElement* e = xml_make_path(root, "navigation/trees/tree", false);
        xml_set_attribute(e, "type", k.name);
        if (const nav_tree* t = values.navigation.tree(k.media_kind)) t->write(e);
    }
}

namespace {

void report_leftovers(const std::string& folder, const leftover_removal& r) {
    if (r.removed > 0) {
        LOG_INFO << "Removed " << r.removed << " temporary file(s) left in " << folder
                 << " by a save that was cut short";
    }
    if (r.failed > 0) {
        LOG_WARN << "Could not remove " << r.failed << " temporary file(s) left in " << folder
                 << " by a save that was cut short: " << std::strerror(r.error);
    } else if (!r.folder_read) {
        LOG_WARN << "Could not look for temporary files left in " << folder << ": " << std::strerror(r.error);
    }
}

}  // namespace

void configuration::remove_save_leftovers() const {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        path = path_;
    }
    if (path.empty()) return;
    const auto remove_in = [](const std::string& folder, const std::function<bool(const std::string&)>& owns) {
        report_leftovers(folder, remove_replacement_leftovers(folder, owns));
    };
    // The configuration file and the status file (which the running server
    // rewrites): one pass over their folder when they share one.
    std::string folder = path_folder(path);
    if (folder.empty()) folder = "./";
    const std::string name = path_file_name(path);
    const std::string status = status_file_path();
    const std::string status_name = path_file_name(status);
    const bool one_folder = path_folder(status) == folder;
    remove_in(folder, [&](const std::string& file) { return file == name || (one_folder && file == status_name); });
    if (!one_folder) remove_in(path_folder(status), [&](const std::string& file) { return file == status_name; });
    remove_in(playlists_folder(),
              [](const std::string& file) { return file.size() > 4 && file.compare(file.size() - 4, 4, ".m3u") == 0; });
}

bool configuration::load(bool complete) { return load_from(config_file_path(), complete); }

bool configuration::load_from(const std::string& path, bool complete) {
    LOG_INFO << "Loading configuration file " << path;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    path_ = path;

    TiXmlDocument doc;
    bool read = xml_load_file(doc, path);
    const TiXmlElement* root = read ? doc.RootElement() : nullptr;
    if (root && root->ValueStr() != "configuration") root = nullptr;

    bool defaults_used = false;
    bool may_write = true;
    if (!root) {
        const bool exists = path_exists(path);
        if (exists && loaded_) {
            // A reload of a file that is being edited, or was saved with a
            // mistake: the settings in memory stay, and so does the file, so
            // that the user can correct it.
            LOG_ERROR << "Configuration file " << path
                      << " could not be read or is not valid. Keeping the current configuration";
            return false;
        }
        LOG_WARN << "Configuration file could not be opened. Using default configuration";
        defaults_used = true;
        if (exists) {
            // Keep what the user had: the defaults are written over the file.
            const std::string bad = path + ".bad";
            if (std::rename(path.c_str(), bad.c_str()) == 0) {
                LOG_WARN << "The unreadable configuration file was kept as " << bad;
            } else {
                LOG_ERROR << "The unreadable configuration file " << path
                          << " could not be kept aside; it is left as it is and the defaults are not saved";
                may_write = false;
            }
        }
    }

    config_values v = read_document(root, *values());
    if (complete) {
        if (v.general.friendly_name.empty()) v.general.friendly_name = product_name;
        if (v.general.logging_filename.empty()) v.general.logging_filename = log_file_path();
        if (v.general.database_filename.empty()) v.general.database_filename = database_file_path();
    }
    const std::string log_folder = path_folder(v.general.logging_filename);
    if (!log_folder.empty()) create_folder(log_folder);
    const std::string database_folder = path_folder(v.general.database_filename);
    if (!database_folder.empty()) create_folder(database_folder);
    create_folder(playlists_folder());

    warn_of_unread_entries(v.security);
    const bool filled = fill_ip_lists(v);
    // Published whether or not the file can take them: they are what the
    // file gives, and the defaults and "subnet" lists are what every load
    // of it gives again. (Only a new general.uuid, for a file that was
    // missing, is lost with a save that fails: the next start makes
    // another.)
    publish(std::make_shared<const config_values>(std::move(v)));
    loaded_ = true;
    if ((defaults_used || filled) && may_write) {
        create_folder(path_folder(path));
        save();
    }
    return defaults_used;
}

config_saved configuration::save() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return write_file(*values());
}

config_saved configuration::write_file(const config_values& v) {
    if (path_.empty()) {
        LOG_WARN << "The configuration is not saved: no configuration file was loaded";
        return config_saved::in_memory();
    }
    TiXmlDocument doc;
    write_document(v, doc, true);
    if (!xml_save_file(doc, path_, 0600)) {
        const int error = errno;
        LOG_ERROR << "Could not save configuration file " << path_ << ": " << std::strerror(error);
        return config_saved::failed(error);
    }
    return config_saved::written();
}

config_saved configuration::save_and_publish(config_values v) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const config_saved saved = write_file(v);
    if (saved.applied) publish(std::make_shared<const config_values>(std::move(v)));
    return saved;
}

bool configuration::fill_ip_lists(config_values& v) {
    bool filled = false;
    for (string_list* list :
         {&v.security.upnp_allowed_ips, &v.security.config_allowed_ips, &v.security.browsing_allowed_ips}) {
        if (list->empty()) {
            list->push_back(subnet);
            filled = true;
        }
    }
    return filled;
}

void configuration::warn_of_unread_addresses() const { warn_of_unread_entries(values()->security); }

bool configuration::fill_default_ip_lists() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values v = *values();
    if (!fill_ip_lists(v)) return false;
    return save_and_publish(std::move(v)).applied;
}

config_saved configuration::complete_defaults() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values v = *values();
    if (v.general.friendly_name.empty()) {
        v.general.friendly_name = product_name;
        char host[256] = {};
        if (::gethostname(host, sizeof(host) - 1) == 0 && host[0] != '\0') {
            v.general.friendly_name += std::string(" @ ") + host;
        }
    }
    if (v.player.uid.empty()) v.player.uid = v.general.uuid;
    fill_ip_lists(v);
    for (const tree_kind& k : tree_kinds) {
        const nav_tree* t = v.navigation.tree(k.media_kind);
        if (!t || t->empty()) v.navigation.set_tree(k.media_kind, nav_tree::defaults(k.media_kind));
    }
    // The plugins find the completed values in place, and saved; then the
    // file is written once more after them.
    const config_saved saved = save_and_publish(std::move(v));
    if (!saved.applied) return saved;
    run_plugin_first_run_pass();
    return save();
}

config_saved configuration::apply_update(const TiXmlDocument& doc, config_refusal* refused,
                                         const update_sender* sender) {
    return apply_update(doc.RootElement(), refused, sender);
}

config_refusal configuration::update_refusal(const TiXmlElement* root, const update_sender* sender) const {
    config_values v = *values();
    key_updater updater(root, true);
    each_key(v, updater);
    return refusal_of(updater, v, sender);
}

config_saved configuration::apply_update(const TiXmlElement* root, config_refusal* refused,
                                         const update_sender* sender) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values v = *values();
    key_updater updater(root, false);
    each_key(v, updater);
    config_refusal why = refusal_of(updater, v, sender);
    if (!why.empty()) {
        LOG_WARN << "Configuration update refused: " << why.sentence;
        if (refused != nullptr) *refused = std::move(why);
        return config_saved::failed(0);
    }
    // An access list emptied by the update becomes "subnet" again. One save
    // for the whole update: the file ends the same as with a save per key.
    fill_ip_lists(v);
    return save_and_publish(std::move(v));
}
