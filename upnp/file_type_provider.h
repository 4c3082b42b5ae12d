#pragma once
// The renderer profiles of this layer (upnp/file_type.h) behind the plugin
// SDK's media_type_provider, which the media records and the configuration
// watcher call. The host installs it once at start-up, before any media
// item builds its resources:
//
//   file_type_provider::install();
#include "server/plugin_sdk/media_type_provider.h"

class file_type_provider : public media_type_provider {
public:
    std::string get_mime_type(const std::string& path, const std::string& codec) override;
    std::string client_mime_type(const std::string& profile, const std::string& path,
                                 const std::string& codec) override;
    bool needs_transcoding(const std::string& profile, const std::string& path) override;
    bool load_profiles(const std::string& path) override;

    // Installs a provider over the process-wide profiles.
    static void install();
};
