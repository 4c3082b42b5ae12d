// The configuration file: load, save, first-run completion and web updates.
#include <unistd.h>

#include <cstdio>

#include "runtime/logger.h"
#include "sdk/configuration.h"
#include "sdk/label_manager.h"
#include "sdk/product.h"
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

}  // namespace

config_values configuration::read_document(const TiXmlElement* root, const config_values& current) const {
    config_values v;  // the defaults
    const key_reader r(root);

    config_general& g = v.general;
    const config_general& d = v.general;  // defaults, read before each key is replaced
    const TiXmlElement* logging = r.find("general/logging");
    g.logging_filename = xml_get_attribute(logging, "filename", log_file_path());
    g.logging_level = log_level_from_name(xml_get_attribute(logging, "level", "info"), log_info);
    g.logging_didl = xml_get_attribute_bool(logging, "didl", false);
    g.locale = r.text("general/locale", d.locale);
    g.update_check = r.enumeration("general/update_check", d.update_check, update_check_from_name);
    g.full_scan_completed = r.flag("general/full_scan_completed", d.full_scan_completed);
    g.database_filename = xml_get_attribute(r.find("general/database"), "filename", database_file_path());
    g.friendly_name = r.text("general/friendly_name", d.friendly_name);
    g.uuid = r.text("general/uuid", current.general.uuid);
    g.scan_background = r.flag("general/scan_background", d.scan_background);
    g.scan_startup = r.flag("general/scan_startup", d.scan_startup);
    g.scan_scheduled = r.flag("general/scan_scheduled", d.scan_scheduled);
    g.scan_time = r.number("general/scan_time", d.scan_time);
    g.cache_thumbnails = r.flag("general/cache_thumbnails", d.cache_thumbnails);
    g.thumb_cache_max_age = r.number("general/thumb_cache_max_age", d.thumb_cache_max_age);
    g.download_lyrics = r.flag("general/download_lyrics", d.download_lyrics);
    g.save_lyrics_mode = r.enumeration("general/save_lyrics_mode", d.save_lyrics_mode, save_lyrics_mode_from_name);
    g.save_lyrics_type = r.enumeration("general/save_lyrics_type", d.save_lyrics_type, save_lyrics_type_from_name);
    g.artist_thumbnail_type =
        r.enumeration("general/artist_thumbnail_type", d.artist_thumbnail_type, artist_thumbnail_type_from_name);
    g.search_video_thumbnails = r.flag("general/search_video_thumbnails", d.search_video_thumbnails);
    g.search_video_filename_cleanup =
        r.list_empty_allowed("general/search_video_filename_cleanup", d.search_video_filename_cleanup);
    g.rotate_images = r.flag("general/rotate_images", d.rotate_images);
    g.upnp_enabled = r.flag("general/upnp_enabled", d.upnp_enabled);
    g.ignored_paths = r.list_empty_allowed("general/ignored_paths", d.ignored_paths);
    g.ignored_files = r.list_empty_allowed("general/ignored_files", d.ignored_files);
    g.moviedb_lang = r.text("general/moviedb_lang", d.moviedb_lang);

    config_network& n = v.network;
    n.forced_local_ip = r.text("network/forced_local_ip", n.forced_local_ip);
    n.http_upnp_ports = r.list("network/http_upnp_ports", n.http_upnp_ports);
    n.http_config_ports = r.list("network/http_config_ports", n.http_config_ports);
    n.http_config_root = r.text("network/http_config_root", dev() ? "../assets/dist" : "http");
    n.external_ip_host = r.text("network/external_ip/host", n.external_ip_host);
    n.external_ip_port = r.number("network/external_ip/port", n.external_ip_port);
    n.external_ip_path = r.text("network/external_ip/path", n.external_ip_path);
    n.moviedb_address = r.text("network/moviedb_address", n.moviedb_address);
    n.artist_search_address = r.text("network/artist_search_address", n.artist_search_address);
    n.film_search_address = r.text("network/film_search_address", n.film_search_address);

    config_security& s = v.security;
    s.upnp_allowed_ips = r.list("security/upnp_allowed_ips", s.upnp_allowed_ips);
    s.config_allowed_ips = r.list("security/config_allowed_ips", s.config_allowed_ips);
    s.config_protected = r.flag("security/config_protected", s.config_protected);
    s.config_username = r.text("security/config_username", s.config_username);
    s.config_password = r.text("security/config_password", s.config_password);
    s.browsing_enabled = r.flag("security/browsing_enabled", s.browsing_enabled);
    s.browsing_allowed_ips = r.list("security/browsing_allowed_ips", s.browsing_allowed_ips);
    s.browsing_protected =
        r.enumeration("security/browsing_protected", s.browsing_protected, browsing_protected_from_name);
    s.browsing_username = r.text("security/browsing_username", s.browsing_username);
    s.browsing_password = r.text("security/browsing_password", s.browsing_password);

    config_navigation& nav = v.navigation;
    nav.use_album_artist = r.flag("navigation/use_album_artist", nav.use_album_artist);
    nav.show_compilations = r.flag("navigation/show_compilations", nav.show_compilations);
    nav.collapse_one_node_trees = r.flag("navigation/collapse_one_node_trees", nav.collapse_one_node_trees);
    nav.show_all_items_entry = r.flag("navigation/show_all_items_entry", nav.show_all_items_entry);
    nav.mute_prefixes = r.list_empty_allowed("navigation/mute_prefixes", nav.mute_prefixes);
    nav.sort_artist_albums =
        r.enumeration("navigation/sort_artist_albums", nav.sort_artist_albums, sort_artist_albums_from_name);

    // Trees: a tree that no element names keeps its current content; one
    // that does not read is left empty, and an empty tree gets its default.
    nav.photo_tree = current.navigation.photo_tree;
    nav.music_tree = current.navigation.music_tree;
    nav.video_tree = current.navigation.video_tree;
    const TiXmlElement* trees = r.find("navigation/trees");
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

    config_player& p = v.player;
    p.local = r.flag("player/local", p.local);
    p.uid = r.text("player/uid", p.uid);
    p.volume = r.real("player/volume", p.volume);
    p.sonos_url = r.text("player/sonos_url", p.sonos_url);
    return v;
}

