#pragma once
// File types, MIME types and renderer profiles (the process-wide profiles
// read from "profiles.xml").
//
// The default profile is the master table of extensions and MIME types;
// the other profiles adjust what one kind of client is told. A profile is
// handed between callers by its name and looked up again (any case, first
// match) in the current set.
//
// Publishing: load_profiles parses into a new immutable profile_set and
// swaps it in whole only when the file was read successfully, so lookups on
// other threads never lock and never see a half-built list; a failed reload
// (an editor's half-written save, a typo) logs its error and keeps the
// previous profiles, so a running crawl never sees every file turn into
// "application/octet-stream". A file that yields no profile at all counts
// as failed too (a server without a MIME table cannot serve anything).
#include <map>
#include <memory>
#include <string>

#include "media_types/profile_set.h"

enum media_kind : int {
    media_kind_none = 0,
    media_kind_image = 1,
    media_kind_audio = 2,
    media_kind_video = 4,
};

// "application/octet-stream".
extern const char* const default_mime_type;

// Reads profiles.xml (see above). Errors: "Unable to load file <path>:
// <reason>" (not readable, not well-formed or nested too deeply), "No
// profiles found in <path>" (no "profiles" root or no profile in it); false
// then, with the reason for a person in *why when given.
bool load_profiles(const std::string& path, std::string* why = nullptr);
// Publishes a set directly (tests); null empties the profiles.
void set_profiles(std::shared_ptr<const profile_set> profiles);
// The current set (never null: an empty set before the first load).
std::shared_ptr<const profile_set> current_profiles();

// Copies the shipped default profiles (`source`, normally profiles.xml of
// the installation folder) to `target` (profiles.xml of the data folder)
// when `target` does not exist yet. False when it is missing and could not
// be copied.
bool install_default_profiles(const std::string& target, const std::string& source);

// Name of the default profile; "" when none.
std::string default_profile_name();
// The profile whose detectors match a request's headers, else the default
// profile's name ("" without profiles). The headers are keyed by lower-case
// name, as an HTTP message holds them (http/request_profile.h takes the
// message itself).
std::string find_client_profile(const std::map<std::string, std::string>& headers);
// A profile by name (any case), sharing the current set; null when none.
std::shared_ptr<const client_profile> find_profile(const std::string& name);

// MIME type of a path (or a bare extension such as ".json") from the
// default profile: by codec first when one is given, then by extension;
// "application/octet-stream" when nothing applies.
std::string get_mime_type(const std::string& path, const std::string& codec = std::string());
// "audio/x-mpegurl" 0, image/* 1, audio/* 2, video/* 4, else 0; a text that
// is not type/subtype logs "Incorrect mime type <text>" and gives 0.
media_kind media_type_of_mime(const std::string& mime_type);
media_kind media_type_of_file(const std::string& path, const std::string& codec = std::string());
// MIME type of a picture format: 2 JPEG, 3 PNG, 5 GIF; else the default.
std::string image_mime_type(int image_file_format);

// MIME type announced to one client: the entry of the client's profile (by
// codec, then extension; then the default profile), then that profile's
// transcode target, rename, or removal ("application/octet-stream").
std::string client_mime_type(const std::string& profile, const std::string& path, const std::string& codec);
// DLNA.ORG_PN value for a MIME type; "" when none.
std::string dlna_profile_name(const std::string& profile, const std::string& mime_type, bool thumbnail);
bool needs_transcoding(const std::string& profile, const std::string& path);
// 0 no transcoding, 1 by audio and video codec, 2 by script.
int transcode_settings(const std::string& profile, const std::string& path, std::string& mime_type,
                       std::string& target_mime_type, std::string& extension, std::string& audio_codec,
                       std::string& video_codec, std::string& script);
// The entry used by the operations above; null when none. The pointer
// shares ownership of the set it comes from.
std::shared_ptr<const mime_entry> find_mime_entry(const std::string& profile, const std::string& extension,
                                                  const std::string& codec);
