#pragma once
// The values of every setting of the configuration file, by section.
//
// A plain value: the configuration (sdk/configuration.h)
// publishes one immutable config_values at a time and replaces it whole, so
// a reader holding a snapshot sees one consistent set of values however
// long it keeps it. Read a value through a snapshot:
//
//   auto cfg = configuration::get();
//   if (cfg->security.config_protected) ...
//
// and change values only through configuration::update (see there).
//
// Every member is named after its key in the file ("/configuration/" +
// section + "/" + key); the three attributes of general/logging and
// general/database and the three values below network/external_ip are
// joined with "_". A default-constructed config_values holds every key's
// default, except the few that depend on the folders or are made at run
// time: general.logging_filename and general.database_filename (the log and
// database paths of configuration, set by the first load), general.uuid (a
// new random id made by the configuration) and network.http_config_root
// ("../assets/dist" in dev mode).
//
// Types: texts are UTF-8; lists hold the items of the file's ";"-joined
// text; enumerations hold the value of their name table (the constants
// below; names through configuration::*_name / *_from_name).
#include <memory>
#include <string>

#include "sdk/nav_tree.h"
#include "utils/str_utils.h"

// general/update_check
enum update_check_kind : int { update_check_none = 0, update_check_stable = 1, update_check_beta = 2 };
// general/save_lyrics_mode
enum save_lyrics_mode_kind : int { save_lyrics_no = 0, save_lyrics_confirm = 1, save_lyrics_yes = 2 };
// general/save_lyrics_type
enum save_lyrics_type_kind : int { save_lyrics_tags = 0, save_lyrics_txt = 1, save_lyrics_lrc = 2 };
// general/artist_thumbnail_type
enum artist_thumbnail_kind : int { artist_thumbnail_montage = 0, artist_thumbnail_download = 1 };
// security/browsing_protected
enum browsing_protected_kind : int {
    browsing_protected_never = 0,
    browsing_protected_outside = 1,
    browsing_protected_always = 2
};
// navigation/sort_artist_albums
enum sort_artist_albums_kind : int { sort_artist_albums_alpha = 0, sort_artist_albums_chrono = 1 };

struct config_general {
    std::string logging_filename;  // logging@filename: log file, "stdout" = console
    int logging_level = 2;         // logging@level: log_level (0 debug .. 5 fatal)
    bool logging_didl = false;     // logging@didl: log the DIDL-Lite results sent
    std::string locale = "en_US";  // language file (lang/<locale>.xml)
    int update_check = update_check_stable;
    bool full_scan_completed = false;
    std::string database_filename;  // database@filename: the media database file
    std::string friendly_name;      // completed to "Korvelandine @ <host>" at first run
    std::string uuid;               // the UPnP device's id, 8-4-4-4-12 lower-case hex
    bool scan_background = true;
    bool scan_startup = false;
    bool scan_scheduled = false;
    int scan_time = 3;  // hour of the daily scan
    bool cache_thumbnails = true;
    int thumb_cache_max_age = 604800;  // seconds
    bool download_lyrics = true;
    int save_lyrics_mode = save_lyrics_no;
    int save_lyrics_type = save_lyrics_tags;
    int artist_thumbnail_type = artist_thumbnail_download;
    bool search_video_thumbnails = true;
    string_list search_video_filename_cleanup{"(3D)", "(4K)"};
    bool rotate_images = true;
    bool upnp_enabled = true;  // stored and served; nothing acts on it
    string_list ignored_paths{".Trashes", "Album Artwork"};
    string_list ignored_files{"._*"};
    std::string moviedb_lang = "locale";  // see configuration::moviedb_language
};

struct config_network {
    std::string forced_local_ip;
    string_list http_upnp_ports{"5000-5999"};
    string_list http_config_ports{"80", "8000", "8080", "8081", "8088", "9000-9999"};
    std::string http_config_root = "http";  // below the installation folder
    std::string external_ip_host = "ipv4.icanhazip.com";
    int external_ip_port = 80;
    std::string external_ip_path = "/externalip.php";
    // The online movie database's API: scheme and host (and port), without
    // a path; requests go to <address>/3/...
    std::string moviedb_address = "https://api.themoviedb.org";
    // The artist picture search (the metadata proxy), a whole address.
    std::string artist_search_address = "https://korvelandine.org/lastfm.php";
    // The film search service of the web interface: scheme and host (and
    // port); its REST search is <address>/rest/v3/search.
    std::string film_search_address = "https://api.allocine.fr";
};

struct config_security {
    string_list upnp_allowed_ips;    // completed to "subnet" at load
    string_list config_allowed_ips;  // completed to "subnet" at load
    bool config_protected = false;
    std::string config_username;
    // MD5 of the password, 32 lower-case hex digits ("" = none). Compare
    // with CMD5::HexDigestsEqual; never send it to a client.
    std::string config_password;
    bool browsing_enabled = true;
    string_list browsing_allowed_ips;  // completed to "subnet" at load
    int browsing_protected = browsing_protected_never;
    std::string browsing_username;
    std::string browsing_password;  // as config_password
};

struct config_navigation {
    config_navigation();

    bool use_album_artist = true;
    bool show_compilations = true;
    bool collapse_one_node_trees = true;
    bool show_all_items_entry = true;  // stored and served; nothing acts on it
    string_list mute_prefixes{"The", "Das", "Le", "La", "Les", "L'"};
    int sort_artist_albums = sort_artist_albums_chrono;
    // navigation/trees/tree with "type" photo, music, video; the default
    // trees at construction, never null. To change one, make a new tree:
    //   v.navigation.set_tree(2, new_tree);
    std::shared_ptr<const nav_tree> photo_tree;
    std::shared_ptr<const nav_tree> music_tree;
    std::shared_ptr<const nav_tree> video_tree;

    // The tree of a media kind (1 photo, 2 music, 4 video); null for another kind.
    const nav_tree* tree(int media_kind) const;
    // Sets the tree of a media kind; false (nothing changed) for another kind.
    bool set_tree(int media_kind, const nav_tree& tree);
};

struct config_player {
    bool local = true;
    std::string uid;  // completed to general.uuid at first run
    float volume = 0.5f;
    std::string sonos_url;
};

struct config_values {
    config_general general;
    config_network network;
    config_security security;
    config_navigation navigation;
    config_player player;
};