void configuration::to_document(TiXmlDocument& doc, bool with_password_digests) const {
    doc.Clear();
    write_document(*values(), doc, with_password_digests);
}

void configuration::write_document(const config_values& v, TiXmlDocument& doc, bool with_password_digests) const {
    xml_add_declaration(&doc, xml_encoding_utf8);
    TiXmlElement* root = xml_make_path(&doc, "configuration", true);

    const config_general& g = v.general;
    xml_set_text(root, "general/uuid", g.uuid);
    xml_set_text(root, "general/locale", g.locale);
    xml_set_text(root, "general/update_check", update_check_name(g.update_check));
    xml_set_text(root, "general/friendly_name", g.friendly_name);
    xml_set_bool(root, "general/cache_thumbnails", g.cache_thumbnails);
    xml_set_bool(root, "general/full_scan_completed", g.full_scan_completed);
    xml_set_bool(root, "general/scan_background", g.scan_background);
    xml_set_bool(root, "general/scan_startup", g.scan_startup);
    xml_set_bool(root, "general/scan_scheduled", g.scan_scheduled);
    xml_set_int(root, "general/scan_time", g.scan_time);
    xml_set_int(root, "general/thumb_cache_max_age", g.thumb_cache_max_age);
    xml_set_bool(root, "general/download_lyrics", g.download_lyrics);
    xml_set_text(root, "general/save_lyrics_mode", save_lyrics_mode_name(g.save_lyrics_mode));
    xml_set_text(root, "general/save_lyrics_type", save_lyrics_type_name(g.save_lyrics_type));
    xml_set_text(root, "general/artist_thumbnail_type", artist_thumbnail_type_name(g.artist_thumbnail_type));
    xml_set_bool(root, "general/search_video_thumbnails", g.search_video_thumbnails);
    set_list(root, "general/search_video_filename_cleanup", g.search_video_filename_cleanup);
    xml_set_bool(root, "general/rotate_images", g.rotate_images);
    TiXmlElement* logging = xml_make_path(root, "general/logging", true);
    xml_set_attribute_bool(logging, "didl", g.logging_didl);
    xml_set_attribute(logging, "level", log_level_name(g.logging_level));
    if (g.logging_filename != log_file_path()) xml_set_attribute(logging, "filename", g.logging_filename);
    if (g.database_filename != database_file_path()) {
        xml_set_attribute(xml_make_path(root, "general/database", true), "filename", g.database_filename);
    }
    xml_set_bool(root, "general/upnp_enabled", g.upnp_enabled);

    const config_network& n = v.network;
    xml_set_text(root, "network/forced_local_ip", n.forced_local_ip);
    set_list(root, "network/http_upnp_ports", n.http_upnp_ports);
    set_list(root, "network/http_config_ports", n.http_config_ports);
    xml_set_text(root, "network/http_config_root", n.http_config_root);
    xml_set_text(root, "network/external_ip/host", n.external_ip_host);
    xml_set_int(root, "network/external_ip/port", n.external_ip_port);
    xml_set_text(root, "network/external_ip/path", n.external_ip_path);
    xml_set_text(root, "network/moviedb_address", n.moviedb_address);
    xml_set_text(root, "network/artist_search_address", n.artist_search_address);
    xml_set_text(root, "network/film_search_address", n.film_search_address);

    const config_security& s = v.security;
    set_list(root, "security/upnp_allowed_ips", s.upnp_allowed_ips);
    set_list(root, "security/config_allowed_ips", s.config_allowed_ips);
    xml_set_bool(root, "security/config_protected", s.config_protected);
    xml_set_text(root, "security/config_username", s.config_username);
    xml_set_text(root, "security/config_password", with_password_digests ? s.config_password : std::string());
    xml_set_bool(root, "security/browsing_enabled", s.browsing_enabled);
    set_list(root, "security/browsing_allowed_ips", s.browsing_allowed_ips);
    xml_set_text(root, "security/browsing_protected", browsing_protected_name(s.browsing_protected));
    xml_set_text(root, "security/browsing_username", s.browsing_username);
    xml_set_text(root, "security/browsing_password", with_password_digests ? s.browsing_password : std::string());

    set_list(root, "general/ignored_paths", g.ignored_paths);
    set_list(root, "general/ignored_files", g.ignored_files);

    const config_navigation& nav = v.navigation;
    xml_set_bool(root, "navigation/use_album_artist", nav.use_album_artist);
    xml_set_bool(root, "navigation/show_compilations", nav.show_compilations);
    xml_set_bool(root, "navigation/collapse_one_node_trees", nav.collapse_one_node_trees);
    xml_set_bool(root, "navigation/show_all_items_entry", nav.show_all_items_entry);
    set_list(root, "navigation/mute_prefixes", nav.mute_prefixes);
    xml_set_text(root, "navigation/sort_artist_albums", sort_artist_albums_name(nav.sort_artist_albums));

    const config_player& p = v.player;
    xml_set_bool(root, "player/local", p.local);
    xml_set_text(root, "player/uid", p.uid);
    xml_set_float(root, "player/volume", p.volume);
    xml_set_text(root, "player/sonos_url", p.sonos_url);

    xml_set_text(root, "general/moviedb_lang", g.moviedb_lang);

    for (const tree_kind& k : tree_kinds) {
        TiXmlElement* e = xml_make_path(root, "navigation/trees/tree", false);
        xml_set_attribute(e, "type", k.name);
        if (const nav_tree* t = nav.tree(k.media_kind)) t->write(e);
    }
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

    const bool filled = fill_ip_lists(v);
    publish(std::make_shared<const config_values>(std::move(v)));
    loaded_ = true;
    if ((defaults_used || filled) && may_write) {
        create_folder(path_folder(path));
        save();
    }
    return defaults_used;
}

