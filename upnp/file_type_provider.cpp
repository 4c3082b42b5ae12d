/*
 * Forwards each media_type_provider call to the free function of the same name in
 * upnp/file_type.h, so callers through the plugin SDK reach the process-wide renderer profiles.
 */
#include "upnp/file_type_provider.h"

#include "upnp/file_type.h"

std::string file_type_provider::get_mime_type(const std::string& path, const std::string& codec) {
    return ::get_mime_type(path, codec);
}

std::string file_type_provider::client_mime_type(const std::string& profile, const std::string& path,
                                                 const std::string& codec) {
    // Only here is an empty profile replaced by default_profile_name(); needs_transcoding passes
    // its profile on unchanged.
    return ::client_mime_type(profile.empty() ? default_profile_name() : profile, path, codec);
}

bool file_type_provider::needs_transcoding(const std::string& profile, const std::string& path) {
    return ::needs_transcoding(profile, path);
}

bool file_type_provider::load_profiles(const std::string& path) { return ::load_profiles(path); }

void file_type_provider::install() { media_type_provider::install(std::make_shared<file_type_provider>()); }
