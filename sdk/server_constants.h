#pragma once
// The names that every unit of the server and the tray controller share:
// product names, URL paths and query keys of the web interface and the URL
// builders, the element names of status.xml, two file names and the
// deployment values.
//
// The constants are inline, so every unit sees one definition and none
// depends on another unit's static initialisation. The two deployment
// values are functions:
//   - product_web_address(): the update site and the manufacturer/model
//     address of the device description. Read once from the environment
//     variable KORVELANDINE_WEB_ADDRESS when it holds an http or https
//     address, else the built-in address; tests point it at a local fake
//     with set_product_web_address.
//   - moviedb_api_key(): the key of the online movie database. Never
//     compiled into the program: it comes from the environment variable
//     KORVELANDINE_MOVIEDB_API_KEY, else from the file "moviedb_api_key" in
//     the application data folder (first line, trimmed); "" when neither
//     holds 32 hexadecimal digits (the look-ups are then not made). The key
//     must never reach a log line: callers log request URLs without their
//     query.
#include <string>

#include "sdk/product.h"

inline constexpr const char* service_name = "korvelandine";
// The realms of Basic authentication of the web interface: one for the
// library (what players and the browser ask the library's password for)
// and one for the administration, so that a browser asks for the password
// of the area a request needs and keeps the two apart.
inline constexpr const char* auth_realm = product_name;
inline constexpr const char* admin_auth_realm = "Korvelandine administration";
inline constexpr const char* download_path = "/download";
inline constexpr const char* thumb_path = "/thumb";
inline constexpr const char* browse_path = "/browse";
inline constexpr const char* id_param = "id";
inline constexpr const char* type_param = "type";
inline constexpr const char* image_kind = "image";
inline constexpr const char* audio_kind = "audio";
inline constexpr const char* video_kind = "video";
inline constexpr const char* status_root = "status";
inline constexpr const char* crawling_completed_key = "crawling_completed";
inline constexpr const char* config_port_key = "config_port";
inline constexpr const char* format_param = "format";
inline constexpr const char* format_xml = "xml";
inline constexpr const char* format_m3u = "m3u";
inline constexpr const char* compilation_artist = "[compilation]";
inline constexpr const char* folder_cover_name = "folder.jpg";
// product_name + " UPNP server": the service's display name and the model
// description of the MediaServer device.
inline constexpr const char* default_friendly_name = "Korvelandine UPNP server";
// The version parameter of thumbnail URLs.
inline constexpr const char* version_param = "v";

// See above. Any thread.
std::string product_web_address();
void set_product_web_address(const std::string& address);
std::string moviedb_api_key();
// Forgets the key read before, so the next call reads it again (tests, and
// a key file written while the server runs).
void reset_moviedb_api_key();