bool configuration::save() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (path_.empty()) {
        LOG_WARN << "The configuration is not saved: no configuration file was loaded";
        return false;
    }
    TiXmlDocument doc;
    write_document(*values(), doc, true);
    if (!xml_save_file(doc, path_, 0600)) {
        LOG_ERROR << "Could not save configuration file " << path_;
        return false;
    }
    return true;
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

bool configuration::fill_default_ip_lists() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values v = *values();
    if (!fill_ip_lists(v)) return false;
    publish(std::make_shared<const config_values>(std::move(v)));
    save();
    return true;
}

bool configuration::complete_defaults() {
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
    publish(std::make_shared<const config_values>(std::move(v)));
    run_plugin_first_run_pass();
    return save();
}

bool configuration::apply_update(const TiXmlDocument& doc) { return apply_update(doc.RootElement()); }

bool configuration::apply_update(const TiXmlElement* root) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    config_values v = *values();
    const key_reader r(root);

    // Texts that an element without text empties.
    auto text_or_empty = [&r](const char* path, std::string& field) {
        if (const TiXmlElement* e = r.find(path)) field = xml_get_text(e, "", false);
    };
    // Values that a missing or empty element keeps.
    auto flag = [&r](const char* path, bool& field) { field = r.flag(path, field); };
    auto number = [&r](const char* path, int& field) { field = r.number(path, field); };
    auto text = [&r](const char* path, std::string& field) { field = r.text(path, field); };
    auto list = [&r](const char* path, string_list& field) { field = r.list_empty_allowed(path, field); };
    auto enumeration = [&r](const char* path, int& field, int (*from_name)(const std::string&)) {
        field = r.enumeration(path, field, from_name);
    };
    auto password = [&r](const char* path, std::string& field) {
        const TiXmlElement* e = r.find(path);
        if (!has_text(e)) return;
        const std::string plain = xml_get_text(e, "", false);
        if (plain.empty()) return;
        field = CMD5(plain.c_str()).GetHexDigest();
    };

    config_general& g = v.general;
    text_or_empty("general/friendly_name", g.friendly_name);
    if (const TiXmlElement* e = r.find("general/locale")) {
        const std::string locale = xml_get_text(e, "", false);
        if (locale.empty() || label_manager::is_valid_locale(locale)) {
            g.locale = locale;
        } else {
            LOG_WARN << "Refused the locale \"" << locale << "\": not a language id";
        }
    }
    flag("general/cache_thumbnails", g.cache_thumbnails);
    flag("general/scan_background", g.scan_background);
    flag("general/scan_startup", g.scan_startup);
    flag("general/scan_scheduled", g.scan_scheduled);
    number("general/scan_time", g.scan_time);
    flag("general/download_lyrics", g.download_lyrics);
    flag("general/search_video_thumbnails", g.search_video_thumbnails);
    list("general/search_video_filename_cleanup", g.search_video_filename_cleanup);
    flag("general/rotate_images", g.rotate_images);
    if (const TiXmlElement* logging = r.find("general/logging")) {
        if (const char* level = logging->Attribute("level"))
            g.logging_level = log_level_from_name(level, g.logging_level);
    }
    enumeration("general/save_lyrics_mode", g.save_lyrics_mode, save_lyrics_mode_from_name);
    enumeration("general/save_lyrics_type", g.save_lyrics_type, save_lyrics_type_from_name);
    enumeration("general/artist_thumbnail_type", g.artist_thumbnail_type, artist_thumbnail_type_from_name);
    enumeration("general/update_check", g.update_check, update_check_from_name);
    flag("general/upnp_enabled", g.upnp_enabled);

    config_network& n = v.network;
    text_or_empty("network/forced_local_ip", n.forced_local_ip);
    list("network/http_config_ports", n.http_config_ports);

    config_security& s = v.security;
    list("security/upnp_allowed_ips", s.upnp_allowed_ips);
    list("security/config_allowed_ips", s.config_allowed_ips);
    flag("security/config_protected", s.config_protected);
    text_or_empty("security/config_username", s.config_username);
    flag("security/browsing_enabled", s.browsing_enabled);
    list("security/browsing_allowed_ips", s.browsing_allowed_ips);
    text_or_empty("security/browsing_username", s.browsing_username);
    enumeration("security/browsing_protected", s.browsing_protected, browsing_protected_from_name);
    password("security/config_password", s.config_password);
    password("security/browsing_password", s.browsing_password);

    list("general/ignored_paths", g.ignored_paths);
    list("general/ignored_files", g.ignored_files);
    config_navigation& nav = v.navigation;
    flag("navigation/use_album_artist", nav.use_album_artist);
    flag("navigation/show_compilations", nav.show_compilations);
    flag("navigation/collapse_one_node_trees", nav.collapse_one_node_trees);
    flag("navigation/show_all_items_entry", nav.show_all_items_entry);
    list("navigation/mute_prefixes", nav.mute_prefixes);
    enumeration("navigation/sort_artist_albums", nav.sort_artist_albums, sort_artist_albums_from_name);

    config_player& p = v.player;
    flag("player/local", p.local);
    text("player/uid", p.uid);
    text("player/sonos_url", p.sonos_url);
    text("general/moviedb_lang", g.moviedb_lang);

    // An access list emptied by the update becomes "subnet" again. One save
    // for the whole update: the file ends the same as with a save per key.
    fill_ip_lists(v);
    publish(std::make_shared<const config_values>(std::move(v)));
    return save();
}
